#include "funcDaltrans.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "estimator_tables.h"

using Eigen::Matrix2d;
using Eigen::Matrix3d;
using Eigen::Vector2d;
using Eigen::Vector3d;
using Matrix32d = Eigen::Matrix<double, 3, 2>;

namespace {

constexpr double kPitchOffset = 0.10663;  // joint pitch = mechanism pitch + this
constexpr double kCrankOffset = 0.3401;   // actuator angle = crank angle - this
constexpr double kWindow = 1.570796327;   // crank angles accepted in [-kWindow, kWindow]
constexpr double kTorqueLimit = 50.0;
const double kCosWindow = std::cos(kWindow);  // acos(c) <= kWindow exactly when c >= kCosWindow

// Messages go to the native standard output, one line each, flushed.
void report(const char* line) { std::cout << line << std::endl; }

// One leg's geometry and work members, plus the side of its pivots: y1 = side * AB, y2 = -y1
// (side is -1 on the left ankle, +1 on the right one, its mirror image).
struct Leg {
  const double &BC, &OA1, &OA2, &C1P1, &C2P2, &AB;
  const Vector3d &P1, &P2;
  double side;
  Eigen::MatrixXd &Rx, &Ry;  // position solution
  Vector3d &OP1, &OP2;
  Eigen::MatrixXd &RxJ, &RyJ, &RJ;  // Jacobian
  Vector3d &OP1J, &OP2J, &vecC1P1, &vecC2P2;
  Eigen::MatrixXd &axisS, &JP1, &JP2;
  Vector3d &vecB1C1, &vecB2C2;
  Eigen::MatrixXd &dqP_dqS, &JC1, &JC2, &J;
};

Leg leftLeg(funcDaltrans& t) {
  return {t.BC_l,      t.OA1_l,  t.OA2_l,  t.C1P1_l,   t.C2P2_l,     t.AB_l,      t.P1_l, t.P2_l, -1.0,
          t.Rx_l,      t.Ry_l,   t.OP1_l,  t.OP2_l,
          t.RxJ_l,     t.RyJ_l,  t.RJ_l,   t.OP1J_l,   t.OP2J_l,     t.vecC1P1_l, t.vecC2P2_l,
          t.axisS_l,   t.JP1_l,  t.JP2_l,  t.vecB1C1_l, t.vecB2C2_l,
          t.dqP_dqS_l, t.JC1_l,  t.JC2_l,  t.J_l};
}

Leg rightLeg(funcDaltrans& t) {
  return {t.BC_r,      t.OA1_r,  t.OA2_r,  t.C1P1_r,   t.C2P2_r,     t.AB_r,      t.P1_r, t.P2_r, +1.0,
          t.Rx_r,      t.Ry_r,   t.OP1_r,  t.OP2_r,
          t.RxJ_r,     t.RyJ_r,  t.RJ_r,   t.OP1J_r,   t.OP2J_r,     t.vecC1P1_r, t.vecC2P2_r,
          t.axisS_r,   t.JP1_r,  t.JP2_r,  t.vecB1C1_r, t.vecB2C2_r,
          t.dqP_dqS_r, t.JC1_r,  t.JC2_r,  t.J_r};
}

// One state block.
struct Block {
  double &roll, &pitch, &alpha1, &alpha2;
  Vector2d &qP, &qDotP, &torP, &qS, &qDotS, &torS;
};

Block leftRef(funcDaltrans& t) {
  return {t.roll_l_ref, t.pitch_l_ref, t.alpha1_l_ref, t.alpha2_l_ref, t.qP_l_ref,
          t.qDotP_l_ref, t.torP_l_ref, t.qS_l_ref,     t.qDotS_l_ref,  t.torS_l_ref};
}
Block rightRef(funcDaltrans& t) {
  return {t.roll_r_ref, t.pitch_r_ref, t.alpha1_r_ref, t.alpha2_r_ref, t.qP_r_ref,
          t.qDotP_r_ref, t.torP_r_ref, t.qS_r_ref,     t.qDotS_r_ref,  t.torS_r_ref};
}
Block leftEst(funcDaltrans& t) {
  return {t.roll_l_est, t.pitch_l_est, t.alpha1_l_est, t.alpha2_l_est, t.qP_l_est,
          t.qDotP_l_est, t.torP_l_est, t.qS_l_est,     t.qDotS_l_est,  t.torS_l_est};
}
Block rightEst(funcDaltrans& t) {
  return {t.roll_r_est, t.pitch_r_est, t.alpha1_r_est, t.alpha2_r_est, t.qP_r_est,
          t.qDotP_r_est, t.torP_r_est, t.qS_r_est,     t.qDotS_r_est,  t.torS_r_est};
}

// Writes a fixed-size value into a dynamic work member that already has its size (the
// constructor gives it), without the dynamic-size copy loop; a resized member is assigned.
template <typename Fixed>
EIGEN_STRONG_INLINE void fill(Eigen::MatrixXd& m, const Fixed& v) {
  if (m.rows() == Fixed::RowsAtCompileTime && m.cols() == Fixed::ColsAtCompileTime)
    Eigen::Map<typename Fixed::PlainObject>(m.data()) = v;
  else
    m = v;
}

Matrix3d rotX(double a) {
  const double c = std::cos(a), s = std::sin(a);
  Matrix3d R;
  R << 1, 0, 0, 0, c, -s, 0, s, c;
  return R;
}

Matrix3d rotY(double a) {
  const double c = std::cos(a), s = std::sin(a);
  Matrix3d R;
  R << c, 0, s, 0, 1, 0, -s, 0, c;
  return R;
}

Matrix3d skew(const Vector3d& v) {
  Matrix3d S;
  S << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
  return S;
}

// Moore-Penrose pseudo-inverse through Eigen's complete orthogonal decomposition J P = Q T Z (with
// its default rank threshold), on fixed-size types so that it stays off the heap. The matrix is
// assembled from the decomposition's factors: Eigen 3.4's own pseudoInverse() gives the same
// result (the tests compare the two) but runs its general triangular solver, and takes a dynamic
// scratch vector when J is rank-deficient. The matrix is formed, rather than solved with, so that
// an infinite torque stays infinite and reaches the torque limit.
Matrix2d pseudoInverse(const Matrix2d& J) {
  const Eigen::CompleteOrthogonalDecomposition<Matrix2d> cod(J);
  const Eigen::Index rank = cod.rank(), n = 2;
  if (rank == 0) return Matrix2d::Zero();
  // Q* = H_{rank-1} ... H_0, from the reflectors H_k = I - tau_k v_k v_k^T whose vectors are stored
  // below the diagonal of matrixQTZ() (v_0 = (1, m10), v_1 = (0, 1)).
  const Matrix2d& T = cod.matrixT();
  const Vector2d v0(1, T(1, 0));
  Matrix2d Qt = Matrix2d::Identity() - cod.hCoeffs()(0) * v0 * v0.transpose();
  if (rank == 2) Qt.row(1) *= 1 - cod.hCoeffs()(1);
  Matrix2d x;
  if (rank == n) {  // Z = I: J+ = P T^-1 Q*, by back substitution
    x.row(1) = Qt.row(1) * (1 / T(1, 1));
    x.row(0) = (Qt.row(0) - T(0, 1) * x.row(1)) * (1 / T(0, 0));
  } else {  // rank 1: J+ = P Z* [1/T00 0; 0 0] Q*
    x.row(0) = Qt.row(0) * (1 / T(0, 0));
    x.row(1).setZero();
    double scratch[2];
    x.applyHouseholderOnTheLeft(cod.matrixQTZ().row(0).tail<1>().adjoint(), cod.zCoeffs()(0), scratch);
  }
  return cod.colsPermutation() * x;
}

// ---- Position solution ----

// Closure of one limb, M cos(a) + N sin(a) = E, and its two cosine roots.
struct Closure {
  double M, N, E, D;

