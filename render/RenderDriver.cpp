#include "render/RenderDriver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "curve/AppearanceCurve.h"
#include "model/ParamTable.h"
#include "platform/ae/EffectSuites.h"
#include "platform/ae/HostServices.h"
#include "render/FrameDerivation.h"
#include "render/FramePipeline.h"
#include "render/HostGlue.h"
#include "render/ReadRenderSettings.h"
#include "render/SimulationCache.h"
#include "solver/ComputeDevice.h"
#include "solver/CoreBudget.h"

namespace tarnu {

namespace {

// create_solver's solver, taken from the kept ones where it would be a CPU solver.
std::unique_ptr<ISolver> keptOrNewSolver(Processing mode, int width, int height) {
  if (mode == Processing::Cpu || !cuda_available()) {
    if (std::unique_ptr<ISolver> kept = SolverPool::shared().take(width, height)) return kept;
  }
  return create_solver(mode, width, height);
}

// Locks the Appearance Curve's handle for as long as it is in scope.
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

// The Appearance Curve as the shading uses it, read under the handle's lock; none when the
// handle cannot be locked.
std::optional<AppearanceCurve> storedCurve(const PF_InData* in_data, const PF_ParamDef* param) {
  const LockedCurve locked(in_data, param->u.arb_d.value);
  if (locked.curve() == nullptr) return std::nullopt;
  AppearanceCurve stored;
  std::memcpy(&stored, locked.curve(), sizeof stored);
  return usableCurve(stored);
}

// The host's interrupt callbacks as the pipeline's watch, and the render's seat in the core
// budget, which it gives up while it waits for another render. Progress runs over the simulation's
// steps, then the output's rows. Only the render's own thread calls the host.
class HostWatch final : public FrameWatch {
 public:
  HostWatch(const PF_InData* in_data, int32_t rows) : in_data_(in_data), rows_(rows) {}

  // Waits for a seat; false when the host stopped the render first.
  bool takeSeat() {
    seat_ = CoreBudget::shared().take([this] { return whileWaiting(); });
    return static_cast<bool>(seat_);
  }

  bool onStep(int32_t done, int32_t total) override {
    steps_ = total;
    return report(done);
  }
  void waitBegins() override { seat_.release(); }
  bool whileWaiting() override { return ask(in_data_->inter.abort); }
  bool waitEnds() override { return takeSeat(); }

  // Before a band of rows.
  static PF_Err beforeBand(void* context, int32_t rowsDone, int32_t /*rows*/) {
    auto& watch = *static_cast<HostWatch*>(context);
    return watch.report(watch.steps_ + rowsDone) ? PF_Err_NONE : watch.stop_;
  }

  // The whole frame done. An interruption now comes too late to stop anything.
  void finished() {
    if (const auto progress = in_data_->inter.progress; progress != nullptr) {
      const auto total = static_cast<A_long>(std::min<int64_t>(int64_t{steps_} + rows_, INT32_MAX));
      progress(in_data_->effect_ref, total, total);
    }
  }

  // What stopped the render, PF_Interrupt_CANCEL where the host gave no code.
  PF_Err stopCode() const { return stop_ != PF_Err_NONE ? stop_ : PF_Interrupt_CANCEL; }

 private:
  // Asks inter.abort, then tells inter.progress; false once either answers an error.
  bool report(int64_t done) {
    if (!ask(in_data_->inter.abort)) return false;
    const auto progress = in_data_->inter.progress;
    if (progress == nullptr) return true;
    const int64_t total = int64_t{steps_} + rows_;
    const auto scale = [total](int64_t v) {
      // The host's counts are 32-bit.
      return static_cast<A_long>(total > INT32_MAX ? v * INT32_MAX / total : v);
    };
    return keep(progress(in_data_->effect_ref, scale(done), scale(total)));
  }
  bool ask(PF_Err (*abort)(PF_ProgPtr)) {
    return abort == nullptr || keep(abort(in_data_->effect_ref));
  }
  bool keep(PF_Err err) {
    if (err == PF_Err_NONE) return true;
    stop_ = err;
    return false;
  }

