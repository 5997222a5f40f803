#include "simd/Features.h"

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
// A C header: its _Bool is C's bool, which clang's C++ does not know by that name.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#define TARNU_GLIBC_CPU_FEATURES 1
#else
#define TARNU_GLIBC_CPU_FEATURES 0
#endif

#include "simd/Targets.h"

namespace tarnu::simd {
namespace {

bool hasAvx2() {
#if TARNU_GLIBC_CPU_FEATURES
  // glibc's view: the processor has it, the system enables it, and glibc.cpu.hwcaps in
  // GLIBC_TUNABLES does not mask it, so that one setting takes the machine's AVX2 and FMA away
  // from libm and from our lanes alike.
  static const bool avx2 = CPU_FEATURE_ACTIVE(AVX2);
  return avx2;
#elif TARNU_X86_LANES
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
#else
  return false;
#endif
}

// The AVX-512 paths keep AVX2 code for what AVX-512F lacks, so they need both.
bool hasAvx512() {
#if TARNU_GLIBC_CPU_FEATURES
  static const bool avx512 = CPU_FEATURE_ACTIVE(AVX512F) && hasAvx2();
  return avx512;
#elif TARNU_X86_LANES
  static const bool avx512 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && hasAvx2();
  }();
  return avx512;
#else
  return false;
#endif
}

}  // namespace

bool supported(Isa isa) {
  switch (isa) {
    case Isa::kScalar:
      return true;
    case Isa::kAvx2:
      return hasAvx2();
    case Isa::kAvx512:
      return hasAvx512();
  }
  return false;
}

Isa best() {
  static const Isa widest = supported(Isa::kAvx512) ? Isa::kAvx512
                            : supported(Isa::kAvx2) ? Isa::kAvx2
                                                    : Isa::kScalar;
  return widest;
}

const char* name(Isa isa) {
  switch (isa) {
    case Isa::kScalar:
      return "scalar";
    case Isa::kAvx2:
      return "avx2";
    case Isa::kAvx512:
      return "avx512";
  }
  return "unknown";
}

}  // namespace tarnu::simd