  Closure(const Vector3d& Q, double BC, double OA, double L, double y)
      : M(-2 * BC * Q.x()),
        N(-2 * BC * (OA - Q.z())),
        E(Q.x() * Q.x() + (Q.y() - y) * (Q.y() - y) + (Q.z() - OA) * (Q.z() - OA) + BC * BC - L * L),
        D(M * M + N * N - E * E) {}

  double rootA() const { return (M * E + N * std::sqrt(D)) / (M * M + N * N); }
  double rootB() const { return (M * E - N * std::sqrt(D)) / (M * M + N * N); }
  double residual(double c, double s) const { return M * c + N * s - E; }
  double scale() const { return std::abs(M) + std::abs(N) + std::abs(E); }

  // Newton steps on the closure equation from an accepted root, while they reduce the residual
  // and it is above the rounding level of its terms. acos loses digits near 0, so a root found
  // there can be off by 1e-8 rad; this brings every returned angle to rounding.
  double polish(double a, double c, double s, double f) const {
    const double floor = 4 * std::numeric_limits<double>::epsilon() * scale();
    for (int i = 0; i < 8 && std::abs(f) > floor; ++i) {
      const double slope = N * c - M * s;
      if (slope == 0) break;
      const double an = a - f / slope;
      const double cn = std::cos(an), sn = std::sin(an);
      const double fn = residual(cn, sn);
      if (!(std::abs(fn) < std::abs(f))) break;
      a = an, c = cn, s = sn, f = fn;
    }
    return a;
  }

