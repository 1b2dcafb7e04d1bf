// The mechanism model: members, defaults, the four-element set and get operations, Skew.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <type_traits>

#include "support.h"

using Eigen::Vector2d;
using Eigen::Vector4d;
using Eigen::VectorXd;
using support::kPitchOffset;

// Code that holds pointers to the set and get operations compiles against their exact types.
using In = const VectorXd&;
using Out = VectorXd&;
// Comparing the pointer types at compile time fixes parameters, return type and constness at once.
// An added overload would break these lines too, since the address of the name would be ambiguous.
static_assert(std::is_same_v<decltype(&funcDaltrans::setSDes), bool (funcDaltrans::*)(In, In, In)>);
// The argument is only input, yet it is a non-const reference, so callers must pass a named
// VectorXd. Making it const would change the pointer type.
static_assert(std::is_same_v<decltype(&funcDaltrans::setSState), bool (funcDaltrans::*)(Out)>);
static_assert(std::is_same_v<decltype(&funcDaltrans::setPEst), bool (funcDaltrans::*)(In, In, In)>);
static_assert(std::is_same_v<decltype(&funcDaltrans::getPDes), bool (funcDaltrans::*)(Out, Out, Out)>);
static_assert(std::is_same_v<decltype(&funcDaltrans::getSState), bool (funcDaltrans::*)(Out, Out, Out)>);
// Skew is the one const operation in this group and returns its matrix by value.
static_assert(std::is_same_v<decltype(&funcDaltrans::Skew),
                             Eigen::Matrix3d (funcDaltrans::*)(const Eigen::Vector3d&) const>);

TEST(Model, GeometryAndFootPointDefaults) {
  const funcDaltrans t;
  for (double v : {t.BC_l, t.BC_r}) EXPECT_EQ(v, 35.0);
  for (double v : {t.OA1_l, t.OA1_r, t.C1P1_l, t.C1P1_r}) EXPECT_EQ(v, 290.0);
  for (double v : {t.OA2_l, t.OA2_r, t.C2P2_l, t.C2P2_r}) EXPECT_EQ(v, 220.0);
  // AB equals the sideways distance of the foot points, 29.81625, so crank pivots and foot points
  // share the same y offset.
  for (double v : {t.AB_l, t.AB_r}) EXPECT_EQ(v, 29.81625);
  EXPECT_EQ(t.P1_l, Eigen::Vector3d(-31.57, -29.81625, 15.12));
  EXPECT_EQ(t.P2_l, Eigen::Vector3d(-31.57, 29.81625, 15.12));
  // The right leg mirrors the left in y, so P1_r has the coordinates of P2_l and P2_r those of
  // P1_l.
  EXPECT_EQ(t.P1_r, Eigen::Vector3d(-31.57, 29.81625, 15.12));
  EXPECT_EQ(t.P2_r, Eigen::Vector3d(-31.57, -29.81625, 15.12));
}

TEST(Model, StateBlockDefaults) {
  const funcDaltrans t;
  for (double v : {t.roll_l_ref, t.pitch_l_ref, t.roll_r_ref, t.pitch_r_ref, t.roll_l_est, t.pitch_l_est,
                   t.roll_r_est, t.pitch_r_est})
    EXPECT_EQ(v, 0.0);
  // The crank members include the 0.3401 offset while the qP vectors do not, so 0.3401 here and
  // zero below describe the same actuator position.
  for (double v : {t.alpha1_l_ref, t.alpha2_l_ref, t.alpha1_r_ref, t.alpha2_r_ref, t.alpha1_l_est, t.alpha2_l_est,
                   t.alpha1_r_est, t.alpha2_r_est})
    EXPECT_EQ(v, 0.3401);
  for (const Vector2d* v :
       {&t.qP_l_ref, &t.qDotP_l_ref, &t.torP_l_ref, &t.qS_l_ref, &t.qDotS_l_ref, &t.torS_l_ref,
        &t.qP_r_ref, &t.qDotP_r_ref, &t.torP_r_ref, &t.qS_r_ref, &t.qDotS_r_ref, &t.torS_r_ref,
        &t.qP_l_est, &t.qDotP_l_est, &t.torP_l_est, &t.qS_l_est, &t.qDotS_l_est, &t.torS_l_est,
        &t.qP_r_est, &t.qDotP_r_est, &t.torP_r_est, &t.qS_r_est, &t.qDotS_r_est, &t.torS_r_est})
    EXPECT_EQ(*v, Vector2d::Zero());
}

