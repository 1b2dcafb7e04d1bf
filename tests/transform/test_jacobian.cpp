// The mechanism Jacobians at the estimated pose, checked against finite differences of
// the position solution and against the geometry of the work members.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support.h"

using Eigen::Matrix2d;
using Eigen::Vector2d;
using Eigen::Vector3d;
using Eigen::Vector4d;
using support::kCrankOffset;
using support::kPitchOffset;
using support::Leg;

namespace {

// Puts the estimated block of both legs at a joint pose with the crank angles that close it.
void estimateAt(funcDaltrans& t, double pl, double rl, double pr, double rr) {
  Eigen::VectorXd q = Vector4d(pl, rl, pr, rr);
  // Sets roll and pitch, which the two solvers below read, so it must precede them.
  t.setSState(q);
  // A failed ASSERT leaves only this helper, not the calling test, and it requires a void return
  // type.
  ASSERT_TRUE(t.calcJointPosEstLeft());
  ASSERT_TRUE(t.calcJointPosEstRight());
}

void expectNear(const Eigen::MatrixXd& a, const Matrix2d& b, double tol) {
  // The sizes are settled first because the difference below needs matching dimensions, and a
  // dynamic matrix carries its size only at run time.
  ASSERT_EQ(a.rows(), 2);
  ASSERT_EQ(a.cols(), 2);
  EXPECT_LT((a - b).cwiseAbs().maxCoeff(), tol) << a << "\nexpected\n" << b;
}

}  // namespace

TEST(Jacobian, FreshInstance) {
  funcDaltrans t;
  EXPECT_TRUE(t.calcJLeft());
  EXPECT_TRUE(t.calcJRight());
  // Mechanism pitch 0 is joint pitch kPitchOffset, while the default cranks belong to joint zero.
  // Hence 0.96 here, against 1.0 in the joint-zero test.
  expectNear(t.J_l, (Matrix2d() << 0.96, -0.90, 0.96, 0.91).finished(), 0.01);
  expectNear(t.J_r, (Matrix2d() << 0.96, 0.90, 0.96, -0.91).finished(), 0.01);
  // Zero crank rates and torques must map to exact zeros, so isZero gets a tolerance of 0.
  for (const Vector2d* v : {&t.qDotS_l_est, &t.torS_l_est, &t.qDotS_r_est, &t.torS_r_est})
    EXPECT_TRUE(v->isZero(0));
}

TEST(Jacobian, JointZeroPose) {
  funcDaltrans t;
  t.pitch_l_est = -kPitchOffset;  // qS = (0, 0) with both cranks at 0.3401
  t.calcJLeft();
  // The distance from crank end to foot point equals the rod length when the loop closes. The
  // default crank closes it only approximately, hence 0.05 here against 1e-9 where the cranks are
  // solved.
  EXPECT_NEAR(t.vecC1P1_l.norm(), 290.0, 0.05);
  EXPECT_NEAR(t.vecC2P2_l.norm(), 220.0, 0.05);
  expectNear(t.J_l, (Matrix2d() << 1.0, -0.9, 1.0, 0.9).finished(), 0.01);
}

