#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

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

// Counts the fake module's calls of its row and pixel functions.
class IterateCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    resetKnobs();
    knobs().rowCalls = &rowCalls;
    knobs().pixelCalls = &pixelCalls;
  }
  void TearDown() override { resetKnobs(); }

  static Module fakeModule(bool rows) {
    return Module::fromEntry(fake::EffectMain, "fake", rows ? fake::RowIterate : nullptr);
  }

  std::atomic<int> rowCalls{0};
  std::atomic<int> pixelCalls{0};
};

// Depth, iterate threads, and whether the fake module offers its row path.
class IterateTest : public IterateCalls,
                    public ::testing::WithParamInterface<std::tuple<Depth, int, bool>> {};

// The output is larger than the input (by an odd width, so rows are padded) and pre-filled;
// every output pixel must be seen exactly once and receive the input pixel at its place, or
// transparent zero outside the input, whether by pixels or by whole rows.
TEST_P(IterateTest, RenderVisitsEveryPixelOnceWithTheInputPixelAtItsPlace) {
  const auto [depth, threads, rows] = GetParam();
  Host host;
  host.setIterateThreads(threads);
  EffectInstance fx(host, fakeModule(rows));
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
  EXPECT_EQ(rowCalls.load(), rows ? h : 0);
  EXPECT_EQ(pixelCalls.load(), rows ? 0 : w * h);
  EXPECT_EQ(host.diagnostics().count(), 0u);
}

