// ankle_kinematics: the ankle's kinematics over batches of poses, stateless, on the kernels that
// funcDaltrans runs (kernels.h), so that every value the command path also computes comes out
// with the same bits. Arrays are row-major: n poses of two doubles, (pitch, roll) for joint
// positions and (limb 1, limb 2) for actuator positions, as daltlib_python exchanges them. Every
// pose gets a status; nothing is printed or thrown, and nothing is allocated but the map of a
// geometry's assembly mode, once, for the exact estimate. n = 0 touches no pointer.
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
  X(kNotFinite, NOT_FINITE, "")       /* an input value is NaN or infinite, or a result overflows */ \
  X(kNotConverged, NOT_CONVERGED, "") /* no start led to the robot's pose; one may still exist */  \
  X(kSingular, SINGULAR, "")          /* within kSingularSine of a singular pose */               \
  X(kNoPose, NO_POSE, "")             /* no pose of the robot's assembly mode has these cranks */ \
  X(kAmbiguous, AMBIGUOUS, "")        /* two poses of the assembly mode have these cranks */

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

// The most Newton steps the exact estimate takes from one start. From the network's estimate over
// the workspace enlarged by 0.2 rad every pose closes in at most 5 steps with the default geometry
// and 6 with geometries up to 2 mm off it; from a node of the mode near the singular curves, where
// the gradients are nearly parallel, Newton can halve its error for a dozen steps first (13 seen).
// The cap doubles that, and bounds the time of a start that does not close.
constexpr int kNewtonCap = 24;

// A pose counts as closed when each loop's residual, taken to an angle through its gradient, is
// below this times the singularity sine (the pose then lies within about this of the one that closes
// exactly): far under the 1e-12 rad the estimate is held to, far above rounding (about 1e-15).
constexpr double kClosedTolerance = 1e-13;
// Newton also stops, one evaluation earlier, once its step is below this times the square of the
// singularity sine (see kSingularSine): Newton squares the error, with a factor that grows as the
// sine shrinks, so the pose that step leads to is exact to rounding (over the enlarged workspace its
// round trips' errors are those of the closure above, 1e-15 rad on average), and the check's round
// trip holds it to 1e-12 rad. Both scale with the sine so that a pose beside a singular curve is as
// exact: with the residual and the step taken alone, poses of sine 0.002 came back 4e-12 rad off.
constexpr double kLastStep = 1e-8;

// How far the actuator positions of a returned pose may lie from those asked for.
constexpr double kRoundTrip = 1e-12;

// The one measure of singularity: the sine of the angle between the two loops' gradients in joint
// space, |det G| / (|G_0| |G_1|), which is also the sine between the rows of J (each row of J is a
// row of G over its crank's own rate). It is scale-free, 1 where the two loops pull at right
// angles and 0 where two poses with the same cranks meet (det J = 0). Signed, it is positive on the
// workspace's side of the singular curves. At or below kSingularSine every function reports
// kSingular: there the closure pins the pose only to about 1e-15 rad / the sine. Over the enlarged
// workspace the sine stays above 0.1 (default and perturbed geometries).
constexpr double kSingularSine = 1e-3;

// The ankle joint's mechanical range: a box of joint poses, pitch and roll limits in rad (lower,
// upper). The exact estimate's mode is taken within it: a pose beyond it is never returned as the
// robot's, nor makes another one ambiguous. The range must hold the zero pose and lie within
// [-pi, pi]. kJointRange is the default, the workspace report's view; a robot's own joint limits
// should be given in its place (docs/ankle_kinematics.md, "The robot's assembly mode").
struct JointRange {
  double pitch[2], roll[2];
};
constexpr JointRange kJointRange = {{-1.6, 1.0}, {-0.8, 0.8}};

// Whether a range can be one: finite, lower below upper, holding the zero pose, within [-pi, pi].
bool validRange(const JointRange& r);

