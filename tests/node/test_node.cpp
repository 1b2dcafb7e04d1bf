// The node's arithmetic and parameters, without a graph. Rates are held to finite differences of
// the command path's crank angles and torques to the balance of virtual work (joint rates . joint
// torques = crank rates . crank torques), neither of which the node computes; parameters go
// through rcl's own YAML parser, as the node's command line does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "bridge.h"
#include "description.h"
#include "parameters.h"
#include "rcl_yaml_param_parser/parser.h"

namespace {

using ankle_node::Config;
using ankle_node::Leg;
using ankle_node::Mounting;
using ankle_node::Pair;
using ankle_node::Parameters;
using ankle_node::Reason;
namespace ak = ankle_kinematics;

// The order is that of the description files: index 0 is BC, 1 OA1, 2 OA2, 4 C2P2 and 5 AB, in mm,
// as the DescriptionFile tests read them back.
constexpr double kLengths[ak::kLengths] = {35, 291, 220, 290, 219, 29.81625};  // a millimetre off
// A motor reads offset + sign * crank angle, so a crank at 0.2 rad reads 0.7 - 0.2 = 0.5 on the
// first motor and -2.1 + 0.2 = -1.9 on the second. With unlike signs and nonzero offsets, a sign
// or offset that is dropped or swapped between the cranks changes the result.
const Mounting kMounting[2] = {{-1.0, 0.7}, {1.0, -2.1}};

// Both legs get the same lengths, range and mounting, so a left and a right Leg differ only in the
// flag. The limit applies to each of the two cranks.
Leg leg(bool left, double torqueLimit = 50.0) {
  const double limits[2] = {torqueLimit, torqueLimit};
  return Leg(left, kLengths, ak::kJointRange, kMounting, limits);
}

// Motor positions at a pose by the command path itself, mounted.
Pair motors(const Leg& l, const Pair& q) {
  double qP[2];
  std::int32_t status;
  ak::actuatorPositions(l.geometry(), q.data(), 1, qP, &status);
  // A failure here is recorded but does not stop the function, so the caller still gets a pair;
  // the pose passed in has to be one that solves.
  EXPECT_EQ(status, 0);
  return {kMounting[0].offset + kMounting[0].sign * qP[0], kMounting[1].offset + kMounting[1].sign * qP[1]};
}

// The bool parameter is the left flag handed to leg().
class Legs : public ::testing::TestWithParam<bool> {};

TEST_P(Legs, EstimateAndCommandAgreeWithFiniteDifferencesAndVirtualWork) {
  const Leg l = leg(GetParam());
  const Pair poses[] = {{0, 0}, {0.35, 0.2}, {-0.9, -0.3}, {0.5, -0.3}, {-0.4, 0.33}};
  // The error of a central difference falls with h squared, about 1e-12 here, while rounding in
  // the angles divided by 2h adds something near 1e-10. Both stay well under the 1e-6 tolerance on
  // the rates; a much smaller h would let the rounding grow.
  const double h = 1e-6;
  for (const Pair& q : poses) {
    // The joint power of this pair is 0.7 * 12 + (-0.4) * (-3) = 9.6, the value the crank side has
    // to reproduce at every pose.
    const Pair rate = {0.7, -0.4}, torque = {12.0, -3.0};
    const ankle_node::LegCommand cmd = l.command(q, rate, torque);
    // A refusal ends the test for this leg, since the fields compared below mean nothing without a
    // solution.
    ASSERT_EQ(cmd.reason, Reason::kSolved);
    const Pair at = motors(l, q);
    EXPECT_NEAR(cmd.position[0], at[0], 1e-12);
    EXPECT_NEAR(cmd.position[1], at[1], 1e-12);
    // Motor rates: the motor positions along the joint motion, by central differences.
    const Pair ahead = motors(l, {q[0] + h * rate[0], q[1] + h * rate[1]});
    // Stepping both joints together along rate makes the quotient the crank rates themselves, with
    // no Jacobian needed. The offsets cancel in the difference and the signs remain, so the result
    // is in motor units like cmd.rate.
    const Pair behind = motors(l, {q[0] - h * rate[0], q[1] - h * rate[1]});
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(cmd.rate[k], (ahead[k] - behind[k]) / (2 * h), 1e-6);
    // Virtual work, in motor units on both sides (the signs cancel).
    EXPECT_NEAR(rate[0] * torque[0] + rate[1] * torque[1], cmd.rate[0] * cmd.torque[0] + cmd.rate[1] * cmd.torque[1], 1e-9);
    // Back: the commanded motors read as the pose, with its rates and torques.
    const ankle_node::LegState state = l.estimate(cmd.position, cmd.rate, cmd.torque);
    ASSERT_EQ(state.reason, Reason::kSolved);
    // The torque tolerance is looser than the others, 1e-9 against 1e-12.
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(state.q[k], q[k], 1e-12);
      EXPECT_NEAR(state.rate[k], rate[k], 1e-12);
      EXPECT_NEAR(state.torque[k], torque[k], 1e-9);
    }
  }
}

