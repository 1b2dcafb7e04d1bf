// The node's parameters: one list (type, name, default), read from rcl's parameter overrides
// (`--ros-args -p name:=value` and `--params-file FILE.yaml`, parsed by rcl), each checked once at
// start. A value that cannot work is one line naming the parameter and the value.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ankle_kinematics_core.h"
#include "bridge.h"

struct rcl_params_s;

namespace ankle_node {

using Strings = std::vector<std::string>;
using Integers = std::vector<std::int64_t>;
using Doubles = std::vector<double>;

// X(type, name, default...): the node's parameters, in the order the docs list them. The four
// crank lists run left limb 1, left limb 2, right limb 1, right limb 2.
#define ANKLE_NODE_PARAMETERS(X)                                                                   \
  X(Strings, crank_names, "left_crank_1", "left_crank_2", "right_crank_1", "right_crank_2")        \
  X(Integers, crank_ids, -1, -1, -1, -1)                                                          \
  X(Doubles, crank_signs, 1.0, 1.0, 1.0, 1.0)                                                     \
  X(Doubles, crank_offsets, 0.0, 0.0, 0.0, 0.0)                                                   \
  X(Strings, joint_names, "left_ankle_pitch", "left_ankle_roll", "right_ankle_pitch", "right_ankle_roll") \
  X(Doubles, joint_range, ak::kJointRange.pitch[0], ak::kJointRange.pitch[1], ak::kJointRange.roll[0], \
    ak::kJointRange.roll[1])                                                                       \
  X(std::string, description_file, "")                                                             \
  X(std::string, geometry_file, "")                                                                \
  X(double, torque_limit, 50.0)                                                                    \
  X(std::string, command_mode, "position")                                                         \
  X(double, kp, 0.0)                                                                               \
  X(double, kd, 0.0)                                                                               \
  X(double, stale_timeout, 0.05)                                                                   \
  X(double, future_tolerance, 0.1)                                                                 \
  X(double, diagnostic_period, 1.0)                                                                \
  X(bool, autostart, true)                                                                         \
  X(std::int64_t, realtime_priority, 0)                                                            \
  X(bool, lock_memory, false)                                                                      \
  X(bool, use_sim_time, false)

struct Parameters {
#define X(type, name, ...) type name{__VA_ARGS__};
  ANKLE_NODE_PARAMETERS(X)
#undef X
};

// The parameters' names, in the list's order.
const std::vector<const char*>& parameterNames();

// The overrides of rcl's arguments that apply to the node of this fully qualified name ("/**",
// "/**/name", the name with or without its namespace), in the order given: their values into p.
// An unknown name or a value of the wrong type is the line returned; "" where all is well.
std::string readOverrides(const rcl_params_s* params, const std::string& fullName, Parameters& p);

// What the node runs with, from parameters that passed check().
struct Config {
  std::array<double, ak::kLengths> lengths[2];  // left, right
  ak::JointRange range[2];           // left, right
  Mounting mounting[4];
  double torqueLimit[4];              // N·m, per crank
  std::array<std::string, 4> cranks, joints;
  std::array<std::int32_t, 4> ids;  // -1: any
  std::uint8_t mode;                // MotorCtrl's
  float kp, kd;
};

// Every value checked (gains finite and >= 0, periods finite and > 0, ids >= -1, four of each list,
// signs +-1, limits finite, the geometry file's lengths): the line of the first that cannot work,
// or "" with c filled.
std::string check(const Parameters& p, Config& c);

// A parameter's value as YAML text, for the messages and the parameter services.
std::string yaml(const Parameters& p, const char* name);

}  // namespace ankle_node
