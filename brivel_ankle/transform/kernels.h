// The arithmetic of one parallel ankle, apart from the members that funcDaltrans keeps it in:
// rotations, the cross-product matrix, the pseudo-inverse, the loop-closure equation of a limb
// with its root selection, the estimator network and the Jacobian. Pure and inline, fixed-size
// types only, no allocation, no output. funcDaltrans runs them on its members; batch code runs
// them on arrays. Every user must compile them without contracted multiply-adds (the target
// `daltrans_kernels` says so), so that all of them give the same bits.
#pragma once

#include <Eigen/Dense>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>

#include "estimator_tables.h"

namespace daltrans {

using Eigen::Matrix2d;
using Eigen::Matrix3d;
using Eigen::Vector2d;
using Eigen::Vector3d;
using Matrix32d = Eigen::Matrix<double, 3, 2>;

constexpr double kPitchOffset = 0.10663;  // joint pitch = mechanism pitch + this
constexpr double kCrankOffset = 0.3401;   // actuator angle = crank angle - this
constexpr double kWindow = 1.570796327;   // crank angles accepted in [-kWindow, kWindow]
constexpr double kTorqueLimit = 50.0;
inline const double kCosWindow = std::cos(kWindow);  // acos(c) <= kWindow exactly when c >= this

// One ankle's geometry in millimetres: crank length, pivot heights, rod lengths, lateral pivot
// offset, and the foot points in foot coordinates. The list names the fields once, for this
// struct and for every piece of code that copies a geometry field by field.
#define DALTRANS_LEG_GEOMETRY(X)                                                                  \
  X(double, BC) X(double, OA1) X(double, OA2) X(double, C1P1) X(double, C2P2) X(double, AB)       \
  X(Vector3d, P1) X(Vector3d, P2)

// The crank pivots sit at y1 = side * AB and y2 = -y1: side is -1 on the left ankle and +1 on
// the right one, its mirror image in the x-z plane.
struct LegGeometry {
#define DALTRANS_FIELD(type, name) type name;
  DALTRANS_LEG_GEOMETRY(DALTRANS_FIELD)
#undef DALTRANS_FIELD
  double side;
};

// The geometry both ankles start with, in millimetres: funcDaltrans's members and batch code take it
// from here. The six lengths are those of either ankle. Limb 1's foot point lies at y = side * AB,
// limb 2's at -side * AB, so that at zero roll each rod stays in its crank's plane.
struct DefaultGeometry {
  double BC, OA1, OA2, C1P1, C2P2, AB;
  double footX, footZ;  // of both foot points
};
inline constexpr DefaultGeometry kDefaultGeometry{35, 290, 220, 290, 220, 29.81625, -31.57, 15.12};

inline LegGeometry defaultGeometry(bool left) {
  const DefaultGeometry& d = kDefaultGeometry;
  const double side = left ? -1.0 : 1.0, y = side * d.AB;
  return {d.BC, d.OA1, d.OA2, d.C1P1, d.C2P2, d.AB, Vector3d(d.footX, y, d.footZ), Vector3d(d.footX, -y, d.footZ),
          side};
}

inline Matrix3d rotX(double a) {
  const double c = std::cos(a), s = std::sin(a);
  Matrix3d R;
  R << 1, 0, 0, 0, c, -s, 0, s, c;
  return R;
}

inline Matrix3d rotY(double a) {
  const double c = std::cos(a), s = std::sin(a);
  Matrix3d R;
  R << c, 0, s, 0, 1, 0, -s, 0, c;
  return R;
}

// skew(a) * b = a x b.
inline Matrix3d skew(const Vector3d& v) {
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
//
// A matrix with a NaN or infinite entry has no pseudo-inverse: the decomposition would call it
// rank 0 and hand back zeros, turning a broken measurement into plausible zero rates. It gives
// all NaN instead, so the fault reaches every output that depends on it.
inline Matrix2d pseudoInverse(const Matrix2d& J) {
  if (!J.allFinite()) return Matrix2d::Constant(std::numeric_limits<double>::quiet_NaN());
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

// The templates below take a double, or a GCC vector of doubles for batch code that runs four
// poses at once (kinematics/lanes.h); every lane rounds exactly as a double does, so a lane's
// results are the scalar code's. Code on vectors is compiled for the vector unit it needs and
// passes them by value, so every function that takes them must disappear into its caller, at every
// optimisation level: an outlined copy would be compiled for the default target, with another
// calling convention.
#define DALTRANS_LANE_INLINE inline __attribute__((always_inline))

// What a comparison of two T gives: bool for a double, integer lanes of all ones or zeros for a
// vector.
template <typename T>
using MaskOf = decltype(std::declval<T>() < std::declval<T>());

// |x|, for a double or lane by lane (the sign bit cleared, as std::abs does).
template <typename T>
DALTRANS_LANE_INLINE T magnitude(T x) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::abs(x);
  } else {
    using Bits = MaskOf<T>;
    const Bits sign = Bits{} + std::numeric_limits<std::int64_t>::min();
    return reinterpret_cast<T>(reinterpret_cast<Bits>(x) & ~sign);
  }
}

// sqrt(x), for a double or lane by lane (the library's correctly rounded square root either way).
template <typename T>
DALTRANS_LANE_INLINE T squareRoot(T x) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::sqrt(x);
  } else {
    T r;
    for (std::size_t l = 0; l < sizeof(T) / sizeof(double); ++l) r[l] = std::sqrt(x[l]);
    return r;
  }
}

