/*
 * Shades a frame directly in the host's pixel memory, either pixel by pixel through two callbacks
 * or in bands of rows that several threads may take at once. For bands, a caller asks bandable
 * first, constructs a BandedFrame, and hands shadeBand to the host's iteration with bands() as the
 * count. Threads share no pixel writes, only atomic counters and the first stop error. Afterwards
 * called(), bandsDone() and stopped() tell whether the frame was completed.
 */
#include "render/HostGlue.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "shade/Compositing.h"
#include "shade/ShadeRows.h"

namespace tarnu {

namespace {

// The row functions read and write the host's rows as they are.
template <typename Ours, typename Hosts>
constexpr bool kSameLayout = sizeof(Ours) == sizeof(Hosts) &&
                             offsetof(Ours, alpha) == offsetof(Hosts, alpha) &&
                             offsetof(Ours, red) == offsetof(Hosts, red) &&
                             offsetof(Ours, green) == offsetof(Hosts, green) &&
                             offsetof(Ours, blue) == offsetof(Hosts, blue);
// A mismatch has to stop the build, because shadeRows casts the host's row pointers without
// converting anything. The pixel callbacks copy channel by channel and do not depend on it.
static_assert(kSameLayout<Pixel8, PF_Pixel8> && kSameLayout<Pixel16, PF_Pixel16>);

// A band holds about this many pixels: large enough that a call costs nothing beside its pixels,
// small enough that the host's threads share a frame evenly and thread 0 asks for an abort every
// few tens of microseconds of its work.
constexpr int32_t kBandPixels = 16384;
// Caps narrow frames: at 100 pixels wide, 16384 / 100 would give bands of 163 rows.
constexpr int32_t kMaxBandRows = 64;
// Pixels of a row shaded at a time where the layer does not cover the row.
constexpr int32_t kPiecePixels = 256;

bool usable(const PF_EffectWorld* world) {
  return world != nullptr && world->data != nullptr && world->width > 0 && world->height > 0;
}

bool deep(const PF_EffectWorld& world) { return (world.world_flags & PF_WorldFlag_DEEP) != 0; }

// The bytes a world's pixels span.
struct Span {
  std::uintptr_t begin;
  std::uintptr_t end;
};
// Half-open range. The last row counts only its pixels, not its padding up to rowbytes, hence
// height - 1 full rows plus one row of pixels.
Span spanOf(const PF_EffectWorld& world) {
  const std::size_t pixel = deep(world) ? sizeof(PF_Pixel16) : sizeof(PF_Pixel8);
  const auto begin = reinterpret_cast<std::uintptr_t>(world.data);
  return {begin, begin + std::uintptr_t(world.height - 1) * std::uintptr_t(world.rowbytes) +
                     std::uintptr_t(world.width) * pixel};
}

// Overloaded on the pixel type so that the shadeRows template reaches the row function of its
// depth.
void shadeRow(const ShadeContext& context, int32_t x, int32_t y, int32_t count, const Pixel8* in,
              Pixel8* out) {
  shadeRow8(context, x, y, count, in, out);
}
void shadeRow(const ShadeContext& context, int32_t x, int32_t y, int32_t count, const Pixel16* in,
              Pixel16* out) {
  shadeRow16(context, x, y, count, in, out);
}

}  // namespace

// The view points to the host's pixels without copying them, so it is valid only as long as they
// are.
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

// The input is copied before the output is written, so both may be the same pixel. The output is
// written even when an error is returned.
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

bool BandedFrame::bandable(const PF_EffectWorld* source, const PF_EffectWorld& output) {
  if (!usable(source)) return true;
  if (deep(*source) != deep(output)) return false;
  // In place is fine only with equal row strides: each row then overwrites just the pixels it was
  // read from, never a row another band has yet to read.
  if (source->data == output.data) return source->rowbytes == output.rowbytes;
  const Span in = spanOf(*source);
  const Span out = spanOf(output);
  return in.end <= out.begin || out.end <= in.begin;
}

// Keeps references to the context and output and the source pointer, so all must outlive the
// frame. The initialisers build on each other in member order: at 1920 x 1084, bandRows_ is 16384
// / 1920 = 8 and bands_ is 1091 / 8 = 136, the last band having 4 rows.
BandedFrame::BandedFrame(const ShadeContext& context, const PF_EffectWorld* source,
                         PF_EffectWorld& output, int32_t width, int32_t height, Check check,
                         void* checkContext)
    : context_(context),
      source_(usable(source) ? source : nullptr),
      output_(output),
      width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      bandRows_(std::clamp(kBandPixels / std::max(width_, 1), 1, kMaxBandRows)),
      bands_((height_ + bandRows_ - 1) / bandRows_),
      deep_(deep(output)),
      check_(check),
      checkContext_(checkContext) {}

PF_Err BandedFrame::shadeBand(void* refcon, A_long threadIndex, A_long band,
                              A_long /*iterations*/) {
  auto& frame = *static_cast<BandedFrame*>(refcon);
  frame.calls_.fetch_add(1, std::memory_order_acq_rel);
  if (band < 0 || band >= frame.bands_) return PF_Err_NONE;
  // Later bands get a plain cancel; the error that caused it stays readable through stopped().
  if (const PF_Err stop = frame.stopped(); stop != PF_Err_NONE) return PF_Interrupt_CANCEL;
  if (threadIndex == 0 && frame.check_ != nullptr) {
    const PF_Err err = frame.check_(frame.checkContext_,
                                    frame.rowsDone_.load(std::memory_order_relaxed), frame.height_);
    if (err != PF_Err_NONE) {
      PF_Err none = PF_Err_NONE;
      // Exchanges only while no error is stored, so the first one is kept.
      frame.stop_.compare_exchange_strong(none, err, std::memory_order_acq_rel);
      return err;
    }
  }
  const int32_t first = band * frame.bandRows_;
  const int32_t last = std::min(first + frame.bandRows_, frame.height_);
  if (frame.deep_) {
    frame.shadeRows<Pixel16>(first, last);
  } else {
    frame.shadeRows<Pixel8>(first, last);
  }
  // Counted only after shading, so a band that was stopped leaves bandsDone() short of bands().
  frame.rowsDone_.fetch_add(last - first, std::memory_order_relaxed);
  frame.bandsDone_.fetch_add(1, std::memory_order_acq_rel);
  return PF_Err_NONE;
}

template <typename Pixel>
void BandedFrame::shadeRows(int32_t first, int32_t last) const {
  // The layer's pixels reach this far into each row.
  const int32_t covered = source_ ? std::clamp<int32_t>(source_->width, 0, width_) : 0;
  for (int32_t y = first; y < last; ++y) {
    // Rows are stepped in bytes, since rowbytes may include padding.
    auto* out = reinterpret_cast<Pixel*>(static_cast<char*>(static_cast<void*>(output_.data)) +
                                         std::ptrdiff_t(y) * output_.rowbytes);
    const Pixel* in = nullptr;
    if (source_ && y < source_->height)
      in = reinterpret_cast<const Pixel*>(
          static_cast<const char*>(static_cast<const void*>(source_->data)) +
          std::ptrdiff_t(y) * source_->rowbytes);
    const int32_t direct = in ? covered : 0;
    if (direct > 0) shadeRow(context_, 0, y, direct, in, out);
    // Beyond the layer, transparent pixels.
    static constexpr Pixel kNone[kPiecePixels] = {};
    // With a 300-pixel layer row in a 1000-pixel frame, the pieces start at 300, 556 and 812, the
    // last 188 long. Each piece reads kNone from its start but passes its true x.
    for (int32_t x = direct; x < width_; x += kPiecePixels)
      shadeRow(context_, x, y, std::min(kPiecePixels, width_ - x), kNone, out + x);
  }
}

}  // namespace tarnu
