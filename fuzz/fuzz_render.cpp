// A whole render through EffectMain at small sizes, every parameter drawn from the fuzzer's
// bytes: sliders anywhere (NaN, infinities, denormals, huge), popups out of range, points far
// outside the layer, random colours, curve bytes and checkboxes, both depths, odd and tiny
// sizes, any time, time step and time scale. A render must return (an error is fine), leave
// the host clean, and write 16-bit channels no brighter than full (32768).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/hostkit/World.h"
#include "fuzz/FuzzEffect.h"
#include "fuzz/FuzzInput.h"
#include "model/ParamTable.h"
#include "render/FrameDerivation.h"
#include "render/ReadRenderSettings.h"

using namespace tarnu;
using namespace tarnu::fuzz;
using hostkit::Depth;
using hostkit::World;

namespace {

// Cells times steps a run may cost, so that the fuzzer spends its time on many cases rather
// than on a few long simulations; inputs beyond it are skipped, not failed.
constexpr int64_t kWorkBudget = int64_t{1} << 15;

void fillWorld(World& world, FuzzInput& in) {
  const uint8_t pattern = in.byte();
  for (A_long y = 0; y < world.height(); ++y) {
    for (A_long x = 0; x < world.width(); ++x) {
      const auto v = static_cast<uint8_t>(pattern * (x + 3 * y) + in.byte());
      if (world.deep()) {
        // Valid 16-bit channels only (at most 32768), so that the output check below holds.
        world.pixel16(x, y) = {static_cast<uint16_t>(v * 128), static_cast<uint16_t>(v * 97),
                               static_cast<uint16_t>(v * 61), static_cast<uint16_t>(v * 23)};
      } else {
        world.pixel8(x, y) = {v, static_cast<uint8_t>(v * 3), static_cast<uint8_t>(v * 5),
                              static_cast<uint8_t>(v * 7)};
      }
    }
  }
}

void setParameters(hostkit::EffectInstance& fx, FuzzInput& in, int width, int height) {
  for (int i = 1; i < fx.numParams(); ++i) {
    PF_ParamDef& p = fx.param(i);
    switch (p.param_type) {
      case PF_Param_FLOAT_SLIDER:
        p.u.fs_d.value = in.hostileDouble(p.u.fs_d.valid_min, p.u.fs_d.valid_max);
        break;
      case PF_Param_POPUP:
        p.u.pd.value = in.hostilePopup(p.u.pd.num_choices);
        break;
      case PF_Param_CHECKBOX:
        p.u.bd.value = in.flag() ? in.take<int32_t>() : 0;
        break;
      case PF_Param_COLOR:
        p.u.cd.value = in.take<PF_Pixel>();
        break;
      case PF_Param_POINT:
        if (in.flag()) {
          p.u.td.x_value = in.take<int32_t>();
          p.u.td.y_value = in.take<int32_t>();
        } else {
          p.u.td.x_value = in.intIn(-4, width + 4) << 16;
          p.u.td.y_value = in.intIn(-4, height + 4) << 16;
        }
        break;
      case PF_Param_ARBITRARY_DATA:
        fuzzEffect().setCurve(in, -0.5f, 1.5f);
        break;
      default:
        break;
    }
  }
}

bool withinBudget(hostkit::EffectInstance& fx, const World& out, const hostkit::RenderRequest& r) {
  RenderSettings s = readRenderSettings(fx.paramArray());
  boundToValidRanges(s);
  FrameValues v;
  if (!deriveFrameValues(s, out.width(), out.height(), r.currentTime, r.timeStep, r.timeScale, v))
    return true;                 // refused before any work
  if (!v.gridFits) return true;  // refused before any work
  const int64_t cells = int64_t{v.gridWidth} * v.gridHeight;
  // The source analysis sums a window of up to (2r + 1)^2 cells, clipped to the grid, per cell.
  int64_t window = 0;
  if (v.emitter.image != EmitterPlan::Image::None) {
    const double reach = std::min<double>(std::ceil(v.emitter.radius), 1e6);
    window = std::min<int64_t>(static_cast<int64_t>((2 * reach + 1) * (2 * reach + 1)), cells);
  }
  return cells * (int64_t{v.stepsToRun} + 1 + window / 64) <= kWorkBudget;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  FuzzEffect& effect = fuzzEffect();
  hostkit::EffectInstance& fx = *effect.fx;

  const Depth depth = in.flag() ? Depth::Sixteen : Depth::Eight;
  const int width = in.intIn(1, 40);
  const int height = in.intIn(1, 40);
  setParameters(fx, in, width, height);

  hostkit::RenderRequest request;
  switch (in.byte() % 4) {
    case 0:  // frame n at 30, 24, 29.97 or 60 frames per second
    case 1: {
      static constexpr A_long steps[] = {1, 1, 1001, 1};
      static constexpr A_u_long scales[] = {30, 24, 30000, 60};
      const int k = in.byte() % 4;
      request.timeStep = steps[k];
      request.timeScale = scales[k];
      request.currentTime = in.intIn(-2, 40) * steps[k];
      break;
    }
    default:
      request.currentTime = in.take<int32_t>();
      request.timeStep = in.take<int32_t>();
      request.timeScale = in.take<uint32_t>();
      break;
  }

  World input(width, height, depth);
  fillWorld(input, in);
  World texture(in.intIn(1, 24), in.intIn(1, 24), depth);
  const bool useTexture = in.flag();
  if (useTexture) fillWorld(texture, in);
  fx.setLayer(kParamTextureLayer, useTexture ? texture.def() : nullptr);

  World output(width, height, depth);
  request.input = input.def();
  request.output = output.def();
  if (!withinBudget(fx, output, request)) return -1;

  fx.render(request);
  effect.requireNoDiagnostics();
  if (depth == Depth::Sixteen) {
    for (A_long y = 0; y < height; ++y) {
      for (A_long x = 0; x < width; ++x) {
        const PF_Pixel16& p = output.pixel16(x, y);
        require(p.alpha <= 32768 && p.red <= 32768 && p.green <= 32768 && p.blue <= 32768,
                "a 16-bit channel brighter than full");
      }
    }
  }
  fx.setLayer(kParamTextureLayer, nullptr);
  return 0;
}
