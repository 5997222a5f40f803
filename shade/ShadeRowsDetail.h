#pragma once

// The row functions of each instruction set, chosen by ShadeRows.cpp.

#include <cstdint>

#include "model/Pixel.h"
#include "shade/InkShading.h"
#include "shade/ShadeRows.h"

namespace tarnu::shade_detail {

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
inline constexpr bool kHaveSimdRows = true;
#else
inline constexpr bool kHaveSimdRows = false;
#endif

void shadeRow8Plain(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel8* in,
                    Pixel8* out);
void shadeRow16Plain(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel16* in,
                     Pixel16* out);
void shadeRow8Avx2(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel8* in,
                   Pixel8* out);
void shadeRow16Avx2(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel16* in,
                    Pixel16* out);
void shadeRow8Avx512(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel8* in,
                     Pixel8* out);
void shadeRow16Avx512(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel16* in,
                      Pixel16* out);

// fmath::sin of count values in [+0, 4) on a supported set, in lanes as the Pastel Dream ramp
// computes it (tests).
void sineUpTo4On(ShadeIsa isa, const float* x, float* out, int32_t count);
void sineUpTo4Avx2(const float* x, float* out, int32_t count);
void sineUpTo4Avx512(const float* x, float* out, int32_t count);

}  // namespace tarnu::shade_detail
