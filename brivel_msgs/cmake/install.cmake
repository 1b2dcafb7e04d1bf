# Install layout of a ROS 2 interface package, the CMake configuration a downstream package's
# find_package(brivel_msgs) reads (exported targets, ${brivel_msgs_TARGETS}), the resource index
# entries and the environment hooks.
set(_libraries brivel_msgs__rosidl_generator_c brivel_msgs__rosidl_generator_cpp
  brivel_msgs__rosidl_typesupport_fastrtps_c brivel_msgs__rosidl_typesupport_fastrtps_cpp
  brivel_msgs__rosidl_typesupport_introspection_c brivel_msgs__rosidl_typesupport_introspection_cpp
  brivel_msgs__rosidl_typesupport_c brivel_msgs__rosidl_typesupport_cpp)
if(BRIVEL_PYTHON_MODULES)
  list(APPEND _libraries brivel_msgs__rosidl_generator_py)
endif()
install(TARGETS ${_libraries} EXPORT export_brivel_msgs
  LIBRARY DESTINATION lib ARCHIVE DESTINATION lib RUNTIME DESTINATION bin)
ament_export_targets(export_brivel_msgs HAS_LIBRARY_TARGET)  # also the library path hook
# What the exported targets link to, so that the package's configuration finds it first.
ament_export_dependencies(${BRIVEL_RUNTIME_PACKAGES})

foreach(kind rosidl_generator_c rosidl_generator_cpp rosidl_typesupport_fastrtps_c
    rosidl_typesupport_fastrtps_cpp rosidl_typesupport_introspection_c
    rosidl_typesupport_introspection_cpp)
  install(DIRECTORY "${BRIVEL_GEN_DIR}/${kind}/brivel_msgs" DESTINATION include/brivel_msgs
    FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
endforeach()

install(DIRECTORY msg srv "${BRIVEL_GEN_DIR}/idl/msg" "${BRIVEL_GEN_DIR}/idl/srv"
  "${BRIVEL_GEN_DIR}/type_description/msg" "${BRIVEL_GEN_DIR}/type_description/srv"
  DESTINATION share/brivel_msgs)

# How ROS 2 tools (ros2 interface, rosidl's dependants) find the package's interfaces.
set(_interfaces "")
foreach(def IN LISTS BRIVEL_DEFINITION_FILES)
  string(REGEX REPLACE "\\.(msg|srv)$" ".idl" idl "${def}")
  list(APPEND _interfaces "${idl}" "${def}")
endforeach()
string(REPLACE ";" "\n" _interfaces "${_interfaces}")
ament_index_register_resource(rosidl_interfaces CONTENT "${_interfaces}")

if(BRIVEL_PYTHON_MODULES)
  install(DIRECTORY "${BRIVEL_GEN_DIR}/rosidl_generator_py/brivel_msgs"
    DESTINATION "${PYTHON_INSTALL_DIR}" FILES_MATCHING PATTERN "*.py" PATTERN "*.pyi"
    PATTERN "py.typed")
  _ament_cmake_python_register_environment_hook()  # PYTHONPATH, as rosidl's Python packages do
endif()

# Checked Python fields unless the user chose otherwise: without it the generated classes send a
# value that does not fit its field silently changed (an id of 70000 arrives as 4464).
set(AMENT_CMAKE_ENVIRONMENT_HOOKS_DESC_brivel_msgs_check_fields
  "set-if-unset;ROS_PYTHON_CHECK_FIELDS;1")
ament_environment_hooks("${CMAKE_CURRENT_SOURCE_DIR}/env-hooks/brivel_msgs_check_fields.sh.in")

# The catalogue, for packages that go over every type: the .def for C and C++ (include
# "brivel_msgs.def" from this folder) and its reader (`catalogue.py cmake` prints the lists).
install(FILES catalogue/brivel_msgs.def catalogue/catalogue.py DESTINATION share/brivel_msgs/catalogue)
