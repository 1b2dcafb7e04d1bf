// The estimator network and the estimation path's position steps.
#include <gtest/gtest.h>

#include <cmath>

#include "estimator_tables.h"
#include "support.h"

using support::kCrankOffset;
using support::kPitchOffset;

// Checks the crank-to-pose direction of the transform, in which calcFK turns the estimated cranks
// of both legs into roll and pitch by way of a network. The network is an approximation, so
// comparisons with a known pose use tolerances, while mirror relations and untouched members are
// compared exactly. The position solution runs the opposite way, from pose to cranks, and serves
// as the reference: a pose goes in through setSState, is solved to cranks, and must come back from
// calcFK. Both directions share the estimated block of one object, so each call overwrites the
// input of the other.
TEST(Estimator, TablesAreLaidOutAsTheSpecTable) {
  using daltrans::kEstimator;
  // Corners and a middle row of the network's table, in each array's own indexing.
  EXPECT_EQ(kEstimator.fv[0], -7.7965016f);
  EXPECT_EQ(kEstimator.fv[24], 7.0726423f);
  EXPECT_EQ(kEstimator.b_a[0], 5.011809f);
  // b_a is two runs of 25 laid end to end, so 0 and 24 bound the first run and 25 and 49 the
  // second.
  EXPECT_EQ(kEstimator.b_a[24], 3.5861616f);
  EXPECT_EQ(kEstimator.b_a[25], 3.0068655f);
  EXPECT_EQ(kEstimator.b_a[49], 2.5815866f);
  EXPECT_EQ(kEstimator.c_a[0], -0.37387285f);
  EXPECT_EQ(kEstimator.c_a[1], 0.5745388f);
  // c_a keeps its two values per row side by side, so row 12 of 0 to 24 starts at element 24.
  // Reading it like b_a would pick different numbers.
  EXPECT_EQ(kEstimator.c_a[2 * 12], -0.23818807f);
  EXPECT_EQ(kEstimator.c_a[2 * 12 + 1], -0.124720804f);
  EXPECT_EQ(kEstimator.c_a[48], 3.5166097f);
  EXPECT_EQ(kEstimator.c_a[49], -1.4389784f);
}

TEST(Estimator, CrankOffsetGivesTheZeroPose) {
  funcDaltrans t;
  EXPECT_TRUE(t.calcAnkleEstRight());
  // The network leaves a tiny positive residue instead of an exact zero, and the strict bound pins
  // its sign too.
  EXPECT_GT(t.roll_r_est, 0.0);
  EXPECT_LT(t.roll_r_est, 1e-5);
  EXPECT_NEAR(t.pitch_r_est, -kPitchOffset, 1e-4);
  EXPECT_TRUE(t.calcAnkleEstLeft());
  // Exact equality holds only if the left leg goes through the same arithmetic as the right, with
  // the roll negated at the end.
  EXPECT_EQ(t.roll_l_est, -t.roll_r_est);
  EXPECT_EQ(t.pitch_l_est, t.pitch_r_est);
}

TEST(Estimator, FreshCalcFKThenGetSStateReportsTheJointZero) {
  funcDaltrans t;
  // calcFK has to come first: a fresh object holds mechanism pitch 0, which getSState would report
  // as kPitchOffset. After it the pitch is about -kPitchOffset, and adding the offset back gives
  // 0.
  EXPECT_TRUE(t.calcFK());
  Eigen::VectorXd qS(4), qDotS(4), torS(4);
  t.getSState(qS, qDotS, torS);
  EXPECT_NEAR(qS[0], 0, 1e-4);
  EXPECT_NEAR(qS[2], 0, 1e-4);
  EXPECT_NEAR(qS[1], 0, 1e-5);
  EXPECT_NEAR(qS[3], 0, 1e-5);
  EXPECT_EQ(qS[1], -qS[3]);
}

