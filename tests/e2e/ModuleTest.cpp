// The built module through its entry point, as a host sees it: exported symbols,
// global setup, About, commands it does not answer, parameter setup, presets, greying, the curve
// parameter's data callbacks and its custom control.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/hostkit/DrawbotBackend.h"
#include "app/hostkit/Events.h"
#include "tests/e2e/E2eFixture.h"
#ifndef _WIN32
#include "tests/e2e/ElfFile.h"
#endif

namespace tarnu::e2e {
namespace {

// Drives the built module command by command through a simulated host and checks both what it
// answers and what it leaves behind. Each test gets its own host and effect instance; commands go
// in through the instance, and their effects are read back from the output struct, the parameter
// definitions, the pixels, or the host's records of suites and handles. Many tests compare whole
// structs or buffers byte for byte, so a stray write fails as surely as a wrong answer. Tests that
// touch parameters must run setup first, since the fixture only creates the instance. When a test
// ends the instance is destroyed, and only then are leaks counted.
Module loadModule() { return Module::load(TARNU_MODULE_PATH); }

// The Windows file's exports are checked by the Linux suite, which reads the .aex itself.
#ifndef _WIN32
TEST(ModuleExports, OnlyTheEntryPointAndTheOptimusFlag) {
  // The sets must be equal, so one symbol too many fails just as a missing one does.
  EXPECT_EQ(readDynamicInfo(TARNU_MODULE_PATH).definedSymbols,
            (std::set<std::string>{"EffectMain", "NvOptimusEnablementCuda"}));
}
#endif

// Shared fixture for the tests below. A test that replaces or adds instances stays under the same
// leak checks, because these read the host and not the instance.
class ModuleTest : public ::testing::Test {
 protected:
  // Constructs the instance without calling setup(), so that a test can send global setup, About
  // or a failing parameter setup as the first command of its own.
  void SetUp() override { fx = std::make_unique<EffectInstance>(host, loadModule()); }
  void TearDown() override {
    // The instance goes first: the handles of its parameters live as long as it does, and counting
    // before this would report them as leaks.
    fx.reset();
    EXPECT_EQ(host.diagnostics().messages(), std::vector<std::string>{});
    EXPECT_EQ(host.handles().liveCount(), 0u);
    EXPECT_EQ(host.suites().outstanding(), 0);
  }

  // Declared before fx, so it is destroyed after it; the instance uses this host until its end.
  Host host;
  std::unique_ptr<EffectInstance> fx;
};

TEST_F(ModuleTest, GlobalSetupWritesVersionAndFlagsOverWhateverWasThere) {
  // Several fills, because one alone can hide a mistake. Flags merged into the old value with OR
  // would look right over 0x00 but come out as all ones over 0xFF.
  for (const int fill : {0x00, 0xA5, 0xFF}) {
    SCOPED_TRACE(fill);
    PF_OutData out;
    std::memset(&out, fill, sizeof out);
    PF_OutData before = out;
    ASSERT_EQ(fx->send(PF_Cmd_GLOBAL_SETUP, nullptr, out), PF_Err_NONE);
    EXPECT_EQ(out.my_version, 0x80606u);
    EXPECT_EQ(out.out_flags, 0x06008004);
    EXPECT_EQ(out.out_flags2, 0x08000000);
    // The three fields the command may write are copied into the snapshot, so the comparison of
    // the whole struct covers exactly the rest.
    before.my_version = out.my_version;
    before.out_flags = out.out_flags;
    before.out_flags2 = out.out_flags2;
    EXPECT_EQ(std::memcmp(&before, &out, sizeof out), 0) << "global setup wrote other fields";
  }
}

TEST_F(ModuleTest, AboutNamesTheEffectItsVersionAndTheComputeDevice) {
  ASSERT_EQ(fx->about(), PF_Err_NONE);
  const std::string text = fx->returnMessage();
  // The expected head already holds three carriage returns, one after the version and two after
  // the description, so the device text that follows must add none and stay on one line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 3) << text;
  const std::string head = "Tarnu Ink v1.0\rGPU-accelerated fluid ink simulation\r\r";
  // ASSERT, because device below is cut at head.size(), which would throw on a shorter text and
  // mean nothing on a different one.
  ASSERT_EQ(text.substr(0, head.size()), head);
  // This machine has no CUDA driver: the module's real runtime reports why, and the text
  // ends with the device line.
  const std::string device = text.substr(head.size());
  EXPECT_EQ(device.substr(0, 5), "CPU (") << device;
  EXPECT_EQ(device.back(), ')') << device;
  // One About acquires the suite once; the matching release is checked by the outstanding count
  // when the test ends.
  EXPECT_EQ(host.suites().counts("PF ANSI Suite").acquired, 1);
}

TEST_F(ModuleTest, CommandsItDoesNotAnswerReturnZeroAndWriteNothing) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  World output(8, 6, Depth::Eight);
  // Four different channel values, so that a cleared, copied or channel-swapped output cannot pass
  // for an untouched one.
  output.fill(PF_Pixel8{7, 8, 9, 10});
  const std::vector<std::uint8_t> outputBefore = pixelBytes(output);
  // Raw copies of the definitions. They compare the curve's handles by address, so a replaced
  // handle shows here but a change to the bytes behind it would not.
  std::vector<PF_ParamDef> paramsBefore;
  for (int i = 0; i < fx->numParams(); ++i) paramsBefore.push_back(fx->param(i));

