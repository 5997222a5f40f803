#pragma once

// Not the host's interface: an extension of our own between Tarnu Ink's module and the hosts made
// with it (hostkit: tarnu-ink, the frei0r filter). The module renders through the host's iterate
// suites with a pixel function, and the real host calls it pixel by pixel. For some of its pixel
// functions the module also has a row function that gives the same pixels a whole row at a time,
// much faster. It exports one more C function, TarnuInkRowIterate, through which a host that
// knows this extension maps the pixel function it was given to that row function and iterates by
// rows. Nothing in the module depends on a host calling it; a host that does not know it sees the
// module as before.

#include <cstring>

#include "platform/ae/EffectApi.h"

// Pixels (left + i, y) for i in [0, right - left): out[i] receives what the pixel function it
// stands for gives for in[i] at that place. in may be out; otherwise the two do not overlap.
// Returns PF_Err_NONE, or the error of the first pixel that fails, as the pixel function would
// have returned it; pixels after that one may or may not have been written.
using TarnuIterateRow8Func = PF_Err (*)(void* refcon, A_long y, A_long left, A_long right,
                                        const PF_Pixel8* in, PF_Pixel8* out);
using TarnuIterateRow16Func = PF_Err (*)(void* refcon, A_long y, A_long left, A_long right,
                                         const PF_Pixel16* in, PF_Pixel16* out);

// What the module answers. Fields are only ever added at the end, so the record can grow: a host
// sets size to the bytes of the record it knows, the module fills no more than that (and no more
// than it knows) and sets size to the bytes it filled. A host uses only the fields that lie
// within the returned size.
struct TarnuRowIterateSuite {
  A_u_long size;
  A_u_long version;  // kTarnuRowIterateVersion of the module
  // The row function of a pixel function the module passes to the 8-bit (16-bit) iterate suite,
  // with the refcon it passes with it; null for any other function.
  TarnuIterateRow8Func (*row8)(PF_IteratePixel8Func pixel);
  TarnuIterateRow16Func (*row16)(PF_IteratePixel16Func pixel);
};

inline constexpr A_u_long kTarnuRowIterateVersion = 1;
inline constexpr A_u_long kTarnuRowIterateHeaderSize = 2 * sizeof(A_u_long);  // size and version

// The exported function: fills *suite as above and returns PF_Err_NONE, or returns
// PF_Err_BAD_CALLBACK_PARAM, writing nothing, for a null suite or a size below the header's.
inline constexpr char kTarnuRowIterateEntryName[] = "TarnuInkRowIterate";
using TarnuRowIterateEntryFunc = PF_Err (*)(TarnuRowIterateSuite* suite);

// The module's side of the size rule: answers with as much of ours as the host has room for.
inline PF_Err answerRowIterate(TarnuRowIterateSuite* suite, const TarnuRowIterateSuite& ours) {
  if (!suite || suite->size < kTarnuRowIterateHeaderSize) return PF_Err_BAD_CALLBACK_PARAM;
  const A_u_long filled = suite->size < ours.size ? suite->size : ours.size;
  std::memcpy(suite, &ours, filled);
  suite->size = filled;
  return PF_Err_NONE;
}
