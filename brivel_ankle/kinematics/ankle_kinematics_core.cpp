#include "ankle_kinematics_core.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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

// The two loop-closure equations F_i = |R(roll, pitch) P_i - C_i|^2 - L_i^2 with the crank ends
// C_i fixed, and their gradients in (pitch, roll).
struct Loops {
  static constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
  const LegGeometry& g;
  double C[2][3], Lsq[2], floor2[2];  // floor2: the square of each residual's rounding

  Loops(const LegGeometry& g, double a1, double a2) : g(g) {
    const double y1 = g.side * g.AB;
    const CrankEnd<double> e1(g.BC, y1, g.OA1, std::cos(a1), std::sin(a1));
    const CrankEnd<double> e2(g.BC, -y1, g.OA2, std::cos(a2), std::sin(a2));
    for (int k = 0; k < 3; ++k) C[0][k] = e1.C[k], C[1][k] = e2.C[k];
    Lsq[0] = g.C1P1 * g.C1P1;
    Lsq[1] = g.C2P2 * g.C2P2;
    for (int i = 0; i < 2; ++i) floor2[i] = (4 * kEpsilon * Lsq[i]) * (4 * kEpsilon * Lsq[i]);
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

// The signed singularity sine of the loops' gradients G (rows loop 1, 2; columns pitch, roll):
// det G / (|G_0| |G_1|), positive on the workspace's side, where det G has the sign of -side.
double signedSine(const LegGeometry& g, const double G[2][2]) {
  const double det = G[0][0] * G[1][1] - G[0][1] * G[1][0];
  const double norms = std::sqrt((G[0][0] * G[0][0] + G[0][1] * G[0][1]) * (G[1][0] * G[1][0] + G[1][1] * G[1][1]));
  return -g.side * det / norms;
}

// The singularity sine at a joint pose with its crank angles: the one measure every function uses.
double sineAt(const LegGeometry& g, const double* q, double a1, double a2) {
  const double pitch = mechanismPitch(q[0]), roll = q[1];
  double F[2], G[2][2];
  Loops(g, a1, a2).eval(std::cos(roll), std::sin(roll), std::cos(pitch), std::sin(pitch), F, G);
  return signedSine(g, G);
}

// The Jacobian at a joint pose, as calcJLeft/calcJRight evaluate it once the position solution
// has put the pose's crank angles into the estimated block, and the pose's singularity sine.
int jacobianAt(const LegGeometry& g, const double* q, Matrix2d& J, double* sine = nullptr) {
  double a1 = 0, a2 = 0;
  const int status = cranks(g, q, a1, a2);
  if (status != kSolved) return status;
  JacobianWork w;
  jacobian(g, q[1], mechanismPitch(q[0]), a1, a2, w);
  J = w.J;
  if (sine) *sine = sineAt(g, q, a1, a2);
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

// Newton on the loops from a mechanism pitch and roll, until both loops close (kSolved, the joint
// pose in q) or kNewtonCap steps are taken (kNotConverged, q left alone). The working branch is the
// side of the singular curve (det G = 0) that the workspace lies on, where det G has the sign of
// -g.side; once there, a step that leaves it or does not reduce the residuals is halved, so that
// the search neither crosses to the pose beyond the curve that has the same cranks nor wanders off
// where G is nearly singular. The step that closes the loops is applied too: it is computed
// already, and takes the pose from the tolerance to rounding. Whether the pose is the robot's is
// for the mode's check to say; sine is the singularity sine where the loops closed.
std::int32_t newton(const LegGeometry& g, const Loops& loops, double pitch, double roll, double* q, double& sine) {
  double cr = std::cos(roll), sr = std::sin(roll), cp = std::cos(pitch), sp = std::sin(pitch);
  // The last accepted pose, its cosines and sines and its residual, and the step taken from it.
  double pitch0 = pitch, roll0 = roll, trig0[4] = {}, merit0 = 0, dp = 0, dr = 0;
  bool onBranch = false;
  const double t2 = kClosedTolerance * kClosedTolerance;
  // Beside a singular pose Newton only halves its error each step, and the cap comes first: a pose
  // within 1e-6 rad of closing there is reported kSingular, so that the caller knows one is near.
  const auto capped = [&](const double F[2], const double G[2][2]) {
    const double g0 = G[0][0] * G[0][0] + G[0][1] * G[0][1], g1 = G[1][0] * G[1][0] + G[1][1] * G[1][1];
    sine = signedSine(g, G);
    if (!(std::abs(sine) <= kSingularSine && F[0] * F[0] <= 1e-12 * g0 && F[1] * F[1] <= 1e-12 * g1))
      return code(Status::kNotConverged);
    q[0] = jointPitch(pitch), q[1] = roll;
    return code(Status::kSingular);
  };
  for (int k = 0;; ++k) {
    double F[2], G[2][2];
    loops.eval(cr, sr, cp, sp, F, G);
    const double det = G[0][0] * G[1][1] - G[0][1] * G[1][0];
    const double merit = F[0] * F[0] + F[1] * F[1];
    const bool branch = det * g.side < 0;
    if (k > 0 && !(merit < merit0 && (branch || !onBranch))) {  // also NaN
      if (k == kNewtonCap) return capped(F, G);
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
    // Closed: the step is below kLastStep times the singularity sine, or each residual is within
    // kClosedTolerance of an angle, or at the rounding of its terms where a loop's gradient is too
    // short for that.
    const double longest = std::max(std::abs(dp), std::abs(dr));
    const bool small = longest * longest * g0 * g1 <= kLastStep * kLastStep * det * det;
    if (small ||
        (F[0] * F[0] <= std::max(t2 * g0, loops.floor2[0]) && F[1] * F[1] <= std::max(t2 * g1, loops.floor2[1]))) {
      // Beside a singular pose the last step is no longer small: the pose stays where it closed.
      q[0] = jointPitch(small ? pitch + dp : pitch);
      q[1] = small ? roll + dr : roll;
      sine = signedSine(g, G);
      return kSolved;
    }
    if (k == kNewtonCap) return capped(F, G);
    if (longest > kLongestStep) dp *= kLongestStep / longest, dr *= kLongestStep / longest;
    pitch0 = pitch, roll0 = roll, merit0 = merit;
    trig0[0] = cr, trig0[1] = sr, trig0[2] = cp, trig0[3] = sp;
    pitch += dp, roll += dr;
    turn(cp, sp, pitch, dp);
    turn(cr, sr, roll, dr);
  }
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

// ---- The robot's assembly mode ----

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTurn = 2 * kPi;

// An angle in [-pi, pi); one already there keeps its bits.
double principal(double x) { return x - kTurn * std::floor((x + kPi) / kTurn); }

// The assembly mode of one geometry on its grid (see kModeNodes), with an index of where its nodes'
// actuator positions lie: buckets of kBucket rad over actuator space, each listing the nodes whose
// reach (the actuator positions of the grid cells around the node, with margin) covers it, so that
// every pose of the mode that has some actuator positions lies near a node that the bucket of
// those positions lists.
class Mode {
 public:
  static constexpr int kN = kModeNodes;
  static constexpr double kStep = kTurn / kN;
  // Actuator positions of solved poses lie within the window less the crank offset.
  static constexpr double kOrigin = -2.0, kBucket = 0.04;
  static constexpr int kBuckets = 84;
  // Nodes farther apart than this (in grid steps) stand for different poses.
  static constexpr int kApart = 6;
  // The least singularity sine at which a node at the edge of what the command path solves is
  // trusted to predict (see slope).
  static constexpr double kEdgeSine = 0.6;

  explicit Mode(const LegGeometry& g) : geometry(g) {
    const std::size_t nodes = std::size_t{kN} * kN;
    std::vector<double> q(2 * nodes);
    std::vector<std::int32_t> status(nodes);
    image.assign(2 * nodes, kNaN);
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j) q[2 * id(i, j)] = node(i), q[2 * id(i, j) + 1] = node(j);
    actuatorPositions(g, q.data(), nodes, image.data(), status.data());
    std::vector<std::uint8_t> positive(nodes, 0);
    for (std::size_t k = 0; k < nodes; ++k)
      positive[k] = status[k] == kSolved &&
                    sineAt(g, &q[2 * k], crankAngle(image[2 * k]), crankAngle(image[2 * k + 1])) > 0;
    // The component of the zero pose on the torus, nodes diagonal to each other connected too, so
    // that a channel narrower than the grid does not cut off the part of the mode beyond it.
    std::vector<std::uint8_t> member(nodes, 0);
    std::vector<std::uint32_t> stack;
    const std::size_t zero = id(kN / 2, kN / 2);
    if (positive[zero]) member[zero] = 1, stack.push_back(static_cast<std::uint32_t>(zero));
    while (!stack.empty()) {
      const int i = static_cast<int>(stack.back() / kN), j = static_cast<int>(stack.back() % kN);
      stack.pop_back();
      const int next[8][2] = {{i + 1, j}, {i - 1, j}, {i, j + 1}, {i, j - 1},
                              {i + 1, j + 1}, {i + 1, j - 1}, {i - 1, j + 1}, {i - 1, j - 1}};
      for (const auto& n : next) {
        const std::size_t k = id(n[0], n[1]);
        if (positive[k] && !member[k]) member[k] = 1, stack.push_back(static_cast<std::uint32_t>(k));
      }
    }
    // A cell is near the mode where one of its corners is a member.
    cells.assign(nodes, 0);
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j)
        cells[id(i, j)] = member[id(i, j)] | member[id(i + 1, j)] | member[id(i, j + 1)] | member[id(i + 1, j + 1)];
    index(member);
  }

  bool same(const LegGeometry& g) const {
#define AK_SAME_FIELD(type, name) &&g.name == geometry.name
    return g.side == geometry.side DALTRANS_LEG_GEOMETRY(AK_SAME_FIELD);
#undef AK_SAME_FIELD
  }

  // Whether a corner of the grid cell of joint pose q (in [-pi, pi)) lies in the mode.
  bool near(const double* q) const { return cells[static_cast<std::size_t>(cell(q[0])) * kN + cell(q[1])]; }

  // The bucket of actuator positions qP, or -1 outside the index.
  int bucket(const double* qP) const {
    const double x = (qP[0] - kOrigin) / kBucket, y = (qP[1] - kOrigin) / kBucket;
    if (!(x >= 0 && x < kBuckets && y >= 0 && y < kBuckets)) return -1;
    return static_cast<int>(x) * kBuckets + static_cast<int>(y);
  }
  bool empty(int b) const { return b < 0 || first[b] == first[b + 1]; }

  // Whether q, a pose of the mode with actuator positions qP (in bucket b), is the only one there:
  // the bucket's nodes predict one pose, and every suspect whose reach covers qP lies within kApart
  // steps of q (one that does not cover it has no pose of qP in the cells around it).
  bool single(int b, const double* qP, const double* q) const {
    if (b < 0 || apart[b]) return false;
    for (std::uint32_t k = suspectsFirst[b]; k < suspectsFirst[b + 1]; ++k) {
      const std::uint32_t v = suspects[k];
      const double at[2] = {node(static_cast<int>(v / kN)), node(static_cast<int>(v % kN))};
      if (!apartLess(at, q) && covers(v, qP)) return false;
    }
    return true;
  }

  // Calls start(pitch, roll) with the joint poses of the nodes of bucket b whose reach covers qP,
  // those whose actuator positions lie nearest qP first, but not twice within kApart steps of one
  // another or of the poses in skip (n of them), and at most `most` times.
  template <typename Start>
  void nodesNear(int b, const double* qP, const double (*skip)[2], int n, int most, Start start) const {
    constexpr int kKept = 64;
    std::pair<double, std::uint32_t> near[kKept];
    int kept = 0;
    for (std::uint32_t k = first[b]; k < first[b + 1]; ++k) {
      const std::uint32_t v = entries[k];
      const double d = distance(v, qP);
      if (!(d <= reach[v])) continue;
      if (kept < kKept) {
        near[kept++] = {d, v};
      } else {
        auto* worst = std::max_element(near, near + kKept);
        if (d < worst->first) *worst = {d, v};
      }
    }
    std::sort(near, near + kept);
    double tried[kKept][2];
    int count = 0;
    for (int k = 0; k < kept && count < most; ++k) {
      const double at[2] = {node(static_cast<int>(near[k].second / kN)), node(static_cast<int>(near[k].second % kN))};
      bool close = false;
      for (int s = 0; s < n && !close; ++s) close = apartLess(at, skip[s]);
      for (int s = 0; s < count && !close; ++s) close = apartLess(at, tried[s]);
      if (close) continue;
      tried[count][0] = at[0], tried[count][1] = at[1], ++count;
      start(at[0], at[1]);
    }
  }

 private:
  static double node(int i) { return -kPi + i * kStep; }
  static std::size_t id(int i, int j) {
    return static_cast<std::size_t>((i % kN + kN) % kN) * kN + static_cast<std::size_t>((j % kN + kN) % kN);
  }
  static int cell(double x) { return std::min(kN - 1, std::max(0, static_cast<int>(std::floor((x + kPi) / kStep)))); }
  // How far node v's actuator positions lie from qP, and whether its reach covers qP.
  double distance(std::uint32_t v, const double* qP) const {
    return std::max(std::abs(image[2 * v] - qP[0]), std::abs(image[2 * v + 1] - qP[1]));
  }
  bool covers(std::uint32_t v, const double* qP) const { return distance(v, qP) <= reach[v]; }
  static bool apartLess(const double* a, const double* b) {
    return std::abs(principal(a[0] - b[0])) <= kApart * kStep && std::abs(principal(a[1] - b[1])) <= kApart * kStep;
  }

  // The Jacobian of the map at node (i, j) (rows the two actuators, columns pitch and roll), for
  // predict: from central differences of the map, or where a neighbour does not solve (at the edge
  // of what the command path solves) the command path's own Jacobian at the node, if the node lies
  // well away from the singular curves (sine above kEdgeSine; nearer, a fold of the map can hide
  // a second pose just beyond the edge). NaN where neither holds.
  std::array<double, 4> slope(int i, int j) const {
    std::array<double, 4> J;
    bool edge = false;
    for (int c = 0; c < 2; ++c) {  // column c: pitch, then roll
      const double* up = &image[2 * (c ? id(i, j + 1) : id(i + 1, j))];
      const double* down = &image[2 * (c ? id(i, j - 1) : id(i - 1, j))];
      J[c] = (up[0] - down[0]) / (2 * kStep), J[2 + c] = (up[1] - down[1]) / (2 * kStep);
      edge = edge || std::isnan(up[0]) || std::isnan(down[0]);
    }
    if (!edge) return J;
    const double q[2] = {node(i), node(j)};
    Matrix2d A;
    double sine = 0;
    if (jacobianAt(geometry, q, A, &sine) != kSolved || !(sine > kEdgeSine)) J.fill(kNaN);
    else J = {A(0, 0), A(0, 1), A(1, 0), A(1, 1)};
    return J;
  }

  // The step from node v to the pose whose actuator positions are qP, by the node's Jacobian J (see
  // slope); false where J is NaN or its rows are within 0.05 of parallel, where a linear step says
  // little.
  bool predict(std::size_t v, const std::array<double, 4>& J, const double* qP, double* step) const {
    const double det = J[0] * J[3] - J[1] * J[2];
    const double norms = std::sqrt((J[0] * J[0] + J[1] * J[1]) * (J[2] * J[2] + J[3] * J[3]));
    if (!(std::abs(det) > 0.05 * norms)) return false;  // also NaN
    const double e0 = qP[0] - image[2 * v], e1 = qP[1] - image[2 * v + 1];
    step[0] = (J[3] * e0 - J[1] * e1) / det;
    step[1] = (J[0] * e1 - J[2] * e0) / det;
    return true;
  }

  // Each node's reach: 1.5 times the farthest that the actuator positions of its eight neighbours
  // (those that solve) lie from its own, which bounds those of every pose in the cells around it;
  // then the buckets, and which of them list nodes of different poses.
  void index(const std::vector<std::uint8_t>& member) {
    const std::size_t nodes = member.size();
    reach.assign(nodes, 0.f);
    std::vector<std::uint32_t> count(std::size_t{kBuckets} * kBuckets + 1, 0);
    auto span = [&](std::size_t v, int& x0, int& x1, int& y0, int& y1) {
      const double r = reach[v];
      x0 = std::max(0, static_cast<int>(std::floor((image[2 * v] - r - kOrigin) / kBucket)));
      x1 = std::min(kBuckets - 1, static_cast<int>(std::floor((image[2 * v] + r - kOrigin) / kBucket)));
      y0 = std::max(0, static_cast<int>(std::floor((image[2 * v + 1] - r - kOrigin) / kBucket)));
      y1 = std::min(kBuckets - 1, static_cast<int>(std::floor((image[2 * v + 1] + r - kOrigin) / kBucket)));
    };
    for (std::size_t v = 0; v < nodes; ++v) {
      if (!member[v]) continue;
      const int i = static_cast<int>(v / kN), j = static_cast<int>(v % kN);
      double far = 0;
      for (int di = -1; di <= 1; ++di)
        for (int dj = -1; dj <= 1; ++dj) {
          const std::size_t u = id(i + di, j + dj);
          const double d = std::max(std::abs(image[2 * u] - image[2 * v]), std::abs(image[2 * u + 1] - image[2 * v + 1]));
          if (std::isfinite(d)) far = std::max(far, d);
        }
      reach[v] = static_cast<float>(std::min(0.5, 1.5 * (far > 0 ? far : 2 * kStep)) + 1e-6);
      int x0, x1, y0, y1;
      span(v, x0, x1, y0, y1);
      for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y) ++count[x * kBuckets + y + 1];
    }
    first.assign(count.size(), 0);
    for (std::size_t b = 1; b < count.size(); ++b) first[b] = first[b - 1] + count[b];
    entries.assign(first.back(), 0);
    std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
    for (std::size_t v = 0; v < nodes; ++v) {
      if (!member[v]) continue;
      int x0, x1, y0, y1;
      span(v, x0, x1, y0, y1);
      for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y) entries[fill[x * kBuckets + y]++] = static_cast<std::uint32_t>(v);
    }
    // A bucket may hold the actuator positions of two poses of the mode where its nodes predict
    // (see predict) poses for it that fall into separate groups. A node's prediction is affine in
    // the actuator positions, so those of every point of the bucket lie in the box of its corners'
    // predictions; nodes whose boxes overlap (within kApart steps) predict the same pose. Nodes
    // whose prediction is not to be trusted (near a singular curve, where the actuator positions
    // hardly change with the roll and a chain of neighbours can link two poses, or at the edge of
    // what the command path solves near one; see slope) are kept as the bucket's suspects: a pose
    // found far from one of them may not be the only one. Nodes that predict no pose within two
    // cells of themselves do not count.
    apart.assign(count.size() - 1, 0);
    suspectsFirst.assign(count.size(), 0);
    suspects.clear();
    std::vector<std::array<double, 4>> boxes;  // lo and hi of pitch and roll, from the first node
    std::vector<std::uint32_t> group;
    std::vector<std::array<double, 4>> slopes(nodes);
    for (std::size_t v = 0; v < nodes; ++v)
      if (member[v]) slopes[v] = slope(static_cast<int>(v / kN), static_cast<int>(v % kN));
    for (std::size_t b = 0; b + 1 < first.size(); ++b) {
      const double x = kOrigin + static_cast<double>(b / kBuckets) * kBucket;
      const double y = kOrigin + static_cast<double>(b % kBuckets) * kBucket;
      const double corners[4][2] = {{x, y}, {x + kBucket, y}, {x, y + kBucket}, {x + kBucket, y + kBucket}};
      boxes.clear();
      double origin[2] = {0, 0};
      for (std::uint32_t k = first[b]; k < first[b + 1]; ++k) {
        const int i = static_cast<int>(entries[k] / kN), j = static_cast<int>(entries[k] % kN);
        double steps[4][2] = {};
        bool trusted = true, near = false;
        for (int c = 0; c < 4 && trusted; ++c) {
          trusted = predict(entries[k], slopes[entries[k]], corners[c], steps[c]);
          near = near || std::max(std::abs(steps[c][0]), std::abs(steps[c][1])) <= 2 * kStep;
        }
        if (!trusted) {
          suspects.push_back(entries[k]);
          continue;
        }
        if (!near) continue;
        if (boxes.empty()) origin[0] = node(i), origin[1] = node(j);
        std::array<double, 4> box = {kPi, -kPi, kPi, -kPi};
        for (int c = 0; c < 4; ++c)
          for (int m = 0; m < 2; ++m) {
            // relative to the first node, so that the torus's seam does not split a group
            const double d = principal(node(m ? j : i) + steps[c][m] - origin[m]);
            box[2 * m] = std::min(box[2 * m], d), box[2 * m + 1] = std::max(box[2 * m + 1], d);
          }
        boxes.push_back(box);
      }
      suspectsFirst[b + 1] = static_cast<std::uint32_t>(suspects.size());
      if (boxes.size() < 2) continue;
      group.resize(boxes.size());
      for (std::uint32_t k = 0; k < group.size(); ++k) group[k] = k;
      auto root = [&](std::uint32_t k) {
        while (group[k] != k) k = group[k] = group[group[k]];
        return k;
      };
      const double slack = kApart * kStep;
      for (std::uint32_t k = 0; k < boxes.size(); ++k)
        for (std::uint32_t l = k + 1; l < boxes.size(); ++l)
          if (boxes[k][0] <= boxes[l][1] + slack && boxes[l][0] <= boxes[k][1] + slack &&
              boxes[k][2] <= boxes[l][3] + slack && boxes[l][2] <= boxes[k][3] + slack)
            group[root(k)] = root(l);
      for (std::uint32_t k = 1; k < boxes.size() && !apart[b]; ++k) apart[b] = root(k) != root(0);
    }
  }

  LegGeometry geometry;
  std::vector<std::uint8_t> cells, apart;  // per grid cell: near the mode; per bucket
  std::vector<std::uint32_t> suspectsFirst, suspects;  // per bucket, as first and entries
  std::vector<double> image;  // actuator positions of every node, NaN where it does not solve
  std::vector<float> reach;
  std::vector<std::uint32_t> first, entries;
};

// The mode of a geometry, mapped once and kept for the last few geometries asked for. It is built
// outside the lock, so that threads on other geometries do not wait; an entry is published whole.
std::shared_ptr<const Mode> modeOf(const LegGeometry& g) {
  static std::mutex lock;
  static std::vector<std::shared_ptr<const Mode>> kept;  // newest last
  {
    const std::lock_guard<std::mutex> hold(lock);
    for (const auto& m : kept)
      if (m->same(g)) return m;
  }
  auto made = std::make_shared<const Mode>(g);
  const std::lock_guard<std::mutex> hold(lock);
  kept.push_back(made);
  if (kept.size() > 8) kept.erase(kept.begin());
  return made;
}

// What the one check of the mode says of a closed pose.
enum class Verdict { kRobot, kSingular, kElsewhere };

// The check every candidate of the exact estimate passes through: the pose (in [-pi, pi)) is the
// robot's when the command path solves it, giving the actuator positions qP back to kRoundTrip
// (so both cranks lie in the window, each on the branch the command path picks), its singularity
// sine (as the search closed the loops there) is above kSingularSine and it lies in the mode's
// component.
// back and solved are the actuator positions of q and whether the command path solves it.
Verdict check(const Mode& mode, const double* qP, const double* q, double sine, const double* back, bool solved) {
  if (!(solved && std::abs(back[0] - qP[0]) <= kRoundTrip && std::abs(back[1] - qP[1]) <= kRoundTrip))
    return Verdict::kElsewhere;
  if (!mode.near(q)) return Verdict::kElsewhere;
  if (sine > kSingularSine) return Verdict::kRobot;
  return std::abs(sine) <= kSingularSine ? Verdict::kSingular : Verdict::kElsewhere;
}

// The check with the command path's own solution of q, pose by pose.
Verdict check(const LegGeometry& g, const Mode& mode, const double* qP, const double* q, double sine) {
  double back[2];
  std::int32_t status;
  actuatorPosition(g, q, back, &status);
  return check(mode, qP, q, sine, back, status == kSolved);
}

// The bucket of qP where its pose has to be searched for, or -1 where it is refused at once
// (NO_POSE in status).
int searched(const Mode& mode, const double* qP, std::int32_t& status) {
  const bool inWindow = std::abs(crankAngle(qP[0])) <= kWindow && std::abs(crankAngle(qP[1])) <= kWindow;
  const int b = inWindow ? mode.bucket(qP) : -1;
  if (!mode.empty(b)) return b;
  status = code(Status::kNoPose);
  return -1;
}

// The first start of the exact estimate: the warm start where given and finite, else the network's
// estimate. As newton: the pose it closes (kSolved) or the singular pose it was closing on
// (kSingular), in [-pi, pi), with its singularity sine; NaN where it ends kNotConverged.
std::int32_t firstStart(const LegGeometry& g, const double* qP, const double* start, double* c, double& sine) {
  const double a1 = crankAngle(qP[0]), a2 = crankAngle(qP[1]);
  double pitch = 0, roll = 0;
  if (start && std::isfinite(start[0]) && std::isfinite(start[1])) {
    pitch = start[0], roll = start[1];
  } else {
    network(a1, a2, roll, pitch);
    pitch = jointPitch(pitch), roll = g.side < 0 ? -roll : roll;
  }
  const std::int32_t closed = newton(g, Loops(g, a1, a2), mechanismPitch(pitch), roll, c, sine);
  if (closed == code(Status::kNotConverged)) {
    c[0] = c[1] = kNaN;
  } else {
    c[0] = principal(c[0]), c[1] = principal(c[1]);
  }
  return closed;
}

// The full search for the pose of qP (in bucket b, which searched lets through), past the first
// start: first is the pose that start reached (see firstStart) and verdict what the check said of
// it. Then the network's estimate where the first start was a warm one, then the mode's nodes near
// qP; every closed pose goes through check. Where the map does not show the pose found to be the
// only one, the nodes away from it whose actuator positions lie near qP are tried too, so that a
// second pose of the mode is not missed. Rare, and kept out of the loop that calls it.
__attribute__((noinline)) std::int32_t exactPose(const LegGeometry& g, const Mode& mode, const double* qP, int b,
                                                const double* start, const double* first, Verdict verdict,
                                                double* q) {
  q[0] = q[1] = kNaN;
  const double a1 = crankAngle(qP[0]), a2 = crankAngle(qP[1]);
  const Loops loops(g, a1, a2);
  double found[2][2];  // the first pose of the mode found, and a second one
  int poses = 0;
  const auto same = [](const double* a, const double* b) {
    return std::max(std::abs(principal(a[0] - b[0])), std::abs(principal(a[1] - b[1]))) <= 1e-9;
  };
  bool singular = false;
  const auto take = [&](const double* c, Verdict v) {
    switch (v) {
      case Verdict::kRobot:
        if (poses == 0 || (poses == 1 && !same(c, found[0]))) {
          found[poses][0] = c[0], found[poses][1] = c[1], ++poses;
        }
        break;
      case Verdict::kSingular:
        singular = true;
        break;
      case Verdict::kElsewhere:
        break;
    }
  };
  auto from = [&](double jointPitch, double roll) {
    double c[2], sine = 0;
    const std::int32_t closed = newton(g, loops, mechanismPitch(jointPitch), roll, c, sine);
    if (closed == code(Status::kNotConverged)) return;
    c[0] = principal(c[0]), c[1] = principal(c[1]);
    if (poses == 1 && closed == kSolved && same(c, found[0])) return;  // checked already
    take(c, closed == code(Status::kSingular) ? (mode.near(c) ? Verdict::kSingular : Verdict::kElsewhere)
                                              : check(g, mode, qP, c, sine));
  };
  take(first, verdict);
  if (poses == 0 && start && std::isfinite(start[0]) && std::isfinite(start[1])) {
    double roll = 0, pitch = 0;  // the warm start led nowhere: the network's estimate next
    network(a1, a2, roll, pitch);
    from(jointPitch(pitch), g.side < 0 ? -roll : roll);
  }
  if (poses == 0) {
    mode.nodesNear(b, qP, nullptr, 0, 12, [&](double p, double r) {
      if (poses == 0) from(p, r);
    });
  }
  if (poses == 1 && !mode.single(b, qP, found[0])) {
    mode.nodesNear(b, qP, found, 1, 12, [&](double p, double r) {
      if (poses == 1 && !singular) from(p, r);
    });
  }
  if (poses == 0) return code(singular ? Status::kSingular : Status::kNotConverged);
  q[0] = found[0][0], q[1] = found[0][1];
  // A pose within kSingularSine of the curve beside the one found may be the robot's too.
  return code(poses == 1 && !singular ? Status::kSolved : Status::kAmbiguous);
}

}  // namespace

