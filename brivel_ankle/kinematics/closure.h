// What every part of the batch core shares: a pose's crank angles by the command path's own
// solution, the two loop-closure equations with their gradients, and the one measure of
// singularity drawn from them. Private to the core (kinematics/*.cpp).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "ankle_kinematics_core.h"

namespace ankle_kinematics::core {

using namespace daltrans;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline bool finite(const double* x) { return std::isfinite(x[0]) && std::isfinite(x[1]); }

// The two crank angles of a joint pose, from the mechanism roll and pitch that setSDes and
// setSState derive from it, by the command path's own solution.
inline int cranks(const LegGeometry& g, const double* q, double& a1, double& a2) {
  if (!finite(q)) return code(Status::kNotFinite);
  PositionWork w;
  return solveCranks(g, q[1], mechanismPitch(q[0]), w, a1, a2);
}

// One limb's crank angle at a joint pose, as cranks computes it where the pose solves; false where
// that limb has no root in the window (or none at all), whatever the other limb does.
inline bool limbCrank(const LegGeometry& g, const double* q, int limb, double& angle) {
  const Matrix3d Rx = rotX(q[1]), Ry = rotY(mechanismPitch(q[0]));
  Vector3d Q;
  footPoint(Rx(1, 1), Rx(2, 1), Ry(0, 0), Ry(0, 2), limb == 0 ? g.P1 : g.P2, Q.data());
  const double y = limb == 0 ? g.side * g.AB : -g.side * g.AB;
  const Closure k(Q, g.BC, limb == 0 ? g.OA1 : g.OA2, limb == 0 ? g.C1P1 : g.C2P2, y);
  double ca = 0, cb = 0;
  k.roots(ca, cb);
  if (!(k.D >= 0 && std::abs(ca) <= 1 && std::abs(cb) <= 1)) return false;
  return k.select(ca, cb, angle);
}

// The two loop-closure equations F_i = |R(roll, pitch) P_i - C_i|^2 - L_i^2 with the crank ends
// C_i fixed, and their gradients in (pitch, roll).
struct Loops {
  static constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
  const LegGeometry& g;
  double C[2][3], Lsq[2], floor2[2];  // floor2: the square of each residual's rounding

  Loops(const LegGeometry& g, double a1, double a2)
      : Loops(g, std::cos(a1), std::sin(a1), std::cos(a2), std::sin(a2)) {}

  // From the cosines and sines of the crank angles.
  Loops(const LegGeometry& g, double c1, double s1, double c2, double s2) : g(g) {
    const double y1 = g.side * g.AB;
    const CrankEnd<double> e1(g.BC, y1, g.OA1, c1, s1);
    const CrankEnd<double> e2(g.BC, -y1, g.OA2, c2, s2);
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
inline double signedSine(const LegGeometry& g, const double G[2][2]) {
  const double det = G[0][0] * G[1][1] - G[0][1] * G[1][0];
  const double norms = std::sqrt((G[0][0] * G[0][0] + G[0][1] * G[0][1]) * (G[1][0] * G[1][0] + G[1][1] * G[1][1]));
  return -g.side * det / norms;
}

// The singularity sine at a joint pose with its crank angles: the one measure every function uses.
inline double sineAt(const LegGeometry& g, const double* q, double a1, double a2) {
  const double pitch = mechanismPitch(q[0]), roll = q[1];
  double F[2], G[2][2];
  Loops(g, a1, a2).eval(std::cos(roll), std::sin(roll), std::cos(pitch), std::sin(pitch), F, G);
  return signedSine(g, G);
}

// The Jacobian at a joint pose, as calcJLeft/calcJRight evaluate it once the position solution
// has put the pose's crank angles into the estimated block, and the pose's singularity sine.
inline int jacobianAt(const LegGeometry& g, const double* q, Matrix2d& J, double* sine = nullptr) {
  double a1 = 0, a2 = 0;
  const int status = cranks(g, q, a1, a2);
  if (status != kSolved) return status;
  JacobianWork w;
  jacobian(g, q[1], mechanismPitch(q[0]), a1, a2, w);
  J = w.J;
  if (sine) *sine = sineAt(g, q, a1, a2);
  return kSolved;
}

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTurn = 2 * kPi;

// An angle in [-pi, pi); one already there keeps its bits.
inline double principal(double x) { return x - kTurn * std::floor((x + kPi) / kTurn); }

// The position solution of one pose, as the command path computes it (actuator_positions.cpp).
void actuatorPosition(const LegGeometry& g, const double* q, double* qP, std::int32_t* status);

}  // namespace ankle_kinematics::core
