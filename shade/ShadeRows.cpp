#include "shade/ShadeRows.h"

#include "model/FloatMath.h"
#include "shade/Compositing.h"
#include "shade/ShadeRowsDetail.h"
#include "solver/CpuKernels.h"

namespace tarnu {

bool shadeIsaSupported(ShadeIsa isa) {
  switch (isa) {
    case ShadeIsa::kPlain:
      return true;
    case ShadeIsa::kAvx2:
      return shade_detail::kHaveSimdRows && kernel_path_supported(KernelPath::kAvx2);
    case ShadeIsa::kAvx512:
      return shade_detail::kHaveSimdRows && kernel_path_supported(KernelPath::kAvx512);
  }
  return false;
}

ShadeIsa bestShadeIsa() {
  static const ShadeIsa best = shadeIsaSupported(ShadeIsa::kAvx512) ? ShadeIsa::kAvx512
                               : shadeIsaSupported(ShadeIsa::kAvx2) ? ShadeIsa::kAvx2
                                                                    : ShadeIsa::kPlain;
  return best;
}

const char* shadeIsaName(ShadeIsa isa) {
  switch (isa) {
    case ShadeIsa::kPlain:
      return "plain";
    case ShadeIsa::kAvx2:
      return "avx2";
    case ShadeIsa::kAvx512:
      return "avx512";
  }
  return "unknown";
}

void shadeRow8On(ShadeIsa isa, const ShadeContext& context, int32_t x, int32_t y, int32_t count,
                 const Pixel8* in, Pixel8* out) {
  if (count <= 0) return;
  switch (isa) {
    case ShadeIsa::kAvx512:
      shade_detail::shadeRow8Avx512(context, x, y, count, in, out);
      return;
    case ShadeIsa::kAvx2:
      shade_detail::shadeRow8Avx2(context, x, y, count, in, out);
      return;
    case ShadeIsa::kPlain:
      break;
  }
  shade_detail::shadeRow8Plain(context, x, y, count, in, out);
}

void shadeRow16On(ShadeIsa isa, const ShadeContext& context, int32_t x, int32_t y, int32_t count,
                  const Pixel16* in, Pixel16* out) {
  if (count <= 0) return;
  switch (isa) {
    case ShadeIsa::kAvx512:
      shade_detail::shadeRow16Avx512(context, x, y, count, in, out);
      return;
    case ShadeIsa::kAvx2:
      shade_detail::shadeRow16Avx2(context, x, y, count, in, out);
      return;
    case ShadeIsa::kPlain:
      break;
  }
  shade_detail::shadeRow16Plain(context, x, y, count, in, out);
}

void shadeRow8(const ShadeContext& context, int32_t x, int32_t y, int32_t count, const Pixel8* in,
               Pixel8* out) {
  shadeRow8On(bestShadeIsa(), context, x, y, count, in, out);
}

void shadeRow16(const ShadeContext& context, int32_t x, int32_t y, int32_t count, const Pixel16* in,
                Pixel16* out) {
  shadeRow16On(bestShadeIsa(), context, x, y, count, in, out);
}

namespace shade_detail {

void sineUpTo4On(ShadeIsa isa, const float* x, float* out, int32_t count) {
  switch (isa) {
    case ShadeIsa::kAvx512:
      sineUpTo4Avx512(x, out, count);
      return;
    case ShadeIsa::kAvx2:
      sineUpTo4Avx2(x, out, count);
      return;
    case ShadeIsa::kPlain:
      break;
  }
  for (int32_t i = 0; i < count; ++i) out[i] = fmath::sin(x[i]);
}

}  // namespace shade_detail

}  // namespace tarnu
