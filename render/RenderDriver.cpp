#include "render/RenderDriver.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "curve/AppearanceCurve.h"
#include "model/ParamTable.h"
#include "platform/ae/EffectSuites.h"
#include "platform/ae/HostServices.h"
#include "render/FrameDerivation.h"
#include "render/FramePipeline.h"
#include "render/ReadRenderSettings.h"
#include "render/SimulationCache.h"
#include "shade/BloomField.h"
#include "shade/Compositing.h"
#include "shade/InkShading.h"
#include "solver/ComputeDevice.h"
#include "solver/ISolver.h"

namespace tarnu {
namespace {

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

// The host's pixel callbacks, handing each pixel to the host-free pixel functions.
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

// Locks the Appearance Curve's handle for the length of the shading-context fill.
class LockedCurve {
 public:
  LockedCurve(const PF_InData* in_data, PF_ArbitraryH handle) : handle_(handle) {
    if (handle_ != nullptr && in_data->utils != nullptr) {
      utils_ = in_data->utils;
      curve_ = static_cast<const AppearanceCurve*>(utils_->host_lock_handle(handle_));
    }
  }
  ~LockedCurve() {
    if (curve_ != nullptr) utils_->host_unlock_handle(handle_);
  }
  LockedCurve(const LockedCurve&) = delete;
  LockedCurve& operator=(const LockedCurve&) = delete;

  const AppearanceCurve* curve() const { return curve_; }

 private:
  PF_ArbitraryH handle_;
  const PF_UtilCallbacks* utils_ = nullptr;
  const AppearanceCurve* curve_ = nullptr;
};

}  // namespace

PF_Err renderFrame(PF_InData* in_data, PF_OutData* /*out_data*/, PF_ParamDef* params[],
                   PF_LayerDef* output) {
  if (in_data == nullptr || params == nullptr || output == nullptr) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  SuiteCache suites(in_data->pica_basicP);

  RenderSettings settings = readRenderSettings(params);
  boundToValidRanges(settings);
  FrameValues frame;
  if (!deriveFrameValues(settings, output->width, output->height, in_data->current_time,
                         in_data->time_step, in_data->time_scale, frame)) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  const int32_t outputWidth = output->width;
  const int32_t outputHeight = output->height;
  // Refused like any allocation that cannot be had, before anything is allocated.
  if (!GridSize{frame.gridWidth, frame.gridHeight}.fits()) return PF_Err_OUT_OF_MEMORY;

  SimulatedFrame simulated;
  {
    FrameInputs inputs;
    const LayerView layer = viewOf(params[kParamInputLayer]->u.ld);
    prepareFrameInputs(inputs, settings, frame, outputWidth, outputHeight, &layer);
    simulated = simulateFrame(inputs, &SimulationCache::shared(), create_solver);
  }
  if (!simulated.solver) return PF_Err_OUT_OF_MEMORY;
  const ISolver& solver = *simulated.solver;

  BloomField bloom;
  buildBloomField(bloom, solver, static_cast<float>(settings.bloomRadius),
                  shadeEdgeEnabled(settings));

  LayerView texture;
  const LayerView* texturePtr = nullptr;
  if (const PF_LayerDef& world = params[kParamTextureLayer]->u.ld; world.data != nullptr) {
    texture = viewOf(world);
    texturePtr = &texture;
  }
  auto context = std::make_unique<ShadeContext>();
  {
    const AppearanceCurve* curve = nullptr;
    AppearanceCurve usable;
    if (settings.useAppearanceCurve) {
      const LockedCurve locked(in_data, params[kParamAppearanceCurve]->u.arb_d.value);
      if (locked.curve() != nullptr) {
        AppearanceCurve stored;
        std::memcpy(&stored, locked.curve(), sizeof stored);
        usable = usableCurve(stored);
        curve = &usable;
      }
    }
    fillShadeContext(*context, settings, &bloom, outputWidth, outputHeight, curve, texturePtr);
  }

  const PF_Rect area{0, 0, outputWidth, outputHeight};
  output->extent_hint = area;
  PF_EffectWorld* input = &params[kParamInputLayer]->u.ld;
  if ((output->world_flags & PF_WorldFlag_DEEP) != 0) {
    const auto& iterate16 =
        suites.get<PF_iterate16Suite2>(kPFIterate16Suite, kPFIterate16SuiteVersion2);
    return iterate16.iterate(in_data, 0, outputHeight, input, &area, context.get(), iteratePixel16,
                             output);
  }
  const auto& iterate8 = suites.get<PF_Iterate8Suite2>(kPFIterate8Suite, kPFIterate8SuiteVersion2);
  return iterate8.iterate(in_data, 0, outputHeight, input, &area, context.get(), iteratePixel8,
                          output);
}

}  // namespace tarnu
