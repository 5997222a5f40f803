# Include roots, one per folder. A header is included by its path from the repository root
# ("render/FramePipeline.h"), but the repository root itself is on no include path: each folder
# gets a directory of its own in the build tree holding a link to that one folder, and only
# the library built from the folder puts it on its include path, PUBLIC when its headers are
# part of what it offers. A library therefore sees the folders of the libraries it links and no
# others, and an include that runs up the layers (shade/ including render/, say) finds no file.

# tarnu_include_root(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>...): the root of each folder,
# a path relative to the repository root such as "render" or "platform/ae".
function(tarnu_include_root target scope)
  foreach(folder IN LISTS ARGN)
    string(REPLACE "/" "-" name "${folder}")
    set(root "${PROJECT_BINARY_DIR}/include-roots/${name}")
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
      file(REMOVE "${link}")
      file(CREATE_LINK "${target_dir}" "${link}" SYMBOLIC)
    endif()
    target_include_directories(${target} ${scope} "${root}")
  endforeach()
endfunction()
