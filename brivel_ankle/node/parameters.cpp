/*
 * Turns rcl's parsed overrides into a Parameters value, and that value into the Config the node
 * runs with. readOverrides picks the entries whose node pattern fits the full node name and stores
 * each value in the member of that name; check then tests the values, reads a description or
 * geometry file if one is named, and fills the Config. Both return one line of text at the first
 * problem and an empty string on success, so the output argument may be partly written after an
 * error. The text helpers render values as YAML for those messages and for yaml().
 */
#include "parameters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "description.h"
#include "rcl_yaml_param_parser/types.h"

namespace ankle_node {

namespace {

// ---- values as YAML text ----

std::string number(double v) {
  // to_chars would write plain nan or inf, which YAML reads as strings; its float forms start with
  // a dot.
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
  // The longest shortest form of a double has 24 characters, such as -2.2250738585072014e-308, so
  // the buffer cannot run out and the error code is not read.
  char text[32];
  // The shortest text that reads back to v, as YAML writes a float.
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  std::string s(text, end);
  // to_chars writes 50.0 as 50, which YAML would read as an integer, so it becomes 50.0 again;
  // 0.05 and 1e+30 stay as they are.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string text(const std::string& s) { return "'" + s + "'"; }
std::string text(double v) { return number(v); }
std::string text(std::int64_t v) { return std::to_string(v); }
std::string text(bool v) { return v ? "true" : "false"; }
template <typename T>
std::string text(const std::vector<T>& values) {
  std::string s = "[";
  // The element type picks the overload, so {1.0, -1.0} gives [1.0, -1.0] and an empty list gives
  // [].
  for (std::size_t k = 0; k < values.size(); ++k) s += (k ? ", " : "") + text(values[k]);
  return s + "]";
}

// rcl marks the type of a variant by which pointer is set, so the first non-null one decides how
// the value prints.
std::string text(const rcl_variant_t& v) {
  if (v.bool_value) return text(*v.bool_value);
  if (v.integer_value) return text(static_cast<std::int64_t>(*v.integer_value));
  if (v.double_value) return text(*v.double_value);
  // The conversion to std::string matters: a bare char* would choose text(bool), because pointer
  // to bool is a standard conversion and ranks first.
  if (v.string_value) return text(std::string(v.string_value));
  if (v.bool_array_value) return text(std::vector<bool>(v.bool_array_value->values, v.bool_array_value->values + v.bool_array_value->size));
  if (v.integer_array_value)
    return text(std::vector<std::int64_t>(v.integer_array_value->values,
                                          v.integer_array_value->values + v.integer_array_value->size));
  if (v.double_array_value)
    return text(Doubles(v.double_array_value->values, v.double_array_value->values + v.double_array_value->size));
  if (v.string_array_value)
    return text(Strings(v.string_array_value->data, v.string_array_value->data + v.string_array_value->size));
  return "[]";
}

// ---- a value of rcl's parameter overrides into a parameter ----

bool take(const rcl_variant_t& v, Strings& out) {
  // The type of out selects the overload. When the variant holds another type, the result is false
  // and out keeps its value.
  if (!v.string_array_value) return false;
  out.assign(v.string_array_value->data, v.string_array_value->data + v.string_array_value->size);
  return true;
}
bool take(const rcl_variant_t& v, Integers& out) {
  if (!v.integer_array_value) return false;
  out.assign(v.integer_array_value->values, v.integer_array_value->values + v.integer_array_value->size);
  return true;
}
bool take(const rcl_variant_t& v, Doubles& out) {
  if (!v.double_array_value) return false;
  out.assign(v.double_array_value->values, v.double_array_value->values + v.double_array_value->size);
  return true;
}
bool take(const rcl_variant_t& v, std::string& out) {
  if (!v.string_value) return false;
  out = v.string_value;
  return true;
}
bool take(const rcl_variant_t& v, double& out) {
  if (!v.double_value) return false;
  out = *v.double_value;
  return true;
}
bool take(const rcl_variant_t& v, std::int64_t& out) {
  if (!v.integer_value) return false;
  out = *v.integer_value;
  return true;
}
bool take(const rcl_variant_t& v, bool& out) {
  if (!v.bool_value) return false;
  out = *v.bool_value;
  return true;
}

// Whether a node name of a parameters file ("/**", "/*/name", "name") stands for fullName: "*" is
// one segment of a name, "**" any number of them.
bool matches(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  if (pattern[0] == '*' && pattern[1] == '*') {
    const char* rest = pattern + 2;
    if (*rest == '/') ++rest;
    for (const char* at = name;; ++at) {
      if ((at == name || at[-1] == '/') && matches(rest, at)) return true;
      if (*rest == '\0' && at[0] == '\0') return true;
      if (*at == '\0') return false;
    }
  }
  if (*pattern == '*') {
    for (const char* at = name;; ++at) {
      if (matches(pattern + 1, at)) return true;
      if (*at == '\0' || *at == '/') return false;
    }
  }
  // If the name has ended, the characters differ and the && stops before name + 1 steps past the
  // terminator.
  return *pattern == *name && matches(pattern + 1, name + 1);
}

// Patterns are compared with a name that starts with a slash, so a bare ankle is tried as /ankle.
bool appliesTo(const char* nodeName, const std::string& fullName) {
  std::string pattern = nodeName;
  if (pattern.empty() || pattern[0] != '/') pattern = "/" + pattern;
  return matches(pattern.c_str(), fullName.c_str());
}

// ---- checks ----

std::string fourOf(const char* name, std::size_t given, const char* what) {
  return std::string(name) + ": needs 4 values (" + what + "), got " + std::to_string(given);
}

// Indexed by the same k as the crank lists in check(), so the order must stay that of kCrankOrder.
constexpr const char* kCranks[4] = {"left limb 1", "left limb 2", "right limb 1", "right limb 2"};
constexpr const char* kCrankOrder = "left limb 1, left limb 2, right limb 1, right limb 2";
// A MotorStatus name holds at most this many characters: a longer one can never be read.
constexpr std::size_t kNameLength = 32;

}  // namespace

const std::vector<const char*>& parameterNames() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<const char*> names = {
#define X(type, name, ...) #name,
      ANKLE_NODE_PARAMETERS(X)
#undef X
  };
  return names;
}

// The list expands to one name comparison per parameter. An unknown name falls through to the
// empty text, which no value prints as, since even an empty string comes out in quotes.
std::string yaml(const Parameters& p, const char* name) {
#define X(type, member, ...) \
  if (std::strcmp(name, #member) == 0) return text(p.member);
  ANKLE_NODE_PARAMETERS(X)
#undef X
  return "";
}

// Values are stored as they are met, so a later matching entry overwrites an earlier one.
// Parameters that are not overridden keep what p held on entry.
std::string readOverrides(const rcl_params_s* params, const std::string& fullName, Parameters& p) {
  if (params == nullptr) return "";
  // Kept apart from p for the error text, because p may already hold an earlier override instead
  // of the default.
  const Parameters defaults;
  for (std::size_t n = 0; n < params->num_nodes; ++n) {
    if (!appliesTo(params->node_names[n], fullName)) continue;
    const rcl_node_params_t& node = params->params[n];
    for (std::size_t k = 0; k < node.num_params; ++k) {
      const char* name = node.parameter_names[k];
      const rcl_variant_t& value = node.parameter_values[k];
      // Where another library's parameters for every node ride along (rclcpp's, rclpy's).
      if (std::strncmp(name, "qos_overrides.", 14) == 0) continue;
      bool known = false, typed = false;
// Each member's type selects the take overload. An integer 50 for torque_limit returns
// "torque_limit: 50 must have the type of its default 50.0".
#define X(type, member, ...)                     \
  if (std::strcmp(name, #member) == 0) {         \
    known = true;                                \
    typed = take(value, p.member);               \
    if (!typed) return std::string(#member) + ": " + text(value) + " must have the type of its default " + \
                       text(defaults.member);    \
  }
      ANKLE_NODE_PARAMETERS(X)
#undef X
      if (!known) {
        std::string all;
        for (const char* each : parameterNames()) all += (all.empty() ? "" : ", ") + std::string(each);
        return "unknown parameter '" + std::string(name) + "'; the parameters are " + all;
      }
      (void)typed;
    }
  }
  return "";
}

std::string check(const Parameters& p, Config& c) {
  // The sizes are tested first because the loop below indexes all four lists without looking
  // again.
  if (p.crank_names.size() != 4) return fourOf("crank_names", p.crank_names.size(), kCrankOrder);
  if (p.crank_ids.size() != 4) return fourOf("crank_ids", p.crank_ids.size(), kCrankOrder);
  if (p.crank_signs.size() != 4) return fourOf("crank_signs", p.crank_signs.size(), kCrankOrder);
  if (p.crank_offsets.size() != 4) return fourOf("crank_offsets", p.crank_offsets.size(), kCrankOrder);
  for (int k = 0; k < 4; ++k) {
    const std::string& n = p.crank_names[k];
    // The empty test must come first: front() and back() are undefined on an empty string.
    if (n.empty() || n.size() > kNameLength || n.front() == ' ' || n.back() == ' ')
      return "crank_names: " + text(n) + " (" + kCranks[k] + ") is not a motor name (1 to 32 characters, no outer spaces)";
    for (int j = 0; j < k; ++j)
      if (p.crank_names[j] == n) return "crank_names: " + text(n) + " names two cranks";
    // This range makes the cast to int32 below lossless. Equal ids are accepted, as the default of
    // -1 for all four requires.
    if (p.crank_ids[k] < -1 || p.crank_ids[k] > 65535)
      return "crank_ids: " + text(p.crank_ids[k]) + " (" + kCranks[k] + ") is not a motor id (0 to 65535, or -1 for any)";
    // Exact comparison works because both values are exact in a double; NaN differs from both and
    // is refused as well.
    if (p.crank_signs[k] != 1.0 && p.crank_signs[k] != -1.0)
      return "crank_signs: " + text(p.crank_signs[k]) + " (" + kCranks[k] + ") must be 1.0 or -1.0";
    if (!std::isfinite(p.crank_offsets[k]))
      return "crank_offsets: " + text(p.crank_offsets[k]) + " (" + kCranks[k] + ") must be finite";
    c.cranks[k] = n;
    c.ids[k] = static_cast<std::int32_t>(p.crank_ids[k]);
  }
  const std::vector<std::string>& j = p.joint_names;
  // A wrong size makes this false at once and skips both loops, so one message covers wrong count,
  // empty names and repeats.
  bool distinct = j.size() == 4;
  for (std::size_t a = 0; a < j.size() && distinct; ++a) {
    distinct = !j[a].empty();
    for (std::size_t b = 0; b < a && distinct; ++b) distinct = j[a] != j[b];
  }
  if (!distinct)
    return "joint_names: needs 4 different names (left pitch, left roll, right pitch, right roll), got " + text(j);
  for (int k = 0; k < 4; ++k) c.joints[k] = j[k];
  if (p.joint_range.size() != 4)
    return fourOf("joint_range", p.joint_range.size(), "pitch lower, upper, roll lower, upper, in rad");
  // Checked even when a description file supplies the ranges; an override that differs from the
  // default is refused in that case further down.
  const ak::JointRange range = {{p.joint_range[0], p.joint_range[1]}, {p.joint_range[2], p.joint_range[3]}};
  if (!ak::validRange(range))
    return "joint_range: must hold the zero pose, each lower below its upper, finite, within [-pi, pi]; got " +
           text(p.joint_range);
  if (!(std::isfinite(p.torque_limit) && p.torque_limit > 0))
    return "torque_limit: " + text(p.torque_limit) + " must be finite and positive (N·m)";
  if (p.command_mode == "position")
    c.mode = 1;  // MotorCtrl.MODE_POSITION
  else if (p.command_mode == "impedance")
    c.mode = 4;  // MotorCtrl.MODE_IMPEDANCE
  else
    return "command_mode: " + text(p.command_mode) + " is not one of position, impedance";
  // The gains go out as float32: finite there too.
  for (const auto& [name, gain] : {std::pair<const char*, double>{"kp", p.kp}, {"kd", p.kd}})
    if (!(std::isfinite(gain) && gain >= 0 && gain <= std::numeric_limits<float>::max()))
      return std::string(name) + ": " + text(gain) + " must be finite and not negative (a float32 gain)";
  // Narrowing comes after the check because a double outside float's range has no defined
  // conversion: 1e39 is finite as a double but above float's maximum of about 3.4e38.
  c.kp = static_cast<float>(p.kp), c.kd = static_cast<float>(p.kd);
  for (const auto& [name, seconds] : {std::pair<const char*, double>{"stale_timeout", p.stale_timeout},
                                      {"future_tolerance", p.future_tolerance},
                                      {"diagnostic_period", p.diagnostic_period}})
    if (!(std::isfinite(seconds) && seconds > 0 && seconds <= 1e6))
      return std::string(name) + ": " + text(seconds) + " must be finite and positive (s, at most 1e6)";
  if (p.realtime_priority < 0 || p.realtime_priority > 99)
    return "realtime_priority: " + text(p.realtime_priority) + " must be 0 (off) or a SCHED_FIFO priority, 1 to 99";
  // The built robot: a description file, or lengths and the crank and range parameters.
  const Parameters defaults;
  // The lengths of this default stay in force when neither file is named.
  Description d = defaultDescription();
  if (!p.description_file.empty()) {
    // "Given" means different from the default here, so crank_signs written out as four 1.0 beside
    // a description file passes.
    for (const auto& [name, given] : {std::pair<const char*, bool>{"geometry_file", !p.geometry_file.empty()},
                                      {"crank_signs", p.crank_signs != defaults.crank_signs},
                                      {"crank_offsets", p.crank_offsets != defaults.crank_offsets},
                                      {"joint_range", p.joint_range != defaults.joint_range}})
      if (given)
        return std::string(name) + ": given beside description_file, which holds the built robot's lengths, "
               "crank signs and offsets and joint ranges: give one or the other";
    const std::string why = readDescription(p.description_file, d);
    if (!why.empty()) return "description_file: " + p.description_file + ": " + why;
  } else {
    if (!p.geometry_file.empty()) {
      const std::string why = readDescription(p.geometry_file, d);
      if (!why.empty()) return "geometry_file: " + p.geometry_file + ": " + why;
      // A full description is refused here because the lines below would overwrite its mounting
      // and ranges with the parameters.
      if (!d.lengthsOnly)
        return "geometry_file: " + p.geometry_file + " is a description of the built robot (format = 1): give it "
               "as description_file";
    }
    for (int k = 0; k < 4; ++k) d.mounting[k] = {p.crank_signs[k], p.crank_offsets[k]};
    // The parameters hold one range, so both legs share it; a description file fills the two
    // entries itself.
    d.range[0] = d.range[1] = range;
  }
  for (int leg = 0; leg < 2; ++leg) c.lengths[leg] = d.lengths[leg], c.range[leg] = d.range[leg];
  for (int k = 0; k < 4; ++k) {
    c.mounting[k] = d.mounting[k];
    // A crank's own rating, where the description gives one, bounds the node's limit.
    c.torqueLimit[k] = d.torqueLimit[k] > 0 ? std::min(p.torque_limit, d.torqueLimit[k]) : p.torque_limit;
  }
  // Every field of c has been written by this point, and only here.
  return "";
}

}  // namespace ankle_node
