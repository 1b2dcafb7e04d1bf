// The estimator network over a batch, and as the exact estimate's start (network.cpp); private to
// the core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ankle_kinematics_core.h"

namespace ankle_kinematics::core {

// Joint positions of actuator positions by the network, with the bits calcFK and getSState give;
// kNoPose (NaN) where a crank lies outside the window, kNotFinite for NaN or infinite input.
void networkPositions(const LegGeometry& g, const double* qP, std::size_t n, double* q, std::int32_t* status);

// The network's roll and mechanism pitch of the right ankle for two crank angles, as network()
// gives them but for the last bits of a float: where the processor allows, its units' exponentials
// are taken eight at a time. Only a start for Newton, which closes the loops from it either way.
void networkStart(double alpha1, double alpha2, double& roll, double& pitch);

}  // namespace ankle_kinematics::core
