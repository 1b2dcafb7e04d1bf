// The ankle serial/parallel transform.
//
// One class holds the geometry of both parallel ankles, four state blocks (desired `_ref` and
// estimated `_est`, left `_l` and right `_r`) and the work members of every computation. The
// operations take no arguments, work on the members in place and return a flag; problems are
// reported as fixed lines on the process's standard output. Members are public and declared in
// their fixed order, from the list in funcDaltrans_members.def; the arithmetic exists once and is
// run on one leg's set of members at a time (see funcDaltrans.cpp). Nothing allocates after
// construction.
#pragma once

#include <Eigen/Dense>

#include "kernels.h"  // the default geometry and crank offset

class funcDaltrans {
 public:
  funcDaltrans();

  // Four-element vectors: the left leg's pair, then the right leg's. Each returns
  // false and touches nothing when a vector does not hold four elements.
  bool setSDes(const Eigen::VectorXd& qS, const Eigen::VectorXd& qDotS, const Eigen::VectorXd& torS);
  bool setSState(Eigen::VectorXd& qS);  // non-const for existing callers; only read
  bool setPEst(const Eigen::VectorXd& qP, const Eigen::VectorXd& qDotP, const Eigen::VectorXd& torP);
  bool getPDes(Eigen::VectorXd& qP, Eigen::VectorXd& qDotP, Eigen::VectorXd& torP);
  bool getSState(Eigen::VectorXd& qS, Eigen::VectorXd& qDotS, Eigen::VectorXd& torS);
  Eigen::Matrix3d Skew(const Eigen::Vector3d& v) const;

  // Joint-to-actuator position solution.
  bool calcJointPosRefLeft();
  bool calcJointPosRefRight();
  bool calcJointPosEstLeft();
  bool calcJointPosEstRight();
  bool calcJointPosRef();
  bool calcJointPosEst();

  // Actuator-to-joint estimation network.
  bool calcAnkleEstLeft();
  bool calcAnkleEstRight();
  bool calcFK();

  // Mechanism Jacobians at the estimated pose.
  bool calcJLeft();
  bool calcJRight();
  bool calcIK();

  // Desired joint velocities and torques to crank velocities and limited torques.
  bool calcJointTorDes();

  // The members, in their fixed declaration order, with their defaults.
#define DALTRANS_MEMBER(Type, name, value) Type name = value;
#include "funcDaltrans_members.def"
};
