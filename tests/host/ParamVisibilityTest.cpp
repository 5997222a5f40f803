/*
 * Checks which parameters are greyed, first as a pure function of the emitter mode, the curve
 * switch and the transition switch, then through updateParamsUi with a fake host behind it. Both
 * parts run over the same case table, so the rules and what the host is told are held to one
 * answer. The fake suite's callback stores what it receives in gCalls and answers with
 * gUpdateResult; these are globals, so the fixture resets them before each handler test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "host/ParamVisibility.h"
#include "platform/ae/EffectSuites.h"
#include "tests/host/FakeSuites.h"
#include "tests/host/ParamFixture.h"

namespace tarnu {
namespace {

using test::FakeBasicSuite;
using test::ParamArray;

// The three inputs act independently: the mode decides 4 and 8, the curve 36, 37 and 40, the
// transition 57 and 58. Case {3, true, true} thus greys 8 through the mode, 36 and 37 through the
// curve and 58 through the transition.
struct Case {
  int32_t mode;
  bool curve;
  bool transition;
  // An index left out of this set must come back enabled.
  std::set<int> greyed;
};

// Emitter Point 4, Direction 8, Appearance Curve 40, Edge Threshold 36, Edge Softness 37,
// Transition Progress 57, Simulation Speed 58.
const Case kCases[] = {
    {1, false, false, {4, 8, 40, 57}}, {2, false, false, {4, 40, 57}},
    {3, false, false, {8, 40, 57}},    {1, true, false, {4, 8, 36, 37, 57}},
    {1, false, true, {4, 8, 40, 58}},  {3, true, true, {8, 36, 37, 58}},
    {2, true, true, {4, 36, 37, 58}},
};

TEST(Greying, WithoutAHostTheRulesGreyTheParametersThatHaveNoEffect) {
  for (const Case& c : kCases) {
    const auto disabled = disabledParams(c.mode, c.curve, c.transition);
    for (int i = 0; i < kParamCount; ++i)
      EXPECT_EQ(disabled[i], c.greyed.count(i) == 1)
          << "mode " << c.mode << " curve " << c.curve << " transition " << c.transition
          << ", param " << i;
  }
}

// Records what the host is told.
struct UpdateCall {
  PF_ProgPtr effect_ref;
  PF_ParamIndex index;
  // Held by value, since the pointer belongs to the caller, who may reuse the record for the next
  // parameter.
  PF_ParamDef def;
};
std::vector<UpdateCall> gCalls;
PF_Err gUpdateResult = PF_Err_NONE;

PF_Err recordUpdate(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* def) {
  gCalls.push_back({effect_ref, index, *def});
  return gUpdateResult;
}

class GreyingHandler : public ::testing::Test {
 protected:
  // The suite is registered by address, so the callback filled in after registration is still the
  // one the handler finds.
  GreyingHandler() {
    gCalls.clear();
    gUpdateResult = PF_Err_NONE;
    host.suites[{kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3}] = &utils;
    utils.PF_UpdateParamUI = &recordUpdate;
    // The address serves only as a recognisable value to compare with effect_ref later.
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(&effect);
    in.pica_basicP = &host.basic;
  }

  FakeBasicSuite host;
  PF_ParamUtilsSuite3 utils{};
  int effect = 0;
  PF_InData in{};
};

// Takes copies so that both ui_flags can be zeroed without touching the caller's records.
bool sameExceptUiFlags(PF_ParamDef a, PF_ParamDef b) {
  a.ui_flags = b.ui_flags = 0;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(GreyingHandler, SendsAllSevenRulesInOrderAsFullCopiesWithOnlyTheDisabledFlagChanged) {
  // Not ascending: 40 is sent before 36, so entry 2 of gCalls is the appearance curve.
  const int order[] = {4, 8, 40, 36, 37, 57, 58};
  for (const Case& c : kCases) {
    ParamArray p;
    p[kParamEmitterMode].u.pd.value = c.mode;
    p[kParamUseAppearanceCurve].u.bd.value = c.curve ? 1 : 0;
    p[kParamUseTransitionProgress].u.bd.value = c.transition ? 1 : 0;
    // Already greyed, and more bits the host may keep: all are passed back.
    p[kParamDirection].ui_flags |= PF_PUI_DISABLED;
    // With the curve off, Edge Threshold has an effect, so the disabled bit set here must be
    // cleared while the topic bit stays.
    p[kParamEdgeThreshold].ui_flags |= PF_PUI_DISABLED | PF_PUI_TOPIC;
    p[kParamEmitterPoint].u.td.x_value = 123;
    ParamArray before;
    // Copied element by element because ParamArray is not copyable: a copied pointer list would
    // still refer to the first array.
    for (int i = 0; i < kParamCount; ++i) before[ParamIndex(i)] = p.defs()[i];
    gCalls.clear();
    host.acquired.clear();
    host.released.clear();

    EXPECT_EQ(updateParamsUi(&in, p.list()), PF_Err_NONE);

    ASSERT_EQ(gCalls.size(), 7u);
    for (size_t k = 0; k < 7; ++k) {
      const UpdateCall& call = gCalls[k];
      const int i = order[k];
      EXPECT_EQ(call.index, i);
      EXPECT_EQ(call.effect_ref, reinterpret_cast<PF_ProgPtr>(&effect));
      const bool greyed = c.greyed.count(i) == 1;
      EXPECT_EQ((call.def.ui_flags & PF_PUI_DISABLED) != 0, greyed)
          << "mode " << c.mode << ", param " << i;
      EXPECT_EQ(call.def.ui_flags & ~PF_PUI_DISABLED, before.defs()[i].ui_flags & ~PF_PUI_DISABLED)
          << i;
      EXPECT_TRUE(sameExceptUiFlags(call.def, before.defs()[i])) << i;
    }
    EXPECT_EQ(gCalls[2].def.ui_flags & PF_PUI_CONTROL, PF_PUI_CONTROL) << "the curve stays custom";
    // The host's own array is left for the host to update.
    for (int i = 0; i < kParamCount; ++i)
      EXPECT_EQ(std::memcmp(&p.defs()[i], &before.defs()[i], sizeof(PF_ParamDef)), 0) << i;
    // With no cache passed in, the seven updates share one acquire, and the suite is given back
    // before the call returns.
    EXPECT_EQ(host.acquired.size(), 1u);
    EXPECT_EQ(host.released.size(), 1u);
  }
}

TEST_F(GreyingHandler, HostErrorsFromTheUpdateAreIgnored) {
  gUpdateResult = PF_Err_INVALID_INDEX;
  ParamArray p;
  EXPECT_EQ(updateParamsUi(&in, p.list()), PF_Err_NONE);
  // Seven calls show that a refused update does not stop the ones after it.
  EXPECT_EQ(gCalls.size(), 7u);
}

TEST_F(GreyingHandler, AMissingSuiteThrowsBadCallbackParamAndTellsTheHostNothing) {
  host.suites.clear();
  ParamArray p;
  try {
    updateParamsUi(&in, p.list());
    ADD_FAILURE() << "no throw";
  } catch (PF_Err err) {
    EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
  }
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(GreyingHandler, UsesTheCommandsSuiteCacheWhenGivenOne) {
  ParamArray p;
  {
    // The inner scope ends the cache's life, and only then is the single release due; both calls
    // before it share one acquire.
    SuiteCache suites(&host.basic);
    updateParamsUi(&in, p.list(), suites);
    updateParamsUi(&in, p.list(), suites);
    EXPECT_TRUE(suites.holds(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3));
    EXPECT_TRUE(host.released.empty());
  }
  EXPECT_EQ(gCalls.size(), 14u);
  EXPECT_EQ(host.acquired.size(), 1u);
  EXPECT_EQ(host.released.size(), 1u);
}

TEST(Greying, CheckboxesCountAsOnWhenNonZero) {
  ParamArray p;
  // 256 has a zero low byte and -1 is negative, so keeping only one byte, or testing for above
  // zero, would take a ticked box as off.
  p[kParamUseAppearanceCurve].u.bd.value = 256;
  p[kParamUseTransitionProgress].u.bd.value = -1;
  const GreyingInputs in = greyingInputs(p.list());
  EXPECT_TRUE(in.useAppearanceCurve);
  EXPECT_TRUE(in.useTransitionProgress);
  EXPECT_EQ(in.emitterMode, 1);
}

}  // namespace
}  // namespace tarnu