TEST(Model, DynamicMembersHaveTheirSizesAndAreZero) {
  const funcDaltrans t;
  // Pairs a matrix with its expected size. The pointers refer to members of t, so t has to outlive
  // the table.
  struct Case {
    const Eigen::MatrixXd* m;
    int rows, cols;
  };
  const Case cases[] = {
      {&t.RxJ_l, 3, 3}, {&t.RyJ_l, 3, 3}, {&t.RJ_l, 3, 3},  {&t.Rx_l, 3, 3},    {&t.Ry_l, 3, 3},
      {&t.RxJ_r, 3, 3}, {&t.RyJ_r, 3, 3}, {&t.RJ_r, 3, 3},  {&t.Rx_r, 3, 3},    {&t.Ry_r, 3, 3},
      {&t.axisS_l, 3, 2}, {&t.JP1_l, 3, 2}, {&t.JP2_l, 3, 2}, {&t.axisS_r, 3, 2}, {&t.JP1_r, 3, 2},
      {&t.JP2_r, 3, 2}, {&t.J_l, 2, 2},   {&t.dqP_dqS_l, 2, 2}, {&t.JC1_l, 3, 2}, {&t.JC2_l, 3, 2},
      {&t.J_r, 2, 2},   {&t.dqP_dqS_r, 2, 2}, {&t.JC1_r, 3, 2}, {&t.JC2_r, 3, 2},
  };
  for (const Case& c : cases) {
    // Sizes need their own check: a default-constructed MatrixXd is 0x0, and isZero holds for an
    // empty matrix.
    EXPECT_EQ(c.m->rows(), c.rows);
    EXPECT_EQ(c.m->cols(), c.cols);
    EXPECT_TRUE(c.m->isZero(0));
  }
  for (const Eigen::Vector3d* v : {&t.vecC1P1_l, &t.vecC2P2_l, &t.vecC1P1_r, &t.vecC2P2_r, &t.vecB1C1_l,
                                   &t.vecB2C2_l, &t.vecB1C1_r, &t.vecB2C2_r})
    EXPECT_TRUE(v->isZero(0));
}

TEST(Model, FreshGetPDesIsZero) {
  funcDaltrans t;
  // Prefilled with 7, so the zeros below must have been written by getPDes and cannot be
  // leftovers.
  VectorXd qP = VectorXd::Constant(4, 7), qDotP = VectorXd::Constant(4, 7), torP = VectorXd::Constant(4, 7);
  EXPECT_TRUE(t.getPDes(qP, qDotP, torP));
  EXPECT_TRUE(qP.isZero(0) && qDotP.isZero(0) && torP.isZero(0));
}

TEST(Model, FreshGetSStateRefreshesJointPositions) {
  funcDaltrans t;
  VectorXd qS(4), qDotS(4), torS(4);
  EXPECT_TRUE(t.getSState(qS, qDotS, torS));
  // Joint pitch is mechanism pitch plus kPitchOffset, so a fresh mechanism pitch of 0 is reported
  // as the offset. Roll has no offset.
  EXPECT_EQ(qS, Vector4d(kPitchOffset, 0, kPitchOffset, 0));
  EXPECT_TRUE(qDotS.isZero(0) && torS.isZero(0));
  // The getter also changes the object: qS was zero before the call and now holds the refreshed
  // values.
  EXPECT_EQ(t.qS_l_est, Vector2d(kPitchOffset, 0));
  EXPECT_EQ(t.qS_r_est, Vector2d(kPitchOffset, 0));
}