  // Candidates acos(ca), -acos(ca), acos(cb), -acos(cb); those inside the window whose residual
  // is within 1e-6 of the size of the terms are accepted, and the last one accepted wins. Each
  // candidate is tested through its cosine and sine, c and +-sqrt(1 - c^2) (formed as
  // (1 - c)(1 + c) to keep its digits near c = 1), and the window through the cosine, since
  // acos(c) <= w exactly when c >= cos(w); only the winner's acos is taken.
  bool select(double ca, double cb, double& angle) const {
    const double tol = 1e-6 * scale();
    const double cosines[4] = {ca, ca, cb, cb};
    int best = -1;
    double bc = 0, bs = 0, bf = 0;
    for (int i = 0; i < 4; ++i) {
      const double c = cosines[i];
      if (!(c >= kCosWindow)) continue;  // also refuses NaN
      const double sn = std::sqrt((1 - c) * (1 + c)), s = i % 2 ? -sn : sn;
      const double f = residual(c, s);
      if (!(std::abs(f) <= tol)) continue;
      best = i, bc = c, bs = s, bf = f;
    }
    if (best < 0) return false;
    const double a = best % 2 ? -std::acos(bc) : std::acos(bc);
    angle = polish(a, bc, bs, bf);  // earlier accepted roots would be overwritten anyway
    return true;
  }
};

bool solvePosition(Leg g, Block b) {
  const Matrix3d Rx = rotX(b.roll), Ry = rotY(b.pitch);
  fill(g.Rx, Rx);
  fill(g.Ry, Ry);
  const Matrix3d R = Ry * Rx;  // roll first, pitch second
  g.OP1.noalias() = R * g.P1;
  g.OP2.noalias() = R * g.P2;

  const double y1 = g.side * g.AB;
  const Closure k1(g.OP1, g.BC, g.OA1, g.C1P1, y1);
  const Closure k2(g.OP2, g.BC, g.OA2, g.C2P2, -y1);
  if (k1.D < 0) return report("ErrorID00 : Cannot solved !"), false;
  if (k2.D < 0) return report("ErrorID01 : Cannot solved !"), false;
  const double c1a = k1.rootA(), c1b = k1.rootB(), c2a = k2.rootA(), c2b = k2.rootB();
  if (std::abs(c1a) > 1) return report("ErrorID02 : !!!!!!limb1 !"), false;
  if (std::abs(c1b) > 1) return report("ErrorID03 : !!!!!!limb1 !"), false;
  if (std::abs(c2a) > 1) return report("ErrorID04 : !!!!!!limb2 !"), false;
  if (std::abs(c2b) > 1) return report("ErrorID05 : !!!!!!limb2 !"), false;
  // A NaN roll or pitch gets here with NaN roots and is stopped by the selection.
  double a1 = 0, a2 = 0;
  if (!k1.select(c1a, c1b, a1)) return report("ErrorID06 : !!!!!!limb1 out of range !"), false;
  if (!k2.select(c2a, c2b, a2)) return report("ErrorID07 : !!!!!!limb2 out of range !"), false;

  b.alpha1 = a1;
  b.alpha2 = a2;
  b.qP = Vector2d(a1 - kCrankOffset, a2 - kCrankOffset);
  return true;
}

// ---- Estimator network ----

// Roll and mechanism pitch of the right ankle for two crank angles, in single precision.
void network(double alpha1, double alpha2, double& roll, double& pitch) {
  using namespace daltrans;
  const float x1 = (static_cast<float>(alpha1) + kIn1Offset) * kIn1Gain - 1.0f;
  const float x2 = (static_cast<float>(alpha2) + kIn2Offset) * kIn2Gain - 1.0f;
  // Separate loops so that everything but the exponentials vectorises; the sums keep their order.
  float n[kHiddenUnits], h[kHiddenUnits];
  for (int k = 0; k < kHiddenUnits; ++k)
    n[k] = (x1 * kEstimator.b_a[k] + x2 * kEstimator.b_a[kHiddenUnits + k]) + kEstimator.fv[k];
  for (int k = 0; k < kHiddenUnits; ++k) h[k] = std::exp(-2.0f * n[k]);
  for (int k = 0; k < kHiddenUnits; ++k) h[k] = 2.0f / (1.0f + h[k]) - 1.0f;
  float y1 = 0.0f, y2 = 0.0f;
  for (int k = 0; k < kHiddenUnits; ++k) {
    y1 += kEstimator.c_a[2 * k] * h[k];
    y2 += kEstimator.c_a[2 * k + 1] * h[k];
  }
  y1 = y1 + kOut1Bias;
  y2 = y2 - kOut2Bias;
  roll = (y1 + 1.0f) / kOut1Divisor - kOut1Offset;
  pitch = (y2 + 1.0f) / kOut2Divisor - kOut2Offset;
}

// ---- Jacobian ----

void evalJacobian(Leg g, Block est) {
  const Matrix3d Rx = rotX(est.roll), Ry = rotY(est.pitch);
  const Matrix3d R = Ry * Rx;
  fill(g.RxJ, Rx);
  fill(g.RyJ, Ry);
  fill(g.RJ, R);
  const Vector3d Q1 = R * g.P1, Q2 = R * g.P2;
  g.OP1J = Q1;
  g.OP2J = Q2;

  const double y1 = g.side * g.AB;
  const double c1 = std::cos(est.alpha1), s1 = std::sin(est.alpha1);
  const double c2 = std::cos(est.alpha2), s2 = std::sin(est.alpha2);
  const Vector3d r1(-g.BC * c1, 0, g.BC * s1), r2(-g.BC * c2, 0, g.BC * s2);  // B_i -> C_i
  const Vector3d u1 = Q1 - (Vector3d(0, y1, g.OA1) + r1);                      // C_i -> Q_i
  const Vector3d u2 = Q2 - (Vector3d(0, -y1, g.OA2) + r2);
  g.vecC1P1 = u1;
  g.vecC2P2 = u2;

  Matrix32d axis;  // pitch axis e_y, roll axis R e_x
  axis << 0, R(0, 0), 1, R(1, 0), 0, R(2, 0);
  fill(g.axisS, axis);
  const Matrix32d JP1 = -skew(Q1) * axis, JP2 = -skew(Q2) * axis;
  fill(g.JP1, JP1);
  fill(g.JP2, JP2);
  g.vecB1C1 = r1;
  g.vecB2C2 = r2;

  // Row i: derivative of |Q_i - C_i| = L_i solved for the crank rate; t_i = e_y x r_i.
  const Vector3d t1(r1.z(), 0, -r1.x()), t2(r2.z(), 0, -r2.x());
  Matrix2d J;
  J.row(0) = (u1.transpose() * JP1) / u1.dot(t1);
  J.row(1) = (u2.transpose() * JP2) / u2.dot(t2);
  fill(g.dqP_dqS, J);
  const Matrix32d JC1 = t1 * J.row(0), JC2 = t2 * J.row(1);
  fill(g.JC1, JC1);
  fill(g.JC2, JC2);
  fill(g.J, J);

  est.qDotS.noalias() = pseudoInverse(J) * est.qDotP;
  est.torS.noalias() = J.transpose() * est.torP;
}

// ---- Torque limit ----

// Entry 0 of a leg reports the torque before limiting, entry 1 the limited value.
void limitTorque(double& x, const char* word, bool reportBefore) {
  if (std::isnan(x)) {
    x = 0;
    std::cout << word << " is not a number!!!  " << x << std::endl;
  } else if (x >= kTorqueLimit || x <= -kTorqueLimit) {
    const double limit = x >= kTorqueLimit ? kTorqueLimit : -kTorqueLimit;
    const double shown = reportBefore ? x : limit;
    x = limit;
    std::cout << word << (limit > 0 ? " beyond upper limit!!!  " : " beyond lower limit!!!  ") << shown
              << std::endl;
  }
}

bool allFour(const Eigen::Ref<const Eigen::VectorXd>& a, const Eigen::Ref<const Eigen::VectorXd>& b,
             const Eigen::Ref<const Eigen::VectorXd>& c) {
  return a.size() == 4 && b.size() == 4 && c.size() == 4;
}

}  // namespace

