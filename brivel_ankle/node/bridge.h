// Between the crank motors and the ankles' joints, without ROS: the joint state of a leg from its
// two cranks' motor readings, and the crank commands of a joint target, on the batch core's C++.
//
// Positions go through the exact estimate one way and the command path the other; rates and
// torques through the Jacobian J at the pose (rows crank 1, 2; columns pitch, roll): crank rates =
// J joint rates, joint torques = J^T crank torques. A motor reads offset + sign * qP for its crank's
// actuator position qP, and its rate and torque carry the sign. Nothing here allocates once the
// leg's assembly mode is mapped (warm() does it).
#pragma once

#include <array>
#include <cstdint>

#include "ankle_kinematics_core.h"

namespace ankle_node {

namespace ak = ankle_kinematics;

// Why a leg has no joint state or a target no command: the batch core's statuses, then the node's
// own. X(enumerator, name).
#define ANKLE_NODE_STATUS_NAME(enumerator, name, line) X(enumerator, name)
#define ANKLE_NODE_REASONS(X)                                                                      \
  ANKLE_KINEMATICS_STATUSES(ANKLE_NODE_STATUS_NAME)                                                \
  X(kStale, STALE)                     /* a crank missing, an older status, or none for a while */ \
  X(kMotorError, MOTOR_ERROR)          /* a crank motor reports a non-zero error code */           \
  X(kTorqueLimit, TORQUE_LIMIT)        /* a crank's feed-forward torque beyond the limit */        \
  X(kNotRobotPose, NOT_ROBOT_POSE)     /* at the target's cranks the robot sits at another pose */ \
  X(kIncomplete, INCOMPLETE)           /* a target that names half a leg, or lists of two lengths */ \
  X(kNoMotorId, NO_MOTOR_ID)           /* a crank's motor id is not known yet */                   \
  X(kSkipped, SKIPPED)                 /* motor statuses that were never answered */               \
  X(kFutureStamp, FUTURE_STAMP)        /* a motor status stamped ahead of the node's clock */      \
  X(kClockJump, CLOCK_JUMP)            /* motor status stamps went back: the input's clock reset */

enum class Reason : std::uint8_t {
#define X(enumerator, name) enumerator,
  ANKLE_NODE_REASONS(X)
#undef X
      kCount
};
constexpr int kReasons = static_cast<int>(Reason::kCount);

const char* name(Reason r);
inline Reason reasonOf(ak::Status s) { return static_cast<Reason>(static_cast<int>(s)); }

// The batch core's statuses come first, with their values.
#define X(enumerator, name) static_assert(static_cast<int>(Reason::enumerator) == static_cast<int>(ak::Status::enumerator));
ANKLE_KINEMATICS_STATUSES(ANKLE_NODE_STATUS_NAME)
#undef X

using Pair = std::array<double, 2>;

// One crank motor's mounting: a motor reads offset + sign * qP.
struct Mounting {
  double sign = 1.0, offset = 0.0;
};

struct LegState {
  Reason reason = Reason::kSolved;
  Pair q{}, rate{}, torque{};  // pitch, roll
};

struct LegCommand {
  Reason reason = Reason::kSolved;
  Pair position{}, rate{}, torque{};  // motor units, limb 1 then limb 2
};

// A target at the joints is the robot's own pose when the exact estimate at its cranks gives it
// back to this.
constexpr double kTargetRoundTrip = 1e-9;

// One leg: its geometry, joint range, motor mountings and torque limit, fixed at construction.
class Leg {
 public:
  Leg(bool left, const double lengths[ak::kLengths], const ak::JointRange& range, const Mounting mounting[2],
      const double torqueLimit[2]);

  // Maps the leg's assembly mode (the one allocation the estimate makes, once per geometry and range).
  void warm() const;

  // The joint state from the two motors' readings (limb 1, limb 2).
  LegState estimate(const Pair& position, const Pair& rate, const Pair& torque) const;

  // Crank commands for a joint target (pitch, roll) with its joint rates and feed-forward torques,
  // or why it is refused: beyond the joint range (NO_POSE), a pose the cranks cannot take, a pose
  // the robot would not be in at those cranks, crank torques beyond the limit (never clipped).
  LegCommand command(const Pair& q, const Pair& rate, const Pair& torque) const;

  const ak::LegGeometry& geometry() const { return geometry_; }

 private:
  ak::LegGeometry geometry_;
  ak::JointRange range_;
  Mounting mounting_[2];
  double torqueLimit_[2];
};

}  // namespace ankle_node
