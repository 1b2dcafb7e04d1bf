# brivel_link_rcl(<target>): link a C or C++ program (or library) to rcl. The runtime's wheels
# build librcl against the standard interfaces' Python conversion libraries, which take the Python
# C API from the process: a program that is not Python has to bring libpython along, linked even
# though it calls none of it, and find it when installed. With a runtime whose rcl does not need
# it, the program only gets libpython as one more needed library.
# Any number of targets of a package may call it: rcl is found once (its configuration creates its
# dependencies' imported targets unguarded, so a second run of it in the same folder fails).
function(brivel_link_rcl target)
  if(NOT TARGET rcl::rcl)
    find_package(rcl REQUIRED)
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Embed)
  target_link_libraries(${target} PRIVATE rcl::rcl Python3::Python)
  target_link_options(${target} PRIVATE "LINKER:--no-as-needed")
  # That interpreter's libpython may live outside the loader's default folders.
  set_property(TARGET ${target} APPEND PROPERTY INSTALL_RPATH "${Python3_LIBRARY_DIRS}")
endfunction()