funcDaltrans::funcDaltrans()
    : RxJ_l(Eigen::MatrixXd::Zero(3, 3)),
      RyJ_l(Eigen::MatrixXd::Zero(3, 3)),
      RJ_l(Eigen::MatrixXd::Zero(3, 3)),
      Rx_l(Eigen::MatrixXd::Zero(3, 3)),
      Ry_l(Eigen::MatrixXd::Zero(3, 3)),
      RxJ_r(Eigen::MatrixXd::Zero(3, 3)),
      RyJ_r(Eigen::MatrixXd::Zero(3, 3)),
      RJ_r(Eigen::MatrixXd::Zero(3, 3)),
      Rx_r(Eigen::MatrixXd::Zero(3, 3)),
      Ry_r(Eigen::MatrixXd::Zero(3, 3)),
      P1_l(-31.57, -29.81625, 15.12),
      P2_l(-31.57, 29.81625, 15.12),
      P1_r(-31.57, 29.81625, 15.12),
      P2_r(-31.57, -29.81625, 15.12),
      OP1J_l(Vector3d::Zero()),
      OP2J_l(Vector3d::Zero()),
      OP1_l(Vector3d::Zero()),
      OP2_l(Vector3d::Zero()),
      OP1J_r(Vector3d::Zero()),
      OP2J_r(Vector3d::Zero()),
      OP1_r(Vector3d::Zero()),
      OP2_r(Vector3d::Zero()),
      qP_l_ref(Vector2d::Zero()),
      qDotP_l_ref(Vector2d::Zero()),
      torP_l_ref(Vector2d::Zero()),
      qS_l_ref(Vector2d::Zero()),
      qDotS_l_ref(Vector2d::Zero()),
      torS_l_ref(Vector2d::Zero()),
      qP_r_ref(Vector2d::Zero()),
      qDotP_r_ref(Vector2d::Zero()),
      torP_r_ref(Vector2d::Zero()),
      qS_r_ref(Vector2d::Zero()),
      qDotS_r_ref(Vector2d::Zero()),
      torS_r_ref(Vector2d::Zero()),
      qP_l_est(Vector2d::Zero()),
      qDotP_l_est(Vector2d::Zero()),
      torP_l_est(Vector2d::Zero()),
      qS_l_est(Vector2d::Zero()),
      qDotS_l_est(Vector2d::Zero()),
      torS_l_est(Vector2d::Zero()),
      qP_r_est(Vector2d::Zero()),
      qDotP_r_est(Vector2d::Zero()),
      torP_r_est(Vector2d::Zero()),
      qS_r_est(Vector2d::Zero()),
      qDotS_r_est(Vector2d::Zero()),
      torS_r_est(Vector2d::Zero()),
      vecC1P1_l(Vector3d::Zero()),
      vecC2P2_l(Vector3d::Zero()),
      vecC1P1_r(Vector3d::Zero()),
      vecC2P2_r(Vector3d::Zero()),
      axisS_l(Eigen::MatrixXd::Zero(3, 2)),
      JP1_l(Eigen::MatrixXd::Zero(3, 2)),
      JP2_l(Eigen::MatrixXd::Zero(3, 2)),
      axisS_r(Eigen::MatrixXd::Zero(3, 2)),
      JP1_r(Eigen::MatrixXd::Zero(3, 2)),
      JP2_r(Eigen::MatrixXd::Zero(3, 2)),
      vecB1C1_l(Vector3d::Zero()),
      vecB2C2_l(Vector3d::Zero()),
      J_l(Eigen::MatrixXd::Zero(2, 2)),
      dqP_dqS_l(Eigen::MatrixXd::Zero(2, 2)),
      JC1_l(Eigen::MatrixXd::Zero(3, 2)),
      JC2_l(Eigen::MatrixXd::Zero(3, 2)),
      vecB1C1_r(Vector3d::Zero()),
      vecB2C2_r(Vector3d::Zero()),
      J_r(Eigen::MatrixXd::Zero(2, 2)),
      dqP_dqS_r(Eigen::MatrixXd::Zero(2, 2)),
      JC1_r(Eigen::MatrixXd::Zero(3, 2)),
      JC2_r(Eigen::MatrixXd::Zero(3, 2)) {}