TEST_P(Legs, RefusesWhatItCannotCommandOrRead) {
  // The limit of 5 is low enough for the joint torque of 100 below to exceed it; targets with zero
  // torque have to be refused for another reason.
  const Leg l = leg(GetParam(), 5.0);
  struct {
    Pair q, torque;
    Reason reason;
  } const targets[] = {
      {{0.2 + 2 * M_PI, 0.0}, {0, 0}, Reason::kNoPose},   // a full turn away solves as the pose a turn back
      {{1.2, 0.0}, {0, 0}, Reason::kNoPose},              // beyond the pitch's upper limit
      {{0.1, 0.0}, {100.0, 0.0}, Reason::kTorqueLimit},   // never clipped
      {{NAN, 0.0}, {0, 0}, Reason::kNotFinite},
      {{0.1, 0.0}, {0.0, INFINITY}, Reason::kNotFinite},
  };
  // The joint rates are zero throughout, so the reason can only come from the pose or the torque.
  // On a failure the first joint angle is printed to tell the targets apart.
  for (const auto& t : targets) EXPECT_EQ(l.command(t.q, {0, 0}, t.torque).reason, t.reason) << t.q[0];
  // A valid reading to start from: each estimate below spoils one input and leaves the rest good,
  // so the reason belongs to that input.
  const Pair rest = motors(l, {0.1, 0.0});
  // 1e308 is itself a finite double, the largest being about 1.8e308. The refusal expected here is
  // for finite but huge readings, unlike the NaN position further down.
  EXPECT_EQ(l.estimate(rest, {1e308, -1e308}, {0, 0}).reason, Reason::kNotFinite);
  EXPECT_EQ(l.estimate(rest, {0, 0}, {1e308, 1e308}).reason, Reason::kNotFinite);
  EXPECT_EQ(l.estimate({NAN, rest[1]}, {0, 0}, {0, 0}).reason, Reason::kNotFinite);
  // With signs of -1 and 1, motor shifts of +3 and -3 rad turn both cranks by -3 rad, where no
  // pose within the range is expected.
  EXPECT_EQ(l.estimate({rest[0] + 3.0, rest[1] - 3.0}, {0, 0}, {0, 0}).reason, Reason::kNoPose);
}

// Runs each Legs test twice, first for the left leg and then for the right.
INSTANTIATE_TEST_SUITE_P(LeftAndRight, Legs, ::testing::Values(true, false));

// ---- parameters, through rcl's parser ----

