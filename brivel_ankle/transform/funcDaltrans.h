// The ankle serial/parallel transform.
//
// One class holds the geometry of both parallel ankles, four state blocks (desired `_ref` and
// estimated `_est`, left `_l` and right `_r`) and the work members of every computation. The
// operations take no arguments, work on the members in place and return a flag; problems are
// reported as fixed lines on the process's standard output. Members are public and declared in
// their fixed order; the arithmetic exists once and is run on one leg's set of members at
// a time (see funcDaltrans.cpp). Nothing allocates after construction.
#pragma once

#include <Eigen/Dense>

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

  // ---- Members, in their fixed declaration order ----
  // 1, 2. Geometry in millimetres.
  double BC_l = 35, OA1_l = 290, OA2_l = 220, C1P1_l = 290, C2P2_l = 220, AB_l = 29.81625;
  double BC_r = 35, OA1_r = 290, OA2_r = 220, C1P1_r = 290, C2P2_r = 220, AB_r = 29.81625;

  // 3 to 6. Rotation work matrices (3x3, allocated once by the constructor).
  Eigen::MatrixXd RxJ_l, RyJ_l, RJ_l;
  Eigen::MatrixXd Rx_l, Ry_l;
  Eigen::MatrixXd RxJ_r, RyJ_r, RJ_r;
  Eigen::MatrixXd Rx_r, Ry_r;

  // 7. Foot points in foot coordinates; no operation changes them.
  Eigen::Vector3d P1_l, P2_l, P1_r, P2_r;

  // 8. Rotated foot points (always written before they are read; zero at construction).
  Eigen::Vector3d OP1J_l, OP2J_l, OP1_l, OP2_l, OP1J_r, OP2J_r, OP1_r, OP2_r;

  // 9. State blocks: left desired, right desired, left estimated, right estimated.
  double roll_l_ref = 0, pitch_l_ref = 0, alpha1_l_ref = 0.3401, alpha2_l_ref = 0.3401;
  Eigen::Vector2d qP_l_ref, qDotP_l_ref, torP_l_ref, qS_l_ref, qDotS_l_ref, torS_l_ref;
  double roll_r_ref = 0, pitch_r_ref = 0, alpha1_r_ref = 0.3401, alpha2_r_ref = 0.3401;
  Eigen::Vector2d qP_r_ref, qDotP_r_ref, torP_r_ref, qS_r_ref, qDotS_r_ref, torS_r_ref;
  double roll_l_est = 0, pitch_l_est = 0, alpha1_l_est = 0.3401, alpha2_l_est = 0.3401;
  Eigen::Vector2d qP_l_est, qDotP_l_est, torP_l_est, qS_l_est, qDotS_l_est, torS_l_est;
  double roll_r_est = 0, pitch_r_est = 0, alpha1_r_est = 0.3401, alpha2_r_est = 0.3401;
  Eigen::Vector2d qP_r_est, qDotP_r_est, torP_r_est, qS_r_est, qDotS_r_est, torS_r_est;

  // 10. Work members of the Jacobians, zero at construction.
  Eigen::Vector3d vecC1P1_l, vecC2P2_l, vecC1P1_r, vecC2P2_r;
  Eigen::MatrixXd axisS_l, JP1_l, JP2_l;
  Eigen::MatrixXd axisS_r, JP1_r, JP2_r;
  Eigen::Vector3d vecB1C1_l, vecB2C2_l;
  Eigen::MatrixXd J_l, dqP_dqS_l, JC1_l, JC2_l;
  Eigen::Vector3d vecB1C1_r, vecB2C2_r;
  Eigen::MatrixXd J_r, dqP_dqS_r, JC1_r, JC2_r;
};
