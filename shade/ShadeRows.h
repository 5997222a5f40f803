#pragma once

// Whole rows of the pixel functions: the same pixels, many at a time. A host that hands the
// module rows (the standalone host, the frei0r filter) takes this path; the host's per-pixel
// iterate still calls shadePixel8 and shadePixel16. Every instruction set gives every pixel the
// bits of the pixel functions; it only changes how fast they come.

#include <cstdint>

#include "model/Pixel.h"
#include "shade/InkShading.h"

namespace tarnu {

enum class ShadeIsa : int32_t {
  kPlain,   // one pixel at a time through the pixel functions' own code
  kAvx2,    // eight pixels a lane group
  kAvx512,  // sixteen pixels a lane group
};

// Whether this processor runs the set (a glibc.cpu.hwcaps mask in GLIBC_TUNABLES takes AVX2 and
// AVX-512 away as it does from libm), and the fastest it runs.
bool shadeIsaSupported(ShadeIsa isa);
ShadeIsa bestShadeIsa();
const char* shadeIsaName(ShadeIsa isa);

// Pixels (x + i, y) for i in [0, count): out[i] is what the pixel function gives for in[i] there.
// in may be out; otherwise the two must not overlap.
void shadeRow8(const ShadeContext& context, int32_t x, int32_t y, int32_t count, const Pixel8* in,
               Pixel8* out);
void shadeRow16(const ShadeContext& context, int32_t x, int32_t y, int32_t count, const Pixel16* in,
                Pixel16* out);

// The same on a chosen set, which must be supported (tests and benchmarks).
void shadeRow8On(ShadeIsa isa, const ShadeContext& context, int32_t x, int32_t y, int32_t count,
                 const Pixel8* in, Pixel8* out);
void shadeRow16On(ShadeIsa isa, const ShadeContext& context, int32_t x, int32_t y, int32_t count,
                  const Pixel16* in, Pixel16* out);

}  // namespace tarnu
