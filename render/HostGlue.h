#pragma once

// The host's records as the pipeline takes them, for the render driver and for anything that
// drives the pipeline with the host's own layers and iterate.

#include "model/Pixel.h"
#include "platform/ae/EffectApi.h"
#include "platform/ae/RowIterate.h"

namespace tarnu {

// A host layer as the pipeline reads it.
LayerView viewOf(const PF_LayerDef& world);

// The host's pixel callbacks: refcon is the frame's ShadeContext, and each pixel goes to the
// host-free pixel functions.
PF_Err iteratePixel8(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err iteratePixel16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);

// The same pixels a row at a time, for hosts that iterate by rows (platform/ae/RowIterate.h).
PF_Err iterateRow8(void* refcon, A_long y, A_long left, A_long right, const PF_Pixel8* in,
                   PF_Pixel8* out);
PF_Err iterateRow16(void* refcon, A_long y, A_long left, A_long right, const PF_Pixel16* in,
                    PF_Pixel16* out);

// The row function of a pixel callback above; null for any other function.
TarnuIterateRow8Func rowFunctionOf(PF_IteratePixel8Func pixel);
TarnuIterateRow16Func rowFunctionOf(PF_IteratePixel16Func pixel);

}  // namespace tarnu
