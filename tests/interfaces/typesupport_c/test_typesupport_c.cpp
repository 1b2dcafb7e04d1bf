// The C dispatch library of brivel_msgs, loaded as a client would load it: every handle field and
// map entry of every type, and lookups through the ROS 2 runtime's own functions.
//
// Expected values are built independently of the library: symbol names are assembled as strings
// from the catalogue's type names, functions are resolved with dlsym in the libraries that define
// them, and the identifier and lookup functions are the runtime's own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "rcutils/error_handling.h"
#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_c/identifier.h"
#include "rosidl_typesupport_c/message_type_support_dispatch.h"
#include "rosidl_typesupport_c/service_type_support_dispatch.h"
#include "rosidl_typesupport_c/type_support_map.h"

namespace
{

struct Type
{
  std::string kind;  // "msg" or "srv"
  std::string name;  // Alarm, GetAngleAct_Request, GetAngleAct
  bool service;
};

const std::vector<Type> & catalogue()
{
  static const std::vector<Type> types = {
#define BRIVEL_MSG(Type, snake) {"msg", #Type, false},
#define BRIVEL_SRV(Srv, snake) \
  {"srv", #Srv "_Request", false}, {"srv", #Srv "_Response", false}, \
  {"srv", #Srv "_Event", false}, {"srv", #Srv, true},
#include "brivel_msgs.def"
  };
  return types;
}

std::string stem(const Type & t) {return "brivel_msgs__" + t.kind + "__" + t.name;}

std::string entry_point(const std::string & prefix, const Type & t)
{
  return prefix + (t.service ? "__get_service" : "__get_message") + "_type_support_handle__" +
         stem(t);
}

void * open(const std::string & library)
{
  void * handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(handle, nullptr) << dlerror();
  return handle;
}

void * symbol(void * library, const std::string & name)
{
  void * address = dlsym(library, name.c_str());
  EXPECT_NE(address, nullptr) << name;
  return address;
}

using Getter = const void * (*)();

// The exported getter of a type, called as a client calls it.
const void * handle_of(const Type & t)
{
  static void * library = open("libbrivel_msgs__rosidl_typesupport_c.so");
  auto getter = reinterpret_cast<Getter>(symbol(library, entry_point("rosidl_typesupport_c", t)));
  return getter ? getter() : nullptr;
}

const type_support_map_t * map_of(const Type & t)
{
  const void * data = t.service ?
    static_cast<const rosidl_service_type_support_t *>(handle_of(t))->data :
    static_cast<const rosidl_message_type_support_t *>(handle_of(t))->data;
  return static_cast<const type_support_map_t *>(data);
}

void * generator_c()
{
  static void * library = open("libbrivel_msgs__rosidl_generator_c.so");
  return library;
}

template<typename F>
F function(const std::string & name) {return reinterpret_cast<F>(symbol(generator_c(), name));}

TEST(TypesupportC, CatalogueHas133Types)
{
  EXPECT_EQ(catalogue().size(), 133u);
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

TEST(TypesupportC, MessageHandleFields)
{
  for (const Type & t : catalogue()) {
    if (t.service) {continue;}
    SCOPED_TRACE(t.name);
    auto h = static_cast<const rosidl_message_type_support_t *>(handle_of(t));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->typesupport_identifier, rosidl_typesupport_c__typesupport_identifier);
    EXPECT_NE(h->data, nullptr);
    EXPECT_EQ(h->func, &rosidl_typesupport_c__get_message_typesupport_handle_function);
    EXPECT_EQ(h->get_type_hash_func,
      function<rosidl_message_get_type_hash_function>(stem(t) + "__get_type_hash"));
    EXPECT_EQ(h->get_type_description_func,
      function<rosidl_message_get_type_description_function>(stem(t) + "__get_type_description"));
    EXPECT_EQ(h->get_type_description_sources_func,
      function<rosidl_message_get_type_description_sources_function>(
        stem(t) + "__get_type_description_sources"));
  }
}

TEST(TypesupportC, ServiceHandleFields)
{
  for (const Type & t : catalogue()) {
    if (!t.service) {continue;}
    SCOPED_TRACE(t.name);
    auto h = static_cast<const rosidl_service_type_support_t *>(handle_of(t));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->typesupport_identifier, rosidl_typesupport_c__typesupport_identifier);
    EXPECT_NE(h->data, nullptr);
    EXPECT_EQ(h->func, &rosidl_typesupport_c__get_service_typesupport_handle_function);
    // The very records the message getters return, not copies.
    EXPECT_EQ(h->request_typesupport, handle_of({"srv", t.name + "_Request", false}));
    EXPECT_EQ(h->response_typesupport, handle_of({"srv", t.name + "_Response", false}));
    EXPECT_EQ(h->event_typesupport, handle_of({"srv", t.name + "_Event", false}));
    EXPECT_EQ(h->event_message_create_handle_function,
      function<rosidl_event_message_create_handle_function_function>(
        "rosidl_typesupport_c__create_service_event_message__" + stem(t)));
    EXPECT_EQ(h->event_message_destroy_handle_function,
      function<rosidl_event_message_destroy_handle_function_function>(
        "rosidl_typesupport_c__destroy_service_event_message__" + stem(t)));
    EXPECT_EQ(h->get_type_hash_func,
      function<rosidl_service_get_type_hash_function>(stem(t) + "__get_type_hash"));
    EXPECT_EQ(h->get_type_description_func,
      function<rosidl_service_get_type_description_function>(stem(t) + "__get_type_description"));
    EXPECT_EQ(h->get_type_description_sources_func,
      function<rosidl_service_get_type_description_sources_function>(
        stem(t) + "__get_type_description_sources"));
  }
}

// Each test runs in a process of its own, so no lookup has happened yet here.
TEST(TypesupportC, MapEntriesAndEmptySlots)
{
  for (const Type & t : catalogue()) {
    SCOPED_TRACE(t.name);
    const type_support_map_t * map = map_of(t);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->size, 2u);
    EXPECT_STREQ(map->package_name, "brivel_msgs");
    EXPECT_STREQ(map->typesupport_identifier[0], "rosidl_typesupport_fastrtps_c");
    EXPECT_STREQ(map->typesupport_identifier[1], "rosidl_typesupport_introspection_c");
    EXPECT_EQ(map->symbol_name[0], entry_point("rosidl_typesupport_fastrtps_c", t));
    EXPECT_EQ(map->symbol_name[1], entry_point("rosidl_typesupport_introspection_c", t));
    ASSERT_NE(map->data, nullptr);
    EXPECT_EQ(map->data[0], nullptr);
    EXPECT_EQ(map->data[1], nullptr);
  }
}

TEST(TypesupportC, NoRecordIsShared)
{
  std::set<const void *> handles, maps, names, slots;
  for (const Type & t : catalogue()) {
    const type_support_map_t * map = map_of(t);
    handles.insert(handle_of(t));
    maps.insert(map);
    names.insert(map->symbol_name);
    slots.insert(&map->data[0]);
    slots.insert(&map->data[1]);
  }
  EXPECT_EQ(handles.size(), 133u);
  EXPECT_EQ(maps.size(), 133u);
  EXPECT_EQ(names.size(), 133u);
  EXPECT_EQ(slots.size(), 266u);
}

const void * lookup(const Type & t, const char * identifier)
{
  if (t.service) {
    auto h = static_cast<const rosidl_service_type_support_t *>(handle_of(t));
    return h->func(h, identifier);
  }
  auto h = static_cast<const rosidl_message_type_support_t *>(handle_of(t));
  return h->func(h, identifier);
}

// Introspection first, so that each slot is seen to fill on its own lookup only.
TEST(TypesupportC, LookupLoadsTheConcreteHandleIntoItsSlot)
{
  void * introspection = open("libbrivel_msgs__rosidl_typesupport_introspection_c.so");
  void * fastrtps = open("libbrivel_msgs__rosidl_typesupport_fastrtps_c.so");
  for (const Type & t : catalogue()) {
    SCOPED_TRACE(t.name);
    void * const * slots = map_of(t)->data;
    const char * id = "rosidl_typesupport_introspection_c";
    auto expected = reinterpret_cast<Getter>(symbol(introspection, entry_point(id, t)));
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(lookup(t, id), expected());
    EXPECT_NE(slots[1], nullptr);
    EXPECT_EQ(slots[0], nullptr);

    id = "rosidl_typesupport_fastrtps_c";
    expected = reinterpret_cast<Getter>(symbol(fastrtps, entry_point(id, t)));
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(lookup(t, id), expected());
    EXPECT_NE(slots[0], nullptr);
  }
}

TEST(TypesupportC, LookupOfAnUnknownIdentifierFindsNothing)
{
  for (const Type & t : catalogue()) {
    SCOPED_TRACE(t.name);
    void * const * slots = map_of(t)->data;
    const void * before[2] = {slots[0], slots[1]};
    EXPECT_EQ(lookup(t, "rosidl_typesupport_unknown_c"), nullptr);
    rcutils_reset_error();
    EXPECT_EQ(slots[0], before[0]);
    EXPECT_EQ(slots[1], before[1]);
  }
}

}  // namespace
