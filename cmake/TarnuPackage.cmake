# The Debian package, made by `cmake --build --preset package` (CPack's DEB generator): tarnu-ink,
# its module, the frei0r filter with its Kdenlive and Shotcut panels, the man page, the bash
# completion and the documents. Depends is worked out by dpkg-shlibdeps from the binaries.
if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()

include(GNUInstallDirs)
set(tarnu_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/tarnu-ink)
# Debian's changelog, gzipped without a time stamp so that the package has the same bits each build.
set(tarnu_changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
string(TIMESTAMP tarnu_package_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(TARNU_PACKAGE_VERSION ${PROJECT_VERSION} CACHE STRING "Version of the Debian package")
set(TARNU_PACKAGE_MAINTAINER
    "Tarnu Ink maintainers <maintainers@users.noreply.c-seed-24730e02.example>"
    CACHE STRING "Maintainer field of the Debian package")
file(WRITE ${tarnu_changelog}
     "tarnu-ink (${TARNU_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
     "  * Packaged from the Tarnu Ink sources.\n\n"
     " -- ${TARNU_PACKAGE_MAINTAINER}  ${tarnu_package_date}\n")
find_program(TARNU_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${tarnu_changelog}.gz
                   COMMAND ${TARNU_GZIP} -9nf -k ${tarnu_changelog}
                   DEPENDS ${tarnu_changelog}
                   COMMENT "Debian changelog of the package")
add_custom_target(tarnu_package_changelog ALL DEPENDS ${tarnu_changelog}.gz)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright
              ${tarnu_changelog}.gz
        DESTINATION ${tarnu_doc_dir} COMPONENT tarnu-ink)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnu-ink)
set(CPACK_PACKAGE_VERSION ${TARNU_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarnu Tools")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_CONTACT ${TARNU_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fluid-ink video effect: renderer and frei0r filter")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tarnu Ink runs a 2-D incompressible fluid simulation carrying three dye\n"
    "channels, shades the ink with palettes, contour bands, an appearance curve,\n"
    "bloom, glow and a rim, and composites it over a layer at 8 or 16 bits.\n"
    ".\n"
    "This package holds tarnu-ink, the standalone host that renders the effect to\n"
    "PNG frames and video, its effect module, and the frei0r filter tarnu_ink with\n"
    "its Kdenlive and Shotcut panels, so that melt, Kdenlive, Shotcut, Flowblade,\n"
    "ffmpeg and GStreamer find the effect.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ffmpeg encodes --video; Slurm's client submits `farm slurm`; the rest are the hosts of the filter.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "slurm-client, melt, kdenlive, shotcut, gstreamer1.0-plugins-bad")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE tarnu_deb_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${tarnu_deb_arch})
set(CPACK_DEBIAN_FILE_NAME tarnu-ink_${TARNU_PACKAGE_VERSION}_${tarnu_deb_arch}.deb)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 1)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/drop-ldconfig-scripts.cmake)
include(CPack)