  const PF_InData* in_data_;
  int32_t rows_;
  int32_t steps_ = 0;
  PF_Err stop_ = PF_Err_NONE;
  CoreBudget::Seat seat_;
};

// Zeroes the frame's pixels: a render that stops leaves nothing that looks like a frame.
void clearOutput(PF_LayerDef& output, int32_t width, int32_t height) {
  const std::size_t pixel =
      (output.world_flags & PF_WorldFlag_DEEP) != 0 ? sizeof(PF_Pixel16) : sizeof(PF_Pixel8);
  if (output.data == nullptr || width <= 0) return;
  for (int32_t y = 0; y < height; ++y)
    std::memset(
        static_cast<char*>(static_cast<void*>(output.data)) + std::ptrdiff_t(y) * output.rowbytes,
        0, std::size_t(width) * pixel);
}

// The shading of every output pixel: in bands through the host's iterate_generic where it serves
// it, else pixel by pixel through the depth's iterate suite, with the same pixels.
PF_Err shadeOutput(PF_InData* in_data, SuiteCache& suites, const ShadeContext& context,
                   PF_EffectWorld* input, PF_LayerDef& output, int32_t width, int32_t height,
                   HostWatch& watch) {
  const bool deep = (output.world_flags & PF_WorldFlag_DEEP) != 0;
  const auto* generic =
      suites.tryGet<PF_Iterate8Suite2>(kPFIterate8Suite, kPFIterate8SuiteVersion2);
  if (generic != nullptr && generic->iterate_generic != nullptr &&
      BandedFrame::bandable(input, output)) {
    BandedFrame frame(context, input, output, width, height, &HostWatch::beforeBand, &watch);
    const PF_Err err = generic->iterate_generic(frame.bands(), &frame, &BandedFrame::shadeBand);
    if (frame.stopped() != PF_Err_NONE) return frame.stopped();
    // A host that does not serve it says so without calling: then pixel by pixel.
    const bool unserved = err == PF_Err_BAD_CALLBACK_PARAM || err == PF_Err_INVALID_CALLBACK;
    if (!unserved || frame.called()) return err;
  }
  const PF_Rect area{0, 0, width, height};
  auto* refcon = const_cast<ShadeContext*>(&context);
  if (deep) {
    const auto& iterate16 =
        suites.get<PF_iterate16Suite2>(kPFIterate16Suite, kPFIterate16SuiteVersion2);
    return iterate16.iterate(in_data, 0, height, input, &area, refcon, iteratePixel16, &output);
  }
  const auto& iterate8 = suites.get<PF_Iterate8Suite2>(kPFIterate8Suite, kPFIterate8SuiteVersion2);
  return iterate8.iterate(in_data, 0, height, input, &area, refcon, iteratePixel8, &output);
}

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
  // Refused like any allocation that cannot be had, before anything is allocated.
  if (!frame.gridFits) return PF_Err_OUT_OF_MEMORY;

  const int32_t width = frame.outputWidth;
  const int32_t height = frame.outputHeight;
  HostWatch watch(in_data, height);
  const auto stop = [&] {
    clearOutput(*output, width, height);
    return watch.stopCode();
  };
  if (!watch.takeSeat()) return stop();

  // The host's records the pipeline reads, taken before it runs: the two layers, and the curve
  // copied out of its handle.
  const LayerView layer = viewOf(params[kParamInputLayer]->u.ld);
  LayerView texture;
  const LayerView* texturePtr = nullptr;
  if (const PF_LayerDef& world = params[kParamTextureLayer]->u.ld; world.data != nullptr) {
    texture = viewOf(world);
    texturePtr = &texture;
  }
  const std::optional<AppearanceCurve> curve =
      settings.useAppearanceCurve ? storedCurve(in_data, params[kParamAppearanceCurve])
                                  : std::nullopt;

  SimulatedFrame simulated;
  try {
    FrameInputs inputs;
    prepareFrameInputs(inputs, frame, &layer);
    simulated = simulateFrame(inputs, &SimulationCache::shared(), keptOrNewSolver, &watch);
  } catch (const FrameStopped&) {
    return stop();
  }
  if (!simulated.solver) return PF_Err_OUT_OF_MEMORY;
  // The solver is kept for the next frame once this one is shaded and iterated.
  const SolverPool::GiveBack keepSolver{&simulated.solver};
  const ShadedFramePool::Lease shaded = ShadedFramePool::shared().take();
  shadeFrameInto(*shaded, settings, frame, *simulated.solver, curve ? &*curve : nullptr,
                 texturePtr);

  output->extent_hint = PF_Rect{0, 0, width, height};
  const PF_Err err = shadeOutput(in_data, suites, shaded->context, &params[kParamInputLayer]->u.ld,
                                 *output, width, height, watch);
  if (err != PF_Err_NONE) {
    clearOutput(*output, width, height);
    return err;
  }
  watch.finished();
  return PF_Err_NONE;
}

}  // namespace tarnu
