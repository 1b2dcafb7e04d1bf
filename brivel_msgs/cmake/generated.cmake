# The package's outside libraries, generated at build time by the ROS 2 generators into the build
# tree and compiled here. Targets (each also the library's name):
#   brivel_msgs__rosidl_generator_c                  structures, functions, type hashes/descriptions
#   brivel_msgs__rosidl_generator_cpp                C++ message headers (interface target)
#   brivel_msgs__rosidl_typesupport_fastrtps_c/_cpp  serialisation
#   brivel_msgs__rosidl_typesupport_introspection_c/_cpp
#   brivel_msgs__rosidl_generator_py                 C conversion functions of the Python classes
set(BRIVEL_GEN_DIR "${CMAKE_CURRENT_BINARY_DIR}/generated")
set(BRIVEL_MSGS_IMPL_DIR "")

# Every file the generators write, from the catalogue's file stems.
function(_gen_files out folder)
  set(files "")
  foreach(stem IN LISTS BRIVEL_STEMS)
    get_filename_component(dir "${stem}" DIRECTORY)
    get_filename_component(name "${stem}" NAME)
    foreach(pattern IN LISTS ARGN)
      string(REPLACE "@D" "${dir}" f "${pattern}")
      string(REPLACE "@N" "${name}" f "${f}")
      list(APPEND files "${BRIVEL_GEN_DIR}/${folder}/brivel_msgs/${f}")
    endforeach()
  endforeach()
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

_gen_files(_c_src rosidl_generator_c
  @D/detail/@N__description.c @D/detail/@N__functions.c @D/detail/@N__type_support.c)
_gen_files(_cpp_hdr rosidl_generator_cpp @D/@N.hpp @D/detail/@N__struct.hpp)
_gen_files(_fastrtps_c_src rosidl_typesupport_fastrtps_c @D/detail/@N__type_support_c.cpp)
_gen_files(_fastrtps_cpp_src rosidl_typesupport_fastrtps_cpp @D/detail/dds_fastrtps/@N__type_support.cpp)
_gen_files(_introspection_c_src rosidl_typesupport_introspection_c @D/detail/@N__type_support.c)
_gen_files(_introspection_cpp_src rosidl_typesupport_introspection_cpp @D/detail/@N__type_support.cpp)
_gen_files(_py_src rosidl_generator_py @D/_@N_s.c @D/_@N.py)
set(_stubs "${BRIVEL_GEN_DIR}/rosidl_generator_py/brivel_msgs/msg/__init__.pyi"
  "${BRIVEL_GEN_DIR}/rosidl_generator_py/brivel_msgs/srv/__init__.pyi")

# Each generator's templates, and the interface packages ours refer to, from the found install.
set(_locations "")
foreach(gen rosidl_generator_c rosidl_generator_cpp rosidl_typesupport_fastrtps_c
    rosidl_typesupport_fastrtps_cpp rosidl_typesupport_introspection_c
    rosidl_typesupport_introspection_cpp rosidl_generator_py)
  list(APPEND _locations --templates "${gen}=${${gen}_DIR}/../resource")
endforeach()
foreach(dep builtin_interfaces service_msgs)
  list(APPEND _locations --dependency "${dep}=${${dep}_DIR}/..")
endforeach()

set(_stamp "${BRIVEL_GEN_DIR}/generated.stamp")
add_custom_command(
  OUTPUT "${_stamp}"
  BYPRODUCTS ${_c_src} ${_cpp_hdr} ${_fastrtps_c_src} ${_fastrtps_cpp_src}
             ${_introspection_c_src} ${_introspection_cpp_src} ${_py_src} ${_stubs}
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${BRIVEL_GEN_DIR}/rosidl_generator_py"
  COMMAND "${ROS_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/generate.py"
          "${BRIVEL_GEN_DIR}" "${_stamp}" ${_locations}
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/generate.py" "${CMAKE_CURRENT_SOURCE_DIR}/stubs.py"
          "${BRIVEL_CATALOGUE_DIR}/catalogue.py" "${BRIVEL_CATALOGUE_DIR}/brivel_msgs.def"
          ${BRIVEL_DEFINITIONS}
  COMMENT "Generating the outside libraries of brivel_msgs"
  VERBATIM)
add_custom_target(brivel_msgs__generate DEPENDS "${_stamp}")

# The generators' visibility headers are templates that name the package.
set(PROJECT_NAME brivel_msgs)
set(PROJECT_NAME_UPPER BRIVEL_MSGS)
foreach(in IN ITEMS
    rosidl_generator_c/rosidl_generator_c__visibility_control.h
    rosidl_generator_cpp/rosidl_generator_cpp__visibility_control.hpp
    rosidl_typesupport_fastrtps_c/rosidl_typesupport_fastrtps_c__visibility_control.h
    rosidl_typesupport_fastrtps_cpp/rosidl_typesupport_fastrtps_cpp__visibility_control.h
    rosidl_typesupport_introspection_c/rosidl_typesupport_introspection_c__visibility_control.h)
  get_filename_component(folder "${in}" DIRECTORY)
  get_filename_component(name "${in}" NAME)
  configure_file("${${folder}_DIR}/../resource/${name}.in"
    "${BRIVEL_GEN_DIR}/${folder}/brivel_msgs/msg/${name}" @ONLY)
endforeach()

