// Velocity and torque mapping with the torque limit, and its mended fault:
// a NaN crank torque is set to 0 and reported instead of reaching the actuator command.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "support.h"

using Eigen::Matrix2d;
using Eigen::Vector2d;
using Eigen::Vector4d;
using support::kPitchOffset;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Estimated pose qS = (0, 0) with both crank angles 0.3401 on both legs, Jacobians evaluated.
funcDaltrans atZeroPose() {
  // Roll and crank angles keep their constructed values, so only pitch needs setting. The member
  // holds mechanism pitch, which is joint pitch minus the offset, so joint pitch 0 is stored as
  // -kPitchOffset. calcIK must come last, since it reads these members to fill J_l and J_r.
  funcDaltrans t;
  t.pitch_l_est = t.pitch_r_est = -kPitchOffset;
  t.calcIK();
  return t;
}

// The instance is taken by reference so that the caller can read the mapped torques and velocities
// from it afterwards. The capture has to exist before the call to catch its messages.
std::string run(funcDaltrans& t) {
  support::StdoutCapture cap;
  EXPECT_TRUE(t.calcJointTorDes());
  return cap.text();
}

std::string g(double x) {  // printf's %g, the stream's default format
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", x);
  return buf;
}

}  // namespace

struct MappingCase {
  // Becomes part of the generated test name, so it must be unique and made of letters, digits or
  // underscores.
  const char* label;
  Vector2d torSLeft, torSRight;
  Vector2d torPLeft, torPRight;  // expected to within 0.01
};