  // The snapshots are taken once and serve each command in turn, which works because a command
  // that passes has changed nothing.
  for (const int cmd : {2, 5, 6, 7, 8, 10, 12, 23, 24, -1}) {
    SCOPED_TRACE(cmd);
    PF_OutData out;
    // A filler that is not zero, so that clearing the struct also counts as writing to it.
    std::memset(&out, 0x5C, sizeof out);
    const PF_OutData before = out;
    EXPECT_EQ(fx->send(static_cast<PF_Cmd>(cmd), nullptr, out, output.def()), PF_Err_NONE);
    EXPECT_EQ(std::memcmp(&before, &out, sizeof out), 0);
    EXPECT_EQ(pixelBytes(output), outputBefore);
    EXPECT_TRUE(fx->lastChangedParams().empty());
    for (int i = 0; i < fx->numParams(); ++i)
      EXPECT_EQ(std::memcmp(&paramsBefore[i], &fx->param(i), sizeof(PF_ParamDef)), 0) << i;
  }
}

// A suite the host will not hand out ends the command with 516, whether it answers with an
// error or with a null suite, and the module releases whatever else it acquired.
TEST_F(ModuleTest, MissingSuiteEndsTheCommandWithBadCallbackParam) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  const Logo logo;
  const World layer = makeLogoLayer(logo, Depth::Eight);
  struct Case {
    const char* suite;
    PF_Cmd cmd;
  };
  // Each suite is paired with a command that needs it. The render case uses an 8-bit layer and
  // output to match the 8-bit iterate suite.
  for (const Case c :
       {Case{"PF ANSI Suite", PF_Cmd_ABOUT}, Case{"PF Param Utils Suite", PF_Cmd_UPDATE_PARAMS_UI},
        Case{"PF Iterate8 Suite", PF_Cmd_RENDER}}) {
    for (const bool yieldNull : {false, true}) {
      SCOPED_TRACE(std::string(c.suite) + (yieldNull ? " (null)" : " (error)"));
      // A fault stays set until it is cleared, so without this the null round would still carry
      // the error fault of the round before, and later cases would run with several suites
      // missing.
      host.suites().clearFaults();
      if (yieldNull)
        host.suites().yieldNull(c.suite);
      else
        host.suites().failAcquire(c.suite);
      if (c.cmd == PF_Cmd_RENDER) {
        World output(logo.width, logo.height, Depth::Eight);
        EXPECT_EQ(renderAt(*fx, &layer, output, 1), PF_Err_BAD_CALLBACK_PARAM);
      } else {
        EXPECT_EQ(fx->command(c.cmd), PF_Err_BAD_CALLBACK_PARAM);
      }
      // Checked inside the loop, so that a suite left acquired is reported with the case that did
      // it and not only at the end of the test.
      EXPECT_EQ(host.suites().outstanding(), 0);
    }
  }
  // The instance is then destroyed on a host that hands out all its suites again.
  host.suites().clearFaults();
}

// A host that speaks an older interface version gets the same answers: the module reads nothing
// that depends on it, so set-up, About and a frame are as on the current host.
TEST_F(ModuleTest, AnOlderInterfaceVersionGetsTheSameAnswersAndFrame) {
  const Logo logo;
  const World layer = makeLogoLayer(logo, Depth::Eight);
  // Runs the same sequence on any instance, setup, About, then a render of frame 3, so that the
  // results differ only if the announced version matters. The About text comes back through the
  // reference and the pixels as the result.
  auto renderOn = [&](EffectInstance& instance, std::string& about) {
    EXPECT_EQ(instance.setup(), PF_Err_NONE);
    EXPECT_EQ(instance.about(), PF_Err_NONE);
    about = instance.returnMessage();
    World output(logo.width, logo.height, Depth::Eight);
    EXPECT_EQ(renderAt(instance, &layer, output, 3), PF_Err_NONE);
    return pixelBytes(output);
  };
  std::string currentAbout;
  const std::vector<std::uint8_t> current = renderOn(*fx, currentAbout);
  for (const PF_SpecVersion older : {PF_SpecVersion{13, 0}, PF_SpecVersion{9, 2}}) {
    SCOPED_TRACE(std::to_string(older.major) + "." + std::to_string(older.minor));
    // A second instance on the same host, alive beside fx. Its version has to be announced before
    // renderOn sends the first command.
    EffectInstance old(host, loadModule());
    old.announceVersion(older);
    std::string oldAbout;
    EXPECT_EQ(renderOn(old, oldAbout), current);
    EXPECT_EQ(oldAbout, currentAbout);
    EXPECT_EQ(old.version(), fx->version());
    EXPECT_EQ(old.outFlags(), fx->outFlags());
  }
}

