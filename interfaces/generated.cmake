# The package's outside libraries, generated at build time by the ROS 2 generators into the build
# tree and compiled here. Targets (each also the library's name):
#   brivel_msgs__rosidl_generator_c                  structures, functions, type hashes/descriptions
#   brivel_msgs__rosidl_generator_cpp                C++ message headers (interface target)
#   brivel_msgs__rosidl_typesupport_fastrtps_c/_cpp  serialisation
#   brivel_msgs__rosidl_typesupport_introspection_c/_cpp
#   brivel_msgs__rosidl_generator_py                 C conversion functions of the Python classes
set(BRIVEL_GEN_DIR "${CMAKE_CURRENT_BINARY_DIR}/generated")
set(BRIVEL_MSGS_IMPL_DIR "")

file(GLOB BRIVEL_DEFINITIONS CONFIGURE_DEPENDS
  "${BRIVEL_MSGS_DIR}/msg/*.msg" "${BRIVEL_MSGS_DIR}/srv/*.srv")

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

set(_stamp "${BRIVEL_GEN_DIR}/generated.stamp")
add_custom_command(
  OUTPUT "${_stamp}"
  BYPRODUCTS ${_c_src} ${_cpp_hdr} ${_fastrtps_c_src} ${_fastrtps_cpp_src}
             ${_introspection_c_src} ${_introspection_cpp_src} ${_py_src}
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${BRIVEL_GEN_DIR}/rosidl_generator_py"
  COMMAND "${Python_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/generate.py"
          "${BRIVEL_MSGS_DIR}" "${BRIVEL_GEN_DIR}" "${ROS_PREFIX}" "${_stamp}"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/generate.py" ${BRIVEL_DEFINITIONS}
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
  configure_file("${ROS_PREFIX}/share/${folder}/resource/${name}.in"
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
    DEFINE_SYMBOL "${ARG_DEFINE}_brivel_msgs" C_STANDARD 11 CXX_STANDARD 17
    INSTALL_RPATH "${CMAKE_INSTALL_RPATH}")
  target_include_directories(${target} PUBLIC "${BRIVEL_GEN_DIR}/${kind}")
  target_link_libraries(${target} PUBLIC ${ARG_LINK})
endfunction()

gen_library(rosidl_generator_c "${_c_src}" UNITY DEFINE ROSIDL_GENERATOR_C_BUILDING_DLL
  LINK ros::rosidl_runtime_c ros::builtin_interfaces__rosidl_generator_c
       ros::service_msgs__rosidl_generator_c)

add_library(brivel_msgs__rosidl_generator_cpp INTERFACE)
add_dependencies(brivel_msgs__rosidl_generator_cpp brivel_msgs__generate)
target_include_directories(brivel_msgs__rosidl_generator_cpp INTERFACE
  "${BRIVEL_GEN_DIR}/rosidl_generator_cpp")
target_link_libraries(brivel_msgs__rosidl_generator_cpp INTERFACE
  ros::rosidl_runtime_cpp ros::builtin_interfaces__rosidl_typesupport_cpp
  ros::service_msgs__rosidl_typesupport_cpp)

gen_library(rosidl_typesupport_fastrtps_c "${_fastrtps_c_src}" UNITY
  DEFINE ROSIDL_TYPESUPPORT_FASTRTPS_C_BUILDING_DLL
  LINK brivel_msgs__rosidl_generator_c brivel_msgs__rosidl_generator_cpp
       ros::rosidl_typesupport_fastrtps_c ros::rosidl_typesupport_fastrtps_cpp
       ros::builtin_interfaces__rosidl_typesupport_fastrtps_c
       ros::service_msgs__rosidl_typesupport_fastrtps_c)
gen_library(rosidl_typesupport_fastrtps_cpp "${_fastrtps_cpp_src}"
  DEFINE ROSIDL_TYPESUPPORT_FASTRTPS_CPP_BUILDING_DLL
  LINK brivel_msgs__rosidl_generator_c brivel_msgs__rosidl_generator_cpp
       ros::rosidl_typesupport_fastrtps_cpp
       ros::builtin_interfaces__rosidl_typesupport_fastrtps_cpp
       ros::service_msgs__rosidl_typesupport_fastrtps_cpp)
gen_library(rosidl_typesupport_introspection_c "${_introspection_c_src}" UNITY
  DEFINE ROSIDL_TYPESUPPORT_INTROSPECTION_C_BUILDING_DLL
  LINK brivel_msgs__rosidl_generator_c ros::rosidl_typesupport_introspection_c
       ros::builtin_interfaces__rosidl_typesupport_introspection_c
       ros::service_msgs__rosidl_typesupport_introspection_c)
gen_library(rosidl_typesupport_introspection_cpp "${_introspection_cpp_src}"
  DEFINE ROSIDL_TYPESUPPORT_INTROSPECTION_CPP_BUILDING_DLL
  LINK brivel_msgs__rosidl_generator_c brivel_msgs__rosidl_generator_cpp
       ros::rosidl_typesupport_introspection_cpp
       ros::builtin_interfaces__rosidl_typesupport_introspection_cpp
       ros::service_msgs__rosidl_typesupport_introspection_cpp)

if(BRIVEL_PYTHON_MODULES)
  execute_process(COMMAND "${Python_EXECUTABLE}" -c "import numpy; print(numpy.get_include())"
    OUTPUT_VARIABLE _numpy_include OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  list(FILTER _py_src INCLUDE REGEX "\\.c$")
  gen_library(rosidl_generator_py "${_py_src}" UNITY DEFINE ROSIDL_GENERATOR_PY_BUILDING_DLL
    LINK brivel_msgs__rosidl_generator_c Python::Module
         ros::builtin_interfaces__rosidl_generator_py ros::service_msgs__rosidl_generator_py)
  target_include_directories(brivel_msgs__rosidl_generator_py PRIVATE
    "${_numpy_include}" "${BRIVEL_GEN_DIR}/rosidl_generator_c")
endif()
