#include "shade/ShadeRowsDetail.h"

namespace tarnu::shade_detail {

void shadeRow8Avx2(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel8* in,
                   Pixel8* out) {
  shadeRow8Plain(c, x, y, count, in, out);
}

void shadeRow16Avx2(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel16* in,
                    Pixel16* out) {
  shadeRow16Plain(c, x, y, count, in, out);
}

}  // namespace tarnu::shade_detail
