// The estimator network alone over a batch (network.cpp); private to the core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ankle_kinematics_core.h"

namespace ankle_kinematics::core {

// Joint positions of actuator positions by the network, with the bits calcFK and getSState give;
// kNoPose (NaN) where a crank lies outside the window, kNotFinite for NaN or infinite input.
void networkPositions(const LegGeometry& g, const double* qP, std::size_t n, double* q, std::int32_t* status);

}  // namespace ankle_kinematics::core
