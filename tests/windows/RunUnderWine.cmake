# Runs a Windows console program under Wine for ctest:
#   cmake -DPREFIX=<wine prefix> -DPROGRAM=<x.exe> -DARGS=<a;b> [-DSAME_FIRST_LINE_AS=<program>]
#         -P RunUnderWine.cmake
# With SAME_FIRST_LINE_AS, the first line of the output must equal that of the given program
# (built for this machine, run with the same arguments).
# The prefix lives in the build tree and is made on first use; no display is needed. Prints
# "SKIPPED: <reason>" (which the test treats as skipped) when Wine or the program is missing.
find_program(WINE64 NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine NO_CACHE)
find_program(WINESERVER NAMES wineserver PATHS /usr/lib/wine /usr/lib64/wine NO_CACHE)
if(NOT WINE64 OR NOT WINESERVER)
  message("SKIPPED: Wine is not installed (Debian: apt-get install wine64)")
  return()
endif()
foreach(file IN LISTS PROGRAM ARGS)
  if(NOT EXISTS "${file}")
    message("SKIPPED: ${file} is not built (cmake --preset windows && "
            "cmake --build --preset windows)")
    return()
  endif()
endforeach()

set(env ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY WINEPREFIX=${PREFIX}
        WINEDEBUG=-all)
if(NOT EXISTS "${PREFIX}/system.reg")
  execute_process(COMMAND ${env} ${WINE64} wineboot --init RESULT_VARIABLE boot
                  OUTPUT_QUIET ERROR_QUIET)
  if(NOT boot EQUAL 0)
    message(FATAL_ERROR "wineboot --init in ${PREFIX} failed: ${boot}")
  endif()
endif()
execute_process(COMMAND ${env} ${WINE64} ${PROGRAM} ${ARGS} RESULT_VARIABLE result
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
# Gone before the next test's programs start, so they do not meet this server on its way out.
execute_process(COMMAND ${env} ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${env} ${WINESERVER} -w OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
string(REPLACE "\r" " | " out "${out}")
message("${out}${err}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${result}")
endif()
if(SAME_FIRST_LINE_AS)
  execute_process(COMMAND ${SAME_FIRST_LINE_AS} ${ARGS} RESULT_VARIABLE native_result
                  OUTPUT_VARIABLE native)
  string(REGEX MATCH "^[^\n]*" first "${out}")
  string(REGEX MATCH "^[^\n]*" native_first "${native}")
  message("here: ${native}")
  if(NOT native_result EQUAL 0 OR NOT first STREQUAL native_first)
    message(FATAL_ERROR "under Wine '${first}', here '${native_first}'")
  endif()
endif()
