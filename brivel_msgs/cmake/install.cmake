# Install layout of a ROS 2 interface package, the CMake configuration a downstream package's
# find_package(brivel_msgs) reads (exported targets, ${brivel_msgs_TARGETS}), the resource index
# entries and the environment hooks.
set(_kinds "")
foreach(gen IN LISTS BRIVEL_GENERATED_LIBRARIES)
  if(BRIVEL_PYTHON_MODULES OR NOT BRIVEL_GEN_${gen}_LIBRARY STREQUAL "python")
    list(APPEND _kinds ${gen})
  endif()
endforeach()
list(APPEND _kinds rosidl_typesupport_c rosidl_typesupport_cpp)  # ours
list(TRANSFORM _kinds PREPEND brivel_msgs__ OUTPUT_VARIABLE _libraries)
install(TARGETS ${_libraries} EXPORT export_brivel_msgs
  LIBRARY DESTINATION lib ARCHIVE DESTINATION lib RUNTIME DESTINATION bin)
ament_export_targets(export_brivel_msgs HAS_LIBRARY_TARGET)  # also the library path hook
# What the exported targets link to, so that the package's configuration finds it first.
ament_export_dependencies(${BRIVEL_RUNTIME_PACKAGES})

foreach(kind IN LISTS BRIVEL_GENERATED_LIBRARIES)
  if(BRIVEL_GEN_${kind}_LIBRARY STREQUAL "python")
    continue()
  endif()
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

# What rosidl_generate_interfaces() of a package whose definitions nest ours takes from
# find_package(brivel_msgs), as from any interface package: the definitions as IDL, relative to
# share/brivel_msgs, and each library under the variable its generator links,
# brivel_msgs_TARGETS__<generator>.
list(TRANSFORM BRIVEL_DEFINITION_FILES REPLACE "\\.(msg|srv)$" ".idl" OUTPUT_VARIABLE BRIVEL_IDL_FILES)
set(BRIVEL_EXPORTED_KINDS "${_kinds}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/brivel_msgs_interfaces-extras.cmake.in"
  "${CMAKE_CURRENT_BINARY_DIR}/brivel_msgs_interfaces-extras.cmake" @ONLY)
set(BRIVEL_CONFIG_EXTRAS "${CMAKE_CURRENT_LIST_DIR}/brivel_msgs-extras.cmake"
  "${CMAKE_CURRENT_BINARY_DIR}/brivel_msgs_interfaces-extras.cmake")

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
install(FILES catalogue/brivel_msgs.def catalogue/catalogue.py catalogue/generators.txt
  DESTINATION share/brivel_msgs/catalogue)
