// Frames through EffectMain with the module's simulation cache on: each must equal the frame a
// fresh process renders with the cache off, whatever was rendered before it (forward, backward,
// random order, several threads at once, after eviction), in every emitter mode at 8 and 16
// bits. The entry point is linked into this program, so the test sets the cache's budget.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "host/EffectMain.h"
#include "render/SimulationCache.h"
#include "tests/e2e/E2eFixture.h"

namespace tarnu::e2e {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

class SimulationCacheE2e : public ::testing::Test {
 protected:
  void SetUp() override { cache().clear(); }
  void TearDown() override {
    cache().clear();
    cache().setBudget(savedBudget);
  }
  static SimulationCache& cache() { return SimulationCache::shared(); }

  const std::size_t savedBudget = cache().budget();
};

TEST_F(SimulationCacheE2e, FramesEqualStatelessFramesWhateverCameBefore) {
  const std::vector<int> frames = {0, 3, 7, 15, 16, 17, 31, 44};
  Host host;
  host.setIterateThreads(2);
  const Logo logo;
  for (const int mode : {kLayerAlpha, kDirectionMode, kBloom}) {
    for (const Depth depth : {Depth::Eight, Depth::Sixteen}) {
      SCOPED_TRACE(testing::Message()
                   << "mode " << mode << ", " << (depth == Depth::Eight ? 8 : 16) << " bits");
      auto fx = makeInstance(host, Module::fromEntry(::EffectMain));
      fx->setPopup(kEmitterMode, mode);
      fx->setPopup(kProcessing, 3);
      fx->setSlider(kTurbulence, 70);
      fx->setSlider(kEmissionRadius, 6);
      const World layer = makeLogoLayer(logo, depth);
      auto render = [&](int frame) {
        World output(logo.width, logo.height, depth);
        EXPECT_EQ(renderAt(*fx, &layer, output, frame), PF_Err_NONE);
        return pixelBytes(output);
      };

      cache().clear();
      cache().setBudget(0);
      std::vector<std::vector<std::uint8_t>> stateless;
      for (int f : frames) stateless.push_back(render(f));
      ASSERT_NE(stateless.front(), stateless.back()) << "the ink must move between frames";
      auto expected = [&](int frame) {
        return stateless[std::size_t(std::find(frames.begin(), frames.end(), frame) -
                                     frames.begin())];
      };

      std::vector<int> backward(frames.rbegin(), frames.rend());
      std::vector<int> shuffled = frames;
      std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(mode * 31 + int(depth)));
      struct Order {
        const char* name;
        std::vector<int> frames;
        std::size_t budget;
      };
      // A 128 x 85 grid's state is about 0.5 MB: 1 MB keeps two of them.
      for (const Order& order :
           {Order{"forward", frames, 256 * kMiB}, Order{"backward", backward, 256 * kMiB},
            Order{"shuffled", shuffled, 256 * kMiB}, Order{"evicting", shuffled, kMiB}}) {
        SCOPED_TRACE(order.name);
        cache().clear();
        cache().setBudget(order.budget);
        for (int f : order.frames) EXPECT_EQ(render(f), expected(f)) << "frame " << f;
        EXPECT_GT(cache().stats().states, 0u);
      }

      // Several threads at once on a cache that already holds some of the frames.
      cache().clear();
      cache().setBudget(256 * kMiB);
      render(7);
      std::vector<std::vector<std::uint8_t>> together(frames.size());
      std::vector<std::thread> threads;
      for (std::size_t k = 0; k < frames.size(); ++k)
        threads.emplace_back([&, k] { together[k] = render(frames[k]); });
      for (std::thread& t : threads) t.join();
      for (std::size_t k = 0; k < frames.size(); ++k)
        EXPECT_EQ(together[k], stateless[k]) << "frame " << frames[k] << " rendered concurrently";
    }
  }
}

// Settings that only change the shading (and a new texture) keep the kept states: the next frame
// resumes instead of starting again, and still equals its stateless self.
TEST_F(SimulationCacheE2e, ShadingChangesResumeFromKeptStates) {
  Host host;
  const Logo logo;
  const World layer = makeLogoLayer(logo, Depth::Eight);
  auto fx = makeInstance(host, Module::fromEntry(::EffectMain));
  fx->setPopup(kProcessing, 3);
  auto render = [&](int frame) {
    World output(logo.width, logo.height, Depth::Eight);
    EXPECT_EQ(renderAt(*fx, &layer, output, frame), PF_Err_NONE);
    return pixelBytes(output);
  };
  cache().setBudget(256 * kMiB);
  render(40);
  const std::size_t states = cache().stats().states;
  fx->setPopup(kCompositeMode, kAdditiveGlow);
  fx->setSlider(kMasterOpacity, 60);
  World texture(8, 8, Depth::Eight);
  texture.fill(PF_Pixel8{255, 200, 40, 90});
  fx->setSlider(kTextureStrength, 80);
  fx->setLayer(kTextureLayer, texture.def());
  const std::vector<std::uint8_t> cached = render(40);
  EXPECT_EQ(cache().stats().states, states) << "a shading change started a new simulation";
  cache().clear();
  cache().setBudget(0);
  EXPECT_EQ(cached, render(40));
}

}  // namespace
}  // namespace tarnu::e2e
