#pragma once

// The host's records as the pipeline takes them, for the render driver and for anything that
// drives the pipeline with the host's own layers and iterate.

#include <atomic>
#include <cstdint>

#include "model/Pixel.h"
#include "platform/ae/EffectApi.h"
#include "shade/InkShading.h"

namespace tarnu {

// A host layer as the pipeline reads it.
LayerView viewOf(const PF_LayerDef& world);

// The host's pixel callbacks: refcon is the frame's ShadeContext, and each pixel goes to the
// host-free pixel functions.
PF_Err iteratePixel8(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err iteratePixel16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);

// A frame shaded a band of rows at a time, on whichever threads the host's iterate_generic calls
// shadeBand from: rows (whole rows of the output, left to right) in the lanes of the row
// functions, the same pixels the pixel callbacks give. Every pixel of the output is written once;
// each band reads the layer row it covers, or a transparent pixel where the layer has none, as
// the host's pixel iterate hands them.
class BandedFrame {
 public:
  // Asked by the band calls of thread 0 alone, before each of its bands, with the rows done of the
  // frame's rows: PF_Err_NONE to go on, or the error that stops the frame.
  using Check = PF_Err (*)(void* context, int32_t rowsDone, int32_t rows);

  // Whether the frame can be shaded in bands: a source that overlaps the output other than as the
  // same pixels goes pixel by pixel, in the order such an overlap may see.
  static bool bandable(const PF_EffectWorld* source, const PF_EffectWorld& output);

  // The output's rows [0, height) of its first width pixels, from the layer source (null: none).
  BandedFrame(const ShadeContext& context, const PF_EffectWorld* source, PF_EffectWorld& output,
              int32_t width, int32_t height, Check check, void* checkContext);

  // Bands for iterate_generic's iterations.
  int32_t bands() const { return bands_; }
  // The iterate_generic function; refcon is the BandedFrame. Returns the error that stopped the
  // frame (a check's, or PF_Interrupt_CANCEL to the bands after it).
  static PF_Err shadeBand(void* refcon, A_long threadIndex, A_long band, A_long iterations);

  // Whether iterate_generic called shadeBand at all, and how many bands were shaded whole.
  bool called() const { return calls_.load(std::memory_order_acquire) > 0; }
  int32_t bandsDone() const { return bandsDone_.load(std::memory_order_acquire); }
  // The error that stopped the frame, PF_Err_NONE while none did.
  PF_Err stopped() const { return stop_.load(std::memory_order_acquire); }

 private:
  template <typename Pixel>
  void shadeRows(int32_t first, int32_t last) const;

  const ShadeContext& context_;
  const PF_EffectWorld* source_;
  PF_EffectWorld& output_;
  int32_t width_;
  int32_t height_;
  int32_t bandRows_;
  int32_t bands_;
  bool deep_;
  Check check_;
  void* checkContext_;
  std::atomic<int32_t> calls_{0};
  std::atomic<int32_t> bandsDone_{0};
  std::atomic<int32_t> rowsDone_{0};
  std::atomic<PF_Err> stop_{PF_Err_NONE};
};

}  // namespace tarnu
