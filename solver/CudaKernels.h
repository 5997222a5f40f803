#pragma once

// The kernels of FluidSolverCUDA.cu, by the names they have in the fat binary, in the order the
// host side keeps their handles.
#define TARNU_CUDA_KERNELS(X) \
  X(k_set_bnd_edges)          \
  X(k_set_bnd_corners)        \
  X(k_jacobi)                 \
  X(k_advect)                 \
  X(k_divergence)             \
  X(k_subtract_gradient)      \
  X(k_curl)                   \
  X(k_vort_confine)           \
  X(k_add_gravity)            \
  X(k_fade)                   \
  X(k_splat_density)          \
  X(k_splat_velocity)         \
  X(k_apply_layer)            \
  X(k_apply_force_field)

namespace tarnu::cuda {

enum Kernel : int {
#define TARNU_KERNEL_ENUM(name) name,
  TARNU_CUDA_KERNELS(TARNU_KERNEL_ENUM)
#undef TARNU_KERNEL_ENUM
      kKernelCount
};

inline constexpr const char* kKernelNames[kKernelCount] = {
#define TARNU_KERNEL_NAME(name) #name,
    TARNU_CUDA_KERNELS(TARNU_KERNEL_NAME)
#undef TARNU_KERNEL_NAME
};

}  // namespace tarnu::cuda