TEST(Model, SetSDesFillsBothDesiredBlocks) {
  funcDaltrans t;
  // Each vector runs left pitch, left roll, right pitch, right roll. Every element differs, so a
  // swapped leg or axis shows up.
  EXPECT_TRUE(t.setSDes(Vector4d(0.5, 0.1, 0.6, -0.2), Vector4d(1, 2, 3, 4), Vector4d(5, 6, 7, 8)));
  EXPECT_EQ(t.roll_l_ref, 0.1);
  // The offset comes off the mechanism pitch only: 0.5 becomes 0.39337, while qS_l_ref keeps the
  // 0.5 as given.
  EXPECT_EQ(t.pitch_l_ref, 0.5 - kPitchOffset);
  EXPECT_EQ(t.roll_r_ref, -0.2);
  EXPECT_EQ(t.pitch_r_ref, 0.6 - kPitchOffset);
  EXPECT_EQ(t.qS_l_ref, Vector2d(0.5, 0.1));
  EXPECT_EQ(t.qS_r_ref, Vector2d(0.6, -0.2));
  EXPECT_EQ(t.qDotS_l_ref, Vector2d(1, 2));
  EXPECT_EQ(t.qDotS_r_ref, Vector2d(3, 4));
  EXPECT_EQ(t.torS_l_ref, Vector2d(5, 6));
  EXPECT_EQ(t.torS_r_ref, Vector2d(7, 8));
}

TEST(Model, SetSDesAtThePitchOffsetGivesExactlyZeroMechanismPitch) {
  funcDaltrans t;
  // The literal is the same double as kPitchOffset, so the subtraction gives exactly zero. A
  // constant off in the last digit would leave a residue.
  t.setSDes(Vector4d(0.10663, 0, 0.10663, 0), Vector4d::Zero(), Vector4d::Zero());
  EXPECT_EQ(t.pitch_l_ref, 0.0);
  EXPECT_EQ(t.pitch_r_ref, 0.0);
}

TEST(Model, SetSStateThenGetSStateRoundTrips) {
  funcDaltrans t;
  VectorXd in(4);
  in << 0.3, -0.2, 0.3, 0.2;
  t.qDotS_l_est << 9, 9;  // velocities and torques are left alone
  EXPECT_TRUE(t.setSState(in));
  EXPECT_EQ(t.roll_r_est, 0.2);
  EXPECT_EQ(t.pitch_r_est, 0.3 - kPitchOffset);
  EXPECT_EQ(t.qDotS_l_est, Vector2d(9, 9));
  VectorXd qS(4), qDotS(4), torS(4);
  t.getSState(qS, qDotS, torS);
  // Pitch has the offset subtracted on the way in and added on the way out, and that rounding may
  // cost the last bit. Hence a tolerance in place of equality.
  EXPECT_NEAR((qS - in).cwiseAbs().maxCoeff(), 0.0, 1e-15);
  EXPECT_EQ(qDotS, Vector4d(9, 9, 0, 0));
}

TEST(Model, SetPEstFillsTheEstimatedBlocks) {
  funcDaltrans t;
  EXPECT_TRUE(t.setPEst(Vector4d::Zero(), Vector4d(1, 2, 3, 4), Vector4d(5, 6, 7, 8)));
  // A zero actuator position plus the offset is exactly the default crank angle.
  for (double a : {t.alpha1_l_est, t.alpha2_l_est, t.alpha1_r_est, t.alpha2_r_est}) EXPECT_EQ(a, 0.3401);
  t.setPEst(Vector4d(0.1, 0.2, 0.3, 0.4), Vector4d(1, 2, 3, 4), Vector4d(5, 6, 7, 8));
  // Written as the same sum that is expected inside setPEst, so even the rounding has to agree.
  EXPECT_EQ(t.alpha1_l_est, 0.1 + 0.3401);
  EXPECT_EQ(t.alpha2_r_est, 0.4 + 0.3401);
  EXPECT_EQ(t.qP_l_est, Vector2d(0.1, 0.2));
  EXPECT_EQ(t.qP_r_est, Vector2d(0.3, 0.4));
  EXPECT_EQ(t.qDotP_l_est, Vector2d(1, 2));
  EXPECT_EQ(t.qDotP_r_est, Vector2d(3, 4));
  EXPECT_EQ(t.torP_l_est, Vector2d(5, 6));
  EXPECT_EQ(t.torP_r_est, Vector2d(7, 8));
}

TEST(Model, GetPDesReadsTheDesiredBlocksOnly) {
  funcDaltrans t;
  // Twelve different values, so a swapped leg, element or vector in the output would be visible.
  t.qP_l_ref << 1, 2;
  t.qP_r_ref << 3, 4;
  t.qDotP_l_ref << 5, 6;
  t.qDotP_r_ref << 7, 8;
  t.torP_l_ref << 9, 10;
  t.torP_r_ref << 11, 12;
  t.roll_l_ref = 0.3;  // not turned into positions by getPDes
  VectorXd qP(4), qDotP(4), torP(4);
  EXPECT_TRUE(t.getPDes(qP, qDotP, torP));
  EXPECT_EQ(qP, Vector4d(1, 2, 3, 4));
  EXPECT_EQ(qDotP, Vector4d(5, 6, 7, 8));
  EXPECT_EQ(torP, Vector4d(9, 10, 11, 12));
}