void jointPositions(const LegGeometry& g, const double* qP, std::size_t n, bool exact, double* q,
                    std::int32_t* status, const double* q0) {
  if (n == 0) return;
  if (!exact) {
    for (std::size_t i = 0; i < n; ++i, qP += 2, q += 2) {
      if (!finite(qP)) {
        q[0] = q[1] = kNaN;
        status[i] = code(Status::kNotFinite);
      } else if (!(std::abs(crankAngle(qP[0])) <= kWindow && std::abs(crankAngle(qP[1])) <= kWindow)) {
        q[0] = q[1] = kNaN;  // the network was never meant for cranks the command path cannot give
        status[i] = code(Status::kNoPose);
      } else {
        // As setPEst, calcAnkleEstLeft/Right and getSState compute it.
        double roll = 0, pitch = 0;
        network(crankAngle(qP[0]), crankAngle(qP[1]), roll, pitch);
        q[0] = jointPitch(pitch);
        q[1] = g.side < 0 ? -roll : roll;
        status[i] = kSolved;
      }
    }
    return;
  }
  // In chunks: the first start of every pose, then the round trips of the poses they reach four at
  // a time, then the check; a pose that does not pass it at once, or whose actuator positions the
  // map does not show to be another pose's too, is searched for in full.
  const std::shared_ptr<const Mode> mode = modeOf(g);
  constexpr std::size_t kChunk = 256;
  double first[2 * kChunk], back[2 * kChunk], sine[kChunk];
  std::int32_t closed[kChunk], solved[kChunk];
  int buckets[kChunk];  // of the poses searched for; -1 for the others
  for (std::size_t base = 0; base < n; base += kChunk) {
    const std::size_t m = std::min(kChunk, n - base);
    const double* in = qP + 2 * base;
    double* out = q + 2 * base;
    std::int32_t* st = status + base;
    for (std::size_t i = 0; i < m; ++i) {
      const bool given = finite(in + 2 * i);
      buckets[i] = given ? searched(*mode, in + 2 * i, st[i]) : -1;
      if (buckets[i] >= 0) {
        closed[i] = firstStart(g, in + 2 * i, q0 ? q0 + 2 * (base + i) : nullptr, first + 2 * i, sine[i]);
      } else {
        if (!given) st[i] = code(Status::kNotFinite);
        out[2 * i] = out[2 * i + 1] = first[2 * i] = first[2 * i + 1] = kNaN;
      }
    }
    actuatorPositions(g, first, m, back, solved);
    for (std::size_t i = 0; i < m; ++i) {
      const int b = buckets[i];
      if (b < 0) continue;
      const double* at = in + 2 * i;
      const double* pose = first + 2 * i;
      const Verdict verdict =
          closed[i] == kSolved ? check(*mode, at, pose, sine[i], back + 2 * i, solved[i] == kSolved)
          : closed[i] == code(Status::kSingular) && mode->near(pose) ? Verdict::kSingular
                                                                     : Verdict::kElsewhere;
      if (verdict == Verdict::kRobot && mode->single(b, at, pose)) {
        out[2 * i] = pose[0], out[2 * i + 1] = pose[1];
        st[i] = kSolved;
      } else {
        st[i] = exactPose(g, *mode, at, b, q0 ? q0 + 2 * (base + i) : nullptr, pose, verdict, out + 2 * i);
      }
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

void singularity(const LegGeometry& g, const double* q, std::size_t n, double* sine, std::int32_t* status) {
  for (std::size_t i = 0; i < n; ++i, q += 2) {
    double a1 = 0, a2 = 0;
    status[i] = cranks(g, q, a1, a2);
    sine[i] = status[i] == kSolved ? sineAt(g, q, a1, a2) : kNaN;
    if (status[i] == kSolved && std::abs(sine[i]) <= kSingularSine) status[i] = code(Status::kSingular);
  }
}

// Per pose, the two capacities the Jacobian gives, with kSingular within kSingularSine of a
// singular pose, kNotFinite where a capacity overflows, or NaN where the pose does not solve.
template <typename FromJacobian>
void capacities(const LegGeometry& g, const double* q, std::size_t n, double* capacity, std::int32_t* status,
                FromJacobian fromJacobian) {
  for (std::size_t i = 0; i < n; ++i, q += 2, capacity += 2) {
    Matrix2d J;
    double sine = 0;
    status[i] = jacobianAt(g, q, J, &sine);
    if (status[i] != kSolved) {
      capacity[0] = capacity[1] = kNaN;
      continue;
    }
    fromJacobian(J, capacity);
    if (!(std::isfinite(capacity[0]) && std::isfinite(capacity[1])))
      status[i] = code(Status::kNotFinite);
    else if (!(std::abs(sine) > kSingularSine))
      status[i] = code(Status::kSingular);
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
