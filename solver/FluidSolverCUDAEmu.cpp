// The kernels of the CUDA solver compiled as plain C++ for the emulated driver, which finds them
// here by the names a module image gives.
#include "solver/CudaKernels.h"
#include "solver/FluidSolverCUDA.cu"

namespace tarnu::cudaemu {

const EmulatedKernel* emulated_kernels(int* count) {
  static const EmulatedKernel table[] = {
#define TARNU_EMULATED_KERNEL(name) {#name, &bind<&::name>},
      TARNU_CUDA_KERNELS(TARNU_EMULATED_KERNEL)
#undef TARNU_EMULATED_KERNEL
  };
  *count = static_cast<int>(sizeof table / sizeof table[0]);
  return table;
}

}  // namespace tarnu::cudaemu
