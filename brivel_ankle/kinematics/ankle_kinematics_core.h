// ankle_kinematics: the ankle's kinematics over batches of poses, stateless, on the kernels that
// funcDaltrans runs (kernels.h), so that every value the command path also computes comes out
// with the same bits. Arrays are row-major: n poses of two doubles, (pitch, roll) for joint
// positions and (limb 1, limb 2) for actuator positions, as daltlib_python exchanges them. Every
// pose gets a status; nothing is printed, thrown or allocated. n = 0 touches no pointer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels.h"

namespace ankle_kinematics {

using daltrans::LegGeometry;

// The six lengths funcDaltrans exposes per leg, in the order legGeometry takes them: X(field).
#define ANKLE_KINEMATICS_LENGTHS(X) X(BC) X(OA1) X(OA2) X(C1P1) X(C2P2) X(AB)
constexpr int kLengths = 6;

// A leg's geometry from its six lengths; the foot points and the side stay those of the leg.
LegGeometry legGeometry(bool left, const double lengths[kLengths]);

// How the computation of one pose ends, for every function: the position solution's own statuses
// (0, or 1 + the number of the transform's ErrorID line), then those of the batch functions.
// X(enumerator, name, line); the names are those the Python package gives its Status members.
#define ANKLE_KINEMATICS_STATUSES(X)                                                              \
  DALTRANS_SOLVE_STATUSES(X)                                                                      \
  X(kNotFinite, NOT_FINITE, "")       /* an input value is NaN or infinite */                    \
  X(kNotConverged, NOT_CONVERGED, "") /* Newton did not close both loops within its cap */      \
  X(kSingular, SINGULAR, "")          /* the Jacobian is singular within rounding */

enum class Status : std::int32_t {
#define AK_ENUMERATOR(enumerator, name, line) enumerator,
  ANKLE_KINEMATICS_STATUSES(AK_ENUMERATOR)
#undef AK_ENUMERATOR
};

// The position solution's statuses keep their values.
#define AK_SAME_VALUE(enumerator, name, line) \
  static_assert(static_cast<std::int32_t>(Status::enumerator) == daltrans::enumerator);
DALTRANS_SOLVE_STATUSES(AK_SAME_VALUE)
#undef AK_SAME_VALUE

constexpr std::int32_t code(Status s) { return static_cast<std::int32_t>(s); }

// The most Newton steps the exact estimate takes from one start. Measured over the workspace
// enlarged by 0.2 rad (pitch -1.4..0.8, roll +-0.55, a 0.01 rad grid) on the default geometry and
// 72 geometries up to 2 mm off it, both legs, 3.27 million poses: with a cap of 6 every pose closes
// to 1e-12 rad, the default geometry's from the network's estimate in at most 5 steps (from the
// network alone, 1,258 poses of perturbed geometries did not close even within 30 steps; the later
// starts close them). The cap doubles 6 for margin, and bounds the time of a pose that does not
// close: at most 11 starts of kNewtonCap + 1 evaluations.
constexpr int kNewtonCap = 12;

// A pose counts as closed when each loop's residual, taken to an angle through its gradient, is
// below this: far under the 1e-12 rad the estimate is held to, far above rounding (about 1e-15).
constexpr double kClosedTolerance = 1e-13;

// Where the sine of the angle between the two loops' gradients (|det G| / (|G_0| |G_1|), zero
// exactly where det J is) falls below this, the exact estimate reports kSingular: there two poses
// with the same cranks meet, and the closure pins the pose only to about 1e-15 rad / that sine.
// Over the enlarged workspace the sine stays above 0.1 (default and perturbed geometries).
constexpr double kSingularSine = 1e-3;

// How actuatorPositions runs: four poses at a time in vector registers where the processor
// allows (kFastest), or one by one (kPoseByPose). Both give the same bits; the second is there so
// that the tests can hold the first to it.
enum class Path { kFastest, kPoseByPose };

// Whether kFastest runs four poses at a time on this processor.
bool fourPoseLanes();

// Actuator positions for joint positions; the status of the position solution (the failure the
// command path would print), or kNotFinite; NaN positions where it is not kSolved.
void actuatorPositions(const LegGeometry& g, const double* q, std::size_t n, double* qP, std::int32_t* status,
                       Path path = Path::kFastest);

// Joint positions for actuator positions: the network (exact = false, with the bits calcFK and
// getSState give), or Newton on the two loop-closure equations from the network's estimate, or
// from the joint poses q0 where given (exact = true), until both loops close (kSolved) or
// kNewtonCap steps are taken (kNotConverged: a pose may still exist), kSingular where the pose
// reached is singular within kSingularSine. Poses whose status is not kSolved get NaN; the network
// alone reports only kNotFinite.
void jointPositions(const LegGeometry& g, const double* qP, std::size_t n, bool exact, double* q,
                    std::int32_t* status, const double* q0 = nullptr);

// Jacobians (n 2x2 blocks, row-major: rows crank 1 and 2, columns pitch and roll) at joint poses,
// as calcJLeft/calcJRight store them after the position solution of the pose, and their 2-norm
// condition numbers. The status is that of actuatorPositions; NaN where it is not kSolved.
void jacobians(const LegGeometry& g, const double* q, std::size_t n, double* J, double* cond, std::int32_t* status);

// Where |det J| is at most this fraction of |J00 J11| + |J01 J10| (the terms it is the difference
// of), J is singular within rounding: the capacities report kSingular there, with their values.
constexpr double kSingularDeterminant = 1e-12;

// Largest pure pitch and pure roll joint torques (n pairs) that crank torques within +-limit give
// through J^T, exactly: limit |det J| / max |row of adj J|, which is the command path's
// pseudo-inverse mapping wherever J is regular (to rounding) and goes continuously to 0 as J
// becomes singular, where no crank torques give a pure joint torque. kSingular where J is singular
// within rounding, with the (vanishing) capacities.
void torqueCapacity(const LegGeometry& g, const double* q, std::size_t n, double limit, double* capacity,
                    std::int32_t* status);

// Largest pure pitch and pure roll joint speeds whose crank speeds J qDotS stay within +-limit. J
// maps joint speeds to crank speeds and stays finite through a singular pose, so this capacity
// does not collapse there: kSingular is reported as for the torque capacity, with its value.
void speedCapacity(const LegGeometry& g, const double* q, std::size_t n, double limit, double* capacity,
                   std::int32_t* status);

}  // namespace ankle_kinematics
