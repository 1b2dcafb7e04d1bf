// C++ type-support dispatch library of brivel_msgs: one static handle, implementation map and pair
// of implementation slots per interface type, a template and a C-linkage getter for each, and the
// service event functions, all expanded from the catalogue. The runtime's lookup functions read
// the maps and fill the slots; this library only hands out the handles.
#include <cstddef>
#include <iterator>

#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_c/type_support_map.h"
#include "rosidl_typesupport_cpp/identifier.hpp"
#include "rosidl_typesupport_cpp/message_type_support_dispatch.hpp"
#include "rosidl_typesupport_cpp/service_type_support_dispatch.hpp"

#include "brivel_msgs_names.h"
#include "service_event.hpp"
#include "typesupport_cpp.hpp"

#define EXPORT BRIVEL_TYPESUPPORT_CPP_EXPORT

namespace
{
// Fast serialisation first, introspection second, in every map.
constexpr const char * fastrtps_identifier = "rosidl_typesupport_fastrtps_cpp";
constexpr const char * introspection_identifier = "rosidl_typesupport_introspection_cpp";
}  // namespace

// One message-like type `brivel_msgs::<kind>::<Type>`. The C-linkage getter calls the template
// getter through the dynamic symbol table, so an interposed template getter decides both.
#define MESSAGE_TYPE(kind, Type) \
  BRIVEL_DECLARE_TYPE_FUNCTIONS(brivel_msgs__##kind##__##Type, rosidl_message_type_support_t) \
  namespace \
  { \
  const char * const Type##__identifiers[2] = {fastrtps_identifier, introspection_identifier}; \
  const char * const Type##__symbols[2] = { \
    BRIVEL_MESSAGE_ENTRY(rosidl_typesupport_fastrtps_cpp, kind, Type), \
    BRIVEL_MESSAGE_ENTRY(rosidl_typesupport_introspection_cpp, kind, Type), \
  }; \
  void * Type##__slots[2]; \
  const type_support_map_t Type##__map = { \
    2, "brivel_msgs", Type##__identifiers, Type##__symbols, Type##__slots}; \
  rosidl_message_type_support_t Type##__handle = { \
    nullptr, &Type##__map, rosidl_typesupport_cpp::get_message_typesupport_handle_function, \
    BRIVEL_TYPE_FUNCTIONS(brivel_msgs__##kind##__##Type), \
  }; \
  } \
  template<> EXPORT const rosidl_message_type_support_t * \
  rosidl_typesupport_cpp::get_message_type_support_handle<brivel_msgs::kind::Type##_< \
      std::allocator<void>>>() \
  { \
    return &Type##__handle; \
  } \
  extern "C" EXPORT const rosidl_message_type_support_t * \
  rosidl_typesupport_cpp__get_message_type_support_handle__brivel_msgs__##kind##__##Type() \
  { \
    return rosidl_typesupport_cpp::get_message_type_support_handle< \
      brivel_msgs::kind::Type##_<std::allocator<void>>>(); \
  }

// A service: its handle, its getters and its two event functions. The links to the request,
// response and event handles are made at load, through the getters.
#define SERVICE_TYPE(Srv) \
  BRIVEL_DECLARE_TYPE_FUNCTIONS(brivel_msgs__srv__##Srv, rosidl_service_type_support_t) \
  template<> EXPORT void * \
  rosidl_typesupport_cpp::service_create_event_message<brivel_msgs::srv::Srv>( \
    const rosidl_service_introspection_info_t * info, rcutils_allocator_t * allocator, \
    const void * request_message, const void * response_message) \
  { \
    return brivel::create_service_event<brivel_msgs::srv::Srv>( \
      info, allocator, request_message, response_message); \
  } \
  template<> EXPORT bool \
  rosidl_typesupport_cpp::service_destroy_event_message<brivel_msgs::srv::Srv>( \
    void * event_msg, rcutils_allocator_t * allocator) \
  { \
    return brivel::destroy_service_event<brivel_msgs::srv::Srv>(event_msg, allocator); \
  } \
  namespace \
  { \
  const char * const Srv##__identifiers[2] = {fastrtps_identifier, introspection_identifier}; \
  const char * const Srv##__symbols[2] = { \
    BRIVEL_SERVICE_ENTRY(rosidl_typesupport_fastrtps_cpp, Srv), \
    BRIVEL_SERVICE_ENTRY(rosidl_typesupport_introspection_cpp, Srv), \
  }; \
  void * Srv##__slots[2]; \
  const type_support_map_t Srv##__map = { \
    2, "brivel_msgs", Srv##__identifiers, Srv##__symbols, Srv##__slots}; \
  rosidl_service_type_support_t Srv##__handle = { \
    nullptr, &Srv##__map, rosidl_typesupport_cpp::get_service_typesupport_handle_function, \
    nullptr, nullptr, nullptr, \
    rosidl_typesupport_cpp::service_create_event_message<brivel_msgs::srv::Srv>, \
    rosidl_typesupport_cpp::service_destroy_event_message<brivel_msgs::srv::Srv>, \
    BRIVEL_TYPE_FUNCTIONS(brivel_msgs__srv__##Srv), \
  }; \
  void link_##Srv() \
  { \
    const char * const id = rosidl_typesupport_cpp::typesupport_identifier; \
    Srv##_Request__handle.typesupport_identifier = id; \
    Srv##_Response__handle.typesupport_identifier = id; \
    Srv##_Event__handle.typesupport_identifier = id; \
    Srv##__handle.typesupport_identifier = id; \
    Srv##__handle.request_typesupport = rosidl_typesupport_cpp::get_message_type_support_handle< \
      brivel_msgs::srv::Srv##_Request>(); \
    Srv##__handle.response_typesupport = rosidl_typesupport_cpp::get_message_type_support_handle< \
      brivel_msgs::srv::Srv##_Response>(); \
    Srv##__handle.event_typesupport = rosidl_typesupport_cpp::get_message_type_support_handle< \
      brivel_msgs::srv::Srv##_Event>(); \
  } \
  } \
  template<> EXPORT const rosidl_service_type_support_t * \
  rosidl_typesupport_cpp::get_service_type_support_handle<brivel_msgs::srv::Srv>() \
  { \
    return &Srv##__handle; \
  } \
  extern "C" EXPORT const rosidl_service_type_support_t * \
  rosidl_typesupport_cpp__get_service_type_support_handle__brivel_msgs__srv__##Srv() \
  { \
    return rosidl_typesupport_cpp::get_service_type_support_handle<brivel_msgs::srv::Srv>(); \
  }

#define BRIVEL_TYPE(kind, Type, snake) MESSAGE_TYPE(kind, Type)
#define BRIVEL_SERVICE(Srv, snake) SERVICE_TYPE(Srv)
#include "brivel_msgs.def"

namespace
{
using LinkService = void (*)();
const LinkService link_services[] = {
#define BRIVEL_SERVICE(Srv, snake) link_##Srv,
#include "brivel_msgs.def"
};

// The identifier variable lives in another library and the message getters may be interposed,
// so both can only be read once the loader has bound everything.
__attribute__((constructor)) void link_handles()
{
  for (std::size_t i = std::size(link_services); i-- > 0; ) {
    link_services[i]();
  }
  const char * const id = rosidl_typesupport_cpp::typesupport_identifier;
#define BRIVEL_MSG(Type, snake) Type##__handle.typesupport_identifier = id;
#include "brivel_msgs.def"
}
}  // namespace
