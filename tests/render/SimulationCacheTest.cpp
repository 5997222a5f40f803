// The simulation state cache: what it keeps and evicts, what names a simulation, and frames that
// resume from kept states coming out bit-identical to frames simulated from step 0.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "render/FrameDerivation.h"
#include "render/FramePipeline.h"
#include "solver/FluidSolver.h"

namespace tarnu {
namespace {

// Typed as size_t so that products stay in 64-bit range on a 64-bit build: the largest budget
// below, 1048576 * kMiB, is 2^40 bytes and would overflow an int.
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Fills the whole buffer with one value, so reading a single element tells which put a state came
// from. The size must equal the allocated count, as the cache accounts for the state's bytes and
// matches its buffer by it.
SolverState stateOf(std::size_t floats, float value) {
  SolverState s;
  s.data.reset(new float[floats]);
  for (std::size_t k = 0; k < floats; ++k) s.data[k] = value;
  s.size = floats;
  return s;
}

// Distinct n give keys that differ in both words, and equal n give equal keys.
SimulationKey key(uint64_t n) { return SimulationKey{n, ~n}; }

// The state of key 2 at step 18 is a decoy: it lies between the two steps of key 1, so a lookup
// that ignored the key would answer 18 instead of 16 when asked for step 20.
TEST(SimulationCache, FindsTheNewestStateAtOrBeforeTheStep) {
  SimulationCache cache(kMiB);
  cache.putState(key(1), 16, true, stateOf(10, 16.0f));
  cache.putState(key(1), 21, false, stateOf(10, 21.0f));
  cache.putState(key(2), 18, false, stateOf(10, 99.0f));
  // A step of 0 stands for "nothing found", in which case the value is not compared.
  struct Case {
    int32_t want;
    int32_t step;
    float value;
  };
  for (const Case c :
       {Case{15, 0, 0}, Case{16, 16, 16}, Case{20, 16, 16}, Case{21, 21, 21}, Case{500, 21, 21}}) {
    const SimulationCache::Found found = cache.findState(key(1), c.want);
    // With no state early enough, the lookup reports step 0 and a null state, which a caller can
    // take as "simulate from the start". Asking for 15 gives this, since the oldest state of the
    // key is at 16.
    EXPECT_EQ(found.step, c.step) << c.want;
    if (c.step == 0) {
      EXPECT_FALSE(found.state);
    } else {
      // Must stop the test here on failure, because the next line dereferences the state.
      ASSERT_TRUE(found.state);
      EXPECT_EQ(found.state->data[3], c.value);
      // Of the two states of key 1, the one at 16 was put as a checkpoint and the one at 21 was
      // not; the mark has to come back with the state.
      EXPECT_EQ(found.checkpoint, c.step == 16);
    }
  }
  EXPECT_FALSE(cache.findState(key(3), 100).state);
}

// Works with states of equal size, so the budget can be read as a number of states: three at
// first, then one, then none.
TEST(SimulationCache, EvictsTheLeastRecentlyUsedWithinItsBudget) {
  const std::size_t floats = 1000;  // 4000 bytes a state
  // Three states fill the budget to the last byte, 12000 of 12000. A state that exactly fits must
  // therefore be accepted, and only the float data may count towards the total.
  SimulationCache cache(3 * floats * sizeof(float));
  cache.putState(key(1), 1, false, stateOf(floats, 1));
  cache.putState(key(1), 2, false, stateOf(floats, 2));
  cache.putState(key(2), 1, false, stateOf(floats, 3));
  // A lookup counts as a use. Without it, step 1 of key 1 would be the oldest entry and would go
  // in place of step 2.
  ASSERT_TRUE(cache.findState(key(1), 1).state);  // key 1 step 2 is now the oldest
  // The fourth state needs 4000 bytes, so exactly one entry has to go.
  cache.putState(key(3), 5, false, stateOf(floats, 4));
  EXPECT_TRUE(cache.hasState(key(1), 1));
  EXPECT_FALSE(cache.hasState(key(1), 2));
  EXPECT_TRUE(cache.hasState(key(2), 1));
  EXPECT_TRUE(cache.hasState(key(3), 5));
  EXPECT_EQ(cache.stats().bytes, 3 * floats * sizeof(float));
  EXPECT_EQ(cache.stats().evictions, 1u);

  // A state larger than the whole budget is not kept, and evicts nothing.
  cache.putState(key(4), 1, false, stateOf(4 * floats, 5));
  // 16000 bytes can't fit into 12000 even with the cache emptied, so evicting for it would lose
  // three usable states for nothing.
  EXPECT_FALSE(cache.hasState(key(4), 1));
  EXPECT_EQ(cache.stats().states, 3u);

  // Lowering the budget evicts at once rather than at the next put: from 12000 to 4000 bytes, two
  // of the three states go.
  cache.setBudget(floats * sizeof(float));
  EXPECT_EQ(cache.stats().states, 1u);
  EXPECT_TRUE(cache.hasState(key(3), 5)) << "the most recently used state stays";
  // A budget of zero empties the cache and turns it off.
  cache.setBudget(0);
  EXPECT_FALSE(cache.enabled());
  EXPECT_EQ(cache.stats().bytes, 0u);
}

// An expectation holds the state that a lookup for its step would return at the time it is made.
// The hold protects that state from dropState and from eviction until it is released, and it takes
// precedence over storing anything new.
TEST(SimulationCache, StatesWaitingRendersStartFromAreNeitherEvictedNorDropped) {
  const std::size_t floats = 1000;
  SimulationCache cache(2 * floats * sizeof(float));
  cache.putState(key(1), 5, false, stateOf(floats, 5));
  cache.putState(key(1), 20, false, stateOf(floats, 20));
  // Renders on their way to steps 10 and 30 start from 5 and 20.
  SimulationCache::Expectation toTen = cache.expect(key(1), 10);
  // For step 30 the newest state is the one at 20, so the two expectations hold two different
  // states, and these fill the budget.
  SimulationCache::Expectation toThirty = cache.expect(key(1), 30);
  // Dropping a held state has no effect, so a render that finishes first can't take away the start
  // of one still waiting.
  cache.dropState(key(1), 5);
  EXPECT_TRUE(cache.hasState(key(1), 5));
  // No room without evicting a held state: nothing is kept, nothing evicted.
  EXPECT_FALSE(cache.putState(key(2), 1, false, stateOf(floats, 1)));
  // The put reports through its return value that it kept nothing, and the new state must not be
  // findable either.
  EXPECT_FALSE(cache.hasState(key(2), 1));
  EXPECT_EQ(cache.stats().evictions, 0u);
  EXPECT_TRUE(cache.hasState(key(1), 5) && cache.hasState(key(1), 20));

  // Once the render to 30 has its state, 20 may go.
  toThirty.release();
  // Eviction has to pass over the state at 5, which was put first but is still held, and take the
  // one at 20.
  EXPECT_TRUE(cache.putState(key(2), 1, false, stateOf(floats, 1)));
  EXPECT_TRUE(cache.hasState(key(1), 5));
  EXPECT_FALSE(cache.hasState(key(1), 20));
  toTen.release();
  // With the last hold gone, the same call that did nothing above now removes the state.
  cache.dropState(key(1), 5);
  EXPECT_FALSE(cache.hasState(key(1), 5));
}

// Putting a step that is already kept leaves its data alone, so states handed out earlier stay
// valid, but a checkpoint mark on the second put is still added to the kept entry.
TEST(SimulationCache, KeepsTheFirstCopyOfAStepAndItsCheckpointMark) {
  SimulationCache cache(kMiB);
  cache.putState(key(1), 32, false, stateOf(8, 1.0f));
  cache.putState(key(1), 32, true, stateOf(8, 2.0f));
  const SimulationCache::Found found = cache.findState(key(1), 32);
  // The second put carried 2.0, so reading 1.0 shows that its data was discarded.
  EXPECT_EQ(found.state->data[0], 1.0f);
  EXPECT_TRUE(found.checkpoint);
  // The result says whether the step is kept, not whether the mark is new: 32 is already a
  // checkpoint and still gives true, while 33 has no state to mark.
  EXPECT_TRUE(cache.markCheckpoint(key(1), 32));
  EXPECT_FALSE(cache.markCheckpoint(key(1), 33));
  // An explicit drop removes checkpoints too. The byte count falls to zero although the test's own
  // lookup result is still alive, because it covers just what the cache keeps.
  cache.dropState(key(1), 32);
  EXPECT_FALSE(cache.hasState(key(1), 32));
  EXPECT_EQ(cache.stats().bytes, 0u);
}

// Recycling a buffer that someone can still read would let a later frame overwrite it under them.
// The test compares addresses to see which buffer it gets back.
TEST(SimulationCache, AStatesBufferIsReusedOnlyOnceNothingElseHoldsIt) {
  SimulationCache cache(kMiB);
  cache.putState(key(1), 5, false, stateOf(10, 5.0f));
  SimulationCache::Found held = cache.findState(key(1), 5);
  ASSERT_TRUE(held.state);
  // Serves as an identity to compare with; it is not dereferenced, so it may outlive the state.
  const float* buffer = held.state->data.get();
  cache.recycle(held.state);  // the cache and this test still hold it
  EXPECT_EQ(held.state->data.get(), buffer);
  EXPECT_NE(cache.stateBuffer(10).get(), buffer);
  // Takes away the cache's own reference, which leaves the test's as the last one. Moving that one
  // into recycle then leaves no other holder, and the buffer can be taken over.
  cache.dropState(key(1), 5);
  cache.recycle(std::move(held.state));
  // A request for 11 floats must not get the buffer of 10, and must leave it available for the
  // request that follows.
  EXPECT_NE(cache.stateBuffer(11).get(), buffer);
  // Kept in a variable until the end: if it were freed here, the allocator could return the same
  // address for the next request and the last check would fail by chance.
  const std::unique_ptr<float[]> reused = cache.stateBuffer(10);
  EXPECT_EQ(reused.get(), buffer);
  EXPECT_NE(cache.stateBuffer(10).get(), buffer);  // lent once only
}

// A value counts when the whole text is a number of MiB from 0 to 1048576. Anything else, such as
// a unit suffix, a sign, trailing letters or a number above the limit, gives the default rather
// than a partly parsed value: "12abc" is not read as 12.
TEST(SimulationCache, BudgetComesFromTheEnvironment) {
  struct Case {
    const char* value;  // null: unset
    std::size_t bytes;
  };
  // Depends on the machine or build as far as this test is concerned, so it is bounded, above 0
  // and at most 1 GiB, rather than compared with a fixed number.
  const std::size_t fallback = defaultSimulationCacheBudget();
  EXPECT_GT(fallback, 0u);
  EXPECT_LE(fallback, 1024 * kMiB);
  for (const Case c : {Case{nullptr, fallback}, Case{"0", 0}, Case{"64", 64 * kMiB},
                       Case{"", fallback}, Case{"12abc", fallback}, Case{"-5", fallback},
                       Case{"99999999999", fallback}, Case{"16MB", fallback}, Case{"abc", fallback},
                       Case{"1048576", 1048576 * kMiB}, Case{"1048577", fallback}}) {
    // A null pointer can't be streamed as text, so the unset case gets a label of its own.
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      setenv("TARNU_INK_CACHE_MB", c.value, 1);
    } else {
      unsetenv("TARNU_INK_CACHE_MB");
    }
    // The variable has to be read on each call; a value remembered from the first one would fail
    // the second case.
    EXPECT_EQ(simulationCacheBudgetFromEnvironment(), c.bytes);
  }
  // The environment belongs to the whole process, so the last case's value must not reach tests
  // that run later.
  unsetenv("TARNU_INK_CACHE_MB");
}

// A small frame: a layer with an opaque block, grid 40 x 24, the sub-steps active.
struct Scene {
  // Twice the 40 x 24 grid in both directions, so one cell covers 2 x 2 pixels. The key test
  // relies on this ratio to choose a pixel that is read and one that is not.
  static constexpr int32_t kWidth = 80;
  static constexpr int32_t kHeight = 48;
  std::vector<Pixel8> pixels = std::vector<Pixel8>(std::size_t(kWidth) * kHeight);
  RenderSettings settings;

