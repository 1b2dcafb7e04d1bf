// A built robot's ankles as ankle_kinematics writes them (Description.save, calibration): format 1,
// a table per leg ([left], [right]) of lengths in mm, joint ranges in rad, and each crank motor's
// sign, offset and optional limits, in TOML or JSON. Today's lengths-only files (NAME_l = mm, no
// format, no tables) read as a description with the defaults for the rest. This reader takes
// exactly what those writers write: comments, NAME = number and NAME = [number, number].
#pragma once

#include <array>
#include <string>

#include "ankle_kinematics_core.h"
#include "bridge.h"

namespace ankle_node {

constexpr int kDescriptionFormat = 1;

struct Description {
  std::array<double, ak::kLengths> lengths[2];  // left, right
  ak::JointRange range[2];
  Mounting mounting[4];                         // left crank 1, 2, right crank 1, 2
  double torqueLimit[4], speedLimit[4];         // 0: none given
  bool lengthsOnly = true;                      // a file of lengths alone (no format)
};

// The transform's default geometry, the default range, unit signs, no offsets, no limits.
Description defaultDescription();

// Reads a file onto d (which starts as defaultDescription()); the line of what is wrong, or "".
std::string readDescription(const std::string& path, Description& d);

}  // namespace ankle_node
