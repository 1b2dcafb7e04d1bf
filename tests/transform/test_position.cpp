// The joint-to-actuator position solution, with its two mended faults:
// near-zero crank angles are found and polished (every returned angle closes its loop), and a limb
// without an in-window root fails with ErrorID06/07 instead of keeping a stale angle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support.h"

using support::closureError;
using support::kCrankOffset;
using support::kPitchOffset;
using support::Leg;
using support::setDesired;

namespace {

constexpr double kWindow = 1.570796327;
constexpr double kClosureTol = 1e-9;  // mm; loops of 220 to 290 mm closed to rounding

struct Solved {
  bool ok;
  double alpha1, alpha2;
  Eigen::Vector2d qP;
  std::string out;
};

// Solves the desired block of one leg for a joint pose qS = (pitch, roll).
Solved solveRef(funcDaltrans& t, Leg leg, double qsPitch, double qsRoll) {
  setDesired(t, leg, qsPitch, qsRoll);
  support::StdoutCapture cap;
  const bool ok = leg == Leg::Left ? t.calcJointPosRefLeft() : t.calcJointPosRefRight();
  if (leg == Leg::Left) return {ok, t.alpha1_l_ref, t.alpha2_l_ref, t.qP_l_ref, cap.text()};
  return {ok, t.alpha1_r_ref, t.alpha2_r_ref, t.qP_r_ref, cap.text()};
}

// Roots of one limb's closure inside the window, found from the geometry alone (sampling and
// bisection of |Q - C(alpha)| - L), for comparison with the closed form.
std::vector<double> referenceRoots(const funcDaltrans& t, Leg leg, int limb, double roll, double pitch) {
  std::vector<double> roots;
  const int n = 128;
  const Eigen::Vector3d Q = support::footPoint(t, leg, limb, roll, pitch);
  const double L = support::rodLength(t, leg, limb);
  auto f = [&](double a) { return (Q - support::crankEnd(t, leg, limb, a)).norm() - L; };
  double a0 = -kWindow, f0 = f(a0);
  for (int i = 1; i <= n; ++i) {
    double a1 = -kWindow + 2 * kWindow * i / n, f1 = f(a1);
    if (f0 == 0) roots.push_back(a0);
    if (f0 * f1 < 0) {
      double lo = a0, hi = a1, flo = f0;
      for (int k = 0; k < 64; ++k) {
        const double mid = 0.5 * (lo + hi), fm = f(mid);
        if ((fm < 0) == (flo < 0)) lo = mid, flo = fm;
        else hi = mid;
      }
      roots.push_back(0.5 * (lo + hi));
    }
    a0 = a1, f0 = f1;
  }
  return roots;
}

}  // namespace

class BothLegs : public ::testing::TestWithParam<Leg> {};
INSTANTIATE_TEST_SUITE_P(Legs, BothLegs, ::testing::Values(Leg::Left, Leg::Right),
                         [](const auto& info) { return std::string(support::name(info.param)); });

TEST_P(BothLegs, ZeroJointPoseGivesTheCrankOffset) {
  funcDaltrans t;
  const Solved s = solveRef(t, GetParam(), 0, 0);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.out, "");
  EXPECT_NEAR(s.alpha1, kCrankOffset, 1e-4);
  EXPECT_NEAR(s.alpha2, kCrankOffset, 1e-4);
  for (int i = 0; i < 2; ++i) {
    EXPECT_LT(s.qP[i], 0.0);  // slightly below zero
    EXPECT_GT(s.qP[i], -1e-4);
  }
}

TEST_P(BothLegs, ZeroMechanismPitchAddsThePitchOffset) {
  funcDaltrans t;
  const Solved s = solveRef(t, GetParam(), kPitchOffset, 0);
  ASSERT_TRUE(s.ok);
  EXPECT_NEAR(s.alpha1, s.alpha2, 1e-7);
  EXPECT_NEAR(s.alpha1 - kCrankOffset, kPitchOffset, 1e-4);
}

