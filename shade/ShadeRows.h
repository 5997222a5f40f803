#pragma once

// Whole rows of the pixel functions: the same pixels, many at a time. A host that hands the
// module rows (the standalone host, the frei0r filter) takes this path; the host's per-pixel
// iterate still calls shadePixel8 and shadePixel16. Every instruction set gives every pixel the
// bits of the pixel functions; it only changes how fast they come.

#include <cstdint>

#include "model/Pixel.h"
#include "shade/InkShading.h"
#include "simd/Features.h"

namespace tarnu {

// Pixels (x + i, y) for i in [0, count): out[i] is what the pixel function gives for in[i] there.
// in may be out; otherwise the two must not overlap.
void shadeRow8(const ShadeContext& context, int32_t x, int32_t y, int32_t count, const Pixel8* in,
               Pixel8* out);
void shadeRow16(const ShadeContext& context, int32_t x, int32_t y, int32_t count, const Pixel16* in,
                Pixel16* out);

// The same on a chosen lane set, which must be supported (tests and benchmarks); the scalar set is
// the pixel functions' own code. The others run where simd::supported says so.
void shadeRow8On(simd::Isa isa, const ShadeContext& context, int32_t x, int32_t y, int32_t count,
                 const Pixel8* in, Pixel8* out);
void shadeRow16On(simd::Isa isa, const ShadeContext& context, int32_t x, int32_t y, int32_t count,
                  const Pixel16* in, Pixel16* out);

}  // namespace tarnu
