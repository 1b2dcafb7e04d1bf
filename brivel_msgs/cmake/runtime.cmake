# The ROS 2 runtime and generators brivel_msgs builds against, found the ROS 2 way: find_package()
# through the environment that sourcing a ROS 2 install leaves (CMAKE_PREFIX_PATH for the CMake
# packages, AMENT_PREFIX_PATH for the resource index the type-support packages consult). Nothing
# here knows where the runtime lives. Sets ROS_PYTHON (the interpreter of that install).
include_guard(GLOBAL)

find_package(ament_cmake REQUIRED)
find_package(ament_cmake_python REQUIRED)

set(BRIVEL_RUNTIME_PACKAGES rcutils rosidl_runtime_c rosidl_runtime_cpp
  rosidl_typesupport_interface rosidl_typesupport_c rosidl_typesupport_cpp
  rosidl_typesupport_fastrtps_c rosidl_typesupport_fastrtps_cpp
  rosidl_typesupport_introspection_c rosidl_typesupport_introspection_cpp
  builtin_interfaces service_msgs)
set(BRIVEL_GENERATOR_PACKAGES rosidl_adapter rosidl_generator_c rosidl_generator_cpp
  rosidl_generator_type_description rosidl_generator_py)
foreach(pkg IN LISTS BRIVEL_RUNTIME_PACKAGES BRIVEL_GENERATOR_PACKAGES)
  find_package(${pkg} REQUIRED)
endforeach()

# The generators are Python packages of the same install: they must run with the interpreter that
# install was made for (ament_cmake picked it from PATH), not with whatever python3 comes first.
find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Module)
get_filename_component(_ros_prefix "${rosidl_generator_c_DIR}/../../.." REALPATH)
execute_process(
  COMMAND "${Python3_EXECUTABLE}" -c
    "import os, rosidl_generator_c; print(os.path.realpath(rosidl_generator_c.__file__))"
  OUTPUT_VARIABLE _generator OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
string(FIND "${_generator}" "${_ros_prefix}/" _at)
if(NOT _at EQUAL 0)
  message(FATAL_ERROR "${Python3_EXECUTABLE} is not the interpreter of the ROS 2 install in "
    "${_ros_prefix} (it imports rosidl_generator_c from '${_generator}'). Source that install's "
    "setup script, with its interpreter first on PATH, or pass -DPython3_EXECUTABLE=...")
endif()
set(ROS_PYTHON "${Python3_EXECUTABLE}")

execute_process(COMMAND "${ROS_PYTHON}" -c "import numpy; print(numpy.get_include())"
  OUTPUT_VARIABLE BRIVEL_NUMPY_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

include("${CMAKE_CURRENT_LIST_DIR}/brivel_msgs-extras.cmake")  # brivel_drop_missing_paths()
