# The ROS 2 runtime and generators brivel_msgs builds against, found the ROS 2 way: find_package()
# through the environment that sourcing a ROS 2 install leaves (CMAKE_PREFIX_PATH for the CMake
# packages, AMENT_PREFIX_PATH for the resource index the type-support packages consult). Nothing
# here knows where the runtime lives. Sets ROS_PYTHON (the interpreter of that install).
include_guard(GLOBAL)

# The interpreter (checked below): -DPython3_EXECUTABLE when given, else the python3 the environment
# finds first (a sourced runtime puts its own there), looked up at every configure so that a build
# folder follows another sourced runtime without a clean cache. Before ament_cmake, whose own
# find_package(Python3) would otherwise take the interpreter an earlier configure cached.
if(NOT Python3_EXECUTABLE)
  find_program(Python3_EXECUTABLE python3 NO_CACHE)
endif()
find_package(ament_cmake REQUIRED)
find_package(ament_cmake_python REQUIRED)

# What the package's libraries link; the interface packages among them are those our definitions
# use, whose generated libraries ours link too.
set(BRIVEL_INTERFACE_DEPENDENCIES builtin_interfaces service_msgs)
set(BRIVEL_RUNTIME_PACKAGES rcutils rosidl_runtime_c rosidl_runtime_cpp
  rosidl_typesupport_interface rosidl_typesupport_c rosidl_typesupport_cpp
  rosidl_typesupport_fastrtps_c rosidl_typesupport_fastrtps_cpp
  rosidl_typesupport_introspection_c rosidl_typesupport_introspection_cpp
  ${BRIVEL_INTERFACE_DEPENDENCIES})
include("${CMAKE_CURRENT_LIST_DIR}/generators.cmake")  # BRIVEL_GENERATORS
foreach(pkg IN LISTS BRIVEL_RUNTIME_PACKAGES BRIVEL_GENERATORS)
  find_package(${pkg} REQUIRED)
endforeach()

# The generators are Python packages of the same install, and the Python message classes are
# compiled against its interface packages' ones: the build needs that install's interpreter (its
# version, with NumPy), not whatever python3 comes first on PATH. The runtime's version is that of
# the site-packages folder its generators are installed in.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
get_filename_component(_ros_prefix "${rosidl_generator_c_DIR}/../../.." REALPATH)
file(GLOB _ros_generator LIST_DIRECTORIES true
  "${_ros_prefix}/lib/python3.*/site-packages/rosidl_generator_c")
set(_ros_version "")
if(_ros_generator MATCHES "/lib/python(3\\.[0-9]+)/site-packages/rosidl_generator_c$")
  set(_ros_version "${CMAKE_MATCH_1}")
endif()
execute_process(
  COMMAND "${Python3_EXECUTABLE}" -c [=[
import os, sys
print('%d.%d' % sys.version_info[:2])
for where in ('os.path.realpath(__import__("rosidl_generator_c").__file__)',
              '__import__("numpy").get_include()'):
    try:
        print(eval(where))
    except Exception as e:
        lines = [line.strip() for line in str(e).splitlines() if line.strip()]
        print(f'{type(e).__name__}: {lines[0] if lines else ""}')
]=]
  OUTPUT_VARIABLE _probe ERROR_VARIABLE _probe_error RESULT_VARIABLE _probe_status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "\n" ";" _probe "${_probe}")
set(_problems "")
list(LENGTH _probe _lines)
if(NOT _probe_status EQUAL 0 OR NOT _lines EQUAL 3)
  string(STRIP "${_probe_error}" _probe_error)
  list(APPEND _problems "does not run (${_probe_status}: ${_probe_error})")
else()
  list(GET _probe 0 _version)
  list(GET _probe 1 _generator)
  list(GET _probe 2 _numpy)
  if(_ros_version AND NOT _version STREQUAL _ros_version)
    list(APPEND _problems "is Python ${_version}, the runtime is for Python ${_ros_version}")
  endif()
  string(FIND "${_generator}" "${_ros_prefix}/" _at)
  if(NOT _at EQUAL 0)
    list(APPEND _problems "imports rosidl_generator_c from elsewhere (${_generator})")
  endif()
  if(NOT _problems AND NOT _numpy MATCHES "^/")  # another version's failure says nothing
    list(APPEND _problems "cannot import NumPy (${_numpy})")
  endif()
endif()
if(_problems)
  if(NOT _ros_version)
    set(_ros_version "3.x")
  endif()
  list(JOIN _problems "; it " _problems)
  message(FATAL_ERROR "brivel_msgs is built with the Python interpreter of the ROS 2 install in "
    "${_ros_prefix} (Python ${_ros_version}, with NumPy). The interpreter found, "
    "${Python3_EXECUTABLE}, ${_problems}. Put that install's interpreter first on PATH (its "
    "setup script does) or pass -DPython3_EXECUTABLE=<its python${_ros_version}> to CMake (colcon: "
    "--cmake-args -DPython3_EXECUTABLE=...).")
endif()
set(ROS_PYTHON "${Python3_EXECUTABLE}")
find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Module)
set(BRIVEL_NUMPY_INCLUDE "${_numpy}")

include("${CMAKE_CURRENT_LIST_DIR}/brivel_msgs-extras.cmake")  # brivel_link_rcl(), for the tests too
