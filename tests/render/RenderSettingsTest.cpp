/*
 * Checks the path from host parameters to the numbers a frame is simulated with. A ParamArray
 * stands in for the host's parameter list, readRenderSettings turns it into a RenderSettings, and
 * deriveFrameValues combines that with an output size and frame timing to fill a FrameValues.
 * boundToValidRanges works between the two, on settings already read, and has to run before the
 * derivation to limit it. Most derivation tests start from the defaults, change the few fields
 * under test and walk a table of cases, so a failure message names the input that caused it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/FrameDerivation.h"
#include "render/ReadRenderSettings.h"
#include "tests/host/ParamFixture.h"

namespace tarnu {
namespace {

using test::ParamArray;

// Reading must pass numbers through unchanged: most of the values set here lie far outside what a
// popup or a percentage slider would offer, and clamping any of them in the reader would fail the
// test. Bounding is a separate step.
TEST(ReadRenderSettings, EachFieldComesFromItsOwnParameter) {
  ParamArray p;
  // A distinct value per parameter shows up in exactly one field.
  for (const ParamRow& row : kParamTable) {
    // The quarter is exact in binary, so the test can compare with plain equality, and a
    // conversion to an integer on the way would lose it and show up.
    if (row.kind == ParamKind::FloatSlider) p[row.index].u.fs_d.value = 1000 + row.index + 0.25;
    if (row.kind == ParamKind::Popup) p[row.index].u.pd.value = 100 + row.index;
  }
  const RenderSettings s = readRenderSettings(p.list());

  // Pointers to members let one loop compare each field with the index of its parameter. A new
  // slider needs a row here, or a check of its own as the gravity pair has below, because nothing
  // else in this test notices that it is missing.
  const std::pair<double RenderSettings::*, ParamIndex> sliders[] = {
      {&RenderSettings::flowRate, kParamFlowRate},
      {&RenderSettings::emissionRadius, kParamEmissionRadius},
      {&RenderSettings::motionImpulseScale, kParamMotionImpulseScale},
      {&RenderSettings::vorticity, kParamVorticity},
      {&RenderSettings::viscosity, kParamViscosity},
      {&RenderSettings::dissipation, kParamDissipation},
      {&RenderSettings::turbulence, kParamTurbulence},
      {&RenderSettings::turbulenceScale, kParamTurbulenceScale},
      {&RenderSettings::turbulenceDetail, kParamTurbulenceDetail},
      {&RenderSettings::turbulenceSpeed, kParamTurbulenceSpeed},
      {&RenderSettings::windX, kParamWindX},
      {&RenderSettings::windY, kParamWindY},
      {&RenderSettings::contourBands, kParamContourBands},
      {&RenderSettings::bandSoftness, kParamBandSoftness},
      {&RenderSettings::edgeThreshold, kParamEdgeThreshold},
      {&RenderSettings::edgeSoftness, kParamEdgeSoftness},
      {&RenderSettings::glowIntensity, kParamGlowIntensity},
      {&RenderSettings::bloomRadius, kParamBloomRadius},
      {&RenderSettings::bloomIntensity, kParamBloomIntensity},
      {&RenderSettings::rimWidth, kParamRimWidth},
      {&RenderSettings::edgeDarken, kParamEdgeDarken},
      {&RenderSettings::textureStrength, kParamTextureStrength},
      {&RenderSettings::masterOpacity, kParamMasterOpacity},
      {&RenderSettings::bleed, kParamBleed},
      {&RenderSettings::transitionProgress, kParamTransitionProgress},
      {&RenderSettings::simulationSpeed, kParamSimulationSpeed},
      {&RenderSettings::simulationLength, kParamSimulationLength},
  };
  for (const auto& [field, index] : sliders) EXPECT_EQ(s.*field, 1000 + index + 0.25) << index;

  // The popup fields have different enum types, so popupValue brings them to one integer type that
  // fits a single table.
  const std::pair<int32_t, ParamIndex> popups[] = {
      {popupValue(s.emitterMode), kParamEmitterMode},
      {popupValue(s.direction), kParamDirection},
      {popupValue(s.gridResolution), kParamGridResolution},
      {popupValue(s.paletteMode), kParamPaletteMode},
      {popupValue(s.colorPreset), kParamColorPreset},
      {popupValue(s.rampInterpolation), kParamRampInterpolation},
      {popupValue(s.compositeMode), kParamCompositeMode},
      {popupValue(s.processing), kParamProcessing},
  };
  for (const auto& [value, index] : popups) EXPECT_EQ(value, 100 + index) << index;

  // The gravity sliders are not in the table because the reader scales them. The expectation calls
  // the same scaleGravity, so this only proves that X and Y come from their own parameters; the
  // factors themselves are checked in a later test.
  EXPECT_EQ(s.gravityX, scaleGravity(1000 + kParamGravityX + 0.25));
  EXPECT_EQ(s.gravityY, scaleGravity(1000 + kParamGravityY + 0.25));
}

TEST(ReadRenderSettings, DefaultsOfAFreshEffect) {
  ParamArray p(1920, 1080);
  const RenderSettings s = readRenderSettings(p.list());
  EXPECT_EQ(s.emitterMode, EmitterMode::LayerAlpha);
  // The default point is the centre of the 1920 x 1080 layer that the fixture was built with, so
  // it depends on those two arguments.
  EXPECT_EQ(s.emitterPointX, 960);
  EXPECT_EQ(s.emitterPointY, 540);
  EXPECT_EQ(s.gridResolution, GridResolution::Balanced);
  EXPECT_EQ(s.rampInterpolation, RampInterpolation::Perceptual);
  EXPECT_EQ(s.compositeMode, CompositeMode::InkOnly);
  EXPECT_EQ(s.processing, Processing::Auto);
  EXPECT_EQ(s.flowRate, 50);
  EXPECT_EQ(s.simulationSpeed, 100);
  EXPECT_EQ(s.simulationLength, 300);
  EXPECT_EQ(s.gravityX, 0);
  EXPECT_FALSE(s.useAppearanceCurve);
  EXPECT_FALSE(s.useTransitionProgress);
  // Color 1 (Core) is 255, 120, 190.
  EXPECT_EQ(s.colors[0].alpha, 32768);
  EXPECT_EQ(s.colors[0].red, 32768);
  EXPECT_EQ(s.colors[0].green, 15420);
  EXPECT_EQ(s.colors[0].blue, 24415);
}

// A channel is widened as v * 32768 / 255 with the fraction dropped, so 255 becomes exactly 32768.
// The case 1 is the one that tells truncation from rounding: 32768 / 255 is 128.5 and must give
// 128, not 129. For 128 the quotient is 16448.25, which gives 16448 either way.
TEST(ReadRenderSettings, ColoursWidenEveryChannelTruncating) {
  struct Case {
    uint8_t v;
    uint16_t widened;
  };
  const Case cases[] = {{255, 32768}, {128, 16448}, {1, 128}, {0, 0}, {254, 32639}};
  const ParamIndex colours[] = {kParamColor1, kParamColor2, kParamColor3,     kParamColor4,
                                kParamColor5, kParamColor6, kParamBloomColor, kParamRimColor};
  for (const Case& c : cases) {
    ParamArray p;
    for (size_t k = 0; k < std::size(colours); ++k) {
      // Each channel of each colour holds the case value in a different position.
      const uint8_t other = static_cast<uint8_t>(c.v ^ 0x55);
      // Flipping bits with 0x55 makes the filler differ from the case value whatever that is, for
      // example 255 against 170, so a channel read from the wrong byte cannot match by chance.
      PF_Pixel px{other, other, other, other};
      // The byte index follows the memory order of PF_Pixel, which is alpha, red, green, blue, and
      // the channels array below lists the results in the same order. With eight colours, k % 4
      // visits each position twice.
      reinterpret_cast<uint8_t*>(&px)[k % 4] = c.v;
      p[colours[k]].u.cd.value = px;
    }
    const RenderSettings s = readRenderSettings(p.list());
    const Pixel16 got[] = {s.colors[0], s.colors[1], s.colors[2],  s.colors[3],
                           s.colors[4], s.colors[5], s.bloomColor, s.rimColor};
    for (size_t k = 0; k < std::size(colours); ++k) {
      const uint16_t channels[] = {got[k].alpha, got[k].red, got[k].green, got[k].blue};
      EXPECT_EQ(channels[k % 4], c.widened) << int(c.v) << " colour " << k;
    }
  }
}

TEST(ReadRenderSettings, GravityIsScaledByTheSinglePrecisionFactorsInDouble) {
  for (double g : {100.0, -500.0, 1.0, 37.5}) {
    ParamArray p;
    p[kParamGravityX].u.fs_d.value = g;
    p[kParamGravityY].u.fs_d.value = -g;
    const RenderSettings s = readRenderSettings(p.list());
    // The literals are the floats nearest to 0.00015 and 1/3 written out as doubles. The
    // comparison is exact, so the reader has to keep the product in double and must not swap in
    // the decimal factors, which would change the low digits by slightly less than one part in ten
    // million.
    EXPECT_EQ(s.gravityX, g * 0.0001500000071246177 * 0.3333333432674408) << g;
    EXPECT_EQ(s.gravityY, -g * 0.0001500000071246177 * 0.3333333432674408) << g;
  }
  // Not the same as the exact decimal factors.
  EXPECT_NE(scaleGravity(100), 100 * 0.00015 / 3);
}

TEST(ReadRenderSettings, CheckboxesReadTheLowByteAndThePointItsFixedPointValue) {
  struct Case {
    A_long value;
    bool on;
  };
  // Only the low eight bits decide: 256 is 0x100 with a low byte of zero and reads as off, while
  // 0x101 and -1 have a nonzero low byte and read as on. A plain test against zero would get 256
  // wrong.
  const Case cases[] = {{0, false}, {1, true}, {256, false}, {0x101, true}, {-1, true}};
  for (const Case& c : cases) {
    ParamArray p;
    p[kParamUseAppearanceCurve].u.bd.value = c.value;
    p[kParamUseTransitionProgress].u.bd.value = c.value;
    const RenderSettings s = readRenderSettings(p.list());
    EXPECT_EQ(s.useAppearanceCurve, c.on) << c.value;
    EXPECT_EQ(s.useTransitionProgress, c.on) << c.value;
  }
  ParamArray p;
  // Points are 16.16 fixed point: 960 in the upper half plus 0x8000, half of 65536, is 960.5. The
  // negative coordinate checks that the sign survives the conversion.
  p[kParamEmitterPoint].u.td.x_value = (960 << 16) | 0x8000;
  p[kParamEmitterPoint].u.td.y_value = -(10 << 16);
  const RenderSettings s = readRenderSettings(p.list());
  EXPECT_EQ(s.emitterPointX, 960.5);
  EXPECT_EQ(s.emitterPointY, -10);
}

RenderSettings defaultSettings() {
  ParamArray p;
  return readRenderSettings(p.list());
}

// The default timing is a frame of 1/30 second at time zero. The check inside is non-fatal,
// because a fatal gtest assertion cannot be used in a function that returns a value; after a
// refusal the caller goes on with v as it was constructed.
FrameValues derive(const RenderSettings& s, int32_t w = 1920, int32_t h = 1080,
                   int32_t currentTime = 0, int32_t timeStep = 1, uint32_t timeScale = 30) {
  FrameValues v;
  EXPECT_TRUE(deriveFrameValues(s, w, h, currentTime, timeStep, timeScale, v));
  return v;
}

TEST(DeriveFrameValues, GridSizeFollowsTheOutputAspect) {
  struct Case {
    int32_t resolution, w, h, gridW, gridH;
  };
  // At most kMaxCellsPerPixel cells across a pixel: narrow outputs take narrower grids.
  const Case cases[] = {
      {2, 1920, 1080, 256, 144}, {1, 1000, 20, 128, 8},   {3, 1920, 1080, 512, 288},
      {1, 1280, 720, 128, 72},   {0, 100, 100, 256, 256}, {4, 100, 50, 256, 128},
      {1, 1, 1, 8, 8},           {2, 3, 1, 24, 8},        {3, 2, 4194304, 16, 33554432},
      {2, 32, 18, 256, 144},     {3, 40, 30, 320, 240},   {2, 1, 16, 8, 128},
  };
  for (const Case& c : cases) {
    RenderSettings s = defaultSettings();
    s.gridResolution = static_cast<GridResolution>(c.resolution);
    const FrameValues v = derive(s, c.w, c.h);
    EXPECT_EQ(v.gridWidth, c.gridW) << c.w << "x" << c.h;
    EXPECT_EQ(v.gridHeight, c.gridH) << c.w << "x" << c.h;
  }
}

// The render refuses a frame by this verdict alone, before anything is allocated.
TEST(DeriveFrameValues, MarksAGridBeyondTheCellLimit) {
  struct Case {
    int32_t resolution, w, h;
    bool fits;
  };
  // The second and third cases sit on either side of the limit: 512 x 8192 is 4194304 cells and
  // fits, 512 x 8194 does not. In the fourth, 16 pixels allow 128 cells across, so the height
  // becomes 65536. A grid that is too large is only marked; the derivation still succeeds and
  // fills in its size.
  const Case cases[] = {
      {2, 1920, 1080, true}, {3, 512, 8192, true}, {3, 512, 8194, false},
      {1, 16, 8192, false},  {2, 1, 16, true},     {3, 2, 4194304, false},
  };
  for (const Case& c : cases) {
    RenderSettings s = defaultSettings();
    s.gridResolution = static_cast<GridResolution>(c.resolution);
    const FrameValues v = derive(s, c.w, c.h);
    EXPECT_EQ(v.gridFits, c.fits) << c.w << "x" << c.h;
    EXPECT_EQ(int64_t{v.gridWidth} * v.gridHeight <= kMaxGridCells, c.fits) << c.w << "x" << c.h;
  }
}

// The analysis reads the layer or an edge band by the Emitter Mode; only the layer's own
// directions carry the motion, and Bloom mode analyses nothing.
TEST(DeriveFrameValues, EmitterPlanFollowsTheEmitterMode) {
  struct Case {
    EmitterMode mode;
    EmitterPlan::Image image;
    bool moves;
  };
  // The number 9 belongs to no known mode and has to behave like Bloom, with nothing to analyse,
  // rather than fall into one of the other branches.
  const Case cases[] = {{EmitterMode::LayerAlpha, EmitterPlan::Image::Layer, true},
                        {EmitterMode::Direction, EmitterPlan::Image::EdgeBand, false},
                        {EmitterMode::Bloom, EmitterPlan::Image::None, false},
                        {EmitterMode{9}, EmitterPlan::Image::None, false}};
  for (const Case& c : cases) {
    RenderSettings s = defaultSettings();
    s.emitterMode = c.mode;
    s.direction = Direction::ToLeft;
    s.motionImpulseScale = 40;
    s.paletteMode = PaletteMode::MultiColorSource;
    const FrameValues v = derive(s);
    const EmitterPlan& e = v.emitter;
    EXPECT_EQ(e.image, c.image) << popupValue(c.mode);
    EXPECT_EQ(e.motion, c.moves ? v.motionFactor : 0.0f) << popupValue(c.mode);
    // Without this the zero expected for the modes that do not move would prove nothing, since the
    // motion factor could be zero itself. The remaining fields are filled in for every mode, even
    // when no image is analysed.
    EXPECT_GT(v.motionFactor, 0.0f);
    EXPECT_EQ(e.flow, v.flowAmount);
    EXPECT_EQ(e.radius, v.sourceRadius);
    EXPECT_EQ(e.edge, Direction::ToLeft);
    EXPECT_TRUE(e.multiColor);
  }
}

// The allowance is relative, with a tiny absolute part so that an expected zero does not demand an
// exact match. It covers several single precision roundings: for 0.1 it is about 2e-7. The line is
// passed in because a failure would otherwise point here instead of at the table row.
void expectClose(float got, double want, const char* what, int line) {
  EXPECT_NEAR(got, want, std::abs(want) * 2e-6 + 1e-9) << what << " (case at line " << line << ")";
}

TEST(DeriveFrameValues, StepsFollowTheFrameRateAndSimulationSpeed) {
  struct Case {
    int line;
    double speed;
    int32_t timeStep;
    uint32_t timeScale;
    double frameAdvance;
    int32_t stepsPerFrame;
    double stepDt, stepFraction, flowAmount;
  };
  // The frame advance counts reference frames of 1/30 second, times the speed percentage. It is
  // rounded up to whole steps, and each step takes an equal share. At 24 frames per second the
  // advance is 30 / 24 = 1.25, so there are 2 steps of fraction 0.625, and the step time is 0.1 *
  // 0.625 = 0.0625. An advance of 1.001 already needs a second step.
  const Case cases[] = {
      {__LINE__, 100, 1, 30, 1.0, 1, 0.1, 1.0, 0.02},
      {__LINE__, 100, 100, 3000, 1.0, 1, 0.1, 1.0, 0.02},
      {__LINE__, 100, 1, 24, 1.25, 2, 0.0625, 0.625, 0.0125},
      {__LINE__, 100, 1, 60, 0.5, 1, 0.05, 0.5, 0.01},
      {__LINE__, 100, 1001, 30000, 1.001, 2, 0.05005, 0.5005, 0.01001},
      {__LINE__, 10, 1, 30, 0.1, 1, 0.01, 0.1, 0.002},
      {__LINE__, 500, 1, 30, 5.0, 5, 0.1, 1.0, 0.02},
      {__LINE__, 250, 1, 30, 2.5, 3, 0.25 / 3, 2.5 / 3, 0.02 * 2.5 / 3},
  };
  for (const Case& c : cases) {
    RenderSettings s = defaultSettings();
    s.simulationSpeed = c.speed;
    const FrameValues v = derive(s, 1920, 1080, 0, c.timeStep, c.timeScale);
    expectClose(v.frameAdvance, c.frameAdvance, "frameAdvance", c.line);
    EXPECT_EQ(v.stepsPerFrame, c.stepsPerFrame) << c.line;
    expectClose(v.stepDt, c.stepDt, "stepDt", c.line);
    expectClose(v.stepFraction, c.stepFraction, "stepFraction", c.line);
    expectClose(v.flowAmount, c.flowAmount, "flowAmount", c.line);
    expectClose(v.stepSeconds, c.stepFraction / 30, "stepSeconds", c.line);
    expectClose(v.forceScale, c.stepFraction / 3, "forceScale", c.line);
    // Unlike the values above it, the motion factor does not shrink with the step fraction, so it
    // is the same in every row.
    expectClose(v.motionFactor, 10 * 0.00015, "motionFactor", c.line);
  }
  // At exactly 30 frames per second the rounding must not tip the step count to 2.
  const FrameValues v = derive(defaultSettings());
  EXPECT_EQ(v.frameAdvance, 1.0f);
  EXPECT_EQ(v.stepDt, 0.1f);
  EXPECT_EQ(v.stepFraction, 1.0f);
}

TEST(DeriveFrameValues, StepsToRunGrowWithTheFrameUntilTheSimulationLength) {
  struct Case {
    int32_t currentTime, timeStep;
    int32_t frameIndex, stepsToRun;
  };
  // 24 frames per second: two steps per frame, 300 steps in all.
  const Case cases[] = {
      {0, 1, 0, 2},  {1, 1, 1, 4}, {5, 1, 5, 12}, {149, 1, 149, 300}, {200, 1, 200, 300},
      {-3, 1, 0, 2}, {7, 2, 3, 8}, {-7, 2, 0, 2}, {10, 0, 0, 2},      {10, -1, 0, 2},
  };
  RenderSettings s = defaultSettings();
  for (const Case& c : cases) {
    // Scaling by the time step keeps the rate at 24 frames per second, since a frame lasts
    // timeStep / timeScale seconds. Frame 5 therefore needs (5 + 1) * 2 = 12 steps, and frame 149
    // is the first to reach the full 300. Negative times count as frame 0, and time 7 with a step
    // of 2 is frame 3.
    const uint32_t timeScale = c.timeStep > 0 ? 24 * c.timeStep : 24;
    const FrameValues v = derive(s, 1920, 1080, c.currentTime, c.timeStep, timeScale);
    EXPECT_EQ(v.frameIndex, c.frameIndex) << c.currentTime << "/" << c.timeStep;
    if (c.timeStep > 0) {
      EXPECT_EQ(v.totalSteps, 300);
      EXPECT_EQ(v.stepsToRun, c.stepsToRun) << c.currentTime << "/" << c.timeStep;
    }
  }
}

TEST(DeriveFrameValues, TransitionProgressPicksTheStepCountWhateverTheTime) {
  struct Case {
    double progress;
    int32_t stepsToRun;
  };
  // Progress is a percentage of the 300 total steps, held to 0 through 100 and rounded: 33.3 gives
  // 99.9 and so 100 steps. Unlike playback by time, it can ask for no steps at all.
  const Case cases[] = {{0, 0}, {50, 150}, {100, 300}, {150, 300}, {-10, 0}, {33.3, 100}};
  RenderSettings s = defaultSettings();
  s.useTransitionProgress = true;
  for (const Case& c : cases) {
    s.transitionProgress = c.progress;
    // By time alone these two frames would run 1 and 300 steps, so equal results show that the
    // time is ignored.
    for (int32_t time : {0, 1000}) {
      const FrameValues v = derive(s, 1920, 1080, time, 1, 30);
      EXPECT_EQ(v.stepsToRun, c.stepsToRun) << c.progress << " at " << time;
    }
  }
  s.transitionProgress = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(derive(s).stepsToRun, 0);
}

TEST(DeriveFrameValues, SimulationLengthRoundsToAtLeastOneStep) {
  struct Case {
    double length;
    int32_t totalSteps;
  };
  // Halves round up, as 1.5 and 1.49 show. A length that would round to zero or below is lifted to
  // one step.
  const Case cases[] = {{1, 1}, {1.5, 2}, {1.49, 1}, {300, 300}, {1800, 1800}, {0.2, 1}, {-5, 1}};
  for (const Case& c : cases) {
    RenderSettings s = defaultSettings();
    s.simulationLength = c.length;
    EXPECT_EQ(derive(s).totalSteps, c.totalSteps) << c.length;
  }
}

TEST(DeriveFrameValues, SourceRadiusIsTheEmissionRadiusInCellsAtLeast1Point8) {
  struct Case {
    int32_t mode;
    double radius;
    float sourceRadius;
  };
  // The grid is 256 cells wide for 1920 pixels, so a radius of 15 pixels is 15 * 256 / 1920 = 2
  // cells, and 5 pixels would be 0.67 and is raised to 1.8. Mode 3 has no source to spread and
  // gets 0, not the minimum.
  const Case cases[] = {{1, 15, 2.0f}, {2, 15, 2.0f}, {1, 5, 1.8f},
                        {1, 0, 1.8f},  {2, 30, 4.0f}, {3, 15, 0.0f}};
  for (const Case& c : cases) {
    RenderSettings s = defaultSettings();
    s.emitterMode = static_cast<EmitterMode>(c.mode);
    s.emissionRadius = c.radius;
    EXPECT_EQ(derive(s, 1920, 1080).sourceRadius, c.sourceRadius) << c.mode << " " << c.radius;
  }
}

// An output much narrower than its grid scales the radius up to the grid's size; the reach is
// held at kMaxEmitterReach cells, which bounds the work of the analysis.
TEST(DeriveFrameValues, SourceRadiusIsHeldAtTheLargestReach) {
  struct Case {
    int32_t w;
    double radius;
    float sourceRadius;
  };
  // At 200 pixels the scaled radius, 100 * 256 / 200, lands exactly on 128. At 16 pixels the grid
  // has 128 cells, which would give 800 and is held. At 1 pixel the scale is 8 and 15 becomes 120,
  // still under the limit.
  const Case cases[] = {{256, 100, 100.0f}, {200, 100, 128.0f}, {16, 100, 128.0f}, {1, 15, 120.0f}};
  for (const Case& c : cases) {
    RenderSettings s = defaultSettings();
    s.emissionRadius = c.radius;
    EXPECT_EQ(derive(s, c.w, 100).sourceRadius, c.sourceRadius) << c.w << " " << c.radius;
  }
}

TEST(DeriveFrameValues, RefusesSizesAndTimeScalesItCannotDivideBy) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    int32_t w, h;
    uint32_t timeScale;
    double speed;
    int32_t resolution;
  };
  // The last case passes every check on its inputs and fails on the result: a grid 8 cells wide
  // would need 8 * 300000000 = 2.4e9 rows, more than an int32_t holds.
  const Case cases[] = {
      {"zero width", 0, 1080, 30, 100, 2},
      {"zero height", 1920, 0, 30, 100, 2},
      {"negative width", -1920, 1080, 30, 100, 2},
      {"negative height", 1920, -1, 30, 100, 2},
      {"zero time scale", 1920, 1080, 0, 100, 2},
      {"infinite speed", 1920, 1080, 30, inf, 2},
      {"speed not a number", 1920, 1080, 30, std::nan(""), 2},
      {"grid taller than 32 bits", 1, 300000000, 30, 100, 3},
  };
  for (const Case& c : cases) {
    RenderSettings s = defaultSettings();
    s.simulationSpeed = c.speed;
    s.gridResolution = static_cast<GridResolution>(c.resolution);
    FrameValues v;
    // These marks show that a refusal leaves the caller's values untouched, so the checks have to
    // come before the first write to v.
    v.stepsToRun = -77;
    v.gridHeight = -77;
    EXPECT_FALSE(deriveFrameValues(s, c.w, c.h, 0, 1, c.timeScale, v)) << c.what;
    EXPECT_EQ(v.stepsToRun, -77) << c.what;
    EXPECT_EQ(v.gridHeight, -77) << c.what;
  }
}

TEST(DeriveFrameValues, HugeTimeValuesAndLengthsSaturateInsteadOfOverflowing) {
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  RenderSettings s = defaultSettings();
  s.simulationSpeed = 500;
  // A frame of 2^31 - 1 seconds: about 3.2e11 reference frames.
  FrameValues v = derive(s, 1920, 1080, kMax, kMax, 1);
  EXPECT_EQ(v.frameIndex, 1);
  EXPECT_EQ(v.stepsPerFrame, kMax);
  EXPECT_EQ(v.stepsToRun, 300);
  EXPECT_GT(v.stepDt, 0);

  // (frameIndex + 1) x stepsPerFrame beyond 32 bits still gives totalSteps.
  s = defaultSettings();
  s.simulationLength = 1e12;
  // One step per frame at this rate makes the product (2^31 - 1 + 1) * 1, just one past the 32-bit
  // range.
  v = derive(s, 1920, 1080, kMax, 1, 30);
  EXPECT_EQ(v.frameIndex, kMax);
  EXPECT_EQ(v.totalSteps, kMax);
  EXPECT_EQ(v.stepsToRun, kMax);

  s.useTransitionProgress = true;
  s.transitionProgress = 100;
  // Full progress must give the saturated count exactly. A double holds 2147483647, but a float
  // would round it up to 2147483648.
  EXPECT_EQ(derive(s).stepsToRun, kMax);

  s.simulationLength = std::nan("");
  EXPECT_EQ(derive(s).totalSteps, 1);
  s.simulationLength = -1e12;
  EXPECT_EQ(derive(s).totalSteps, 1);
}

// Each slider in turn holds a hostile value; bounding must give exactly the settings read from a
// host that holds the value named beside it, and leave every valid value's bits alone.
TEST(BoundToValidRanges, HostileSliderValuesBecomeDefaultOrTheNearestEndAndValidOnesStay) {
  enum class Expect { Default, Min, Max, Same };
  const double inf = std::numeric_limits<double>::infinity();
  // A NaN has no nearest end, so it takes the default, whatever its sign bit. 4e38 is finite as a
  // double but too large for a float, and -3e9 is below the int32_t range, so the bounds have to
  // be applied before any narrowing.
  const std::pair<double, Expect> cases[] = {
      {std::nan(""), Expect::Default},
      {-std::nan(""), Expect::Default},
      {inf, Expect::Max},
      {-inf, Expect::Min},
      {1e300, Expect::Max},
      {-1e300, Expect::Min},
      {4e38, Expect::Max},
      {-3e9, Expect::Min},
  };
  int sliders = 0;
  for (const ParamRow& row : kParamTable) {
    if (row.kind != ParamKind::FloatSlider) continue;
    ++sliders;
    // Valid values, including both ends and the smallest step inside them, keep their bits.
    for (const double valid :
         {row.validMin, row.validMax, row.sliderDefault, std::nextafter(row.validMin, row.validMax),
          std::nextafter(row.validMax, row.validMin)}) {
      ParamArray p;
      p[row.index].u.fs_d.value = valid;
      RenderSettings bounded = readRenderSettings(p.list());
      boundToValidRanges(bounded);
      // Comparing whole settings also shows that bounding one slider leaves the other fields as
      // they were read.
      EXPECT_EQ(bounded, readRenderSettings(p.list())) << paramName(row) << " = " << valid;
    }
    for (const auto& [hostile, expect] : cases) {
      ParamArray p, q;
      p[row.index].u.fs_d.value = hostile;
      // The expected value goes through readRenderSettings as well, so for gravity both sides
      // carry the same scaling and the bounds must match the scaled range, not the slider's own.
      q[row.index].u.fs_d.value = expect == Expect::Default ? row.sliderDefault
                                  : expect == Expect::Min   ? row.validMin
                                                            : row.validMax;
      RenderSettings bounded = readRenderSettings(p.list());
      boundToValidRanges(bounded);
      EXPECT_EQ(bounded, readRenderSettings(q.list())) << paramName(row) << " = " << hostile;
    }
  }
  // These are the 27 sliders of the first test plus the two for gravity. The count proves that the
  // loop really covered the table, and it has to change when a slider is added or removed.
  EXPECT_EQ(sliders, 29);
}

TEST(BoundToValidRanges, TheLongestRunIsTheLongestValidSimulation) {
  ParamArray p;
  p[kParamSimulationLength].u.fs_d.value = 1e300;
  p[kParamUseTransitionProgress].u.bd.value = 1;
  p[kParamTransitionProgress].u.fs_d.value = 100;
  RenderSettings s = readRenderSettings(p.list());
  // Without this step the length of 1e300 would saturate at the largest int32_t, and full progress
  // would ask for that many steps.
  boundToValidRanges(s);
  const FrameValues v = derive(s);
  EXPECT_EQ(v.totalSteps, 1800);
  EXPECT_EQ(v.stepsToRun, 1800);
}

}  // namespace
}  // namespace tarnu
