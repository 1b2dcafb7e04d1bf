# brivel_link_rcl(<target>): link a C or C++ program (or library) to rcl, as
# `target_link_libraries(<target> PRIVATE rcl::rcl)` does after `find_package(rcl)`. Kept for the
# packages that call it: rcl::rcl alone is enough, from the Debian packages as from a runtime of
# wheels set up by its setup script (which lets rcl::rcl bring the libpython that the wheels' rcl
# needs in a program that is not Python).
# Any number of targets of a package may call it: rcl is found once (its configuration creates its
# dependencies' imported targets unguarded, so a second run of it in the same folder fails).
function(brivel_link_rcl target)
  if(NOT TARGET rcl::rcl)
    find_package(rcl REQUIRED)
  endif()
  target_link_libraries(${target} PRIVATE rcl::rcl)
endfunction()