// ---- Four-element vectors in and out ----

bool funcDaltrans::setSDes(const Eigen::Ref<const Eigen::VectorXd>& qS, const Eigen::Ref<const Eigen::VectorXd>& qDotS,
                           const Eigen::Ref<const Eigen::VectorXd>& torS) {
  if (!allFour(qS, qDotS, torS)) return false;
  roll_l_ref = qS[1];
  pitch_l_ref = qS[0] - kPitchOffset;
  roll_r_ref = qS[3];
  pitch_r_ref = qS[2] - kPitchOffset;
  qS_l_ref = qS.head<2>();
  qS_r_ref = qS.tail<2>();
  qDotS_l_ref = qDotS.head<2>();
  qDotS_r_ref = qDotS.tail<2>();
  torS_l_ref = torS.head<2>();
  torS_r_ref = torS.tail<2>();
  return true;
}

bool funcDaltrans::setSState(Eigen::Ref<Eigen::VectorXd> qS) {
  if (qS.size() != 4) return false;
  roll_l_est = qS[1];
  pitch_l_est = qS[0] - kPitchOffset;
  roll_r_est = qS[3];
  pitch_r_est = qS[2] - kPitchOffset;
  qS_l_est = qS.head<2>();
  qS_r_est = qS.tail<2>();
  return true;
}

