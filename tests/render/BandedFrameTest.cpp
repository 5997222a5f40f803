// The frame shaded in bands of rows under the host's iterate_generic: the bits of the pixel
// functions for every pixel whatever the layer, the order of the bands and the threads, the
// host asked on thread 0 alone, and a stop that ends the bands after it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "render/HostGlue.h"
#include "shade/InkShading.h"
#include "tests/shade/ShadeFixtures.h"

namespace tarnu {
namespace {

// A world of its own pixels, rows padded past the width.
struct Canvas {
  Canvas(const Canvas&) = delete;
  Canvas(A_long width, A_long height, bool deep)
      : pixelBytes(deep ? sizeof(PF_Pixel16) : sizeof(PF_Pixel8)),
        bytes(std::size_t(height) * std::size_t(width + 3) * pixelBytes, std::byte{0xA5}) {
    def.width = width;
    def.height = height;
    def.rowbytes = A_long((width + 3) * pixelBytes);
    def.world_flags = deep ? PF_WorldFlag_DEEP : 0;
    def.data = reinterpret_cast<PF_PixelPtr>(bytes.data());
  }
  std::byte* row(A_long y) { return bytes.data() + std::size_t(y) * std::size_t(def.rowbytes); }
  std::size_t pixelBytes;
  std::vector<std::byte> bytes;
  PF_EffectWorld def{};
};

PF_Pixel8 layer8(A_long x, A_long y) {
  return {A_u_char(x * 7 + y), A_u_char(x * 13), A_u_char(255 - y * 9), A_u_char(x ^ y)};
}
PF_Pixel16 layer16(A_long x, A_long y) {
  return {A_u_short(std::min(32768, x * 900 + y * 37)), A_u_short(x * 811),
          A_u_short(std::max(0, 32768 - y * 2900)), A_u_short((x ^ y) * 1000)};
}

void paint(Canvas& c) {
  for (A_long y = 0; y < c.def.height; ++y)
    for (A_long x = 0; x < c.def.width; ++x) {
      if (c.def.world_flags & PF_WorldFlag_DEEP) {
        const PF_Pixel16 p = layer16(x, y);
        std::memcpy(c.row(y) + x * sizeof p, &p, sizeof p);
      } else {
        const PF_Pixel8 p = layer8(x, y);
        std::memcpy(c.row(y) + x * sizeof p, &p, sizeof p);
      }
    }
}

// What the host's pixel iterate writes: the pixel function of the layer's pixel at each place, or
// of a transparent one where the layer has none.
void shadeByPixels(const ShadeContext& context, const PF_EffectWorld* layer, Canvas& out) {
  const bool usable = layer && layer->data && layer->width > 0 && layer->height > 0;
  auto* refcon = const_cast<ShadeContext*>(&context);
  for (A_long y = 0; y < out.def.height; ++y)
    for (A_long x = 0; x < out.def.width; ++x) {
      const bool inside = usable && x < layer->width && y < layer->height;
      const auto* from = inside ? reinterpret_cast<const std::byte*>(layer->data) +
                                      std::size_t(y) * std::size_t(layer->rowbytes)
                                : nullptr;
      if (out.def.world_flags & PF_WorldFlag_DEEP) {
        PF_Pixel16 in{};
        if (from) std::memcpy(&in, from + x * sizeof in, sizeof in);
        PF_Pixel16 result;
        ASSERT_EQ(iteratePixel16(refcon, x, y, &in, &result), PF_Err_NONE);
        std::memcpy(out.row(y) + x * sizeof result, &result, sizeof result);
      } else {
        PF_Pixel8 in{};
        if (from) std::memcpy(&in, from + x * sizeof in, sizeof in);
        PF_Pixel8 result;
        ASSERT_EQ(iteratePixel8(refcon, x, y, &in, &result), PF_Err_NONE);
        std::memcpy(out.row(y) + x * sizeof result, &result, sizeof result);
      }
    }
}

// iterate_generic as a host may serve it: the bands in a shuffled order on `threads` threads,
// thread_index 0 the calling one.
PF_Err serveBands(BandedFrame& frame, int threads, unsigned seed) {
  std::vector<A_long> order(std::size_t(frame.bands()));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  std::atomic<std::size_t> next{0};
  std::atomic<PF_Err> first{PF_Err_NONE};
  const auto worker = [&](A_long thread) {
    for (std::size_t k; (k = next.fetch_add(1)) < order.size();) {
      const PF_Err err = BandedFrame::shadeBand(&frame, thread, order[k], frame.bands());
      PF_Err none = PF_Err_NONE;
      if (err != PF_Err_NONE) first.compare_exchange_strong(none, err);
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(worker, t);
  worker(0);
  for (std::thread& t : pool) t.join();
  return first.load();
}

ShadeContext contextFor(testing::DyeField& dye, CompositeMode mode, int32_t width, int32_t height) {
  RenderSettings settings = testing::defaultShadeSettings();
  settings.bloomRadius = 10;
  settings.rimWidth = 20;
  settings.compositeMode = mode;
  ShadeContext context;
  fillShadeContext(context, settings, testing::frameFor(settings, width, height), &dye.field,
                   nullptr, nullptr);
  return context;
}

testing::DyeField inkedDye() {
  testing::DyeField dye(19, 7);
  for (std::size_t i = 0; i < dye.red.size(); ++i) {
    dye.red[i] = float(i % 7) / 6.0f;
    dye.green[i] = float(i % 5) / 4.0f;
    dye.blue[i] = float(i % 3) / 2.0f;
  }
  dye.setBloom(0.3f);
  return dye;
}

TEST(BandedFrame, EveryBandGivesThePixelFunctionsBits) {
  enum class Layer { kSame, kNarrowShort, kLarger, kNone, kWithoutPixels, kInPlace };
  struct Case {
    const char* name;
    Layer layer;
    A_long width, height;  // the layer's own, where it has its own
  };
  // An odd width, and a wide one whose bands hold several rows each.
  struct Size {
    A_long width, height;
  };
  const Size sizes[] = {{37, 11}, {1500, 23}};
  testing::DyeField dye = inkedDye();
  for (const Size size : sizes) {
    const Case cases[] = {
        {"a layer of the output's size", Layer::kSame, size.width, size.height},
        {"a narrower, shorter layer", Layer::kNarrowShort, size.width / 2 + 1, size.height - 4},
        {"a larger layer", Layer::kLarger, size.width + 9, size.height + 5},
        {"no layer", Layer::kNone, 0, 0},
        {"a layer without pixels", Layer::kWithoutPixels, size.width, size.height},
        {"in place", Layer::kInPlace, 0, 0},
    };
    for (const bool deep : {false, true}) {
      for (int32_t mode = 1; mode <= 7; mode += 3) {
        const ShadeContext context =
            contextFor(dye, static_cast<CompositeMode>(mode), size.width, size.height);
        for (const Case& c : cases) {
          for (const int threads : {1, 3}) {
            SCOPED_TRACE(::testing::Message()
                         << c.name << ", " << size.width << "x" << size.height << ", deep " << deep
                         << ", mode " << mode << ", " << threads << " threads");
            Canvas own(std::max<A_long>(c.width, 1), std::max<A_long>(c.height, 1), deep);
            paint(own);
            Canvas want(size.width, size.height, deep);
            Canvas got(size.width, size.height, deep);
            PF_EffectWorld layer = own.def;
            const PF_EffectWorld* layerArg = &layer;
            if (c.layer == Layer::kNone) layerArg = nullptr;
            if (c.layer == Layer::kWithoutPixels) layer.data = nullptr;
            if (c.layer == Layer::kInPlace) {
              // The pixel iterate reads each pixel before it writes it.
              Canvas before(size.width, size.height, deep);
              paint(before);
              paint(got);
              layer = got.def;
              shadeByPixels(context, &before.def, want);
            } else {
              shadeByPixels(context, layerArg, want);
            }
            ASSERT_TRUE(BandedFrame::bandable(layerArg, got.def));
            BandedFrame frame(context, layerArg, got.def, size.width, size.height, nullptr,
                              nullptr);
            ASSERT_EQ(serveBands(frame, threads, unsigned(mode)), PF_Err_NONE);
            EXPECT_EQ(frame.bandsDone(), frame.bands());
            EXPECT_TRUE(got.bytes == want.bytes);
          }
        }
      }
    }
  }
}

// A layer whose pixels reach into the output's other than as the same ones, or of the other depth,
// goes pixel by pixel; one apart from it, or the same pixels, in bands.
TEST(BandedFrame, OnlyASourceApartFromTheOutputOrTheSamePixelsIsBanded) {
  Canvas canvas(20, 9, false);
  PF_EffectWorld output = canvas.def;
  output.width = 10;
  const auto shifted = [&](A_long pixels) {
    PF_EffectWorld w = output;
    w.data = reinterpret_cast<PF_PixelPtr>(canvas.bytes.data() + pixels * 4);
    return w;
  };
  Canvas deep(10, 9, true);
  Canvas apart(10, 9, false);
  const PF_EffectWorld oneOn = shifted(1);
  PF_EffectWorld otherRows = output;
  otherRows.rowbytes /= 2;
  EXPECT_FALSE(BandedFrame::bandable(&oneOn, output));
  EXPECT_FALSE(BandedFrame::bandable(&otherRows, output));
  EXPECT_FALSE(BandedFrame::bandable(&deep.def, output));
  EXPECT_TRUE(BandedFrame::bandable(&output, output));
  EXPECT_TRUE(BandedFrame::bandable(&apart.def, output));
  EXPECT_TRUE(BandedFrame::bandable(nullptr, output));
}

// Thread 0 alone asks before each of its bands, with the rows done so far; the first error it is
// given stops the frame, and every band asked for after that answers PF_Interrupt_CANCEL.
TEST(BandedFrame, ThreadZeroAloneAsksAndItsStopEndsTheBands) {
  testing::DyeField dye = inkedDye();
  const ShadeContext context = contextFor(dye, CompositeMode{1}, 37, 1000);
  Canvas out(37, 1000, false);
  struct Asked {
    std::thread::id caller = std::this_thread::get_id();
    int calls = 0;
    bool elsewhere = false;
    int32_t lastRows = -1;
    int32_t rows = 0;
  } asked;
  const BandedFrame::Check check = [](void* context, int32_t rowsDone, int32_t rows) -> PF_Err {
    auto& a = *static_cast<Asked*>(context);
    if (std::this_thread::get_id() != a.caller) a.elsewhere = true;
    a.lastRows = rowsDone;
    a.rows = rows;
    return ++a.calls == 3 ? PF_Interrupt_CANCEL : PF_Err_NONE;
  };
  BandedFrame frame(context, nullptr, out.def, 37, 1000, check, &asked);
  ASSERT_GT(frame.bands(), 6);
  // In order on the calling thread: bands 0 and 1 are shaded, band 2 is stopped by its check.
  for (A_long band = 0; band < 2; ++band)
    EXPECT_EQ(BandedFrame::shadeBand(&frame, 0, band, frame.bands()), PF_Err_NONE);
  // Another thread never asks.
  std::thread([&] {
    EXPECT_EQ(BandedFrame::shadeBand(&frame, 1, 5, frame.bands()), PF_Err_NONE);
  }).join();
  EXPECT_EQ(BandedFrame::shadeBand(&frame, 0, 2, frame.bands()), PF_Interrupt_CANCEL);
  EXPECT_EQ(frame.stopped(), PF_Interrupt_CANCEL);
  EXPECT_EQ(BandedFrame::shadeBand(&frame, 1, 3, frame.bands()), PF_Interrupt_CANCEL);
  EXPECT_EQ(BandedFrame::shadeBand(&frame, 0, 4, frame.bands()), PF_Interrupt_CANCEL);
  EXPECT_EQ(asked.calls, 3);
  EXPECT_FALSE(asked.elsewhere);
  EXPECT_EQ(asked.rows, 1000);
  // Bands of 64 rows at this width: bands 0, 1 and 5 were done when band 2 asked.
  EXPECT_EQ(frame.bands(), 16);
  EXPECT_EQ(asked.lastRows, 3 * 64);
  EXPECT_EQ(frame.bandsDone(), 3);
  EXPECT_TRUE(frame.called());
}

}  // namespace
}  // namespace tarnu
