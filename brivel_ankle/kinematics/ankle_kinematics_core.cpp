#include "ankle_kinematics_core.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lanes.h"

namespace ankle_kinematics {

using namespace daltrans;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool finite(const double* x) { return std::isfinite(x[0]) && std::isfinite(x[1]); }

// The two crank angles of a joint pose, from the mechanism roll and pitch that setSDes and
// setSState derive from it, by the command path's own solution.
int cranks(const LegGeometry& g, const double* q, double& a1, double& a2) {
  if (!finite(q)) return code(Status::kNotFinite);
  PositionWork w;
  return solveCranks(g, q[1], mechanismPitch(q[0]), w, a1, a2);
}

// The Jacobian at a joint pose, as calcJLeft/calcJRight evaluate it once the position solution
// has put the pose's crank angles into the estimated block.
int jacobianAt(const LegGeometry& g, const double* q, Matrix2d& J) {
  double a1 = 0, a2 = 0;
  const int status = cranks(g, q, a1, a2);
  if (status != kSolved) return status;
  JacobianWork w;
  jacobian(g, q[1], mechanismPitch(q[0]), a1, a2, w);
  J = w.J;
  return kSolved;
}

// 2-norm condition number of a 2x2 matrix from its Frobenius norm and determinant:
// s1^2 + s2^2 = |J|_F^2 and s1 s2 = |det J|, so k = s1/s2 + s2/s1 and s1/s2 = (k + sqrt(k^2 - 4)) / 2.
double condition(const Matrix2d& J) {
  const double det = std::abs(J.determinant());
  if (!std::isfinite(det)) return kNaN;
  if (det == 0) return std::numeric_limits<double>::infinity();
  const double k = J.squaredNorm() / det;
  return 0.5 * (k + std::sqrt(std::max(0.0, (k - 2) * (k + 2))));
}

// cos and sin of a + d from those of a, with d small: the step of a Newton iteration. Taylor
// terms to d^10 are exact to rounding for |d| <= 1/16, which every step inside the workspace is;
// a larger step (a pose far outside it) takes the library's functions of the new angle.
constexpr double kSmallStep = 0.0625;
void turn(double& c, double& s, double angle, double d) {
  if (!(std::abs(d) <= kSmallStep)) {
    c = std::cos(angle), s = std::sin(angle);
    return;
  }
  const double d2 = d * d;
  const double sd = d + d * d2 * (-1.0 / 6 + d2 * (1.0 / 120 + d2 * (-1.0 / 5040 + d2 * (1.0 / 362880))));
  const double cm1 = d2 * (-0.5 + d2 * (1.0 / 24 + d2 * (-1.0 / 720 + d2 * (1.0 / 40320 + d2 * (-1.0 / 3628800)))));
  const double cn = c + (c * cm1 - s * sd);
  s = s + (s * cm1 + c * sd);
  c = cn;
}

// The two loop-closure equations F_i = |R(roll, pitch) P_i - C_i|^2 - L_i^2 with the crank ends
// C_i fixed, and their gradients in (pitch, roll); plain scalars, since this is the inner loop.
struct Loops {
  double C[2][3], P[2][3], Lsq[2];

  Loops(const LegGeometry& g, double a1, double a2) {
    const double y1 = g.side * g.AB;
    const CrankEnd<double> e1(g.BC, y1, g.OA1, std::cos(a1), std::sin(a1));
    const CrankEnd<double> e2(g.BC, -y1, g.OA2, std::cos(a2), std::sin(a2));
    for (int k = 0; k < 3; ++k) C[0][k] = e1.C[k], C[1][k] = e2.C[k], P[0][k] = g.P1[k], P[1][k] = g.P2[k];
    Lsq[0] = g.C1P1 * g.C1P1;
    Lsq[1] = g.C2P2 * g.C2P2;
  }

