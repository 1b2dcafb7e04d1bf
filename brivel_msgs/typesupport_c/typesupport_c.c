// C type-support dispatch library of brivel_msgs: one static handle, implementation map and pair
// of implementation slots per interface type, expanded from the catalogue. The ROS 2 runtime's
// lookup functions read the maps; this library only hands out the handles.
#include <stddef.h>

#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_c/identifier.h"
#include "rosidl_typesupport_c/message_type_support_dispatch.h"
#include "rosidl_typesupport_c/service_type_support_dispatch.h"
#include "rosidl_typesupport_c/type_support_map.h"

#include "brivel_msgs_names.h"

#define EXPORT __attribute__((visibility("default")))

// Fast serialisation first, introspection second, in every map.
static const char * const identifiers[2] = {
  "rosidl_typesupport_fastrtps_c",
  "rosidl_typesupport_introspection_c",
};

// One message-like type: C name stem `brivel_msgs__<kind>__<Type>`.
#define MESSAGE_TYPE(kind, Type) \
  BRIVEL_DECLARE_TYPE_FUNCTIONS(brivel_msgs__##kind##__##Type, rosidl_message_type_support_t) \
  static const char * const Type##__symbols[2] = { \
    BRIVEL_MESSAGE_ENTRY(rosidl_typesupport_fastrtps_c, kind, Type), \
    BRIVEL_MESSAGE_ENTRY(rosidl_typesupport_introspection_c, kind, Type), \
  }; \
  static void * Type##__slots[2]; \
  static const type_support_map_t Type##__map = { \
    2, "brivel_msgs", identifiers, Type##__symbols, Type##__slots}; \
  static rosidl_message_type_support_t Type##__handle = { \
    NULL, &Type##__map, rosidl_typesupport_c__get_message_typesupport_handle_function, \
    BRIVEL_TYPE_FUNCTIONS(brivel_msgs__##kind##__##Type), \
  }; \
  EXPORT const rosidl_message_type_support_t * \
  BRIVEL_C_GETTER(message, brivel_msgs__##kind##__##Type)(void) \
  { \
    return &Type##__handle; \
  }

#define SERVICE_TYPE(Srv) \
  BRIVEL_DECLARE_TYPE_FUNCTIONS(brivel_msgs__srv__##Srv, rosidl_service_type_support_t) \
  void * rosidl_typesupport_c__create_service_event_message__brivel_msgs__srv__##Srv( \
    const rosidl_service_introspection_info_t *, rcutils_allocator_t *, const void *, \
    const void *); \
  bool rosidl_typesupport_c__destroy_service_event_message__brivel_msgs__srv__##Srv( \
    void *, rcutils_allocator_t *); \
  static const char * const Srv##__symbols[2] = { \
    BRIVEL_SERVICE_ENTRY(rosidl_typesupport_fastrtps_c, Srv), \
    BRIVEL_SERVICE_ENTRY(rosidl_typesupport_introspection_c, Srv), \
  }; \
  static void * Srv##__slots[2]; \
  static const type_support_map_t Srv##__map = { \
    2, "brivel_msgs", identifiers, Srv##__symbols, Srv##__slots}; \
  static rosidl_service_type_support_t Srv##__handle = { \
    NULL, &Srv##__map, rosidl_typesupport_c__get_service_typesupport_handle_function, \
    &Srv##_Request__handle, &Srv##_Response__handle, &Srv##_Event__handle, \
    rosidl_typesupport_c__create_service_event_message__brivel_msgs__srv__##Srv, \
    rosidl_typesupport_c__destroy_service_event_message__brivel_msgs__srv__##Srv, \
    BRIVEL_TYPE_FUNCTIONS(brivel_msgs__srv__##Srv), \
  }; \
  EXPORT const rosidl_service_type_support_t * \
  BRIVEL_C_GETTER(service, brivel_msgs__srv__##Srv)(void) \
  { \
    return &Srv##__handle; \
  }

#define BRIVEL_TYPE(kind, Type, snake) MESSAGE_TYPE(kind, Type)
#define BRIVEL_SERVICE(Srv, snake) SERVICE_TYPE(Srv)
#include "brivel_msgs.def"

// The identifier variable lives in another library, so its value can only be copied at load.
__attribute__((constructor)) static void set_identifiers(void)
{
  const char * const id = rosidl_typesupport_c__typesupport_identifier;
#define BRIVEL_TYPE(kind, Type, snake) Type##__handle.typesupport_identifier = id;
#define BRIVEL_SERVICE(Srv, snake) Srv##__handle.typesupport_identifier = id;
#include "brivel_msgs.def"
}