// The user's angles and the mechanism's: joint pitch = mechanism pitch + kPitchOffset, actuator
// angle = crank angle - kCrankOffset.
template <typename T>
DALTRANS_LANE_INLINE T mechanismPitch(T jointPitch) {
  return jointPitch - kPitchOffset;
}
template <typename T>
DALTRANS_LANE_INLINE T jointPitch(T mechanismPitch) {
  return mechanismPitch + kPitchOffset;
}
template <typename T>
DALTRANS_LANE_INLINE T crankAngle(T actuator) {
  return actuator + kCrankOffset;
}
template <typename T>
DALTRANS_LANE_INLINE T actuatorAngle(T crank) {
  return crank - kCrankOffset;
}

// The foot point Q = R P in the shank frame, R = Ry(pitch) Rx(roll) (roll first, pitch second),
// from the cosines and sines of roll and pitch. R is written out: the terms a full product would
// add are exact zeros, so every entry has the product's value, for a tenth of the work. Each
// coordinate is summed as Eigen sums a 3x3 product's row, a0 + (a1 + a2). T is double or lanes.
template <typename T>
DALTRANS_LANE_INLINE void footPoint(T cr, T sr, T cp, T sp, const Vector3d& P, T Q[3]) {
  const T R[3][3] = {{cp, sp * sr, sp * cr}, {T{}, cr, -sr}, {-sp, cp * sr, cp * cr}};
  for (int i = 0; i < 3; ++i) Q[i] = R[i][0] * P.x() + (R[i][1] * P.y() + R[i][2] * P.z());
}

// Crank i at the angle whose cosine and sine are c and s: the crank r = B_i -> C_i =
// BC (-cos a, 0, sin a) and its end C = B_i + r, with the pivot B_i = (0, y, OA).
template <typename T>
struct CrankEnd {
  T r[3], C[3];
  DALTRANS_LANE_INLINE CrankEnd(double BC, double y, double OA, T c, T s)
      : r{-BC * c, T{}, BC * s}, C{r[0], T{} + y, OA + r[2]} {}
};

// The closure equation of one limb: |R P_i - C_i(a)| = L_i written as M cos(a) + N sin(a) = E,
// with its discriminant D, for the foot point Q = R P_i. T is double or lanes.
template <typename T>
struct ClosureTerms {
  T M, N, E, D;

  DALTRANS_LANE_INLINE ClosureTerms(T Qx, T Qy, T Qz, double BC, double OA, double L, double y)
      : M(-2 * BC * Qx),
        N(-2 * BC * (OA - Qz)),
        E(Qx * Qx + (Qy - y) * (Qy - y) + (Qz - OA) * (Qz - OA) + BC * BC - L * L),
        D(M * M + N * N - E * E) {}

  DALTRANS_LANE_INLINE T residual(T c, T s) const { return M * c + N * s - E; }
  DALTRANS_LANE_INLINE T scale() const { return magnitude(M) + magnitude(N) + magnitude(E); }
  // A root is accepted when its residual is within this; polishing stops at the rounding floor.
  DALTRANS_LANE_INLINE T tolerance() const { return 1e-6 * scale(); }
  DALTRANS_LANE_INLINE T roundingFloor() const { return 4 * std::numeric_limits<double>::epsilon() * scale(); }

  // The two cosine roots before snapping, from sqrt(D).
  DALTRANS_LANE_INLINE void cosines(T sqrtD, T& a, T& b) const {
    const T den = M * M + N * N;
    a = (M * E + N * sqrtD) / den;
    b = (M * E - N * sqrtD) / den;
  }
};

