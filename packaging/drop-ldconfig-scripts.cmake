# Run by CPack after it writes the .deb: CPack adds postinst and postrm scripts that call ldconfig
# for any shared object under /usr/lib, but the package holds only plug-ins loaded by path
# (the module and the frei0r filter), which the dynamic linker's cache never serves. The package
# is written again without those two scripts.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  foreach(script IN ITEMS postinst postrm)
    file(READ ${tree}/DEBIAN/${script} text)
    string(REGEX REPLACE "#![^\n]*|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|ldconfig|fi|[ \t\n]"
           "" rest "${text}")
    if(rest STREQUAL "")
      file(REMOVE ${tree}/DEBIAN/${script})
    else()
      message(FATAL_ERROR "${script} does more than call ldconfig:\n${text}")
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