# gen_library(<kind> <sources> LINK ...): lib brivel_msgs__<kind> from generated sources.
function(gen_library kind sources)
  cmake_parse_arguments(ARG "UNITY" "DEFINE" "LINK" ${ARGN})
  set(target brivel_msgs__${kind})
  add_library(${target} SHARED ${sources})
  add_dependencies(${target} brivel_msgs__generate)
  set_source_files_properties(${sources} PROPERTIES GENERATED TRUE)
  # Type descriptions define file-local names that clash when batched.
  set(own_unit ${sources})
  list(FILTER own_unit INCLUDE REGEX "__description\\.c$")
  if(own_unit)
    set_source_files_properties(${own_unit} PROPERTIES SKIP_UNITY_BUILD_INCLUSION TRUE)
  endif()
  # Batches of generated files compile as one unit where they allow it (the C++ ones specialise
  # templates that a neighbour in the batch would already have instantiated).
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${ARG_UNITY} UNITY_BUILD_BATCH_SIZE 24
    DEFINE_SYMBOL "${ARG_DEFINE}_brivel_msgs" C_STANDARD 11 CXX_STANDARD 17)
  target_include_directories(${target} PUBLIC
    "$<BUILD_INTERFACE:${BRIVEL_GEN_DIR}/${kind}>" "$<INSTALL_INTERFACE:include/brivel_msgs>")
  target_link_libraries(${target} PUBLIC ${ARG_LINK})
endfunction()

gen_library(rosidl_generator_c "${_c_src}" UNITY DEFINE ROSIDL_GENERATOR_C_BUILDING_DLL
  LINK rosidl_runtime_c::rosidl_runtime_c builtin_interfaces::builtin_interfaces__rosidl_generator_c
       service_msgs::service_msgs__rosidl_generator_c)

add_library(brivel_msgs__rosidl_generator_cpp INTERFACE)
add_dependencies(brivel_msgs__rosidl_generator_cpp brivel_msgs__generate)
target_include_directories(brivel_msgs__rosidl_generator_cpp INTERFACE
  "$<BUILD_INTERFACE:${BRIVEL_GEN_DIR}/rosidl_generator_cpp>" "$<INSTALL_INTERFACE:include/brivel_msgs>")
target_link_libraries(brivel_msgs__rosidl_generator_cpp INTERFACE
  rosidl_runtime_cpp::rosidl_runtime_cpp builtin_interfaces::builtin_interfaces__rosidl_typesupport_cpp
  service_msgs::service_msgs__rosidl_typesupport_cpp)

gen_library(rosidl_typesupport_fastrtps_c "${_fastrtps_c_src}" UNITY
  DEFINE ROSIDL_TYPESUPPORT_FASTRTPS_C_BUILDING_DLL
  LINK brivel_msgs__rosidl_generator_c brivel_msgs__rosidl_generator_cpp
       rosidl_typesupport_fastrtps_c::rosidl_typesupport_fastrtps_c rosidl_typesupport_fastrtps_cpp::rosidl_typesupport_fastrtps_cpp
       builtin_interfaces::builtin_interfaces__rosidl_typesupport_fastrtps_c
       service_msgs::service_msgs__rosidl_typesupport_fastrtps_c)
gen_library(rosidl_typesupport_fastrtps_cpp "${_fastrtps_cpp_src}"
  DEFINE ROSIDL_TYPESUPPORT_FASTRTPS_CPP_BUILDING_DLL
  LINK brivel_msgs__rosidl_generator_c brivel_msgs__rosidl_generator_cpp
       rosidl_typesupport_fastrtps_cpp::rosidl_typesupport_fastrtps_cpp
       builtin_interfaces::builtin_interfaces__rosidl_typesupport_fastrtps_cpp
       service_msgs::service_msgs__rosidl_typesupport_fastrtps_cpp)
gen_library(rosidl_typesupport_introspection_c "${_introspection_c_src}" UNITY
  DEFINE ROSIDL_TYPESUPPORT_INTROSPECTION_C_BUILDING_DLL
  LINK brivel_msgs__rosidl_generator_c rosidl_typesupport_introspection_c::rosidl_typesupport_introspection_c
       builtin_interfaces::builtin_interfaces__rosidl_typesupport_introspection_c
       service_msgs::service_msgs__rosidl_typesupport_introspection_c)
gen_library(rosidl_typesupport_introspection_cpp "${_introspection_cpp_src}"
  DEFINE ROSIDL_TYPESUPPORT_INTROSPECTION_CPP_BUILDING_DLL
  LINK brivel_msgs__rosidl_generator_c brivel_msgs__rosidl_generator_cpp
       rosidl_typesupport_introspection_cpp::rosidl_typesupport_introspection_cpp
       builtin_interfaces::builtin_interfaces__rosidl_typesupport_introspection_cpp
       service_msgs::service_msgs__rosidl_typesupport_introspection_cpp)

if(BRIVEL_PYTHON_MODULES)
  list(FILTER _py_src INCLUDE REGEX "\\.c$")
  gen_library(rosidl_generator_py "${_py_src}" UNITY DEFINE ROSIDL_GENERATOR_PY_BUILDING_DLL
    LINK brivel_msgs__rosidl_generator_c)
  # The interpreter provides the Python C API to whoever loads the library. Nothing of this is
  # part of the library's interface.
  target_link_libraries(brivel_msgs__rosidl_generator_py PRIVATE Python3::Module
    builtin_interfaces::builtin_interfaces__rosidl_generator_py
    service_msgs::service_msgs__rosidl_generator_py)
  target_include_directories(brivel_msgs__rosidl_generator_py PRIVATE "${BRIVEL_NUMPY_INCLUDE}")
endif()