  // Q = Ry(pitch) Rx(roll) P; the foot point turns with the pitch about e_y and with the roll
  // about R e_x = (cp, 0, -sp).
  void eval(double cr, double sr, double cp, double sp, double F[2], double G[2][2]) const {
    for (int i = 0; i < 2; ++i) {
      const double* p = P[i];
      const double y = cr * p[1] - sr * p[2], z = sr * p[1] + cr * p[2];  // Rx(roll) P
      const double Qx = cp * p[0] + sp * z, Qy = y, Qz = -sp * p[0] + cp * z;
      const double ux = Qx - C[i][0], uy = Qy - C[i][1], uz = Qz - C[i][2];
      F[i] = (ux * ux + uy * uy + uz * uz) - Lsq[i];
      G[i][0] = 2 * (ux * Qz - uz * Qx);
      G[i][1] = 2 * (ux * sp * Qy - uy * (sp * Qx + cp * Qz) + uz * cp * Qy);
    }
  }
};

// Network estimate, then kNewtonSteps full Newton steps on the loops: no test on the way, so
// that every pose costs the same; the closure is judged once, at the end.
std::int32_t exactPose(const LegGeometry& g, const double* qP, double* q) {
  const double a1 = crankAngle(qP[0]), a2 = crankAngle(qP[1]);
  double roll = 0, pitch = 0;
  network(a1, a2, roll, pitch);
  if (g.side < 0) roll = -roll;
  const Loops loops(g, a1, a2);
  double cr = std::cos(roll), sr = std::sin(roll), cp = std::cos(pitch), sp = std::sin(pitch);
  double F[2], G[2][2];
  for (int k = 0; k < kNewtonSteps; ++k) {
    loops.eval(cr, sr, cp, sp, F, G);
    const double inv = 1 / (G[0][0] * G[1][1] - G[0][1] * G[1][0]);
    const double dp = (F[1] * G[0][1] - F[0] * G[1][1]) * inv;
    const double dr = (F[0] * G[1][0] - F[1] * G[0][0]) * inv;
    pitch += dp, roll += dr;
    turn(cp, sp, pitch, dp);
    turn(cr, sr, roll, dr);
  }
  loops.eval(cr, sr, cp, sp, F, G);
  const double t2 = kClosedTolerance * kClosedTolerance;
  const bool closed = F[0] * F[0] <= t2 * (G[0][0] * G[0][0] + G[0][1] * G[0][1]) &&
                      F[1] * F[1] <= t2 * (G[1][0] * G[1][0] + G[1][1] * G[1][1]);
  if (!closed) {  // also a NaN anywhere on the way
    q[0] = q[1] = kNaN;
    return code(Status::kNotConverged);
  }
  q[0] = jointPitch(pitch);
  q[1] = roll;
  return kSolved;
}

}  // namespace

LegGeometry legGeometry(bool left, const double lengths[kLengths]) {
  LegGeometry g = defaultGeometry(left);
  int k = 0;
#define AK_LENGTH(field) g.field = lengths[k++];
  ANKLE_KINEMATICS_LENGTHS(AK_LENGTH)
#undef AK_LENGTH
  return g;
}

// ---- Actuator positions, four poses at a time ----

