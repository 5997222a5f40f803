# A second look at the layering, for headers that no source of their own library includes (the
# build checks only what it compiles): every project include in a folder must name that folder or
# one its libraries link. Run by ctest as
#   cmake -DSOURCE_DIR=<repository> -DLAYERS=<build>/layers.cmake -P CheckLayers.cmake
# where layers.cmake is the allow-list tarnu_write_layers (TarnuLayers.cmake) wrote.
include("${LAYERS}")

set(violations 0)
foreach(folder IN LISTS folders)
  set(allowed ${folder} ${below_${folder}})
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp"
       "${SOURCE_DIR}/${folder}/*.cu")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^#include \"[^\"]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" path "${line}")
      set(ok FALSE)
      foreach(a IN LISTS allowed)
        string(LENGTH "${a}/" n)
        string(SUBSTRING "${path}" 0 ${n} head)
        if(head STREQUAL "${a}/")
          set(ok TRUE)
        endif()
      endforeach()
      if(NOT ok)
        file(RELATIVE_PATH rel "${SOURCE_DIR}" "${file}")
        string(REPLACE ";" ", " allowed_text "${allowed}")
        message(SEND_ERROR "${rel} includes ${path}: ${folder}/ may include only ${allowed_text}")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(violations EQUAL 0)
  string(REPLACE ";" ", " folders_text "${folders}")
  message(STATUS "every include of ${folders_text} stays within its layer and those below")
endif()
