// Python support module of brivel_msgs: on import, hands the package's Python message classes the
// C entry points of every interface type as unnamed capsules, expanded from the catalogue.
#include <Python.h>
#include <stdbool.h>
#include <stdint.h>

#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"

#include "brivel_msgs_names.h"

#define EXPORT __attribute__((visibility("default")))

// The capsule owns nothing: every pointer it wraps is static and lives as long as its library.
static int8_t add_capsule(PyObject * module, const char * name, void * pointer)
{
  PyObject * capsule = PyCapsule_New(pointer, NULL, NULL);
  if (!capsule) {
    return -1;
  }
  // The status is 8 bits wide; the module takes over the reference only on success.
  const int8_t status = (int8_t)PyModule_AddObject(module, name, capsule);
  if (status) {
    Py_XDECREF(capsule);
  }
  return status;
}

// Attributes added before a failure stay on the module; its caller drops the module.
#define ADD_OR_RETURN(name, pointer) \
  if ((status = add_capsule(module, name, (void *)(pointer)))) { \
    return status; \
  }

// One message-like type with C name `C` and key `key`. The forwarders make the create and destroy
// capsules point into this module; the conversion capsules keep the conversion library's addresses.
#define MESSAGE_TYPE(C, key) \
  struct C; \
  struct C * C##__create(void); \
  void C##__destroy(struct C *); \
  bool brivel_msgs__##key##__convert_from_py(PyObject *, void *); \
  PyObject * brivel_msgs__##key##__convert_to_py(void *); \
  const rosidl_message_type_support_t * BRIVEL_C_GETTER(message, C)(void); \
  static struct C * create__##key(void) {return C##__create();} \
  static void destroy__##key(struct C * msg) {C##__destroy(msg);} \
  EXPORT int8_t _register_msg_type__##key(PyObject * module) \
  { \
    int8_t status; \
    ADD_OR_RETURN("create_ros_message_msg__" #key, create__##key) \
    ADD_OR_RETURN("destroy_ros_message_msg__" #key, destroy__##key) \
    ADD_OR_RETURN("convert_from_py_msg__" #key, brivel_msgs__##key##__convert_from_py) \
    ADD_OR_RETURN("convert_to_py_msg__" #key, brivel_msgs__##key##__convert_to_py) \
    return add_capsule(module, "type_support_msg__" #key, \
             (void *)BRIVEL_C_GETTER(message, C)()); \
  }

#define SERVICE_TYPE(C, key) \
  const rosidl_service_type_support_t * BRIVEL_C_GETTER(service, C)(void); \
  EXPORT int8_t _register_srv_type__##key(PyObject * module) \
  { \
    return add_capsule(module, "type_support_srv__" #key, \
             (void *)BRIVEL_C_GETTER(service, C)()); \
  }

#define BRIVEL_TYPE(kind, Type, snake) MESSAGE_TYPE(brivel_msgs__##kind##__##Type, kind##__##snake)
#define BRIVEL_SERVICE(Srv, snake) SERVICE_TYPE(brivel_msgs__srv__##Srv, srv__##snake)
#include "brivel_msgs.def"

// Catalogue order: the Python classes may rely on it.
static int8_t (* const registrations[])(PyObject *) = {
#define BRIVEL_TYPE(kind, Type, snake) _register_msg_type__##kind##__##snake,
#define BRIVEL_SERVICE(Srv, snake) _register_srv_type__srv__##snake,
#include "brivel_msgs.def"
};

static PyMethodDef methods[] = {
  {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module_def = {
  PyModuleDef_HEAD_INIT,
  "_brivel_msgs_support",
  "_brivel_msgs_doc",
  -1,
  methods,
  NULL,
  NULL,
  NULL,
  NULL,
};

PyMODINIT_FUNC PyInit_brivel_msgs_s__rosidl_typesupport_c(void)
{
  PyObject * module = PyModule_Create2(&module_def, 1013);
  if (!module) {
    return NULL;
  }
  for (size_t i = 0; i < sizeof registrations / sizeof registrations[0]; ++i) {
    if (registrations[i](module)) {
      // Takes every capsule added so far with it; the error of the failed call stands.
      Py_XDECREF(module);
      return NULL;
    }
  }
  return module;
}
