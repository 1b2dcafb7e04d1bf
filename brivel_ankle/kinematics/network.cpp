// Joint positions from the estimator network alone, as the transform's estimation path computes
// them.
#include <cmath>

#include "closure.h"
#include "network.h"

namespace ankle_kinematics::core {

void networkPositions(const LegGeometry& g, const double* qP, std::size_t n, double* q, std::int32_t* status) {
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
}

}  // namespace ankle_kinematics::core
