// ankle_kinematics._core: the batch kinematics of kinematics/ankle_kinematics_core.h on NumPy arrays. The
// package around it (python/ankle_kinematics) names the legs, reads geometries and checks the
// arguments; this layer checks shapes again, since it can be called directly, allocates the
// results and computes with the interpreter lock released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "ankle_kinematics_core.h"

namespace py = pybind11;
namespace ak = ankle_kinematics;

namespace {

using Input = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Status = py::array_t<std::int32_t>;

// Any float64-convertible array of shape (N, 2), as a C-contiguous float64 array.
std::size_t poses(const Input& a, const char* name) {
  // Checks the shape and returns N, which may be 0; name only goes into the error text. The Input
  // type has already converted the data to contiguous doubles, so row i lies at elements 2i and
  // 2i+1, as the core reads it.
  if (a.ndim() != 2 || a.shape(1) != 2)
    throw py::value_error(std::string(name) + " must have shape (N, 2)");
  return static_cast<std::size_t>(a.shape(0));
}

// The six values are read by position, in the order the error text gives; a swapped pair passes
// this check unnoticed.
ak::LegGeometry geometry(bool left, const Input& lengths) {
  if (lengths.ndim() != 1 || lengths.shape(0) != ak::kLengths)
    throw py::value_error("geometry must hold six lengths: BC, OA1, OA2, C1P1, C2P2, AB");
  return ak::legGeometry(left, lengths.data());
}

// A new array of shape (n, 2) whose contents are not initialised: the core has to write the rows.
py::array_t<double> pairs(std::size_t n) { return py::array_t<double>({static_cast<py::ssize_t>(n), py::ssize_t{2}}); }

// A function of N joint poses that gives Width values and a status per pose.
template <std::size_t Width, void (*PerPose)(const ak::LegGeometry&, const double*, std::size_t, double*, std::int32_t*)>
std::pair<py::array_t<double>, Status> perPose(bool left, const Input& q, const Input& lengths) {
  // Both checks come before any result is allocated, and they throw while the interpreter lock is
  // still held.
  const std::size_t n = poses(q, "q");
  const ak::LegGeometry g = geometry(left, lengths);
  // Width 1 gives a flat array of N values and any other width gives N pairs, so only widths 1 and
  // 2 match the buffer the core fills.
  py::array_t<double> values = Width == 1 ? py::array_t<double>(static_cast<py::ssize_t>(n)) : pairs(n);
  Status status(static_cast<py::ssize_t>(n));
  // The raw pointers are taken before the lock is released, since reaching into Python objects
  // needs it; the same order holds in the functions below.
  const double* in = q.data();
  double* out = values.mutable_data();
  std::int32_t* st = status.mutable_data();
  {
    // The lock comes back at the end of this block, before the results are turned into Python
    // objects. A caller's array that is already contiguous float64 is read in place, so other
    // threads must not change it meanwhile.
    py::gil_scoped_release unlocked;
    PerPose(g, in, n, out, st);
  }
  return {values, status};
}

// actuatorPositions on its fastest path, as a plain function of the five arguments.
void actuatorPositions(const ak::LegGeometry& g, const double* q, std::size_t n, double* qP, std::int32_t* status) {
  // The ak:: qualifier matters: the bare name would call this wrapper itself without end.
  ak::actuatorPositions(g, q, n, qP, status);
}

using Range = std::array<std::array<double, 2>, 2>;  // ((pitch lower, upper), (roll lower, upper))

std::pair<py::array_t<double>, Status> jointPositions(bool left, const Input& qP, bool exact, const Input& lengths,
                                                      const std::optional<Input>& q0, const Range& jointRange) {
  const std::size_t n = poses(qP, "qP");
  const ak::LegGeometry g = geometry(left, lengths);
  // The row counts must agree, with no broadcasting: a q0 of one row for five poses is refused.
  if (q0 && poses(*q0, "q0") != n) throw py::value_error("q0 must have the shape of qP");
  // Pitch comes first, then roll: ((-1.2, 0.6), (-0.35, 0.35)) becomes pitch {-1.2, 0.6} and roll
  // {-0.35, 0.35}.
  const ak::JointRange range = {{jointRange[0][0], jointRange[0][1]}, {jointRange[1][0], jointRange[1][1]}};
  if (!ak::validRange(range))
    throw py::value_error("joint_range must be ((pitch lower, upper), (roll lower, upper)) within [-pi, pi] "
                          "holding the zero pose");
  py::array_t<double> q = pairs(n);
  Status status(static_cast<py::ssize_t>(n));
  const double* in = qP.data();
  // Null tells the core that the caller gave no starting poses.
  const double* start = q0 ? q0->data() : nullptr;
  double* out = q.mutable_data();
  std::int32_t* st = status.mutable_data();
  {
    py::gil_scoped_release unlocked;
    ak::jointPositions(g, in, n, exact, out, st, start, range);
  }
  return {q, status};
}

// Written apart from perPose because it fills three arrays: four Jacobian elements per pose in
// shape (N, 2, 2), one condition number and one status.
py::tuple jacobian(bool left, const Input& q, const Input& lengths) {
  const std::size_t n = poses(q, "q");
  const ak::LegGeometry g = geometry(left, lengths);
  py::array_t<double> J({static_cast<py::ssize_t>(n), py::ssize_t{2}, py::ssize_t{2}});
  py::array_t<double> cond(static_cast<py::ssize_t>(n));
  Status status(static_cast<py::ssize_t>(n));
  const double* in = q.data();
  double* j = J.mutable_data();
  double* c = cond.mutable_data();
  std::int32_t* st = status.mutable_data();
  {
    py::gil_scoped_release unlocked;
    ak::jacobians(g, in, n, j, c, st);
  }
  return py::make_tuple(J, cond, status);
}

// Torque and speed capacity share this wrapper, the core function being chosen at compile time.
// The limit is handed on as given; only shapes are checked here.
template <void (*Capacity)(const ak::LegGeometry&, const double*, std::size_t, double, double*, std::int32_t*)>
std::pair<py::array_t<double>, Status> capacity(bool left, const Input& q, double limit, const Input& lengths) {
  const std::size_t n = poses(q, "q");
  const ak::LegGeometry g = geometry(left, lengths);
  py::array_t<double> cap = pairs(n);
  Status status(static_cast<py::ssize_t>(n));
  const double* in = q.data();
  double* out = cap.mutable_data();
  std::int32_t* st = status.mutable_data();
  {
    py::gil_scoped_release unlocked;
    Capacity(g, in, n, limit, out, st);
  }
  return {cap, status};
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "Compiled core of ankle_kinematics; use the package's functions.";
  // Constants are read from the core's headers, so a change there reaches Python without an edit
  // here.
  m.attr("NEWTON_CAP") = ak::kNewtonCap;
  m.attr("SINGULAR_SINE") = ak::kSingularSine;
  m.attr("JOINT_RANGE") = py::make_tuple(py::make_tuple(ak::kJointRange.pitch[0], ak::kJointRange.pitch[1]),
                                         py::make_tuple(ak::kJointRange.roll[0], ak::kJointRange.roll[1]));
  py::list statuses;  // (name, value) of every status, in the order of the C++ enum
// Expanded once per status; the name becomes a string, the number comes from code(), and the third
// macro argument is dropped.
#define AK_STATUS(enumerator, name, line) statuses.append(py::make_tuple(#name, ak::code(ak::Status::enumerator)));
  ANKLE_KINEMATICS_STATUSES(AK_STATUS)
#undef AK_STATUS
  m.attr("STATUSES") = statuses;
  // The tuple has kLengths slots, so the field list must have just as many entries: too few would
  // leave empty slots, too many would fail on import.
  py::tuple names(ak::kLengths);
  py::dict defaults;  // the transform's single default geometry
  int k = 0;
// One statement per field, joined by the comma: for BC it stores the name "BC" in the next slot
// and sets defaults["BC"] to kDefaultGeometry.BC.
#define AK_LENGTH(field) names[k++] = #field, defaults[#field] = daltrans::kDefaultGeometry.field;
  ANKLE_KINEMATICS_LENGTHS(AK_LENGTH)
#undef AK_LENGTH
  m.attr("LENGTHS") = names;
  m.attr("DEFAULT_GEOMETRY") = defaults;
  m.def("actuator_positions", &perPose<2, &actuatorPositions>, py::arg("left"), py::arg("q"), py::arg("lengths"),
        "Actuator positions and position-solution status of N joint poses.");
  // The defaults are converted to Python objects while the module loads, which needs the
  // converters of pybind11/stl.h; None for q0 arrives as an empty optional.
  m.def("joint_positions", &jointPositions, py::arg("left"), py::arg("qP"), py::arg("exact"), py::arg("lengths"),
        py::arg("q0") = py::none(),
        py::arg("joint_range") = Range{{{ak::kJointRange.pitch[0], ak::kJointRange.pitch[1]},
                                        {ak::kJointRange.roll[0], ak::kJointRange.roll[1]}}},
        "Joint positions and status of N actuator poses.");
  m.def("jacobian", &jacobian, py::arg("left"), py::arg("q"), py::arg("lengths"),
        "Jacobians, condition numbers and position-solution status of N joint poses.");
  // Width 1, so the values come back with shape (N,) rather than (N, 2).
  m.def("singularity", &perPose<1, &ak::singularity>, py::arg("left"), py::arg("q"), py::arg("lengths"),
        "Signed singularity sine and position-solution status of N joint poses.");
  m.def("torque_capacity", &capacity<&ak::torqueCapacity>, py::arg("left"), py::arg("q"), py::arg("limit"),
        py::arg("lengths"), "Pure pitch and pure roll torque capacity of N joint poses.");
  m.def("speed_capacity", &capacity<&ak::speedCapacity>, py::arg("left"), py::arg("q"), py::arg("limit"),
        py::arg("lengths"), "Pure pitch and pure roll speed capacity of N joint poses.");
}
