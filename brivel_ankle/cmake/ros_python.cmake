# In a ROS 2 workspace the modules are imported by the runtime's nodes, so they are built for the
# runtime's interpreter, chosen as brivel_msgs chooses it: -DPython3_EXECUTABLE when given, else
# the python3 the environment finds first (a sourced runtime puts its own there). Not cached, so a
# build folder follows another sourced runtime without a clean cache. Sets Python_EXECUTABLE, the
# hint of the FindPython that pybind11 runs.
include_guard(GLOBAL)

if(NOT Python3_EXECUTABLE AND Python_EXECUTABLE)
  set(Python3_EXECUTABLE "${Python_EXECUTABLE}")
elseif(NOT Python3_EXECUTABLE)
  find_program(Python3_EXECUTABLE python3 NO_CACHE REQUIRED)
endif()
set(Python_EXECUTABLE "${Python3_EXECUTABLE}")

# The runtime: the first prefix of the sourced environment that has rclpy; its version is that of
# the site-packages folder rclpy is installed in.
string(REPLACE ":" ";" _ros_prefixes "$ENV{AMENT_PREFIX_PATH}")
foreach(_ros_prefix IN LISTS _ros_prefixes)
  file(GLOB _ros_rclpy LIST_DIRECTORIES true "${_ros_prefix}/lib/python3.*/site-packages/rclpy")
  if(_ros_rclpy MATCHES "/lib/python(3\\.[0-9]+)/site-packages/rclpy")
    execute_process(COMMAND "${Python3_EXECUTABLE}" -c "import sys; print('%d.%d' % sys.version_info[:2])"
      OUTPUT_VARIABLE _version OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0)
      set(_version "unknown: it does not run (${_status})")
    endif()
    if(NOT _version STREQUAL CMAKE_MATCH_1)
      message(FATAL_ERROR "brivel_ankle's Python modules are built for the interpreter of the "
        "ROS 2 install in ${_ros_prefix} (Python ${CMAKE_MATCH_1}). The interpreter found, "
        "${Python3_EXECUTABLE}, is Python ${_version}. Put that install's interpreter first on "
        "PATH (its setup script does) or pass -DPython3_EXECUTABLE=<its python${CMAKE_MATCH_1}> "
        "to CMake (colcon: --cmake-args -DPython3_EXECUTABLE=...).")
    endif()
    break()
  endif()
endforeach()
