// The two places where the Python modules reach into pybind11's private namespace (detail), which
// may change in any release: a caster that refuses objects whose __init__ has not run, and a module
// entry point that refuses sub-interpreters before pybind11 sets anything up. Both are written
// against one minor version, the one pyproject.toml and CMakeLists.txt pin; another one stops the
// build here, so that an upgrade means reading both against the new pybind11 first.
#pragma once

#include <pybind11/pybind11.h>

#define BRIVEL_PYBIND11_MAJOR 3
#define BRIVEL_PYBIND11_MINOR 1
#if PYBIND11_VERSION_MAJOR != BRIVEL_PYBIND11_MAJOR || PYBIND11_VERSION_MINOR != BRIVEL_PYBIND11_MINOR
#error "pybind11_private.h uses pybind11 3.1's private detail namespace: check it against this pybind11, then change the pinned version here, in pyproject.toml and in binding/CMakeLists.txt"
#endif

namespace brivel {

// The C++ object of a bound T, as a method or property argument. pybind11 would hand a member
// function a null pointer for None (T.method(None)) and lazily allocated, never constructed storage
// for an object whose __init__ did not run (T.__new__(T)); the caster below refuses both with
// TypeError, before the object is touched.
template <typename T>
struct Constructed {
  T* t;
  T* operator->() const { return t; }
};

// The module entry point: pybind11's, with the refusal of sub-interpreters in front. CPython 3.12
// and later refuse the import from the module's declaration alone, but only after this function
// has run, and older interpreters have no such declaration at all: there pybind11's set-up would
// run in the sub-interpreter and deadlock. So the refusal comes first, in CPython's own words.
template <int (*Exec)(PyObject*)>
PyObject* initMainInterpreterModule(const char* name) {
  PYBIND11_CHECK_PYTHON_VERSION
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    PyErr_Format(PyExc_ImportError, "module %s does not support loading in subinterpreters", name);
    return nullptr;
  }
  try {
    pybind11::detail::ensure_internals();
    static pybind11::detail::slots_array slots =
        pybind11::detail::init_slots(Exec, pybind11::multiple_interpreters::not_supported());
    static PyModuleDef def{PyModuleDef_HEAD_INIT, name, nullptr, 0, nullptr, slots.data(), nullptr, nullptr, nullptr};
    return PyModuleDef_Init(&def);
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
  return nullptr;
}

}  // namespace brivel

// PYBIND11_MODULE(name, variable) for a module that lives in the main interpreter only.
#define BRIVEL_PYBIND11_MAIN_INTERPRETER_MODULE(name, variable)                                        \
  static int PYBIND11_CONCAT(pybind11_exec_, name)(PyObject*);                                         \
  PYBIND11_PLUGIN_IMPL(name) {                                                                         \
    return ::brivel::initMainInterpreterModule<&PYBIND11_CONCAT(pybind11_exec_, name)>(#name);         \
  }                                                                                                    \
  PYBIND11_MODULE_EXEC(name, variable)

namespace pybind11::detail {
template <typename T>
struct type_caster<brivel::Constructed<T>> {
  PYBIND11_TYPE_CASTER(brivel::Constructed<T>, const_name<T>());

  bool load(handle src, bool) {
    const type_info* info = get_type_info(typeid(T));
    if (!info || !isinstance(src, reinterpret_cast<PyObject*>(info->type))) return false;  // TypeError
    const value_and_holder vh = reinterpret_cast<instance*>(src.ptr())->get_value_and_holder(info);
    if (!vh.holder_constructed())
      throw type_error(std::string(info->type->tp_name) + " object is not initialized: its __init__ was not called");
    value.t = vh.value_ptr<T>();
    return true;
  }
};
}  // namespace pybind11::detail
