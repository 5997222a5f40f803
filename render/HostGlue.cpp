#include "render/HostGlue.h"

#include <cstdint>

#include "shade/Compositing.h"

namespace tarnu {

LayerView viewOf(const PF_LayerDef& world) {
  LayerView view;
  view.data = world.data;
  view.width = world.width;
  view.height = world.height;
  view.rowBytes = world.rowbytes;
  view.extentHint = PixelRect{world.extent_hint.left, world.extent_hint.top,
                              world.extent_hint.right, world.extent_hint.bottom};
  return view;
}

PF_Err iteratePixel16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out) {
  const Pixel16 source{in->alpha, in->red, in->green, in->blue};
  Pixel16 result;
  const int32_t err = shadePixel16(refcon, x, y, &source, &result);
  *out = PF_Pixel16{result.alpha, result.red, result.green, result.blue};
  return err;
}

PF_Err iteratePixel8(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out) {
  const Pixel8 source{in->alpha, in->red, in->green, in->blue};
  Pixel8 result;
  const int32_t err = shadePixel8(refcon, x, y, &source, &result);
  *out = PF_Pixel{result.alpha, result.red, result.green, result.blue};
  return err;
}

}  // namespace tarnu
