# GoogleTest for builds that cannot use an installed one: a cross build (Windows with mingw-w64),
# or a machine without the package. It is compiled from Debian's sources as static libraries
# under the names find_package(GTest) gives, and a config file that only says "found" answers the
# tests' own find_package(GTest), so tests/CMakeLists.txt reads the same for every build.
set(TARNU_GTEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest's sources, for builds that compile it themselves")

if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
endif()

if(NOT TARGET GTest::gtest)
  set(tarnu_gtest_root ${TARNU_GTEST_SOURCE_DIR})
  if(NOT EXISTS ${tarnu_gtest_root}/googletest/src/gtest-all.cc)
    message(FATAL_ERROR "GoogleTest is not installed for this target and its sources are not in "
                        "${tarnu_gtest_root} (set TARNU_GTEST_SOURCE_DIR)")
  endif()
  message(STATUS "GoogleTest: built from ${tarnu_gtest_root}")

  add_library(tarnu_gtest STATIC ${tarnu_gtest_root}/googletest/src/gtest-all.cc)
  target_include_directories(tarnu_gtest SYSTEM PUBLIC ${tarnu_gtest_root}/googletest/include)
  target_include_directories(tarnu_gtest PRIVATE ${tarnu_gtest_root}/googletest)
  target_link_libraries(tarnu_gtest PUBLIC Threads::Threads)

  add_library(tarnu_gtest_main STATIC ${tarnu_gtest_root}/googletest/src/gtest_main.cc)
  target_link_libraries(tarnu_gtest_main PUBLIC tarnu_gtest)

  add_library(tarnu_gmock STATIC ${tarnu_gtest_root}/googlemock/src/gmock-all.cc)
  target_include_directories(tarnu_gmock SYSTEM PUBLIC ${tarnu_gtest_root}/googlemock/include)
  target_include_directories(tarnu_gmock PRIVATE ${tarnu_gtest_root}/googlemock)
  target_link_libraries(tarnu_gmock PUBLIC tarnu_gtest)

  add_library(GTest::gtest ALIAS tarnu_gtest)
  add_library(GTest::gtest_main ALIAS tarnu_gtest_main)
  add_library(GTest::gmock ALIAS tarnu_gmock)

  set(tarnu_gtest_config ${PROJECT_BINARY_DIR}/gtest-from-source)
  file(WRITE ${tarnu_gtest_config}/GTestConfig.cmake
       "# Written by TarnuGTestFromSource.cmake: the targets already exist.\nset(GTest_FOUND TRUE)\n")
  set(GTest_DIR ${tarnu_gtest_config} CACHE PATH "GoogleTest's CMake package" FORCE)
endif()
