# The package's outside libraries, generated at build time by the ROS 2 generators into the build
# tree and compiled here: one target brivel_msgs__<generator> (also the library's name) per row of
# catalogue/generators.txt that has a library.
set(BRIVEL_GEN_DIR "${CMAKE_CURRENT_BINARY_DIR}/generated")
set(BRIVEL_MSGS_IMPL_DIR "")

# Every file a generator writes, from its patterns in the table and the catalogue's file stems.
set(_generated "")
foreach(gen IN LISTS BRIVEL_GENERATED_LIBRARIES)
  set(_${gen}_files "")
  foreach(stem IN LISTS BRIVEL_STEMS)
    get_filename_component(dir "${stem}" DIRECTORY)
    get_filename_component(name "${stem}" NAME)
    foreach(pattern IN LISTS BRIVEL_GEN_${gen}_SOURCES)
      string(REPLACE "@D" "${dir}" f "${pattern}")
      string(REPLACE "@N" "${name}" f "${f}")
      list(APPEND _${gen}_files "${BRIVEL_GEN_DIR}/${gen}/brivel_msgs/${f}")
    endforeach()
  endforeach()
  list(APPEND _generated ${_${gen}_files})
endforeach()
list(APPEND _generated "${BRIVEL_GEN_DIR}/rosidl_generator_py/brivel_msgs/msg/__init__.pyi"
  "${BRIVEL_GEN_DIR}/rosidl_generator_py/brivel_msgs/srv/__init__.pyi")

# Each generator's templates, and the interface packages ours refer to, from the found install.
set(_locations "")
foreach(gen IN LISTS BRIVEL_GENERATED_LIBRARIES)
  list(APPEND _locations --templates "${gen}=${${gen}_DIR}/../resource")
endforeach()
foreach(dep IN LISTS BRIVEL_INTERFACE_DEPENDENCIES)
  list(APPEND _locations --dependency "${dep}=${${dep}_DIR}/..")
endforeach()

# The step runs on every build and goes by content (generate.py): a definition edited with an
# older time, or a generated file changed or deleted in the build folder, is seen all the same.
# Files it leaves as they were keep their times, so ninja (restat) rebuilds nothing after them.
set(_stamp "${BRIVEL_GEN_DIR}/generated.stamp")
set(_always "${BRIVEL_GEN_DIR}/generated.always")  # never written: the command is never up to date
set_source_files_properties("${_always}" PROPERTIES SYMBOLIC TRUE)
add_custom_command(
  OUTPUT "${_stamp}" "${_always}"
  BYPRODUCTS ${_generated}
  COMMAND "${ROS_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/generate.py"
          "${BRIVEL_GEN_DIR}" "${_stamp}" ${_locations}
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/generate.py" "${CMAKE_CURRENT_SOURCE_DIR}/stubs.py"
          "${BRIVEL_CATALOGUE_DIR}/catalogue.py" "${BRIVEL_CATALOGUE_DIR}/brivel_msgs.def"
          "${BRIVEL_GENERATORS_FILE}" ${BRIVEL_DEFINITIONS}
  COMMENT "Generating the outside libraries of brivel_msgs"
  VERBATIM)
add_custom_target(brivel_msgs__generate DEPENDS "${_stamp}")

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
  # templates that a neighbour in the batch would already have instantiated). A batch names its
  # files relative to the build folder, so that a compiler cache knows it again in another one.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${ARG_UNITY} UNITY_BUILD_BATCH_SIZE 24
    UNITY_BUILD_RELOCATABLE ON
    DEFINE_SYMBOL "${ARG_DEFINE}_brivel_msgs" C_STANDARD 11 CXX_STANDARD 17)
  target_include_directories(${target} PUBLIC
    "$<BUILD_INTERFACE:${BRIVEL_GEN_DIR}/${kind}>" "$<INSTALL_INTERFACE:include/brivel_msgs>")
  target_link_libraries(${target} PUBLIC ${ARG_LINK})
endfunction()

# The libraries, as the table says; a link of @<generator> is our library, *<suffix> that library
# of each interface package ours depend on.
foreach(gen IN LISTS BRIVEL_GENERATED_LIBRARIES)
  set(kind "${BRIVEL_GEN_${gen}_LIBRARY}")
  if(kind STREQUAL "python" AND NOT BRIVEL_PYTHON_MODULES)
    continue()
  endif()
  set(links "")
  foreach(link IN LISTS BRIVEL_GEN_${gen}_LINKS)
    if(link MATCHES "^@(.+)")
      list(APPEND links brivel_msgs__${CMAKE_MATCH_1})
    elseif(link MATCHES "^\\*(.+)")
      foreach(dep IN LISTS BRIVEL_INTERFACE_DEPENDENCIES)
        list(APPEND links ${dep}::${dep}${CMAKE_MATCH_1})
      endforeach()
    else()
      list(APPEND links ${link})
    endif()
  endforeach()
  if(kind STREQUAL "headers")
    add_library(brivel_msgs__${gen} INTERFACE)
    add_dependencies(brivel_msgs__${gen} brivel_msgs__generate)
    target_include_directories(brivel_msgs__${gen} INTERFACE
      "$<BUILD_INTERFACE:${BRIVEL_GEN_DIR}/${gen}>" "$<INSTALL_INTERFACE:include/brivel_msgs>")
    target_link_libraries(brivel_msgs__${gen} INTERFACE ${links})
    continue()
  endif()
  set(unity "")
  if(NOT kind STREQUAL "shared")
    set(unity UNITY)
  endif()
  set(sources ${_${gen}_files})
  list(FILTER sources INCLUDE REGEX "\\.(c|cpp)$")
  string(TOUPPER "${gen}_BUILDING_DLL" define)
  gen_library(${gen} "${sources}" ${unity} DEFINE ${define} LINK ${links})
endforeach()

if(BRIVEL_PYTHON_MODULES)
  # The interpreter provides the Python C API to whoever loads the library. Nothing of this is
  # part of the library's interface.
  set(links Python3::Module)
  foreach(dep IN LISTS BRIVEL_INTERFACE_DEPENDENCIES)
    list(APPEND links ${dep}::${dep}__rosidl_generator_py)
  endforeach()
  target_link_libraries(brivel_msgs__rosidl_generator_py PRIVATE ${links})
  target_include_directories(brivel_msgs__rosidl_generator_py PRIVATE "${BRIVEL_NUMPY_INCLUDE}")
endif()
