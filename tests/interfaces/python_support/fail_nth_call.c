// Preloaded into a test interpreter: makes the Nth call of one Python C API function
// (BRIVEL_FAIL_API, BRIVEL_FAIL_AT) from the brivel_msgs support module fail with a Python error
// set, as a real failure would. Calls from anywhere else pass straight through.
#define _GNU_SOURCE
#include <Python.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

__attribute__((visibility("default"))) int brivel_fail_calls;  // calls seen from the module
// The capsule whose addition was refused, kept alive so its count can be read afterwards.
__attribute__((visibility("default"))) PyObject * brivel_fail_refused;

static int fail_here(const char * api, void * caller)
{
  Dl_info info;
  if (!dladdr(caller, &info) || !info.dli_fname ||
    !strstr(info.dli_fname, "brivel_msgs_s__rosidl_typesupport_c"))
  {
    return 0;
  }
  const char * target = getenv("BRIVEL_FAIL_API");
  const char * at = getenv("BRIVEL_FAIL_AT");
  if (!target || strcmp(target, api) != 0) {
    return 0;
  }
  if (++brivel_fail_calls != atoi(at ? at : "0")) {
    return 0;
  }
  PyErr_Format(PyExc_RuntimeError, "injected failure of %s call %d", api, brivel_fail_calls);
  return 1;
}

PyObject * PyCapsule_New(void * pointer, const char * name, PyCapsule_Destructor destructor)
{
  if (fail_here("PyCapsule_New", __builtin_return_address(0))) {
    return NULL;
  }
  PyObject * (*real)(void *, const char *, PyCapsule_Destructor) =
    (PyObject * (*)(void *, const char *, PyCapsule_Destructor))dlsym(RTLD_NEXT, "PyCapsule_New");
  return real(pointer, name, destructor);
}

int PyModule_AddObject(PyObject * module, const char * name, PyObject * value)
{
  if (fail_here("PyModule_AddObject", __builtin_return_address(0))) {
    Py_INCREF(value);
    brivel_fail_refused = value;
    return -1;
  }
  int (*real)(PyObject *, const char *, PyObject *) =
    (int (*)(PyObject *, const char *, PyObject *))dlsym(RTLD_NEXT, "PyModule_AddObject");
  return real(module, name, value);
}