// A host without one of the drawing suites at the version the module asks for: the draw ends
// with the host's error and the message, the event counts as handled, nothing stays acquired.
TEST_F(ModuleTest, CurveDrawOnAHostWithoutADrawingSuiteFailsWithTheMessage) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  const PF_Rect frame{0, 0, 200, 140};
  // One suite is missing at a time, so the draw fails at different points and has different things
  // to give back.
  for (const char* suite :
       {kDRAWBOT_DrawSuite, kDRAWBOT_SurfaceSuite, kDRAWBOT_PathSuite, kPFEffectCustomUISuite}) {
    SCOPED_TRACE(suite);
    host.suites().clearFaults();
    host.suites().failAcquire(suite);
    hostkit::RecordingDrawbot drawbot;
    PF_EventExtra draw = hostkit::makeDrawEvent(kCurve, frame);
    EXPECT_EQ(fx->event(draw, &drawbot), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(draw.evt_out_flags, PF_EO_HANDLED_EVENT);
    // Only this one bit is tested; the message text itself is checked on the next line.
    EXPECT_NE(fx->lastOutData().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
    EXPECT_EQ(fx->returnMessage(), "Not able to acquire AEFX Suite.");
    // Drawing objects made before the failure must have been released too.
    EXPECT_EQ(drawbot.live(), 0);
    EXPECT_EQ(host.suites().outstanding(), 0);
  }
  host.suites().clearFaults();
}

// --- parameter setup ---------------------------------------------------------------------------

struct ExpectedParam {
  // One row of the expected parameter list. The row's position gives the parameter index, while
  // diskId is separate: Preset is index 1 with disk id 58. A group's end repeats the disk id of
  // its start. The test reads dflt for sliders and popups only; a colour's default stands in
  // extra.
  int diskId;
  PF_ParamType type;
  const char* name;
  double dflt;    // slider value, popup item, checkbox state
  int extra = 0;  // popup: number of items; colour: 0xRRGGBB
};

constexpr PF_ParamType kPopup = PF_Param_POPUP, kSlider = PF_Param_FLOAT_SLIDER,
                       kColour = PF_Param_COLOR, kCheck = PF_Param_CHECKBOX,
                       kGroup = PF_Param_GROUP_START, kEnd = PF_Param_GROUP_END;

// Rows 1..61 as the effect's documentation lists them.
const ExpectedParam kExpected[] = {
    {58, kPopup, "Preset", 1, 13},
    {1, kGroup, "1. Emitter Setup", 0},
    {2, kPopup, "Emitter Mode", 1, 3},
    {4, PF_Param_POINT, "Emitter Point", 0},
    {5, kSlider, "Flow Rate", 50},
    {6, kSlider, "Emission Radius", 15},
    {7, kSlider, "Motion Impulse Scale", 10},
    {51, kPopup, "Direction", 1, 4},
    {1, kEnd, "", 0},
    {8, kGroup, "2. Fluid Physics", 0},
    {9, kPopup, "Grid Resolution", 2, 3},
    {10, kSlider, "Vorticity (Swirl)", 40},
    {11, kSlider, "Viscosity", 2},
    {12, kSlider, "Dissipation (Lifespan)", 3},
    {13, kSlider, "Gravity X (Wind)", 0},
    {14, kSlider, "Gravity Y (Buoyancy)", 0},
    {45, kSlider, "Turbulence", 0},
    {46, kSlider, "Turbulence Scale", 40},
    {47, kSlider, "Turbulence Detail", 3},
    {48, kSlider, "Turbulence Speed", 20},
    {53, kSlider, "Wind X (Uniform)", 0},
    {54, kSlider, "Wind Y (Uniform)", 0},
    {8, kEnd, "", 0},
    {15, kGroup, "3. Color & Style", 0},
    {16, kPopup, "Palette Mode", 1, 3},
    {17, kPopup, "Color Preset", 1, 5},
    {18, kColour, "Color 1 (Core)", 0, 0xFF78BE},
    {19, kColour, "Color 2", 0, 0xFFBE8C},
    {20, kColour, "Color 3 (Mid)", 0, 0xFFF5C8},
    {21, kColour, "Color 4", 0, 0xBEF5F5},
    {33, kColour, "Color 5 (Outer)", 0, 0x6ED2FF},
    {34, kColour, "Color 6 (Faint)", 0, 0x3C6EDC},
    {35, kPopup, "Ramp Interpolation", 2, 2},
    {36, kSlider, "Contour Bands", 0},
    {37, kSlider, "Band Softness", 25},
    {22, kSlider, "Edge Threshold (Crisp)", 2},
    {23, kSlider, "Edge Softness", 15},
    {24, kSlider, "Glow Intensity", 30},
    {56, kCheck, "Use Appearance Curve", 0},
    {57, PF_Param_ARBITRARY_DATA, "Appearance Curve", 0},
    {15, kEnd, "", 0},
    {38, kGroup, "4. Edge & Glow", 0},
    {39, kSlider, "Bloom Radius", 0},
    {40, kSlider, "Bloom Intensity", 100},
    {41, kColour, "Bloom Color", 0, 0x96E6FF},
    {42, kSlider, "Rim Width", 0},
    {43, kColour, "Rim Color", 0, 0x78F0FF},
    {44, kSlider, "Edge Darken (Paper Bleed)", 0},
    {49, PF_Param_LAYER, "Texture Layer", 0},
    {50, kSlider, "Texture Strength", 100},
    {38, kEnd, "", 0},
    {25, kPopup, "Composite Mode", 5, 7},
    {26, kSlider, "Master Opacity", 100},
    {31, kGroup, "5. Solver", 0},
    {32, kSlider, "Bleed (Diffusion)", 0},
    {59, kCheck, "Use Transition Progress", 0},
    {60, kSlider, "Transition Progress (%)", 0},
    {55, kSlider, "Simulation Speed (%)", 100},
    {27, kSlider, "Simulation Length (steps)", 300},
    {28, kPopup, "Processing", 1, 3},
    {31, kEnd, "", 0},
};
// The test walks indices 1 to 61 and reads row i - 1, so a row lost or added here would shift or
// overrun the comparison.
static_assert(std::size(kExpected) == 61);

TEST_F(ModuleTest, ParameterSetupDeclaresTheSixtyTwoParametersInOrder) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  // 62 is the input layer at index 0 plus the 61 rows. The number the module declares and the
  // number of parameters actually added are checked separately, since they could disagree.
  EXPECT_EQ(fx->declaredNumParams(), 62);
  ASSERT_EQ(fx->numParams(), 62);
  ASSERT_NE(fx->customUi(), nullptr);
  EXPECT_EQ(fx->customUi()->events, PF_CustomEFlag_EFFECT);

  for (int i = 1; i <= 61; ++i) {
    // Index 0 is the input layer, which the module does not add, hence the shift by one.
    const ExpectedParam& e = kExpected[i - 1];
    const PF_ParamDef& def = fx->param(i);
    SCOPED_TRACE(std::to_string(i) + " " + e.name);
    EXPECT_EQ(def.param_type, e.type);
    EXPECT_EQ(fx->diskId(i), e.diskId);
    EXPECT_EQ(hostkit::paramName(def), e.name);
    // Flags are compared as whole values, so a parameter that gains any further flag fails here.
    // Preset alone is supervised.
    EXPECT_EQ(def.flags, i == kPreset ? PF_ParamFlag_SUPERVISE : 0);
    const PF_ParamUIFlags expectedUi =
        i == kCurve ? PF_PUI_CONTROL : (i == kTextureLayer ? PF_PUI_INVISIBLE : 0);
    EXPECT_EQ(def.ui_flags, expectedUi);
    switch (e.type) {
      case PF_Param_FLOAT_SLIDER:
        EXPECT_EQ(def.u.fs_d.value, e.dflt);
        // The default is stored as a float and the value as a double, so the expected number is
        // narrowed before an exact comparison.
        EXPECT_EQ(def.u.fs_d.dephault, static_cast<float>(e.dflt));
        break;
      case PF_Param_POPUP:
        EXPECT_EQ(def.u.pd.value, e.dflt);
        EXPECT_EQ(def.u.pd.dephault, e.dflt);
        EXPECT_EQ(def.u.pd.num_choices, e.extra);
        break;
      case PF_Param_CHECKBOX:
        EXPECT_EQ(def.u.bd.value, 0);
        EXPECT_EQ(def.u.bd.dephault, 0);
        break;
      case PF_Param_COLOR: {
        const PF_Pixel8 c = def.u.cd.value;
        EXPECT_EQ(c.alpha, 255);
        // Packs the channels in the order of the table: red 0xFF, green 0x78 and blue 0xBE give
        // 0xFF78BE. Alpha is checked apart because the table leaves it out.
        EXPECT_EQ((c.red << 16) | (c.green << 8) | c.blue, e.extra);
        EXPECT_EQ(std::memcmp(&def.u.cd.dephault, &c, sizeof c), 0);
        break;
      }
      case PF_Param_POINT:
        // 50 in 16.16 fixed point, that is 50 * 65536 = 3276800.
        EXPECT_EQ(def.u.td.x_value, 50 << 16);
        EXPECT_EQ(def.u.td.y_value, 50 << 16);
        EXPECT_EQ(def.u.td.x_dephault, 50 << 16);
        EXPECT_EQ(def.u.td.y_dephault, 50 << 16);
        break;
      case PF_Param_LAYER:
        EXPECT_EQ(def.u.ld.dephault, PF_LayerDefault_NONE);
        break;
      default:
        break;
    }
  }

  const PF_ParamDef& curve = fx->param(kCurve);
  EXPECT_EQ(curve.ui_width, 200);
  EXPECT_EQ(curve.ui_height, 140);
  // The same number as the row's disk id in the table; the data callbacks below pass it as their
  // id.
  EXPECT_EQ(curve.u.arb_d.id, 57);
  ASSERT_NE(curve.u.arb_d.dephault, nullptr);
  ASSERT_NE(curve.u.arb_d.value, nullptr);
  // Four points as x, y pairs, from (0, 0) to (1, 1). The flattened form is these eight floats, 32
  // bytes.
  const float defaultCurve[8] = {0.0f, 0.0f, 0.33f, 0.15f, 0.66f, 0.85f, 1.0f, 1.0f};
  // The default and the current value are both checked, through the module's own flatten callback
  // and not by looking into the handles.
  for (PF_ArbitraryH h : {curve.u.arb_d.dephault, curve.u.arb_d.value}) {
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(fx->arbitraryData(kCurve).flatten(h, bytes), PF_Err_NONE);
    ASSERT_EQ(bytes.size(), sizeof defaultCurve);
    EXPECT_EQ(std::memcmp(bytes.data(), defaultCurve, sizeof defaultCurve), 0);
  }
}