namespace {

// The position solution of one pose, as the command path computes it.
void actuatorPosition(const LegGeometry& g, const double* q, double* qP, std::int32_t* status) {
  double a1 = 0, a2 = 0;
  *status = cranks(g, q, a1, a2);
  qP[0] = *status == kSolved ? actuatorAngle(a1) : kNaN;
  qP[1] = *status == kSolved ? actuatorAngle(a2) : kNaN;
}

#ifdef AK_LANES
// solveCranks on kLanes poses side by side: the kernels' templates on lanes where the scalar code
// runs them on doubles, and the library calls (sin, cos, acos) and the rare paths (snapping a
// cosine, polishing a root) lane by lane through the scalar kernels. Every lane gets the scalar
// solution's status and bits.
AK_LANE_TARGET __attribute__((flatten)) void solveFour(const LegGeometry& g, const double* q, double* qP,
                                                       std::int32_t* status) {
  const Lanes pitch = gather(q, 2), roll = gather(q + 1, 2), mp = mechanismPitch(pitch);
  Lanes cr, sr, cp, sp;
  for (std::size_t l = 0; l < kLanes; ++l) {
    cr[l] = std::cos(roll[l]), sr[l] = std::sin(roll[l]);
    cp[l] = std::cos(mp[l]), sp[l] = std::sin(mp[l]);
  }
  Lanes OP[2][3];
  footPoint(cr, sr, cp, sp, g.P1, OP[0]);
  footPoint(cr, sr, cp, sp, g.P2, OP[1]);
  const double y1 = g.side * g.AB;
  const ClosureTerms<Lanes> k1(OP[0][0], OP[0][1], OP[0][2], g.BC, g.OA1, g.C1P1, y1);
  const ClosureTerms<Lanes> k2(OP[1][0], OP[1][1], OP[1][2], g.BC, g.OA2, g.C2P2, -y1);
  // The scalar closure of limb i (0 or 1) in lane l, for the rare paths.
  const auto limb = [&](int i, std::size_t l) {
    const Vector3d Q(OP[i][0][l], OP[i][1][l], OP[i][2][l]);
    return i == 0 ? Closure(Q, g.BC, g.OA1, g.C1P1, y1) : Closure(Q, g.BC, g.OA2, g.C2P2, -y1);
  };
  Lanes c[4];  // limb 1 roots a, b; limb 2 roots a, b
  k1.cosines(squareRoot(k1.D), c[0], c[1]);
  k2.cosines(squareRoot(k2.D), c[2], c[3]);
  const Mask beyond = (magnitude(c[0]) > 1) | (magnitude(c[1]) > 1) | (magnitude(c[2]) > 1) |  //
                      (magnitude(c[3]) > 1);
  if (any(beyond)) {  // a root a rounding past +-1: snapped by the scalar closure
    for (std::size_t l = 0; l < kLanes; ++l) {
      if (!beyond[l]) continue;
      limb(0, l).roots(c[0][l], c[1][l]);
      limb(1, l).roots(c[2][l], c[3][l]);
    }
  }
  const RootChoice<Lanes> r1 = chooseRoot(k1, c[0], c[1]), r2 = chooseRoot(k2, c[2], c[3]);
  const SolveChecks<Mask> checks = positionChecks(k1, k2, c, r1, r2);
  const Mask bad = notFinite(pitch) | notFinite(roll);
  Mask failed = bad;
  for (SolveStatus s : kFailureOrder) failed |= checks.failed[s];
  Mask st{};
  if (any(failed)) st = bad ? Mask{} + code(Status::kNotFinite) : checks.status();
  // Every lane's arc cosines, signed without a branch (the sign is a coin toss from pose to pose);
  // the few roots that need polishing are then taken one by one.
  const Mask solved = st == static_cast<int>(kSolved);
  Lanes a1, a2;
  const Lanes c1 = solved ? r1.c : 0, c2 = solved ? r2.c : 0;  // a failed pose calls with 0
  for (std::size_t l = 0; l < kLanes; ++l) a1[l] = std::acos(c1[l]), a2[l] = std::acos(c2[l]);
  a1 = r1.negative ? -a1 : a1;
  a2 = r2.negative ? -a2 : a2;
  const Mask polish1 = solved & (magnitude(r1.f) > k1.roundingFloor());
  const Mask polish2 = solved & (magnitude(r2.f) > k2.roundingFloor());
  if (any(polish1 | polish2)) {
    for (std::size_t l = 0; l < kLanes; ++l) {
      if (polish1[l]) a1[l] = limb(0, l).polish(a1[l], r1.c[l], r1.s[l], r1.f[l]);
      if (polish2[l]) a2[l] = limb(1, l).polish(a2[l], r2.c[l], r2.s[l], r2.f[l]);
    }
  }
  scatter(solved ? actuatorAngle(a1) : kNaN, qP, 2);
  scatter(solved ? actuatorAngle(a2) : kNaN, qP + 1, 2);
  for (std::size_t l = 0; l < kLanes; ++l) status[l] = static_cast<std::int32_t>(st[l]);
}

AK_LANE_TARGET void actuatorPositionsInLanes(const LegGeometry& g, const double* q, std::size_t n, double* qP,
                                             std::int32_t* status) {
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) solveFour(g, q + 2 * i, qP + 2 * i, status + i);
  for (; i < n; ++i) actuatorPosition(g, q + 2 * i, qP + 2 * i, status + i);
}

