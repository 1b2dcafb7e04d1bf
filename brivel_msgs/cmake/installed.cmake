# An install of the package holds what this build installs and nothing more: a file that an
# earlier install of the package wrote into the same prefix and this one does not (those of a
# type since removed) is removed, and a folder left empty by that with it. What the package
# installed is kept in the prefix, share/brivel_msgs/installed_files.txt, one path a line
# relative to the prefix; only the files named there are ever removed, so nothing of another
# package, nor a prefix installed before that list existed, loses a file. A partial install
# (one component) does not know what a whole one leaves, and removes nothing.
#
# brivel_installed_begin() goes before the package's first install rule, brivel_installed_end()
# after its last (ament_package() included): what file(INSTALL) records in between
# (CMAKE_INSTALL_MANIFEST_FILES, the list install_manifest.txt is written from) is the package's.
include_guard(GLOBAL)

function(brivel_installed_begin)
  install(CODE [[
list(LENGTH CMAKE_INSTALL_MANIFEST_FILES _brivel_installed_first)
]])
endfunction()

function(brivel_installed_end)
  install(CODE [[
if(NOT CMAKE_INSTALL_COMPONENT)
  set(_brivel_prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(_brivel_list "${_brivel_prefix}/share/brivel_msgs/installed_files.txt")
  set(_brivel_now "")
  list(SUBLIST CMAKE_INSTALL_MANIFEST_FILES ${_brivel_installed_first} -1 _brivel_files)
  foreach(_brivel_file IN LISTS _brivel_files)
    string(FIND "${_brivel_file}" "${_brivel_prefix}/" _brivel_at)
    if(_brivel_at EQUAL 0)
      file(RELATIVE_PATH _brivel_rel "${_brivel_prefix}" "${_brivel_file}")
      list(APPEND _brivel_now "${_brivel_rel}")
    endif()
  endforeach()
  set(_brivel_before "")
  if(EXISTS "${_brivel_list}")
    file(STRINGS "${_brivel_list}" _brivel_before)
  endif()
  foreach(_brivel_rel IN LISTS _brivel_before)
    # Only a path inside the prefix that this build no longer installs, and only a file or link.
    if(_brivel_rel MATCHES "^#|^/|(^|/)\\.\\.(/|$)" OR _brivel_rel IN_LIST _brivel_now)
      continue()
    endif()
    set(_brivel_path "${_brivel_prefix}/${_brivel_rel}")
    if(IS_SYMLINK "${_brivel_path}" OR (EXISTS "${_brivel_path}" AND NOT IS_DIRECTORY "${_brivel_path}"))
      message(STATUS "Removing (no longer installed): ${_brivel_path}")
      file(REMOVE "${_brivel_path}")
      get_filename_component(_brivel_folder "${_brivel_path}" DIRECTORY)
      while(NOT _brivel_folder STREQUAL _brivel_prefix AND IS_DIRECTORY "${_brivel_folder}")
        file(GLOB _brivel_left LIST_DIRECTORIES true "${_brivel_folder}/*" "${_brivel_folder}/.*")
        if(_brivel_left)
          break()
        endif()
        file(REMOVE_RECURSE "${_brivel_folder}")
        get_filename_component(_brivel_folder "${_brivel_folder}" DIRECTORY)
      endwhile()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _brivel_now)
  list(SORT _brivel_now)
  list(JOIN _brivel_now "\n" _brivel_text)
  set(_brivel_text
    "# What brivel_msgs installed into this prefix; its next install removes what it no longer installs.\n${_brivel_text}\n")
  set(_brivel_old "")
  if(EXISTS "${_brivel_list}")
    file(READ "${_brivel_list}" _brivel_old)
  endif()
  if(NOT _brivel_old STREQUAL _brivel_text)  # else left as it is, time included
    file(WRITE "${_brivel_list}.tmp" "${_brivel_text}")
    file(RENAME "${_brivel_list}.tmp" "${_brivel_list}")
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_brivel_list}")
endif()
]])
endfunction()
