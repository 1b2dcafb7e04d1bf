// The batch kinematics against funcDaltrans, which must give the same bits wherever both compute
// the same thing, and against the mechanism's geometry, written here from the model (cranks,
// rods, foot points; Eigen's own rotations), for what funcDaltrans does not compute.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ankle_kinematics_core.h"
#include "funcDaltrans.h"
#include "lanes.h"
#include "network.h"

namespace {

namespace ak = ankle_kinematics;
using Eigen::Vector3d;
using Eigen::VectorXd;

constexpr double kPitchOffset = 0.10663, kCrankOffset = 0.3401;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What funcDaltrans writes to std::cout during f().
template <typename F>
std::string printed(F f) {
  std::ostringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  f();
  std::cout.rdbuf(old);
  return out.str();
}

// Joint poses on a grid, row-major (pitch, roll).
std::vector<double> gridPoses(double p0, double p1, int np, double r0, double r1, int nr) {
  std::vector<double> q;
  for (int i = 0; i < np; ++i)
    for (int j = 0; j < nr; ++j) {
      q.push_back(p0 + (p1 - p0) * i / (np - 1));
      q.push_back(r0 + (r1 - r0) * j / (nr - 1));
    }
  return q;
}

// The workspace (the joint range the estimator covers) and a wider view with failures of every kind.
std::vector<double> workspace(int np = 91, int nr = 36) { return gridPoses(-1.2, 0.6, np, -0.35, 0.35, nr); }
std::vector<double> wideView() {
  std::vector<double> q = gridPoses(-1.6, 1.0, 53, -0.8, 0.8, 33);
  for (double x : {kNaN, kInf, -kInf}) q.insert(q.end(), {x, 0.1, 0.1, x});
  return q;
}

// One leg's pair placed into a four-element vector, the other leg's pair zero.
VectorXd four(bool left, double a, double b) {
  VectorXd v = VectorXd::Zero(4);
  v[left ? 0 : 2] = a;
  v[left ? 1 : 3] = b;
  return v;
}

// Length of rod i at a joint pose and crank angle, from the model.
double rodLength(bool left, int limb, const double* q, double alpha) {
  const double AB = 29.81625, BC = 35, OA = limb == 1 ? 290 : 220;
  const double yFoot = (limb == 1) == left ? -AB : AB;  // left: limb 1 at -y; the right leg mirrored
  const Vector3d P(-31.57, yFoot, 15.12);
  const Eigen::Matrix3d R = (Eigen::AngleAxisd(q[0] - kPitchOffset, Vector3d::UnitY()) *
                             Eigen::AngleAxisd(q[1], Vector3d::UnitX()))
                                .toRotationMatrix();
  const Vector3d C = Vector3d(0, yFoot, OA) + BC * Vector3d(-std::cos(alpha), 0, std::sin(alpha));
  return (R * P - C).norm();
}

class Leg : public ::testing::TestWithParam<bool> {
 protected:
  bool left() const { return GetParam(); }
  daltrans::LegGeometry geometry() const { return daltrans::defaultGeometry(left()); }
};

INSTANTIATE_TEST_SUITE_P(Both, Leg, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Left" : "Right"); });

TEST_P(Leg, ActuatorPositionsAreTheCommandPathsBitForBit) {
  const std::vector<double> q = wideView();
  const std::size_t n = q.size() / 2;
  std::vector<double> qP(2 * n);
  std::vector<std::int32_t> status(n);
  ak::actuatorPositions(geometry(), q.data(), n, qP.data(), status.data());
  int failures = 0;
  for (std::size_t i = 0; i < n; ++i) {
    funcDaltrans t;
    const VectorXd z = VectorXd::Zero(4);
    t.setSDes(four(left(), q[2 * i], q[2 * i + 1]), z, z);
    bool ok = false;
    const std::string line = printed([&] { ok = left() ? t.calcJointPosRefLeft() : t.calcJointPosRefRight(); });
    const Eigen::Vector2d& ref = left() ? t.qP_l_ref : t.qP_r_ref;
    SCOPED_TRACE(::testing::Message() << "q = (" << q[2 * i] << ", " << q[2 * i + 1] << ")");
    ASSERT_EQ(ok, status[i] == 0);
    if (ok) {
      EXPECT_TRUE(sameBits(qP[2 * i], ref[0]) && sameBits(qP[2 * i + 1], ref[1]));
      EXPECT_EQ(line, "");
    } else if (!std::isfinite(q[2 * i]) || !std::isfinite(q[2 * i + 1])) {
      EXPECT_EQ(status[i], ak::code(ak::Status::kNotFinite));  // where the transform fails on a NaN root
      EXPECT_TRUE(std::isnan(qP[2 * i]) && std::isnan(qP[2 * i + 1]));
    } else {
      ++failures;
      EXPECT_EQ(line, std::string(daltrans::solveMessage(status[i])) + "\n");
      EXPECT_TRUE(std::isnan(qP[2 * i]) && std::isnan(qP[2 * i + 1]));
    }
  }
  EXPECT_GT(failures, 100);  // the view reaches past the workspace on every side
}

// Four poses at a time must give the pose-by-pose bits everywhere: on a grid reaching far past the
// mechanism (every status that poses reach, n not a multiple of four), on non-finite poses, and on
// poses within 1e-8 rad of a zero crank angle, where a raw cosine root lands a rounding past 1 and
// is snapped. Statuses 3-6 are not reached from poses (FailureOrderIsTheTransformsForEveryStatus).
TEST_P(Leg, FourPoseLanesGiveThePoseByPoseBits) {
  if (!ak::fourPoseLanes()) GTEST_SKIP() << "this processor runs every pose on its own";
  std::vector<double> q = gridPoses(-2.0, 1.2, 97, -1.5, 1.5, 62);
  for (double x : {kNaN, kInf, -kInf}) q.insert(q.end(), {x, 0.1, 0.1, x});
  // A crank crossing zero: the reported right-leg pose, mirrored in roll for the left leg.
  const double roll = left() ? 0.0478741905598593 : -0.0478741905598593;
  int snapped = 0;
  for (int k = -200; k <= 200; ++k) {
    const double pitch = -0.302115161484156 + k * 5e-11;
    q.insert(q.end(), {pitch, roll});
    daltrans::PositionWork w;
    double a1, a2;
    daltrans::solveCranks(geometry(), roll, pitch - kPitchOffset, w, a1, a2);
    const daltrans::LegGeometry g = geometry();
    const daltrans::Closure k1(w.OP1, g.BC, g.OA1, g.C1P1, g.side * g.AB);
    double ca, cb;
    k1.cosines(std::sqrt(k1.D), ca, cb);
    snapped += std::abs(ca) > 1 || std::abs(cb) > 1;
  }
  ASSERT_GT(snapped, 0);  // the fixture reaches the snapping
  const std::size_t n = q.size() / 2;
  ASSERT_NE(n % 4, 0u);
  std::vector<double> lanes(2 * n), single(2 * n);
  std::vector<std::int32_t> laneStatus(n), singleStatus(n);
  ak::actuatorPositions(geometry(), q.data(), n, lanes.data(), laneStatus.data(), ak::Path::kFastest);
  ak::actuatorPositions(geometry(), q.data(), n, single.data(), singleStatus.data(), ak::Path::kPoseByPose);
  EXPECT_EQ(laneStatus, singleStatus);
  EXPECT_EQ(std::memcmp(lanes.data(), single.data(), lanes.size() * sizeof(double)), 0);
  std::set<std::int32_t> kinds(singleStatus.begin(), singleStatus.end());
  EXPECT_EQ(kinds, (std::set<std::int32_t>{0, 1, 2, 7, 8, 9}));
  // The exact estimate's round trip: the same statuses, the crank angles to their last bits.
  std::vector<double> roundTrip(2 * n);
  std::vector<std::int32_t> roundTripStatus(n);
  ak::actuatorPositions(geometry(), q.data(), n, roundTrip.data(), roundTripStatus.data(), ak::Path::kRoundTrip);
  EXPECT_EQ(roundTripStatus, singleStatus);
  double worst = 0;
  for (std::size_t i = 0; i < 2 * n; ++i) {
    ASSERT_EQ(std::isnan(roundTrip[i]), std::isnan(single[i])) << i;
    if (!std::isnan(single[i])) worst = std::max(worst, std::abs(roundTrip[i] - single[i]));
  }
  EXPECT_LE(worst, 4e-15);
}

// The exact estimate starts Newton from the network with its exponentials taken eight at a time:
// within a float's rounding of the network's own estimate over the whole window (a wrong
// polynomial would cost Newton steps, never a wrong pose, so only this shows it).
TEST(Kinematics, NetworkStartIsTheNetworksEstimate) {
  using daltrans::kWindow;
  double worst = 0;
  for (int i = 0; i <= 200; ++i)
    for (int j = 0; j <= 200; ++j) {
      const double a1 = -kWindow + 2 * kWindow * i / 200, a2 = -kWindow + 2 * kWindow * j / 200;
      double roll, pitch, roll0, pitch0;
      ak::core::networkStart(a1, a2, roll, pitch);
      daltrans::network(a1, a2, roll0, pitch0);
      worst = std::max({worst, std::abs(roll - roll0), std::abs(pitch - pitch0)});
    }
  EXPECT_LE(worst, 1e-5);
}

// Statuses 3-6 (a cosine root beyond +-1 by more than its rounding) were not reached from any pose:
// a root rounds past 1 only where the limb is at the end of its reach (D = 0) with its crank at zero,
// which needs the foot point at the pivot's height, and searches on grids down to 1e-12 rad around
// such a pose of a geometry built for it found only statuses 0-2. So the failure order is checked
// here on constructed closure terms, through the one template both paths run: for doubles and for
// lanes (four cases side by side, each lane its own), every failure alone and in every combination
// with the later ones, against the order in which the transform prints its ErrorID lines.
TEST(Kinematics, FailureOrderIsTheTransformsForEveryStatus) {
  using daltrans::ClosureTerms;
  using daltrans::RootChoice;
  using Lanes = ak::Lanes;
  // Limb terms with a real root inside the window (a = 0.3: M cos a + N sin a = E), or none (D < 0).
  const auto terms = [](bool reaches) {
    ClosureTerms<double> k(-31.0, 10.0, 15.0, 35, 290, 290, -29.8);
    k.M = 2000, k.N = -3000, k.E = 2000 * std::cos(0.3) - 3000 * std::sin(0.3);
    k.D = reaches ? k.M * k.M + k.N * k.N - k.E * k.E : -1.0;
    return k;
  };
  for (unsigned failing = 1; failing < 256; ++failing) {  // bit k: the check of status k + 1 fails
    const bool fails[9] = {false, (failing & 1) != 0, (failing & 2) != 0, (failing & 4) != 0, (failing & 8) != 0,
                           (failing & 16) != 0, (failing & 32) != 0, (failing & 64) != 0, (failing & 128) != 0};
    const ClosureTerms<double> k1 = terms(!fails[1]), k2 = terms(!fails[2]);
    double c[4];
    for (int r = 0; r < 4; ++r) c[r] = fails[3 + r] ? 1.5 : 0.5;
    RootChoice<double> r1 = daltrans::chooseRoot(k1, std::cos(0.3), 0.2), r2 = r1;
    ASSERT_TRUE(r1.found);
    r1.found = !fails[7], r2.found = !fails[8];
    int expected = 0;
    for (int s = 8; s >= 1; --s) expected = fails[s] ? s : expected;  // ErrorID00 first, ErrorID07 last
    EXPECT_EQ(daltrans::positionChecks<double>(k1, k2, c, r1, r2).status(), expected) << failing;

    // Lane l holds the case with the first l failing checks cleared, then none.
    ClosureTerms<Lanes> l1(Lanes{}, Lanes{}, Lanes{}, 35, 290, 290, -29.8), l2 = l1;
    Lanes lc[4];
    RootChoice<Lanes> lr1{}, lr2{};
    int laneExpected[4];
    for (int l = 0; l < 4; ++l) {
      unsigned cleared = failing;
      for (int drop = 0; drop < l && cleared; ++drop) cleared &= cleared - 1;  // drop the lowest set bit
      const bool f[9] = {false, (cleared & 1) != 0, (cleared & 2) != 0, (cleared & 4) != 0, (cleared & 8) != 0,
                         (cleared & 16) != 0, (cleared & 32) != 0, (cleared & 64) != 0, (cleared & 128) != 0};
      const ClosureTerms<double> a = terms(!f[1]), b = terms(!f[2]);
      l1.M[l] = a.M, l1.N[l] = a.N, l1.E[l] = a.E, l1.D[l] = a.D;
      l2.M[l] = b.M, l2.N[l] = b.N, l2.E[l] = b.E, l2.D[l] = b.D;
      for (int r = 0; r < 4; ++r) lc[r][l] = f[3 + r] ? 1.5 : 0.5;
      lr1.found[l] = f[7] ? 0 : -1, lr2.found[l] = f[8] ? 0 : -1;
      double sc[4] = {lc[0][l], lc[1][l], lc[2][l], lc[3][l]};
      RootChoice<double> s1 = r1, s2 = r1;
      s1.found = !f[7], s2.found = !f[8];
      laneExpected[l] = daltrans::positionChecks<double>(a, b, sc, s1, s2).status();
    }
    const auto st = daltrans::positionChecks<Lanes>(l1, l2, lc, lr1, lr2).status();
    for (int l = 0; l < 4; ++l) EXPECT_EQ(st[l], laneExpected[l]) << failing << " lane " << l;
  }
}

TEST_P(Leg, NetworkAloneIsTheEstimationPathBitForBit) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-1.3, 1.1);
  std::vector<double> qP;
  for (int i = 0; i < 2000; ++i) qP.push_back(u(rng));
  const std::size_t n = qP.size() / 2;
  std::vector<double> q(2 * n);
  std::vector<std::int32_t> status(n);
  ak::jointPositions(geometry(), qP.data(), n, false, q.data(), status.data());
  for (std::size_t i = 0; i < n; ++i) {
    funcDaltrans t;
    const VectorXd z = VectorXd::Zero(4);
    VectorXd qS(4), qDotS(4), torS(4);
    t.setPEst(four(left(), qP[2 * i], qP[2 * i + 1]), z, z);
    t.calcFK();
    t.getSState(qS, qDotS, torS);
    const int k = left() ? 0 : 2;
    ASSERT_EQ(status[i], daltrans::kSolved);
    ASSERT_TRUE(sameBits(q[2 * i], qS[k]) && sameBits(q[2 * i + 1], qS[k + 1])) << "qP index " << i;
  }
}

