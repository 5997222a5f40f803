/*
 * Checks which solver calls a simulation run makes, in what order and with which arguments,
 * without simulating any fluid. The fixture turns settings into a step plan and runs it against a
 * solver that just logs its calls, and the tests then read the log by position. Two calls that set
 * the source and the field come first, then three calls per step, then a final sync, so the calls
 * of step i are at 2 + 3i, 3 + 3i and 4 + 3i. Adding or moving a call within a step shifts these
 * indices throughout. The last test drives the stepping function directly to check when it hands
 * the solver back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/FrameDerivation.h"
#include "render/SimulationRun.h"

namespace tarnu {
namespace {

// The record is set for the two calls that take a pointer and stays null for the others; it is
// compared by address.
struct Call {
  std::string op;
  std::vector<float> args;
  const void* record = nullptr;
};

// Records every operation with its arguments; integers are stored as floats.
class RecordingSolver : public ISolver {
 public:
  // Grows in call order and is not cleared by reset, so each run needs a new recorder for the
  // indices to hold.
  std::vector<Call> calls;

  void resize(int width, int height) override { add("resize", {float(width), float(height)}); }
  void reset() override { add("reset", {}); }
  void step(float dt, float viscosity, float diffusion, float dissipation, float vorticity,
            float gravity_x, float gravity_y) override {
    add("step", {dt, viscosity, diffusion, dissipation, vorticity, gravity_x, gravity_y});
  }
  void splat_density(int x, int y, float red, float green, float blue, float radius) override {
    add("splat_density", {float(x), float(y), red, green, blue, radius});
  }
  void splat_velocity(int x, int y, float vx, float vy, float radius) override {
    add("splat_velocity", {float(x), float(y), vx, vy, radius});
  }
  // Logs the name without arguments; none of the expected sequences contains this call.
  void splat_line(float, float, float, float, float, float, float, float, float, float) override {
    add("splat_line", {});
  }
  void set_layer_source(const EmitterSource* source) override {
    calls.push_back({"set_layer_source", {}, source});
  }
  void apply_layer(float phase) override { add("apply_layer", {phase}); }
  void set_force_field(const ForceField* field) override {
    calls.push_back({"set_force_field", {}, field});
  }
  void apply_force_field(float phase) override { add("apply_force_field", {phase}); }
  void sync_density() override { add("sync_density", {}); }
  // The read-back methods are const and leave no trace in the log. They return zeros and null, as
  // there is no density behind them.
  void density_at(float, float, float& r, float& g, float& b) const override { r = g = b = 0; }
  const float* density_channel(int) const override { return nullptr; }
  const char* backend_name() const override { return "recording"; }

  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.op);
    return out;
  }

 private:
  void add(const char* op, std::vector<float> args) { calls.push_back({op, std::move(args)}); }
};

// The source and the field keep their default contents: the recorder doesn't look into them, so
// just their addresses matter.
struct RunFixture : ::testing::Test {
  RenderSettings settings;
  FrameValues frame;
  EmitterSource source;
  ForceField field;

  // Runs before each test on a new fixture, so a test changes just the values it is about. The
  // output is 7.5 times the grid in both directions, which puts the emitter at cell 960 / 7.5 =
  // 128, 540 / 7.5 = 72 and makes the radius 15 / 7.5 = 2 cells.
  void SetUp() override {
    settings.emitterMode = EmitterMode::LayerAlpha;
    settings.emitterPointX = 960;
    settings.emitterPointY = 540;
    settings.emissionRadius = 15;
    settings.flowRate = 50;
    settings.viscosity = 2;
    settings.dissipation = 3;
    settings.vorticity = 40;
    settings.turbulenceSpeed = 20;
    settings.bleed = 0;
    settings.gravityX = 0.25;
    settings.gravityY = -0.5;
    frame.outputWidth = 1920;
    frame.outputHeight = 1080;
    frame.gridWidth = 256;
    frame.gridHeight = 144;
    frame.stepsToRun = 3;
    frame.stepFraction = 1.0f;
    frame.stepSeconds = 1.0f / 30.0f;
    frame.stepDt = 0.1f;
  }

  // The run of the frame's step plan, as the frame's derivation makes it from the settings.
  void run(ISolver& solver) {
    // Derived here rather than in SetUp, so that changes a test makes to the settings before the
    // run reach the step plan.
    deriveFrameUnits(settings, frame);
    runSimulation(solver, frame.steps, &source, &field, frame.stepsToRun);
  }
};

TEST_F(RunFixture, LayerModeSequence) {
  RecordingSolver solver;
  run(solver);
  const std::vector<std::string> expected = {"set_layer_source",
                                             "set_force_field",
                                             "apply_layer",
                                             "apply_force_field",
                                             "step",
                                             "apply_layer",
                                             "apply_force_field",
                                             "step",
                                             "apply_layer",
                                             "apply_force_field",
                                             "step",
                                             "sync_density"};
  EXPECT_EQ(solver.ops(), expected);
  // The solver must get the caller's own objects, not copies of them.
  EXPECT_EQ(solver.calls[0].record, &source);
  EXPECT_EQ(solver.calls[1].record, &field);
  for (int i = 0; i < 3; ++i) {
    // The layer's phase is the time in seconds at the start of the step: 0, 1/30 and 2/30.
    EXPECT_FLOAT_EQ(solver.calls[2 + 3 * i].args[0], i / 30.0f) << i;
    // Turbulence Speed 20 turns the field by 0.0125664 radians per step.
    EXPECT_FLOAT_EQ(solver.calls[3 + 3 * i].args[0], i * 0.01256636f) << i;
  }
  // In the order of step's parameters. Viscosity 2 becomes 0.0002, dissipation 3 becomes 0.03 and
  // vorticity 40 becomes 0.4; the zero is the diffusion from a bleed of 0, and gravity passes
  // through unscaled.
  const std::vector<float> stepArgs = {0.1f, 0.0002f, 0.0f, 0.03f, 0.4f, 0.25f, -0.5f};
  for (int i = 0; i < 3; ++i) {
    const std::vector<float>& args = solver.calls[4 + 3 * i].args;
    // Has to stop on a mismatch, since the loop indexes both lists by the length of one.
    ASSERT_EQ(args.size(), stepArgs.size());
    for (size_t a = 0; a < args.size(); ++a) EXPECT_FLOAT_EQ(args[a], stepArgs[a]) << a;
  }
}

TEST_F(RunFixture, DirectionModeAlsoAppliesTheLayer) {
  settings.emitterMode = EmitterMode::Direction;
  frame.stepsToRun = 1;
  RecordingSolver solver;
  run(solver);
  const std::vector<std::string> expected = {
      "set_layer_source", "set_force_field", "apply_layer", "apply_force_field", "step",
      "sync_density"};
  EXPECT_EQ(solver.ops(), expected);
}

TEST_F(RunFixture, LayerPhaseRotatesByThreeRadiansAtStepThirty) {
  // Steps count from 0, so 31 are needed for step 30 to take place.
  frame.stepsToRun = 31;
  RecordingSolver solver;
  run(solver);
  EXPECT_EQ(solver.calls[2].args[0], 0.0f);
  const Call& step30 = solver.calls[2 + 3 * 30];
  ASSERT_EQ(step30.op, "apply_layer");
  // At step 30 the phase is 30 / 30 = 1 second, and three times that gives the 3 radians.
  EXPECT_FLOAT_EQ(3.0f * step30.args[0], 3.0f);
}

// In this mode a density splat takes the place of apply_layer, while the source is still set and
// the other calls keep their positions.
TEST_F(RunFixture, BloomModeSplatsAtTheEmitterCell) {
  settings.emitterMode = EmitterMode::Bloom;
  frame.stepsToRun = 2;
  RecordingSolver solver;
  run(solver);
  const std::vector<std::string> expected = {
      "set_layer_source", "set_force_field",   "splat_density", "apply_force_field", "step",
      "splat_density",    "apply_force_field", "step",          "sync_density"};
  EXPECT_EQ(solver.ops(), expected);
  // The splats of steps 0 and 1; both must be the same, as the emitter doesn't move during a run.
  for (int i : {2, 5}) {
    const std::vector<float>& a = solver.calls[i].args;
    EXPECT_EQ(a[0], 128.0f);
    EXPECT_EQ(a[1], 72.0f);
    EXPECT_EQ(a[2], 0.02f);
    EXPECT_EQ(a[3], 0.02f);
    EXPECT_EQ(a[4], 0.02f);
    EXPECT_FLOAT_EQ(a[5], 2.0f);
  }
}

// Rounding down would give cell -2 for -1.33, so -1 shows truncation. The cell is handed to the
// solver although it lies outside the grid, and a radius of 1 / 7.5 = 0.133 cells is not raised to
// a minimum.
TEST_F(RunFixture, BloomSplatCellTruncatesTowardsZeroAndRadiusHasNoFloor) {
  settings.emitterMode = EmitterMode::Bloom;
  settings.emitterPointX = -10;   // -1.33 cells
  settings.emitterPointY = 1079;  // 143.9 cells
  settings.emissionRadius = 1;
  frame.stepsToRun = 1;
  RecordingSolver solver;
  run(solver);
  const std::vector<float>& a = solver.calls[2].args;
  EXPECT_EQ(a[0], -1.0f);
  EXPECT_EQ(a[1], 143.0f);
  EXPECT_NEAR(a[5], 0.1333333f, 1e-6f);
}

// Without steps there is nothing to emit or advance, but the final sync must still be made, and
// the emitter mode makes no difference.
TEST_F(RunFixture, ZeroStepsStillSyncs) {
  for (EmitterMode mode : {EmitterMode::LayerAlpha, EmitterMode::Bloom}) {
    settings.emitterMode = mode;
    frame.stepsToRun = 0;
    RecordingSolver solver;
    run(solver);
    const std::vector<std::string> expected = {"set_layer_source", "set_force_field",
                                               "sync_density"};
    EXPECT_EQ(solver.ops(), expected) << popupValue(mode);
  }
}

TEST_F(RunFixture, BleedAndTurbulenceSpeedScales) {
  struct Case {
    double bleed;
    double speed;
    float diffusion;
    float phaseAtStepOne;
  };
  // A negative bleed is cut off at zero diffusion, and a bleed of 8 gives 8 * 0.00005 = 0.0004.
  // The phase per step is the speed times 0.000628318, so a speed of 100 gives 0.0628318.
  const Case cases[] = {
      {0.0, 0.0, 0.0f, 0.0f}, {-3.0, 100.0, 0.0f, 0.0628318f}, {8.0, 20.0, 0.0004f, 0.01256636f}};
  for (const Case& c : cases) {
    settings.bleed = c.bleed;
    settings.turbulenceSpeed = c.speed;
    frame.stepsToRun = 2;
    RecordingSolver solver;
    run(solver);
    // Index 3 is the force field call of step 0, where the phase is 0 at any speed; index 6 is the
    // same call one step later.
    EXPECT_EQ(solver.calls[3].args[0], 0.0f);
    EXPECT_FLOAT_EQ(solver.calls[6].args[0], c.phaseAtStepOne) << c.speed;
    EXPECT_FLOAT_EQ(solver.calls[4].args[2], c.diffusion) << c.bleed;
  }
}

// A run that keeps states hands the solver back after every multiple of its interval and after
// the last step, having stepped exactly up to that step each time.
TEST_F(RunFixture, HandsBackTheSolverAtEachMultipleAndAtTheLastStep) {
  // The interval counts from step 0, not from the first step: a run from 5 hands back at 16, not
  // 21. A run starting at 16 doesn't hand back 16 again, a last step that is also a multiple comes
  // once, and a run of no steps hands back nothing.
  struct Case {
    int32_t first, last, every;
    std::vector<int32_t> kept;
  };
  const Case cases[] = {{0, 40, 16, {16, 32, 40}},
                        {5, 33, 16, {16, 32, 33}},
                        {16, 32, 16, {32}},
                        {0, 7, 7, {7}},
                        {3, 3, 16, {}}};
  // Needed because this test calls runSteps itself and bypasses the fixture's run.
  deriveFrameUnits(settings, frame);
  for (const Case& c : cases) {
    RecordingSolver solver;
    std::vector<int32_t> kept;
    std::vector<int32_t> stepped;
    // The callback runs in the middle of the run, so counting the logged steps shows how far the
    // solver has come at that moment.
    runSteps(solver, frame.steps, c.first, c.last, c.every, [&](int32_t step) {
      kept.push_back(step);
      int32_t steps = 0;
      for (const Call& call : solver.calls) steps += call.op == "step" ? 1 : 0;
      // Starting from 5, the hand-back at 16 must find 11 steps in the log: 5 + 11 = 16.
      stepped.push_back(c.first + steps);
    });
    EXPECT_EQ(kept, c.kept) << c.first << ".." << c.last;
    EXPECT_EQ(stepped, c.kept) << c.first << ".." << c.last;
  }
}

}  // namespace
}  // namespace tarnu
