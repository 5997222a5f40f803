#pragma once

// The host's pixel iteration behind "PF Iterate8 Suite" and "PF iterate16 Suite", and its
// iterate_generic.

#include <cstdint>
#include <optional>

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
PF_Err iteratePixels(int threads, const PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                     PF_IteratePixel8Func fn, PF_EffectWorld* dst);
PF_Err iteratePixels(int threads, const PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                     PF_IteratePixel16Func fn, PF_EffectWorld* dst);

// iterate_generic: fn(refcon, thread_index, i, iterations) for every i in [0, iterations) on up
// to `threads` threads, thread_index 0 being the calling thread (the only one on which the
// module may call back into the host) and 1 .. threads - 1 threads of its own. Threads take the
// iterations in order, or in an order shuffled by `shuffle` (a host promises none). Iterations
// PF_Iterations_ONCE_PER_PROCESSOR makes one call per thread, i = thread_index, iterations the
// thread count. A thread stops at its first error and none takes a new iteration after one; the
// error returned is that of the first failing i in the order handed out. Returns
// PF_Err_BAD_CALLBACK_PARAM for a null fn or iterations below -1.
PF_Err iterateGeneric(int threads, A_long iterations, void* refcon, PF_IterateGenericFunc fn,
                      std::optional<uint32_t> shuffle = std::nullopt);

// Why iteratePixels would refuse these arguments (null when it would not).
const char* iterateArgumentProblem(bool deep, const PF_EffectWorld* src, const void* fn,
                                   const PF_EffectWorld* dst);

// Whether hosts serve iterate_generic, unless TARNU_INK_PER_PIXEL is set (to anything but empty or
// 0): then they answer as a host without it does, and the module iterates pixel by pixel.
bool genericIterationByDefault();

}  // namespace tarnu::hostkit
