# The package's generated outside libraries, imported from an earlier install (used by the
# sanitizer build, which rebuilds only our own code).
set(BRIVEL_MSGS_IMPL_DIR "${BRIVEL_MSGS_PREBUILT}/lib")
set(_include "${BRIVEL_MSGS_PREBUILT}/include/brivel_msgs")
foreach(kind IN LISTS BRIVEL_GENERATED_LIBRARIES)
  if(NOT BRIVEL_GEN_${kind}_LIBRARY STREQUAL "headers" AND EXISTS "${BRIVEL_MSGS_IMPL_DIR}/libbrivel_msgs__${kind}.so")
    add_library(brivel_msgs__${kind} SHARED IMPORTED GLOBAL)
    set_target_properties(brivel_msgs__${kind} PROPERTIES
      IMPORTED_LOCATION "${BRIVEL_MSGS_IMPL_DIR}/libbrivel_msgs__${kind}.so"
      INTERFACE_INCLUDE_DIRECTORIES "${_include}")
  endif()
endforeach()
if(NOT TARGET brivel_msgs__rosidl_generator_c)
  message(FATAL_ERROR "No generated brivel_msgs libraries under ${BRIVEL_MSGS_PREBUILT}: run make build first")
endif()
target_link_libraries(brivel_msgs__rosidl_generator_c INTERFACE rosidl_runtime_c::rosidl_runtime_c
  builtin_interfaces::builtin_interfaces__rosidl_generator_c
  service_msgs::service_msgs__rosidl_generator_c)
add_library(brivel_msgs__rosidl_generator_cpp INTERFACE)
target_include_directories(brivel_msgs__rosidl_generator_cpp INTERFACE "${_include}")
target_link_libraries(brivel_msgs__rosidl_generator_cpp INTERFACE
  rosidl_runtime_cpp::rosidl_runtime_cpp
  builtin_interfaces::builtin_interfaces__rosidl_typesupport_cpp
  service_msgs::service_msgs__rosidl_typesupport_cpp)
add_custom_target(brivel_msgs__generate)