TEST(Jacobian, WorkMembersDescribeTheGeometry) {
  funcDaltrans t;
  estimateAt(t, 0.3, -0.15, 0, 0);
  t.calcJLeft();
  // These are mechanism angles: joint pitch 0.3 is stored as 0.3 - kPitchOffset, and the geometry
  // helpers are given that value.
  const double roll = t.roll_l_est, pitch = t.pitch_l_est;
  const Vector3d Q1 = support::footPoint(t, Leg::Left, 1, roll, pitch);
  const Vector3d Q2 = support::footPoint(t, Leg::Left, 2, roll, pitch);
  const Vector3d C1 = support::crankEnd(t, Leg::Left, 1, t.alpha1_l_est);
  const Vector3d C2 = support::crankEnd(t, Leg::Left, 2, t.alpha2_l_est);
  // The order of the product matters: a foot point is rolled about x first, then pitched about y.
  EXPECT_LT((t.RJ_l - t.RyJ_l * t.RxJ_l).norm(), 1e-15);
  EXPECT_LT((t.OP1J_l - Q1).norm(), 1e-12);
  EXPECT_LT((t.OP2J_l - Q2).norm(), 1e-12);
  EXPECT_LT((t.vecC1P1_l - (Q1 - C1)).norm(), 1e-12);
  EXPECT_LT((t.vecC2P2_l - (Q2 - C2)).norm(), 1e-12);
  EXPECT_NEAR(t.vecC1P1_l.norm(), t.C1P1_l, 1e-9);  // closed loops
  EXPECT_NEAR(t.vecC2P2_l.norm(), t.C2P2_l, 1e-9);
  // Column 0 belongs to pitch, whose axis is fixed. Column 1 belongs to roll, whose axis is the x
  // axis carried round by the pitch, giving (cos, 0, -sin).
  EXPECT_EQ(Vector3d(t.axisS_l.col(0)), Vector3d::UnitY());
  EXPECT_LT((t.axisS_l.col(1) - Vector3d(std::cos(pitch), 0, -std::sin(pitch))).norm(), 1e-15);
  for (int j = 0; j < 2; ++j) {
    const Vector3d axis = t.axisS_l.col(j);
    // Rotation about an axis through the origin moves a point at axis x Q per unit rate, so each
    // column is a foot-point velocity.
    EXPECT_LT((Vector3d(t.JP1_l.col(j)) - axis.cross(Q1)).norm(), 1e-12);
    EXPECT_LT((Vector3d(t.JP2_l.col(j)) - axis.cross(Q2)).norm(), 1e-12);
  }
  // On the left leg the pivot of crank 1 sits at y = -AB_l and height OA1_l, and that of crank 2
  // at y = +AB_l and height OA2_l.
  EXPECT_LT((t.vecB1C1_l - (C1 - Vector3d(0, -t.AB_l, t.OA1_l))).norm(), 1e-12);
  EXPECT_LT((t.vecB2C2_l - (C2 - Vector3d(0, t.AB_l, t.OA2_l))).norm(), 1e-12);
  EXPECT_EQ(t.dqP_dqS_l, t.J_l);
  // Crank-end velocities: per unit joint rate, along e_y x (C - B), scaled by the crank rates.
  const Vector3d t1 = Vector3d::UnitY().cross(t.vecB1C1_l), t2 = Vector3d::UnitY().cross(t.vecB2C2_l);
  // A 3-vector times a 1x2 row gives a 3x2 matrix: the crank end's velocity for unit pitch rate
  // and for unit roll rate.
  EXPECT_LT((t.JC1_l - t1 * t.J_l.row(0)).norm(), 1e-12);
  EXPECT_LT((t.JC2_l - t2 * t.J_l.row(1)).norm(), 1e-12);
  // The rod constraint: u . (Qdot - Cdot) = 0 for every joint rate.
  EXPECT_LT((t.vecC1P1_l.transpose() * (t.JP1_l - t.JC1_l)).norm(), 1e-9);
  EXPECT_LT((t.vecC2P2_l.transpose() * (t.JP2_l - t.JC2_l)).norm(), 1e-9);
  // A left call leaves the right leg's members alone.
  EXPECT_TRUE(t.J_r.isZero(0) && t.RJ_r.isZero(0) && t.vecC1P1_r.isZero(0));
}

// Each row is the derivative of the crank angle that keeps the rod length, from the position
// solution by central differences.
std::string poseName(const ::testing::TestParamInfo<std::tuple<Leg, double, double>>& info) {
  // GoogleTest parameter names allow no minus sign or dot, so angles become whole milliradians
  // with a letter for the sign: -0.25 gives m250, 0.15 gives p150 and 0 gives p0.
  auto mrad = [](double a) {
    const long m = std::lround(a * 1000);
    return (m < 0 ? "m" : "p") + std::to_string(std::labs(m));
  };
  return std::string(support::name(std::get<0>(info.param))) + "_pitch_" + mrad(std::get<1>(info.param)) + "_roll_" +
         mrad(std::get<2>(info.param));
}

class FiniteDifference : public ::testing::TestWithParam<std::tuple<Leg, double, double>> {};
// Two legs, four pitches and three rolls make 24 poses, each run as a test of its own.
INSTANTIATE_TEST_SUITE_P(Poses, FiniteDifference,
                         ::testing::Combine(::testing::Values(Leg::Left, Leg::Right),
                                            ::testing::Values(-0.8, -0.2, 0.0, 0.4),
                                            ::testing::Values(-0.25, 0.0, 0.15)),
                         poseName);