TEST_P(Leg, JacobianIsWhatCalcJStoresAtThePose) {
  const std::vector<double> q = wideView();
  const std::size_t n = q.size() / 2;
  std::vector<double> J(4 * n), cond(n);
  std::vector<std::int32_t> status(n), reference(n);
  std::vector<double> unused(2 * n);
  ak::jacobians(geometry(), q.data(), n, J.data(), cond.data(), status.data());
  ak::actuatorPositions(geometry(), q.data(), n, unused.data(), reference.data());
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(status[i], reference[i]);
    if (status[i] != 0) {
      EXPECT_TRUE(std::isnan(J[4 * i]) && std::isnan(cond[i]));
      continue;
    }
    funcDaltrans t;
    VectorXd qS = four(left(), q[2 * i], q[2 * i + 1]);
    t.setSState(qS);
    printed([&] { t.calcJointPosEst(); });  // the other leg's zero pose solves silently
    left() ? t.calcJLeft() : t.calcJRight();
    const Eigen::MatrixXd& ref = left() ? t.J_l : t.J_r;
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(sameBits(J[4 * i + k], ref(k / 2, k % 2))) << "pose " << i;
    const Eigen::Matrix2d Jref = ref;
    const Eigen::JacobiSVD<Eigen::Matrix2d> svd(Jref);
    EXPECT_NEAR(cond[i], svd.singularValues()(0) / svd.singularValues()(1), 1e-12 * cond[i]);
  }
}

