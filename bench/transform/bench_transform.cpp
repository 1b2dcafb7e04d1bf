// Cost of the transform's operations and of one full control cycle (estimation path, then command
// path, both legs), as the robot runs it at 1 kHz. Figures go into the README.
#include <benchmark/benchmark.h>

#include <cmath>

#include "funcDaltrans.h"

namespace {

// Inputs that move from cycle to cycle, as measured and desired states do on the robot.
struct Inputs {
  Eigen::VectorXd qP{4}, qDotP{4}, torP{4}, qS{4}, qDotS{4}, torS{4};
  void at(int k) {
    const double s = std::sin(0.001 * k), c = std::cos(0.001 * k);
    qP << 0.2 * s, -0.1 * s, 0.15 * c, 0.05 * s;
    qDotP << 0.2 * c, -0.1 * c, -0.15 * s, 0.05 * c;
    torP << 10 * s, -5 * c, 8 * c, 3 * s;
    qS << 0.3 * s, 0.1 * c, -0.2 * s, -0.1 * c;
    qDotS << 0.3 * c, -0.1 * s, -0.2 * c, 0.1 * s;
    torS << 30 * s, 5 * c, 25 * c, -5 * s;
  }
};

constexpr int kInputs = 1024;

void BM_FullCycle(benchmark::State& state) {
  funcDaltrans t;
  Inputs in[kInputs];
  for (int k = 0; k < kInputs; ++k) in[k].at(k);
  Eigen::VectorXd qS(4), qDotS(4), torS(4), qP(4), qDotP(4), torP(4);
  int k = 0;
  for (auto _ : state) {
    const Inputs& x = in[k++ & (kInputs - 1)];
    t.setPEst(x.qP, x.qDotP, x.torP);
    t.calcFK();
    t.calcJointPosEst();
    t.calcIK();
    t.getSState(qS, qDotS, torS);
    t.setSDes(x.qS, x.qDotS, x.torS);
    t.calcJointPosRef();
    t.calcJointTorDes();
    t.getPDes(qP, qDotP, torP);
    benchmark::DoNotOptimize(qP);
    benchmark::DoNotOptimize(torS);
  }
}
BENCHMARK(BM_FullCycle);

// One operation at a time, on an instance that has run a cycle (so every member is realistic).
template <bool (funcDaltrans::*Op)()>
void BM_Op(benchmark::State& state) {
  funcDaltrans t;
  Inputs x;
  x.at(300);
  Eigen::VectorXd a(4), b(4), c(4);
  t.setPEst(x.qP, x.qDotP, x.torP);
  t.calcFK();
  t.calcJointPosEst();
  t.calcIK();
  t.getSState(a, b, c);
  t.setSDes(x.qS, x.qDotS, x.torS);
  for (auto _ : state) {
    benchmark::DoNotOptimize((t.*Op)());
    benchmark::ClobberMemory();
  }
}
BENCHMARK_TEMPLATE(BM_Op, &funcDaltrans::calcFK)->Name("calcFK");
BENCHMARK_TEMPLATE(BM_Op, &funcDaltrans::calcJointPosEst)->Name("calcJointPosEst");
BENCHMARK_TEMPLATE(BM_Op, &funcDaltrans::calcIK)->Name("calcIK");
BENCHMARK_TEMPLATE(BM_Op, &funcDaltrans::calcJointPosRef)->Name("calcJointPosRef");
BENCHMARK_TEMPLATE(BM_Op, &funcDaltrans::calcJointTorDes)->Name("calcJointTorDes");

void BM_SetAndGet(benchmark::State& state) {
  funcDaltrans t;
  Inputs x;
  x.at(300);
  Eigen::VectorXd a(4), b(4), c(4);
  for (auto _ : state) {
    t.setPEst(x.qP, x.qDotP, x.torP);
    t.getSState(a, b, c);
    t.setSDes(x.qS, x.qDotS, x.torS);
    t.getPDes(a, b, c);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_SetAndGet)->Name("setPEst+getSState+setSDes+getPDes");

}  // namespace

BENCHMARK_MAIN();