// The host refuses the k-th add: the setup stops there with the host's error, num_params keeps
// whatever it held and register_ui is never called. The curve's default handle is the host's
// once its row was accepted, and the module's to dispose of when the row itself is refused.
TEST_F(ModuleTest, RefusedAddStopsTheSetupAndLeavesNumParamsAlone) {
  // An arbitrary number, so that finding it in the answer shows the host's error was passed on
  // unchanged.
  const PF_Err refusal = 0x7A11;
  // The curve is row 40, so these refuse a row before it, the curve row itself, and the last row
  // after it.
  for (const int k : {10, 40, 61}) {
    SCOPED_TRACE(k);
    fx = std::make_unique<EffectInstance>(host, loadModule());
    fx->failAddParam(k, refusal);
    PF_OutData out{};
    // A value setup would not produce, so an early write of the count is noticed even when setup
    // fails later.
    out.num_params = 4242;
    EXPECT_EQ(fx->send(PF_Cmd_PARAMS_SETUP, nullptr, out), refusal);
    EXPECT_EQ(out.num_params, 4242);
    EXPECT_EQ(fx->numParams(), k);  // the input layer and the k - 1 accepted rows
    EXPECT_EQ(fx->customUi(), nullptr);
    // With k = 10 no curve handle remains, with k = 40 the module has disposed of the refused one,
    // and with k = 61 the accepted one is still held by the host.
    EXPECT_EQ(host.handles().liveCount(), k > kCurve ? 1u : 0u);
  }
}