// Joint pose -> actuators -> exact estimate: back to the pose to 1e-12 rad, and the estimate
// closes both rods of the model at the given actuator positions.
TEST_P(Leg, ExactEstimateInvertsActuatorPositions) {
  std::vector<double> q = workspace();
  std::mt19937_64 rng(left() ? 11 : 12);
  std::uniform_real_distribution<double> pitch(-1.2, 0.6), roll(-0.35, 0.35);
  for (int i = 0; i < 3000; ++i) q.insert(q.end(), {pitch(rng), roll(rng)});
  const std::size_t n = q.size() / 2;
  std::vector<double> qP(2 * n), back(2 * n);
  std::vector<std::int32_t> forward(n), status(n);
  ak::actuatorPositions(geometry(), q.data(), n, qP.data(), forward.data());
  ak::jointPositions(geometry(), qP.data(), n, true, back.data(), status.data());
  std::size_t checked = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (forward[i] != 0) continue;
    ++checked;
    SCOPED_TRACE(::testing::Message() << "q = (" << q[2 * i] << ", " << q[2 * i + 1] << ")");
    ASSERT_EQ(status[i], daltrans::kSolved);
    EXPECT_LE(std::abs(back[2 * i] - q[2 * i]), 1e-12);
    EXPECT_LE(std::abs(back[2 * i + 1] - q[2 * i + 1]), 1e-12);
    EXPECT_NEAR(rodLength(left(), 1, &back[2 * i], qP[2 * i] + kCrankOffset), 290, 1e-9);
    EXPECT_NEAR(rodLength(left(), 2, &back[2 * i], qP[2 * i + 1] + kCrankOffset), 220, 1e-9);
  }
  EXPECT_GT(checked, n * 9 / 10);
}

