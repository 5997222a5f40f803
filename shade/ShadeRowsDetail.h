#pragma once

// The row functions of each lane set, chosen by ShadeRows.cpp. Each lane source fills its entry
// from the one body (rowFunctionsOf in ShadeRowsBody.h), so a new pixel format is one more member
// here and in that function, not a row function per set.

#include <cstdint>

#include "model/Pixel.h"
#include "shade/InkShading.h"

namespace tarnu::shade_detail {

template <class Pixel>
using RowFunction = void (*)(const ShadeContext& c, int32_t x, int32_t y, int32_t count,
                             const Pixel* in, Pixel* out);

struct RowFunctions {
  RowFunction<Pixel8> row8 = nullptr;
  RowFunction<Pixel16> row16 = nullptr;

  void operator()(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel8* in,
                  Pixel8* out) const {
    row8(c, x, y, count, in, out);
  }
  void operator()(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel16* in,
                  Pixel16* out) const {
    row16(c, x, y, count, in, out);
  }
};

// One lane (Compositing.cpp), which also takes the pixels a wider set leaves: beyond the output,
// and a last part group.
extern const RowFunctions kScalarRows;
// Empty where the build has no such set.
extern const RowFunctions kAvx2Rows;
extern const RowFunctions kAvx512Rows;

}  // namespace tarnu::shade_detail