// The robot's assembly mode within a range, the poses the exact estimate calls the robot's: those
// in the range that the command path solves (both cranks in the window, each on the branch it
// picks) whose signed singularity sine is positive, connected to the zero pose through such poses
// without leaving the range. It is mapped per geometry and range on a grid of joint poses with its
// nodes on the range's edges and at most kModeStep apart: a pose belongs to it when it passes those
// local checks and a corner of its grid cell lies in the grid's component of the zero pose (nodes
// that pass them, each connected to its eight neighbours), or, beyond the cells near that component
// (a channel narrower than the grid), a corner of its cell of a lattice eight times finer lies in
// the component's continuation on that lattice.
constexpr double kModeStep = 0.019634954084936207;  // 2 pi / 320

// How actuatorPositions runs: four poses at a time in vector registers where the processor
// allows (kFastest), or one by one (kPoseByPose). Both give the same bits; the second is there so
// that the tests can hold the first to it. kRoundTrip is kFastest with the arc cosines also four at
// a time, where the library has them: the same statuses, the crank angles to their last bit, for
// checking a pose against actuator positions to a tolerance (the exact estimate).
enum class Path { kFastest, kPoseByPose, kRoundTrip };

// Whether kFastest runs four poses at a time on this processor.
bool fourPoseLanes();

// Actuator positions for joint positions; the status of the position solution (the failure the
// command path would print), or kNotFinite; NaN positions where it is not kSolved.
void actuatorPositions(const LegGeometry& g, const double* q, std::size_t n, double* qP, std::int32_t* status,
                       Path path = Path::kFastest);

// Joint positions for actuator positions. exact = false: the network, with the bits calcFK and
// getSState give (kNoPose where a crank lies outside the window). exact = true: the pose of the
// robot's assembly mode whose actuator positions are qP to kRoundTrip, found by Newton on the two
// loop-closure equations from q0 where given and finite, from the network's estimate, then from the
// nodes of the mode's grid whose actuator positions lie near qP, and where none settles it and the
// map cannot rule a pose out, from every closure within range that a scan finds. kSolved only for a
// pose that passes every check of the mode (one kernel for every start); kAmbiguous where two such
// poses exist (the one nearest the first start is returned); kSingular within kSingularSine of a
// singular pose; kNoPose where none exists (a crank outside the window, no node of the mode maps
// near qP, or no closure within range is the mode's); kNotConverged where the scan's closure of a
// pose of the mode was not closed or missed qP by a little. The mode is that within range (see
// JointRange; the caller checks it with validRange). Angles come back in [-pi, pi). NaN wherever
// the status is neither kSolved nor kAmbiguous.
void jointPositions(const LegGeometry& g, const double* qP, std::size_t n, bool exact, double* q,
                    std::int32_t* status, const double* q0 = nullptr, const JointRange& range = kJointRange);

// Jacobians (n 2x2 blocks, row-major: rows crank 1 and 2, columns pitch and roll) at joint poses,
// as calcJLeft/calcJRight store them after the position solution of the pose, and their 2-norm
// condition numbers. The status is that of actuatorPositions; NaN where it is not kSolved.
void jacobians(const LegGeometry& g, const double* q, std::size_t n, double* J, double* cond, std::int32_t* status);

// The signed singularity sine (see kSingularSine) at joint poses, from the command path's cranks:
// the status of actuatorPositions, or kSingular (with the value) at or below kSingularSine in
// magnitude; NaN where the pose does not solve.
void singularity(const LegGeometry& g, const double* q, std::size_t n, double* sine, std::int32_t* status);

// Largest pure pitch and pure roll joint torques (n pairs) that crank torques within +-limit give
// through J^T, exactly: limit |det J| / max |row of adj J|, which is the command path's
// pseudo-inverse mapping wherever J is regular (to rounding) and goes continuously to 0 as J
// becomes singular, where no crank torques give a pure joint torque. kSingular within kSingularSine
// of a singular pose, with the (vanishing) capacities; kNotFinite where a capacity overflows.
void torqueCapacity(const LegGeometry& g, const double* q, std::size_t n, double limit, double* capacity,
                    std::int32_t* status);

// Largest pure pitch and pure roll joint speeds whose crank speeds J qDotS stay within +-limit. J
// maps joint speeds to crank speeds and stays finite through a singular pose, so this capacity
// does not collapse there: kSingular is reported as for the torque capacity, with its value.
void speedCapacity(const LegGeometry& g, const double* q, std::size_t n, double limit, double* capacity,
                   std::int32_t* status);

}  // namespace ankle_kinematics