// Near the edge of the workspace the network's estimate lies outside what the command path
// solves; the exact estimate of the same actuator positions is the pose itself.
TEST_P(Leg, ExactEstimateRecoversPosesTheNetworkLoses) {
  const std::vector<double> q = gridPoses(0.45, 0.6, 61, -0.35, 0.35, 141);
  const std::size_t n = q.size() / 2;
  std::vector<double> qP(2 * n), net(2 * n), exact(2 * n), again(2 * n);
  std::vector<std::int32_t> forward(n), s(n), netAgain(n);
  ak::actuatorPositions(geometry(), q.data(), n, qP.data(), forward.data());
  ak::jointPositions(geometry(), qP.data(), n, false, net.data(), s.data());
  ak::actuatorPositions(geometry(), net.data(), n, again.data(), netAgain.data());
  ak::jointPositions(geometry(), qP.data(), n, true, exact.data(), s.data());
  int lost = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (forward[i] != 0 || netAgain[i] == 0) continue;
    ++lost;
    EXPECT_EQ(s[i], daltrans::kSolved);
    EXPECT_LE(std::abs(exact[2 * i] - q[2 * i]) + std::abs(exact[2 * i + 1] - q[2 * i + 1]), 2e-12);
  }
  EXPECT_GT(lost, 0);
}

