#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

#include "app/hostkit/EffectInstance.h"
#include "app/hostkit/Iterate.h"
#include "tests/hostkit/FakeEffect.h"

namespace tarnu::hostkit {
namespace {

using namespace fake;

// A source pixel that tells where it came from.
PF_Pixel8 marker8(A_long x, A_long y) {
  return {A_u_char(200 + (x + y) % 50), A_u_char(x), A_u_char(y), 7};
}
PF_Pixel16 marker16(A_long x, A_long y) {
  return {A_u_short(32768 - x - y), A_u_short(100 * x + 1), A_u_short(100 * y + 2), 9};
}

class IterateTest : public ::testing::TestWithParam<std::tuple<Depth, int>> {
 protected:
  void SetUp() override { resetKnobs(); }
  void TearDown() override { resetKnobs(); }
};

// The output is larger than the input (by an odd width, so rows are padded) and pre-filled;
// every output pixel must be seen exactly once and receive the input pixel at its place, or
// transparent zero outside the input.
TEST_P(IterateTest, RenderVisitsEveryPixelOnceWithTheInputPixelAtItsPlace) {
  const auto [depth, threads] = GetParam();
  Host host;
  host.setIterateThreads(threads);
  EffectInstance fx(host, Module::fromEntry(fake::EffectMain));
  ASSERT_EQ(fx.setup(), PF_Err_NONE);

  const A_long w = 37, h = 23, inW = 20, inH = 15;
  World input(inW, inH, depth);
  World output(w, h, depth);
  ASSERT_GT(output.rowbytes(), w * (depth == Depth::Sixteen ? 8 : 4));
  for (A_long y = 0; y < inH; ++y)
    for (A_long x = 0; x < inW; ++x) {
      if (depth == Depth::Sixteen)
        input.pixel16(x, y) = marker16(x, y);
      else
        input.pixel8(x, y) = marker8(x, y);
    }
  if (depth == Depth::Sixteen)
    output.fill(PF_Pixel16{1, 1, 1, 1});
  else
    output.fill(PF_Pixel8{1, 1, 1, 1});

  std::vector<std::atomic<int>> visits(std::size_t(w * h));
  knobs().visits = &visits;
  knobs().visitWidth = w;
  ASSERT_EQ(fx.render({input.def(), output.def(), 0, 1, 30}), PF_Err_NONE);

  for (A_long y = 0; y < h; ++y) {
    for (A_long x = 0; x < w; ++x) {
      SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
      ASSERT_EQ(visits[std::size_t(y * w + x)].load(), 1);
      const bool inside = x < inW && y < inH;
      if (depth == Depth::Sixteen) {
        const PF_Pixel16 want = inside ? marker16(x, y) : PF_Pixel16{};
        const PF_Pixel16 got = output.pixel16(x, y);
        ASSERT_EQ(std::tie(got.alpha, got.red, got.green, got.blue),
                  std::tie(want.alpha, want.red, want.green, want.blue));
      } else {
        const PF_Pixel8 want = inside ? marker8(x, y) : PF_Pixel8{};
        const PF_Pixel8 got = output.pixel8(x, y);
        ASSERT_EQ(std::tie(got.alpha, got.red, got.green, got.blue),
                  std::tie(want.alpha, want.red, want.green, want.blue));
      }
    }
  }
  EXPECT_EQ(host.diagnostics().count(), 0u);
}

// Two failing pixels on different rows: the error of the upper one is the result whatever the
// thread count, and every row above it was completed.
TEST_P(IterateTest, FirstErrorInRowOrderIsReturned) {
  const auto [depth, threads] = GetParam();
  Host host;
  host.setIterateThreads(threads);
  EffectInstance fx(host, Module::fromEntry(fake::EffectMain));
  ASSERT_EQ(fx.setup(), PF_Err_NONE);
  const A_long w = 9, h = 40;
  World output(w, h, depth);
  std::vector<std::atomic<int>> visits(std::size_t(w * h));
  knobs().visits = &visits;
  knobs().visitWidth = w;
  knobs().pixelFaults = {{4, 30, 91}, {2, 11, 77}};
  EXPECT_EQ(fx.render({nullptr, output.def(), 0, 1, 30}), 77);
  for (A_long y = 0; y < 11; ++y)
    for (A_long x = 0; x < w; ++x) EXPECT_EQ(visits[std::size_t(y * w + x)].load(), 1);
  EXPECT_EQ(visits[std::size_t(11 * w + 3)].load(), 0);
}

INSTANTIATE_TEST_SUITE_P(DepthsAndThreads, IterateTest,
                         ::testing::Combine(::testing::Values(Depth::Eight, Depth::Sixteen),
                                            ::testing::Values(1, 3)));

PF_Err markVisit(void* refcon, A_long x, A_long y, PF_Pixel8*, PF_Pixel8* out) {
  auto* grid = static_cast<std::vector<std::atomic<int>>*>(refcon);
  (*grid)[std::size_t(y * 10 + x)]++;
  out->red = 1;
  return PF_Err_NONE;
}

TEST(IterateAreaTest, OnlyTheAreaClippedToTheDestinationIsVisited) {
  struct Case {
    PF_Rect area;
    PF_Rect visited;
  };
  const Case cases[] = {
      {{3, 2, 7, 5}, {3, 2, 7, 5}},
      {{-4, -1, 3, 20}, {0, 0, 3, 8}},
      {{8, 6, 30, 30}, {8, 6, 10, 8}},
      {{5, 5, 5, 7}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 3}) {
      World dst(10, 8, Depth::Eight);
      std::vector<std::atomic<int>> grid(80);
      EXPECT_EQ(iteratePixels(threads, nullptr, &c.area, &grid, markVisit, dst.def()), 0);
      for (A_long y = 0; y < 8; ++y)
        for (A_long x = 0; x < 10; ++x) {
          const bool inside = x >= c.visited.left && x < c.visited.right && y >= c.visited.top &&
                              y < c.visited.bottom;
          EXPECT_EQ(grid[std::size_t(y * 10 + x)].load(), inside ? 1 : 0);
          EXPECT_EQ(dst.pixel8(x, y).red, inside ? 1 : 0);
        }
    }
  }
}

TEST(IterateAreaTest, WrongDepthOrMissingArgumentsAreRefused) {
  World deep(4, 4, Depth::Sixteen);
  World shallow(4, 4, Depth::Eight);
  std::vector<std::atomic<int>> grid(80);
  EXPECT_EQ(iteratePixels(1, nullptr, nullptr, &grid, markVisit, deep.def()),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(iteratePixels(1, deep.def(), nullptr, &grid, markVisit, shallow.def()),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(iteratePixels(1, nullptr, nullptr, &grid, PF_IteratePixel8Func{}, shallow.def()),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(iteratePixels(1, nullptr, nullptr, &grid, markVisit, nullptr),
            PF_Err_BAD_CALLBACK_PARAM);
  for (const auto& count : grid) EXPECT_EQ(count.load(), 0);
}

TEST(ConcurrentRenderTest, FramesRenderedAtOnceEachGetTheirOwnInput) {
  resetKnobs();
  Host host;
  host.setIterateThreads(2);
  EffectInstance fx(host, Module::fromEntry(fake::EffectMain));
  ASSERT_EQ(fx.setup(), PF_Err_NONE);
  constexpr int kFrames = 4;
  std::vector<World> inputs, outputs;
  for (int f = 0; f < kFrames; ++f) {
    inputs.emplace_back(16 + f, 9, Depth::Eight);
    inputs.back().fill(PF_Pixel8{255, A_u_char(10 * f), 0, 0});
    outputs.emplace_back(16 + f, 9, Depth::Eight);
  }
  std::vector<PF_Err> results(kFrames, -1);
  std::vector<std::thread> threads;
  for (int f = 0; f < kFrames; ++f)
    threads.emplace_back([&, f] {
      results[f] = fx.render({inputs[f].def(), outputs[f].def(), f, 1, 30});
    });
  for (std::thread& t : threads) t.join();
  for (int f = 0; f < kFrames; ++f) {
    EXPECT_EQ(results[f], PF_Err_NONE);
    for (A_long y = 0; y < 9; ++y)
      for (A_long x = 0; x < 16 + f; ++x) ASSERT_EQ(outputs[f].pixel8(x, y).red, 10 * f);
  }
  EXPECT_EQ(fx.param(kInput).u.ld.data, nullptr);
  EXPECT_EQ(host.suites().outstanding(), 0);
  EXPECT_EQ(host.diagnostics().count(), 0u);
}

TEST(IterateAreaTest, SuiteOverAWorldOfTheOtherDepthIsReportedToTheHost) {
  resetKnobs();
  Host host;
  EffectInstance fx(host, Module::fromEntry(fake::EffectMain));
  ASSERT_EQ(fx.setup(), PF_Err_NONE);
  World deepInput(4, 4, Depth::Sixteen);
  World output(4, 4, Depth::Eight);
  EXPECT_EQ(fx.render({deepInput.def(), output.def(), 0, 1, 30}), PF_Err_BAD_CALLBACK_PARAM);
  ASSERT_EQ(host.diagnostics().count(), 1u);
  EXPECT_NE(host.diagnostics().messages()[0].find("PF Iterate8 Suite"), std::string::npos);
}

}  // namespace
}  // namespace tarnu::hostkit
