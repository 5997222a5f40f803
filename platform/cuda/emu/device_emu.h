#pragma once

// What device code needs to compile as plain C++ for the emulated driver: the qualifiers, the
// built-in index variables and the intrinsics, plus the binding of a launch's parameters to a
// kernel. Kernels run on the thread that executes the launch, every block and thread in turn.

#include <math.h>

#include <cstring>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

struct uint3 {
  unsigned int x, y, z;
};

struct dim3 {
  unsigned int x, y, z;
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
      : x(vx), y(vy), z(vz) {}
};

// Thread-local, so launches on different host threads run side by side; initial-exec, since
// kernels read them for every thread and the general model would call into the dynamic linker
// on each read (the emulated driver is loaded with the program, never opened later).
#if defined(_WIN32)
#define TARNU_EMU_BUILTIN inline thread_local
#else
#define TARNU_EMU_BUILTIN inline thread_local __attribute__((tls_model("initial-exec")))
#endif
TARNU_EMU_BUILTIN uint3 threadIdx{0, 0, 0};
TARNU_EMU_BUILTIN uint3 blockIdx{0, 0, 0};
TARNU_EMU_BUILTIN dim3 blockDim{1, 1, 1};
TARNU_EMU_BUILTIN dim3 gridDim{1, 1, 1};
#undef TARNU_EMU_BUILTIN

#define __global__
#define __device__
#define __host__
#define __forceinline__ inline

// Device intrinsics in their exact forms: the approximations of the real device agree with
// these to within rounding.
inline float __fdividef(float a, float b) { return a / b; }
template <class T>
inline T __ldg(const T* p) {
  return *p;
}

namespace tarnu::cudaemu {

// Binds the parameter values of one launch (kernelParams of cuLaunchKernel: one pointer to each
// value) and returns the work that runs the grid.
using KernelBinder = std::function<void()> (*)(void* const* params, dim3 grid, dim3 block);

struct EmulatedKernel {
  const char* name;
  KernelBinder bind;
};

template <class... P, std::size_t... I>
std::function<void()> bind_kernel(void (*kernel)(P...), void* const* params, dim3 grid, dim3 block,
                                  std::index_sequence<I...>) {
  std::tuple<std::decay_t<P>...> args;
  // The driver copies each value from where its pointer points, whatever its type.
  (std::memcpy(&std::get<I>(args), params[I], sizeof(std::get<I>(args))), ...);
  return [kernel, args, grid, block] {
    blockDim = block;
    gridDim = grid;
    for (unsigned bz = 0; bz < grid.z; ++bz)
      for (unsigned by = 0; by < grid.y; ++by)
        for (unsigned bx = 0; bx < grid.x; ++bx) {
          blockIdx = {bx, by, bz};
          for (unsigned tz = 0; tz < block.z; ++tz)
            for (unsigned ty = 0; ty < block.y; ++ty)
              for (unsigned tx = 0; tx < block.x; ++tx) {
                threadIdx = {tx, ty, tz};
                std::apply(kernel, args);
              }
        }
  };
}

template <class... P>
constexpr std::size_t arity(void (*)(P...)) {
  return sizeof...(P);
}

template <auto Kernel>
std::function<void()> bind(void* const* params, dim3 grid, dim3 block) {
  return bind_kernel(Kernel, params, grid, block, std::make_index_sequence<arity(Kernel)>{});
}

}  // namespace tarnu::cudaemu