std::string readYaml(const std::string& yaml, const std::string& fullName, Parameters& p) {
  // mkstemp writes the unique name over the six X's in place, so this has to be a writable array
  // and not a pointer to a literal.
  char path[] = "/tmp/ankle_node_paramsXXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, yaml.data(), yaml.size()), static_cast<ssize_t>(yaml.size()));
  close(fd);
  // The struct is owned here and must reach rcl_yaml_node_struct_fini below. The checks in between
  // are EXPECT, which carry on after a failure; ASSERT would return early, and does not compile in
  // a function that returns a value.
  rcl_params_t* params = rcl_yaml_node_struct_init(rcutils_get_default_allocator());
  const bool parsed = rcl_parse_yaml_file(path, params);
  // The file is needed only for the parse, so it goes before any result is checked and is not left
  // behind by a failed one.
  unlink(path);
  EXPECT_TRUE(parsed) << yaml;
  // An empty string means success; otherwise it is the message. It is held in a string of its own,
  // so it outlives params.
  const std::string why = ankle_node::readOverrides(params, fullName, p);
  rcl_yaml_node_struct_fini(params);
  return why;
}

TEST(Parameters, ApplyToTheNodeTheirNamePatternNames) {
  struct {
    const char* node;
    const char* fullName;
    bool applies;
  } const cases[] = {
      {"/**", "/ankle_state_publisher", true},
      {"ankle_state_publisher", "/ankle_state_publisher", true},
      {"/ankle_state_publisher", "/ankle_state_publisher", true},
      {"/ankle_state_publisher", "/robot/ankle_state_publisher", false},
      {"/robot/ankle_state_publisher", "/robot/ankle_state_publisher", true},
      {"/*/ankle_state_publisher", "/robot/ankle_state_publisher", true},
      {"/*/ankle_state_publisher", "/a/b/ankle_state_publisher", false},
      {"/**/ankle_state_publisher", "/a/b/ankle_state_publisher", true},
      {"/**/ankle_state_publisher", "/ankle_state_publisher", true},
      {"/**/other_node", "/ankle_state_publisher", false},
  };
  for (const auto& c : cases) {
    Parameters p;
    // The value is written 7.5 because an integer would be refused for a parameter whose default
    // is a double.
    const std::string yaml = std::string(c.node) + ":\n  ros__parameters:\n    torque_limit: 7.5\n";
    // A section for another node is no error: the message stays empty and the default of 50.0
    // stands.
    EXPECT_EQ(readYaml(yaml, c.fullName, p), "") << c.node;
    EXPECT_EQ(p.torque_limit, c.applies ? 7.5 : 50.0) << c.node << " for " << c.fullName;
  }
}

// YAML reads 7 as an integer and 50.0 as a double, and no conversion is made between them. One
// integer list for crank_signs is refused in the same way, and an unknown name is answered with
// the known ones.
TEST(Parameters, NameTheOneThatCannotBeRead) {
  struct {
    const char* yaml;
    const char* why;
  } const cases[] = {
      {"torque_limit: 7", "torque_limit: 7 must have the type of its default 50.0"},
      {"crank_signs: [1, -1, 1, 1]", "crank_signs: [1, -1, 1, 1] must have the type of its default [1.0, 1.0, 1.0, 1.0]"},
      {"crank_name: [a, b, c, d]", "unknown parameter 'crank_name'; the parameters are crank_names, crank_ids,"},
      {"autostart: 1", "autostart: 1 must have the type of its default true"},
  };
  for (const auto& c : cases) {
    Parameters p;
    const std::string why = readYaml(std::string("/**:\n  ros__parameters:\n    ") + c.yaml + "\n", "/ankle_state_publisher", p);
    // rfind from position 0 can match only at the start, so this tests for a prefix: 0 if why
    // begins with the expected text, npos if not. The message may go on after it.
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
  }
}