// The sine that goes with a cosine in [-1, 1], formed as (1 - c)(1 + c) to keep its digits near
// c = 1; the square root is the caller's.
template <typename T>
DALTRANS_LANE_INLINE T sineSquared(T c) {
  return (1 - c) * (1 + c);
}

// The root a limb's selection accepts: its cosine, sine and residual, and whether it is -acos(c).
template <typename T>
struct RootChoice {
  MaskOf<T> found, negative;
  T c, s, f;
};

// Of the candidates acos(ca), -acos(ca), acos(cb), -acos(cb), those inside the window whose
// residual is within the tolerance are accepted, and the last one accepted wins. Each candidate is
// tested through its cosine and sine, c and +-sqrt(1 - c^2), and the window through the cosine,
// since acos(c) <= w exactly when c >= cos(w); each cosine's sine is taken once for both signs,
// and only the winner's acos is left to the caller. A NaN cosine is never accepted.
template <typename T>
DALTRANS_LANE_INLINE RootChoice<T> chooseRoot(const ClosureTerms<T>& k, T ca, T cb) {
  const T tol = k.tolerance();
  T sn[2], f[2][2];
  MaskOf<T> ok[2][2];  // [root a, b][sine +, -] accepted
  for (int j = 0; j < 2; ++j) {
    const T c = j ? cb : ca;
    const MaskOf<T> inWindow = c >= kCosWindow;
    sn[j] = squareRoot(sineSquared(c));
    for (int m = 0; m < 2; ++m) {
      f[j][m] = k.residual(c, m ? -sn[j] : sn[j]);
      ok[j][m] = inWindow & (magnitude(f[j][m]) <= tol);
    }
  }
  const MaskOf<T> b = ok[1][0] | ok[1][1];  // a root b wins over any root a
  RootChoice<T> r;
  r.found = b | ok[0][0] | ok[0][1];
  r.negative = b ? ok[1][1] : ok[0][1];
  r.c = b ? cb : ca;
  const T sine = b ? sn[1] : sn[0];
  r.s = r.negative ? -sine : sine;
  r.f = b ? (ok[1][1] ? f[1][1] : f[1][0]) : (ok[0][1] ? f[0][1] : f[0][0]);
  return r;
}

// The scalar closure of one limb, with its root selection.
struct Closure : ClosureTerms<double> {
  Closure(const Vector3d& Q, double BC, double OA, double L, double y)
      : ClosureTerms(Q.x(), Q.y(), Q.z(), BC, OA, L, y) {}

  // The two cosine roots (M E + N sqrt(D)) / (M^2 + N^2) and (M E - N sqrt(D)) / (M^2 + N^2).
  void roots(double& a, double& b) const {
    const double s = std::sqrt(D), den = M * M + N * N;
    cosines(s, a, b);
    a = snap(a, s, den);
    b = snap(b, s, den);
  }

  // A crank angle within about 1e-8 rad of zero has a cosine of 1 minus a few units in the last
  // place, and the rounding of the root formula can carry it just past 1. An overshoot no larger
  // than that rounding is a cosine of exactly +-1; anything larger is left for the caller to
  // refuse. The bound is a few units of the formula's largest terms relative to its divisor.
  double snap(double c, double sqrtD, double den) const {
    if (!(std::abs(c) > 1)) return c;
    const double eps = std::numeric_limits<double>::epsilon();
    const double slack = 8 * eps * (std::abs(M * E) + std::abs(N) * sqrtD) / den + 2 * eps;
    return std::abs(c) - 1 <= slack ? std::copysign(1.0, c) : c;
  }

