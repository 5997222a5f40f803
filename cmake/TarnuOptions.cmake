# Compile options shared by every target of the project (tarnu::options).
add_library(tarnu_options INTERFACE)
add_library(tarnu::options ALIAS tarnu_options)
target_compile_features(tarnu_options INTERFACE cxx_std_20)
target_include_directories(tarnu_options INTERFACE ${PROJECT_SOURCE_DIR})
# IEEE single precision on the CPU: no fast-math, and no contraction into FMA so that a
# machine with FMA gives the same bits as one without.
target_compile_options(tarnu_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -ffp-contract=off -fno-fast-math>)

if(TARNU_SANITIZE STREQUAL "address")
  set(_tarnu_san -fsanitize=address -fno-omit-frame-pointer)
elseif(TARNU_SANITIZE STREQUAL "undefined")
  set(_tarnu_san -fsanitize=undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(TARNU_SANITIZE STREQUAL "thread")
  set(_tarnu_san -fsanitize=thread)
elseif(NOT TARNU_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TARNU_SANITIZE must be address, undefined or thread")
endif()
if(_tarnu_san)
  target_compile_options(tarnu_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:${_tarnu_san}>)
  target_link_options(tarnu_options INTERFACE ${_tarnu_san})
endif()