  explicit Scene(EmitterMode emitterMode) {
    // The colour varies with x and y so that neighbouring cells differ. At x = 43 the product 6 *
    // 43 = 258 wraps to 2 in eight bits, which does no harm because the values need only be
    // repeatable.
    for (int32_t y = 14; y < 34; ++y)
      for (int32_t x = 20; x < 44; ++x)
        pixels[std::size_t(y) * kWidth + x] = {255, uint8_t(6 * x), uint8_t(5 * y), 200};
    settings.emitterMode = emitterMode;
    settings.paletteMode = PaletteMode::MultiColorSource;
    settings.direction = Direction::ToLeft;
    settings.emitterPointX = 30;
    settings.emitterPointY = 20;
    settings.flowRate = 60;
    settings.emissionRadius = 9;
    settings.motionImpulseScale = 120;
    settings.vorticity = 35;
    settings.viscosity = 2;
    settings.dissipation = 2;
    settings.turbulence = 80;
    settings.turbulenceScale = 15;
    settings.turbulenceDetail = 3;
    settings.turbulenceSpeed = 25;
    settings.windY = -20;
    settings.bleed = 4;
    settings.gravityY = -0.0001;
    settings.simulationLength = 300;
    settings.simulationSpeed = 100;
  }

  // Points into this scene's pixels without copying them, so the view must not outlive the scene.
  // Rows are packed without padding: 80 pixels of 4 bytes make 320 bytes.
  LayerView layer() const {
    LayerView v;
    v.data = pixels.data();
    v.width = kWidth;
    v.height = kHeight;
    v.rowBytes = kWidth * 4;
    return v;
  }

