// The effect under a host that behaves as the real one does with multi-frame rendering: render
// called from several threads at once at different times and depths, iterate_generic served on
// several threads in a shuffled order, and the user's interruption answered at any point. Each
// frame must equal the frame rendered alone, every interrupted render must answer
// PF_Interrupt_CANCEL and leave nothing behind, and the renders together never hold more cores
// than the machine has. The entry point is linked into this program, so the test sees the
// module's core budget and simulation cache.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "host/EffectMain.h"
#include "render/SimulationCache.h"
#include "solver/CoreBudget.h"
#include "tests/e2e/E2eFixture.h"

namespace tarnu::e2e {
namespace {

struct Job {
  int frame;
  Depth depth;
};

// What a render told its host: progress in order, within its total, on the render's thread.
struct Told {
  std::thread::id thread;
  std::mutex mutex;
  int calls = 0;
  bool elsewhere = false;
  bool backwards = false;
  bool beyond = false;
  A_long last = -1;
  A_long total = -1;

  PF_Err progress(A_long current, A_long of) {
    std::lock_guard lock(mutex);
    ++calls;
    elsewhere |= std::this_thread::get_id() != thread;
    // The total grows once, when the simulation's steps are known; within one total, forward.
    if (of == total) backwards |= current < last;
    beyond |= current > of || current < 0;
    last = current;
    total = of;
    return PF_Err_NONE;
  }
};

class HostLikeRender : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulationCache::shared().clear();
    host.setIterateThreads(3);
    host.setIterateShuffle(2024);
    fx = makeInstance(host, Module::fromEntry(::EffectMain));
    fx->setSlider(kTurbulence, 60);
    fx->setSlider(kBloomRadius, 5);
    fx->setSlider(kRimWidth, 15);
    fx->setPopup(kProcessing, 3);
  }
  void TearDown() override {
    fx.reset();
    SimulationCache::shared().clear();
    EXPECT_EQ(host.diagnostics().messages(), std::vector<std::string>{});
    EXPECT_EQ(host.suites().outstanding(), 0);
    EXPECT_EQ(host.handles().liveCount(), 0u);
    EXPECT_EQ(CoreBudget::shared().busy(), 0);
  }

  const World& layer(Depth depth) const { return depth == Depth::Eight ? layer8 : layer16; }

  // One render; abort, when given, answers for the host's stop.
  PF_Err render(const Job& job, World& output, Told* told = nullptr,
                std::function<PF_Err()> abort = {}) {
    output = World(logo.width, logo.height, job.depth);
    hostkit::RenderRequest request;
    request.input = layer(job.depth).def();
    request.output = output.def();
    request.currentTime = job.frame;
    request.timeStep = 1;
    request.timeScale = 30;
    request.totalTime = 300;
    request.abort = std::move(abort);
    if (told) {
      told->thread = std::this_thread::get_id();
      request.progress = [told, &request](A_long current, A_long total) {
        const PF_Err err = told->progress(current, total);
        return err != PF_Err_NONE ? err : request.abort ? request.abort() : PF_Err_NONE;
      };
    }
    return fx->render(request);
  }

  // Each job's frame rendered alone, from an empty cache.
  std::vector<std::vector<std::uint8_t>> alone(const std::vector<Job>& jobs) {
    std::vector<std::vector<std::uint8_t>> frames;
    for (const Job& job : jobs) {
      SimulationCache::shared().clear();
      World output;
      EXPECT_EQ(render(job, output), PF_Err_NONE);
      frames.push_back(pixelBytes(output));
    }
    SimulationCache::shared().clear();
    return frames;
  }

  Host host;
  std::unique_ptr<EffectInstance> fx;
  const Logo logo{};
  const World layer8 = makeLogoLayer(logo, Depth::Eight);
  const World layer16 = makeLogoLayer(logo, Depth::Sixteen);
};