  // Newton steps on the closure equation from an accepted root, while they reduce the residual
  // and it is above the rounding level of its terms. acos loses digits near 0, so a root found
  // there can be off by 1e-8 rad; this brings every returned angle to rounding.
  double polish(double a, double c, double s, double f) const {
    const double floor = roundingFloor();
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

  // The crank angle of a root that chooseRoot accepted, polished.
  double angle(const RootChoice<double>& r) const {
    return polish(r.negative ? -std::acos(r.c) : std::acos(r.c), r.c, r.s, r.f);
  }

  // The crank angle chooseRoot accepts of the cosine roots ca and cb; false when it accepts none.
  bool select(double ca, double cb, double& angle) const {
    const RootChoice<double> r = chooseRoot(*this, ca, cb);
    if (r.found) angle = this->angle(r);
    return r.found;
  }
};

// How a position solution ends: solved, or the first failure found, in the order the transform
// checks them, with the line it prints for it. One list for the enumerators, the names batch code
// gives them and the lines: X(enumerator, name, line).
#define DALTRANS_SOLVE_STATUSES(X)                                                                 \
  X(kSolved, OK, "")                                                                               \
  X(kNoRealRootLimb1, LIMB1_UNREACHABLE, "ErrorID00 : Cannot solved !")                            \
  X(kNoRealRootLimb2, LIMB2_UNREACHABLE, "ErrorID01 : Cannot solved !")                            \
  X(kCosineRangeLimb1A, LIMB1_ROOT_A_OUT_OF_RANGE, "ErrorID02 : !!!!!!limb1 !")                    \
  X(kCosineRangeLimb1B, LIMB1_ROOT_B_OUT_OF_RANGE, "ErrorID03 : !!!!!!limb1 !")                    \
  X(kCosineRangeLimb2A, LIMB2_ROOT_A_OUT_OF_RANGE, "ErrorID04 : !!!!!!limb2 !")                    \
  X(kCosineRangeLimb2B, LIMB2_ROOT_B_OUT_OF_RANGE, "ErrorID05 : !!!!!!limb2 !")                    \
  X(kNoWindowRootLimb1, LIMB1_NO_ROOT_IN_WINDOW, "ErrorID06 : !!!!!!limb1 out of range !")         \
  X(kNoWindowRootLimb2, LIMB2_NO_ROOT_IN_WINDOW, "ErrorID07 : !!!!!!limb2 out of range !")

enum SolveStatus : std::int32_t {
#define DALTRANS_ENUMERATOR(enumerator, name, line) enumerator,
  DALTRANS_SOLVE_STATUSES(DALTRANS_ENUMERATOR)
#undef DALTRANS_ENUMERATOR
  kSolveStatusCount
};

// The line the transform prints for a failed status.
inline const char* solveMessage(int status) {
  static const char* const lines[] = {
#define DALTRANS_LINE(enumerator, name, line) line,
      DALTRANS_SOLVE_STATUSES(DALTRANS_LINE)
#undef DALTRANS_LINE
  };
  return lines[status];
}

// The position solution's intermediate results, which funcDaltrans keeps as work members.
struct PositionWork {
  Matrix3d Rx, Ry;
  Vector3d OP1, OP2;  // foot points in the shank frame
};

// The failures a position solution checks for, in the order the transform checks them: the first
// one found is the status.
inline constexpr SolveStatus kFailureOrder[] = {kNoRealRootLimb1,   kNoRealRootLimb2,   kCosineRangeLimb1A,
                                                kCosineRangeLimb1B, kCosineRangeLimb2A, kCosineRangeLimb2B,
                                                kNoWindowRootLimb1, kNoWindowRootLimb2};

// The outcome of every check of one pose (M = bool) or of four (a lane mask), each stored under the
// failure it reports.
template <typename M>
struct SolveChecks {
  // A status for a double, integer lanes like the masks for lanes.
  using Code = std::conditional_t<std::is_same_v<M, bool>, int, M>;

  M failed[kSolveStatusCount] = {};  // failed[kSolved] stays clear

