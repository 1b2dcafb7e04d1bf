// The C dispatch library of brivel_msgs, loaded as a client would load it: every handle field and
// map entry of every type, and lookups through the ROS 2 runtime's own functions.
#include <gtest/gtest.h>

#include "dispatch_test_support.hpp"
#include "rosidl_typesupport_c/identifier.h"
#include "rosidl_typesupport_c/message_type_support_dispatch.h"
#include "rosidl_typesupport_c/service_type_support_dispatch.h"

namespace
{

using namespace dispatch_test;

// The exported getter of a type, called as a client calls it.
const void * handle_of(const Type & t)
{
  static void * library = open("libbrivel_msgs__rosidl_typesupport_c.so");
  auto getter = reinterpret_cast<Getter>(symbol(library, entry_point("rosidl_typesupport_c", t)));
  return getter ? getter() : nullptr;
}

// The C event functions live in the message-structure library.
EventFunctions events_of(const Type & t)
{
  return {
    function<rosidl_event_message_create_handle_function_function>(
      "rosidl_typesupport_c__create_service_event_message__" + stem(t)),
    function<rosidl_event_message_destroy_handle_function_function>(
      "rosidl_typesupport_c__destroy_service_event_message__" + stem(t))};
}

const Library & c_library()
{
  static const Library library = {"c", rosidl_typesupport_c__typesupport_identifier,
    &rosidl_typesupport_c__get_message_typesupport_handle_function,
    &rosidl_typesupport_c__get_service_typesupport_handle_function, &handle_of, &events_of};
  return library;
}

// The preprocessor's reading of the catalogue agrees with catalogue.py's (BRIVEL_TYPE_COUNT).
TEST(TypesupportC, CatalogueHasEveryType)
{
  EXPECT_EQ(catalogue().size(), std::size_t{BRIVEL_TYPE_COUNT});
}

TEST(TypesupportC, GettersReturnTheSameHandleEveryCall)
{
  for (const Type & t : catalogue()) {
    SCOPED_TRACE(t.name);
    const void * first = handle_of(t);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(handle_of(t), first);
  }
}

TEST(TypesupportC, MessageHandleFields) {expect_message_handle_fields(c_library());}

TEST(TypesupportC, ServiceHandleFields) {expect_service_handle_fields(c_library());}

TEST(TypesupportC, MapEntriesAndEmptySlots) {expect_map_entries_and_empty_slots(c_library());}

// The C maps all share one identifier array, so only the C++ test asks for one per map.
TEST(TypesupportC, NoRecordIsShared) {expect_no_record_is_shared(c_library());}

TEST(TypesupportC, LookupLoadsTheConcreteHandleIntoItsSlot)
{
  expect_lookups_fill_their_own_slots(c_library());
}

TEST(TypesupportC, LookupOfAnUnknownIdentifierFindsNothing)
{
  expect_unknown_identifier_finds_nothing(c_library());
}

}  // namespace
