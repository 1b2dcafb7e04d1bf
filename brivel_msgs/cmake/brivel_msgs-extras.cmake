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
