// The one-lane instance of the shading body: the pixel functions, the plain rows, and the single
// pieces of the shading that tests and callers read one value at a time. Every lane set computes
// its pixels with this same body, so the paths cannot drift apart.

#include "shade/Compositing.h"

#include <cstring>

#include "shade/GridTaps.h"
#include "shade/ShadeRowsDetail.h"
#include "simd/Scalar.h"

#if defined(__GNUC__)
#define TARNU_LANES_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define TARNU_LANES_INLINE __forceinline
#else
#define TARNU_LANES_INLINE inline
#endif
#define TARNU_LANES

#include "shade/ShadeRowsBody.h"

namespace tarnu::shade_detail {
namespace {

struct Lanes : simd::Scalar {
  // A 16-bit pixel as its alpha | red << 16 and green | blue << 16 words.
  TARNU_LANES_INLINE static void loadPixels16(const Pixel16* p, I& alphaRed, I& greenBlue) {
    uint32_t words[2];
    std::memcpy(words, p, sizeof words);
    alphaRed = static_cast<I>(words[0]);
    greenBlue = static_cast<I>(words[1]);
  }
  TARNU_LANES_INLINE static void storePixels16(Pixel16* p, I alphaRed, I greenBlue) {
    const uint32_t words[2] = {static_cast<uint32_t>(alphaRed), static_cast<uint32_t>(greenBlue)};
    std::memcpy(p, words, sizeof words);
  }

  // The four strip grids of one pixel, in the order of the wide sets: each lane of a strip
  // register is one tap row, accumulated over the columns from 0; the four weighted row registers
  // are then transposed so each lane sums its grid's rows from 0.
  TARNU_LANES_INLINE static void sampleStrips(const float* strips, const AxisTaps* columns,
                                              const float* rowWeights, F out[4]) {
    const AxisTaps& tx = *columns;
#if TARNU_SHADE_SSE
    __m128 acc0 = _mm_setzero_ps(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    for (int32_t i = 0; i < 4; ++i) {
      const float* cell = strips + static_cast<std::ptrdiff_t>(tx.index[i]) * 16;
      const __m128 w = _mm_set1_ps(tx.weight[i]);
      acc0 = _mm_add_ps(acc0, _mm_mul_ps(w, _mm_loadu_ps(cell)));
      acc1 = _mm_add_ps(acc1, _mm_mul_ps(w, _mm_loadu_ps(cell + 4)));
      acc2 = _mm_add_ps(acc2, _mm_mul_ps(w, _mm_loadu_ps(cell + 8)));
      acc3 = _mm_add_ps(acc3, _mm_mul_ps(w, _mm_loadu_ps(cell + 12)));
    }
    const __m128 wy = _mm_loadu_ps(rowWeights);
    acc0 = _mm_mul_ps(wy, acc0);
    acc1 = _mm_mul_ps(wy, acc1);
    acc2 = _mm_mul_ps(wy, acc2);
    acc3 = _mm_mul_ps(wy, acc3);
    _MM_TRANSPOSE4_PS(acc0, acc1, acc2, acc3);
    __m128 sum = _mm_add_ps(_mm_setzero_ps(), acc0);
    sum = _mm_add_ps(sum, acc1);
    sum = _mm_add_ps(sum, acc2);
    _mm_storeu_ps(out, _mm_add_ps(sum, acc3));
#else
    for (int32_t g = 0; g < 4; ++g) {
      float sum = 0.0f;
      for (int32_t j = 0; j < 4; ++j) {
        float rowValue = 0.0f;
        for (int32_t i = 0; i < 4; ++i) {
          rowValue +=
              tx.weight[i] * strips[static_cast<std::ptrdiff_t>(tx.index[i]) * 16 + g * 4 + j];
        }
        sum += rowWeights[j] * rowValue;
      }
      out[g] = sum;
    }
#endif
  }
};

}  // namespace

constinit const RowFunctions kScalarRows = rowFunctionsOf<Lanes>();

}  // namespace tarnu::shade_detail

namespace tarnu {

using shade_detail::Lanes;

int32_t shadePixel16(void* refcon, int32_t x, int32_t y, const Pixel16* in, Pixel16* out) {
  shade_detail::shadeRowLanes<Lanes, Pixel16>(*static_cast<const ShadeContext*>(refcon), x, y, 1,
                                              in, out);
  return 0;
}

int32_t shadePixel8(void* refcon, int32_t x, int32_t y, const Pixel8* in, Pixel8* out) {
  shade_detail::shadeRowLanes<Lanes, Pixel8>(*static_cast<const ShadeContext*>(refcon), x, y, 1, in,
                                             out);
  return 0;
}

void compositeInk(const ShadeContext& context, const InkSample& sample, const Pixel16& in,
                  Pixel16& out) {
  const shade_detail::InkLanes<Lanes> ink{
      sample.density,
      sample.coverage,
      sample.bloom,
      sample.red,
      sample.green,
      sample.blue,
      shade_detail::noCoverageOf<Lanes>(sample.coverage, sample.bloom)};
  shade_detail::compositeGroup<Lanes, Pixel16>(context, ink, &in, &out);
}

InkSample computeInkSample(const ShadeContext& context, int32_t x, int32_t y) {
  shade_detail::RowSetup row;
  shade_detail::setUpRow<Lanes>(row, context, y);
  const shade_detail::InkLanes<Lanes> ink = shade_detail::shadeInkLanes<Lanes>(row, x);
  return {ink.density, ink.coverage, ink.bloom, ink.red, ink.green, ink.blue};
}

float lookupCurve(const float* table, int32_t count, float x) {
  return shade_detail::lookupLanes<Lanes>(table, count, x);
}

float coverageFromDensity(const ShadeContext& context, float d) {
  return shade_detail::coverageLanes<Lanes>(context, d);
}

float contourPosition(float d, float bandCount, float bandBlend) {
  return shade_detail::contourLanes<Lanes>(bandCount, bandBlend, d);
}

Rgb presetRampColor(ColorPreset colorPreset, float w) {
  const shade_detail::Rgba<Lanes> c = shade_detail::presetRampLanes<Lanes>(colorPreset, w);
  return {c.red, c.green, c.blue};
}

Rgb customRampColor(const ShadeContext& context, float t) {
  const shade_detail::Rgba<Lanes> c = shade_detail::customRampLanes<Lanes>(context, t, true);
  return {c.red, c.green, c.blue};
}

}  // namespace tarnu
