# The PiPL resource of the Windows module, made at build time by host/PiplWriter.cpp from the
# constants global setup writes. The writer runs on the build machine: in a cross build it is
# compiled with the build machine's own compiler (TARNU_BUILD_MACHINE_CXX).
set(TARNU_BUILD_MACHINE_CXX c++ CACHE STRING
    "C++ compiler for programs that run on the build machine during a cross build")

# tarnu_add_pipl_resource(<target>): pipl.bin and an .rc that embeds it as resource PiPL 16000.
function(tarnu_add_pipl_resource target)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/pipl")
  set(bin "${dir}/pipl.bin")
  set(sources "${PROJECT_SOURCE_DIR}/host/PiplWriter.cpp" "${PROJECT_SOURCE_DIR}/host/Pipl.cpp")
  if(CMAKE_CROSSCOMPILING)
    set(writer "${dir}/pipl-writer")
    # The repository root as include path: a build-machine tool, outside the layered libraries.
    add_custom_command(
      OUTPUT "${writer}"
      COMMAND ${TARNU_BUILD_MACHINE_CXX} -std=c++20 -O1 -Wall -Wextra -Werror
              -I${PROJECT_SOURCE_DIR} -MD -MF "${writer}.d" ${sources} -o "${writer}"
      DEPFILE "${writer}.d"
      DEPENDS ${sources}
      COMMENT "Building the PiPL writer for the build machine"
      VERBATIM)
    set(run_writer "${writer}")
  else()
    add_executable(tarnu_pipl_writer ${PROJECT_SOURCE_DIR}/host/PiplWriter.cpp)
    target_link_libraries(tarnu_pipl_writer PRIVATE tarnu_pipl)
    set(writer tarnu_pipl_writer)
    set(run_writer $<TARGET_FILE:tarnu_pipl_writer>)
  endif()
  add_custom_command(
    OUTPUT "${bin}"
    COMMAND "${run_writer}" "${bin}"
    DEPENDS ${writer}
    COMMENT "Writing the PiPL resource data"
    VERBATIM)
  # The file form, not inline data: resource compilers copy a file byte for byte, while string
  # data may be converted between code pages.
  file(MAKE_DIRECTORY "${dir}")
  file(CONFIGURE OUTPUT "${dir}/TarnuInk.rc"
       CONTENT "16000 PiPL DISCARDABLE \"pipl.bin\"\n")
  target_sources(${target} PRIVATE "${dir}/TarnuInk.rc")
  set_source_files_properties("${dir}/TarnuInk.rc" PROPERTIES OBJECT_DEPENDS "${bin}")
endfunction()
