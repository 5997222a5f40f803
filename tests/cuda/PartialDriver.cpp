// A driver library that lacks most of the functions the module resolves, as an old or broken
// installation might: it answers the version query and nothing else.
#include "platform/cuda/cuda_driver_api.h"

#if defined(_WIN32)
#define TARNU_PARTIAL_EXPORT __declspec(dllexport)
#else
#define TARNU_PARTIAL_EXPORT __attribute__((visibility("default")))
#endif

extern "C" TARNU_PARTIAL_EXPORT CUresult cuInit(unsigned int) { return CUDA_SUCCESS; }

extern "C" TARNU_PARTIAL_EXPORT CUresult cuDriverGetVersion(int* version) {
  *version = 99000;
  return CUDA_SUCCESS;
}
