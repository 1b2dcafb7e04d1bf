// Run with the interposer library preloaded: the template getters it defines come first in the
// dynamic symbol table, so the dispatch library's own calls to them must reach the interposer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "rosidl_typesupport_cpp/identifier.hpp"
#include "typesupport_cpp.hpp"

namespace
{

const rosidl_message_type_support_t * interposed()
{
  using Handles = const rosidl_message_type_support_t * (*)();
  auto handles = reinterpret_cast<Handles>(dlsym(RTLD_DEFAULT, "brivel_test_interposed_handles"));
  return handles ? handles() : nullptr;
}

TEST(Interposition, CLinkageGetterReturnsTheInterposedTemplateGettersResult)
{
  ASSERT_NE(interposed(), nullptr) << "run with the interposer in LD_PRELOAD";
  EXPECT_EQ(rosidl_typesupport_cpp__get_message_type_support_handle__brivel_msgs__msg__Alarm(),
    &interposed()[0]);
  // A type the interposer leaves alone still gets the library's own handle.
  const auto * own = rosidl_typesupport_cpp__get_message_type_support_handle__brivel_msgs__msg__AlarmArray();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->typesupport_identifier, rosidl_typesupport_cpp::typesupport_identifier);
}

TEST(Interposition, LoadTimeLinksOfAServiceUseTheInterposedGetter)
{
  ASSERT_NE(interposed(), nullptr) << "run with the interposer in LD_PRELOAD";
  const rosidl_service_type_support_t * service =
    rosidl_typesupport_cpp::get_service_type_support_handle<brivel_msgs::srv::GetAngleAct>();
  EXPECT_EQ(service->request_typesupport, &interposed()[1]);
  EXPECT_EQ(service->response_typesupport,
    rosidl_typesupport_cpp__get_message_type_support_handle__brivel_msgs__srv__GetAngleAct_Response());
}

}  // namespace