bool funcDaltrans::setPEst(const Eigen::Ref<const Eigen::VectorXd>& qP, const Eigen::Ref<const Eigen::VectorXd>& qDotP,
                           const Eigen::Ref<const Eigen::VectorXd>& torP) {
  if (!allFour(qP, qDotP, torP)) return false;
  alpha1_l_est = qP[0] + kCrankOffset;
  alpha2_l_est = qP[1] + kCrankOffset;
  alpha1_r_est = qP[2] + kCrankOffset;
  alpha2_r_est = qP[3] + kCrankOffset;
  qP_l_est = qP.head<2>();
  qP_r_est = qP.tail<2>();
  qDotP_l_est = qDotP.head<2>();
  qDotP_r_est = qDotP.tail<2>();
  torP_l_est = torP.head<2>();
  torP_r_est = torP.tail<2>();
  return true;
}

bool funcDaltrans::getPDes(Eigen::Ref<Eigen::VectorXd> qP, Eigen::Ref<Eigen::VectorXd> qDotP,
                           Eigen::Ref<Eigen::VectorXd> torP) {
  if (!allFour(qP, qDotP, torP)) return false;
  qP << qP_l_ref, qP_r_ref;
  qDotP << qDotP_l_ref, qDotP_r_ref;
  torP << torP_l_ref, torP_r_ref;
  return true;
}

