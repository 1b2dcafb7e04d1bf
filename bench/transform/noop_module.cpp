// A class bound exactly like funcDaltrans's no-argument methods, whose one method does nothing:
// timing it from Python gives the binding's own share of a call (argument-free dispatch, bool
// result), to set beside the figures of bench_cycle.py. Built for the benchmarks only.
#include <pybind11/pybind11.h>

namespace {
struct Noop {
  bool nothing() { return true; }
};
}  // namespace

PYBIND11_MODULE(daltlib_bench_noop, m, pybind11::multiple_interpreters::not_supported()) {
  pybind11::class_<Noop>(m, "Noop").def(pybind11::init<>()).def("nothing", &Noop::nothing);
}
