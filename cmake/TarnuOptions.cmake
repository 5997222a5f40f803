# Compile options shared by every target of the project (tarnu::options).
add_library(tarnu_options INTERFACE)
add_library(tarnu::options ALIAS tarnu_options)
target_compile_features(tarnu_options INTERFACE cxx_std_20)
# IEEE single precision on the CPU: no fast-math, and no contraction into FMA so that a
# machine with FMA gives the same bits as one without.
target_compile_options(tarnu_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -ffp-contract=off -fno-fast-math>)
# <windows.h> without the min and max macros, which would break std::min and std::max, and
# without the rarely used parts of the API.
if(WIN32)
  target_compile_definitions(tarnu_options INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()
# The ci preset: any warning fails the build, the host compiler's under nvcc included.
option(TARNU_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
if(TARNU_WARNINGS_AS_ERRORS)
  target_compile_options(tarnu_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Werror>
    $<$<COMPILE_LANGUAGE:CUDA>:-Werror=all-warnings -Xcompiler=-Werror>)
endif()

if(TARNU_SANITIZE STREQUAL "address")
  set(_tarnu_san -fsanitize=address -fno-omit-frame-pointer)
elseif(TARNU_SANITIZE STREQUAL "undefined")
  # GCC leaves float-cast-overflow out of "undefined": a NaN or huge value converted to an
  # integer is exactly the fault hostile parameter values would cause.
  set(_tarnu_san -fsanitize=undefined,float-cast-overflow -fno-sanitize-recover=all
                 -fno-omit-frame-pointer)
elseif(TARNU_SANITIZE STREQUAL "thread")
  set(_tarnu_san -fsanitize=thread)
elseif(TARNU_SANITIZE STREQUAL "fuzzer")
  # libFuzzer's coverage on every library; the fuzz programs add the fuzzer's own main.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TARNU_SANITIZE=fuzzer needs clang (the sanitize preset sets it)")
  endif()
  set(_tarnu_san -fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow
                 -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(NOT TARNU_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TARNU_SANITIZE must be address, undefined, thread or fuzzer")
endif()
if(_tarnu_san)
  target_compile_options(tarnu_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:${_tarnu_san}>)
  set(_tarnu_san_link ${_tarnu_san})
  list(TRANSFORM _tarnu_san_link REPLACE "fuzzer-no-link," "")
  target_link_options(tarnu_options INTERFACE ${_tarnu_san_link})
endif()
