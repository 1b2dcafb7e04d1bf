// The C++ dispatch library of brivel_msgs as a C++ client sees it: both getter forms of every
// type, every handle field and map entry, and lookups through the ROS 2 runtime's own functions.
//
// Expected values are built independently of the library: symbol names are assembled as strings
// from the catalogue's type names, functions are resolved with dlsym in the libraries that define
// them, and the identifier and lookup functions are the runtime's own. Under ctest every test runs
// in a process of its own, so the map test sees the slots before any lookup.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "rcutils/error_handling.h"
#include "rosidl_typesupport_c/type_support_map.h"
#include "rosidl_typesupport_cpp/identifier.hpp"
#include "rosidl_typesupport_cpp/message_type_support_dispatch.hpp"
#include "rosidl_typesupport_cpp/service_type_support_dispatch.hpp"
#include "typesupport_cpp.hpp"

namespace
{

using Getter = const void * (*)();

template<typename T>
const void * message_getter() {return rosidl_typesupport_cpp::get_message_type_support_handle<T>();}

template<typename S>
const void * service_getter() {return rosidl_typesupport_cpp::get_service_type_support_handle<S>();}

struct Type
{
  std::string kind;  // "msg" or "srv"
  std::string name;  // Alarm, GetAngleAct_Request, GetAngleAct
  bool service;
  Getter template_getter;
  // Services only: the template getters of the three message types and the two event functions.
  Getter parts[3];
  rosidl_event_message_create_handle_function_function create;
  rosidl_event_message_destroy_handle_function_function destroy;
};

#define MESSAGE(kind, Type) \
  {#kind, #Type, false, &message_getter<brivel_msgs::kind::Type>, {}, nullptr, nullptr},

const std::vector<Type> & catalogue()
{
  static const std::vector<Type> types = {
#define BRIVEL_MSG(Type, snake) MESSAGE(msg, Type)
#define BRIVEL_SRV(Srv, snake) \
  MESSAGE(srv, Srv##_Request) MESSAGE(srv, Srv##_Response) MESSAGE(srv, Srv##_Event) \
  {"srv", #Srv, true, &service_getter<brivel_msgs::srv::Srv>, \
    {&message_getter<brivel_msgs::srv::Srv##_Request>, \
      &message_getter<brivel_msgs::srv::Srv##_Response>, \
      &message_getter<brivel_msgs::srv::Srv##_Event>}, \
    &rosidl_typesupport_cpp::service_create_event_message<brivel_msgs::srv::Srv>, \
    &rosidl_typesupport_cpp::service_destroy_event_message<brivel_msgs::srv::Srv>},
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

void * open(const std::string & library, int flags = RTLD_NOW | RTLD_LOCAL)
{
  void * handle = dlopen(library.c_str(), flags);
  EXPECT_NE(handle, nullptr) << dlerror();
  return handle;
}

void * symbol(void * library, const std::string & name)
{
  void * address = library ? dlsym(library, name.c_str()) : nullptr;
  EXPECT_NE(address, nullptr) << name;
  return address;
}

// The C-linkage getter, found by its name as a C client finds it.
const void * c_handle_of(const Type & t)
{
  static void * library = open("libbrivel_msgs__rosidl_typesupport_cpp.so");
  auto getter = reinterpret_cast<Getter>(symbol(library, entry_point("rosidl_typesupport_cpp", t)));
  return getter ? getter() : nullptr;
}

const type_support_map_t * map_of(const Type & t)
{
  const void * data = t.service ?
    static_cast<const rosidl_service_type_support_t *>(t.template_getter())->data :
    static_cast<const rosidl_message_type_support_t *>(t.template_getter())->data;
  return static_cast<const type_support_map_t *>(data);
}

void * generator_c() {static void * library = open("libbrivel_msgs__rosidl_generator_c.so"); return library;}

template<typename F>
F function(const std::string & name) {return reinterpret_cast<F>(symbol(generator_c(), name));}

TEST(TypesupportCpp, CatalogueHas133Types)
{
  EXPECT_EQ(catalogue().size(), 133u);
}

TEST(TypesupportCpp, BothGettersReturnTheSameHandleEveryCall)
{
  for (const Type & t : catalogue()) {
    SCOPED_TRACE(t.name);
    const void * handle = t.template_getter();
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(t.template_getter(), handle);
    EXPECT_EQ(c_handle_of(t), handle);
  }
}

TEST(TypesupportCpp, MessageHandleFields)
{
  for (const Type & t : catalogue()) {
    if (t.service) {continue;}
    SCOPED_TRACE(t.name);
    auto h = static_cast<const rosidl_message_type_support_t *>(t.template_getter());
    EXPECT_EQ(h->typesupport_identifier, rosidl_typesupport_cpp::typesupport_identifier);
    EXPECT_EQ(h->func, &rosidl_typesupport_cpp::get_message_typesupport_handle_function);
    EXPECT_EQ(h->get_type_hash_func,
      function<rosidl_message_get_type_hash_function>(stem(t) + "__get_type_hash"));
    EXPECT_EQ(h->get_type_description_func,
      function<rosidl_message_get_type_description_function>(stem(t) + "__get_type_description"));
    EXPECT_EQ(h->get_type_description_sources_func,
      function<rosidl_message_get_type_description_sources_function>(
        stem(t) + "__get_type_description_sources"));
  }
}

TEST(TypesupportCpp, ServiceHandleFields)
{
  for (const Type & t : catalogue()) {
    if (!t.service) {continue;}
    SCOPED_TRACE(t.name);
    auto h = static_cast<const rosidl_service_type_support_t *>(t.template_getter());
    EXPECT_EQ(h->typesupport_identifier, rosidl_typesupport_cpp::typesupport_identifier);
    EXPECT_EQ(h->func, &rosidl_typesupport_cpp::get_service_typesupport_handle_function);
    EXPECT_EQ(h->request_typesupport, t.parts[0]());
    EXPECT_EQ(h->response_typesupport, t.parts[1]());
    EXPECT_EQ(h->event_typesupport, t.parts[2]());
    EXPECT_EQ(h->event_message_create_handle_function, t.create);
    EXPECT_EQ(h->event_message_destroy_handle_function, t.destroy);
    EXPECT_EQ(h->get_type_hash_func,
      function<rosidl_service_get_type_hash_function>(stem(t) + "__get_type_hash"));
    EXPECT_EQ(h->get_type_description_func,
      function<rosidl_service_get_type_description_function>(stem(t) + "__get_type_description"));
    EXPECT_EQ(h->get_type_description_sources_func,
      function<rosidl_service_get_type_description_sources_function>(
        stem(t) + "__get_type_description_sources"));
  }
}

TEST(TypesupportCpp, MapEntriesAndEmptySlots)
{
  for (const Type & t : catalogue()) {
    SCOPED_TRACE(t.name);
    const type_support_map_t * map = map_of(t);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->size, 2u);
    EXPECT_STREQ(map->package_name, "brivel_msgs");
    EXPECT_STREQ(map->typesupport_identifier[0], "rosidl_typesupport_fastrtps_cpp");
    EXPECT_STREQ(map->typesupport_identifier[1], "rosidl_typesupport_introspection_cpp");
    EXPECT_EQ(map->symbol_name[0], entry_point("rosidl_typesupport_fastrtps_cpp", t));
    EXPECT_EQ(map->symbol_name[1], entry_point("rosidl_typesupport_introspection_cpp", t));
    ASSERT_NE(map->data, nullptr);
    EXPECT_EQ(map->data[0], nullptr);
    EXPECT_EQ(map->data[1], nullptr);
  }
}

// Each map has its own identifier, symbol-name and slot arrays.
TEST(TypesupportCpp, NoRecordIsShared)
{
  std::set<const void *> handles, maps, identifiers, names, slots;
  for (const Type & t : catalogue()) {
    const type_support_map_t * map = map_of(t);
    handles.insert(t.template_getter());
    maps.insert(map);
    identifiers.insert(map->typesupport_identifier);
    names.insert(map->symbol_name);
    slots.insert(&map->data[0]);
    slots.insert(&map->data[1]);
  }
  EXPECT_EQ(handles.size(), 133u);
  EXPECT_EQ(maps.size(), 133u);
  EXPECT_EQ(identifiers.size(), 133u);
  EXPECT_EQ(names.size(), 133u);
  EXPECT_EQ(slots.size(), 266u);
}

const void * lookup(const Type & t, const char * identifier)
{
  if (t.service) {
    auto h = static_cast<const rosidl_service_type_support_t *>(t.template_getter());
    return h->func(h, identifier);
  }
  auto h = static_cast<const rosidl_message_type_support_t *>(t.template_getter());
  return h->func(h, identifier);
}

// The runtime loads each implementation library itself; the expected handle comes from the very
// library it loaded (found by its shared-object name, not loaded again).
TEST(TypesupportCpp, LookupReturnsTheGeneratedLibrarysHandle)
{
  for (const char * id : {"rosidl_typesupport_introspection_cpp", "rosidl_typesupport_fastrtps_cpp"}) {
    const std::string library = std::string("libbrivel_msgs__") + id + ".so";
    for (const Type & t : catalogue()) {
      SCOPED_TRACE(t.name + " " + id);
      const void * found = lookup(t, id);
      ASSERT_NE(found, nullptr) << rcutils_get_error_string().str;
      void * loaded = open(library, RTLD_NOW | RTLD_NOLOAD);
      auto expected = reinterpret_cast<Getter>(symbol(loaded, entry_point(id, t)));
      ASSERT_NE(expected, nullptr);
      EXPECT_EQ(found, expected());
      dlclose(loaded);
    }
  }
}

TEST(TypesupportCpp, LookupOfOwnIdentifierReturnsTheHandle)
{
  for (const Type & t : catalogue()) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(lookup(t, rosidl_typesupport_cpp::typesupport_identifier), t.template_getter());
  }
}

TEST(TypesupportCpp, LookupOfAnUnknownIdentifierFindsNothing)
{
  for (const Type & t : catalogue()) {
    SCOPED_TRACE(t.name);
    void * const * slots = map_of(t)->data;
    const void * before[2] = {slots[0], slots[1]};
    EXPECT_EQ(lookup(t, "rosidl_typesupport_unknown_cpp"), nullptr);
    rcutils_reset_error();
    EXPECT_EQ(slots[0], before[0]);
    EXPECT_EQ(slots[1], before[1]);
  }
}

}  // namespace