TEST_P(FiniteDifference, RowsAreDerivativesOfTheCrankAngles) {
  const auto [leg, qsPitch, roll] = GetParam();
  const bool left = leg == Leg::Left;
  funcDaltrans t;
  // Solves the cranks at one pose, with the other leg held at joint zero. The result is returned
  // by value, so two calls can be subtracted although both write the same members.
  auto cranks = [&](double p, double r) {
    left ? estimateAt(t, p, r, 0, 0) : estimateAt(t, 0, 0, p, r);
    return left ? Vector2d(t.alpha1_l_est, t.alpha2_l_est) : Vector2d(t.alpha1_r_est, t.alpha2_r_est);
  };
  // The truncation error goes with h squared, about 1e-12, and rounding with epsilon / h, about
  // 1e-10. Both stay well below the 1e-6 tolerance.
  const double h = 1e-6;
  Matrix2d fd;
  // The first column varies pitch and the second roll, matching the column order of J.
  fd.col(0) = (cranks(qsPitch + h, roll) - cranks(qsPitch - h, roll)) / (2 * h);
  fd.col(1) = (cranks(qsPitch, roll + h) - cranks(qsPitch, roll - h)) / (2 * h);
  // The last probe left the object at roll - h, so the centre pose has to be restored before the
  // Jacobian is taken.
  cranks(qsPitch, roll);
  left ? t.calcJLeft() : t.calcJRight();
  expectNear(left ? t.J_l : t.J_r, fd, 1e-6);
}

TEST(Jacobian, RightMirrorsLeftWithRollColumnNegated) {
  funcDaltrans t;
  for (double roll : {0.0, 0.1, -0.3})
    for (double pitch : {-0.5, 0.2}) {
      // The mirror pose has opposite roll with equal pitch and cranks. These cranks are not solved
      // from the pose, so the relation is checked without closed loops.
      t.roll_l_est = roll, t.roll_r_est = -roll;
      t.pitch_l_est = t.pitch_r_est = pitch;
      t.alpha1_l_est = t.alpha1_r_est = 0.25;
      t.alpha2_l_est = t.alpha2_r_est = 0.55;
      t.calcIK();
      Matrix2d mirrored = t.J_l;
      // A right crank at roll r equals the left one at -r, so its derivative by roll changes sign
      // while the one by pitch does not.
      mirrored.col(1) *= -1;
      expectNear(t.J_r, mirrored, 1e-12);
    }
}

TEST(Jacobian, VelocitiesThroughThePseudoInverseAndTorquesThroughTheTranspose) {
  funcDaltrans t;
  estimateAt(t, 0.2, 0.1, -0.3, -0.05);
  // Feeds the solved crank positions back in, so the cranks still fit the pose while rates and
  // torques are added. setPEst leaves roll and pitch alone.
  t.setPEst(Vector4d(t.qP_l_est[0], t.qP_l_est[1], t.qP_r_est[0], t.qP_r_est[1]), Vector4d(0.7, -0.2, 1.5, 0.4),
            Vector4d(3, -4, 5, 6));
  t.calcIK();
  // J maps joint rates to crank rates. It is invertible at this pose, so multiplying back must
  // return the measured rates.
  EXPECT_LT((t.J_l * t.qDotS_l_est - Vector2d(0.7, -0.2)).norm(), 1e-12);
  EXPECT_LT((t.J_r * t.qDotS_r_est - Vector2d(1.5, 0.4)).norm(), 1e-12);
  // Equal power on both sides, torP . (J qDotS) = torS . qDotS, makes the transpose the map for
  // torques.
  EXPECT_LT((t.torS_l_est - t.J_l.transpose() * Vector2d(3, -4)).norm(), 1e-12);
  EXPECT_LT((t.torS_r_est - t.J_r.transpose() * Vector2d(5, 6)).norm(), 1e-12);
}

TEST(Jacobian, EqualCrankTorquesGivePurePitchTorque) {
  funcDaltrans t;
  t.pitch_l_est = t.pitch_r_est = -kPitchOffset;  // qS = (0, 0), cranks at 0.3401
  t.torP_l_est << 10, 10;
  t.torP_r_est << -3, -3;
  t.calcIK();
  // With J close to (1, -0.9; 1, 0.9), the transpose times (10, 10) gives pitch 10 + 10 = 20 and
  // roll -9 + 9 = 0.
  EXPECT_NEAR(t.torS_l_est[0], 20.0, 0.05);
  EXPECT_NEAR(t.torS_l_est[1], 0.0, 0.1);
  EXPECT_NEAR(t.torS_r_est[0], -6.0, 0.02);
  EXPECT_NEAR(t.torS_r_est[1], 0.0, 0.03);
}

TEST(Jacobian, RodLengthsAreNotUsed) {
  funcDaltrans a, b;
  // The rods differ from the default 290 and 220 in b only. Exact equality below shows that J
  // comes from the foot points and crank ends alone.
  b.C1P1_l = 100;
  b.C2P2_l = 500;
  for (funcDaltrans* t : {&a, &b}) {
    t->roll_l_est = 0.1;
    t->torP_l_est << 1, 2;
    t->qDotP_l_est << 3, 4;
    t->calcJLeft();
  }
  EXPECT_EQ(a.J_l, b.J_l);
  EXPECT_EQ(a.qDotS_l_est, b.qDotS_l_est);
  EXPECT_EQ(a.torS_l_est, b.torS_l_est);
}

