// daltlib_python: the class funcDaltrans, its 19 methods in registration
// order, then its 52 attributes in registration order. pybind11's declared types do all the
// converting: no argument names, so arguments are positional only; fixed-size Eigen types, so a
// vector of the wrong shape is a TypeError before the transform is reached; Eigen members bound
// with def_readwrite, so a 2-vector reads back as a read-only NumPy view that keeps its object
// alive. The interpreter lock is held throughout.
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include "funcDaltrans.h"

namespace py = pybind11;
using Eigen::Vector4d;
// A read-only view of a float64 vector of four elements when the caller's array is one, a
// converted copy otherwise; any other shape fails pybind11's conversion (TypeError).
using Vec4 = const Eigen::Ref<const Vector4d>&;

// A result vector of the tuple wrappers: a new float64 NumPy array of four elements, owned by
// Python, which the transform fills in place through an Eigen view.
struct Out4 {
  py::array_t<double> array{4};
  Eigen::Map<Vector4d> vector{array.mutable_data()};
};

PYBIND11_MODULE(daltlib_python, m, py::multiple_interpreters::not_supported()) {
  m.doc() = "Dalt Library Python bindings";

  py::class_<funcDaltrans> c(m, "funcDaltrans");
  c.def(py::init<>());

  // Methods, in registration order.
  c.def("calc_joint_pos_ref", &funcDaltrans::calcJointPosRef);
  c.def("calcJointPosEst", &funcDaltrans::calcJointPosEst);
  c.def("calcJointPosRefLeft", &funcDaltrans::calcJointPosRefLeft);
  c.def("calcJointPosRefRight", &funcDaltrans::calcJointPosRefRight);
  c.def("calcJointPosEstLeft", &funcDaltrans::calcJointPosEstLeft);
  c.def("calcJointPosEstRight", &funcDaltrans::calcJointPosEstRight);
  c.def("calcIK", &funcDaltrans::calcIK);
  c.def("calcJLeft", &funcDaltrans::calcJLeft);
  c.def("calcJRight", &funcDaltrans::calcJRight);
  c.def("calcFK", &funcDaltrans::calcFK);
  c.def("calcAnkleEstLeft", &funcDaltrans::calcAnkleEstLeft);
  c.def("calcAnkleEstRight", &funcDaltrans::calcAnkleEstRight);
  c.def("calc_joint_tor_des", &funcDaltrans::calcJointTorDes);
  c.def("set_p_est", [](funcDaltrans& t, Vec4 qP, Vec4 qDotP, Vec4 torP) {
    return t.setPEst(qP, qDotP, torP);
  });
  c.def("get_s_state", [](funcDaltrans& t) {
    Out4 qS, qDotS, torS;
    const bool ok = t.getSState(qS.vector, qDotS.vector, torS.vector);
    return py::make_tuple(ok, qS.array, qDotS.array, torS.array);
  });
  c.def("setSState", [](funcDaltrans& t, Vec4 qS) {
    Vector4d copy = qS;  // the transform takes it by mutable reference; the caller's array stays as it is
    return t.setSState(copy);
  });
  c.def("set_s_des", [](funcDaltrans& t, Vec4 qS, Vec4 qDotS, Vec4 torS) {
    return t.setSDes(qS, qDotS, torS);
  });
  c.def("get_p_des", [](funcDaltrans& t) {
    Out4 qP, qDotP, torP;
    const bool ok = t.getPDes(qP.vector, qDotP.vector, torP.vector);
    return py::make_tuple(ok, qP.array, qDotP.array, torP.array);
  });
  c.def("Skew", &funcDaltrans::Skew);

  // Attributes, in registration order: per block the floats, then the 2-vectors.
  c.def_readwrite("BC_l", &funcDaltrans::BC_l);
  c.def_readwrite("OA1_l", &funcDaltrans::OA1_l);
  c.def_readwrite("OA2_l", &funcDaltrans::OA2_l);
  c.def_readwrite("C1P1_l", &funcDaltrans::C1P1_l);
  c.def_readwrite("C2P2_l", &funcDaltrans::C2P2_l);
  c.def_readwrite("AB_l", &funcDaltrans::AB_l);
  c.def_readwrite("BC_r", &funcDaltrans::BC_r);
  c.def_readwrite("OA1_r", &funcDaltrans::OA1_r);
  c.def_readwrite("OA2_r", &funcDaltrans::OA2_r);
  c.def_readwrite("C1P1_r", &funcDaltrans::C1P1_r);
  c.def_readwrite("C2P2_r", &funcDaltrans::C2P2_r);
  c.def_readwrite("AB_r", &funcDaltrans::AB_r);

  c.def_readwrite("roll_l_ref", &funcDaltrans::roll_l_ref);
  c.def_readwrite("pitch_l_ref", &funcDaltrans::pitch_l_ref);
  c.def_readwrite("alpha1_l_ref", &funcDaltrans::alpha1_l_ref);
  c.def_readwrite("alpha2_l_ref", &funcDaltrans::alpha2_l_ref);
  c.def_readwrite("qP_l_ref", &funcDaltrans::qP_l_ref);
  c.def_readwrite("qDotP_l_ref", &funcDaltrans::qDotP_l_ref);
  c.def_readwrite("torP_l_ref", &funcDaltrans::torP_l_ref);
  c.def_readwrite("qS_l_ref", &funcDaltrans::qS_l_ref);
  c.def_readwrite("qDotS_l_ref", &funcDaltrans::qDotS_l_ref);
  c.def_readwrite("torS_l_ref", &funcDaltrans::torS_l_ref);

  c.def_readwrite("roll_r_ref", &funcDaltrans::roll_r_ref);
  c.def_readwrite("pitch_r_ref", &funcDaltrans::pitch_r_ref);
  c.def_readwrite("alpha1_r_ref", &funcDaltrans::alpha1_r_ref);
  c.def_readwrite("alpha2_r_ref", &funcDaltrans::alpha2_r_ref);
  c.def_readwrite("qP_r_ref", &funcDaltrans::qP_r_ref);
  c.def_readwrite("qDotP_r_ref", &funcDaltrans::qDotP_r_ref);
  c.def_readwrite("torP_r_ref", &funcDaltrans::torP_r_ref);
  c.def_readwrite("qS_r_ref", &funcDaltrans::qS_r_ref);
  c.def_readwrite("qDotS_r_ref", &funcDaltrans::qDotS_r_ref);
  c.def_readwrite("torS_r_ref", &funcDaltrans::torS_r_ref);

  c.def_readwrite("roll_l_est", &funcDaltrans::roll_l_est);
  c.def_readwrite("pitch_l_est", &funcDaltrans::pitch_l_est);
  c.def_readwrite("alpha1_l_est", &funcDaltrans::alpha1_l_est);
  c.def_readwrite("alpha2_l_est", &funcDaltrans::alpha2_l_est);
  c.def_readwrite("qP_l_est", &funcDaltrans::qP_l_est);
  c.def_readwrite("qDotP_l_est", &funcDaltrans::qDotP_l_est);
  c.def_readwrite("torP_l_est", &funcDaltrans::torP_l_est);
  c.def_readwrite("qS_l_est", &funcDaltrans::qS_l_est);
  c.def_readwrite("qDotS_l_est", &funcDaltrans::qDotS_l_est);
  c.def_readwrite("torS_l_est", &funcDaltrans::torS_l_est);

  c.def_readwrite("roll_r_est", &funcDaltrans::roll_r_est);
  c.def_readwrite("pitch_r_est", &funcDaltrans::pitch_r_est);
  c.def_readwrite("alpha1_r_est", &funcDaltrans::alpha1_r_est);
  c.def_readwrite("alpha2_r_est", &funcDaltrans::alpha2_r_est);
  c.def_readwrite("qP_r_est", &funcDaltrans::qP_r_est);
  c.def_readwrite("qDotP_r_est", &funcDaltrans::qDotP_r_est);
  c.def_readwrite("torP_r_est", &funcDaltrans::torP_r_est);
  c.def_readwrite("qS_r_est", &funcDaltrans::qS_r_est);
  c.def_readwrite("qDotS_r_est", &funcDaltrans::qDotS_r_est);
  c.def_readwrite("torS_r_est", &funcDaltrans::torS_r_est);
}