  // Builds everything anew from the current settings and pixels, so a test may change the scene
  // and call this again. Frames of one scene differ in the step count alone, which is what lets
  // them share states.
  FrameInputs inputs(int32_t steps) const {
    FrameValues frame;
    frame.outputWidth = kWidth;
    frame.outputHeight = kHeight;
    frame.gridWidth = 40;
    frame.gridHeight = 24;
    frame.stepDt = 0.1f;
    frame.stepFraction = 1.0f;
    frame.stepsToRun = steps;
    frame.forceScale = 0.33333334f;
    frame.stepSeconds = 1.0f / 30.0f;
    // Has to come before the inputs are prepared, since they are made from the frame values that
    // this call completes.
    deriveFrameUnits(settings, frame);
    FrameInputs in;
    const LayerView view = layer();
    prepareFrameInputs(in, frame, &view);
    return in;
  }
};

// Each call uses a new solver, so the cache is the one way for work to pass from one frame to the
// next. With a null cache the run starts at step 0 and serves as the reference.
std::vector<float> simulated(const FrameInputs& in, SimulationCache* cache) {
  FluidSolver solver;
  solver.resize(in.frame.gridWidth, in.frame.gridHeight);
  simulateOn(solver, in, cache);
  std::vector<float> state(solver.state_size());
  solver.save_state(state.data());
  return state;
}

// Compares bytes rather than floats: 0.0 and -0.0 count as different, and identical NaNs as equal,
// neither of which == would do.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Starting points differ with the order. Going forward, frame 17 can continue the state at 16;
// going backward, the run to 40 leaves checkpoints at 16 and 32, so frame 34 starts from 32. Every
// path must end in the same bits.
TEST(SimulationCacheRun, ResumedFramesEqualFramesFromStepZeroInAnyOrder) {
  const std::vector<int32_t> forward = {0, 1, 2, 3, 5, 8, 16, 17, 33, 34, 40};
  std::vector<int32_t> backward(forward.rbegin(), forward.rend());
  std::vector<int32_t> shuffled = forward;
  // The fixed seed makes a failing order come up again on the next run.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  for (int32_t mode : {1, 2, 3}) {
    const Scene scene(static_cast<EmitterMode>(mode));
    std::vector<std::vector<float>> reference;
    for (int32_t steps : forward) reference.push_back(simulated(scene.inputs(steps), nullptr));
    // Guards against an empty comparison: if nothing were emitted, all states would be zero and
    // would match whatever the cache did. Positive values alone are summed, so opposite velocities
    // can't cancel out.
    float ink = 0.0f;
    for (float v : reference.back()) ink += v > 0 ? v : 0;
    ASSERT_GT(ink, 0.0f);
    for (const auto& [name, order, budget] :
         {std::tuple{"forward", forward, 64 * kMiB}, std::tuple{"backward", backward, 64 * kMiB},
          std::tuple{"shuffled", shuffled, 64 * kMiB},
          // Room for about two states: most are evicted before they are used.
          std::tuple{"evicting", shuffled, std::size_t{90000}},
          std::tuple{"off", forward, std::size_t{0}}}) {
      // A new cache for each order, so that one order can't start from states left by another.
      SimulationCache cache(budget);
      for (int32_t steps : order) {
        // The references are stored in forward order, so a step count from any order has to be
        // mapped to its index there.
        const auto at = std::find(forward.begin(), forward.end(), steps) - forward.begin();
        EXPECT_TRUE(sameBits(simulated(scene.inputs(steps), &cache), reference[std::size_t(at)]))
            << "mode " << mode << ", " << name << ", " << steps << " steps";
      }
    }
  }
}

