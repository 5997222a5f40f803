/*
 * Runs an EffectInstance over the fake module's entry point and checks the host's side of its
 * commands: the parameters it collects, the typed values it stores, its arbitrary-data handles,
 * and the errors and messages it passes on. The fixture builds the instance but leaves setup() to
 * the tests, so that a refusal can be arranged first. Values go in through setters or module
 * callbacks and are read back through accessors or curveOf(). The host's count of live handles and
 * its diagnostics serve as a second check beside the return codes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/hostkit/EffectInstance.h"
#include "app/hostkit/HostError.h"
#include "tests/hostkit/FakeEffect.h"

namespace tarnu::hostkit {
namespace {

using namespace fake;

class EffectInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetKnobs();
    fx = std::make_unique<EffectInstance>(host, Module::fromEntry(fake::EffectMain));
  }
  // Tests here switch on misbehaviour in the module's global knobs, which would otherwise reach
  // whatever test runs next in the process.
  void TearDown() override { resetKnobs(); }

  // Reads a curve the way a host must, by asking the module to flatten it. The copy is made only
  // when the size fits; otherwise the result stays zero and the failed expectation tells why.
  Curve curveOf(PF_Handle h) {
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(fx->arbitraryData(kCurve).flatten(h, bytes), PF_Err_NONE);
    Curve c{};
    EXPECT_EQ(bytes.size(), sizeof(c));
    if (bytes.size() == sizeof(c)) std::memcpy(&c, bytes.data(), sizeof(c));
    return c;
  }

  // Declared before the instance so that it is destroyed after it.
  Host host;
  std::unique_ptr<EffectInstance> fx;
};

TEST_F(EffectInstanceTest, SetupCollectsParametersInOrderAfterTheInputLayer) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  EXPECT_EQ(fx->version(), kVersion);
  EXPECT_EQ(fx->outFlags(), kOutFlags);
  EXPECT_EQ(fx->outFlags2(), PF_OutFlag2_SUPPORTS_THREADED_RENDERING);
  EXPECT_EQ(fx->declaredNumParams(), kCount);
  ASSERT_NE(fx->customUi(), nullptr);
  EXPECT_EQ(fx->customUi()->events, PF_CustomEFlag_EFFECT);

  struct Expected {
    int index;
    PF_ParamType type;
    const char* name;
  };
  const Expected expected[] = {
      {kInput, PF_Param_LAYER, "Input"},
      {kAmount, PF_Param_FLOAT_SLIDER, "Amount"},
      {kMode, PF_Param_POPUP, "Mode"},
      {kEnable, PF_Param_CHECKBOX, "Enable"},
      {kTint, PF_Param_COLOR, "Tint"},
      {kCentre, PF_Param_POINT, "Centre"},
      {kTexture, PF_Param_LAYER, "Texture"},
      {kCurve, PF_Param_ARBITRARY_DATA, "Curve"},
      {kGroupStart, PF_Param_GROUP_START, "Group"},
      {kGroupEnd, PF_Param_GROUP_END, ""},
  };
  ASSERT_EQ(fx->numParams(), kCount);
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.index);
    EXPECT_EQ(fx->param(e.index).param_type, e.type);
    EXPECT_EQ(paramName(fx->param(e.index)), e.name);
    // The group's end has no name to search for.
    if (e.name[0]) {
      EXPECT_EQ(fx->findParam(e.name), e.index);
    }
  }
  EXPECT_EQ(fx->findParam("Nothing"), -1);
  EXPECT_EQ(fx->param(kMode).flags, PF_ParamFlag_SUPERVISE);
  EXPECT_EQ(fx->param(kCurve).ui_flags, PF_PUI_CONTROL);
  EXPECT_EQ(fx->param(kCurve).ui_width, 120);
  // Comparing the messages rather than their count makes a failure print what was reported.
  EXPECT_EQ(host.diagnostics().messages(), std::vector<std::string>{});
}

TEST_F(EffectInstanceTest, ParameterArrayKeepsItsAddressesAndShowsTheDefaults) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  PF_ParamDef** array = fx->paramArray();
  // The module gets this array while tests use param(), so both must lead to the same records for
  // a change on one side to show on the other.
  for (int i = 0; i < fx->numParams(); ++i) EXPECT_EQ(array[i], &fx->param(i));
  EXPECT_EQ(fx->slider(kAmount), 25.0);
  EXPECT_EQ(fx->popup(kMode), 2);
  EXPECT_FALSE(fx->checkbox(kEnable));
  const PF_Pixel tint = fx->colour(kTint);
  EXPECT_EQ(tint.alpha, 255);
  EXPECT_EQ(tint.blue, 30);
  EXPECT_EQ(fx->point(kCentre).h, 50 * PF_Fixed_ONE);
}

TEST_F(EffectInstanceTest, ArbitraryValueIsACopyOfTheDefaultMadeByTheModule) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  const PF_Handle value = fx->arbitrary(kCurve);
  const PF_Handle dephault = fx->param(kCurve).u.arb_d.dephault;
  ASSERT_NE(value, nullptr);
  ASSERT_NE(dephault, nullptr);
  // Two separate handles are needed: a change to the value, such as the drag's edit in place, must
  // not alter the default.
  EXPECT_NE(value, dephault);
  const Curve v = curveOf(value);
  EXPECT_EQ(v.a, kDefaultCurve.a);
  EXPECT_EQ(v.b, kDefaultCurve.b);
  // Default and value, nothing else, are alive; the instance gives both back at teardown.
  EXPECT_EQ(host.handles().liveCount(), 2u);
  fx.reset();
  EXPECT_EQ(host.handles().liveCount(), 0u);
  EXPECT_EQ(host.diagnostics().count(), 0u);
}

TEST_F(EffectInstanceTest, TypedSettersStoreValuesAndRefuseWrongKindsAndRanges) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  fx->setSlider(kAmount, 99.5);
  fx->setPopup(kMode, 3);
  fx->setCheckbox(kEnable, true);
  fx->setColour(kTint, PF_Pixel{255, 1, 2, 3});
  fx->setPoint(kCentre, 3 * PF_Fixed_ONE, PF_Fixed_ONE / 2);
  EXPECT_EQ(fx->param(kAmount).u.fs_d.value, 99.5);
  EXPECT_EQ(fx->param(kMode).u.pd.value, 3);
  EXPECT_EQ(fx->param(kEnable).u.bd.value, 1);
  EXPECT_EQ(fx->param(kTint).u.cd.value.green, 2);
  EXPECT_EQ(fx->param(kCentre).u.td.y_value, PF_Fixed_ONE / 2);

  // The fake's slider runs from 0 to 100, so 100.5 lies just outside.
  EXPECT_THROW(fx->setSlider(kAmount, 100.5), HostError);
  // NaN compares false with both limits, so a check for "below or above" alone would let it pass.
  EXPECT_THROW(fx->setSlider(kAmount, std::nan("")), HostError);
  // Popup choices count from 1, and there are three: 0 and 4 are the nearest values outside.
  EXPECT_THROW(fx->setPopup(kMode, 0), HostError);
  EXPECT_THROW(fx->setPopup(kMode, 4), HostError);
  EXPECT_THROW(fx->setSlider(kMode, 1), HostError);
  EXPECT_THROW(fx->popup(kAmount), HostError);
  // kCount is one past the last index, as the input layer is counted in it.
  EXPECT_THROW(fx->param(kCount), HostError);
  EXPECT_THROW(fx->param(-1), HostError);
  // A refused setter leaves the value stored before.
  EXPECT_EQ(fx->slider(kAmount), 99.5);
  EXPECT_EQ(fx->popup(kMode), 3);
  // EXPECT_THROW can't look at the message, so the exception is caught by hand to see that it
  // names the parameter.
  try {
    fx->setSlider(kAmount, 200);
    FAIL();
  } catch (const HostError& e) {
    EXPECT_NE(std::string(e.what()).find("'Amount'"), std::string::npos) << e.what();
  }
}

TEST_F(EffectInstanceTest, LayerParameterTakesTheWorldAndKeepsItsDefault) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  World texture(5, 4, Depth::Sixteen);
  fx->setLayer(kTexture, texture.def());
  // The parameter points at the texture's own pixels instead of copying them, so the world has to
  // outlive its use as a layer.
  EXPECT_EQ(fx->param(kTexture).u.ld.data, texture.def()->data);
  EXPECT_EQ(fx->param(kTexture).u.ld.width, 5);
  EXPECT_EQ(fx->param(kTexture).u.ld.world_flags & PF_WorldFlag_DEEP, PF_WorldFlag_DEEP);
  // The default lies in the same record as the layer's world, so taking over the world's fields
  // must not overwrite it.
  EXPECT_EQ(fx->param(kTexture).u.ld.dephault, PF_LayerDefault_NONE);
  ASSERT_NE(fx->layer(kTexture), nullptr);
  EXPECT_EQ(fx->layer(kTexture)->rowbytes, texture.rowbytes());
  fx->setLayer(kTexture, nullptr);
  EXPECT_EQ(fx->param(kTexture).u.ld.data, nullptr);
  EXPECT_EQ(fx->layer(kTexture), nullptr);
  EXPECT_THROW(fx->layer(kTint), HostError);
}

TEST_F(EffectInstanceTest, RefusedAddStopsTheSetupAndLeavesTheCountUntouched) {
  ASSERT_EQ(fx->globalSetup(), PF_Err_NONE);
  // The third add is the checkbox. Amount and Mode are already in, which with the input layer
  // makes 3.
  fx->failAddParam(3, PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(fx->paramsSetup(), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(fx->numParams(), 3);  // input, Amount, Mode
  // The fake declares its count after the last add, which it never reaches here.
  EXPECT_EQ(fx->declaredNumParams(), 0);
  // A second attempt is refused even though the first one failed, so parameters can't be added
  // twice.
  EXPECT_THROW(fx->paramsSetup(), HostError);
}

TEST_F(EffectInstanceTest, RegisterUiErrorIsTheSetupResult) {
  // The fake registers its interface after adding its parameters and sets its count whatever the
  // answer, so both counts are complete although setup fails.
  fx->failRegisterUi(PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(fx->setup(), PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(fx->numParams(), kCount);
  EXPECT_EQ(fx->declaredNumParams(), kCount);
  EXPECT_EQ(fx->customUi(), nullptr);
}

TEST_F(EffectInstanceTest, UserChangeReportsTheParametersTheModuleChanged) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  // The fake answers a change of Mode and no other, so this one must leave an empty list.
  EXPECT_EQ(fx->userChangedParam(kEnable), PF_Err_NONE);
  EXPECT_TRUE(fx->lastChangedParams().empty());
  EXPECT_EQ(fx->slider(kAmount), 25.0);

  EXPECT_EQ(fx->userChangedParam(kMode), PF_Err_NONE);
  EXPECT_EQ(fx->lastChangedParams(), std::vector<int>{kAmount});
  EXPECT_EQ(fx->slider(kAmount), 75.0);
  // The host clears the flag once it has noted the change; left set, it would be reported again
  // after the next command.
  EXPECT_EQ(fx->param(kAmount).uu.change_flags, PF_ChangeFlag_NONE);
}

TEST_F(EffectInstanceTest, UpdateParamsUiRecordsAndKeepsTheFlagsTheModuleSent) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  ASSERT_EQ(fx->updateParamsUi(), PF_Err_NONE);
  ASSERT_EQ(fx->uiUpdates().size(), 1u);
  // Enable starts unticked, for which the fake sends Amount as disabled.
  EXPECT_EQ(fx->uiUpdates()[0].index, kAmount);
  EXPECT_EQ(fx->uiUpdates()[0].uiFlags, PF_PUI_DISABLED);
  EXPECT_TRUE(fx->param(kAmount).ui_flags & PF_PUI_DISABLED);

  fx->setCheckbox(kEnable, true);
  ASSERT_EQ(fx->updateParamsUi(), PF_Err_NONE);
  ASSERT_EQ(fx->uiUpdates().size(), 2u);
  // With Enable ticked the fake takes the flag away again. The host has to store the flags as
  // sent, since merging them with the old ones would leave the control disabled.
  EXPECT_EQ(fx->uiUpdates()[1].uiFlags, PF_PUI_NONE);
  EXPECT_FALSE(fx->param(kAmount).ui_flags & PF_PUI_DISABLED);
  fx->clearUiUpdates();
  EXPECT_TRUE(fx->uiUpdates().empty());
}

TEST_F(EffectInstanceTest, AboutTextComesBackInTheReturnMessage) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  ASSERT_EQ(fx->about(), PF_Err_NONE);
  EXPECT_EQ(fx->returnMessage(), "Fake v1.2\ra test effect");
  EXPECT_EQ(host.diagnostics().count(), 0u);
}

TEST_F(EffectInstanceTest, OverlongSprintfIsCutToTheMessageRecordAndReported) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  knobs().longAbout = true;
  ASSERT_EQ(fx->about(), PF_Err_NONE);
  // The fake prints 399 characters, more than the message record holds; the host keeps as many as
  // PF_MAX_EFFECT_MSG_LEN and reports the cut with the command that was running.
  EXPECT_EQ(fx->returnMessage(), std::string(PF_MAX_EFFECT_MSG_LEN, 'x'));
  ASSERT_EQ(host.diagnostics().count(), 1u);
  EXPECT_NE(host.diagnostics().messages()[0].find("PF_Cmd_ABOUT"), std::string::npos);
}

TEST_F(EffectInstanceTest, ExceptionLeavingEffectMainIsContained) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  knobs().throwInAbout = true;
  // The host turns the exception into an error code and a diagnostic instead of letting it end the
  // test.
  EXPECT_EQ(fx->about(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  ASSERT_EQ(host.diagnostics().count(), 1u);
  EXPECT_NE(host.diagnostics().messages()[0].find("exception"), std::string::npos);
}

TEST_F(EffectInstanceTest, FlattenUnflattenCompareAndInterpolateGoThroughTheModule) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  const Curve other = {0.5f, 1.0f};
  std::vector<std::uint8_t> bytes(sizeof(other));
  std::memcpy(bytes.data(), &other, sizeof(other));

  PF_Handle made = nullptr;
  ASSERT_EQ(fx->arbitraryData(kCurve).unflatten(bytes, made), PF_Err_NONE);
  ASSERT_NE(made, nullptr);
  std::vector<std::uint8_t> back;
  ASSERT_EQ(fx->arbitraryData(kCurve).flatten(made, back), PF_Err_NONE);
  EXPECT_EQ(back, bytes);

  // The result starts as the opposite of what is expected, so a callback that wrote nothing would
  // be noticed. The second comparison does the same with the value left by the first.
  PF_ArbCompareResult result = PF_ArbCompare_EQUAL;
  ASSERT_EQ(fx->arbitraryData(kCurve).compare(made, fx->arbitrary(kCurve), result), PF_Err_NONE);
  EXPECT_EQ(result, PF_ArbCompare_NOT_EQUAL);
  ASSERT_EQ(fx->arbitraryData(kCurve).compare(made, made, result), PF_Err_NONE);
  EXPECT_EQ(result, PF_ArbCompare_EQUAL);

  PF_Handle mid = nullptr;
  ASSERT_EQ(fx->arbitraryData(kCurve).interpolate(fx->arbitrary(kCurve), made, 0.5, mid),
            PF_Err_NONE);
  const Curve m = curveOf(mid);
  // Halfway between the default's 0.25 and 0.75 and the other curve's 0.5 and 1.0 lie 0.375 and
  // 0.875.
  EXPECT_FLOAT_EQ(m.a, 0.375f);
  EXPECT_FLOAT_EQ(m.b, 0.875f);

  PF_Handle fresh = nullptr;
  ASSERT_EQ(fx->arbitraryData(kCurve).create(fresh), PF_Err_NONE);
  EXPECT_EQ(curveOf(fresh).a, kDefaultCurve.a);

  // Handles made through these calls belong to the caller. Once they are disposed, just the
  // default and the current value remain.
  for (PF_Handle h : {made, mid, fresh})
    EXPECT_EQ(fx->arbitraryData(kCurve).dispose(h), PF_Err_NONE);
  EXPECT_EQ(host.handles().liveCount(), 2u);
  EXPECT_EQ(host.diagnostics().count(), 0u);
}

TEST_F(EffectInstanceTest, SetFromFlatReplacesTheValueAndDisposesTheOldOne) {
  ASSERT_EQ(fx->setup(), PF_Err_NONE);
  const PF_Handle old = fx->arbitrary(kCurve);
  const Curve other = {0.125f, 0.5f};
  std::vector<std::uint8_t> bytes(sizeof(other));
  std::memcpy(bytes.data(), &other, sizeof(other));
  ASSERT_EQ(fx->arbitraryData(kCurve).setFromFlat(bytes), PF_Err_NONE);
  EXPECT_NE(fx->arbitrary(kCurve), old);
  EXPECT_FALSE(host.handles().contains(old));
  EXPECT_EQ(curveOf(fx->arbitrary(kCurve)).a, 0.125f);
  // Still the default and one value: the new handle took the old one's place.
  EXPECT_EQ(host.handles().liveCount(), 2u);

  // Bytes the module refuses leave the value as it was.
  const PF_Handle kept = fx->arbitrary(kCurve);
  // For a wrong size the fake returns no error but a null handle, so the host must take the
  // missing handle as the refusal.
  const std::vector<std::uint8_t> wrongSize(3, 0);
  EXPECT_THROW(fx->arbitraryData(kCurve).setFromFlat(wrongSize), HostError);
  EXPECT_EQ(fx->arbitrary(kCurve), kept);
  // A slider has no arbitrary value to replace, however good the bytes are.
  EXPECT_THROW(fx->arbitraryData(kAmount).setFromFlat(bytes), HostError);
  EXPECT_EQ(host.diagnostics().count(), 0u);
}

TEST_F(EffectInstanceTest, WithHostLetsModuleCodeRunWithHostRecords) {
  PF_Handle made = nullptr;
  // No setup has run, so the callbacks must already work on a newly built instance. What the
  // function returns comes back as the result of withHost.
  const PF_Err err = fx->withHost(PF_Cmd_ABOUT, [&](PF_InData& in, PF_OutData&, PF_ParamDef**) {
    made = in.utils->host_new_handle(16);
    return made ? PF_Err_NONE : PF_Err_OUT_OF_MEMORY;
  });
  EXPECT_EQ(err, PF_Err_NONE);
  EXPECT_TRUE(host.handles().contains(made));
  EXPECT_EQ(host.handles().size(made), 16u);
}

}  // namespace
}  // namespace tarnu::hostkit
