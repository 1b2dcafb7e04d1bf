// The transform's kernels on their own: rotations, the cross-product matrix, the pseudo-inverse
// (with its rule for non-finite matrices), the cosine roots of the closure equation (with their
// rounding slack), the statuses of the position solution and the default geometry.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include <Eigen/Geometry>

#include "funcDaltrans.h"
#include "kernels.h"

using namespace daltrans;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kEps = std::numeric_limits<double>::epsilon();

TEST(Kernels, RotationsAndSkewAgreeWithEigensGeometry) {
  for (double a : {-2.5, -0.3, 0.0, 0.1066, 1.2}) {
    EXPECT_LT((rotX(a) - Eigen::AngleAxisd(a, Eigen::Vector3d::UnitX()).toRotationMatrix()).norm(), 1e-15);
    EXPECT_LT((rotY(a) - Eigen::AngleAxisd(a, Eigen::Vector3d::UnitY()).toRotationMatrix()).norm(), 1e-15);
  }
  const Vector3d a(1, -2, 3.5), b(-0.5, 4, 2);
  EXPECT_EQ(skew(a) * b, a.cross(b));
  EXPECT_EQ(skew(Vector3d(1, 2, 3)), (Matrix3d() << 0, -3, 2, 3, 0, -1, -2, 1, 0).finished());
}

// Equal to what Eigen's own CompleteOrthogonalDecomposition::pseudoInverse gives, and the four
// Moore-Penrose conditions hold; full rank and rank-deficient.
TEST(Kernels, PseudoInverseMatchesEigensAndIsMoorePenrose) {
  const Matrix2d cases[] = {
      (Matrix2d() << 1, 1, 1, 1).finished(),         (Matrix2d() << 0.96, -0.9, 1.92, -1.8).finished(),
      (Matrix2d() << 0, 3, 0, -4).finished(),        (Matrix2d() << 2, 0, 0, 0).finished(),
      (Matrix2d() << -1e-3, 5, 2e-4, -1).finished(), (Matrix2d() << 0.96, -0.90, 0.96, 0.91).finished(),
      (Matrix2d() << 0.1, -3, 2, 0.5).finished(),    (Matrix2d() << 1e-3, 2, -4, 1e-5).finished(),
      (Matrix2d() << 1, 2, 1, 2.000001).finished(),  (Matrix2d() << 0, 1, 1, 0).finished(),
  };
  for (const Matrix2d& J : cases) {
    const Matrix2d P = pseudoInverse(J);
    const Matrix2d eigen = Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd>(J).pseudoInverse();
    EXPECT_LT((P - eigen).cwiseAbs().maxCoeff(), 4e-16 * eigen.norm()) << J;
    const double cond = J.norm() * P.norm();  // rounding grows with the condition number
    EXPECT_LT((J * P * J - J).norm(), 1e-15 * cond * J.norm());
    EXPECT_LT((P * J * P - P).norm(), 1e-15 * cond * P.norm());
    EXPECT_LT((J * P - (J * P).transpose()).norm(), 1e-15 * cond);
    EXPECT_LT((P * J - (P * J).transpose()).norm(), 1e-15 * cond);
  }
  EXPECT_EQ(pseudoInverse(Matrix2d::Zero()), Matrix2d::Zero());
}

// A NaN or an infinity anywhere makes every entry NaN; the decomposition alone would call such a
// matrix rank 0 and give zeros.
TEST(Kernels, PseudoInverseOfANonFiniteMatrixIsAllNaN) {
  for (double bad : {kNaN, kInf, -kInf})
    for (int i = 0; i < 4; ++i) {
      Matrix2d J;
      J << 0.96, -0.9, 0.96, 0.91;
      J(i / 2, i % 2) = bad;
      EXPECT_TRUE(pseudoInverse(J).array().isNaN().all()) << J;
    }
}

// A cosine root past +-1 by no more than the formula's rounding is exactly +-1; a larger
// overshoot is kept, for the caller to refuse.
TEST(Kernels, CosineRootsSnapOnlyWithinTheirRounding) {
  // Limb 1 of the left ankle at a pose whose crank angle is zero: E = M, D = N^2, root 1.
  Closure k(Vector3d(-31.57, -29.81625, 15.12), 35, 290, 290, -29.81625);
  k.E = k.M;
  k.D = k.N * k.N;
  const double den = k.M * k.M + k.N * k.N;
  auto snap = [&](double c) { return k.snap(c, std::abs(k.N), den); };
  for (double c : {1 + kEps, 1 + 2 * kEps, 1 + 4 * kEps}) {
    EXPECT_EQ(snap(c), 1.0) << c - 1;
    EXPECT_EQ(snap(-c), -1.0) << c - 1;
  }
  for (double c : {1 + 1e-12, 1 + 1e-9, 1.5}) EXPECT_EQ(snap(c), c);
  for (double c : {1.0, 0.999, -0.3, -1.0}) EXPECT_EQ(snap(c), c);
  EXPECT_TRUE(std::isnan(snap(kNaN)));
}

TEST(Kernels, PositionStatusesNameThePrintedFailures) {
  const char* lines[] = {"ErrorID00 : Cannot solved !", "ErrorID01 : Cannot solved !",
                         "ErrorID02 : !!!!!!limb1 !",   "ErrorID03 : !!!!!!limb1 !",
                         "ErrorID04 : !!!!!!limb2 !",   "ErrorID05 : !!!!!!limb2 !",
                         "ErrorID06 : !!!!!!limb1 out of range !", "ErrorID07 : !!!!!!limb2 out of range !"};
  for (int k = 0; k < 8; ++k) EXPECT_STREQ(solveMessage(k + 1), lines[k]);

  const LegGeometry left = defaultGeometry(true);
  PositionWork w;
  double a1 = 7, a2 = 7;
  EXPECT_EQ(solveCranks(left, -0.6, 0.4 - kPitchOffset, w, a1, a2), kNoRealRootLimb1);
  EXPECT_EQ(solveCranks(left, 0.6, 0.4 - kPitchOffset, w, a1, a2), kNoRealRootLimb2);
  EXPECT_EQ(solveCranks(left, kNaN, 0, w, a1, a2), kNoWindowRootLimb1);
  EXPECT_EQ(a1, 7);  // failures write no angle
  EXPECT_EQ(solveCranks(left, 0, -kPitchOffset, w, a1, a2), kSolved);
  EXPECT_NEAR(a1, kCrankOffset, 1e-4);
  EXPECT_NEAR(a2, kCrankOffset, 1e-4);
}

TEST(Kernels, DefaultGeometryIsTheTransformsOwn) {
  const funcDaltrans t;
  const LegGeometry l = defaultGeometry(true), r = defaultGeometry(false);
  using Six = std::array<double, 6>;
  EXPECT_EQ((Six{l.BC, l.OA1, l.OA2, l.C1P1, l.C2P2, l.AB}), (Six{t.BC_l, t.OA1_l, t.OA2_l, t.C1P1_l, t.C2P2_l, t.AB_l}));
  EXPECT_EQ((Six{r.BC, r.OA1, r.OA2, r.C1P1, r.C2P2, r.AB}), (Six{t.BC_r, t.OA1_r, t.OA2_r, t.C1P1_r, t.C2P2_r, t.AB_r}));
  EXPECT_EQ(l.P1, t.P1_l);
  EXPECT_EQ(l.P2, t.P2_l);
  EXPECT_EQ(r.P1, t.P1_r);
  EXPECT_EQ(r.P2, t.P2_r);
  EXPECT_EQ(l.side, -1.0);
  EXPECT_EQ(r.side, 1.0);
}

}  // namespace
