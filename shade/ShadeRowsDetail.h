#pragma once

// The row functions of each instruction set, chosen by ShadeRows.cpp.

#include <cstdint>

#include "model/Pixel.h"
#include "shade/InkShading.h"
#include "shade/ShadeRows.h"
#include "simd/Features.h"

namespace tarnu::shade_detail {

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

}  // namespace tarnu::shade_detail
