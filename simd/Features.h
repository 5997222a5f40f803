#pragma once

// Which lane sets this processor runs, found out once for the whole process. Every SIMD path of
// the module asks here, so that one setting (a glibc.cpu.hwcaps mask in GLIBC_TUNABLES, which
// takes AVX2 and AVX-512 away from libm too) takes a set away from all of them alike.

#include <cstdint>

namespace tarnu::simd {

enum class Isa : int32_t {
  kScalar,  // one lane: the plain C++ expression
  kAvx2,    // eight float lanes
  kAvx512,  // sixteen float lanes (AVX-512F, on top of AVX2)
};

bool supported(Isa isa);
// The widest supported set.
Isa best();
const char* name(Isa isa);

}  // namespace tarnu::simd