TEST(SimulationCacheRun, KeepsCheckpointsAndTheLastStateOnly) {
  const Scene scene(EmitterMode::LayerAlpha);
  SimulationCache cache(64 * kMiB);
  simulated(scene.inputs(40), &cache);
  // Must be built with the same backend name that the run uses for its solver, or the lookups
  // below would miss.
  const SimulationKey k = simulationKey(scene.inputs(40), "CPU");
  EXPECT_TRUE(cache.hasState(k, 16));
  EXPECT_TRUE(cache.hasState(k, 32));
  EXPECT_TRUE(cache.hasState(k, 40));
  // The states at 16 and 32 are the two checkpoints; the one at 40 is kept merely as the latest.
  EXPECT_EQ(cache.stats().checkpoints, 2u);
  EXPECT_EQ(cache.stats().inputs, 1u);
  // The next frame continues the last state and replaces it.
  simulated(scene.inputs(41), &cache);
  EXPECT_FALSE(cache.hasState(k, 40));
  EXPECT_TRUE(cache.hasState(k, 41));
  EXPECT_EQ(cache.stats().states, 3u);
}

// Each frame of a sequence supersedes the state it continued; the frame after next saves its
// state into that buffer rather than a fresh one, with the bits of a run from step 0.
TEST(SimulationCacheRun, AFrameSavesIntoTheBufferOfTheStateTwoFramesBack) {
  const Scene scene(EmitterMode::LayerAlpha);
  SimulationCache cache(64 * kMiB);
  simulated(scene.inputs(40), &cache);
  const SimulationKey k = simulationKey(scene.inputs(40), "CPU");
  // The lookup result is a temporary that is gone after this statement. Holding on to it would
  // keep a reference to the state and prevent its buffer from being reused.
  const float* superseded = cache.findState(k, 40).state->data.get();
  // Continues the state at 40 and replaces it, which frees the buffer that the run to 42 then
  // saves into.
  simulated(scene.inputs(41), &cache);
  const std::vector<float> state42 = simulated(scene.inputs(42), &cache);
  const SimulationCache::Found found = cache.findState(k, 42);
  ASSERT_EQ(found.step, 42);
  EXPECT_EQ(found.state->data.get(), superseded);
  EXPECT_TRUE(sameBits(state42, simulated(scene.inputs(42), nullptr)));
}

