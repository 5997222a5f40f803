#pragma once

// The one header through which the CUDA solver and the device probe see the CUDA runtime.
// Under nvcc (and for host code built against the real runtime) it is <cuda_runtime.h>; in a
// plain C++ build it is the CPU emulation in platform/cuda/emu.
//
// TARNU_LAUNCH(kernel, grid, block, stream, args...) launches kernel with no dynamic shared
// memory: kernel<<<grid, block, 0, stream>>>(args...) under nvcc, an emulated launch otherwise.

#if defined(__CUDACC__) || defined(TARNU_REAL_CUDA_RUNTIME)

#include <cuda_runtime.h>

#define TARNU_LAUNCH(kernel, grid, block, stream, ...) \
  kernel<<<(grid), (block), 0, (stream)>>>(__VA_ARGS__)

#else

#include "platform/cuda/emu/cuda_runtime_emu.h"

#define TARNU_LAUNCH(kernel, grid, block, stream, ...) \
  ::tarnu::cudaemu::launch(#kernel, kernel, (grid), (block), (stream), __VA_ARGS__)

#endif
