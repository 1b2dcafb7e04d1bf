# The runtime's wheels on the Python package index export some targets with paths of the machine
# that built them: include folders (/opt/python/...) and system libraries (/usr/lib64/...) that the
# wheels bundle under other names. Paths that do not exist here are dropped, so that targets linking
# them configure and link; an install whose paths exist is left untouched.
# Call it in each directory that finds runtime packages, after the find_package() calls; the
# package's configuration calls it once for a downstream package's find_package(brivel_msgs).
function(brivel_drop_missing_paths)
  get_directory_property(targets IMPORTED_TARGETS)
  foreach(target IN LISTS targets)
    foreach(property INTERFACE_INCLUDE_DIRECTORIES INTERFACE_LINK_LIBRARIES)
      get_target_property(values ${target} ${property})
      if(NOT values)
        continue()
      endif()
      set(kept "")
      foreach(value IN LISTS values)
        if(NOT IS_ABSOLUTE "${value}" OR EXISTS "${value}")
          list(APPEND kept "${value}")
        endif()
      endforeach()
      if(NOT kept STREQUAL values)
        set_target_properties(${target} PROPERTIES ${property} "${kept}")
      endif()
    endforeach()
  endforeach()
endfunction()
brivel_drop_missing_paths()

# brivel_link_rcl(<target>): link a C or C++ program (or library) to rcl. The runtime's wheels
# build librcl against the standard interfaces' Python conversion libraries, which take the Python
# C API from the process: a program that is not Python has to bring libpython along, linked even
# though it calls none of it, and find it when installed. With a runtime whose rcl does not need
# it, the program only gets libpython as one more needed library.
function(brivel_link_rcl target)
  find_package(rcl REQUIRED)
  brivel_drop_missing_paths()
  find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Embed)
  target_link_libraries(${target} PRIVATE rcl::rcl Python3::Python)
  target_link_options(${target} PRIVATE "LINKER:--no-as-needed")
  # That interpreter's libpython may live outside the loader's default folders.
  set_property(TARGET ${target} APPEND PROPERTY INSTALL_RPATH "${Python3_LIBRARY_DIRS}")
endfunction()
