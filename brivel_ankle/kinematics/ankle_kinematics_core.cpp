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

// The longest Newton step, in radians: far from the pose, where G is nearly singular, a full step
// could land a turn or more away.
constexpr double kLongestStep = 0.25;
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
// C_i fixed, and their gradients in (pitch, roll).
struct Loops {
  const LegGeometry& g;
  double C[2][3], Lsq[2];

  Loops(const LegGeometry& g, double a1, double a2) : g(g) {
    const double y1 = g.side * g.AB;
    const CrankEnd<double> e1(g.BC, y1, g.OA1, std::cos(a1), std::sin(a1));
    const CrankEnd<double> e2(g.BC, -y1, g.OA2, std::cos(a2), std::sin(a2));
    for (int k = 0; k < 3; ++k) C[0][k] = e1.C[k], C[1][k] = e2.C[k];
    Lsq[0] = g.C1P1 * g.C1P1;
    Lsq[1] = g.C2P2 * g.C2P2;
  }

  // The foot point turns with the pitch about e_y and with the roll about R e_x = (cp, 0, -sp).
  void eval(double cr, double sr, double cp, double sp, double F[2], double G[2][2]) const {
    for (int i = 0; i < 2; ++i) {
      double Q[3];
      footPoint(cr, sr, cp, sp, i == 0 ? g.P1 : g.P2, Q);
      const double ux = Q[0] - C[i][0], uy = Q[1] - C[i][1], uz = Q[2] - C[i][2];
      F[i] = (ux * ux + uy * uy + uz * uz) - Lsq[i];
      G[i][0] = 2 * (ux * Q[2] - uz * Q[0]);
      G[i][1] = 2 * (ux * sp * Q[1] - uy * (sp * Q[0] + cp * Q[2]) + uz * cp * Q[1]);
    }
  }
};

// Newton on the loops from a mechanism pitch and roll, until both loops close or kNewtonCap
// steps are taken. The working branch is the side of the singular curve (det G = 0) that the
// workspace lies on, where det G has the sign of -g.side; once there, a step that leaves it or does
// not reduce the residuals is halved, so that the estimate neither crosses to the pose beyond the
// curve that has the same cranks nor wanders off where G is nearly singular. The step that closes
// the loops is applied too: it is computed already, and takes the pose from the tolerance to
// rounding. kNotConverged leaves q alone.
std::int32_t newton(const LegGeometry& g, const Loops& loops, double pitch, double roll, double* q) {
  double cr = std::cos(roll), sr = std::sin(roll), cp = std::cos(pitch), sp = std::sin(pitch);
  // The last accepted pose, its cosines and sines and its residual, and the step taken from it.
  double pitch0 = pitch, roll0 = roll, trig0[4] = {}, merit0 = 0, dp = 0, dr = 0;
  bool onBranch = false;
  const double t2 = kClosedTolerance * kClosedTolerance;
  for (int k = 0;; ++k) {
    double F[2], G[2][2];
    loops.eval(cr, sr, cp, sp, F, G);
    const double det = G[0][0] * G[1][1] - G[0][1] * G[1][0];
    const double merit = F[0] * F[0] + F[1] * F[1];
    const bool branch = det * g.side < 0;
    if (k > 0 && !(merit < merit0 && (branch || !onBranch))) {  // also NaN
      if (k == kNewtonCap) break;
      dp *= 0.5, dr *= 0.5;
      pitch = pitch0 + dp, roll = roll0 + dr;
      cr = trig0[0], sr = trig0[1], cp = trig0[2], sp = trig0[3];
      turn(cp, sp, pitch, dp);
      turn(cr, sr, roll, dr);
      continue;
    }
    onBranch = onBranch || branch;
    const double g0 = G[0][0] * G[0][0] + G[0][1] * G[0][1], g1 = G[1][0] * G[1][0] + G[1][1] * G[1][1];
    const double inv = 1 / det;
    dp = (F[1] * G[0][1] - F[0] * G[1][1]) * inv;
    dr = (F[0] * G[1][0] - F[1] * G[0][0]) * inv;
    if (F[0] * F[0] <= t2 * g0 && F[1] * F[1] <= t2 * g1) {  // closed
      if (!branch) break;
      // |det G| / (|G_0| |G_1|) is the sine of the angle between the loops' gradients: where it
      // vanishes, the two poses that have these cranks meet (det J = 0).
      if (!(det * det > kSingularSine * kSingularSine * g0 * g1)) {
        q[0] = q[1] = kNaN;
        return code(Status::kSingular);
      }
      q[0] = jointPitch(pitch + dp);
      q[1] = roll + dr;
      return kSolved;
    }
    if (k == kNewtonCap) break;
    const double longest = std::max(std::abs(dp), std::abs(dr));
    if (longest > kLongestStep) dp *= kLongestStep / longest, dr *= kLongestStep / longest;
    pitch0 = pitch, roll0 = roll, merit0 = merit;
    trig0[0] = cr, trig0[1] = sr, trig0[2] = cp, trig0[3] = sp;
    pitch += dp, roll += dr;
    turn(cp, sp, pitch, dp);
    turn(cr, sr, roll, dr);
  }
  return code(Status::kNotConverged);
}

