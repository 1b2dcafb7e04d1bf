// Cost per pose of the batch kinematics, one leg, one core, on poses spread over the workspace;
// beside each, the cost of the transcendental functions that pose needs at the least, called
// on the same inputs, as the floor the figure is measured against. Figures go into docs/.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ankle_kinematics_core.h"

namespace {

namespace ak = ankle_kinematics;
using daltrans::kCrankOffset;
using daltrans::kPitchOffset;

// Many poses: a short batch run again and again would let the branch predictor learn its pattern
// (inside the math library too), which a real batch of poses does not offer.
constexpr std::size_t kPoses = 100000;

// Joint poses drawn evenly over the workspace (pitch -1.2..0.6, roll -0.35..0.35), and the
// actuator positions of the right leg at them.
struct Poses {
  std::vector<double> q, qP, cosines;  // cosines: of the two crank angles
  Poses() : q(2 * kPoses), qP(2 * kPoses), cosines(2 * kPoses) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> pitch(-1.2, 0.6), roll(-0.35, 0.35);
    std::vector<std::int32_t> status(kPoses);
    const auto g = daltrans::defaultGeometry(false);
    for (std::size_t i = 0; i < kPoses;) {
      double p = pitch(rng), r = roll(rng), out[2];
      std::int32_t s;
      const double in[2] = {p, r};
      ak::actuatorPositions(g, in, 1, out, &s);
      if (s != 0) continue;
      q[2 * i] = p, q[2 * i + 1] = r, qP[2 * i] = out[0], qP[2 * i + 1] = out[1];
      cosines[2 * i] = std::cos(out[0] + kCrankOffset), cosines[2 * i + 1] = std::cos(out[1] + kCrankOffset);
      ++i;
    }
  }
};
const Poses& poses() {
  static const Poses p;
  return p;
}

void perPose(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoses));
  state.counters["ns/pose"] = benchmark::Counter(static_cast<double>(state.iterations() * kPoses),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ActuatorPositions(benchmark::State& state) {
  const auto g = daltrans::defaultGeometry(false);
  std::vector<double> out(2 * kPoses);
  std::vector<std::int32_t> status(kPoses);
  for (auto _ : state) {
    ak::actuatorPositions(g, poses().q.data(), kPoses, out.data(), status.data());
    benchmark::DoNotOptimize(out.data());
  }
  perPose(state);
}
BENCHMARK(BM_ActuatorPositions);

void BM_JointPositions(benchmark::State& state) {
  const auto g = daltrans::defaultGeometry(false);
  const bool exact = state.range(0) != 0;
  std::vector<double> out(2 * kPoses);
  std::vector<std::int32_t> status(kPoses);
  for (auto _ : state) {
    ak::jointPositions(g, poses().qP.data(), kPoses, exact, out.data(), status.data());
    benchmark::DoNotOptimize(out.data());
  }
  perPose(state);
}
BENCHMARK(BM_JointPositions)->ArgName("exact")->Arg(1)->Arg(0);

// A geometry the module has not seen: the exact estimate of one pose, which makes the map of the
// geometry's assembly mode first (every iteration, across repetitions too, lengthens a crank by
// another 1e-9 mm, so that no map is kept from before).
void BM_NewGeometry(benchmark::State& state) {
  static double longer = 0;
  const double* qP = poses().qP.data();
  double out[2];
  std::int32_t status;
  for (auto _ : state) {
    auto g = daltrans::defaultGeometry(false);
    g.BC += (longer += 1e-9);
    ak::jointPositions(g, qP, 1, true, out, &status);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_NewGeometry)->Unit(benchmark::kMillisecond);

void BM_Jacobian(benchmark::State& state) {
  const auto g = daltrans::defaultGeometry(false);
  std::vector<double> J(4 * kPoses), cond(kPoses);
  std::vector<std::int32_t> status(kPoses);
  for (auto _ : state) {
    ak::jacobians(g, poses().q.data(), kPoses, J.data(), cond.data(), status.data());
    benchmark::DoNotOptimize(J.data());
  }
  perPose(state);
}
BENCHMARK(BM_Jacobian);

void BM_TorqueCapacity(benchmark::State& state) {
  const auto g = daltrans::defaultGeometry(false);
  std::vector<double> out(2 * kPoses);
  std::vector<std::int32_t> status(kPoses);
  for (auto _ : state) {
    ak::torqueCapacity(g, poses().q.data(), kPoses, daltrans::kTorqueLimit, out.data(), status.data());
    benchmark::DoNotOptimize(out.data());
  }
  perPose(state);
}
BENCHMARK(BM_TorqueCapacity);

// ---- Floors: the transcendental functions alone ----

// The position solution needs sin and cos of roll and pitch and the arc cosine of each crank's
// cosine root.
void BM_FloorActuatorPositions(benchmark::State& state) {
  const std::vector<double>& q = poses().q;
  const std::vector<double>& c = poses().cosines;
  for (auto _ : state) {
    double sum = 0;
    for (std::size_t i = 0; i < kPoses; ++i) {
      const double r = q[2 * i + 1], p = q[2 * i] - kPitchOffset;
      sum += std::sin(r) + std::cos(r) + std::sin(p) + std::cos(p);
      sum += std::acos(c[2 * i]) + std::acos(c[2 * i + 1]);
    }
    benchmark::DoNotOptimize(sum);
  }
  perPose(state);
}
BENCHMARK(BM_FloorActuatorPositions);

// The exact estimate needs at the least the network's 25 single-precision exponentials and sin
// and cos of the two crank angles and of the estimated roll and pitch; its Newton steps turn the
// angles without calling them again.
void BM_FloorJointPositionsExact(benchmark::State& state) {
  const std::vector<double>& qP = poses().qP;
  for (auto _ : state) {
    double sum = 0;
    for (std::size_t i = 0; i < kPoses; ++i) {
      const double a1 = qP[2 * i] + kCrankOffset, a2 = qP[2 * i + 1] + kCrankOffset;
      float s = 0;
      for (int k = 0; k < daltrans::kHiddenUnits; ++k) s += std::exp(static_cast<float>(a1) * (0.1f * k) - 1.0f);
      sum += s;
      sum += std::sin(a1) + std::cos(a1) + std::sin(a2) + std::cos(a2);
      const double r = 0.5 * (a1 - a2), p = 0.5 * (a1 + a2);
      sum += std::sin(r) + std::cos(r) + std::sin(p) + std::cos(p);
    }
    benchmark::DoNotOptimize(sum);
  }
  perPose(state);
}
BENCHMARK(BM_FloorJointPositionsExact);

// The network alone: its 25 exponentials.
void BM_FloorJointPositionsNetwork(benchmark::State& state) {
  const std::vector<double>& qP = poses().qP;
  for (auto _ : state) {
    float sum = 0;
    for (std::size_t i = 0; i < kPoses; ++i) {
      const float a1 = static_cast<float>(qP[2 * i] + kCrankOffset);
      for (int k = 0; k < daltrans::kHiddenUnits; ++k) sum += std::exp(a1 * (0.1f * k) - 1.0f);
    }
    benchmark::DoNotOptimize(sum);
  }
  perPose(state);
}
BENCHMARK(BM_FloorJointPositionsNetwork);

}  // namespace

BENCHMARK_MAIN();