TEST_F(HostLikeRender, FramesRenderedTogetherEqualFramesRenderedAlone) {
  const std::vector<Job> jobs = {{12, Depth::Eight}, {40, Depth::Sixteen}, {3, Depth::Sixteen},
                                 {40, Depth::Eight}, {25, Depth::Eight},   {12, Depth::Sixteen},
                                 {57, Depth::Eight}, {0, Depth::Eight}};
  const auto expected = alone(jobs);
  ASSERT_NE(expected[0], expected[4]) << "the ink must move between frames";

  const long strayBefore = Host::strayCallbacks();
  CoreBudget::shared().reset_peak();
  std::vector<World> outputs(jobs.size());
  std::vector<PF_Err> errors(jobs.size(), -1);
  std::vector<Told> told(jobs.size());
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < jobs.size(); ++k)
    threads.emplace_back([&, k] { errors[k] = render(jobs[k], outputs[k], &told[k]); });
  for (std::thread& t : threads) t.join();

  for (std::size_t k = 0; k < jobs.size(); ++k) {
    SCOPED_TRACE(::testing::Message()
                 << "frame " << jobs[k].frame << ", depth " << int(jobs[k].depth));
    EXPECT_EQ(errors[k], PF_Err_NONE);
    EXPECT_TRUE(pixelBytes(outputs[k]) == expected[k]);
    EXPECT_GT(told[k].calls, 0);
    EXPECT_FALSE(told[k].elsewhere);
    EXPECT_FALSE(told[k].backwards);
    EXPECT_FALSE(told[k].beyond);
    EXPECT_EQ(told[k].last, told[k].total) << "the last report is the whole frame";
  }
  EXPECT_LE(CoreBudget::shared().peak_busy(), CoreBudget::shared().seats());
  // inter.abort and inter.progress came from the renders' own threads only.
  EXPECT_EQ(Host::strayCallbacks(), strayBefore);
}

// An abort answered from a random call on, across the simulation, the waits and the bands, with
// renders running beside it: each ends with PF_Interrupt_CANCEL, its output zeroed, nothing held
// or leaked, and the cache keeps only whole states, so the same frames rendered afterwards are
// the frames rendered alone. (A render that resumed from a state another one kept asks less
// often than alone and may finish before its abort point; it must then give its frame.)
TEST_F(HostLikeRender, AnAbortAtAnyPointCancelsCleanly) {
  const std::vector<Job> jobs = {
      {30, Depth::Eight}, {44, Depth::Sixteen}, {30, Depth::Sixteen}, {51, Depth::Eight}};
  const auto expected = alone(jobs);

  // How often an uninterrupted render asks, to spread the abort points over all of it.
  std::vector<int> asks(jobs.size(), 0);
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    SimulationCache::shared().clear();
    World output;
    int n = 0;
    ASSERT_EQ(render(jobs[k], output, nullptr, [&n] { return ++n, PF_Err_NONE; }), PF_Err_NONE);
    asks[k] = n;
  }
  SimulationCache::shared().clear();

  std::mt19937 random(7);
  const long strayBefore = Host::strayCallbacks();
  int cancelled = 0;
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    SimulationCache::shared().clear();
    std::vector<World> outputs(jobs.size());
    std::vector<PF_Err> errors(jobs.size(), -1);
    std::vector<int> abortAt(jobs.size());
    for (std::size_t k = 0; k < jobs.size(); ++k)
      abortAt[k] = std::uniform_int_distribution<int>(1, asks[k])(random);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < jobs.size(); ++k)
      threads.emplace_back([&, k] {
        int n = 0;
        errors[k] = render(jobs[k], outputs[k], nullptr, [&n, at = abortAt[k]] {
          return ++n >= at ? PF_Interrupt_CANCEL : PF_Err_NONE;
        });
      });
    for (std::thread& t : threads) t.join();
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      SCOPED_TRACE(::testing::Message()
                   << "job " << k << " stopped at ask " << abortAt[k] << " of " << asks[k]);
      const std::vector<std::uint8_t> bytes = pixelBytes(outputs[k]);
      if (errors[k] == PF_Err_NONE) {
        EXPECT_TRUE(bytes == expected[k]);
        continue;
      }
      EXPECT_EQ(errors[k], PF_Interrupt_CANCEL);
      EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), std::ptrdiff_t(bytes.size()));
      ++cancelled;
    }
    EXPECT_EQ(CoreBudget::shared().busy(), 0);
    EXPECT_EQ(host.suites().outstanding(), 0);
  }
  EXPECT_EQ(Host::strayCallbacks(), strayBefore);
  EXPECT_GE(cancelled, kRounds * int(jobs.size()) / 2);

  // What the interrupted renders kept serves these as if they had never run.
  std::vector<World> outputs(jobs.size());
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    ASSERT_EQ(render(jobs[k], outputs[k]), PF_Err_NONE);
    EXPECT_TRUE(pixelBytes(outputs[k]) == expected[k]) << "job " << k;
  }
}

}  // namespace
}  // namespace tarnu::e2e