// Mended fault: vectors that do not hold four elements are refused and nothing is touched.
class WrongLength : public ::testing::TestWithParam<int> {};

TEST_P(WrongLength, SetAndGetReturnFalseAndTouchNothing) {
  const int n = GetParam();
  funcDaltrans t;
  // 0.7 differs from the defaults checked below, so even a partial write would show.
  const VectorXd bad = VectorXd::Constant(n, 0.7), good = VectorXd::Constant(4, 0.7);
  EXPECT_FALSE(t.setSDes(bad, good, good));
  // With the bad vector last, a version that checked each argument just before copying it would
  // already have stored the first two. All the lengths have to be tested before the first write.
  EXPECT_FALSE(t.setSDes(good, good, bad));
  EXPECT_FALSE(t.setPEst(good, bad, good));
  // setSState takes a non-const reference and cannot bind to the const vector, so a mutable copy
  // is passed.
  VectorXd badState = bad;
  EXPECT_FALSE(t.setSState(badState));
  // An untouched instance supplies the expected values, so the defaults are not repeated here.
  const funcDaltrans fresh;
  EXPECT_EQ(t.pitch_l_ref, fresh.pitch_l_ref);
  EXPECT_EQ(t.qS_r_ref, fresh.qS_r_ref);
  EXPECT_EQ(t.torS_r_ref, fresh.torS_r_ref);
  EXPECT_EQ(t.alpha1_l_est, fresh.alpha1_l_est);
  EXPECT_EQ(t.qDotP_l_est, fresh.qDotP_l_est);
  EXPECT_EQ(t.roll_l_est, fresh.roll_l_est);
  EXPECT_EQ(t.qS_l_est, fresh.qS_l_est);

  // The outputs start at -1, a value the defaults would not produce, so any write or
  // resize-and-fill is noticed, including one to the two vectors of correct length.
  VectorXd out = VectorXd::Constant(n, -1), ok1 = VectorXd::Constant(4, -1), ok2 = VectorXd::Constant(4, -1);
  EXPECT_FALSE(t.getPDes(ok1, out, ok2));
  EXPECT_FALSE(t.getSState(out, ok1, ok2));
  EXPECT_TRUE((out.array() == -1).all());
  EXPECT_TRUE((ok1.array() == -1).all() && (ok2.array() == -1).all());
  EXPECT_EQ(t.qS_l_est, fresh.qS_l_est);  // getSState did not refresh either
}

// 3 and 5 are the nearest misses, 0 is the empty vector, and 8 would pass a check that only asked
// for at least four elements or a multiple of four.
INSTANTIATE_TEST_SUITE_P(Lengths, WrongLength, ::testing::Values(0, 1, 3, 5, 8));

TEST(Model, SkewIsTheCrossProductMatrix) {
  const funcDaltrans t;
  Eigen::Matrix3d expected;
  expected << 0, -3, 2, 3, 0, -1, -2, 1, 0;
  EXPECT_EQ(t.Skew(Eigen::Vector3d(1, 2, 3)), expected);
  const Eigen::Vector3d a(0.3, -1.2, 2.5), b(-4, 0.5, 1.5);
  // A tolerance is used for these decimal inputs because the two products may round differently.
  // The whole-number case above is exact.
  EXPECT_LT((t.Skew(a) * b - a.cross(b)).norm(), 1e-14);
}

