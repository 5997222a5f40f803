#pragma once

// The host's pixel iteration behind "PF Iterate8 Suite" and "PF iterate16 Suite".

#include "platform/ae/EffectSuites.h"

namespace tarnu::hostkit {

// Calls fn(refcon, x, y, in, out) once for every pixel (x, y) of area in dst, out pointing at
// dst's pixel and in at a private copy of src's pixel at (x, y), or at a transparent zero pixel
// where src (null, or without data) has none. A null area means the whole of dst; the area is
// clipped to dst. Rows are shared among `threads` workers (1 = the calling thread only), taken
// in order, so when fn fails on some rows every row above the first failing one has been
// completed; the error returned is the first one in row order, which makes it independent of the
// thread count. A worker stops at its first error, and workers stop taking rows once one is seen.
// Returns PF_Err_BAD_CALLBACK_PARAM for a null dst or fn, or a world of the wrong depth.
// Why iteratePixels would refuse these arguments (null when it would not).
const char* iterateArgumentProblem(bool deep, const PF_EffectWorld* src, const void* fn,
                                   const PF_EffectWorld* dst);

PF_Err iteratePixels(int threads, const PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                     PF_IteratePixel8Func fn, PF_EffectWorld* dst);
PF_Err iteratePixels(int threads, const PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                     PF_IteratePixel16Func fn, PF_EffectWorld* dst);

}  // namespace tarnu::hostkit
