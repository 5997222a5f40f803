#include "render/HostGlue.h"

#include <cstddef>
#include <cstdint>

#include "shade/Compositing.h"
#include "shade/ShadeRows.h"

namespace tarnu {

namespace {

// The row functions hand the host's rows to the shading rows as they are.
template <typename Ours, typename Hosts>
constexpr bool kSameLayout = sizeof(Ours) == sizeof(Hosts) &&
                             offsetof(Ours, alpha) == offsetof(Hosts, alpha) &&
                             offsetof(Ours, red) == offsetof(Hosts, red) &&
                             offsetof(Ours, green) == offsetof(Hosts, green) &&
                             offsetof(Ours, blue) == offsetof(Hosts, blue);
static_assert(kSameLayout<Pixel8, PF_Pixel8> && kSameLayout<Pixel16, PF_Pixel16>);

}  // namespace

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

PF_Err iterateRow8(void* refcon, A_long y, A_long left, A_long right, const PF_Pixel8* in,
                   PF_Pixel8* out) {
  shadeRow8(*static_cast<const ShadeContext*>(refcon), left, y, right - left,
            reinterpret_cast<const Pixel8*>(in), reinterpret_cast<Pixel8*>(out));
  return PF_Err_NONE;
}

PF_Err iterateRow16(void* refcon, A_long y, A_long left, A_long right, const PF_Pixel16* in,
                    PF_Pixel16* out) {
  shadeRow16(*static_cast<const ShadeContext*>(refcon), left, y, right - left,
             reinterpret_cast<const Pixel16*>(in), reinterpret_cast<Pixel16*>(out));
  return PF_Err_NONE;
}

TarnuIterateRow8Func rowFunctionOf(PF_IteratePixel8Func pixel) {
  return pixel == &iteratePixel8 ? &iterateRow8 : nullptr;
}

TarnuIterateRow16Func rowFunctionOf(PF_IteratePixel16Func pixel) {
  return pixel == &iteratePixel16 ? &iterateRow16 : nullptr;
}

}  // namespace tarnu
