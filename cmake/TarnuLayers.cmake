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

# tarnu_layer_library(<name> <STATIC|SHARED|INTERFACE|MODULE|EXECUTABLE> [FOLDER <folder>]
#                     [PUBLIC_ROOT|PRIVATE_ROOT|INTERFACE_ROOT] [SOURCES <file>...]
#                     [PUBLIC <lib>...] [PRIVATE <lib>...] [INTERFACE <lib>...]
#                     [CODE_ONLY <lib>...])
# One library (or program) of a source folder: its sources, its links, and with a *_ROOT option
# the folder's include root in that scope. FOLDER defaults to the folder of the calling CMakeLists.txt. The folder may include
# the folders of the libraries its libraries link, and those only; CODE_ONLY links are for the
# linker (a module that needs the code of a library whose headers it does not read) and permit no
# includes. tarnu_write_layers turns the links into the allow-list that cmake/CheckLayers.cmake
# and the architecture document's check read, so the layering is stated here and nowhere else.
function(tarnu_layer_library name kind)
  cmake_parse_arguments(ARG "PUBLIC_ROOT;PRIVATE_ROOT;INTERFACE_ROOT" "FOLDER"
                        "SOURCES;PUBLIC;PRIVATE;INTERFACE;CODE_ONLY" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tarnu_layer_library(${name}): unexpected ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_FOLDER)
    file(RELATIVE_PATH ARG_FOLDER "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  if(kind STREQUAL "EXECUTABLE")
    add_executable(${name} ${ARG_SOURCES})
  else()
    add_library(${name} ${kind} ${ARG_SOURCES})
  endif()
  foreach(scope IN ITEMS PUBLIC PRIVATE INTERFACE)
    if(ARG_${scope}_ROOT)
      tarnu_include_root(${name} ${scope} ${ARG_FOLDER})
    endif()
  endforeach()
  foreach(scope IN ITEMS PUBLIC PRIVATE INTERFACE)
    if(ARG_${scope})
      target_link_libraries(${name} ${scope} ${ARG_${scope}})
    endif()
  endforeach()
  if(ARG_CODE_ONLY)
    target_link_libraries(${name} PRIVATE ${ARG_CODE_ONLY})
  endif()
  set_target_properties(${name} PROPERTIES TARNU_LAYER_FOLDER "${ARG_FOLDER}"
                                           TARNU_CODE_ONLY "${ARG_CODE_ONLY}")
  get_property(folders GLOBAL PROPERTY TARNU_LAYER_FOLDERS)
  if(NOT ARG_FOLDER IN_LIST folders)
    set_property(GLOBAL APPEND PROPERTY TARNU_LAYER_FOLDERS "${ARG_FOLDER}")
  endif()
  set_property(GLOBAL APPEND PROPERTY TARNU_LAYER_TARGETS ${name})
endfunction()

# tarnu_write_layers(<file>): after every folder is declared, writes for each folder (bottom up,
# in the order they were declared) the folders below it that it may include: those of the
# libraries its libraries link, read from the targets themselves, so that a link added later with
# target_link_libraries counts too. Links to libraries of no folder (the toolchain's, the
# system's) say nothing about the layers.
function(tarnu_write_layers file)
  get_property(folders GLOBAL PROPERTY TARNU_LAYER_FOLDERS)
  get_property(targets GLOBAL PROPERTY TARNU_LAYER_TARGETS)
  string(REPLACE ";" " " folder_words "${folders}")
  string(CONCAT text
         "# The layering, written by tarnu_write_layers (cmake/TarnuLayers.cmake) from the links\n"
         "# of the libraries declared with tarnu_layer_library. Read by cmake/CheckLayers.cmake.\n"
         "set(folders ${folder_words})\n")
  foreach(folder IN LISTS folders)
    set(below "")
    foreach(target IN LISTS targets)
      get_target_property(own ${target} TARNU_LAYER_FOLDER)
      if(NOT own STREQUAL folder)
        continue()
      endif()
      get_target_property(code_only ${target} TARNU_CODE_ONLY)
      get_target_property(links ${target} LINK_LIBRARIES)
      get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
      foreach(link IN LISTS links interface)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        if(NOT TARGET "${link}" OR link IN_LIST code_only)
          continue()
        endif()
        get_target_property(other ${link} TARNU_LAYER_FOLDER)
        if(NOT other)
          if(link MATCHES "^tarnu_")
            message(FATAL_ERROR "${target} links ${link}, which no tarnu_layer_library declares")
          endif()
          continue()
        endif()
        if(NOT other STREQUAL folder AND NOT other IN_LIST below)
          list(APPEND below "${other}")
        endif()
      endforeach()
    endforeach()
    string(REPLACE ";" " " below "${below}")
    string(APPEND text "set(below_${folder} ${below})\n")
  endforeach()
  file(CONFIGURE OUTPUT "${file}" CONTENT "${text}")
endfunction()
