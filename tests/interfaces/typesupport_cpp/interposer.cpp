// Preloaded in front of the dispatch library: its own template getters of Alarm and of the
// GetAngleAct request, returning records of its own that the test can recognise.
#include "typesupport_cpp.hpp"

namespace
{
const rosidl_message_type_support_t interposed[2] = {};
}  // namespace

template<> BRIVEL_TYPESUPPORT_CPP_EXPORT const rosidl_message_type_support_t *
rosidl_typesupport_cpp::get_message_type_support_handle<brivel_msgs::msg::Alarm>()
{
  return &interposed[0];
}

template<> BRIVEL_TYPESUPPORT_CPP_EXPORT const rosidl_message_type_support_t *
rosidl_typesupport_cpp::get_message_type_support_handle<brivel_msgs::srv::GetAngleAct_Request>()
{
  return &interposed[1];
}

extern "C" BRIVEL_TYPESUPPORT_CPP_EXPORT const rosidl_message_type_support_t *
brivel_test_interposed_handles()
{
  return interposed;
}
