// daltlib_python: the class funcDaltrans, its 19 methods in registration
// order, then its 52 attributes in registration order. pybind11's declared types do all the
// converting: no argument names, so arguments are positional only; fixed-size Eigen types, so a
// vector of the wrong shape is a TypeError before the transform is reached; Eigen members bound
// as properties that return a reference, so a 2-vector reads back as a read-only NumPy view that
// keeps its object alive. The interpreter lock is held throughout.
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include "funcDaltrans.h"
#include "pybind11_private.h"

namespace py = pybind11;
using Eigen::Vector4d;
using Eigen::VectorXd;

// A read-only view of a float64 vector of four elements when the caller's array is one, a
// converted copy otherwise; any other shape fails pybind11's conversion (TypeError).
using Vec4 = const Eigen::Ref<const Vector4d>&;

// The transform a method or attribute works on, refused with TypeError for None and for an object
// whose __init__ did not run.
using Self = brivel::Constructed<funcDaltrans>;

namespace {

template <bool (funcDaltrans::*Op)()>
bool call(Self self) {
  return (self.t->*Op)();
}

// The transform takes dynamic vectors. Three per thread, made once, carry the values across, so
// that no call allocates them anew; the interpreter lock keeps each thread's set to one call.
VectorXd* scratch() {
  thread_local VectorXd v[3] = {VectorXd(4), VectorXd(4), VectorXd(4)};
  return v;
}

// A result vector of the tuple wrappers: a new float64 NumPy array of four elements, owned by Python.
py::array_t<double> array(const VectorXd& v) {
  py::array_t<double> a(4);
  Eigen::Map<Vector4d>(a.mutable_data()) = v;
  return a;
}

// Every attribute reads and writes the member of the same name. The getter returns a reference,
// which the property's reference_internal policy turns into a read-only view for the Eigen
// members (keeping the object alive) and into a copy for the doubles.
template <typename T>
void attribute(py::class_<funcDaltrans>& c, const char* name, T funcDaltrans::*member) {
  c.def_property(
      name, [member](Self self) -> const T& { return self.t->*member; },
      [member](Self self, const T& value) { self.t->*member = value; });
}

void define(py::module_& m) {
  m.doc() = "Dalt Library Python bindings";

  py::class_<funcDaltrans> c(m, "funcDaltrans");
  c.def(py::init<>());

  // Methods, in registration order.
  c.def("calc_joint_pos_ref", &call<&funcDaltrans::calcJointPosRef>);
  c.def("calcJointPosEst", &call<&funcDaltrans::calcJointPosEst>);
  c.def("calcJointPosRefLeft", &call<&funcDaltrans::calcJointPosRefLeft>);
  c.def("calcJointPosRefRight", &call<&funcDaltrans::calcJointPosRefRight>);
  c.def("calcJointPosEstLeft", &call<&funcDaltrans::calcJointPosEstLeft>);
  c.def("calcJointPosEstRight", &call<&funcDaltrans::calcJointPosEstRight>);
  c.def("calcIK", &call<&funcDaltrans::calcIK>);
  c.def("calcJLeft", &call<&funcDaltrans::calcJLeft>);
  c.def("calcJRight", &call<&funcDaltrans::calcJRight>);
  c.def("calcFK", &call<&funcDaltrans::calcFK>);
  c.def("calcAnkleEstLeft", &call<&funcDaltrans::calcAnkleEstLeft>);
  c.def("calcAnkleEstRight", &call<&funcDaltrans::calcAnkleEstRight>);
  c.def("calc_joint_tor_des", &call<&funcDaltrans::calcJointTorDes>);
  c.def("set_p_est", [](Self self, Vec4 qP, Vec4 qDotP, Vec4 torP) {
    VectorXd* v = scratch();
    v[0] = qP, v[1] = qDotP, v[2] = torP;
    return self->setPEst(v[0], v[1], v[2]);
  });
  c.def("get_s_state", [](Self self) {
    VectorXd* v = scratch();
    const bool ok = self->getSState(v[0], v[1], v[2]);
    return py::make_tuple(ok, array(v[0]), array(v[1]), array(v[2]));
  });
  c.def("setSState", [](Self self, Vec4 qS) {
    VectorXd* v = scratch();
    v[0] = qS;  // the transform takes it by mutable reference; the caller's array stays as it is
    return self->setSState(v[0]);
  });
  c.def("set_s_des", [](Self self, Vec4 qS, Vec4 qDotS, Vec4 torS) {
    VectorXd* v = scratch();
    v[0] = qS, v[1] = qDotS, v[2] = torS;
    return self->setSDes(v[0], v[1], v[2]);
  });
  c.def("get_p_des", [](Self self) {
    VectorXd* v = scratch();
    const bool ok = self->getPDes(v[0], v[1], v[2]);
    return py::make_tuple(ok, array(v[0]), array(v[1]), array(v[2]));
  });
  c.def("Skew", [](Self self, const Eigen::Vector3d& v) -> Eigen::Matrix3d { return self->Skew(v); });

  // Attributes: the geometry and the state blocks, registered in their declaration order.
#define DALTRANS_GEOMETRY(stem, leg) attribute(c, #stem "_" #leg, &funcDaltrans::stem##_##leg);
#define DALTRANS_STATE(Type, stem, block, value) attribute(c, #stem "_" #block, &funcDaltrans::stem##_##block);
#include "funcDaltrans_members.def"
}

}  // namespace

// Multi-phase initialisation; the module refuses to load into a sub-interpreter.
BRIVEL_PYBIND11_MAIN_INTERPRETER_MODULE(daltlib_python, m) { define(m); }
