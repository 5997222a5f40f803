#pragma once

// The lane tests' entry points into the AVX2 and AVX-512 sources, which exist on x86 only.

#include <cstdint>

namespace tarnu::test {

// out gets the operations of tests/simd/LaneOps.h; count is a multiple of 16.
void laneOpsAvx2(const float* a, const float* b, uint32_t* out, int count);
void laneOpsAvx512(const float* a, const float* b, uint32_t* out, int count);
void laneSinesAvx2(const float* x, float* out, int count);
void laneSinesAvx512(const float* x, float* out, int count);
// A row-major 8 x 8 or 16 x 16 matrix, transposed in place.
void transposeAvx2(float* m);
void transposeAvx512(float* m);

}  // namespace tarnu::test