// Every member with its type, in the fixed declaration order, and nothing else: each one starts
// where the one before it ends (padded to its alignment), and the last one ends the object.
TEST(Model, MembersAreExactlyTheFixedListInItsOrder) {
  using Eigen::MatrixXd;
  using Eigen::Vector3d;
  const funcDaltrans t;
  // The address and size place a member inside the object, the alignment tells how much padding
  // may precede it, and the name serves the failure message.
  struct Member {
    const char* name;
    const char* at;
    std::size_t size, align;
  };
// Checks the declared type at compile time, then records where the member lies. It relies on t,
// members and n being in scope under these names.
#define M(Type, name)                                                  \
  static_assert(std::is_same_v<decltype(funcDaltrans::name), Type>); \
  members[n++] = {#name, reinterpret_cast<const char*>(&t.name), sizeof(Type), alignof(Type)};
// Expands to the ten members of one state block by pasting the suffix, so BLOCK(l_ref) starts with
// roll_l_ref and ends with torS_l_ref.
#define BLOCK(b)                                                                                          \
  M(double, roll_##b) M(double, pitch_##b) M(double, alpha1_##b) M(double, alpha2_##b) M(Vector2d, qP_##b) \
  M(Vector2d, qDotP_##b) M(Vector2d, torP_##b) M(Vector2d, qS_##b) M(Vector2d, qDotS_##b) M(Vector2d, torS_##b)
  // Entries are stored before n is checked, so this size, and the 96 in the assertion below, must
  // grow before a member is added to the list.
  Member members[96];
  int n = 0;
  // The list must follow the declaration order, since the loop below derives each expected offset
  // from the entry before it.
  M(double, BC_l) M(double, OA1_l) M(double, OA2_l) M(double, C1P1_l) M(double, C2P2_l) M(double, AB_l)
  M(double, BC_r) M(double, OA1_r) M(double, OA2_r) M(double, C1P1_r) M(double, C2P2_r) M(double, AB_r)
  M(MatrixXd, RxJ_l) M(MatrixXd, RyJ_l) M(MatrixXd, RJ_l) M(MatrixXd, Rx_l) M(MatrixXd, Ry_l)
  M(MatrixXd, RxJ_r) M(MatrixXd, RyJ_r) M(MatrixXd, RJ_r) M(MatrixXd, Rx_r) M(MatrixXd, Ry_r)
  M(Vector3d, P1_l) M(Vector3d, P2_l) M(Vector3d, P1_r) M(Vector3d, P2_r)
  M(Vector3d, OP1J_l) M(Vector3d, OP2J_l) M(Vector3d, OP1_l) M(Vector3d, OP2_l)
  M(Vector3d, OP1J_r) M(Vector3d, OP2J_r) M(Vector3d, OP1_r) M(Vector3d, OP2_r)
  BLOCK(l_ref) BLOCK(r_ref) BLOCK(l_est) BLOCK(r_est)
  M(Vector3d, vecC1P1_l) M(Vector3d, vecC2P2_l) M(Vector3d, vecC1P1_r) M(Vector3d, vecC2P2_r)
  M(MatrixXd, axisS_l) M(MatrixXd, JP1_l) M(MatrixXd, JP2_l) M(MatrixXd, axisS_r) M(MatrixXd, JP1_r)
  M(MatrixXd, JP2_r) M(Vector3d, vecB1C1_l) M(Vector3d, vecB2C2_l) M(MatrixXd, J_l) M(MatrixXd, dqP_dqS_l)
  M(MatrixXd, JC1_l) M(MatrixXd, JC2_l) M(Vector3d, vecB1C1_r) M(Vector3d, vecB2C2_r) M(MatrixXd, J_r)
  M(MatrixXd, dqP_dqS_r) M(MatrixXd, JC1_r) M(MatrixXd, JC2_r)
#undef BLOCK
#undef M
  ASSERT_EQ(n, 96);
  // Rounds an offset up to the next multiple of the alignment: 9 with alignment 8 gives 16 / 8 * 8
  // = 16, and 96 stays 96 because 103 / 8 is 12 in whole numbers.
  const auto padded = [](std::size_t offset, std::size_t align) { return (offset + align - 1) / align * align; };
  const char* const base = reinterpret_cast<const char*>(&t);
  std::size_t end = 0;
  for (const Member& m : members) {
    // A member inserted between two listed ones pushes the next one past its expected offset, so
    // the failure names the entry that follows the newcomer.
    EXPECT_EQ(m.at - base, static_cast<std::ptrdiff_t>(padded(end, m.align))) << m.name;
    // Continues from the real address, not the expected one, so one shifted member does not make
    // all the later ones fail.
    end = m.at - base + m.size;
  }
  // The size of an object is a multiple of its alignment, so the end of the last member is rounded
  // up in the same way before comparing.
  EXPECT_EQ(sizeof(funcDaltrans), padded(end, alignof(funcDaltrans)));
}