// No memory for the curve's default: the parameter is still added, with a null default, and a
// frame that asks for the curve renders with the default curve instead.
TEST_F(ModuleTest, CurveWithoutADefaultHandleStillSetsUpAndRenders) {
  // Arms a single failure, which the curve's default uses up during setup; later allocations work
  // again.
  host.handles().failNextNewHandles(1);
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  ASSERT_EQ(fx->numParams(), 62);
  EXPECT_EQ(fx->param(kCurve).u.arb_d.dephault, nullptr);
  EXPECT_EQ(fx->arbitrary(kCurve), nullptr);

  // The curve has to be switched on, otherwise the frame would not depend on the null handle at
  // all.
  fx->setPopup(kGridResolution, 1);
  fx->setCheckbox(kUseCurve, true);
  const Logo logo;
  const World layer = makeLogoLayer(logo, Depth::Eight);
  World output(logo.width, logo.height, Depth::Eight);
  ASSERT_EQ(renderAt(*fx, &layer, output, 5), PF_Err_NONE);
  EXPECT_GT(output.pixel8(26, 28).alpha, 0);
  EXPECT_EQ(output.pixel8(90, 60).alpha, 0);  // the default curve is 0 at density 0

  // Now the NEW callback itself meets the failure. Unlike setup, which carries on with a null
  // default, it reports out of memory and leaves the caller's handle null.
  host.handles().failNextNewHandles(1);
  PF_ArbitraryH made = nullptr;
  EXPECT_EQ(fx->arbitraryData(kCurve).create(made), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(made, nullptr);
}

// --- presets and greying -----------------------------------------------------------------------

TEST_F(ModuleTest, ChoosingNeonGlowWritesTheBaseAndItsOwnValues) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  // Leftovers of an earlier look, and values presets never touch.
  fx->setSlider(kTurbulence, 150);
  // Each of these starts away from its default, so the checks below can tell a reset value from
  // one that was never written.
  fx->setPopup(kDirection, 3);
  fx->setCheckbox(kUseCurve, true);
  fx->setPopup(kGridResolution, 3);
  fx->setSlider(kMasterOpacity, 40);
  fx->setPopup(kPreset, 3);
  ASSERT_EQ(fx->userChangedParam(kPreset), PF_Err_NONE);

  // 26 is the parameter's index, not its disk id, which is 17.
  EXPECT_EQ(fx->popup(26), 2);  // Color Preset "Cyberpunk Neon"
  EXPECT_EQ(fx->slider(kBloomRadius), 12);
  EXPECT_EQ(fx->slider(kBloomIntensity), 150);
  EXPECT_EQ(fx->slider(kRimWidth), 30);
  EXPECT_EQ(fx->popup(kCompositeMode), kAdditiveGlow);
  // Turbulence, Direction and the curve switch go back to their defaults, although the look does
  // not need them, so nothing of an earlier look shows through. Grid Resolution and Master Opacity
  // keep what the user set.
  EXPECT_EQ(fx->slider(kTurbulence), 0);
  EXPECT_EQ(fx->popup(kDirection), 1);
  EXPECT_FALSE(fx->checkbox(kUseCurve));
  EXPECT_EQ(fx->popup(kGridResolution), 3);
  EXPECT_EQ(fx->slider(kMasterOpacity), 40);
  EXPECT_EQ(fx->popup(kPreset), 3);

  // Every base parameter is flagged, and nothing else.
  const std::vector<int> base = {3,  5,  6,  7,  8,  12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 25,
                                 26, 33, 34, 35, 36, 37, 38, 39, 43, 44, 46, 48, 52, 55, 56, 57};
  // Sorted because the order of the writes does not matter. Duplicates survive the sort, so a
  // parameter flagged twice would fail.
  std::vector<int> changed = fx->lastChangedParams();
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, base);

  // A change of any other parameter writes nothing.
  fx->setSlider(kTurbulence, 55);
  // Turbulence is one of the parameters a preset writes, yet changing it by hand must not set off
  // a preset, even with one still selected.
  ASSERT_EQ(fx->userChangedParam(kTurbulence), PF_Err_NONE);
  EXPECT_TRUE(fx->lastChangedParams().empty());
  EXPECT_EQ(fx->slider(kTurbulence), 55);
}