TEST_P(BothLegs, PurePitchTurnsBothCranksAlike) {
  funcDaltrans t;
  for (double pitch = -1.0; pitch <= 1.0 + 1e-12; pitch += 0.05) {
    const Solved s = solveRef(t, GetParam(), pitch, 0);
    ASSERT_TRUE(s.ok) << pitch;
    EXPECT_NEAR(s.alpha1, s.alpha2, 1e-7) << pitch;
    EXPECT_LT(std::abs(s.qP[0] - pitch), 5e-4) << pitch;
    EXPECT_LT(std::abs(s.qP[1] - pitch), 5e-4) << pitch;
  }
  const Solved s = solveRef(t, GetParam(), 0.45, 0);
  EXPECT_NEAR(s.qP[0], 0.45, 1e-4);
  EXPECT_NEAR(s.qP[1], 0.45, 1e-4);
}

TEST(Position, RollSplitsTheCranksAndTheRightLegMirrorsTheLeft) {
  funcDaltrans t;
  const Solved l = solveRef(t, Leg::Left, 0, 0.1);
  EXPECT_NEAR(l.alpha1 - kCrankOffset, -0.09, 0.005);
  EXPECT_NEAR(l.alpha2 - kCrankOffset, +0.09, 0.005);
  const Solved r = solveRef(t, Leg::Right, 0, -0.1);
  EXPECT_NEAR(r.alpha1, l.alpha1, 1e-4);
  EXPECT_NEAR(r.alpha2, l.alpha2, 1e-4);
  const Solved rs = solveRef(t, Leg::Right, 0, 0.1);
  EXPECT_NEAR(rs.alpha1, l.alpha2, 1e-4);
  EXPECT_NEAR(rs.alpha2, l.alpha1, 1e-4);
}

TEST(Position, WorkMembersHoldTheRotationsAndFootPoints) {
  funcDaltrans t;
  const double pitch = 0.3, roll = -0.2;
  solveRef(t, Leg::Left, pitch, roll);
  const double mp = pitch - kPitchOffset;
  const Eigen::Matrix3d Rx = Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()).toRotationMatrix();
  const Eigen::Matrix3d Ry = Eigen::AngleAxisd(mp, Eigen::Vector3d::UnitY()).toRotationMatrix();
  EXPECT_LT((t.Rx_l - Rx).norm(), 1e-15);
  EXPECT_LT((t.Ry_l - Ry).norm(), 1e-15);
  EXPECT_LT((t.OP1_l - support::footPoint(t, Leg::Left, 1, roll, mp)).norm(), 1e-12);
  EXPECT_LT((t.OP2_l - support::footPoint(t, Leg::Left, 2, roll, mp)).norm(), 1e-12);
  EXPECT_TRUE(t.Rx_r.isZero(0));  // the other leg is untouched
}

TEST(Position, EstimatedVariantsRunTheSameSolutionOnTheEstimatedBlock) {
  funcDaltrans t;
  Eigen::VectorXd q = Eigen::Vector4d(0.2, 0.15, -0.3, -0.1);
  t.setSState(q);
  t.setSDes(q, Eigen::Vector4d::Zero(), Eigen::Vector4d::Zero());
  EXPECT_TRUE(t.calcJointPosEst());
  EXPECT_TRUE(t.calcJointPosRef());
  EXPECT_EQ(t.alpha1_l_est, t.alpha1_l_ref);
  EXPECT_EQ(t.alpha2_l_est, t.alpha2_l_ref);
  EXPECT_EQ(t.qP_l_est, t.qP_l_ref);
  EXPECT_EQ(t.alpha1_r_est, t.alpha1_r_ref);
  EXPECT_EQ(t.qP_r_est, t.qP_r_ref);
  EXPECT_NE(t.alpha1_l_est, kCrankOffset);
}

// ---- Failures: a table of every message, each leaving the block's results as they were ----

struct FailureCase {
  const char* label;
  Leg leg;
  double qsPitch, qsRoll;   // joint pose; NaN allowed
  int limb;                 // geometry override for ErrorID02 to 05: limb whose OA and rod change
  double OA, rod;           // (0 = no override; the pose is then the mechanism zero pose)
  const char* message;
};