// Poses at the tip of a wedge of the mode between two limbs' reach edges, narrower than the map's
// step (roll down to -1.5): their readings come back as the pose, cold and from a start at it, with
// both rods at their lengths (they came back NO_POSE). The closed-chain model's flood holds them in
// the mode (test_assembly_mode.py).
TEST_P(Leg, TheTipOfAWedgeNarrowerThanTheMapIsItsPose) {
  const ak::JointRange wide = {{-1.6, 1.0}, {-1.5, 1.5}};
  const double side = left() ? 1 : -1;
  const std::vector<double> q = left() ? std::vector<double>{-1.4225157543685087, -1.49, -1.42, -1.5}
                                       : std::vector<double>{-1.4211887954238234, 1.5, -1.42, 1.5};
  const std::size_t n = q.size() / 2;
  std::vector<double> qP(2 * n), back(2 * n);
  std::vector<std::int32_t> forward(n), status(n);
  ak::actuatorPositions(geometry(), q.data(), n, qP.data(), forward.data());
  for (const double* start : {static_cast<const double*>(nullptr), q.data()}) {
    ak::jointPositions(geometry(), qP.data(), n, true, back.data(), status.data(), start, wide);
    for (std::size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(::testing::Message() << "q = (" << q[2 * i] << ", " << q[2 * i + 1] << "), warm " << !!start);
      ASSERT_EQ(forward[i], daltrans::kSolved);
      EXPECT_LT(side * q[2 * i + 1], -1.48);
      ASSERT_EQ(status[i], daltrans::kSolved);
      EXPECT_LE(std::abs(back[2 * i] - q[2 * i]), 1e-12);
      EXPECT_LE(std::abs(back[2 * i + 1] - q[2 * i + 1]), 1e-12);
      EXPECT_NEAR(rodLength(left(), 1, &back[2 * i], qP[2 * i] + kCrankOffset), 290, 1e-9);
      EXPECT_NEAR(rodLength(left(), 2, &back[2 * i], qP[2 * i + 1] + kCrankOffset), 220, 1e-9);
    }
  }
}