TEST_F(ModuleTest, GreyingFollowsTheEmitterModeAndTheTwoSwitches) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  struct Case {
    int mode;
    bool curve;
    bool transition;
  };
  // The cases cover each emitter mode and both states of each switch, the last one with both
  // switches on.
  for (const Case c : {Case{kLayerAlpha, false, false}, Case{kDirectionMode, true, false},
                       Case{kBloom, false, true}, Case{kLayerAlpha, true, true}}) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.curve ? " curve" : "") +
                 (c.transition ? " transition" : ""));
    fx->setPopup(kEmitterMode, c.mode);
    fx->setCheckbox(kUseCurve, c.curve);
    fx->setCheckbox(kUseTransition, c.transition);
    // Drops the updates recorded in earlier rounds, so that the count below belongs to this one
    // call.
    fx->clearUiUpdates();
    ASSERT_EQ(fx->updateParamsUi(), PF_Err_NONE);

    // The second member is true when the parameter must be greyed. The curve and the two edge
    // sliders are opposites: exactly one side is usable. Transition Progress and Simulation Speed
    // are opposed in the same way. In the first case the point, the direction, the curve and the
    // transition are greyed, and the edge sliders and the speed are live.
    const std::pair<int, bool> expected[] = {
        {kEmitterPoint, c.mode != kBloom},
        {kDirection, c.mode != kDirectionMode},
        {kCurve, !c.curve},
        {kEdgeThreshold, c.curve},
        {kEdgeSoftness, c.curve},
        {kTransition, !c.transition},
        {kSimulationSpeed, c.transition},
    };
    const auto updates = fx->uiUpdates();
    // Seven updates are required in each case, also for parameters whose state did not change, and
    // in this order. The size is asserted because the loop indexes both lists.
    ASSERT_EQ(updates.size(), std::size(expected));
    for (std::size_t k = 0; k < updates.size(); ++k) {
      EXPECT_EQ(updates[k].index, expected[k].first);
      EXPECT_EQ((updates[k].uiFlags & PF_PUI_DISABLED) != 0, expected[k].second)
          << "parameter " << expected[k].first;
    }
    // Greying may add the disabled bit but must not drop the control bit, nor make the hidden
    // texture layer visible.
    EXPECT_EQ(fx->param(kCurve).ui_flags & PF_PUI_CONTROL, PF_PUI_CONTROL);
    EXPECT_EQ(fx->param(kTextureLayer).ui_flags, PF_PUI_INVISIBLE);
  }
}

// --- the curve parameter -----------------------------------------------------------------------