// OA and rod length put limb 1 or 2 at the rounding edge of D = 0 with the foot level, where a
// cosine root computes to just beyond -1 (values found by search, exact in binary). Such a root
// is the tangent crank angle pi, rounded: it is taken as exactly -1, and then fails as outside
// the window, where the cosine range tests once refused it (ErrorID02 to 05).
const FailureCase kFailures[] = {
    {"unreachable_limb1_left", Leg::Left, 0.4, -0.6, 0, 0, 0, "ErrorID00 : Cannot solved !"},
    {"unreachable_limb2_left", Leg::Left, 0.4, 0.6, 0, 0, 0, "ErrorID01 : Cannot solved !"},
    {"unreachable_limb1_right", Leg::Right, 0.4, 0.6, 0, 0, 0, "ErrorID00 : Cannot solved !"},
    {"unreachable_limb2_right", Leg::Right, 0.4, -0.6, 0, 0, 0, "ErrorID01 : Cannot solved !"},
    {"root_1a_at_minus_one", Leg::Left, kPitchOffset, 0, 1, 0x1.e3daa9aa2cffdp+3, 0x1.0a47ae14941d8p+6,
     "ErrorID06 : !!!!!!limb1 out of range !"},
    {"root_1b_at_minus_one", Leg::Left, kPitchOffset, 0, 1, 0x1.e3d5a573e6258p+3, 0x1.0a47ae147e9d6p+6,
     "ErrorID06 : !!!!!!limb1 out of range !"},
    {"root_2a_at_minus_one", Leg::Left, kPitchOffset, 0, 2, 0x1.e3daa9aa2cffdp+3, 0x1.0a47ae14941d8p+6,
     "ErrorID07 : !!!!!!limb2 out of range !"},
    {"root_2b_at_minus_one", Leg::Right, kPitchOffset, 0, 2, 0x1.e3d5a573e6258p+3, 0x1.0a47ae147e9d6p+6,
     "ErrorID07 : !!!!!!limb2 out of range !"},
    {"no_window_root_limb1_left", Leg::Left, 0.6428, -0.271, 0, 0, 0, "ErrorID06 : !!!!!!limb1 out of range !"},
    {"no_window_root_limb1_right", Leg::Right, 0.6428, 0.271, 0, 0, 0, "ErrorID06 : !!!!!!limb1 out of range !"},
    {"no_window_root_limb2_left", Leg::Left, 0.65, 0.27, 0, 0, 0, "ErrorID07 : !!!!!!limb2 out of range !"},
    {"no_window_root_limb2_right", Leg::Right, 0.65, -0.27, 0, 0, 0, "ErrorID07 : !!!!!!limb2 out of range !"},
    {"nan_roll", Leg::Left, 0.1, std::numeric_limits<double>::quiet_NaN(), 0, 0, 0,
     "ErrorID06 : !!!!!!limb1 out of range !"},
    {"nan_pitch", Leg::Right, std::numeric_limits<double>::quiet_NaN(), 0.1, 0, 0, 0,
     "ErrorID06 : !!!!!!limb1 out of range !"},
};

class Failure : public ::testing::TestWithParam<FailureCase> {};
INSTANTIATE_TEST_SUITE_P(Messages, Failure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_P(Failure, PrintsItsLineReturnsFalseAndKeepsTheResults) {
  const FailureCase& c = GetParam();
  funcDaltrans t;
  const bool left = c.leg == Leg::Left;
  if (c.limb == 1) (left ? t.OA1_l : t.OA1_r) = c.OA, (left ? t.C1P1_l : t.C1P1_r) = c.rod;
  if (c.limb == 2) (left ? t.OA2_l : t.OA2_r) = c.OA, (left ? t.C2P2_l : t.C2P2_r) = c.rod;
  // Results of an earlier solution, which a failure must leave in place.
  double& a1 = left ? t.alpha1_l_ref : t.alpha1_r_ref;
  double& a2 = left ? t.alpha2_l_ref : t.alpha2_r_ref;
  Eigen::Vector2d& qP = left ? t.qP_l_ref : t.qP_r_ref;
  a1 = 0.123, a2 = -0.456, qP << 7, 8;

  const Solved s = solveRef(t, c.leg, c.qsPitch, c.qsRoll);
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.out, std::string(c.message) + "\n");
  EXPECT_EQ(s.alpha1, 0.123);
  EXPECT_EQ(s.alpha2, -0.456);
  EXPECT_EQ(s.qP, Eigen::Vector2d(7, 8));
  // The work members were overwritten before the failure.
  EXPECT_FALSE((left ? t.Ry_l : t.Ry_r).isZero(0));
}