bool hasLanes() {
  static const bool yes = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return yes;
}
#endif

}  // namespace

bool fourPoseLanes() {
#ifdef AK_LANES
  return hasLanes();
#else
  return false;
#endif
}

void actuatorPositions(const LegGeometry& g, const double* q, std::size_t n, double* qP, std::int32_t* status,
                       Path path) {
#ifdef AK_LANES
  if (path == Path::kFastest && hasLanes()) return actuatorPositionsInLanes(g, q, n, qP, status);
#endif
  (void)path;
  for (std::size_t i = 0; i < n; ++i) actuatorPosition(g, q + 2 * i, qP + 2 * i, status + i);
}

void jointPositions(const LegGeometry& g, const double* qP, std::size_t n, bool exact, double* q,
                    std::int32_t* status) {
  for (std::size_t i = 0; i < n; ++i, qP += 2, q += 2) {
    if (!finite(qP)) {
      q[0] = q[1] = kNaN;
      status[i] = code(Status::kNotFinite);
    } else if (exact) {
      status[i] = exactPose(g, qP, q);
    } else {
      // As setPEst, calcAnkleEstLeft/Right and getSState compute it.
      double roll = 0, pitch = 0;
      network(crankAngle(qP[0]), crankAngle(qP[1]), roll, pitch);
      q[0] = jointPitch(pitch);
      q[1] = g.side < 0 ? -roll : roll;
      status[i] = kSolved;
    }
  }
}

void jacobians(const LegGeometry& g, const double* q, std::size_t n, double* J, double* cond, std::int32_t* status) {
  for (std::size_t i = 0; i < n; ++i, q += 2, J += 4) {
    Matrix2d Ji;
    status[i] = jacobianAt(g, q, Ji);
    if (status[i] != kSolved) {
      std::fill(J, J + 4, kNaN);
      cond[i] = kNaN;
      continue;
    }
    J[0] = Ji(0, 0), J[1] = Ji(0, 1), J[2] = Ji(1, 0), J[3] = Ji(1, 1);
    cond[i] = condition(Ji);
  }
}

// Per pose, the two capacities the Jacobian gives, or NaN where the pose does not solve.
template <typename FromJacobian>
void capacities(const LegGeometry& g, const double* q, std::size_t n, double* capacity, std::int32_t* status,
                FromJacobian fromJacobian) {
  for (std::size_t i = 0; i < n; ++i, q += 2, capacity += 2) {
    Matrix2d J;
    status[i] = jacobianAt(g, q, J);
    if (status[i] != kSolved) {
      capacity[0] = capacity[1] = kNaN;
      continue;
    }
    fromJacobian(J, capacity);
  }
}

void torqueCapacity(const LegGeometry& g, const double* q, std::size_t n, double limit, double* capacity,
                    std::int32_t* status) {
  capacities(g, q, n, capacity, status, [limit](const Matrix2d& J, double* out) {
    // Crank torques (J+)^T tau: a pure pitch torque t gives t * row 0 of J+, a pure roll one row 1.
    const Matrix2d P = pseudoInverse(J);
    out[0] = limit / std::max(std::abs(P(0, 0)), std::abs(P(0, 1)));
    out[1] = limit / std::max(std::abs(P(1, 0)), std::abs(P(1, 1)));
  });
}

void speedCapacity(const LegGeometry& g, const double* q, std::size_t n, double limit, double* capacity,
                   std::int32_t* status) {
  capacities(g, q, n, capacity, status, [limit](const Matrix2d& J, double* out) {
    // Crank speeds J qDotS: a pure pitch rate w gives w * column 0 of J, a pure roll rate column 1.
    out[0] = limit / std::max(std::abs(J(0, 0)), std::abs(J(1, 0)));
    out[1] = limit / std::max(std::abs(J(0, 1)), std::abs(J(1, 1)));
  });
}

}  // namespace ankle_kinematics
