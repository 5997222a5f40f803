#pragma once

// The host's pixel iteration behind "PF Iterate8 Suite" and "PF iterate16 Suite".

#include "platform/ae/EffectSuites.h"
#include "platform/ae/RowIterate.h"

namespace tarnu::hostkit {

// Calls fn(refcon, x, y, in, out) once for every pixel (x, y) of area in dst, out pointing at
// dst's pixel and in at a private copy of src's pixel at (x, y), or at a transparent zero pixel
// where src (null, or without data) has none. A null area means the whole of dst; the area is
// clipped to dst. Rows are shared among `threads` workers (1 = the calling thread only), taken
// in order, so when fn fails on some rows every row above the first failing one has been
// completed; the error returned is the first one in row order, which makes it independent of the
// thread count. A worker stops at its first error, and workers stop taking rows once one is seen.
// Returns PF_Err_BAD_CALLBACK_PARAM for a null dst or fn, or a world of the wrong depth.
//
// Given row, the module's row function for fn, each row of the area is one call of row instead,
// with the same pixels: in points into src's row where src covers the row (in place when src is
// dst), else at a copy of it in the worker's scratch row with transparent zero beyond src. A row
// whose source overlaps its destination other than in place goes pixel by pixel, whose order
// such an overlap may see.
PF_Err iteratePixels(int threads, const PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                     PF_IteratePixel8Func fn, PF_EffectWorld* dst,
                     TarnuIterateRow8Func row = nullptr);
PF_Err iteratePixels(int threads, const PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                     PF_IteratePixel16Func fn, PF_EffectWorld* dst,
                     TarnuIterateRow16Func row = nullptr);

// Why iteratePixels would refuse these arguments (null when it would not).
const char* iterateArgumentProblem(bool deep, const PF_EffectWorld* src, const void* fn,
                                   const PF_EffectWorld* dst);

// Whether hosts iterate by rows where the module offers them, unless TARNU_INK_PER_PIXEL is set
// (to anything but empty or 0): then pixel by pixel, as the real host does.
bool rowIterationByDefault();

}  // namespace tarnu::hostkit
