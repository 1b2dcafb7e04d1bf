#include "bridge.h"

#include <algorithm>
#include <cmath>

namespace ankle_node {

const char* name(Reason r) {
  static const char* const names[] = {
#define X(enumerator, name) #name,
      ANKLE_NODE_REASONS(X)
#undef X
  };
  return names[static_cast<int>(r)];
}

namespace {

bool finite(const Pair& a) { return std::isfinite(a[0]) && std::isfinite(a[1]); }

}  // namespace

Leg::Leg(bool left, const double lengths[ak::kLengths], const ak::JointRange& range, const Mounting mounting[2],
         const double torqueLimit[2])
    : geometry_(ak::legGeometry(left, lengths)), range_(range), mounting_{mounting[0], mounting[1]},
      torqueLimit_{torqueLimit[0], torqueLimit[1]} {}

void Leg::warm() const {
  const double qP[2] = {0.0, 0.0};
  double q[2];
  std::int32_t status;
  ak::jointPositions(geometry_, qP, 1, true, q, &status, nullptr, range_);
}

LegState Leg::estimate(const Pair& position, const Pair& rate, const Pair& torque) const {
  LegState out;
  const Mounting &m1 = mounting_[0], &m2 = mounting_[1];
  const double qP[2] = {m1.sign * (position[0] - m1.offset), m2.sign * (position[1] - m2.offset)};
  std::int32_t status;
  ak::jointPositions(geometry_, qP, 1, true, out.q.data(), &status, nullptr, range_);
  if (status != ak::code(ak::Status::kSolved)) return {static_cast<Reason>(status)};
  double J[4], cond;
  ak::jacobians(geometry_, out.q.data(), 1, J, &cond, &status);
  if (status != ak::code(ak::Status::kSolved)) return {static_cast<Reason>(status)};
  const double r1 = m1.sign * rate[0], r2 = m2.sign * rate[1];
  const double t1 = m1.sign * torque[0], t2 = m2.sign * torque[1];
  // Two unknowns: the joint rates by Cramer's rule (J is regular at an OK pose).
  const double a = J[0], b = J[1], c = J[2], d = J[3], det = a * d - b * c;
  out.rate = {(d * r1 - b * r2) / det, (a * r2 - c * r1) / det};
  out.torque = {a * t1 + c * t2, b * t1 + d * t2};
  // Finite readings can still overflow on the way (1e308 through J).
  if (!finite(out.rate) || !finite(out.torque)) return {Reason::kNotFinite};
  return out;
}

LegCommand Leg::command(const Pair& q, const Pair& rate, const Pair& torque) const {
  if (!finite(q) || !finite(rate) || !finite(torque)) return {Reason::kNotFinite};
  // A pose beyond the joint's range is none of the robot's, a full turn away included (the command
  // path's trigonometry would solve it as the pose a turn back).
  if (!(q[0] >= range_.pitch[0] && q[0] <= range_.pitch[1] && q[1] >= range_.roll[0] && q[1] <= range_.roll[1]))
    return {Reason::kNoPose};
  double qP[2];
  std::int32_t status;
  ak::actuatorPositions(geometry_, q.data(), 1, qP, &status);
  if (status != ak::code(ak::Status::kSolved)) return {static_cast<Reason>(status)};
  // The command path closes both rods at some pose; the robot, at those cranks, sits at the pose
  // of its own assembly mode. A target that is not that pose would be reached elsewhere.
  double back[2];
  ak::jointPositions(geometry_, qP, 1, true, back, &status, q.data(), range_);
  if (status != ak::code(ak::Status::kSolved)) return {static_cast<Reason>(status)};
  if (std::max(std::abs(back[0] - q[0]), std::abs(back[1] - q[1])) > kTargetRoundTrip)
    return {Reason::kNotRobotPose};
  double J[4], cond;
  ak::jacobians(geometry_, q.data(), 1, J, &cond, &status);
  if (status != ak::code(ak::Status::kSolved)) return {static_cast<Reason>(status)};
  const double a = J[0], b = J[1], c = J[2], d = J[3], det = a * d - b * c;
  // Crank torques tau with J^T tau = joint torques.
  const Pair crankTorque = {(d * torque[0] - c * torque[1]) / det, (a * torque[1] - b * torque[0]) / det};
  const Pair crankRate = {a * rate[0] + b * rate[1], c * rate[0] + d * rate[1]};
  if (!finite(crankTorque) || !finite(crankRate)) return {Reason::kNotFinite};
  if (std::abs(crankTorque[0]) > torqueLimit_[0] || std::abs(crankTorque[1]) > torqueLimit_[1])
    return {Reason::kTorqueLimit};
  LegCommand out;
  for (int k = 0; k < 2; ++k) {
    out.position[k] = mounting_[k].offset + mounting_[k].sign * qP[k];
    out.rate[k] = mounting_[k].sign * crankRate[k];
    out.torque[k] = mounting_[k].sign * crankTorque[k];
  }
  return out;
}

}  // namespace ankle_node