TEST(Position, BothLegVariantsAlwaysSolveBothLegsAndReturnTrue) {
  funcDaltrans t;
  t.setSDes(Eigen::Vector4d(0.4, -0.6, 0.2, 0.1), Eigen::Vector4d::Zero(), Eigen::Vector4d::Zero());
  support::StdoutCapture cap;
  EXPECT_TRUE(t.calcJointPosRef());
  EXPECT_EQ(cap.text(), "ErrorID00 : Cannot solved !\n");
  EXPECT_EQ(t.alpha1_l_ref, kCrankOffset);  // left failed, kept its defaults
  EXPECT_NE(t.alpha1_r_ref, kCrankOffset);  // right solved
  EXPECT_NEAR(support::closureError(t, Leg::Right, 1, 0.1, 0.2 - kPitchOffset, t.alpha1_r_ref), 0, kClosureTol);

  Eigen::VectorXd est = Eigen::Vector4d(0.2, 0.1, 0.4, 0.6);
  t.setSState(est);
  support::StdoutCapture cap2;
  EXPECT_TRUE(t.calcJointPosEst());
  EXPECT_EQ(cap2.text(), "ErrorID00 : Cannot solved !\n");  // the right leg's unreachable pose
  EXPECT_NE(t.alpha1_l_est, kCrankOffset);
  EXPECT_EQ(t.alpha1_r_est, kCrankOffset);
}

// ---- Mended fault: near-zero crank angles ----

TEST(Position, NearZeroCrankAngleIsFoundNotKeptStale) {
  funcDaltrans t;
  const Solved s = solveRef(t, Leg::Left, -0.49, 0.23);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.out, "");
  EXPECT_NEAR(s.alpha2, -1.35e-5, 0.01e-5);  // not the stale 0.3401
  const double roll = 0.23, pitch = -0.49 - kPitchOffset;
  EXPECT_NEAR(closureError(t, Leg::Left, 1, roll, pitch, s.alpha1), 0, kClosureTol);
  EXPECT_NEAR(closureError(t, Leg::Left, 2, roll, pitch, s.alpha2), 0, kClosureTol);
  EXPECT_NEAR(s.qP[1], s.alpha2 - kCrankOffset, 0);
}

// Along a line of poses on which limb 2 of the left leg and limb 1 of the right leg pass
// through zero, every angle returned closes its loop.
TEST(Position, CrankAnglesThroughZeroAllCloseTheirLoops) {
  funcDaltrans t;
  int nearZero = 0;
  for (double roll = 0.20; roll <= 0.26; roll += 0.0005) {
    for (Leg leg : {Leg::Left, Leg::Right}) {
      const double r = leg == Leg::Left ? roll : -roll;
      const Solved s = solveRef(t, leg, -0.49, r);
      ASSERT_TRUE(s.ok) << roll;
      const double pitch = -0.49 - kPitchOffset;
      EXPECT_NEAR(closureError(t, leg, 1, r, pitch, s.alpha1), 0, kClosureTol) << roll;
      EXPECT_NEAR(closureError(t, leg, 2, r, pitch, s.alpha2), 0, kClosureTol) << roll;
      if (std::abs(s.alpha1) < 1e-3 || std::abs(s.alpha2) < 1e-3) ++nearZero;
    }
  }
  EXPECT_GT(nearZero, 4);
}