std::vector<std::uint8_t> curveBytes(const std::array<float, 8>& points) {
  // The flat form of a curve: eight floats, x and y of each point in turn, copied bit for bit so
  // that even the sign of a zero is kept.
  std::vector<std::uint8_t> bytes(sizeof points);
  std::memcpy(bytes.data(), points.data(), sizeof points);
  return bytes;
}

TEST_F(ModuleTest, CurveDataSurvivesFlattenAndUnflattenByteForByte) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  // The y values go up, down and up again, and the ends are not at 0 and 1, so a callback that
  // tidied the curve would be caught.
  const auto stored = curveBytes({0.0f, 0.25f, 0.3f, 0.9f, 0.6f, 0.1f, 1.0f, 0.75f});
  ASSERT_EQ(fx->arbitraryData(kCurve).setFromFlat(stored), PF_Err_NONE);

  std::vector<std::uint8_t> flat;
  ASSERT_EQ(fx->arbitraryData(kCurve).flatten(fx->arbitrary(kCurve), flat), PF_Err_NONE);
  EXPECT_EQ(flat, stored);
  // The copy is flattened again because two handles cannot be compared directly: equal bytes prove
  // that unflatten lost nothing.
  PF_ArbitraryH copy = nullptr;
  ASSERT_EQ(fx->arbitraryData(kCurve).unflatten(flat, copy), PF_Err_NONE);
  ASSERT_NE(copy, nullptr);
  std::vector<std::uint8_t> again;
  ASSERT_EQ(fx->arbitraryData(kCurve).flatten(copy, again), PF_Err_NONE);
  EXPECT_EQ(again, stored);
  // Starts as the opposite of the expected answer, so a callback that returns success without
  // writing a result fails.
  PF_ArbCompareResult result = PF_ArbCompare_NOT_EQUAL;
  ASSERT_EQ(fx->arbitraryData(kCurve).compare(fx->arbitrary(kCurve), copy, result), PF_Err_NONE);
  EXPECT_EQ(result, PF_ArbCompare_EQUAL);
  // The test made this handle and must dispose of it, or the leak check at the end would count it.
  EXPECT_EQ(fx->arbitraryData(kCurve).dispose(copy), PF_Err_NONE);
}

TEST_F(ModuleTest, CurveCompareIsBytewiseSoZeroAndNegativeZeroDiffer) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  PF_ArbitraryH plus = nullptr, minus = nullptr;
  ASSERT_EQ(fx->arbitraryData(kCurve).unflatten(
                curveBytes({0.0f, 0, 0.33f, 0.15f, 0.66f, 0.85f, 1, 1}), plus),
            PF_Err_NONE);
  // The two curves differ only in the sign bit of the first x. As floats 0.0 == -0.0 holds, so a
  // numeric comparison would call them equal.
  ASSERT_EQ(fx->arbitraryData(kCurve).unflatten(
                curveBytes({-0.0f, 0, 0.33f, 0.15f, 0.66f, 0.85f, 1, 1}), minus),
            PF_Err_NONE);
  PF_ArbCompareResult result = PF_ArbCompare_EQUAL;
  ASSERT_EQ(fx->arbitraryData(kCurve).compare(plus, minus, result), PF_Err_NONE);
  EXPECT_EQ(result, PF_ArbCompare_NOT_EQUAL);
  EXPECT_EQ(fx->arbitraryData(kCurve).dispose(plus), PF_Err_NONE);
  EXPECT_EQ(fx->arbitraryData(kCurve).dispose(minus), PF_Err_NONE);
}

// NEW, DISPOSE, COPY and INTERP with another effect's refcon are refused and do nothing.
TEST_F(ModuleTest, CurveCallbacksRefuseAForeignTag) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  const std::uint64_t foreignTag = 0x4F54484552ull;
  // The refcon is passed as the address of a tag. The const_cast only fits the callback's void
  // pointer type.
  void* foreign = const_cast<std::uint64_t*>(&foreignTag);
  PF_ArbitraryH value = fx->arbitrary(kCurve);
  const std::size_t handlesBefore = host.handles().liveCount();

  // One result variable serves NEW, COPY and INTERP. It starts null and must stay null after each,
  // so the next call begins from the same state.
  PF_ArbitraryH made = nullptr;
  PF_ArbParamsExtra extras[4]{};
  extras[0].which_function = PF_Arbitrary_NEW_FUNC;
  extras[0].u.new_func_params = {foreign, &made};
  extras[1].which_function = PF_Arbitrary_DISPOSE_FUNC;
  extras[1].u.dispose_func_params = {foreign, value};
  extras[2].which_function = PF_Arbitrary_COPY_FUNC;
  extras[2].u.copy_func_params = {foreign, value, &made};
  extras[3].which_function = PF_Arbitrary_INTERP_FUNC;
  extras[3].u.interp_func_params = {foreign, value, value, 0.5, &made};
  for (PF_ArbParamsExtra& extra : extras) {
    SCOPED_TRACE(extra.which_function);
    // The id is the curve's real one, so the tag is the only thing wrong with the request.
    extra.id = 57;
    EXPECT_EQ(fx->command(PF_Cmd_ARBITRARY_CALLBACK, &extra), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(host.handles().liveCount(), handlesBefore);
    // A DISPOSE that went ahead would have freed the live curve value; the instance still owns it.
    EXPECT_TRUE(host.handles().contains(value));
  }
}

