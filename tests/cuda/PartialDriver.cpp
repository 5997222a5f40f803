// A driver library that lacks most of the functions the module resolves, as an old or broken
// installation might: it answers the version query and nothing else.
#include "platform/cuda/cuda_driver_api.h"

extern "C" __attribute__((visibility("default"))) CUresult cuInit(unsigned int) {
  return CUDA_SUCCESS;
}

extern "C" __attribute__((visibility("default"))) CUresult cuDriverGetVersion(int* version) {
  *version = 99000;
  return CUDA_SUCCESS;
}
