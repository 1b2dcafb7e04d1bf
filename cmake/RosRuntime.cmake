# The ROS 2 runtime as imported targets `ros::<name>`, taken from the prefix the Python package
# index installed it into (the .venv of the interpreter the build is given).
#
#   ROS_PREFIX           the prefix: include/<pkg>/..., lib/lib<name>.so, share/<pkg>/...
#   ROS_LIBRARY_DIRS     every directory the runtime's libraries live in (for RPATHs and tests)

execute_process(
  COMMAND "${Python_EXECUTABLE}" -c "import sys; print(sys.prefix)"
  OUTPUT_VARIABLE ROS_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT EXISTS "${ROS_PREFIX}/include/rosidl_runtime_c")
  message(FATAL_ERROR "No ROS 2 runtime under ${ROS_PREFIX}: run scripts/setup.sh first")
endif()
file(GLOB _ros_wheel_libs LIST_DIRECTORIES true
  "${ROS_PREFIX}/lib/python${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}/site-packages/ros_*.libs")
set(ROS_LIBRARY_DIRS "${ROS_PREFIX}/lib" ${_ros_wheel_libs})

# ros_import(<name> [HEADERS_ONLY] [INCLUDES pkg...] [DEPENDS target...])
# A library lib<name>.so of package <name>, or of the first INCLUDES package.
function(ros_import name)
  cmake_parse_arguments(ARG "HEADERS_ONLY" "" "INCLUDES;DEPENDS" ${ARGN})
  if(TARGET ros::${name})
    return()
  endif()
  if(NOT ARG_INCLUDES)
    set(ARG_INCLUDES ${name})
  endif()
  set(includes "")
  foreach(pkg IN LISTS ARG_INCLUDES)
    list(APPEND includes "${ROS_PREFIX}/include/${pkg}")
  endforeach()
  if(ARG_HEADERS_ONLY)
    add_library(ros::${name} INTERFACE IMPORTED GLOBAL)
  else()
    add_library(ros::${name} SHARED IMPORTED GLOBAL)
    find_library(_lib_${name} NAMES ${name} PATHS ${ROS_LIBRARY_DIRS} NO_DEFAULT_PATH REQUIRED)
    set_target_properties(ros::${name} PROPERTIES IMPORTED_LOCATION "${_lib_${name}}")
  endif()
  set_target_properties(ros::${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${includes}")
  if(ARG_DEPENDS)
    set_target_properties(ros::${name} PROPERTIES INTERFACE_LINK_LIBRARIES "${ARG_DEPENDS}")
  endif()
endfunction()

ros_import(rcutils)
ros_import(rosidl_typesupport_interface HEADERS_ONLY)
ros_import(rosidl_runtime_c DEPENDS ros::rcutils ros::rosidl_typesupport_interface)
ros_import(rosidl_runtime_cpp HEADERS_ONLY DEPENDS ros::rosidl_runtime_c)
ros_import(rosidl_typesupport_c DEPENDS ros::rosidl_runtime_c)
ros_import(rosidl_typesupport_cpp DEPENDS ros::rosidl_runtime_cpp ros::rosidl_typesupport_c)
ros_import(rmw DEPENDS ros::rosidl_runtime_c)
ros_import(fastcdr INCLUDES .)  # headers sit at the top of include/
ros_import(rosidl_typesupport_fastrtps_c DEPENDS ros::rmw ros::fastcdr ros::rosidl_runtime_c)
ros_import(rosidl_typesupport_fastrtps_cpp DEPENDS ros::rmw ros::fastcdr ros::rosidl_runtime_cpp)
ros_import(rosidl_typesupport_introspection_c DEPENDS ros::rosidl_runtime_c)
ros_import(rosidl_typesupport_introspection_cpp DEPENDS ros::rosidl_runtime_cpp ros::rosidl_typesupport_introspection_c)
# rcl's headers include those of the parameter parser, type descriptions and dynamic type support.
ros_import(rcl INCLUDES rcl rcl_yaml_param_parser type_description_interfaces service_msgs
  builtin_interfaces rosidl_dynamic_typesupport DEPENDS ros::rmw ros::rcutils ros::rosidl_runtime_c)
# The packaged librcl needs the Python conversion libraries of the standard interfaces, which take
# their Python symbols from the process: a program that is not Python brings libpython along.
find_package(Python REQUIRED COMPONENTS Interpreter Development.Embed)
target_link_libraries(ros::rcl INTERFACE Python::Python)
set_property(TARGET ros::rcl APPEND PROPERTY INTERFACE_LINK_OPTIONS "LINKER:--no-as-needed")

# The standard interface packages our definitions use: one target per generated library kind.
foreach(pkg builtin_interfaces service_msgs)
  foreach(kind rosidl_generator_c rosidl_typesupport_c rosidl_typesupport_cpp
      rosidl_typesupport_fastrtps_c rosidl_typesupport_fastrtps_cpp
      rosidl_typesupport_introspection_c rosidl_typesupport_introspection_cpp rosidl_generator_py)
    ros_import(${pkg}__${kind} INCLUDES ${pkg})
  endforeach()
endforeach()
target_link_libraries(ros::service_msgs__rosidl_generator_c INTERFACE ros::builtin_interfaces__rosidl_generator_c)
