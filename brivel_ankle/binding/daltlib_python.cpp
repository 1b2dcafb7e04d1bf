// daltlib_python: the class funcDaltrans, its 19 methods in registration
// order, then its 52 attributes in registration order. pybind11's declared types do all the
// converting: no argument names, so arguments are positional only; fixed-size Eigen types, so a
// vector of the wrong shape is a TypeError before the transform is reached; Eigen members bound
// as properties that return a reference, so a 2-vector reads back as a read-only NumPy view that
// keeps its object alive. The interpreter lock is held throughout.
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include "funcDaltrans.h"

namespace py = pybind11;
using Eigen::Vector4d;
using Eigen::VectorXd;

// A read-only view of a float64 vector of four elements when the caller's array is one, a
// converted copy otherwise; any other shape fails pybind11's conversion (TypeError).
using Vec4 = const Eigen::Ref<const Vector4d>&;

// The transform a method or attribute works on. pybind11 would hand a member function a null
// pointer for None (funcDaltrans.calcFK(None)) and lazily allocated, never constructed storage
// for an object whose __init__ did not run (funcDaltrans.__new__(funcDaltrans)); both are refused
// with TypeError here, before the transform is touched.
struct Self {
  funcDaltrans* t;
  funcDaltrans* operator->() const { return t; }
};

namespace pybind11::detail {
template <>
struct type_caster<Self> {
  PYBIND11_TYPE_CASTER(Self, const_name("daltlib_python.funcDaltrans"));

  bool load(handle src, bool) {
    const type_info* info = get_type_info(typeid(funcDaltrans));
    if (!info || !isinstance(src, reinterpret_cast<PyObject*>(info->type))) return false;  // TypeError
    const value_and_holder vh = reinterpret_cast<instance*>(src.ptr())->get_value_and_holder(info);
    if (!vh.holder_constructed())
      throw type_error("funcDaltrans object is not initialized: its __init__ was not called");
    value.t = vh.value_ptr<funcDaltrans>();
    return true;
  }
};
}  // namespace pybind11::detail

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

  // Attributes, in registration order: per block the floats, then the 2-vectors.
#define ATTRIBUTE(name) attribute(c, #name, &funcDaltrans::name)
  ATTRIBUTE(BC_l);
  ATTRIBUTE(OA1_l);
  ATTRIBUTE(OA2_l);
  ATTRIBUTE(C1P1_l);
  ATTRIBUTE(C2P2_l);
  ATTRIBUTE(AB_l);
  ATTRIBUTE(BC_r);
  ATTRIBUTE(OA1_r);
  ATTRIBUTE(OA2_r);
  ATTRIBUTE(C1P1_r);
  ATTRIBUTE(C2P2_r);
  ATTRIBUTE(AB_r);

  ATTRIBUTE(roll_l_ref);
  ATTRIBUTE(pitch_l_ref);
  ATTRIBUTE(alpha1_l_ref);
  ATTRIBUTE(alpha2_l_ref);
  ATTRIBUTE(qP_l_ref);
  ATTRIBUTE(qDotP_l_ref);
  ATTRIBUTE(torP_l_ref);
  ATTRIBUTE(qS_l_ref);
  ATTRIBUTE(qDotS_l_ref);
  ATTRIBUTE(torS_l_ref);

  ATTRIBUTE(roll_r_ref);
  ATTRIBUTE(pitch_r_ref);
  ATTRIBUTE(alpha1_r_ref);
  ATTRIBUTE(alpha2_r_ref);
  ATTRIBUTE(qP_r_ref);
  ATTRIBUTE(qDotP_r_ref);
  ATTRIBUTE(torP_r_ref);
  ATTRIBUTE(qS_r_ref);
  ATTRIBUTE(qDotS_r_ref);
  ATTRIBUTE(torS_r_ref);

  ATTRIBUTE(roll_l_est);
  ATTRIBUTE(pitch_l_est);
  ATTRIBUTE(alpha1_l_est);
  ATTRIBUTE(alpha2_l_est);
  ATTRIBUTE(qP_l_est);
  ATTRIBUTE(qDotP_l_est);
  ATTRIBUTE(torP_l_est);
  ATTRIBUTE(qS_l_est);
  ATTRIBUTE(qDotS_l_est);
  ATTRIBUTE(torS_l_est);

  ATTRIBUTE(roll_r_est);
  ATTRIBUTE(pitch_r_est);
  ATTRIBUTE(alpha1_r_est);
  ATTRIBUTE(alpha2_r_est);
  ATTRIBUTE(qP_r_est);
  ATTRIBUTE(qDotP_r_est);
  ATTRIBUTE(torP_r_est);
  ATTRIBUTE(qS_r_est);
  ATTRIBUTE(qDotS_r_est);
  ATTRIBUTE(torS_r_est);
#undef ATTRIBUTE
}

}  // namespace

// The module's entry point is pybind11's, with one check in front: the module cannot live in a
// sub-interpreter. CPython 3.12 and later refuse the import from the module's declaration alone,
// but only after this function has run, and older interpreters have no such declaration at all:
// there pybind11's set-up would run in the sub-interpreter and deadlock. So the refusal comes
// first, with the words CPython itself uses.
static int pybind11_exec_daltlib_python(PyObject*);
extern "C" PYBIND11_EXPORT PyObject* PyInit_daltlib_python() {
  PYBIND11_CHECK_PYTHON_VERSION
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    PyErr_SetString(PyExc_ImportError, "module daltlib_python does not support loading in subinterpreters");
    return nullptr;
  }
  try {
    py::detail::ensure_internals();
    static py::detail::slots_array slots =
        py::detail::init_slots(&pybind11_exec_daltlib_python, py::multiple_interpreters::not_supported());
    static PyModuleDef def{PyModuleDef_HEAD_INIT, "daltlib_python", nullptr, 0, nullptr, slots.data(),
                           nullptr, nullptr, nullptr};
    return PyModuleDef_Init(&def);
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
  return nullptr;
}

PYBIND11_MODULE_EXEC(daltlib_python, m) { define(m); }
