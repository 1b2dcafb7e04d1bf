// The Jacobian, the singularity sine and the torque and speed capacities of joint poses, from the
// command path's crank angles.
#include <algorithm>
#include <cmath>
#include <limits>

#include "closure.h"

namespace ankle_kinematics {

using namespace core;

namespace {

// 2-norm condition number of a 2x2 matrix from its Frobenius norm and determinant:
// s1^2 + s2^2 = |J|_F^2 and s1 s2 = |det J|, so k = s1/s2 + s2/s1 and s1/s2 = (k + sqrt(k^2 - 4)) / 2.
double condition(const Matrix2d& J) {
  const double det = std::abs(J.determinant());
  if (!std::isfinite(det)) return kNaN;
  if (det == 0) return std::numeric_limits<double>::infinity();
  const double k = J.squaredNorm() / det;
  return 0.5 * (k + std::sqrt(std::max(0.0, (k - 2) * (k + 2))));
}

}  // namespace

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