TEST(Parameters, CheckNamesTheValueThatCannotWork) {
  struct {
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*change)(Parameters&);
    const char* why;
  } const cases[] = {
      {[](Parameters& p) { p.crank_names.pop_back(); }, "crank_names: needs 4 values"},
      {[](Parameters& p) { p.crank_names[1] = p.crank_names[0]; }, "crank_names: 'left_crank_1' names two cranks"},
      {[](Parameters& p) { p.crank_names[0] = std::string(33, 'x'); }, "crank_names: 'xxx"},
      {[](Parameters& p) { p.crank_ids[2] = -2; }, "crank_ids: -2 (right limb 1)"},
      {[](Parameters& p) { p.crank_signs[3] = 0.5; }, "crank_signs: 0.5 (right limb 2) must be 1.0 or -1.0"},
      {[](Parameters& p) { p.crank_offsets[0] = INFINITY; }, "crank_offsets: .inf (left limb 1) must be finite"},
      {[](Parameters& p) { p.joint_names[3] = p.joint_names[0]; }, "joint_names: needs 4 different names"},
      {[](Parameters& p) { p.joint_range = {-1.0, 1.0, 0.1, 0.5}; }, "joint_range: must hold the zero pose"},
      {[](Parameters& p) { p.joint_range = {-1.0, 1.0}; }, "joint_range: needs 4 values"},
      {[](Parameters& p) { p.torque_limit = NAN; }, "torque_limit: .nan must be finite and positive"},
      {[](Parameters& p) { p.command_mode = "torque"; }, "command_mode: 'torque' is not one of position, impedance"},
      {[](Parameters& p) { p.kp = 1e40; }, "kp: 1e+40 must be finite and not negative"},
      {[](Parameters& p) { p.kd = -0.5; }, "kd: -0.5 must be finite and not negative"},
      {[](Parameters& p) { p.stale_timeout = 0; }, "stale_timeout: 0.0 must be finite and positive"},
      {[](Parameters& p) { p.future_tolerance = -1; }, "future_tolerance: -1.0 must be finite and positive"},
      {[](Parameters& p) { p.diagnostic_period = INFINITY; }, "diagnostic_period: .inf must be finite and positive"},
      {[](Parameters& p) { p.realtime_priority = 100; }, "realtime_priority: 100 must be 0 (off) or"},
      {[](Parameters& p) { p.geometry_file = "/nonexistent.toml"; }, "geometry_file: /nonexistent.toml: cannot read it"},
  };
  // Each change is made to fresh defaults, so the message must name that change alone. Note kp:
  // 1e40 is finite as a double but above the largest float, about 3.4e38, and is refused as not
  // finite.
  for (const auto& c : cases) {
    Parameters p;
    c.change(p);
    Config config;
    const std::string why = ankle_node::check(p, config);
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
  }
  // The untouched defaults must pass, or the refusals above would prove nothing. Index 1 in
  // lengths is the right leg.
  Parameters p;
  Config config;
  EXPECT_EQ(ankle_node::check(p, config), "");
  EXPECT_EQ(config.mode, 1);
  EXPECT_EQ(config.lengths[1][1], 290.0);
}

// The ending of name selects the format, so callers choose TOML or JSON through it.
std::string describe(const char* name, const std::string& body, ankle_node::Description& d) {
  const std::string path = ::testing::TempDir() + name;
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before it is read.
  std::ofstream(path) << body;
  // Starting from the defaults each time keeps one read from leaking into the next when a test
  // reuses d; whatever the file does not name keeps its default.
  d = ankle_node::defaultDescription();
  const std::string why = ankle_node::readDescription(path, d);
  std::remove(path.c_str());
  return why;
}