// Over the whole workspace: the solution succeeds exactly where each limb has a root in the
// window (by the independent reference), returns one of those roots, and closes both loops.
TEST_P(BothLegs, SolutionMatchesTheGeometricReferenceEverywhere) {
  const Leg leg = GetParam();
  funcDaltrans t;
  int solved = 0, refused = 0;
  for (double qsPitch = -1.3; qsPitch <= 1.3; qsPitch += 0.05) {
    for (double roll = -0.7; roll <= 0.7; roll += 0.05) {
      const double pitch = qsPitch - kPitchOffset;
      const auto r1 = referenceRoots(t, leg, 1, roll, pitch), r2 = referenceRoots(t, leg, 2, roll, pitch);
      const Solved s = solveRef(t, leg, qsPitch, roll);
      if (r1.empty() || r2.empty()) {
        EXPECT_FALSE(s.ok) << qsPitch << " " << roll;
        ++refused;
        continue;
      }
      ASSERT_TRUE(s.ok) << qsPitch << " " << roll << " " << s.out;
      ++solved;
      EXPECT_NEAR(closureError(t, leg, 1, roll, pitch, s.alpha1), 0, kClosureTol);
      EXPECT_NEAR(closureError(t, leg, 2, roll, pitch, s.alpha2), 0, kClosureTol);
      auto isOneOf = [](double a, const std::vector<double>& roots) {
        for (double r : roots)
          if (std::abs(a - r) < 1e-9) return true;
        return false;
      };
      EXPECT_TRUE(isOneOf(s.alpha1, r1)) << qsPitch << " " << roll;
      EXPECT_TRUE(isOneOf(s.alpha2, r2)) << qsPitch << " " << roll;
    }
  }
  EXPECT_GT(solved, 1000);
  EXPECT_GT(refused, 10);
}

// ---- Mended fault: crank angles within 1e-8 rad of zero ----

// There the cosine root is 1 minus a few units in the last place, and rounding used to carry it
// past 1 (ErrorID02 to 05) for about one pose in seven. For each leg, limb and a spread of rolls,
// the pitch at which the crank angle is zero comes from the geometry alone (bisection of the
// loop with the crank at 0); every pose within 1e-8 rad of it must solve and close both loops.
TEST_P(BothLegs, EveryPoseNearAZeroCrankAngleSolvesAndClosesItsLoops) {
  const Leg leg = GetParam();
  funcDaltrans t;
  double& roll = leg == Leg::Left ? t.roll_l_ref : t.roll_r_ref;
  double& pitch = leg == Leg::Left ? t.pitch_l_ref : t.pitch_r_ref;
  const double& alpha1 = leg == Leg::Left ? t.alpha1_l_ref : t.alpha1_r_ref;
  const double& alpha2 = leg == Leg::Left ? t.alpha2_l_ref : t.alpha2_r_ref;
  int probes = 0;
  for (int limb : {1, 2}) {
    for (double r = -0.25; r <= 0.25 + 1e-12; r += 0.05) {
      auto f = [&](double p) { return closureError(t, leg, limb, r, p, 0.0); };
      double lo = -0.9, hi = -0.1;  // mechanism pitch; the crank passes zero in between
      ASSERT_LT(f(lo) * f(hi), 0) << limb << " " << r;
      for (int k = 0; k < 200 && hi - lo > 0; ++k) {
        const double mid = 0.5 * (lo + hi);
        if (mid == lo || mid == hi) break;
        ((f(mid) < 0) == (f(lo) < 0) ? lo : hi) = mid;
      }
      for (int k = -20; k <= 20; ++k) {
        roll = r;
        pitch = lo + k * 0.5e-9;
        support::StdoutCapture cap;
        const bool ok = leg == Leg::Left ? t.calcJointPosRefLeft() : t.calcJointPosRefRight();
        const std::string out = cap.text();
        ASSERT_TRUE(ok) << limb << " " << r << " " << k << " " << out;
        EXPECT_EQ(out, "");
        EXPECT_LT(std::abs(limb == 1 ? alpha1 : alpha2), 2e-8);
        EXPECT_NEAR(closureError(t, leg, 1, r, pitch, alpha1), 0, kClosureTol);
        EXPECT_NEAR(closureError(t, leg, 2, r, pitch, alpha2), 0, kClosureTol);
        ++probes;
      }
    }
  }
  EXPECT_EQ(probes, 2 * 11 * 41);
}

TEST(Position, ReportedNearZeroPoseOfTheRightLegSolves) {
  funcDaltrans t;
  const Solved s = solveRef(t, Leg::Right, -0.302115161484156, -0.0478741905598593);
  EXPECT_TRUE(s.ok) << s.out;
  EXPECT_EQ(s.out, "");
  EXPECT_LT(std::abs(s.alpha1), 1e-7);
  const double pitch = -0.302115161484156 - kPitchOffset;
  EXPECT_NEAR(closureError(t, Leg::Right, 1, -0.0478741905598593, pitch, s.alpha1), 0, kClosureTol);
}
