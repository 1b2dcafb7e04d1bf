// What the C and the C++ dispatch libraries of brivel_msgs have in common, checked the same way for
// both: handle fields, map entries, record sharing and lookups through the ROS 2 runtime.
//
// Expected values are built independently of the libraries: symbol names are assembled as strings
// from the catalogue's type names, functions are resolved with dlsym in the libraries that define
// them, and the identifier and lookup functions are the runtime's own. Under ctest every test runs
// in a process of its own, so a test sees the map slots before any lookup of its own.
#ifndef BRIVEL_TESTS_INTERFACES_DISPATCH_TEST_SUPPORT_HPP_
#define BRIVEL_TESTS_INTERFACES_DISPATCH_TEST_SUPPORT_HPP_

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "rcutils/error_handling.h"
#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_c/type_support_map.h"

namespace dispatch_test
{

using Getter = const void * (*)();

struct Type
{
  std::string kind;  // "msg" or "srv"
  std::string name;  // Alarm, GetAngleAct_Request, GetAngleAct
  bool service;
};

inline const std::vector<Type> & catalogue()
{
  static const std::vector<Type> types = {
#define BRIVEL_TYPE(kind, Type, snake) {#kind, #Type, false},
#define BRIVEL_SERVICE(Srv, snake) {"srv", #Srv, true},
#include "brivel_msgs.def"
  };
  return types;
}

inline std::string stem(const Type & t) {return "brivel_msgs__" + t.kind + "__" + t.name;}

inline std::string entry_point(const std::string & prefix, const Type & t)
{
  return prefix + (t.service ? "__get_service" : "__get_message") + "_type_support_handle__" +
         stem(t);
}

inline void * open(const std::string & library, int flags = RTLD_NOW | RTLD_LOCAL)
{
  void * handle = dlopen(library.c_str(), flags);
  EXPECT_NE(handle, nullptr) << dlerror();
  return handle;
}

inline void * symbol(void * library, const std::string & name)
{
  void * address = library ? dlsym(library, name.c_str()) : nullptr;
  EXPECT_NE(address, nullptr) << name;
  return address;
}

inline void * generator_c()
{
  static void * library = open("libbrivel_msgs__rosidl_generator_c.so");
  return library;
}

template<typename F>
F function(const std::string & name) {return reinterpret_cast<F>(symbol(generator_c(), name));}

struct EventFunctions
{
  rosidl_event_message_create_handle_function_function create;
  rosidl_event_message_destroy_handle_function_function destroy;
};

// One dispatch library under test: what tells its handles apart from the other language's.
struct Library
{
  std::string suffix;  // "c" or "cpp"
  const char * identifier;  // the runtime's own identifier variable
  rosidl_message_typesupport_handle_function message_func;
  rosidl_service_typesupport_handle_function service_func;
  const void * (*handle)(const Type &);
  EventFunctions (*events)(const Type &);  // services only

  std::string id(const std::string & implementation) const
  {
    return "rosidl_typesupport_" + implementation + "_" + suffix;
  }

  const type_support_map_t * map_of(const Type & t) const
  {
    const void * data = t.service ?
      static_cast<const rosidl_service_type_support_t *>(handle(t))->data :
      static_cast<const rosidl_message_type_support_t *>(handle(t))->data;
    return static_cast<const type_support_map_t *>(data);
  }

  const void * lookup(const Type & t, const char * identifier) const
  {
    if (t.service) {
      auto h = static_cast<const rosidl_service_type_support_t *>(handle(t));
      return h->func(h, identifier);
    }
    auto h = static_cast<const rosidl_message_type_support_t *>(handle(t));
    return h->func(h, identifier);
  }
};

template<typename Handle>
void expect_description_functions(const Handle * h, const Type & t)
{
  EXPECT_EQ(h->get_type_hash_func,
    function<decltype(h->get_type_hash_func)>(stem(t) + "__get_type_hash"));
  EXPECT_EQ(h->get_type_description_func,
    function<decltype(h->get_type_description_func)>(stem(t) + "__get_type_description"));
  EXPECT_EQ(h->get_type_description_sources_func,
    function<decltype(h->get_type_description_sources_func)>(
      stem(t) + "__get_type_description_sources"));
}

inline void expect_message_handle_fields(const Library & library)
{
  for (const Type & t : catalogue()) {
    if (t.service) {continue;}
    SCOPED_TRACE(t.name);
    auto h = static_cast<const rosidl_message_type_support_t *>(library.handle(t));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->typesupport_identifier, library.identifier);
    EXPECT_NE(h->data, nullptr);
    EXPECT_EQ(h->func, library.message_func);
    expect_description_functions(h, t);
  }
}