// A key ending in _l or _r sets one leg and a bare key sets both. The samples also cover a quoted
// key, an underscore within a number (2_19.5 is 219.5), an exponent and an upper-case file ending.
TEST(DescriptionFile, ReadsTodaysFilesOfLengths) {
  ankle_node::Description d;
  EXPECT_EQ(describe("robot.toml", "# calibrated\nOA1_l = 291.25  # mm\n'C2P2' = 2_19.5\nAB_r=30\n", d), "");
  EXPECT_TRUE(d.lengthsOnly);
  EXPECT_EQ(d.lengths[0][1], 291.25);
  EXPECT_EQ(d.lengths[1][1], 290.0);  // left only
  EXPECT_EQ(d.lengths[0][4], 219.5);
  EXPECT_EQ(d.lengths[1][4], 219.5);  // both legs
  EXPECT_EQ(d.lengths[1][5], 30.0);
  EXPECT_EQ(describe("robot.JSON", "{\"BC\": 36, \"OA2_r\": 221.5e0}", d), "");
  EXPECT_EQ(d.lengths[0][0], 36.0);
  EXPECT_EQ(d.lengths[1][2], 221.5);
}

TEST(DescriptionFile, ReadsADescriptionInTomlAndJson) {
  const char* toml = R"(# brivel ankle description
format = 1

[left]
BC = 35.5
OA1 = 290.93  # ± 0.012 mm, 1 standard error
pitch_range = [-1.2, 0.9]
roll_range = [-0.5, 0.6]
crank1_sign = -1.0
crank1_offset = 0.00297
crank2_torque_limit = 40.0
crank2_speed_limit = 20.0

[right]
C2P2 = 219.0
crank2_offset = -1.5
)";
  // The same content as the TOML above, so one set of expectations serves both.
  const char* json = R"({"format": 1, "left": {"BC": 35.5, "OA1": 290.93, "pitch_range": [-1.2, 0.9],
    "roll_range": [-0.5, 0.6], "crank1_sign": -1.0, "crank1_offset": 0.00297, "crank2_torque_limit": 40.0,
    "crank2_speed_limit": 20.0}, "right": {"C2P2": 219.0, "crank2_offset": -1.5}})";
  // The first element spells out its pair type, which fixes the type of the list and lets the
  // second be a bare brace pair.
  for (const auto& [name, body] : {std::pair<const char*, const char*>{"robot.toml", toml}, {"robot.json", json}}) {
    ankle_node::Description d;
    ASSERT_EQ(describe(name, body, d), "") << name;
    EXPECT_FALSE(d.lengthsOnly);
    EXPECT_EQ(d.lengths[0][0], 35.5);
    EXPECT_EQ(d.lengths[0][1], 290.93);
    EXPECT_EQ(d.lengths[1][1], 290.0);
    EXPECT_EQ(d.lengths[1][4], 219.0);
    EXPECT_EQ(d.range[0].pitch[0], -1.2);
    EXPECT_EQ(d.range[0].roll[1], 0.6);
    EXPECT_EQ(d.range[1].pitch[0], ak::kJointRange.pitch[0]);
    EXPECT_EQ(d.mounting[0].sign, -1.0);
    EXPECT_EQ(d.mounting[0].offset, 0.00297);
    // Mountings and torque limits are flat over both legs, at 2 * leg + crank counted from 0: the
    // right leg's crank2 is 2 * 1 + 1 = 3, the left leg's is 1.
    EXPECT_EQ(d.mounting[3].offset, -1.5);
    EXPECT_EQ(d.torqueLimit[1], 40.0);
    EXPECT_EQ(d.torqueLimit[0], 0.0);  // none given
  }
}