bool funcDaltrans::getSState(Eigen::Ref<Eigen::VectorXd> qS, Eigen::Ref<Eigen::VectorXd> qDotS,
                             Eigen::Ref<Eigen::VectorXd> torS) {
  if (!allFour(qS, qDotS, torS)) return false;
  qS_l_est = Vector2d(pitch_l_est + kPitchOffset, roll_l_est);
  qS_r_est = Vector2d(pitch_r_est + kPitchOffset, roll_r_est);
  qS << qS_l_est, qS_r_est;
  qDotS << qDotS_l_est, qDotS_r_est;
  torS << torS_l_est, torS_r_est;
  return true;
}

Eigen::Matrix3d funcDaltrans::Skew(const Eigen::Vector3d& v) const { return skew(v); }

// ---- Position solution, both legs and blocks ----

bool funcDaltrans::calcJointPosRefLeft() { return solvePosition(leftLeg(*this), leftRef(*this)); }
bool funcDaltrans::calcJointPosRefRight() { return solvePosition(rightLeg(*this), rightRef(*this)); }
bool funcDaltrans::calcJointPosEstLeft() { return solvePosition(leftLeg(*this), leftEst(*this)); }
bool funcDaltrans::calcJointPosEstRight() { return solvePosition(rightLeg(*this), rightEst(*this)); }

bool funcDaltrans::calcJointPosRef() {
  calcJointPosRefLeft();
  calcJointPosRefRight();
  return true;
}

bool funcDaltrans::calcJointPosEst() {
  calcJointPosEstLeft();
  calcJointPosEstRight();
  return true;
}

// ---- Estimator network, both legs ----

bool funcDaltrans::calcAnkleEstLeft() {
  double roll = 0, pitch = 0;
  network(alpha1_l_est, alpha2_l_est, roll, pitch);
  roll_l_est = -roll;  // the left ankle is the mirror image of the right one
  pitch_l_est = pitch;
  return true;
}

bool funcDaltrans::calcAnkleEstRight() {
  network(alpha1_r_est, alpha2_r_est, roll_r_est, pitch_r_est);
  return true;
}

bool funcDaltrans::calcFK() {
  calcAnkleEstLeft();
  calcAnkleEstRight();
  return true;
}

// ---- Jacobians, both legs ----

bool funcDaltrans::calcJLeft() {
  evalJacobian(leftLeg(*this), leftEst(*this));
  return true;
}

bool funcDaltrans::calcJRight() {
  evalJacobian(rightLeg(*this), rightEst(*this));
  return true;
}

bool funcDaltrans::calcIK() {
  calcJLeft();
  calcJRight();
  return true;
}

// ---- Velocity and torque mapping ----

bool funcDaltrans::calcJointTorDes() {
  const Matrix2d Jl = J_l, Jr = J_r;
  torP_l_ref.noalias() = pseudoInverse(Jl).transpose() * torS_l_ref;
  torP_r_ref.noalias() = pseudoInverse(Jr).transpose() * torS_r_ref;
  qDotP_l_ref.noalias() = Jl * qDotS_l_ref;
  qDotP_r_ref.noalias() = Jr * qDotS_r_ref;
  limitTorque(torP_l_ref[0], "Torque1", true);
  limitTorque(torP_l_ref[1], "Torque2", false);
  limitTorque(torP_r_ref[0], "Torque5", true);
  limitTorque(torP_r_ref[1], "Torque6", false);
  return true;
}
