# Install layout of a ROS 2 package under CMAKE_INSTALL_PREFIX, and the setup.sh that puts it and
# the ROS 2 runtime of the .venv on every search path the runtime uses.
set(_kinds rosidl_generator_c rosidl_generator_cpp rosidl_typesupport_fastrtps_c
  rosidl_typesupport_fastrtps_cpp rosidl_typesupport_introspection_c
  rosidl_typesupport_introspection_cpp)
foreach(kind IN LISTS _kinds)
  if(NOT kind STREQUAL "rosidl_generator_cpp")
    install(TARGETS brivel_msgs__${kind} LIBRARY DESTINATION lib)
  endif()
  install(DIRECTORY "${BRIVEL_GEN_DIR}/${kind}/brivel_msgs" DESTINATION include/brivel_msgs
    FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
endforeach()

install(FILES "${BRIVEL_MSGS_DIR}/package.xml" DESTINATION share/brivel_msgs)
install(DIRECTORY "${BRIVEL_MSGS_DIR}/msg" "${BRIVEL_MSGS_DIR}/srv"
  "${BRIVEL_GEN_DIR}/idl/msg" "${BRIVEL_GEN_DIR}/idl/srv"
  "${BRIVEL_GEN_DIR}/type_description/msg" "${BRIVEL_GEN_DIR}/type_description/srv"
  DESTINATION share/brivel_msgs)

# The ament resource index: how ROS 2 tools find the package and its interfaces.
set(_index "${CMAKE_CURRENT_BINARY_DIR}/ament_index")
set(_interfaces "")
foreach(def IN LISTS BRIVEL_DEFINITIONS)
  file(RELATIVE_PATH rel "${BRIVEL_MSGS_DIR}" "${def}")
  string(REGEX REPLACE "\\.(msg|srv)$" ".idl" idl "${rel}")
  string(APPEND _interfaces "${idl}\n${rel}\n")
endforeach()
file(WRITE "${_index}/packages/brivel_msgs" "")
file(WRITE "${_index}/rosidl_interfaces/brivel_msgs" "${_interfaces}")
install(DIRECTORY "${_index}/" DESTINATION share/ament_index/resource_index)

if(BRIVEL_PYTHON_MODULES)
  install(TARGETS brivel_msgs__rosidl_generator_py LIBRARY DESTINATION lib)
  install(DIRECTORY "${BRIVEL_GEN_DIR}/rosidl_generator_py/brivel_msgs"
    DESTINATION "${BRIVEL_PYTHON_INSTALL_DIR}" FILES_MATCHING PATTERN "*.py")
endif()

string(REPLACE ";" ":" ROS_LD_PATH "${ROS_LIBRARY_DIRS}")
configure_file(setup.sh.in "${CMAKE_CURRENT_BINARY_DIR}/setup.sh" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/setup.sh" DESTINATION .)
