// The C++ dispatch library of brivel_msgs as a C++ client sees it: both getter forms of every
// type, every handle field and map entry, and lookups through the ROS 2 runtime's own functions.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "dispatch_test_support.hpp"
#include "rosidl_typesupport_cpp/identifier.hpp"
#include "rosidl_typesupport_cpp/message_type_support_dispatch.hpp"
#include "rosidl_typesupport_cpp/service_type_support_dispatch.hpp"
#include "typesupport_cpp.hpp"

namespace
{

using namespace dispatch_test;

template<typename T>
const void * message_getter() {return rosidl_typesupport_cpp::get_message_type_support_handle<T>();}

template<typename S>
const void * service_getter() {return rosidl_typesupport_cpp::get_service_type_support_handle<S>();}

struct Templates
{
  Getter getter;
  EventFunctions events;  // services only
};

#define MESSAGE(kind, Type) \
  {"brivel_msgs__" #kind "__" #Type, {&message_getter<brivel_msgs::kind::Type>, {}}},

// The template getter and event functions of every type, by the type's stem.
const std::map<std::string, Templates> & templates()
{
  static const std::map<std::string, Templates> types = {
#define BRIVEL_TYPE(kind, Type, snake) MESSAGE(kind, Type)
#define BRIVEL_SERVICE(Srv, snake) \
  {"brivel_msgs__srv__" #Srv, {&service_getter<brivel_msgs::srv::Srv>, \
    {&rosidl_typesupport_cpp::service_create_event_message<brivel_msgs::srv::Srv>, \
      &rosidl_typesupport_cpp::service_destroy_event_message<brivel_msgs::srv::Srv>}}},
#include "brivel_msgs.def"
  };
  return types;
}

const void * template_handle_of(const Type & t) {return templates().at(stem(t)).getter();}

EventFunctions events_of(const Type & t) {return templates().at(stem(t)).events;}

// The C-linkage getter, found by its name as a C client finds it.
const void * c_handle_of(const Type & t)
{
  static void * library = open("libbrivel_msgs__rosidl_typesupport_cpp.so");
  auto getter = reinterpret_cast<Getter>(symbol(library, entry_point("rosidl_typesupport_cpp", t)));
  return getter ? getter() : nullptr;
}

const Library & cpp_library()
{
  static const Library library = {"cpp", rosidl_typesupport_cpp::typesupport_identifier,
    &rosidl_typesupport_cpp::get_message_typesupport_handle_function,
    &rosidl_typesupport_cpp::get_service_typesupport_handle_function, &template_handle_of,
    &events_of};
  return library;
}

// The preprocessor's reading of the catalogue agrees with catalogue.py's (BRIVEL_TYPE_COUNT).
TEST(TypesupportCpp, CatalogueHasEveryType)
{
  EXPECT_EQ(catalogue().size(), std::size_t{BRIVEL_TYPE_COUNT});
  EXPECT_EQ(templates().size(), std::size_t{BRIVEL_TYPE_COUNT});
}

TEST(TypesupportCpp, BothGettersReturnTheSameHandleEveryCall)
{
  for (const Type & t : catalogue()) {
    SCOPED_TRACE(t.name);
    const void * handle = template_handle_of(t);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(template_handle_of(t), handle);
    EXPECT_EQ(c_handle_of(t), handle);
  }
}

TEST(TypesupportCpp, MessageHandleFields) {expect_message_handle_fields(cpp_library());}

TEST(TypesupportCpp, ServiceHandleFields) {expect_service_handle_fields(cpp_library());}

TEST(TypesupportCpp, MapEntriesAndEmptySlots) {expect_map_entries_and_empty_slots(cpp_library());}

// Unlike the C maps, each C++ map has its own identifier array too.
TEST(TypesupportCpp, NoRecordIsShared)
{
  expect_no_record_is_shared(cpp_library());
  std::set<const void *> identifiers;
  for (const Type & t : catalogue()) {
    identifiers.insert(cpp_library().map_of(t)->typesupport_identifier);
  }
  EXPECT_EQ(identifiers.size(), 133u);
}

TEST(TypesupportCpp, LookupReturnsTheGeneratedLibrarysHandle)
{
  expect_lookups_fill_their_own_slots(cpp_library());
}

TEST(TypesupportCpp, LookupOfOwnIdentifierReturnsTheHandle)
{
  for (const Type & t : catalogue()) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(cpp_library().lookup(t, rosidl_typesupport_cpp::typesupport_identifier),
      template_handle_of(t));
  }
}

TEST(TypesupportCpp, LookupOfAnUnknownIdentifierFindsNothing)
{
  expect_unknown_identifier_finds_nothing(cpp_library());
}

}  // namespace