TEST(Jacobian, RepeatableAndCalcIKIsLeftThenRight) {
  funcDaltrans a, b;
  for (funcDaltrans* t : {&a, &b}) {
    estimateAt(*t, 0.1, 0.2, 0.3, -0.1);
    t->qDotP_l_est << 1, -1;
    t->torP_r_est << 2, 5;
  }
  EXPECT_TRUE(a.calcIK());
  b.calcJLeft();
  b.calcJRight();
  // A copy is required, since the second calcIK writes into J_l. Equality then shows that the
  // results are recomputed, not accumulated.
  const Eigen::MatrixXd first = a.J_l;
  a.calcIK();
  EXPECT_EQ(a.J_l, first);
  EXPECT_EQ(a.J_l, b.J_l);
  EXPECT_EQ(a.J_r, b.J_r);
  EXPECT_EQ(a.JC2_r, b.JC2_r);
  EXPECT_EQ(a.qDotS_l_est, b.qDotS_l_est);
  EXPECT_EQ(a.torS_r_est, b.torS_r_est);
}

// Mended fault: a non-finite estimate or a dead point (zero crank length) no longer turns into
// zero joint rates through a rank-0 pseudo-inverse; the leg's rates come out NaN, and the other
// leg is exactly what a clean instance gives.
TEST(Jacobian, NonFiniteStateReachesTheRatesOfItsLegOnly) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer.
    void (*spoil)(funcDaltrans&);
  };
  const Case cases[] = {
      {"NaN measured crank", [](funcDaltrans& t) { t.alpha1_l_est = std::numeric_limits<double>::quiet_NaN(); }},
      {"NaN estimated roll", [](funcDaltrans& t) { t.roll_l_est = std::numeric_limits<double>::quiet_NaN(); }},
      {"infinite pitch", [](funcDaltrans& t) { t.pitch_l_est = std::numeric_limits<double>::infinity(); }},
      {"dead point BC_l = 0", [](funcDaltrans& t) { t.BC_l = 0; }},
  };
  for (const Case& c : cases) {
    funcDaltrans clean, t;
    for (funcDaltrans* x : {&clean, &t}) {
      estimateAt(*x, 0.1, 0.05, -0.2, 0.1);
      x->qDotP_l_est << 1, 2;
      x->qDotP_r_est << 1, 2;
      x->torP_l_est << 3, 4;
      x->torP_r_est << 3, 4;
    }
    // Spoiling has to follow estimateAt, which sets the pose and solves the cranks and so would
    // overwrite the bad value or fail on it.
    c.spoil(t);
    // calcIK returns true even here, so the NaN rates are the only sign of the failure.
    EXPECT_TRUE(t.calcIK());
    EXPECT_TRUE(t.qDotS_l_est.array().isNaN().all()) << c.name << ": " << t.qDotS_l_est.transpose();
    // Torques go through the transpose and not the pseudo-inverse, so it is enough that one of the
    // two is non-finite.
    EXPECT_FALSE(t.torS_l_est.allFinite()) << c.name;
    clean.calcIK();
    EXPECT_EQ(t.qDotS_r_est, clean.qDotS_r_est) << c.name;
    EXPECT_EQ(t.torS_r_est, clean.torS_r_est) << c.name;
  }
}

// The estimation path end to end, as a caller with a broken encoder reading runs it.
TEST(Jacobian, NaNActuatorReadingGivesNaNJointRates) {
  funcDaltrans t;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Only the left leg's first crank is NaN. Elements 0 and 1 belong to the left leg, 2 and 3 to
  // the right.
  t.setPEst(Vector4d(nan, 0.1, 0.1, 0.1), Vector4d(1, 2, 1, 2), Vector4d(3, 4, 3, 4));
  t.calcFK();
  {
    support::StdoutCapture quiet;  // the left position solution refuses the NaN pose
    t.calcJointPosEst();
  }
  // Runs although the left position solution failed, because the right leg's rates must still come
  // out finite.
  t.calcIK();
  Eigen::VectorXd qS(4), qDotS(4), torS(4);
  t.getSState(qS, qDotS, torS);
  EXPECT_TRUE(std::isnan(qDotS[0]) && std::isnan(qDotS[1])) << qDotS.transpose();
  EXPECT_TRUE(std::isfinite(qDotS[2]) && std::isfinite(qDotS[3])) << qDotS.transpose();
}