TEST(SimulationCacheRun, AFrameWaitingForTheChainKeepsTheStateItStartsFrom) {
  // Two frames in flight reach the chain out of order: frame 10 waits while frame 20 continues
  // the state at step 5 that both start from, and passes a checkpoint on its way.
  const Scene scene(EmitterMode::LayerAlpha);
  // Valid for the runs to 5, 10 and 20 alike, because the step count is not part of the key.
  const SimulationKey k = simulationKey(scene.inputs(10), "CPU");
  const std::vector<float> reference = simulated(scene.inputs(10), nullptr);
  std::size_t oneState = 0;
  {
    SimulationCache probe(64 * kMiB);
    simulated(scene.inputs(5), &probe);
    // Five steps pass no checkpoint, so exactly one state is stored. Measuring it keeps the tight
    // budget right if the state's size changes.
    oneState = probe.stats().bytes;  // the prepared inputs and one state
  }
  for (const auto& [name, budget] :
       {std::pair{"roomy", 64 * kMiB}, std::pair{"room for one state", oneState + 64}}) {
    SimulationCache cache(budget);
    simulated(scene.inputs(5), &cache);
    ASSERT_EQ(cache.findState(k, 10).step, 5) << name;
    // Has to be made before the run to 20, which would otherwise replace the state at 5 that it
    // continues.
    SimulationCache::Expectation waiting = cache.expect(k, 10);
    simulated(scene.inputs(20), &cache);
    // The run to 20 may leave states at 16 and 20 when there is room, but both lie past 10, so the
    // one at 5 is the only start for frame 10.
    EXPECT_EQ(cache.findState(k, 10).step, 5) << name << ": frame 10 would start from step 0";
    // Holding a state doesn't let the cache exceed its budget; with room for one state, the new
    // ones are turned away instead.
    EXPECT_LE(cache.stats().bytes, budget) << name;
    // Must come before the run to 10, or the hold would keep the state at 5 from being replaced.
    waiting.release();
    EXPECT_TRUE(sameBits(simulated(scene.inputs(10), &cache), reference)) << name;
    // Released, the state at 5 is superseded like any other.
    EXPECT_FALSE(cache.hasState(k, 5)) << name;
  }
}

