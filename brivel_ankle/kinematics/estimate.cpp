// The exact estimate: the pose of the robot's assembly mode with given actuator positions, by Newton
// on the two loop-closure equations from a first start (a warm start, or the network's estimate),
// every pose closed going through one check against the mode; the full search from the mode's
// nodes where the first start does not settle it, and where those do not either, a scan of every
// pose within the joint range that closes the loops.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

#include "closure.h"
#include "lanes.h"
#include "mode.h"
#include "network.h"

namespace ankle_kinematics {

using namespace core;

namespace {


// cos and sin of a + d from those of a, with d small: the step of a Newton iteration. Taylor
// terms to d^10 are exact to rounding for |d| <= 1/16, which every step inside the workspace is;
// a larger step (a pose far outside it) takes the library's functions of the new angle.
constexpr double kSmallStep = 0.0625;

// The longest Newton step, in radians: far from the pose, where G is nearly singular, a full step
// could land a turn or more away.
constexpr double kLongestStep = 0.25;
inline __attribute__((always_inline)) void turn(double& c, double& s, double angle, double d) {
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
// trig: the cosines and sines of roll and pitch (cr, sr, cp, sp).
std::int32_t newton(const LegGeometry& g, const Loops& loops, double pitch, double roll, const double trig[4],
                    double* q, double& sine) {
  double cr = trig[0], sr = trig[1], cp = trig[2], sp = trig[3];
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
    // Closed: the step is below kLastStep times the singularity sine's square, or each residual is
    // within kClosedTolerance times the sine of an angle (a residual moves the pose by its angle over
    // the sine), or at the rounding of its terms where a loop's gradient is too short for that.
    const double longest = std::max(std::abs(dp), std::abs(dr));
    const double det2 = det * det;
    const bool small = longest * g0 * g1 <= kLastStep * det2;
    if (small || (F[0] * F[0] * g1 <= std::max(t2 * det2, loops.floor2[0] * g1) &&
                  F[1] * F[1] * g0 <= std::max(t2 * det2, loops.floor2[1] * g0))) {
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

std::int32_t newton(const LegGeometry& g, const Loops& loops, double pitch, double roll, double* q, double& sine) {
  const double trig[4] = {std::cos(roll), std::sin(roll), std::cos(pitch), std::sin(pitch)};
  return newton(g, loops, pitch, roll, trig, q, sine);
}

// The cosines and sines of four angles, four at a time where the processor allows; the vector
// functions may differ from the scalar ones in the last bit, which only moves where Newton starts
// and the loops it closes by a rounding.
#if defined(AK_LANES) && defined(AK_VECTOR_MATH)
AK_LANE_TARGET void sinCosInLanes(const double* x, double* c, double* s) {
  const Lanes v = load(x), cv = _ZGVdN4v_cos(v), sv = _ZGVdN4v_sin(v);
  std::memcpy(c, &cv, sizeof cv);
  std::memcpy(s, &sv, sizeof sv);
}
#endif
void sinCos(const double x[4], double c[4], double s[4]) {
#if defined(AK_LANES) && defined(AK_VECTOR_MATH)
  static const bool lanes = fourPoseLanes();
  if (lanes) return sinCosInLanes(x, c, s);
#endif
  for (int k = 0; k < 4; ++k) c[k] = std::cos(x[k]), s[k] = std::sin(x[k]);
}

// What the one check of the mode says of a closed pose.
enum class Verdict { kRobot, kSingular, kElsewhere };

// The check every candidate of the exact estimate passes through: the pose (in [-pi, pi)) is the
// robot's when the command path solves it, giving the actuator positions qP back to kRoundTrip
// (so both cranks lie in the window, each on the branch the command path picks), its singularity
// sine (as the search closed the loops there) is above kSingularSine and it lies in the mode's
// component (a corner of its grid cell, or a channel narrower than the grid, joins it; see joined).
// back and solved are the actuator positions of q and whether the command path solves it.
Verdict check(const Mode& mode, const double* qP, const double* q, double sine, const double* back, bool solved) {
  if (!(solved && std::abs(back[0] - qP[0]) <= kRoundTrip && std::abs(back[1] - qP[1]) <= kRoundTrip))
    return Verdict::kElsewhere;
  if (!mode.near(q)) return sine > kSingularSine && mode.joined(q) ? Verdict::kRobot : Verdict::kElsewhere;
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

// Whether a crank reading lies within 1e-9 rad of the window's edge. The pose that closes the loops
// there may land a rounding beyond the edge, where the command path's root leaves the window and it
// does not solve the pose: the poses a few roundings around it are checked in its place (see nudged).
bool atWindowEdge(const double* qP) {
  constexpr double kNear = kWindow - 1e-9;
  return std::abs(crankAngle(qP[0])) >= kNear || std::abs(crankAngle(qP[1])) >= kNear;
}

// The check of closed pose c (with its sine), where a rounding of the pose can decide it:
// - for a reading at the window's edge, where the command path does not solve c, the poses 1e-14
//   to 2.5e-13 rad around it in eight directions, the first that passes taking c's place;
// - beside a limb's reach edge, where its two crank roots meet and the command path's crank moves
//   by 1e-12 rad for 1e-15 rad of pose, c's round trip can miss by more than kRoundTrip though c is
//   exact to rounding: where it misses by less than 1e-9 rad, the step the command path's own
//   Jacobian gives towards qP, and the poses up to two units in the last place around it.
// Far below what the reading pins the pose to; every pose taken passes the whole check.
Verdict nudged(const LegGeometry& g, const Mode& mode, const double* qP, double* c, double sine, bool edge) {
  const Verdict v = check(g, mode, qP, c, sine);
  if (v != Verdict::kElsewhere || !finite(c)) return v;
  double back[2];
  std::int32_t status;
  actuatorPosition(g, c, back, &status);
  Verdict w = v;
  const auto tryAt = [&](const double* x) {
    w = check(g, mode, qP, x, sine);
    if (w == Verdict::kElsewhere) return false;
    c[0] = x[0], c[1] = x[1];
    return true;
  };
  if (status != kSolved) {
    if (!edge) return v;
    constexpr double kDirections[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (const double d : {1e-14, 1e-13, 2.5e-13})
      for (const auto& u : kDirections) {
        const double x[2] = {c[0] + d * u[0], c[1] + d * u[1]};
        if (tryAt(x)) return w;
      }
    return v;
  }
  const double e0 = back[0] - qP[0], e1 = back[1] - qP[1];
  if (!(std::max(std::abs(e0), std::abs(e1)) <= 1e-9) || !mode.near(c) || !(sine > kSingularSine)) return v;
  Matrix2d J;
  if (jacobianAt(g, c, J) != kSolved) return v;
  const double det = J(0, 0) * J(1, 1) - J(0, 1) * J(1, 0);
  if (!(std::abs(det) > 0)) return v;
  const double to[2] = {c[0] - (J(1, 1) * e0 - J(0, 1) * e1) / det, c[1] - (J(0, 0) * e1 - J(1, 0) * e0) / det};
  constexpr double kUp = std::numeric_limits<double>::infinity();
  const double ulp[2] = {std::nextafter(std::abs(to[0]), kUp) - std::abs(to[0]),
                         std::nextafter(std::abs(to[1]), kUp) - std::abs(to[1])};
  for (const int i : {0, 1, -1, 2, -2})
    for (const int j : {0, 1, -1, 2, -2}) {
      const double x[2] = {to[0] + i * ulp[0], to[1] + j * ulp[1]};
      if (tryAt(x)) return w;
    }
  // Where the cranks the command path gives jump by more than kRoundTrip from one pose to the next
  // representable one (the crank's rate there, and its own rounding beside the reach edge: misses
  // up to 9.6e-11 rad were measured), no pose gives qP back to it. The pose is then the robot's where qP lies
  // within the cranks of the poses up to kPinned units in the last place from it along pitch and
  // roll (the rest of the check as ever): a pose that close to the reading's is its own. A crank at
  // the window's edge may leave the window at the next representable pose: there the edge it
  // crossed bounds the bracket, and of the poses that solve the one nearest qP is taken.
  constexpr int kPinned = 64;
  double lo[2] = {back[0], back[1]}, hi[2] = {back[0], back[1]};
  double best[2] = {c[0], c[1]}, bestMiss = std::max(std::abs(e0), std::abs(e1));
  const auto bound = [&](const double* x) {
    double at[2];
    actuatorPosition(g, x, at, &status);
    if (status == kSolved) {
      const double miss = std::max(std::abs(at[0] - qP[0]), std::abs(at[1] - qP[1]));
      if (miss < bestMiss) best[0] = x[0], best[1] = x[1], bestMiss = miss;
    } else {
      if (status != kNoWindowRootLimb1 && status != kNoWindowRootLimb2) return false;
      for (int m = 0; m < 2; ++m) {
        double a = 0;
        const double edge = std::copysign(kWindow, crankAngle(back[m]));
        if (limbCrank(g, x, m, a)) at[m] = actuatorAngle(a);
        else if (std::abs(crankAngle(back[m]) - edge) <= 1e-9) at[m] = actuatorAngle(edge);
        else return false;
      }
    }
    for (int m = 0; m < 2; ++m) lo[m] = std::min(lo[m], at[m]), hi[m] = std::max(hi[m], at[m]);
    return true;
  };
  if (!bound(to)) return v;
  for (int k = 1; k <= kPinned; k *= 2)
    for (const auto& u : {std::array<int, 2>{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
      const double x[2] = {to[0] + k * u[0] * ulp[0], to[1] + k * u[1] * ulp[1]};
      if (!bound(x)) return v;
    }
  if (!(qP[0] >= lo[0] - kRoundTrip && qP[0] <= hi[0] + kRoundTrip && qP[1] >= lo[1] - kRoundTrip &&
        qP[1] <= hi[1] + kRoundTrip))
    return v;
  w = check(mode, qP, best, sine, qP, true);
  if (w != Verdict::kElsewhere) c[0] = best[0], c[1] = best[1];
  return w;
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
    networkStart(a1, a2, roll, pitch);
    pitch = jointPitch(pitch), roll = g.side < 0 ? -roll : roll;
  }
  const double x[4] = {a1, a2, roll, mechanismPitch(pitch)};
  double cx[4], sx[4];
  sinCos(x, cx, sx);
  const double trig[4] = {cx[2], sx[2], cx[3], sx[3]};
  const std::int32_t closed = newton(g, Loops(g, cx[0], sx[0], cx[1], sx[1]), x[3], x[2], trig, c, sine);
  if (closed == code(Status::kNotConverged)) {
    c[0] = c[1] = kNaN;
  } else {
    c[0] = principal(c[0]), c[1] = principal(c[1]);
  }
  return closed;
}

// Every pose within range that closes both loops, for readings that no start settled and the map
// cannot rule out. With the mechanism pitch t fixed, each loop's equation, (R P_i) . C_i = k_i with
// k_i = (|P_i|^2 + |C_i|^2 - L_i^2) / 2, is affine in (cos roll, sin roll): the two loops give one
// (cos, sin) for each t, and the poses are the roots of cos^2 + sin^2 - 1 along t; likewise along
// the roll, for the poses where the two loops' equations in (cos roll, sin roll) are parallel. (A
// pole of the solution, where they are parallel, makes no sign change: the gap grows to +inf on
// both sides.) Sampled every kScanStep rad and bisected to the last bit, each root calls
// closed(joint pitch, roll); two roots within one step are two poses nearly one, beside a
// singular curve. About 2,000 samples: a rare path's cost.
constexpr double kScanStep = 0.002;
template <typename Closed>
void scan(const LegGeometry& g, const Loops& loops, const JointRange& range, Closed closed) {
  const Vector3d* P[2] = {&g.P1, &g.P2};
  double k[2];
  for (int i = 0; i < 2; ++i) {
    const double* C = loops.C[i];
    k[i] = 0.5 * (P[i]->squaredNorm() + (C[0] * C[0] + C[1] * C[1] + C[2] * C[2]) - loops.Lsq[i]);
  }
  // The gap from the unit circle of the free angle's (cos, sin) with the other angle at t.
  const auto gap = [&](bool alongPitch, double t, double& c, double& s) {
    const double ct = std::cos(t), st = std::sin(t);
    double a[2], b[2], e[2];
    for (int i = 0; i < 2; ++i) {
      // (R P_i) . C_i = a cos + b sin + the constant term, R affine in the free angle's (cos, sin).
      double Q0[3], Qc[3], Qs[3];
      if (alongPitch) {
        footPoint(0.0, 0.0, ct, st, *P[i], Q0);
        footPoint(1.0, 0.0, ct, st, *P[i], Qc);
        footPoint(0.0, 1.0, ct, st, *P[i], Qs);
      } else {
        footPoint(ct, st, 0.0, 0.0, *P[i], Q0);
        footPoint(ct, st, 1.0, 0.0, *P[i], Qc);
        footPoint(ct, st, 0.0, 1.0, *P[i], Qs);
      }
      const double* C = loops.C[i];
      const double q0 = Q0[0] * C[0] + Q0[1] * C[1] + Q0[2] * C[2];
      a[i] = (Qc[0] * C[0] + Qc[1] * C[1] + Qc[2] * C[2]) - q0;
      b[i] = (Qs[0] * C[0] + Qs[1] * C[1] + Qs[2] * C[2]) - q0;
      e[i] = k[i] - q0;
    }
    const double d = a[0] * b[1] - a[1] * b[0];
    c = (e[0] * b[1] - e[1] * b[0]) / d;
    s = (a[0] * e[1] - a[1] * e[0]) / d;
    return c * c + s * s - 1;
  };
  for (const bool alongPitch : {true, false}) {
    const double lo = alongPitch ? mechanismPitch(range.pitch[0]) : range.roll[0];
    const double hi = alongPitch ? mechanismPitch(range.pitch[1]) : range.roll[1];
    const int n = static_cast<int>(std::ceil((hi - lo) / kScanStep));
    double c, s, t0 = lo, f0 = gap(alongPitch, lo, c, s);
    for (int j = 1; j <= n; ++j) {
      const double t1 = j == n ? hi : lo + (hi - lo) * j / n, f1 = gap(alongPitch, t1, c, s);
      if (f0 * f1 <= 0) {  // a root in [t0, t1]; not where either is NaN
        double a = t0, b = t1, fa = f0;
        for (int it = 0; it < 64; ++it) {
          const double m = 0.5 * (a + b);
          if (m == a || m == b) break;
          const double fm = gap(alongPitch, m, c, s);
          if ((fm < 0) == (fa < 0)) {
            a = m, fa = fm;
          } else {
            b = m;
          }
        }
        const double t = fa == 0 ? a : 0.5 * (a + b);
        gap(alongPitch, t, c, s);
        const double other = std::atan2(s, c);
        if (alongPitch) {
          closed(jointPitch(t), other);
        } else {
          closed(jointPitch(other), t);
        }
      }
      t0 = t1, f0 = f1;
    }
  }
}

// The full search for the pose of qP (in bucket b, which searched lets through), past the first
// start: first is the pose that start reached (see firstStart) and verdict what the check said of
// it. Then the network's estimate where the first start was a warm one, then the mode's nodes near
// qP; every closed pose goes through check. Where the map does not show the pose found to be the
// only one, the nodes away from it whose actuator positions lie near qP are tried too, so that a
// second pose of the mode is not missed. Rare, and kept out of the loop that calls it.
__attribute__((noinline)) std::int32_t exactPose(const LegGeometry& g, const Mode& mode, const JointRange& range,
                                                const double* qP, int b, const double* start, const double* first,
                                                double firstSine, Verdict verdict, double* q) {
  q[0] = q[1] = kNaN;
  const double a1 = crankAngle(qP[0]), a2 = crankAngle(qP[1]);
  const bool edge = atWindowEdge(qP);
  const Loops loops(g, a1, a2);
  double found[2][2], foundSine = 0;  // the first pose of the mode found (and its sine), and a second one
  int poses = 0;
  const auto same = [](const double* a, const double* b) {
    return std::max(std::abs(principal(a[0] - b[0])), std::abs(principal(a[1] - b[1]))) <= 1e-9;
  };
  // unsettled: a closure of the scan that Newton did not close, or a pose of the mode near it that
  // missed qP by a little
  bool singular = false, unsettled = false;
  const auto take = [&](const double* c, Verdict v, double sine) {
    switch (v) {
      case Verdict::kRobot:
        if (poses == 0) foundSine = sine;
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
  // Newton from a start and the check of where it closes (end, where given: the pose of the mode it
  // closed on, the start where it did not close, NaN where it closed on a pose not the mode's);
  // false where that leaves qP open: Newton did not close, or closed on a pose of the mode that
  // misses qP by a little.
  auto from = [&](double jointPitch, double roll, double* end = nullptr) {
    double c[2], sine = 0;
    const std::int32_t closed = newton(g, loops, mechanismPitch(jointPitch), roll, c, sine);
    if (closed == code(Status::kNotConverged)) {
      if (end) end[0] = jointPitch, end[1] = roll;  // Newton fails alike from the nodes beside it
      return false;
    }
    c[0] = principal(c[0]), c[1] = principal(c[1]);
    if (poses == 1 && closed == kSolved && same(c, found[0])) {  // checked already
      if (end) end[0] = c[0], end[1] = c[1];
      return true;
    }
    const Verdict v = closed == code(Status::kSingular) ? (mode.near(c) ? Verdict::kSingular : Verdict::kElsewhere)
                                                        : nudged(g, mode, qP, c, sine, edge);
    take(c, v, sine);
    if (end && v != Verdict::kElsewhere) end[0] = c[0], end[1] = c[1];
    if (v != Verdict::kElsewhere || !mode.near(c) || !(sine > kSingularSine)) return true;
    // A pose of the mode that misses qP by a little is not shown to be nobody's.
    double back[2];
    std::int32_t status;
    actuatorPosition(g, c, back, &status);
    return !(status == kSolved && std::max(std::abs(back[0] - qP[0]), std::abs(back[1] - qP[1])) <= 1e-9);
  };
  double firstPose[2] = {first[0], first[1]};
  if (verdict == Verdict::kElsewhere) verdict = nudged(g, mode, qP, firstPose, firstSine, edge);
  take(firstPose, verdict, firstSine);
  if (poses == 0 && start && std::isfinite(start[0]) && std::isfinite(start[1])) {
    double roll = 0, pitch = 0;  // the warm start led nowhere: the network's estimate next
    networkStart(a1, a2, roll, pitch);
    from(jointPitch(pitch), g.side < 0 ? -roll : roll);
  }
  if (poses == 0) {
    mode.nodesNear(b, qP, nullptr, 0, 12, [&](double p, double r, double* end) {
      if (poses == 0) from(p, r, end);
    });
  }
  if (poses == 1 && !mode.single(b, qP, found[0], foundSine)) {
    mode.nodesNear(b, qP, found, 1, 12, [&](double p, double r, double* end) {
      if (poses == 1 && !singular) from(p, r, end);
    });
  }
  if (poses == 0 && !singular && !mode.none(b, qP)) {
    // No start led to a pose and the map cannot rule one out: every closure within the range, found
    // by the scan, goes through the check.
    scan(g, loops, range, [&](double p, double r) {
      if (poses < 2 && !from(p, r)) unsettled = true;
    });
  }
  if (poses == 0)
    return code(singular ? Status::kSingular : unsettled ? Status::kNotConverged : Status::kNoPose);
  q[0] = found[0][0], q[1] = found[0][1];
  // A pose within kSingularSine of the curve beside the one found may be the robot's too.
  return code(poses == 1 && !singular ? Status::kSolved : Status::kAmbiguous);
}


}  // namespace

void jointPositions(const LegGeometry& g, const double* qP, std::size_t n, bool exact, double* q,
                    std::int32_t* status, const double* q0, const JointRange& range) {
  if (n == 0) return;
  if (!exact) return networkPositions(g, qP, n, q, status);
  // In chunks: the first start of every pose, then the round trips of the poses they reach four at
  // a time, then the check; a pose that does not pass it at once, or whose actuator positions the
  // map does not show to be another pose's too, is searched for in full.
  const std::shared_ptr<const Mode> mode = modeOf(g, range);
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
    actuatorPositions(g, first, m, back, solved, Path::kRoundTrip);
    for (std::size_t i = 0; i < m; ++i) {
      const int b = buckets[i];
      if (b < 0) continue;
      const double* at = in + 2 * i;
      const double* pose = first + 2 * i;
      const Verdict verdict =
          closed[i] == kSolved ? check(*mode, at, pose, sine[i], back + 2 * i, solved[i] == kSolved)
          : closed[i] == code(Status::kSingular) && mode->near(pose) ? Verdict::kSingular
                                                                     : Verdict::kElsewhere;
      if (verdict == Verdict::kRobot && mode->single(b, at, pose, sine[i])) {
        out[2 * i] = pose[0], out[2 * i + 1] = pose[1];
        st[i] = kSolved;
      } else {
        st[i] = exactPose(g, *mode, range, at, b, q0 ? q0 + 2 * (base + i) : nullptr, pose, sine[i], verdict,
                          out + 2 * i);
      }
    }
  }
}

}  // namespace ankle_kinematics
