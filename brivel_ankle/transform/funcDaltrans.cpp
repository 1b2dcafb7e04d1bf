#include "funcDaltrans.h"

#include <cmath>
#include <iostream>

#include "kernels.h"

using namespace daltrans;

namespace {

// Messages go to the native standard output, one line each, flushed.
void report(const char* line) { std::cout << line << std::endl; }

// The members of one leg and of one state block, named as in the class without their suffix.
// Both tables are declared from the left leg's and the left desired block's entries of the member
// list, and filled by pasting each suffix onto those stems, so an entry can only ever point at the
// class member of the same name: a member missing on one side does not compile, and the order of
// the other side's entries does not matter. The tables are constants, so each operation compiles
// to plain member accesses.
#define DALT_ONLY_l(...) __VA_ARGS__
#define DALT_ONLY_r(...)
#define DALT_ONLY_l_ref(...) __VA_ARGS__
#define DALT_ONLY_r_ref(...)
#define DALT_ONLY_l_est(...)
#define DALT_ONLY_r_est(...)

struct Leg {
#define DALTRANS_LEG(Type, stem, leg, value) DALT_ONLY_##leg(Type funcDaltrans::*stem;)
#include "funcDaltrans_members.def"
  double side;  // -1 on the left ankle, +1 on the right one (its mirror image)
};
constexpr Leg kLeft{
#define DALTRANS_LEG(Type, stem, leg, value) DALT_ONLY_##leg(&funcDaltrans::stem##_l, )
#include "funcDaltrans_members.def"
    -1.0};
constexpr Leg kRight{
#define DALTRANS_LEG(Type, stem, leg, value) DALT_ONLY_##leg(&funcDaltrans::stem##_r, )
#include "funcDaltrans_members.def"
    +1.0};

struct Block {
#define DALTRANS_STATE(Type, stem, block, value) DALT_ONLY_##block(Type funcDaltrans::*stem;)
#include "funcDaltrans_members.def"
};
constexpr Block kLeftRef{
#define DALTRANS_STATE(Type, stem, block, value) DALT_ONLY_##block(&funcDaltrans::stem##_l_ref, )
#include "funcDaltrans_members.def"
};
constexpr Block kRightRef{
#define DALTRANS_STATE(Type, stem, block, value) DALT_ONLY_##block(&funcDaltrans::stem##_r_ref, )
#include "funcDaltrans_members.def"
};
constexpr Block kLeftEst{
#define DALTRANS_STATE(Type, stem, block, value) DALT_ONLY_##block(&funcDaltrans::stem##_l_est, )
#include "funcDaltrans_members.def"
};
constexpr Block kRightEst{
#define DALTRANS_STATE(Type, stem, block, value) DALT_ONLY_##block(&funcDaltrans::stem##_r_est, )
#include "funcDaltrans_members.def"
};

// The leg's geometry as the kernels take it, copied field by field from the kernels' list of it.
template <const Leg& L>
LegGeometry geometry(const funcDaltrans& t) {
#define DALT_COPY(type, name) t.*L.name,
  return {DALTRANS_LEG_GEOMETRY(DALT_COPY) L.side};
#undef DALT_COPY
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

// The leg's work members are overwritten first; the block's results only on success.
template <const Leg& L, const Block& B>
bool solvePosition(funcDaltrans& t) {
  PositionWork w;
  double a1 = 0, a2 = 0;
  const int status = solveCranks(geometry<L>(t), t.*B.roll, t.*B.pitch, w, a1, a2);
  fill(t.*L.Rx, w.Rx);
  fill(t.*L.Ry, w.Ry);
  t.*L.OP1 = w.OP1;
  t.*L.OP2 = w.OP2;
  if (status != kSolved) return report(solveMessage(status)), false;
  t.*B.alpha1 = a1;
  t.*B.alpha2 = a2;
  t.*B.qP = Vector2d(a1 - kCrankOffset, a2 - kCrankOffset);
  return true;
}

template <const Leg& L, const Block& B>
void evalJacobian(funcDaltrans& t) {
  JacobianWork w;
  jacobian(geometry<L>(t), t.*B.roll, t.*B.pitch, t.*B.alpha1, t.*B.alpha2, w);
  fill(t.*L.RxJ, w.Rx);
  fill(t.*L.RyJ, w.Ry);
  fill(t.*L.RJ, w.R);
  t.*L.OP1J = w.Q1;
  t.*L.OP2J = w.Q2;
  t.*L.vecC1P1 = w.u1;
  t.*L.vecC2P2 = w.u2;
  fill(t.*L.axisS, w.axis);
  fill(t.*L.JP1, w.JP1);
  fill(t.*L.JP2, w.JP2);
  t.*L.vecB1C1 = w.r1;
  t.*L.vecB2C2 = w.r2;
  fill(t.*L.dqP_dqS, w.J);
  fill(t.*L.JC1, w.JC1);
  fill(t.*L.JC2, w.JC2);
  fill(t.*L.J, w.J);
  (t.*B.qDotS).noalias() = pseudoInverse(w.J) * (t.*B.qDotP);
  (t.*B.torS).noalias() = w.J.transpose() * (t.*B.torP);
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

bool allFour(const Eigen::VectorXd& a, const Eigen::VectorXd& b, const Eigen::VectorXd& c) {
  return a.size() == 4 && b.size() == 4 && c.size() == 4;
}

}  // namespace

// The members' defaults are their initialisers in the class; the dynamic ones get their storage here.
funcDaltrans::funcDaltrans() = default;

// ---- Four-element vectors in and out ----

bool funcDaltrans::setSDes(const Eigen::VectorXd& qS, const Eigen::VectorXd& qDotS, const Eigen::VectorXd& torS) {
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

bool funcDaltrans::setSState(Eigen::VectorXd& qS) {
  if (qS.size() != 4) return false;
  roll_l_est = qS[1];
  pitch_l_est = qS[0] - kPitchOffset;
  roll_r_est = qS[3];
  pitch_r_est = qS[2] - kPitchOffset;
  qS_l_est = qS.head<2>();
  qS_r_est = qS.tail<2>();
  return true;
}

bool funcDaltrans::setPEst(const Eigen::VectorXd& qP, const Eigen::VectorXd& qDotP, const Eigen::VectorXd& torP) {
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

bool funcDaltrans::getPDes(Eigen::VectorXd& qP, Eigen::VectorXd& qDotP, Eigen::VectorXd& torP) {
  if (!allFour(qP, qDotP, torP)) return false;
  qP << qP_l_ref, qP_r_ref;
  qDotP << qDotP_l_ref, qDotP_r_ref;
  torP << torP_l_ref, torP_r_ref;
  return true;
}

bool funcDaltrans::getSState(Eigen::VectorXd& qS, Eigen::VectorXd& qDotS, Eigen::VectorXd& torS) {
  if (!allFour(qS, qDotS, torS)) return false;
  qS_l_est = Vector2d(pitch_l_est + kPitchOffset, roll_l_est);
  qS_r_est = Vector2d(pitch_r_est + kPitchOffset, roll_r_est);
  qS << qS_l_est, qS_r_est;
  qDotS << qDotS_l_est, qDotS_r_est;
  torS << torS_l_est, torS_r_est;
  return true;
}

Eigen::Matrix3d funcDaltrans::Skew(const Eigen::Vector3d& v) const { return daltrans::skew(v); }

// ---- Position solution, both legs and blocks ----

bool funcDaltrans::calcJointPosRefLeft() { return solvePosition<kLeft, kLeftRef>(*this); }
bool funcDaltrans::calcJointPosRefRight() { return solvePosition<kRight, kRightRef>(*this); }
bool funcDaltrans::calcJointPosEstLeft() { return solvePosition<kLeft, kLeftEst>(*this); }
bool funcDaltrans::calcJointPosEstRight() { return solvePosition<kRight, kRightEst>(*this); }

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
  evalJacobian<kLeft, kLeftEst>(*this);
  return true;
}

bool funcDaltrans::calcJRight() {
  evalJacobian<kRight, kRightEst>(*this);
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
