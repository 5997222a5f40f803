/*
 * Checks how the host walks pixels and rows, both by calling iteratePixels and iterateGeneric
 * directly and by rendering a fake effect through an EffectInstance. The rendering tests configure
 * a Host, set up the instance, then render and compare visit counts, call counts and output pixels
 * with what the chosen thread count and mode should give. The fake effect is steered through the
 * global knobs(), which can hold pointers into the running test. The fixture therefore resets them
 * before and after each test, and the rendering tests outside the fixture call resetKnobs() first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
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
  // Alpha stays within 200 to 249, so a marker can never equal the transparent zero expected
  // outside the input. Red and green carry the position: (3, 2) gives {205, 3, 2, 7}.
  return {A_u_char(200 + (x + y) % 50), A_u_char(x), A_u_char(y), 7};
}
// Red passes 255 from x = 3 on (301), so a 16-bit pixel squeezed through eight bits would not
// compare equal. The largest position used, (19, 14), gives {32735, 1901, 1402, 9}.
PF_Pixel16 marker16(A_long x, A_long y) {
  return {A_u_short(32768 - x - y), A_u_short(100 * x + 1), A_u_short(100 * y + 2), 9};
}

// Counts the fake module's calls of its row function (under iterate_generic) and pixel functions.
class IterateCalls : public ::testing::Test {
 protected:
  // The counters must be hooked up after the reset, and before a test renders.
  void SetUp() override {
    resetKnobs();
    knobs().rowCalls = &rowCalls;
    knobs().pixelCalls = &pixelCalls;
  }
  // The knobs point at members of this fixture, which is destroyed after the test, so they are
  // reset while those members still exist.
  void TearDown() override { resetKnobs(); }

  static Module fakeModule() { return Module::fromEntry(fake::EffectMain, "fake"); }

  // Atomic because a render may use several iterate threads that count at the same time.
  std::atomic<int> rowCalls{0};
  std::atomic<int> pixelCalls{0};
};

// Depth, iterate threads, and whether the host serves iterate_generic (the fake module's rows).
class IterateTest : public IterateCalls,
                    public ::testing::WithParamInterface<std::tuple<Depth, int, bool>> {};

// The output is larger than the input (by an odd width, so rows are padded) and pre-filled;
// every output pixel must be seen exactly once and receive the input pixel at its place, or
// transparent zero outside the input, whether by pixels or by rows under iterate_generic.
TEST_P(IterateTest, RenderVisitsEveryPixelOnceWithTheInputPixelAtItsPlace) {
  const auto [depth, threads, rows] = GetParam();
  Host host;
  host.setIterateThreads(threads);
  host.setGenericIteration(rows);
  EffectInstance fx(host, fakeModule());
  ASSERT_EQ(fx.setup(), PF_Err_NONE);

  const A_long w = 37, h = 23, inW = 20, inH = 15;
  World input(inW, inH, depth);
  World output(w, h, depth);
  // Guards the premise of the test: 37 pixels take 148 or 296 bytes, and the row must be longer
  // than that. Otherwise code that treats rows as contiguous would pass unnoticed.
  ASSERT_GT(output.rowbytes(), w * (depth == Depth::Sixteen ? 8 : 4));
  for (A_long y = 0; y < inH; ++y)
    for (A_long x = 0; x < inW; ++x) {
      if (depth == Depth::Sixteen)
        input.pixel16(x, y) = marker16(x, y);
      else
        input.pixel8(x, y) = marker8(x, y);
    }
  // The fill value equals neither a marker nor transparent zero, so a pixel that is never written
  // shows up in the comparison below.
  if (depth == Depth::Sixteen)
    output.fill(PF_Pixel16{1, 1, 1, 1});
  else
    output.fill(PF_Pixel8{1, 1, 1, 1});

  // One counter per output pixel, found at y * w + x. The vector gets its full size here, since
  // atomics can be neither copied nor moved and the vector could not grow later.
  std::vector<std::atomic<int>> visits(std::size_t(w * h));
  knobs().visits = &visits;
  knobs().visitWidth = w;
  ASSERT_EQ(fx.render({input.def(), output.def(), 0, 1, 30}), PF_Err_NONE);

  for (A_long y = 0; y < h; ++y) {
    for (A_long x = 0; x < w; ++x) {
      SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
      ASSERT_EQ(visits[std::size_t(y * w + x)].load(), 1);
      // The input covers only x below 20 and y below 15, so (19, 14) expects its marker while (20,
      // 14) expects four zeros.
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
  // The two modes exclude each other: 23 row calls and no pixel calls with iterate_generic, or no
  // row calls and 37 * 23 = 851 pixel calls without it.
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
  host.setGenericIteration(rows);
  EffectInstance fx(host, fakeModule());
  ASSERT_EQ(fx.setup(), PF_Err_NONE);
  const A_long w = 9, h = 40;
  World output(w, h, depth);
  std::vector<std::atomic<int>> visits(std::size_t(w * h));
  knobs().visits = &visits;
  knobs().visitWidth = w;
  // Each fault is x, y and the error to return. The lower row is listed first, so taking the first
  // list entry instead of the upper row would give 91, not 77.
  knobs().pixelFaults = {{4, 30, 91}, {2, 11, 77}};
  EXPECT_EQ(fx.render({nullptr, output.def(), 0, 1, 30}), 77);
  // Rows 0 to 10 must be complete. Rows below 11 are left unchecked, because other threads may or
  // may not have reached them.
  for (A_long y = 0; y < 11; ++y)
    for (A_long x = 0; x < w; ++x) EXPECT_EQ(visits[std::size_t(y * w + x)].load(), 1);
  // The pixel just right of the fault at (2, 11) was not visited: a row ends at its failing pixel.
  EXPECT_EQ(visits[std::size_t(11 * w + 3)].load(), 0);
}

// Gives 2 * 2 * 2 = 8 combinations. Neither 23 nor 40 rows divide evenly among three threads, so
// uneven shares are covered too.
INSTANTIATE_TEST_SUITE_P(DepthsThreadsAndRows, IterateTest,
                         ::testing::Combine(::testing::Values(Depth::Eight, Depth::Sixteen),
                                            ::testing::Values(1, 3), ::testing::Bool()));

// Every iteration of iterate_generic is called exactly once, on no more threads than the host has,
// thread_index 0 on the calling thread alone, with the count it was asked for (or, once per
// processor, one call per thread), in any order the host chooses.
TEST(IterateGenericTest, EveryIterationOnceOnTheHostsThreads) {
  struct Call {
    A_long thread;
    A_long iterations;
    bool onCaller;
  };
  // Shared by all threads of one run. The caller and the outer size of calls are set before the
  // iterations start; the mutex guards what the function appends to calls[i] and order.
  struct Record {
    std::thread::id caller;
    std::vector<std::vector<Call>> calls;
    std::mutex mutex;
    std::vector<A_long> order;
  };
  // The lambda captures nothing, so that it converts to a plain function pointer; its state
  // arrives through refcon instead.
  const PF_IterateGenericFunc fn = [](void* refcon, A_long thread, A_long i, A_long n) -> PF_Err {
    auto& r = *static_cast<Record*>(refcon);
    std::lock_guard lock(r.mutex);
    r.calls[std::size_t(i)].push_back({thread, n, std::this_thread::get_id() == r.caller});
    r.order.push_back(i);
    return PF_Err_NONE;
  };
  for (const A_long iterations : {0, 1, 7, 200, A_long{PF_Iterations_ONCE_PER_PROCESSOR}}) {
    for (const int threads : {1, 3}) {
      for (const std::optional<uint32_t> shuffle :
           {std::optional<uint32_t>{}, std::optional<uint32_t>{5}}) {
        SCOPED_TRACE(testing::Message() << iterations << " iterations, " << threads
                                        << " threads, shuffled " << shuffle.has_value());
        // The once-per-processor constant is negative and stands for one iteration per thread, so
        // three threads mean three calls. The function must be told this resolved count, not the
        // constant.
        const A_long count = iterations < 0 ? threads : iterations;
        Record r;
        r.caller = std::this_thread::get_id();
        r.calls.resize(std::size_t(count));
        ASSERT_EQ(iterateGeneric(threads, iterations, &r, fn, shuffle), PF_Err_NONE);
        for (A_long i = 0; i < count; ++i) {
          ASSERT_EQ(r.calls[std::size_t(i)].size(), 1u) << i;
          const Call& call = r.calls[std::size_t(i)][0];
          EXPECT_EQ(call.iterations, count);
          EXPECT_GE(call.thread, 0);
          EXPECT_LT(call.thread, threads);
          EXPECT_EQ(call.thread == 0, call.onCaller);
          // With one iteration per thread, iteration i has to run on thread i; for ordinary counts
          // any thread may take it.
          if (iterations < 0) {
            EXPECT_EQ(call.thread, i);
          }
        }
        std::vector<A_long> sorted = r.order;
        std::sort(sorted.begin(), sorted.end());
        // Order is only predictable on one thread. A shuffled run must then differ from ascending
        // order, which is asked only of the 200-iteration case, as very short runs could come out
        // sorted by chance.
        if (shuffle && threads == 1 && count > 7) {
          EXPECT_NE(r.order, sorted);
        }
        if (!shuffle && threads == 1) {
          EXPECT_EQ(r.order, sorted);
        }
      }
    }
  }
}

// The error of the first failing iteration in the order handed out is the result, and no
// iteration is handed out after it.
TEST(IterateGenericTest, TheFirstErrorStopsTheIterations) {
  struct Record {
    std::atomic<int> calls{0};
  };
  // Iteration 40 fails as well, but 12 is handed out earlier, so 77 has to win.
  const PF_IterateGenericFunc fn = [](void* refcon, A_long, A_long i, A_long) -> PF_Err {
    ++static_cast<Record*>(refcon)->calls;
    if (i == 40) return 91;
    if (i == 12) return 77;
    return PF_Err_NONE;
  };
  for (const int threads : {1, 3}) {
    Record r;
    EXPECT_EQ(iterateGeneric(threads, 100, &r, fn), 77);
    // One thread makes 13 calls, for iterations 0 to 12. With three threads the limit is 15,
    // leaving room for one call under way on each of the other two.
    EXPECT_LE(r.calls.load(), 12 + threads);
  }
  Record r;
  // A negative count other than the once-per-processor constant and a null function are both
  // refused before anything is called, so the counter stays at 0.
  EXPECT_EQ(iterateGeneric(2, -2, &r, fn), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(iterateGeneric(2, 5, &r, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(r.calls.load(), 0);
}

// iterate_generic is the host's to serve: switched off, the suite answers as a host without it
// does, and the fake module renders pixel by pixel instead.
TEST_F(IterateCalls, RowsOnlyWhereTheHostServesIterateGeneric) {
  for (const bool served : {true, false}) {
    for (const Depth depth : {Depth::Eight, Depth::Sixteen}) {
      SCOPED_TRACE(testing::Message() << "served " << served << ", depth " << int(depth));
      // SetUp runs once per test, not per pass of these loops, so the counters are cleared by
      // hand.
      rowCalls = 0;
      pixelCalls = 0;
      Host host;
      host.setGenericIteration(served);
      EffectInstance fx(host, fakeModule());
      ASSERT_EQ(fx.setup(), PF_Err_NONE);
      World output(7, 5, depth);
      ASSERT_EQ(fx.render({nullptr, output.def(), 0, 1, 30}), PF_Err_NONE);
      EXPECT_EQ(rowCalls.load(), served ? 5 : 0);
      EXPECT_EQ(pixelCalls.load(), served ? 0 : 35);
      EXPECT_EQ(host.diagnostics().count(), 0u);
    }
  }
}

// The row length of 10 is fixed here and must match the destination's width. The source pixel is
// ignored, which lets callers pass no source; writing red shows that the output pointer belongs to
// the same place as x and y.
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
  // Right and bottom are exclusive. The area {-4, -1, 3, 20} shrinks to {0, 0, 3, 8}, which is 24
  // pixels of the 10 x 8 world, and an area of zero width visits nothing yet still succeeds.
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

// TARNU_INK_PER_PIXEL set to anything but empty or 0 makes a new Host serve no iterate_generic.
TEST(GenericIterationDefault, NoneWhenTheVariableIsSet) {
  struct Case {
    const char* value;  // null: unset
    bool rows;
  };
  const Case cases[] = {{nullptr, true}, {"", true}, {"0", true}, {"1", false}, {"yes", false}};
  const char* before = std::getenv("TARNU_INK_PER_PIXEL");
  // Copied into a string because the pointer from getenv may stop being valid once setenv or
  // unsetenv runs.
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  for (const Case& c : cases) {
    if (c.value)
      setenv("TARNU_INK_PER_PIXEL", c.value, 1);
    else
      unsetenv("TARNU_INK_PER_PIXEL");
    // Built after the variable is changed, since a new Host takes its default from it. The check
    // is an EXPECT so that a failure still reaches the code restoring the variable.
    Host host;
    EXPECT_EQ(host.genericIteration(), c.rows) << (c.value ? c.value : "unset");
  }
  if (saved)
    setenv("TARNU_INK_PER_PIXEL", saved->c_str(), 1);
  else
    unsetenv("TARNU_INK_PER_PIXEL");
}

TEST(IterateAreaTest, WrongDepthOrMissingArgumentsAreRefused) {
  World deep(4, 4, Depth::Sixteen);
  World shallow(4, 4, Depth::Eight);
  std::vector<std::atomic<int>> grid(80);
  // The four calls each have one thing wrong: a 16-bit destination, a 16-bit source, a null
  // function and a null destination. The grid check at the end shows that none of them visited a
  // pixel.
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
    // Width and red both depend on the frame (16 to 19 wide, red 0 to 30), so a render that picked
    // up another frame's input would be noticed.
    inputs.emplace_back(16 + f, 9, Depth::Eight);
    inputs.back().fill(PF_Pixel8{255, A_u_char(10 * f), 0, 0});
    outputs.emplace_back(16 + f, 9, Depth::Eight);
  }
  std::vector<PF_Err> results(kFrames, -1);
  std::vector<std::thread> threads;
  // The frame number is captured by value because the loop changes it. The rest is captured by
  // reference and outlives the threads, which are joined below; each thread writes only its own
  // result, so no lock is needed.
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
  // Once the renders are done, the instance's own input parameter must not still point at some
  // frame's pixels.
  EXPECT_EQ(fx.param(kInput).u.ld.data, nullptr);
  EXPECT_EQ(host.suites().outstanding(), 0);
  EXPECT_EQ(host.diagnostics().count(), 0u);
}

TEST(IterateAreaTest, SuiteOverAWorldOfTheOtherDepthIsReportedToTheHost) {
  resetKnobs();
  Host host;
  // Without iterate_generic the fake effect goes through the pixel suites, and it is the 8-bit
  // suite that has to refuse the 16-bit input and name itself in the diagnostic.
  host.setGenericIteration(false);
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