class Mapping : public ::testing::TestWithParam<MappingCase> {};
INSTANTIATE_TEST_SUITE_P(
    Torques, Mapping,
    ::testing::Values(MappingCase{"pitch", {10, 0}, {10, 0}, {5.00, 5.00}, {5.00, 5.00}},
                      MappingCase{"roll", {0, 10}, {0, 10}, {-5.56, 5.56}, {5.56, -5.56}},
                      MappingCase{"zero", {0, 0}, {0, 0}, {0, 0}, {0, 0}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_P(Mapping, CrankTorquesWithoutLimit) {
  const MappingCase& c = GetParam();
  funcDaltrans t = atZeroPose();
  t.torS_l_ref = c.torSLeft;
  t.torS_r_ref = c.torSRight;
  EXPECT_EQ(run(t), "");
  EXPECT_LT((t.torP_l_ref - c.torPLeft).cwiseAbs().maxCoeff(), 0.01) << t.torP_l_ref.transpose();
  EXPECT_LT((t.torP_r_ref - c.torPRight).cwiseAbs().maxCoeff(), 0.01) << t.torP_r_ref.transpose();
  // The crank torques give back the desired joint torques through the transpose.
  EXPECT_LT((t.J_l.transpose() * t.torP_l_ref - c.torSLeft).norm(), 1e-12);
}

TEST(Torque, JustBelowTheLimitPassesSilently) {
  funcDaltrans t = atZeroPose();
  // The pitch torque splits almost evenly, so each crank gets just under half of 100. Both must
  // stay strictly below 50, because a torque equal to the limit already prints a line.
  t.torS_l_ref << 100, 0;
  EXPECT_EQ(run(t), "");
  for (double x : {t.torP_l_ref[0], t.torP_l_ref[1]}) {
    EXPECT_LT(x, 50.0);
    EXPECT_GT(x, 49.9);
  }
}

TEST(Torque, UpperLimitReportsTheTorqueThenTheLimit) {
  funcDaltrans t = atZeroPose();
  // The reference uses a plain inverse, which exists at this pose, instead of the code's own
  // pseudo-inverse. Both agree to the six digits that %g prints, so rounding differences do not
  // reach the text compared below.
  const Vector2d before = Matrix2d(t.J_l).transpose().inverse() * Vector2d(120, 0);
  EXPECT_NEAR(before[0], 60, 0.5);
  t.torS_l_ref << 120, 0;
  // Both cranks carry about 60 here. The first line shows that value and the second shows the 50
  // it was cut to, so the two numbers differ although the torques are nearly equal.
  EXPECT_EQ(run(t), "Torque1 beyond upper limit!!!  " + g(before[0]) + "\nTorque2 beyond upper limit!!!  50\n");
  EXPECT_EQ(t.torP_l_ref, Vector2d(50, 50));
}

TEST(Torque, LowerLimitReportsTheTorqueThenTheLimit) {
  funcDaltrans t = atZeroPose();
  const Vector2d before = Matrix2d(t.J_l).transpose().inverse() * Vector2d(-120, 0);
  t.torS_l_ref << -120, 0;
  EXPECT_EQ(run(t), "Torque1 beyond lower limit!!!  " + g(before[0]) + "\nTorque2 beyond lower limit!!!  -50\n");
  EXPECT_EQ(t.torP_l_ref, Vector2d(-50, -50));
}

TEST(Torque, TheLimitItselfIsReported) {
  funcDaltrans t;
  // Identity Jacobians pass the joint torques through unchanged, which puts the crank torques
  // exactly on the limit. calcIK must not run afterwards, as it would overwrite them.
  t.J_l = Eigen::MatrixXd::Identity(2, 2);
  t.J_r = Eigen::MatrixXd::Identity(2, 2);
  t.torS_l_ref << 50, -50;
  t.torS_r_ref << -50, 50;
  EXPECT_EQ(run(t),
            "Torque1 beyond upper limit!!!  50\nTorque2 beyond lower limit!!!  -50\n"
            "Torque5 beyond lower limit!!!  -50\nTorque6 beyond upper limit!!!  50\n");
  EXPECT_EQ(t.torP_l_ref, Vector2d(50, -50));
  EXPECT_EQ(t.torP_r_ref, Vector2d(-50, 50));
}

TEST(Torque, BothLegsAreLimitedLeftLinesFirst) {
  funcDaltrans t = atZeroPose();
  t.torS_l_ref << 120, 0;
  t.torS_r_ref << -120, 0;
  const std::string out = run(t);
  const auto p1 = out.find("Torque1 beyond upper"), p2 = out.find("Torque2 beyond upper"),
             p5 = out.find("Torque5 beyond lower"), p6 = out.find("Torque6 beyond lower limit!!!  -50\n");
  // Checking p6 alone is enough: npos is the largest value of its type, so if one of the earlier
  // searches failed, the chain of strict comparisons below would fail too.
  ASSERT_NE(p6, std::string::npos) << out;
  EXPECT_TRUE(p1 < p2 && p2 < p5 && p5 < p6) << out;
  EXPECT_EQ(t.torP_r_ref, Vector2d(-50, -50));
}

TEST(Torque, VelocitiesMapThroughTheJacobianWithoutLimit) {
  funcDaltrans t = atZeroPose();
  t.qDotS_l_ref << 1, 0;
  // Far above 50 in size, to show that the limit applies to torques only. The joint torques stay
  // zero, so no line is printed.
  t.qDotS_r_ref << 1000, -500;
  EXPECT_EQ(run(t), "");
  EXPECT_NEAR(t.qDotP_l_ref[0], 1.0, 0.01);
  EXPECT_NEAR(t.qDotP_l_ref[1], 1.0, 0.01);
  EXPECT_LT((t.qDotP_r_ref - t.J_r * Vector2d(1000, -500)).norm(), 1e-9);
}

TEST(Torque, FreshInstanceGivesZerosAndPrintsNothing) {
  funcDaltrans t;
  // Setting the desired block does not evaluate the Jacobians, which are still the constructor's
  // zeros. Their pseudo-inverse is zero as well, so even a joint torque of 800 maps to 0 until
  // calcIK has run.
  t.setSDes(Vector4d(0.1, 0.2, 0.3, 0.4), Vector4d(1, 2, 3, 4), Vector4d(500, -600, 700, 800));
  EXPECT_EQ(run(t), "");
  for (const Vector2d* v : {&t.torP_l_ref, &t.torP_r_ref, &t.qDotP_l_ref, &t.qDotP_r_ref})
    EXPECT_TRUE(v->isZero(0));
}

TEST(Torque, SingularJacobianUsesTheMinimumNormSolution) {
  funcDaltrans t;
  // With rank 1 no crank torques give exactly (8, 0): the transpose maps (a, b) to (a + b, a + b).
  // The least-squares fit needs a + b = 4, and the shortest such vector is (2, 2).
  t.J_l << 1, 1, 1, 1;  // pseudo-inverse J / 4
  t.torS_l_ref << 8, 0;
  EXPECT_EQ(run(t), "");
  EXPECT_LT((t.torP_l_ref - Vector2d(2, 2)).norm(), 1e-12);
}

// Mended fault: NaN crank torques become 0 with one line each, in crank order.
TEST(Torque, NaNTorquesAreZeroedAndReported) {
  funcDaltrans t = atZeroPose();
  // One NaN joint torque spoils both cranks of its leg, since each crank torque is a weighted sum
  // of both joint torques and NaN times any weight is NaN. Hence two lines per leg.
  t.torS_l_ref << kNaN, 0;
  t.torS_r_ref << 0, kNaN;
  EXPECT_EQ(run(t),
            "Torque1 is not a number!!!  0\nTorque2 is not a number!!!  0\n"
            "Torque5 is not a number!!!  0\nTorque6 is not a number!!!  0\n");
  EXPECT_EQ(t.torP_l_ref, Vector2d(0, 0));
  EXPECT_EQ(t.torP_r_ref, Vector2d(0, 0));
}

TEST(Torque, InfiniteTorquesKeepTheLimitBehaviour) {
  funcDaltrans t = atZeroPose();
  // Each crank torque is about 0.5 * inf plus a finite weight times 0, which stays infinite with
  // its sign. It therefore meets the ordinary limit comparison and not the NaN rule.
  t.torS_l_ref << kInf, 0;
  t.torS_r_ref << -kInf, 0;
  EXPECT_EQ(run(t),
            "Torque1 beyond upper limit!!!  inf\nTorque2 beyond upper limit!!!  50\n"
            "Torque5 beyond lower limit!!!  -inf\nTorque6 beyond lower limit!!!  -50\n");
  EXPECT_EQ(t.torP_l_ref, Vector2d(50, 50));
  EXPECT_EQ(t.torP_r_ref, Vector2d(-50, -50));
}

TEST(Torque, InfinityAndNaNInOneLegAreEachHandledInOrder) {
  funcDaltrans t;
  t.J_l = Eigen::MatrixXd::Identity(2, 2);
  t.torS_l_ref << kInf, 0;  // (inf, 0 * inf) = (inf, NaN)
  EXPECT_EQ(run(t), "Torque1 beyond upper limit!!!  inf\nTorque2 is not a number!!!  0\n");
  // Each entry is judged by itself, so the limited 50 stands beside the zeroed one. The right leg
  // prints nothing because its Jacobian and joint torques are still zero.
  EXPECT_EQ(t.torP_l_ref, Vector2d(50, 0));
}

// Mended fault: a Jacobian with a NaN entry (a broken estimate) has an all-NaN pseudo-inverse, so
// the command path reaches the NaN torque rule instead of commanding plausible zero torques.
TEST(Torque, NonFiniteJacobianGivesNaNTorquesThatAreZeroedAndReported) {
  funcDaltrans t = atZeroPose();
  // Written after atZeroPose has run calcIK, which would otherwise replace the entry with a
  // computed one.
  t.J_l(1, 0) = kNaN;
  t.torS_l_ref << 10, 0;
  t.torS_r_ref << 10, 0;
  EXPECT_EQ(run(t), "Torque1 is not a number!!!  0\nTorque2 is not a number!!!  0\n");
  EXPECT_EQ(t.torP_l_ref, Vector2d(0, 0));
  EXPECT_NEAR(t.torP_r_ref[0], 5.0, 0.1);  // the right leg is untouched by the left's fault
}