// A reading with crank 1 on the window's edge beside limb 1's reach edge (its roots 2.4e-4 rad
// apart), where the poses around the robot's put the crank a rounding inside the window or beyond
// it: OK, cold and warm (it was NOT_CONVERGED), with a pose the command path solves that gives the
// reading back.
TEST(Kinematics, ACrankOnTheWindowsEdgeBesideAReachEdgeIsSolved) {
  const double lengths[ak::kLengths] = {33.44913105815452, 294.58685846843326, 218.65685388415827,
                                        293.1919667237853, 218.7412137320072,  33.635921397973185};
  const daltrans::LegGeometry g = ak::legGeometry(false, lengths);
  const double qP[2] = {-1.9108963270000001, -1.2908963269999996};
  EXPECT_EQ(qP[0] + kCrankOffset, -daltrans::kWindow);
  const double start[2] = {-1.2914717323129428, -0.6359916105112786};
  for (const double* q0 : {static_cast<const double*>(nullptr), start}) {
    double q[2], again[2];
    std::int32_t status = -1, forward = -1;
    ak::jointPositions(g, qP, 1, true, q, &status, q0);
    ASSERT_EQ(status, daltrans::kSolved);
    ak::actuatorPositions(g, q, 1, again, &forward);
    ASSERT_EQ(forward, daltrans::kSolved);
    EXPECT_LE(std::abs(again[0] - qP[0]), 1e-9);
    EXPECT_LE(std::abs(again[1] - qP[1]), 1e-12);
    EXPECT_LE(std::abs(q[0] - start[0]) + std::abs(q[1] - start[1]), 1e-12);
  }
}

// Actuator positions no pose of the robot's assembly mode has: cranks pulling the foot apart, and
// cranks outside the window (1.1 + 0.9 rad, and far beyond) that the network alone would still
// map to a pose. Both estimates say NO_POSE, with NaN; non-finite values are NOT_FINITE.
TEST_P(Leg, ActuatorPositionsNoPoseHasGetAnHonestStatus) {
  const std::vector<double> qP = {1.1, -1.3, -1.3, 1.1, 1.1, 1.1 + 0.9, 3, 3, 1e47, 1e47,
                                  kNaN, 0, 0, kInf, -kInf, kNaN};
  const std::int32_t noPose = ak::code(ak::Status::kNoPose), notFinite = ak::code(ak::Status::kNotFinite);
  const std::size_t n = qP.size() / 2, outside = 2;  // the first pairs whose cranks lie in the window
  std::vector<double> q(2 * n);
  std::vector<std::int32_t> status(n);
  for (bool exact : {true, false}) {
    ak::jointPositions(geometry(), qP.data(), n, exact, q.data(), status.data());
    for (std::size_t i = exact ? 0 : outside; i < n; ++i) {
      SCOPED_TRACE(::testing::Message() << "exact " << exact << " case " << i);
      EXPECT_EQ(status[i], i < 5 ? noPose : notFinite);
      EXPECT_TRUE(std::isnan(q[2 * i]) && std::isnan(q[2 * i + 1]));
    }
  }
}

