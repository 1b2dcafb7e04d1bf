// Joint positions from the estimator network alone, as the transform's estimation path computes
// them, and the network as the exact estimate's start.
#include <cmath>

#include "closure.h"
#include "lanes.h"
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

#ifdef AK_LANES
namespace {

constexpr int kWidth = 8, kPadded = (kHiddenUnits + kWidth - 1) / kWidth * kWidth;

// The network's tables padded with units of zero weight, whose tanh(0) adds nothing.
struct PaddedEstimator {
  alignas(32) float fv[kPadded], b1[kPadded], b2[kPadded], c1[kPadded], c2[kPadded];
};
constexpr PaddedEstimator padded() {
  PaddedEstimator p{};
  for (int k = 0; k < kHiddenUnits; ++k) {
    p.fv[k] = kEstimator.fv[k];
    p.b1[k] = kEstimator.b_a[k];
    p.b2[k] = kEstimator.b_a[kHiddenUnits + k];
    p.c1[k] = kEstimator.c_a[2 * k];
    p.c2[k] = kEstimator.c_a[2 * k + 1];
  }
  return p;
}
constexpr PaddedEstimator kPaddedEstimator = padded();

AK_LANE_TARGET DALTRANS_LANE_INLINE Floats at(const float* x) {
  Floats v;
  std::memcpy(&v, x, sizeof v);
  return v;
}

AK_LANE_TARGET DALTRANS_LANE_INLINE float sum(Floats v) {
  float s = 0.0f;
  for (int k = 0; k < kWidth; ++k) s += v[k];
  return s;
}

AK_LANE_TARGET void networkInLanes(double alpha1, double alpha2, double& roll, double& pitch) {
  const float x1 = (static_cast<float>(alpha1) + kIn1Offset) * kIn1Gain - 1.0f;
  const float x2 = (static_cast<float>(alpha2) + kIn2Offset) * kIn2Gain - 1.0f;
  const PaddedEstimator& e = kPaddedEstimator;
  Floats y1{}, y2{};
  for (int k = 0; k < kPadded; k += kWidth) {
    const Floats n = (x1 * at(e.b1 + k) + x2 * at(e.b2 + k)) + at(e.fv + k);
    const Floats h = 2.0f / (1.0f + exponential(-2.0f * n)) - 1.0f;
    y1 += at(e.c1 + k) * h;
    y2 += at(e.c2 + k) * h;
  }
  roll = (sum(y1) + kOut1Bias + 1.0f) / kOut1Divisor - kOut1Offset;
  pitch = (sum(y2) - kOut2Bias + 1.0f) / kOut2Divisor - kOut2Offset;
}

}  // namespace

void networkStart(double alpha1, double alpha2, double& roll, double& pitch) {
  static const bool lanes = fourPoseLanes();
  if (lanes) return networkInLanes(alpha1, alpha2, roll, pitch);
  network(alpha1, alpha2, roll, pitch);
}
#else
void networkStart(double alpha1, double alpha2, double& roll, double& pitch) { network(alpha1, alpha2, roll, pitch); }
#endif

}  // namespace ankle_kinematics::core
