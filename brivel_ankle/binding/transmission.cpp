// ankle_kinematics._transmission: one leg's transmission between a serial pitch/roll joint and
// its two cranks, for a simulation's step loop. Every method writes into arrays the caller made
// once (one row per simulated robot); nothing here allocates after construction, so a step costs
// the kinematics and no memory traffic of its own. The arithmetic is the kernels' (kernels.h),
// through the batch core: positions, the Jacobian and the singularity sine, and the command and
// estimation paths' own maps of rates and torques through J and its pseudo-inverse.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ankle_kinematics_core.h"

namespace py = pybind11;
namespace ak = ankle_kinematics;
using daltrans::Matrix2d;
using daltrans::Vector2d;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The data of an array the caller owns, of exactly this type, C-contiguous, of shape (rows, cols)
// or (rows,) when cols is 0. Nothing is converted: a converted copy would be written and thrown
// away, and the caller's array would keep its old values.
template <typename T>
T* data(const py::array& a, const char* name, py::ssize_t rows, py::ssize_t cols, bool write) {
  const bool shaped = cols == 0 ? (a.ndim() == 1 && a.shape(0) == rows)
                                : (a.ndim() == 2 && a.shape(0) == rows && a.shape(1) == cols);
  if (!shaped)
    throw py::value_error(std::string(name) + " must have shape (" + std::to_string(rows) +
                          (cols == 0 ? ",)" : ", " + std::to_string(cols) + ")"));
  if (a.dtype().num() != py::dtype::of<T>().num())
    throw py::type_error(std::string(name) + " must have dtype " + std::string(py::str(py::dtype::of<T>())));
  if (!(a.flags() & py::array::c_style)) throw py::value_error(std::string(name) + " must be C-contiguous");
  if (write && !a.writeable()) throw py::value_error(std::string(name) + " must be writeable");
  return static_cast<T*>(const_cast<void*>(a.data()));
}

class Leg {
 public:
  Leg(bool left, const py::array_t<double, py::array::c_style | py::array::forcecast>& lengths, py::ssize_t rows,
      const std::array<std::array<double, 2>, 2>& jointRange)
      : range_{{jointRange[0][0], jointRange[0][1]}, {jointRange[1][0], jointRange[1][1]}}, rows_(rows) {
    if (lengths.ndim() != 1 || lengths.shape(0) != ak::kLengths)
      throw py::value_error("lengths must hold six lengths: BC, OA1, OA2, C1P1, C2P2, AB");
    if (rows < 0) throw py::value_error("rows must not be negative");
    if (!ak::validRange(range_))
      throw py::value_error("joint_range must be ((pitch lower, upper), (roll lower, upper)) within [-pi, pi] "
                            "holding the zero pose");
    g_ = ak::legGeometry(left, lengths.data());
    const auto n = static_cast<std::size_t>(rows);
    J_.resize(4 * n);
    cond_.resize(n);
    sine_.resize(n);
    sineStatus_.resize(n);
  }

  py::ssize_t rows() const { return rows_; }

  void actuatorPositions(const py::array& q, const py::array& qP, const py::array& status) {
    const double* in = data<double>(q, "q", rows_, 2, false);
    double* out = data<double>(qP, "qP", rows_, 2, true);
    std::int32_t* st = data<std::int32_t>(status, "status", rows_, 0, true);
    py::gil_scoped_release unlocked;
    ak::actuatorPositions(g_, in, n(), out, st);
  }

  void jointPositions(const py::array& qP, const py::array& q, const py::array& status,
                      const std::optional<py::array>& q0) {
    const double* in = data<double>(qP, "qP", rows_, 2, false);
    double* out = data<double>(q, "q", rows_, 2, true);
    std::int32_t* st = data<std::int32_t>(status, "status", rows_, 0, true);
    const double* start = q0 ? data<double>(*q0, "q0", rows_, 2, false) : nullptr;
    py::gil_scoped_release unlocked;
    ak::jointPositions(g_, in, n(), true, out, st, start, range_);
  }

  // Crank rates J qDot: the command path's map (calcJointTorDes), finite at a singular pose.
  void actuatorVelocities(const py::array& q, const py::array& qDot, const py::array& out, const py::array& status) {
    map(q, qDot, "qDot", out, status, false, [](const Matrix2d& J, const Vector2d& x) -> Vector2d { return J * x; });
  }

  // Joint torques J^T tauP: the estimation path's map (calcJointPosEst), finite at a singular pose.
  void jointTorques(const py::array& q, const py::array& tauP, const py::array& out, const py::array& status) {
    map(q, tauP, "tauP", out, status, false,
        [](const Matrix2d& J, const Vector2d& x) -> Vector2d { return J.transpose() * x; });
  }

  // Joint rates pinv(J) qPDot: the estimation path's map; SINGULAR (NaN) near a singular pose.
  void jointVelocities(const py::array& q, const py::array& qPDot, const py::array& out, const py::array& status) {
    map(q, qPDot, "qPDot", out, status, true,
        [](const Matrix2d& J, const Vector2d& x) -> Vector2d { return daltrans::pseudoInverse(J) * x; });
  }