// The torque capacity is where the command path's torque limit starts: just below it nothing is
// limited, just above it one crank is. The speed capacity drives one crank exactly at its limit.
TEST_P(Leg, CapacitiesAreWhereTheCommandPathsLimitStarts) {
  const std::vector<double> q = gridPoses(-1.2, 0.5, 13, -0.3, 0.3, 7);  // all reachable
  const std::size_t n = q.size() / 2;
  std::vector<double> torque(2 * n), speed(2 * n);
  std::vector<std::int32_t> st(n), ss(n);
  ak::torqueCapacity(geometry(), q.data(), n, 50.0, torque.data(), st.data());
  ak::speedCapacity(geometry(), q.data(), n, 8.0, speed.data(), ss.data());
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(st[i], 0);
    ASSERT_EQ(ss[i], 0);
    funcDaltrans t;
    VectorXd qS = four(left(), q[2 * i], q[2 * i + 1]);
    t.setSState(qS);
    printed([&] { t.calcJointPosEst(); });
    t.calcIK();
    for (int axis = 0; axis < 2; ++axis) {
      SCOPED_TRACE(::testing::Message() << "pose " << i << " axis " << axis);
      const double cap = torque[2 * i + axis];
      auto command = [&](double scale) {
        VectorXd tor = VectorXd::Zero(4), rate = VectorXd::Zero(4);
        tor[(left() ? 0 : 2) + axis] = scale * cap;
        rate[(left() ? 0 : 2) + axis] = speed[2 * i + axis];
        t.setSDes(qS, rate, tor);
        return printed([&] { t.calcJointTorDes(); });
      };
      EXPECT_EQ(command(1 - 1e-9), "");
      EXPECT_NE(command(1 + 1e-9), "");
      const Eigen::Vector2d& rates = left() ? t.qDotP_l_ref : t.qDotP_r_ref;
      EXPECT_NEAR(rates.cwiseAbs().maxCoeff(), 8.0, 1e-12);
    }
  }
}

// At the singular pose (found by bisection on the model's Jacobian in the Python tests) the torque
// capacity vanishes and says SINGULAR, the exact estimate of its cranks says SINGULAR, and 2e-3 rad
// beside it, past the singular sine's threshold, both are regular, the capacity small but not zero.
TEST(Kinematics, SingularPoseIsReportedAndItsTorqueCapacityVanishes) {
  const auto g = daltrans::defaultGeometry(true);
  const double q[] = {-1.4636915248664706, 0.04, -1.4636915248664706 + 2e-3, 0.04};
  double torque[4], speed[4], qP[4], back[4];
  std::int32_t st[2], ss[2], sp[2], sb[2];
  ak::torqueCapacity(g, q, 2, 50.0, torque, st);
  ak::speedCapacity(g, q, 2, 6.0, speed, ss);
  const std::int32_t singular = ak::code(ak::Status::kSingular);
  EXPECT_EQ(st[0], singular);
  EXPECT_EQ(ss[0], singular);
  EXPECT_LT(torque[0], 1e-9);
  EXPECT_LT(torque[1], 1e-9);
  EXPECT_EQ(st[1], daltrans::kSolved);
  EXPECT_GT(torque[3], 1e-2);  // the roll capacity; the pitch capacity is back at tens of N m
  EXPECT_LT(torque[3], 1);
  EXPECT_NEAR(speed[0], speed[2], 1e-2 * speed[0]);  // J, and so the speed capacity, stays finite
  ak::actuatorPositions(g, q, 2, qP, sp);
  ASSERT_EQ(sp[0], 0);
  ak::jointPositions(g, qP, 1, true, back, sb);
  EXPECT_EQ(sb[0], singular);
  EXPECT_TRUE(std::isnan(back[0]) && std::isnan(back[1]));
}

TEST(Kinematics, EmptyBatchTouchesNoPointer) {
  const auto g = daltrans::defaultGeometry(true);
  ak::actuatorPositions(g, nullptr, 0, nullptr, nullptr);
  ak::jointPositions(g, nullptr, 0, true, nullptr, nullptr);
  ak::jacobians(g, nullptr, 0, nullptr, nullptr, nullptr);
  ak::torqueCapacity(g, nullptr, 0, 50, nullptr, nullptr);
  ak::speedCapacity(g, nullptr, 0, 1, nullptr, nullptr);
}

}  // namespace