// The editor at its declared size: a click on P1, a drag that moves it, a redraw.
TEST_F(ModuleTest, CurveControlClickDragAndDraw) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  const PF_Rect frame{0, 0, 200, 140};

  // P1 starts at (0.33, 0.15), drawn at x = 6 + 0.33 * 188 = 68.04 and y = 6 + 0.85 * 128 = 114.8.
  // The click lands about 5 pixels away, so it need not hit the centre.
  PF_EventExtra click = hostkit::makeClickEvent(kCurve, frame, PF_Point{70, 110});
  ASSERT_EQ(fx->event(click), PF_Err_NONE);
  EXPECT_EQ(click.evt_out_flags, PF_EO_HANDLED_EVENT);
  EXPECT_TRUE(click.u.do_click.send_drag);
  // The index of the grabbed point. The drag event below is built from this click, which is how it
  // knows what to move.
  EXPECT_EQ(click.u.do_click.continue_refcon[0], 1);
  // The click only picks the point up; the value changes with the drag.
  EXPECT_TRUE(fx->lastChangedParams().empty());

  // To (120, 40): x = (120 - 6) / 188, y = 1 - (40 - 6) / 128.
  PF_EventExtra drag = hostkit::makeDragEvent(click, PF_Point{120, 40});
  ASSERT_EQ(fx->event(drag), PF_Err_NONE);
  EXPECT_EQ(drag.evt_out_flags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
  EXPECT_EQ(fx->lastChangedParams(), std::vector<int>{kCurve});
  // One drag asks for one redraw, of the whole control in the context it came from.
  ASSERT_EQ(fx->invalidations().size(), 1u);
  EXPECT_EQ(fx->invalidations()[0].context, fx->contextHandle());
  EXPECT_EQ(std::memcmp(&fx->invalidations()[0].rect, &frame, sizeof frame), 0);

  std::vector<std::uint8_t> flat;
  ASSERT_EQ(fx->arbitraryData(kCurve).flatten(fx->arbitrary(kCurve), flat), PF_Err_NONE);
  std::array<float, 8> points{};
  ASSERT_EQ(flat.size(), sizeof points);
  std::memcpy(points.data(), flat.data(), sizeof points);
  // 114 / 188 is about 0.606 and 1 - 34 / 128 is 0.734. The x stays below P2's 0.66, so this drag
  // does not pass its neighbour.
  EXPECT_NEAR(points[2], 114.0 / 188.0, 1e-6);
  EXPECT_NEAR(points[3], 1.0 - 34.0 / 128.0, 1e-6);
  EXPECT_EQ(points[0], 0.0f);  // the others stay where they were
  EXPECT_EQ(points[4], 0.66f);
  EXPECT_EQ(points[5], 0.85f);

  hostkit::RecordingDrawbot drawbot;
  PF_EventExtra draw = hostkit::makeDrawEvent(kCurve, frame);
  ASSERT_EQ(fx->event(draw, &drawbot), PF_Err_NONE);
  EXPECT_EQ(draw.evt_out_flags, PF_EO_HANDLED_EVENT);
  EXPECT_GT(drawbot.created(), 0);
  // Whatever the draw created it also released; the check before it makes sure there was something
  // to release.
  EXPECT_EQ(drawbot.live(), 0);
  for (const hostkit::DrawCall& call : drawbot.calls()) EXPECT_EQ(call.result, 0);
  EXPECT_EQ(drawbot.calls(hostkit::DrawFn::PaintRect).size(), 1u);
  EXPECT_EQ(drawbot.calls(hostkit::DrawFn::StrokePath).size(), 5u);  // the curve, four points
  EXPECT_EQ(drawbot.calls(hostkit::DrawFn::FillPath).size(), 4u);
  const auto arcs = drawbot.calls(hostkit::DrawFn::AddArc);
  ASSERT_EQ(arcs.size(), 4u);
  // The stored point maps back to the drop position: 6 + 0.606 * 188 is 120. The mapping passes
  // through floats, hence the tolerance. The arcs come in point order, so index 1 is P1.
  EXPECT_NEAR(arcs[1].point.x, 120.0f, 1e-3);  // the moved point is drawn where it was dropped
  EXPECT_NEAR(arcs[1].point.y, 40.0f, 1e-3);
  const auto lines = drawbot.calls(hostkit::DrawFn::LineTo);
  // Counted over the whole drawing, so a change in how finely the curve is divided, or an added
  // line, shows here.
  EXPECT_EQ(lines.size(), 48u);
}

}  // namespace
}  // namespace tarnu::e2e
