// Values a host can store but no control of it produces (NaN, infinities, huge numbers, curve
// bytes that are no numbers) render through EffectMain as the nearest valid value: the frame
// has exactly the bits of the frame with that value.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/e2e/E2eFixture.h"

namespace tarnu::e2e {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

enum : int {
  kTurbulenceScale = 18,
  kTurbulenceDetail = 19,
  kContourBands = 34,
  kSimulationLength = 59,
};

class HostileValues : public ::testing::Test {
 protected:
  void SetUp() override {
    fx = makeInstance(host, Module::load(TARNU_MODULE_PATH));
    // Turbulence, bloom, rim and bands on, so that their detail values matter.
    fx->setSlider(kTurbulence, 150);
    fx->setSlider(kBloomRadius, 3);
    fx->setSlider(kRimWidth, 20);
    fx->setSlider(kContourBands, 5);
  }
  void TearDown() override {
    fx.reset();
    EXPECT_EQ(host.diagnostics().messages(), std::vector<std::string>{});
    EXPECT_EQ(host.handles().liveCount(), 0u);
  }

  std::vector<std::uint8_t> frame(Depth depth = Depth::Sixteen) {
    const World layer = makeLogoLayer(logo, depth);
    World output(logo.width, logo.height, depth);
    EXPECT_EQ(renderAt(*fx, &layer, output, 6), PF_Err_NONE);
    return pixelBytes(output);
  }

  void setRaw(int index, double value) { fx->param(index).u.fs_d.value = value; }

  Host host;
  std::unique_ptr<EffectInstance> fx;
  Logo logo;
};

TEST_F(HostileValues, EachSliderValueRendersAsTheValidValueItStandsFor) {
  struct Case {
    int index;
    double hostile;
    double standsFor;
  };
  const Case cases[] = {
      {kTurbulenceDetail, kNaN, 3},  {kTurbulenceDetail, 1e300, 6}, {kTurbulenceDetail, -kInf, 1},
      {kTurbulenceScale, kNaN, 40},  {kTurbulenceScale, -kInf, 2},  {kTurbulence, kInf, 500},
      {kSimulationSpeed, kNaN, 100}, {kSimulationSpeed, kInf, 500}, {kSimulationLength, -1e300, 1},
      {kBloomRadius, kInf, 64},      {kContourBands, 1e300, 64},    {kEmissionRadius, kNaN, 15},
      {kMasterOpacity, -kInf, 0},    {kFlowRate, -kNaN, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " = " + std::to_string(c.hostile));
    const double kept = fx->slider(c.index);
    setRaw(c.index, c.standsFor);
    const std::vector<std::uint8_t> expected = frame();
    setRaw(c.index, c.hostile);
    EXPECT_EQ(frame(), expected);
    setRaw(c.index, kept);
  }
}

TEST_F(HostileValues, EverySliderNaNRendersAsTheDefaults) {
  EffectInstance defaults(host, Module::load(TARNU_MODULE_PATH));
  ASSERT_EQ(defaults.setup(), PF_Err_NONE);
  for (int i = 1; i < fx->numParams(); ++i) {
    PF_ParamDef& p = fx->param(i);
    if (p.param_type == PF_Param_FLOAT_SLIDER) {
      p.u.fs_d.value = kNaN;
    } else if (p.param_type == PF_Param_POPUP) {
      p.u.pd.value = defaults.param(i).u.pd.value;
    }
  }
  for (const Depth depth : {Depth::Eight, Depth::Sixteen}) {
    const std::vector<std::uint8_t> hostile = frame(depth);
    for (int i = 1; i < fx->numParams(); ++i) {
      if (fx->param(i).param_type == PF_Param_FLOAT_SLIDER)
        fx->param(i).u.fs_d.value = defaults.param(i).u.fs_d.value;
    }
    EXPECT_EQ(hostile, frame(depth));
    for (int i = 1; i < fx->numParams(); ++i) {
      if (fx->param(i).param_type == PF_Param_FLOAT_SLIDER) fx->param(i).u.fs_d.value = kNaN;
    }
  }
}

// A project or host can hold curve bytes that are no numbers (all 0xFF is a NaN in each
// coordinate): the render then uses the default curve.
TEST_F(HostileValues, AnUnusableCurveRendersAsTheDefaultCurve) {
  fx->setCheckbox(kUseCurve, true);
  const std::vector<std::uint8_t> expected = frame();
  for (const std::uint8_t fill : {0xFF, 0x7F}) {  // NaN, and 3.4e38 in every coordinate
    const std::vector<std::uint8_t> bytes(32, fill);
    ASSERT_EQ(fx->arbitraryData(kCurve).setFromFlat(bytes), PF_Err_NONE);
    EXPECT_EQ(frame(), expected) << int(fill);
  }
  // And a usable curve other than the default does change the frame.
  std::vector<std::uint8_t> flat(32);
  const float steep[8] = {0, 0, 0.1f, 0.9f, 0.2f, 1, 1, 1};
  std::memcpy(flat.data(), steep, sizeof steep);
  ASSERT_EQ(fx->arbitraryData(kCurve).setFromFlat(flat), PF_Err_NONE);
  EXPECT_NE(frame(), expected);
}

}  // namespace
}  // namespace tarnu::e2e