// The exact estimate from the network's estimate, or from start (a joint pose) where given. The
// network was fitted to the default geometry inside the workspace; where its estimate does not
// lead to the pose (far outside, or on a geometry far from the default), Newton starts again from
// the mechanism's first-order relation (each crank turns with the pitch, and the two turn apart by
// about 0.9 rad per radian of roll), and then from the poses of a coarse grid over the enlarged
// workspace, stopping at the first start that closes the loops on the working branch.
std::int32_t exactPose(const LegGeometry& g, const double* qP, const double* start, double* q) {
  const double a1 = crankAngle(qP[0]), a2 = crankAngle(qP[1]);
  const Loops loops(g, a1, a2);
  double roll = 0, pitch = 0;
  if (start) {
    roll = start[1], pitch = mechanismPitch(start[0]);
  } else {
    network(a1, a2, roll, pitch);
    if (g.side < 0) roll = -roll;
  }
  std::int32_t status = newton(g, loops, pitch, roll, q);
  if (status == code(Status::kNotConverged))
    status = newton(g, loops, mechanismPitch(0.5 * (qP[0] + qP[1])), g.side * (qP[0] - qP[1]) / 1.8, q);
  for (int k = 0; k < 9 && status == code(Status::kNotConverged); ++k)
    status = newton(g, loops, mechanismPitch(-1.2 + 0.9 * (k / 3)), -0.45 + 0.45 * (k % 3), q);
  if (status == code(Status::kNotConverged)) q[0] = q[1] = kNaN;
  return status;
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
                    std::int32_t* status, const double* q0) {
  for (std::size_t i = 0; i < n; ++i, qP += 2, q += 2) {
    const double* start = q0 ? q0 + 2 * i : nullptr;
    if (!finite(qP) || (exact && start && !finite(start))) {
      q[0] = q[1] = kNaN;
      status[i] = code(Status::kNotFinite);
    } else if (exact) {
      status[i] = exactPose(g, qP, start, q);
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

// Whether J is singular within rounding: its determinant below kSingularDeterminant of its terms.
bool singular(const Matrix2d& J) {
  const double scale = std::abs(J(0, 0) * J(1, 1)) + std::abs(J(0, 1) * J(1, 0));
  return !(std::abs(J.determinant()) > kSingularDeterminant * scale);
}

// Per pose, the two capacities the Jacobian gives, with kSingular where it is singular within
// rounding, or NaN where the pose does not solve.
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
    if (singular(J)) status[i] = code(Status::kSingular);
  }
}

void torqueCapacity(const LegGeometry& g, const double* q, std::size_t n, double limit, double* capacity,
                    std::int32_t* status) {
  capacities(g, q, n, capacity, status, [limit](const Matrix2d& J, double* out) {
    // The crank torques t that give the joint torque tau = J^T t are J^-T tau: a pure pitch torque x
    // takes x * row 0 of J^-1 = x * row 0 of adj(J) / det J, a pure roll torque row 1. Formed from
    // the adjugate, the capacity limit |det J| / max |adj row| goes to 0 with det J, where no crank
    // torques give a pure joint torque.
    const double det = std::abs(J.determinant());
    const double pitch = std::max(std::abs(J(1, 1)), std::abs(J(0, 1)));
    const double roll = std::max(std::abs(J(1, 0)), std::abs(J(0, 0)));
    out[0] = det == 0 ? 0 : limit * det / pitch;
    out[1] = det == 0 ? 0 : limit * det / roll;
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
