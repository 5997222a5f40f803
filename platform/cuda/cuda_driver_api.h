#pragma once

// The part of the NVIDIA driver interface (libcuda.so.1, nvcuda.dll) that the CUDA solver and the
// device probe use: handle types, the constants they pass or test, and every function as the
// type of a pointer resolved at run time. The versioned export names are the ones the driver's
// own header maps the plain names to (cuMemAlloc is exported as cuMemAlloc_v2, and so on); a
// loader that asks for the plain name gets the old ABI or nothing. The emulated driver
// (platform/cuda/emu) exports the same names with these types.
//
// x64 has one calling convention, so the driver's __stdcall on Windows needs no spelling here.

#include <cstddef>
#include <type_traits>

extern "C" {

enum CUresult : int {
  CUDA_SUCCESS = 0,
  CUDA_ERROR_INVALID_VALUE = 1,
  CUDA_ERROR_OUT_OF_MEMORY = 2,
  CUDA_ERROR_NOT_INITIALIZED = 3,
  CUDA_ERROR_NO_DEVICE = 100,
  CUDA_ERROR_INVALID_DEVICE = 101,
  CUDA_ERROR_INVALID_IMAGE = 200,
  CUDA_ERROR_INVALID_CONTEXT = 201,
  CUDA_ERROR_NO_BINARY_FOR_GPU = 209,
  CUDA_ERROR_INVALID_HANDLE = 400,
  CUDA_ERROR_ILLEGAL_STATE = 401,
  CUDA_ERROR_NOT_FOUND = 500,
  CUDA_ERROR_ILLEGAL_ADDRESS = 700,
  CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES = 701,
  CUDA_ERROR_LAUNCH_FAILED = 719,
  CUDA_ERROR_NOT_SUPPORTED = 801,
  CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED = 900,
  CUDA_ERROR_STREAM_CAPTURE_INVALIDATED = 901,
  CUDA_ERROR_STREAM_CAPTURE_WRONG_THREAD = 908,
  CUDA_ERROR_UNKNOWN = 999,
};

enum CUdevice_attribute : int {
  CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR = 75,
  CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR = 76,
};

enum CUstreamCaptureMode : int {
  CU_STREAM_CAPTURE_MODE_GLOBAL = 0,
  CU_STREAM_CAPTURE_MODE_THREAD_LOCAL = 1,
  CU_STREAM_CAPTURE_MODE_RELAXED = 2,
};

// Flags of cuStreamCreate: 0 is an ordinary stream that orders itself after the legacy default
// stream, as the runtime's cudaStreamCreate makes.
constexpr unsigned int CU_STREAM_DEFAULT = 0;

using CUdevice = int;
using CUdeviceptr = unsigned long long;
struct CUctx_st;
struct CUmod_st;
struct CUfunc_st;
struct CUstream_st;
struct CUgraph_st;
struct CUgraphExec_st;
using CUcontext = CUctx_st*;
using CUmodule = CUmod_st*;
using CUfunction = CUfunc_st*;
using CUstream = CUstream_st*;
using CUgraph = CUgraph_st*;
using CUgraphExec = CUgraphExec_st*;

}  // extern "C"

// X(member, exported symbol, function type): every driver function the module calls.
#define TARNU_CUDA_DRIVER_FUNCTIONS(X)                                                             \
  X(init, cuInit, CUresult(unsigned int))                                                          \
  X(driver_get_version, cuDriverGetVersion, CUresult(int*))                                        \
  X(get_error_string, cuGetErrorString, CUresult(CUresult, const char**))                          \
  X(device_get_count, cuDeviceGetCount, CUresult(int*))                                            \
  X(device_get, cuDeviceGet, CUresult(CUdevice*, int))                                             \
  X(device_get_name, cuDeviceGetName, CUresult(char*, int, CUdevice))                              \
  X(device_get_attribute, cuDeviceGetAttribute, CUresult(int*, CUdevice_attribute, CUdevice))      \
  X(device_total_mem, cuDeviceTotalMem_v2, CUresult(std::size_t*, CUdevice))                       \
  X(primary_ctx_retain, cuDevicePrimaryCtxRetain, CUresult(CUcontext*, CUdevice))                  \
  X(ctx_push_current, cuCtxPushCurrent_v2, CUresult(CUcontext))                                    \
  X(ctx_pop_current, cuCtxPopCurrent_v2, CUresult(CUcontext*))                                     \
  X(module_load_data, cuModuleLoadData, CUresult(CUmodule*, const void*))                          \
  X(module_unload, cuModuleUnload, CUresult(CUmodule))                                             \
  X(module_get_function, cuModuleGetFunction, CUresult(CUfunction*, CUmodule, const char*))        \
  X(mem_alloc, cuMemAlloc_v2, CUresult(CUdeviceptr*, std::size_t))                                 \
  X(mem_free, cuMemFree_v2, CUresult(CUdeviceptr))                                                 \
  X(memset_d8, cuMemsetD8_v2, CUresult(CUdeviceptr, unsigned char, std::size_t))                   \
  X(memset_d8_async, cuMemsetD8Async, CUresult(CUdeviceptr, unsigned char, std::size_t, CUstream)) \
  X(memcpy_htod_async, cuMemcpyHtoDAsync_v2,                                                       \
    CUresult(CUdeviceptr, const void*, std::size_t, CUstream))                                     \
  X(memcpy_dtoh_async, cuMemcpyDtoHAsync_v2, CUresult(void*, CUdeviceptr, std::size_t, CUstream))  \
  X(memcpy_dtod_async, cuMemcpyDtoDAsync_v2,                                                       \
    CUresult(CUdeviceptr, CUdeviceptr, std::size_t, CUstream))                                     \
  X(stream_create, cuStreamCreate, CUresult(CUstream*, unsigned int))                              \
  X(stream_destroy, cuStreamDestroy_v2, CUresult(CUstream))                                        \
  X(stream_synchronize, cuStreamSynchronize, CUresult(CUstream))                                   \
  X(stream_begin_capture, cuStreamBeginCapture_v2, CUresult(CUstream, CUstreamCaptureMode))        \
  X(stream_end_capture, cuStreamEndCapture, CUresult(CUstream, CUgraph*))                          \
  X(graph_instantiate, cuGraphInstantiateWithFlags,                                                \
    CUresult(CUgraphExec*, CUgraph, unsigned long long))                                           \
  X(graph_launch, cuGraphLaunch, CUresult(CUgraphExec, CUstream))                                  \
  X(graph_destroy, cuGraphDestroy, CUresult(CUgraph))                                              \
  X(graph_exec_destroy, cuGraphExecDestroy, CUresult(CUgraphExec))                                 \
  X(launch_kernel, cuLaunchKernel,                                                                 \
    CUresult(CUfunction, unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,     \
             unsigned int, unsigned int, CUstream, void**, void**))

namespace tarnu::cuda {

// The resolved entry points of one driver library.
struct DriverApi {
#define TARNU_DRIVER_MEMBER(member, symbol, type) std::add_pointer_t<type> member = nullptr;
  TARNU_CUDA_DRIVER_FUNCTIONS(TARNU_DRIVER_MEMBER)
#undef TARNU_DRIVER_MEMBER
};

}  // namespace tarnu::cuda
