// Actuator positions of joint poses: the command path's position solution, four poses at a time in
// vector registers where the processor allows, with the scalar solution's bits.
#include <cmath>

#include "closure.h"
#include "lanes.h"

namespace ankle_kinematics {

namespace core {

// The position solution of one pose, as the command path computes it.
void actuatorPosition(const LegGeometry& g, const double* q, double* qP, std::int32_t* status) {
  double a1 = 0, a2 = 0;
  *status = cranks(g, q, a1, a2);
  qP[0] = *status == kSolved ? actuatorAngle(a1) : kNaN;
  qP[1] = *status == kSolved ? actuatorAngle(a2) : kNaN;
}

}  // namespace core

using namespace core;

LegGeometry legGeometry(bool left, const double lengths[kLengths]) {
  LegGeometry g = defaultGeometry(left);
  int k = 0;
#define AK_LENGTH(field) g.field = lengths[k++];
  ANKLE_KINEMATICS_LENGTHS(AK_LENGTH)
#undef AK_LENGTH
  return g;
}

namespace {

#ifdef AK_LANES
// solveCranks on kLanes poses side by side: the kernels' templates on lanes where the scalar code
// runs them on doubles, and the library calls (sin, cos, acos) and the rare paths (snapping a
// cosine, polishing a root) lane by lane through the scalar kernels. Every lane gets the scalar
// solution's status and bits; with path kRoundTrip the arc cosines are taken four at a time, whose
// last bit may differ.
template <Path path>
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
#ifdef AK_VECTOR_MATH
  if constexpr (path == Path::kRoundTrip) {
    a1 = _ZGVdN4v_acos(c1), a2 = _ZGVdN4v_acos(c2);
  } else
#endif
  {
    for (std::size_t l = 0; l < kLanes; ++l) a1[l] = std::acos(c1[l]), a2[l] = std::acos(c2[l]);
  }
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

template <Path path>
AK_LANE_TARGET void actuatorPositionsInLanes(const LegGeometry& g, const double* q, std::size_t n, double* qP,
                                             std::int32_t* status) {
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) solveFour<path>(g, q + 2 * i, qP + 2 * i, status + i);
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
  if (path != Path::kPoseByPose && hasLanes()) {
    return path == Path::kRoundTrip ? actuatorPositionsInLanes<Path::kRoundTrip>(g, q, n, qP, status)
                                    : actuatorPositionsInLanes<Path::kFastest>(g, q, n, qP, status);
  }
#endif
  (void)path;
  for (std::size_t i = 0; i < n; ++i) actuatorPosition(g, q + 2 * i, qP + 2 * i, status + i);
}

}  // namespace ankle_kinematics
