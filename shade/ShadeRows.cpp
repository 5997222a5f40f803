#include "shade/ShadeRows.h"

#include "shade/Compositing.h"
#include "shade/ShadeRowsDetail.h"

namespace tarnu {

void shadeRow8On(simd::Isa isa, const ShadeContext& context, int32_t x, int32_t y, int32_t count,
                 const Pixel8* in, Pixel8* out) {
  if (count <= 0) return;
  switch (isa) {
    case simd::Isa::kAvx512:
      shade_detail::shadeRow8Avx512(context, x, y, count, in, out);
      return;
    case simd::Isa::kAvx2:
      shade_detail::shadeRow8Avx2(context, x, y, count, in, out);
      return;
    case simd::Isa::kScalar:
      break;
  }
  shade_detail::shadeRow8Plain(context, x, y, count, in, out);
}

void shadeRow16On(simd::Isa isa, const ShadeContext& context, int32_t x, int32_t y, int32_t count,
                  const Pixel16* in, Pixel16* out) {
  if (count <= 0) return;
  switch (isa) {
    case simd::Isa::kAvx512:
      shade_detail::shadeRow16Avx512(context, x, y, count, in, out);
      return;
    case simd::Isa::kAvx2:
      shade_detail::shadeRow16Avx2(context, x, y, count, in, out);
      return;
    case simd::Isa::kScalar:
      break;
  }
  shade_detail::shadeRow16Plain(context, x, y, count, in, out);
}

void shadeRow8(const ShadeContext& context, int32_t x, int32_t y, int32_t count, const Pixel8* in,
               Pixel8* out) {
  shadeRow8On(simd::best(), context, x, y, count, in, out);
}

void shadeRow16(const ShadeContext& context, int32_t x, int32_t y, int32_t count, const Pixel16* in,
                Pixel16* out) {
  shadeRow16On(simd::best(), context, x, y, count, in, out);
}
}  // namespace tarnu