// The key has to change with whatever alters the simulated state, or a frame would resume from a
// wrong one, and should stay the same otherwise, or edits to the look alone would simulate
// everything again.
TEST(SimulationCacheRun, KeyFollowsWhatTheSimulationReads) {
  const Scene base(EmitterMode::LayerAlpha);
  const SimulationKey k = simulationKey(base.inputs(10), "CPU");
  EXPECT_EQ(simulationKey(base.inputs(99), "CPU"), k) << "the step count is not part of the key";
  // The backend's name is part of the key, so a state saved by one backend is not continued by
  // another.
  EXPECT_NE(simulationKey(base.inputs(10), "CUDA"), k);

  struct Change {
    const char* what;
    std::function<void(Scene&)> apply;
    bool changesKey;
  };
  // Each entry makes one change to the base scene. The two pixel entries lie side by side inside
  // the opaque block, at x = 26 and x = 27 in row 20: the even one is sampled for cell (13, 10),
  // the odd one is skipped.
  const std::vector<Change> changes = {
      {"vorticity", [](Scene& s) { s.settings.vorticity = 36; }, true},
      {"viscosity", [](Scene& s) { s.settings.viscosity = 3; }, true},
      {"dissipation", [](Scene& s) { s.settings.dissipation = 0; }, true},
      {"bleed", [](Scene& s) { s.settings.bleed = 5; }, true},
      {"gravity", [](Scene& s) { s.settings.gravityX = 0.0001; }, true},
      {"turbulence", [](Scene& s) { s.settings.turbulence = 81; }, true},
      {"turbulence detail", [](Scene& s) { s.settings.turbulenceDetail = 4; }, true},
      {"turbulence speed", [](Scene& s) { s.settings.turbulenceSpeed = 26; }, true},
      {"wind", [](Scene& s) { s.settings.windX = 1; }, true},
      {"motion impulse", [](Scene& s) { s.settings.motionImpulseScale = 121; }, true},
      {"palette (multi-colour dye)",
       [](Scene& s) { s.settings.paletteMode = PaletteMode::GradientRamp; }, true},
      // The grid is half the layer's size: it reads the even pixels only.
      {"layer pixel read", [](Scene& s) { s.pixels[20 * Scene::kWidth + 26].red ^= 1; }, true},
      {"layer pixel not read", [](Scene& s) { s.pixels[20 * Scene::kWidth + 27].red ^= 1; }, false},
      {"emitter mode", [](Scene& s) { s.settings.emitterMode = EmitterMode::Bloom; }, true},
      {"colour", [](Scene& s) { s.settings.colors[2].red = 1234; }, false},
      {"master opacity", [](Scene& s) { s.settings.masterOpacity = 12; }, false},
      {"composite mode", [](Scene& s) { s.settings.compositeMode = CompositeMode::AdditiveGlow; },
       false},
      {"bloom radius", [](Scene& s) { s.settings.bloomRadius = 8; }, false},
      {"emitter point (not in Bloom mode)", [](Scene& s) { s.settings.emitterPointX = 5; }, false},
      {"direction (not in Direction mode)",
       [](Scene& s) { s.settings.direction = Direction::ToUp; }, false},
  };
  for (const Change& c : changes) {
    // A new scene for each entry, so that changes don't add up and hide one that has no effect.
    Scene changed(EmitterMode::LayerAlpha);
    c.apply(changed);
    EXPECT_EQ(simulationKey(changed.inputs(10), "CPU") != k, c.changesKey) << c.what;
  }

  // Bloom mode reads the emitter point and not the layer.
  const Scene bloom(EmitterMode::Bloom);
  const SimulationKey kb = simulationKey(bloom.inputs(10), "CPU");
  Scene moved(EmitterMode::Bloom);
  moved.settings.emitterPointX = 31;
  EXPECT_NE(simulationKey(moved.inputs(10), "CPU"), kb);
  Scene animated(EmitterMode::Bloom);
  // The same pixel changes the key in LayerAlpha mode, so this shows that the mode decides whether
  // the layer counts.
  animated.pixels[20 * Scene::kWidth + 26].red ^= 1;
  EXPECT_EQ(simulationKey(animated.inputs(10), "CPU"), kb);
}

}  // namespace
}  // namespace tarnu
