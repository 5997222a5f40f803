#pragma once

// The x86 intrinsics and the attributes that let one function use an instruction set the build
// does not assume. Such a function runs only after simd::supported has reported its set, so the
// module still loads on any x86-64 processor.

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TARNU_X86_LANES 1

// GCC 12's AVX-512 shuffles and gathers start from an undefined vector, a self-initialised
// variable that -Wmaybe-uninitialized (-Wuninitialized with sanitizers) reports inside the
// header; every lane of the results is written.
#if defined(__clang__)
#include <immintrin.h>
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

#define TARNU_AVX2 __attribute__((target("avx2")))
#define TARNU_AVX512 __attribute__((target("avx2,avx512f")))
// A lane operation disappears into its caller, which must be compiled for the same set: GCC
// refuses to inline a function of a wider set.
#define TARNU_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define TARNU_AVX512_INLINE __attribute__((target("avx2,avx512f"), always_inline)) inline

#else
#define TARNU_X86_LANES 0
#endif