inline void expect_service_handle_fields(const Library & library)
{
  for (const Type & t : catalogue()) {
    if (!t.service) {continue;}
    SCOPED_TRACE(t.name);
    auto h = static_cast<const rosidl_service_type_support_t *>(library.handle(t));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->typesupport_identifier, library.identifier);
    EXPECT_NE(h->data, nullptr);
    EXPECT_EQ(h->func, library.service_func);
    // The very records the message getters return, not copies.
    EXPECT_EQ(h->request_typesupport, library.handle({"srv", t.name + "_Request", false}));
    EXPECT_EQ(h->response_typesupport, library.handle({"srv", t.name + "_Response", false}));
    EXPECT_EQ(h->event_typesupport, library.handle({"srv", t.name + "_Event", false}));
    const EventFunctions events = library.events(t);
    EXPECT_EQ(h->event_message_create_handle_function, events.create);
    EXPECT_EQ(h->event_message_destroy_handle_function, events.destroy);
    expect_description_functions(h, t);
  }
}

inline void expect_map_entries_and_empty_slots(const Library & library)
{
  for (const Type & t : catalogue()) {
    SCOPED_TRACE(t.name);
    const type_support_map_t * map = library.map_of(t);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->size, 2u);
    EXPECT_STREQ(map->package_name, "brivel_msgs");
    EXPECT_STREQ(map->typesupport_identifier[0], library.id("fastrtps").c_str());
    EXPECT_STREQ(map->typesupport_identifier[1], library.id("introspection").c_str());
    EXPECT_EQ(map->symbol_name[0], entry_point(library.id("fastrtps"), t));
    EXPECT_EQ(map->symbol_name[1], entry_point(library.id("introspection"), t));
    ASSERT_NE(map->data, nullptr);
    EXPECT_EQ(map->data[0], nullptr);
    EXPECT_EQ(map->data[1], nullptr);
  }
}

inline void expect_no_record_is_shared(const Library & library)
{
  std::set<const void *> handles, maps, names, slots;
  for (const Type & t : catalogue()) {
    const type_support_map_t * map = library.map_of(t);
    handles.insert(library.handle(t));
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

// The runtime loads each implementation library itself; the expected handle comes from the very
// library it loaded (found by its shared-object name, not loaded again).
inline void expect_lookup_finds_the_loaded_handle(
  const Library & library, const Type & t, const char * implementation)
{
  const std::string id = library.id(implementation);
  SCOPED_TRACE(id);
  const void * found = library.lookup(t, id.c_str());
  ASSERT_NE(found, nullptr) << rcutils_get_error_string().str;
  void * loaded = open("libbrivel_msgs__" + id + ".so", RTLD_NOW | RTLD_NOLOAD);
  auto expected = reinterpret_cast<Getter>(symbol(loaded, entry_point(id, t)));
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(found, expected());
  dlclose(loaded);
}

// Introspection first, so that each slot is seen to fill on its own lookup only.
inline void expect_lookups_fill_their_own_slots(const Library & library)
{
  for (const Type & t : catalogue()) {
    SCOPED_TRACE(t.name);
    void * const * slots = library.map_of(t)->data;
    ASSERT_NO_FATAL_FAILURE(expect_lookup_finds_the_loaded_handle(library, t, "introspection"));
    EXPECT_NE(slots[1], nullptr);
    EXPECT_EQ(slots[0], nullptr);
    ASSERT_NO_FATAL_FAILURE(expect_lookup_finds_the_loaded_handle(library, t, "fastrtps"));
    EXPECT_NE(slots[0], nullptr);
  }
}

inline void expect_unknown_identifier_finds_nothing(const Library & library)
{
  for (const Type & t : catalogue()) {
    SCOPED_TRACE(t.name);
    void * const * slots = library.map_of(t)->data;
    const void * before[2] = {slots[0], slots[1]};
    EXPECT_EQ(library.lookup(t, library.id("unknown").c_str()), nullptr);
    rcutils_reset_error();
    EXPECT_EQ(slots[0], before[0]);
    EXPECT_EQ(slots[1], before[1]);
  }
}

}  // namespace dispatch_test

#endif  // BRIVEL_TESTS_INTERFACES_DISPATCH_TEST_SUPPORT_HPP_
