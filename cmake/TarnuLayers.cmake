# Include roots, one per folder. A header is included by its path from the repository root
# ("render/FramePipeline.h"), but the repository root itself is on no include path: each folder
# gets a directory of its own in the build tree holding that one folder, and only the library
# built from the folder puts it on its include path, PUBLIC when its headers are part of what it
# offers. A library therefore sees the folders of the libraries it links and no others, and an
# include that runs up the layers (shade/ including render/, say) finds no file.
#
# The folder is a symbolic link to the source folder, or, where links are not to be relied on
# (Windows, where making one needs a privilege and a checkout may hold them as plain files), a
# tree of forwarding headers: one small file per includable file, including the source file by
# its absolute path. Both keep the layering; the links are the default elsewhere.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(_tarnu_links_default OFF)
else()
  set(_tarnu_links_default ON)
endif()
option(TARNU_INCLUDE_ROOT_LINKS
       "Include roots as symbolic links (OFF: trees of forwarding headers)" ${_tarnu_links_default})

# tarnu_include_root(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>...): the root of each folder,
# a path relative to the repository root such as "render" or "platform/ae".
function(tarnu_include_root target scope)
  foreach(folder IN LISTS ARGN)
    string(REPLACE "/" "-" name "${folder}")
    set(root "${PROJECT_BINARY_DIR}/include-roots/${name}")
    if(TARNU_INCLUDE_ROOT_LINKS)
      _tarnu_link_root("${root}" "${folder}")
    else()
      _tarnu_forwarding_root("${root}" "${folder}")
    endif()
    target_include_directories(${target} ${scope} "${root}")
  endforeach()
endfunction()

function(_tarnu_link_root root folder)
  set(link "${root}/${folder}")
  set(target_dir "${PROJECT_SOURCE_DIR}/${folder}")
  set(current "")
  if(IS_SYMLINK "${link}")
    file(READ_SYMLINK "${link}" current)
  endif()
  # Made anew when the source tree has moved since the build tree was configured.
  if(NOT current STREQUAL target_dir)
    get_filename_component(parent "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    if(IS_SYMLINK "${link}")
      file(REMOVE "${link}")
    elseif(IS_DIRECTORY "${link}")
      file(REMOVE_RECURSE "${link}")  # a tree of forwarding headers
    endif()
    file(CREATE_LINK "${target_dir}" "${link}" SYMBOLIC)
  endif()
endfunction()

# Made once per configuration for each folder (several targets share a root); a header added
# later re-runs the configuration through CONFIGURE_DEPENDS.
function(_tarnu_forwarding_root root folder)
  get_property(done GLOBAL PROPERTY "_tarnu_root_${root}")
  if(done)
    return()
  endif()
  set_property(GLOBAL PROPERTY "_tarnu_root_${root}" TRUE)
  set(source "${PROJECT_SOURCE_DIR}/${folder}")
  if(IS_SYMLINK "${root}/${folder}")
    file(REMOVE "${root}/${folder}")
  endif()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE "${source}" "${source}/*.h"
       "${source}/*.cu")
  set(wanted "")
  foreach(header IN LISTS headers)
    set(forward "${root}/${folder}/${header}")
    list(APPEND wanted "${forward}")
    # CONFIGURE rewrites a file only when its text changes, so nothing rebuilds needlessly.
    file(CONFIGURE OUTPUT "${forward}" CONTENT "#include \"${source}/${header}\"\n")
  endforeach()
  file(GLOB_RECURSE present "${root}/${folder}/*")
  foreach(file IN LISTS present)
    if(NOT file IN_LIST wanted)
      file(REMOVE "${file}")
    endif()
  endforeach()
endfunction()
