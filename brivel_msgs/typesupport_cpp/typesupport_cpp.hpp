// Declarations of everything libbrivel_msgs__rosidl_typesupport_cpp exports. Include it wherever
// these templates are used, so that no translation unit instantiates the runtime's own template
// bodies in place of the library's specialisations.
#ifndef BRIVEL_TYPESUPPORT_CPP__TYPESUPPORT_CPP_HPP_
#define BRIVEL_TYPESUPPORT_CPP__TYPESUPPORT_CPP_HPP_

#include <memory>

#include "brivel_msgs_cpp_all.hpp"  // generated from the catalogue: every message and service header
#include "rcutils/allocator.h"
#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_cpp/message_type_support.hpp"
#include "rosidl_typesupport_cpp/service_type_support.hpp"

#define BRIVEL_TYPESUPPORT_CPP_EXPORT __attribute__((visibility("default")))

#define BRIVEL_DECLARE_MESSAGE(kind, Type) \
  template<> BRIVEL_TYPESUPPORT_CPP_EXPORT const rosidl_message_type_support_t * \
  get_message_type_support_handle<brivel_msgs::kind::Type##_<std::allocator<void>>>();

namespace rosidl_typesupport_cpp
{
#define BRIVEL_TYPE(kind, Type, snake) BRIVEL_DECLARE_MESSAGE(kind, Type)
#define BRIVEL_SERVICE(Srv, snake) \
  template<> BRIVEL_TYPESUPPORT_CPP_EXPORT const rosidl_service_type_support_t * \
  get_service_type_support_handle<brivel_msgs::srv::Srv>(); \
  template<> BRIVEL_TYPESUPPORT_CPP_EXPORT void * service_create_event_message<brivel_msgs::srv::Srv>( \
    const rosidl_service_introspection_info_t * info, rcutils_allocator_t * allocator, \
    const void * request_message, const void * response_message); \
  template<> BRIVEL_TYPESUPPORT_CPP_EXPORT bool service_destroy_event_message<brivel_msgs::srv::Srv>( \
    void * event_msg, rcutils_allocator_t * allocator);
#include "brivel_msgs.def"
}  // namespace rosidl_typesupport_cpp

// The C-linkage forms of the same getters.
#define BRIVEL_DECLARE_C_MESSAGE(kind, Type) \
  BRIVEL_TYPESUPPORT_CPP_EXPORT const rosidl_message_type_support_t * \
  rosidl_typesupport_cpp__get_message_type_support_handle__brivel_msgs__##kind##__##Type();

extern "C"
{
#define BRIVEL_TYPE(kind, Type, snake) BRIVEL_DECLARE_C_MESSAGE(kind, Type)
#define BRIVEL_SERVICE(Srv, snake) \
  BRIVEL_TYPESUPPORT_CPP_EXPORT const rosidl_service_type_support_t * \
  rosidl_typesupport_cpp__get_service_type_support_handle__brivel_msgs__srv__##Srv();
#include "brivel_msgs.def"
}

#undef BRIVEL_DECLARE_MESSAGE
#undef BRIVEL_DECLARE_C_MESSAGE

#endif  // BRIVEL_TYPESUPPORT_CPP__TYPESUPPORT_CPP_HPP_