TEST(Estimator, LeftIsTheMirrorOfRightForEqualCranks) {
  funcDaltrans t;
  // No pair has equal cranks, so the comparison does not rest on symmetric poses alone.
  for (double a1 : {-0.4, 0.1, 0.5, 1.0})
    for (double a2 : {-0.3, 0.2, 0.7}) {
      t.alpha1_l_est = t.alpha1_r_est = a1;
      t.alpha2_l_est = t.alpha2_r_est = a2;
      t.calcFK();
      EXPECT_EQ(t.roll_l_est, -t.roll_r_est);
      EXPECT_EQ(t.pitch_l_est, t.pitch_r_est);
    }
}

TEST(Estimator, ChangesOnlyRollAndPitch) {
  funcDaltrans t, before;
  t.calcFK();
  EXPECT_EQ(t.alpha1_l_est, before.alpha1_l_est);
  // calcFK leaves qS stale. It is getSState that refreshes it from roll and pitch.
  EXPECT_EQ(t.qS_l_est, before.qS_l_est);
  EXPECT_EQ(t.qS_r_est, before.qS_r_est);
  EXPECT_EQ(t.qP_r_est, before.qP_r_est);
  EXPECT_EQ(t.roll_l_ref, before.roll_l_ref);
}

// Crank angles solved from a joint pose by the position solution come back through the network.
TEST(Estimator, RoundTripThroughThePositionSolution) {
  funcDaltrans t;
  double worst = 0;
  // The 1e-9 keeps the last step when repeated additions of 0.1 land just above 0.5. The sweep is
  // 16 pitches by 9 rolls, 144 poses.
  for (double pitch = -1.0; pitch <= 0.5 + 1e-9; pitch += 0.1)
    for (double roll = -0.2; roll <= 0.2 + 1e-9; roll += 0.05) {
      // The right leg gets the opposite roll, which is why its error below is roll_r_est + roll. A
      // named vector is needed because setSState takes a non-const reference.
      Eigen::VectorXd q = Eigen::Vector4d(pitch, roll, pitch, -roll);
      t.setSState(q);
      ASSERT_TRUE(t.calcJointPosEstLeft() && t.calcJointPosEstRight());
      // Overwrites the pose that the cranks were just solved from, so what is compared next comes
      // from the network alone.
      t.calcFK();
      for (double e : {t.roll_l_est - roll, t.roll_r_est + roll, t.pitch_l_est - (pitch - kPitchOffset),
                       t.pitch_r_est - (pitch - kPitchOffset)})
        worst = std::max(worst, std::abs(e));
    }
  EXPECT_LT(worst, 2.5e-4);

  // A roll of 0.3 lies outside the swept range of 0.2, and only the left leg's single-leg calls
  // are used for it.
  Eigen::VectorXd q = Eigen::Vector4d(0.2, 0.3, 0, 0);
  t.setSState(q);
  t.calcJointPosEstLeft();
  t.calcAnkleEstLeft();
  EXPECT_NEAR(t.roll_l_est, 0.3, 1e-4);
  EXPECT_NEAR(t.pitch_l_est, 0.2 - kPitchOffset, 1e-4);
}

TEST(Estimator, EstimationReplacesMeasuredCranksByThoseOfTheEstimatedPose) {
  funcDaltrans t;
  t.setPEst(Eigen::Vector4d::Constant(0.3), Eigen::Vector4d::Zero(), Eigen::Vector4d::Zero());
  t.calcFK();
  // Solves the cranks again from the pose calcFK estimated and stores them over the measured 0.3.
  t.calcJointPosEst();
  for (double v : {t.qP_l_est[0], t.qP_l_est[1], t.qP_r_est[0], t.qP_r_est[1]}) {
    EXPECT_NEAR(v, 0.3, 1e-4);
    // The network's small error makes the solved crank differ from 0.3. Exact equality would mean
    // that the measured value had been left in place.
    EXPECT_NE(v, 0.3);
  }
  EXPECT_EQ(t.alpha1_l_est, t.qP_l_est[0] + kCrankOffset);
}

TEST(Estimator, NaNCranksGiveNaNPoseAndTrue) {
  funcDaltrans t;
  t.alpha1_r_est = std::nan("");
  // The return value does not signal a bad input. Callers have to look for NaN in the pose itself.
  EXPECT_TRUE(t.calcAnkleEstRight());
  EXPECT_TRUE(std::isnan(t.roll_r_est) && std::isnan(t.pitch_r_est));
}