  // Crank torques pinv(J)^T tau: the command path's map; SINGULAR (NaN) near a singular pose.
  void actuatorTorques(const py::array& q, const py::array& tau, const py::array& out, const py::array& status) {
    map(q, tau, "tau", out, status, true,
        [](const Matrix2d& J, const Vector2d& x) -> Vector2d { return daltrans::pseudoInverse(J).transpose() * x; });
  }

 private:
  std::size_t n() const { return static_cast<std::size_t>(rows_); }

  // out = f(J(q), x) row by row, with the status of the position solution; an inverse map needs a
  // regular J, so within the singularity threshold it gives SINGULAR and NaN instead of the huge
  // rates and torques a pseudo-inverse of a nearly singular J would hand a simulation.
  template <typename F>
  void map(const py::array& q, const py::array& x, const char* name, const py::array& out, const py::array& status,
           bool inverse, F f) {
    const double* qs = data<double>(q, "q", rows_, 2, false);
    const double* xs = data<double>(x, name, rows_, 2, false);
    double* ys = data<double>(out, "out", rows_, 2, true);
    std::int32_t* st = data<std::int32_t>(status, "status", rows_, 0, true);
    py::gil_scoped_release unlocked;
    ak::jacobians(g_, qs, n(), J_.data(), cond_.data(), st);
    if (inverse) ak::singularity(g_, qs, n(), sine_.data(), sineStatus_.data());
    const std::int32_t ok = ak::code(ak::Status::kSolved), notFinite = ak::code(ak::Status::kNotFinite);
    for (std::size_t i = 0; i < n(); ++i) {
      if (st[i] == ok && inverse && sineStatus_[i] != ok) st[i] = sineStatus_[i];
      if (st[i] == ok && !(std::isfinite(xs[2 * i]) && std::isfinite(xs[2 * i + 1]))) st[i] = notFinite;
      if (st[i] != ok) {
        ys[2 * i] = ys[2 * i + 1] = kNaN;
        continue;
      }
      const Matrix2d J = Eigen::Map<const Eigen::Matrix<double, 2, 2, Eigen::RowMajor>>(&J_[4 * i]);
      const Vector2d y = f(J, Vector2d(xs[2 * i], xs[2 * i + 1]));
      ys[2 * i] = y[0];
      ys[2 * i + 1] = y[1];
    }
  }

  ak::LegGeometry g_{};
  ak::JointRange range_;  // the exact estimate's: the robot's joint limits
  py::ssize_t rows_;
  std::vector<double> J_, cond_, sine_;  // scratch of the rows' Jacobians and singularity, made once
  std::vector<std::int32_t> sineStatus_;
};

}  // namespace

PYBIND11_MODULE(_transmission, m) {
  m.doc() = "Compiled transmission of ankle_kinematics; use ankle_kinematics.Transmission.";
  // The conventions the simulation model is built in, from the kernels: one home for each.
  m.attr("PITCH_OFFSET") = daltrans::kPitchOffset;
  m.attr("CRANK_OFFSET") = daltrans::kCrankOffset;
  m.attr("WINDOW") = daltrans::kWindow;
  m.attr("TORQUE_LIMIT") = daltrans::kTorqueLimit;
  m.attr("FOOT_X") = daltrans::kDefaultGeometry.footX;
  m.attr("FOOT_Y") = daltrans::kDefaultGeometry.AB;  // the foot points' |y|, whatever a geometry's AB
  m.attr("FOOT_Z") = daltrans::kDefaultGeometry.footZ;
  py::class_<Leg>(m, "Leg", "One leg's transmission for a fixed number of rows, writing into the caller's arrays.")
      .def(py::init<bool, const py::array_t<double, py::array::c_style | py::array::forcecast>&, py::ssize_t,
                    const std::array<std::array<double, 2>, 2>&>(),
           py::arg("left"), py::arg("lengths"), py::arg("rows"),
           py::arg("joint_range") = std::array<std::array<double, 2>, 2>{
               {{ak::kJointRange.pitch[0], ak::kJointRange.pitch[1]}, {ak::kJointRange.roll[0], ak::kJointRange.roll[1]}}})
      .def_property_readonly("rows", &Leg::rows)
      .def("actuator_positions", &Leg::actuatorPositions, py::arg("q"), py::arg("qP"), py::arg("status"))
      .def("joint_positions", &Leg::jointPositions, py::arg("qP"), py::arg("q"), py::arg("status"), py::arg("q0"))
      .def("actuator_velocities", &Leg::actuatorVelocities, py::arg("q"), py::arg("qDot"), py::arg("out"),
           py::arg("status"))
      .def("joint_velocities", &Leg::jointVelocities, py::arg("q"), py::arg("qPDot"), py::arg("out"),
           py::arg("status"))
      .def("joint_torques", &Leg::jointTorques, py::arg("q"), py::arg("tauP"), py::arg("out"), py::arg("status"))
      .def("actuator_torques", &Leg::actuatorTorques, py::arg("q"), py::arg("tau"), py::arg("out"),
           py::arg("status"));
}