// The format key decides how a file is read: without it a table is refused, and with it the
// suffixed names such as BC_l are unknown, since the table already names the leg. A literal like
// 1e999 parses but overflows to infinity, so it fails the range check and not the number check.
TEST(DescriptionFile, NamesWhatCannotWork) {
  struct {
    const char* name;
    const char* body;
    const char* why;
  } const cases[] = {
      {"robot.toml", "OA1_l = -3\n", "OA1_l must be finite and positive, not -3"},
      {"robot.toml", "OA1_l = 1e999\n", "OA1_l must be finite and positive"},
      {"robot.toml", "OA1_l = 0x10\n", "line 1: OA1_l: not a number, 0x10"},
      {"robot.toml", "OA1_l = \"291\"\n", "line 1: OA1_l: not a number"},
      {"robot.toml", "OA9 = 3\n", "unknown length 'OA9'"},
      {"robot.toml", "[left]\nOA1 = 290\n", "a table [left] in a file of lengths (a description starts with format = 1)"},
      {"robot.toml", "# nothing\n", "names no length"},
      {"robot.toml", "format = 2\n[left]\nBC = 35\n", "format 2 is newer than this node reads (1)"},
      {"robot.toml", "format = 1\n[left]\nBC_l = 35\n", "unknown key 'left.BC_l'"},
      {"robot.toml", "format = 1\n[middle]\nBC = 35\n", "unknown key 'middle.BC'"},
      {"robot.toml", "format = 1\n[left]\ncrank1_sign = 0.5\n", "left.crank1_sign must be 1.0 or -1.0, not 0.5"},
      {"robot.toml", "format = 1\n[right]\ncrank2_offset = nan\n", "line 3: right.crank2_offset: not a number"},
      {"robot.toml", "format = 1\n[left]\npitch_range = [0.1, 1.0]\n", "left.pitch_range, roll_range: must hold the zero pose"},
      {"robot.toml", "format = 1\n[left]\nroll_range = 0.5\n", "left.roll_range must be [lower, upper] in rad"},
      {"robot.toml", "format = 1\n[left]\ncrank1_torque_limit = 0\n", "left.crank1_torque_limit must be finite and positive"},
      {"robot.json", "{\"OA1\": [290]}", "OA1 must be a length in mm"},
      {"robot.json", "{\"OA1\": 290", "not valid JSON"},
      {"robot.json", "{}", "names no length"},
      {"robot.json", "{\"format\": 1, \"left\": {\"x\": {\"BC\": 3}}}", "x: a table within a table"},
      {"robot.yaml", "OA1: 290\n", "must be a .toml or .json file"},
  };
  for (const auto& c : cases) {
    ankle_node::Description d;
    const std::string why = describe(c.name, c.body, d);
    // Only the start of the message is compared; the body is printed because many cases share a
    // file name.
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << c.body << " -> " << why;
  }
}

TEST(DescriptionFile, StandsForTheCrankAndRangeParametersNotBesideThem) {
  const std::string path = ::testing::TempDir() + "built.toml";
  // The file has to stay until the end, as all three calls of check below read it.
  std::ofstream(path) << "format = 1\n[left]\ncrank1_sign = -1.0\ncrank2_torque_limit = 20.0\n[right]\nroll_range = [-0.4, 0.4]\n";
  Parameters p;
  p.description_file = path;
  Config c;
  ASSERT_EQ(ankle_node::check(p, c), "");
  EXPECT_EQ(c.mounting[0].sign, -1.0);
  EXPECT_EQ(c.range[1].roll[1], 0.4);
  EXPECT_EQ(c.range[0].roll[1], ak::kJointRange.roll[1]);
  EXPECT_EQ(c.torqueLimit[1], 20.0);  // the crank's rating below the node's limit
  // The left crank1 has no rating in the file, so the node's default limit applies; for crank2 the
  // smaller of 20 and 50 was taken.
  EXPECT_EQ(c.torqueLimit[0], 50.0);
  // With crank_offsets at its default the same file was accepted; moving it off the default makes
  // the two sources conflict, and check refuses instead of choosing one.
  p.crank_offsets = {0.1, 0.0, 0.0, 0.0};
  EXPECT_EQ(ankle_node::check(p, c).rfind("crank_offsets: given beside description_file", 0), 0u);
  // A fresh set, since p now carries both description_file and the conflicting offsets. The
  // geometry_file parameter takes only a file of lengths.
  Parameters q;
  q.geometry_file = path;
  EXPECT_EQ(ankle_node::check(q, c).rfind("geometry_file: " + path + " is a description", 0), 0u);
  std::remove(path.c_str());
}

}  // namespace