  // The first failure in kFailureOrder, or kSolved.
  DALTRANS_LANE_INLINE Code status() const {
    Code status{};
    for (auto s = std::rbegin(kFailureOrder); s != std::rend(kFailureOrder); ++s)
      status = failed[*s] ? Code{} + static_cast<int>(*s) : status;
    return status;
  }
};

// Every check of the position solution, on the closures of both limbs, their cosine roots
// (limb 1 a, b, limb 2 a, b) and the roots each limb's selection accepted.
template <typename T>
DALTRANS_LANE_INLINE SolveChecks<MaskOf<T>> positionChecks(const ClosureTerms<T>& k1, const ClosureTerms<T>& k2,
                                                             const T c[4], const RootChoice<T>& r1,
                                                             const RootChoice<T>& r2) {
  SolveChecks<MaskOf<T>> x;
  x.failed[kNoRealRootLimb1] = k1.D < 0;
  x.failed[kNoRealRootLimb2] = k2.D < 0;
  x.failed[kCosineRangeLimb1A] = magnitude(c[0]) > 1;
  x.failed[kCosineRangeLimb1B] = magnitude(c[1]) > 1;
  x.failed[kCosineRangeLimb2A] = magnitude(c[2]) > 1;
  x.failed[kCosineRangeLimb2B] = magnitude(c[3]) > 1;
  if constexpr (std::is_same_v<T, double>) {
    x.failed[kNoWindowRootLimb1] = !r1.found;
    x.failed[kNoWindowRootLimb2] = !r2.found;
  } else {
    x.failed[kNoWindowRootLimb1] = ~r1.found;
    x.failed[kNoWindowRootLimb2] = ~r2.found;
  }
  return x;
}

// Crank angles that close both loops for a mechanism roll and pitch. On failure the angles are
// not written. A NaN roll or pitch reaches the root selection with NaN roots and stops there.
inline int solveCranks(const LegGeometry& g, double roll, double pitch, PositionWork& w, double& alpha1,
                       double& alpha2) {
  w.Rx = rotX(roll);
  w.Ry = rotY(pitch);
  const double cr = w.Rx(1, 1), sr = w.Rx(2, 1), cp = w.Ry(0, 0), sp = w.Ry(0, 2);
  footPoint(cr, sr, cp, sp, g.P1, w.OP1.data());
  footPoint(cr, sr, cp, sp, g.P2, w.OP2.data());

  const double y1 = g.side * g.AB;
  const Closure k1(w.OP1, g.BC, g.OA1, g.C1P1, y1);
  const Closure k2(w.OP2, g.BC, g.OA2, g.C2P2, -y1);
  double c[4];  // a limb that cannot reach gets NaN roots, which no later check hides
  k1.roots(c[0], c[1]);
  k2.roots(c[2], c[3]);
  const RootChoice<double> r1 = chooseRoot<double>(k1, c[0], c[1]), r2 = chooseRoot<double>(k2, c[2], c[3]);
  const int status = positionChecks<double>(k1, k2, c, r1, r2).status();
  if (status != kSolved) return status;
  alpha1 = k1.angle(r1);
  alpha2 = k2.angle(r2);
  return kSolved;
}

// ---- Estimator network ----

// Roll and mechanism pitch of the right ankle for two crank angles, in single precision. The left
// ankle is the mirror image: same pitch, negated roll.
inline void network(double alpha1, double alpha2, double& roll, double& pitch) {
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

// The Jacobian (crank rates per joint rate; rows crank 1 and 2, columns pitch and roll) and the
// intermediate results that funcDaltrans keeps as work members.
struct JacobianWork {
  Matrix3d Rx, Ry, R;
  Vector3d Q1, Q2;      // foot points in the shank frame
  Vector3d u1, u2;      // rods, C_i -> Q_i
  Matrix32d axis;       // pitch axis e_y, roll axis R e_x
  Matrix32d JP1, JP2;   // foot point velocities per joint rate
  Vector3d r1, r2;      // cranks, B_i -> C_i
  Matrix2d J;
  Matrix32d JC1, JC2;   // crank end velocities per joint rate
};

inline void jacobian(const LegGeometry& g, double roll, double pitch, double alpha1, double alpha2,
                     JacobianWork& w) {
  w.Rx = rotX(roll);
  w.Ry = rotY(pitch);
  w.R = w.Ry * w.Rx;
  const double cr = w.Rx(1, 1), sr = w.Rx(2, 1), cp = w.Ry(0, 0), sp = w.Ry(0, 2);
  footPoint(cr, sr, cp, sp, g.P1, w.Q1.data());
  footPoint(cr, sr, cp, sp, g.P2, w.Q2.data());

  const double y1 = g.side * g.AB;
  const CrankEnd<double> e1(g.BC, y1, g.OA1, std::cos(alpha1), std::sin(alpha1));
  const CrankEnd<double> e2(g.BC, -y1, g.OA2, std::cos(alpha2), std::sin(alpha2));
  w.r1 = Vector3d(e1.r[0], e1.r[1], e1.r[2]);
  w.r2 = Vector3d(e2.r[0], e2.r[1], e2.r[2]);
  w.u1 = w.Q1 - Vector3d(e1.C[0], e1.C[1], e1.C[2]);
  w.u2 = w.Q2 - Vector3d(e2.C[0], e2.C[1], e2.C[2]);

  w.axis << 0, w.R(0, 0), 1, w.R(1, 0), 0, w.R(2, 0);
  w.JP1 = -skew(w.Q1) * w.axis;
  w.JP2 = -skew(w.Q2) * w.axis;

  // Row i: derivative of |Q_i - C_i| = L_i solved for the crank rate; t_i = e_y x r_i.
  const Vector3d t1(w.r1.z(), 0, -w.r1.x()), t2(w.r2.z(), 0, -w.r2.x());
  w.J.row(0) = (w.u1.transpose() * w.JP1) / w.u1.dot(t1);
  w.J.row(1) = (w.u2.transpose() * w.JP2) / w.u2.dot(t2);
  w.JC1 = t1 * w.J.row(0);
  w.JC2 = t2 * w.J.row(1);
}

}  // namespace daltrans