// Two failing pixels on different rows: the error of the upper one is the result whatever the
// thread count, and every row above it was completed.
TEST_P(IterateTest, FirstErrorInRowOrderIsReturned) {
  const auto [depth, threads, rows] = GetParam();
  Host host;
  host.setIterateThreads(threads);
  EffectInstance fx(host, fakeModule(rows));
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

INSTANTIATE_TEST_SUITE_P(DepthsThreadsAndRows, IterateTest,
                         ::testing::Combine(::testing::Values(Depth::Eight, Depth::Sixteen),
                                            ::testing::Values(1, 3), ::testing::Bool()));

// The row path is the host's choice: switched off, or for a pixel function the module has no row
// function for, every pixel goes through the pixel function.
TEST_F(IterateCalls, RowsOnlyWhereTheHostTakesThemAndTheModuleHasThem) {
  struct Case {
    const char* name;
    TarnuRowIterateEntryFunc rows;
    bool hostTakesRows;
    bool byRows;
  };
  // Answers, but knows none of the module's pixel functions.
  const TarnuRowIterateEntryFunc mapsNothing = [](TarnuRowIterateSuite* suite) {
    return answerRowIterate(
        suite, {sizeof(TarnuRowIterateSuite), kTarnuRowIterateVersion,
                [](PF_IteratePixel8Func) -> TarnuIterateRow8Func { return nullptr; },
                [](PF_IteratePixel16Func) -> TarnuIterateRow16Func { return nullptr; }});
  };
  const Case cases[] = {
      {"rows", fake::RowIterate, true, true},
      {"host switched rows off", fake::RowIterate, false, false},
      {"no row path", nullptr, true, false},
      {"no row function for this pixel function", mapsNothing, true, false},
  };
  for (const Case& c : cases) {
    for (const Depth depth : {Depth::Eight, Depth::Sixteen}) {
      SCOPED_TRACE(testing::Message() << c.name << ", depth " << int(depth));
      rowCalls = 0;
      pixelCalls = 0;
      Host host;
      host.setRowIteration(c.hostTakesRows);
      EffectInstance fx(host, Module::fromEntry(fake::EffectMain, "fake", c.rows));
      ASSERT_EQ(fx.setup(), PF_Err_NONE);
      World output(7, 5, depth);
      ASSERT_EQ(fx.render({nullptr, output.def(), 0, 1, 30}), PF_Err_NONE);
      EXPECT_EQ(rowCalls.load(), c.byRows ? 5 : 0);
      EXPECT_EQ(pixelCalls.load(), c.byRows ? 0 : 35);
    }
  }
}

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

// TARNU_INK_PER_PIXEL set to anything but empty or 0 makes a new Host iterate pixel by pixel.
TEST(RowIterationDefault, PixelByPixelWhenTheVariableIsSet) {
  struct Case {
    const char* value;  // null: unset
    bool rows;
  };
  const Case cases[] = {{nullptr, true}, {"", true}, {"0", true}, {"1", false}, {"yes", false}};
  const char* before = std::getenv("TARNU_INK_PER_PIXEL");
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  for (const Case& c : cases) {
    if (c.value)
      setenv("TARNU_INK_PER_PIXEL", c.value, 1);
    else
      unsetenv("TARNU_INK_PER_PIXEL");
    Host host;
    EXPECT_EQ(host.rowIteration(), c.rows) << (c.value ? c.value : "unset");
  }
  if (saved)
    setenv("TARNU_INK_PER_PIXEL", saved->c_str(), 1);
  else
    unsetenv("TARNU_INK_PER_PIXEL");
}

// A pixel function whose result shows the place and the pixel it was given, and its row function,
// which counts its calls in refcon. Like a vector kernel, the row function reads its whole input
// before it writes.
PF_Pixel8 mixed(A_long x, A_long y, const PF_Pixel8& p) {
  return {A_u_char(p.alpha ^ x), A_u_char(p.red + 3 * y), A_u_char(p.green ^ (x * y)),
          A_u_char(p.blue + x + 1)};
}
PF_Pixel16 mixed(A_long x, A_long y, const PF_Pixel16& p) {
  return {A_u_short(p.alpha ^ (977 * x)), A_u_short(p.red + 301 * y),
          A_u_short(p.green ^ (x * y * 13)), A_u_short(p.blue + x + 1)};
}
template <typename Pixel>
PF_Err mixPixel(void*, A_long x, A_long y, Pixel* in, Pixel* out) {
  *out = mixed(x, y, *in);
  return PF_Err_NONE;
}
template <typename Pixel>
PF_Err mixRow(void* refcon, A_long y, A_long left, A_long right, const Pixel* in, Pixel* out) {
  ++*static_cast<std::atomic<int>*>(refcon);
  std::vector<Pixel> row(in, in + (right - left));
  for (A_long x = left; x < right; ++x) out[x - left] = mixed(x, y, row[std::size_t(x - left)]);
  return PF_Err_NONE;
}

std::vector<unsigned char> bytesOf(const World& world) {
  const auto* data = static_cast<const unsigned char*>(static_cast<const void*>(world.def()->data));
  return {data, data + std::size_t(world.rowbytes()) * std::size_t(world.height())};
}

void fillMarkers(World& world, int salt) {
  for (A_long y = 0; y < world.height(); ++y)
    for (A_long x = 0; x < world.width(); ++x) {
      if (world.deep())
        world.pixel16(x, y) = marker16(x + salt, y);
      else
        world.pixel8(x, y) = marker8(x + salt, y);
    }
}

// The world's pixels from its column `from` on.
PF_EffectWorld columnsFrom(const World& world, A_long from) {
  PF_EffectWorld def = *world.def();
  def.data = reinterpret_cast<PF_PixelPtr>(reinterpret_cast<char*>(def.data) +
                                           from * (world.deep() ? 8 : 4));
  def.width -= from;
  return def;
}

// Where the pixels come from: src's rows in place, through the scratch row where src does not
// cover them, or pixel by pixel where src overlaps dst otherwise (what such a source gives then
// depends on the order of the pixels); the worlds must be the bytes the pixel path writes.
TEST(IterateRowsTest, RowsGiveTheBytesOfThePixelPath) {
  enum class Source { kNone, kWithoutPixels, kOwn, kInPlace, kOnePixelOn, kOnePixelBack };
  struct Case {
    const char* name;
    bool wholeDst;
    PF_Rect area;
    Source source;
    A_long srcWidth, srcHeight;  // kOwn
    bool byRows;                 // false: every row of the area goes pixel by pixel
  };
  // dst is the canvas from its second column on.
  const A_long w = 23, h = 17;
  const Case cases[] = {
      {"src the size of dst", true, {}, Source::kOwn, w, h, true},
      {"odd area, src narrower and shorter", false, {3, 2, 20, 15}, Source::kOwn, 11, 9, true},
      {"area beyond dst, src larger", false, {-2, -3, 30, 40}, Source::kOwn, 30, 20, true},
      {"src as wide as the area, shorter", false, {1, 1, 9, 16}, Source::kOwn, 9, 8, true},
      {"area left of a narrow src's edge", false, {0, 0, 4, 17}, Source::kOwn, 5, 17, true},
      {"no src", false, {5, 4, 18, 13}, Source::kNone, 0, 0, true},
      {"src without pixels", true, {}, Source::kWithoutPixels, w, h, true},
      {"in place", false, {2, 3, 21, 16}, Source::kInPlace, 0, 0, true},
      {"src over dst one pixel on", false, {0, 1, 22, 17}, Source::kOnePixelOn, 0, 0, false},
      {"src over dst one pixel back", false, {0, 0, 23, 16}, Source::kOnePixelBack, 0, 0, false},
  };
  for (const Case& c : cases) {
    for (const Depth depth : {Depth::Eight, Depth::Sixteen}) {
      for (const int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message()
                     << c.name << ", depth " << int(depth) << ", " << threads << " threads");
        std::vector<unsigned char> before, results[2];
        for (const bool rows : {false, true}) {
          World canvas(w + 1, h, depth);
          fillMarkers(canvas, 100);
          before = bytesOf(canvas);
          PF_EffectWorld dst = columnsFrom(canvas, 1);
          World own(c.srcWidth, c.srcHeight, depth);
          fillMarkers(own, 0);
          PF_EffectWorld src = *own.def();
          switch (c.source) {
            case Source::kNone:
            case Source::kOwn:
              break;
            case Source::kWithoutPixels:
              src.data = nullptr;
              break;
            case Source::kInPlace:
              src = dst;
              break;
            case Source::kOnePixelOn:
              src = columnsFrom(canvas, 2);
              break;
            case Source::kOnePixelBack:
              src = columnsFrom(canvas, 0);
              break;
          }
          const PF_EffectWorld* srcArg = c.source == Source::kNone ? nullptr : &src;
          const PF_Rect* areaArg = c.wholeDst ? nullptr : &c.area;
          std::atomic<int> rowCalls{0};
          const PF_Err err =
              depth == Depth::Sixteen
                  ? iteratePixels(threads, srcArg, areaArg, &rowCalls, mixPixel<PF_Pixel16>, &dst,
                                  rows ? mixRow<PF_Pixel16> : nullptr)
                  : iteratePixels(threads, srcArg, areaArg, &rowCalls, mixPixel<PF_Pixel8>, &dst,
                                  rows ? mixRow<PF_Pixel8> : nullptr);
          ASSERT_EQ(err, PF_Err_NONE);
          const A_long areaRows =
              c.wholeDst ? h : std::min(c.area.bottom, h) - std::max<A_long>(c.area.top, 0);
          EXPECT_EQ(rowCalls.load(), rows && c.byRows ? areaRows : 0);
          results[rows] = bytesOf(canvas);
        }
        EXPECT_TRUE(results[0] == results[1]);
        EXPECT_TRUE(results[0] != before);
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
