/*
 * Checks what choosing an item of the Preset popup does to the parameter array: userChangedParam
 * writes a base of default values, then the chosen look's own values over it, and flags what it
 * wrote. The tests mostly scramble the array beforehand, so that a parameter the base misses keeps
 * a visibly wrong value. The expected values are spelled out in tables here instead of being taken
 * from the preset code, and parameters that must stay alone are compared with a second array
 * prepared by the same steps.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "host/Presets.h"
#include "tests/host/ParamFixture.h"

namespace tarnu {
namespace {

using test::ParamArray;

// What a value-holding parameter holds, whatever its kind.
double valueOf(const PF_ParamDef& def) {
  // Popup and checkbox integers fit a double exactly, so one map of doubles can hold the expected
  // values of all three kinds. Other kinds read as 0 and would compare equal whatever they hold;
  // sameBytes is for those.
  switch (def.param_type) {
    case PF_Param_FLOAT_SLIDER:
      return def.u.fs_d.value;
    case PF_Param_POPUP:
      return def.u.pd.value;
    case PF_Param_CHECKBOX:
      return def.u.bd.value;
    default:
      return 0;
  }
}

// Covers the change flags too, so a parameter rewritten with its old value but flagged counts as
// different.
bool sameBytes(const PF_ParamDef& a, const PF_ParamDef& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Moves every parameter a preset could write away from its base value, and a few others too.
void scramble(ParamArray& p) {
  for (const ParamRow& row : kParamTable) {
    PF_ParamDef& def = p[row.index];
    if (row.kind == ParamKind::FloatSlider) def.u.fs_d.value = row.validMax;
    // The Preset popup is left out because the tests set it themselves to the item under test.
    if (row.kind == ParamKind::Popup && row.index != kParamPreset) def.u.pd.value = row.itemCount;
    if (row.kind == ParamKind::Checkbox) def.u.bd.value = 1;
    // The order is alpha, red, green, blue, so a colour left alone is recognised later by its red
    // of 1.
    if (row.kind == ParamKind::Color) def.u.cd.value = PF_Pixel{255, 1, 2, 3};
  }
  p[kParamEmitterPoint].u.td.x_value = 7 * PF_Fixed_ONE;
  // Replaces the last item set by the loop with a fixed number that a test can expect literally.
  p[kParamGridResolution].u.pd.value = 3;
}

// The item goes into the array first, because the look is read from there; the extra record only
// says which parameter changed.
PF_Err choose(ParamArray& p, A_long item, PF_ParamIndex changed = kParamPreset) {
  p[kParamPreset].u.pd.value = item;
  PF_UserChangedParamExtra extra{changed};
  PF_OutData out{};
  // A non-zero pattern makes even a write of zeros to the output record show up in the comparison.
  std::memset(&out, 0xA5, sizeof out);
  PF_OutData before = out;
  const PF_Err err = userChangedParam(&out, p.list(), &extra);
  EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << "the output record is not touched";
  return err;
}

// The parameters the base covers, by index.
const std::set<int> kBaseIndices = {3,  5,  6,  7,  8,  12, 13, 14, 15, 16, 17,
                                    18, 19, 20, 21, 22, 25, 26, 33, 34, 35, 36,
                                    37, 38, 39, 43, 44, 46, 48, 52, 55, 56, 57};

// Items count from 1 as in the popup, and item 1 is Custom, so the looks start at 2. A listed
// value may equal the base, such as Direction 1 in item 5.
struct Expected {
  int item;
  std::vector<std::pair<ParamIndex, double>> values;
};

// Each look over the base, as the Preset popup's items describe them.
const Expected kLooks[] = {
    {2,
     {{kParamDissipation, 1},
      {kParamColorPreset, 3},
      {kParamBleed, 8},
      {kParamEdgeDarken, 40},
      {kParamCompositeMode, 5}}},
    {3,
     {{kParamColorPreset, 2},
      {kParamBloomRadius, 12},
      {kParamBloomIntensity, 150},
      {kParamRimWidth, 30},
      {kParamCompositeMode, 4}}},
    {4,
     {{kParamPaletteMode, 3},
      {kParamContourBands, 10},
      {kParamBandSoftness, 15},
      {kParamDissipation, 1}}},
    {5,
     {{kParamDirection, 1},
      {kParamMotionImpulseScale, 150},
      {kParamTurbulence, 100},
      {kParamTurbulenceScale, 40},
      {kParamDissipation, 2}}},
    {6,
     {{kParamEmitterMode, 3},
      {kParamMotionImpulseScale, 200},
      {kParamViscosity, 20},
      {kParamDissipation, 1},
      {kParamTurbulence, 60}}},
    {7,
     {{kParamDirection, 1},
      {kParamColorPreset, 4},
      {kParamMotionImpulseScale, 200},
      {kParamTurbulence, 150},
      {kParamTurbulenceScale, 25},
      {kParamTurbulenceSpeed, 60},
      {kParamDissipation, 6},
      {kParamBloomRadius, 10},
      {kParamBloomIntensity, 200},
      {kParamCompositeMode, 4}}},
    {8,
     {{kParamVorticity, 80},
      {kParamTurbulence, 70},
      {kParamDissipation, 5},
      {kParamEdgeSoftness, 40}}},
    {9,
     {{kParamEmitterMode, 3},
      {kParamMotionImpulseScale, 0},
      {kParamWindY, 80},
      {kParamViscosity, 10},
      {kParamDissipation, 1},
      {kParamFlowRate, 70}}},
    {10, {{kParamPaletteMode, 2}, {kParamTurbulence, 40}, {kParamDissipation, 2}}},
    {11,
     {{kParamCompositeMode, 3},
      {kParamFlowRate, 70},
      {kParamBleed, 5},
      {kParamEdgeSoftness, 5},
      {kParamDissipation, 1}}},
    {12,
     {{kParamCompositeMode, 2},
      {kParamBloomRadius, 8},
      {kParamDissipation, 2},
      {kParamEmissionRadius, 30}}},
    {13, {{kParamVorticity, 5}, {kParamTurbulence, 20}, {kParamDissipation, 4}}},
};

TEST(Presets, EachLookWritesTheBaseThenItsOwnValuesAndFlagsExactlyThoseParameters) {
  const ParamArray defaults;
  for (const Expected& look : kLooks) {
    ParamArray p;
    scramble(p);
    p[kParamFlowRate].uu.change_flags = 0x10;  // other bits survive the OR
    ParamArray before;
    // The same steps as for p, ending with the popup item that choose will store, so the two
    // arrays differ only by what the handler writes.
    scramble(before);
    before[kParamFlowRate].uu.change_flags = 0x10;
    before[kParamPreset].u.pd.value = look.item;
    ASSERT_EQ(choose(p, look.item), PF_Err_NONE);

    std::map<int, double> expected;
    // Base first, then the look, so a look's value wins: for item 2 Dissipation goes from the
    // default 3 to 1.
    for (int i : kBaseIndices) expected[i] = valueOf(defaults.defs()[i]);
    for (const auto& [index, value] : look.values) {
      // This is what lets one look replace another: whatever a look sets, the base of the next one
      // resets.
      ASSERT_TRUE(kBaseIndices.count(index)) << "every look stays within the base here";
      expected[index] = value;
    }
    for (const ParamRow& row : kParamTable) {
      const int i = row.index;
      const PF_ParamDef& def = p.defs()[i];
      if (expected.count(i)) {
        EXPECT_EQ(valueOf(def), expected[i]) << "item " << look.item << ", param " << i;
        // The flag is ORed in: 0x10 with the changed-value bit 1 gives 0x11.
        EXPECT_EQ(def.uu.change_flags, i == kParamFlowRate ? 0x11 : PF_ChangeFlag_CHANGED_VALUE)
            << "item " << look.item << ", param " << i;
      } else {
        EXPECT_TRUE(sameBytes(def, before.defs()[i])) << "item " << look.item << ", param " << i;
      }
    }
  }
}

TEST(Presets, BaseValuesAreTheDefaults) {
  const ParamArray defaults;
  ASSERT_EQ(presetBaseValues().size(), kBaseIndices.size());
  for (const PresetValue& v : presetBaseValues()) {
    EXPECT_TRUE(kBaseIndices.count(v.index)) << v.index;
    EXPECT_EQ(v.value, valueOf(defaults.defs()[v.index])) << v.index;
  }
  // Custom and numbers on either side of the popup's range yield an empty list, not an error.
  EXPECT_TRUE(presetValues(Preset::Custom).empty());
  EXPECT_TRUE(presetValues(Preset{14}).empty());
  EXPECT_TRUE(presetValues(Preset{0}).empty());
}

TEST(Presets, NeonGlowAfterLiquidFlameKeepsNothingOfTheEarlierLook) {
  ParamArray p;
  choose(p, 7);
  EXPECT_EQ(p[kParamTurbulence].u.fs_d.value, 150);
  p.clearChangeFlags();
  choose(p, 3);
  // Item 7 had set these five to 150, 25, 60, 6 and 200; item 3 lists none of them, so 0, 40, 20,
  // 3 and 10 can only come from the base.
  EXPECT_EQ(p[kParamTurbulence].u.fs_d.value, 0);
  EXPECT_EQ(p[kParamTurbulenceScale].u.fs_d.value, 40);
  EXPECT_EQ(p[kParamTurbulenceSpeed].u.fs_d.value, 20);
  EXPECT_EQ(p[kParamDissipation].u.fs_d.value, 3);
  EXPECT_EQ(p[kParamMotionImpulseScale].u.fs_d.value, 10);
  EXPECT_EQ(p[kParamDirection].u.pd.value, 1);
  EXPECT_EQ(p[kParamColorPreset].u.pd.value, 2);
  EXPECT_EQ(p[kParamBloomRadius].u.fs_d.value, 12);
  EXPECT_EQ(p[kParamBloomIntensity].u.fs_d.value, 150);
  EXPECT_EQ(p[kParamRimWidth].u.fs_d.value, 30);
  EXPECT_EQ(p[kParamCompositeMode].u.pd.value, 4);
}

TEST(Presets, SwitchesBothCheckboxesOffButKeepsColoursCurveGridAndPoint) {
  ParamArray p;
  scramble(p);
  int curveBlock = 0;
  // A made-up handle, compared only as an address; the preset must neither replace it nor flag the
  // curve.
  PF_Handle curve = reinterpret_cast<PF_Handle>(&curveBlock);
  p[kParamAppearanceCurve].u.arb_d.value = curve;
  choose(p, 5);
  EXPECT_EQ(p[kParamUseAppearanceCurve].u.bd.value, 0);
  EXPECT_EQ(p[kParamUseTransitionProgress].u.bd.value, 0);
  EXPECT_EQ(p[kParamAppearanceCurve].u.arb_d.value, curve);
  EXPECT_EQ(p[kParamAppearanceCurve].uu.change_flags, 0);
  EXPECT_EQ(p[kParamGridResolution].u.pd.value, 3);
  EXPECT_EQ(p[kParamEmitterPoint].u.td.x_value, 7 * PF_Fixed_ONE);
  for (ParamIndex c : {kParamColor1, kParamColor6, kParamBloomColor, kParamRimColor}) {
    EXPECT_EQ(p[c].u.cd.value.red, 1) << c;
    EXPECT_EQ(p[c].uu.change_flags, 0) << c;
  }
  // These sliders lie outside the base, so they still hold the maximum that scramble gave them.
  for (ParamIndex i : {kParamTextureStrength, kParamMasterOpacity, kParamSimulationSpeed,
                       kParamSimulationLength}) {
    EXPECT_EQ(p[i].u.fs_d.value, paramRow(i).validMax) << i;
    EXPECT_EQ(p[i].uu.change_flags, 0) << i;
  }
  EXPECT_EQ(p[kParamProcessing].u.pd.value, 3);
}

// Custom, another parameter reported as changed, or no extra record: nothing is written.
TEST(Presets, LeavesEverythingAloneUnlessAnotherLookIsChosen) {
  struct Case {
    const char* what;
    A_long item;
    PF_ParamIndex changed;
    bool withExtra;
  };
  // The rows after Custom name a real look, item 3, so only the changed index or the absent record
  // can be what holds the writing back.
  const Case cases[] = {
      {"Custom", 1, kParamPreset, true},
      {"another parameter", 3, kParamTurbulence, true},
      {"the input layer", 3, kParamInputLayer, true},
      {"an index past the end", 3, kParamCount, true},
      {"no extra record", 3, kParamPreset, false},
  };
  for (const Case& c : cases) {
    ParamArray p;
    scramble(p);
    p[kParamPreset].u.pd.value = c.item;
    ParamArray before;
    scramble(before);
    before[kParamPreset].u.pd.value = c.item;
    PF_UserChangedParamExtra extra{c.changed};
    PF_OutData out{};
    EXPECT_EQ(userChangedParam(&out, p.list(), c.withExtra ? &extra : nullptr), PF_Err_NONE);
    for (int i = 0; i < kParamCount; ++i)
      EXPECT_TRUE(sameBytes(p.defs()[i], before.defs()[i])) << c.what << ", param " << i;
  }
}

TEST(Presets, AnItemOutsideThePopupWritesTheBaseOnly) {
  const ParamArray defaults;
  // Looks run from 2 to 13, so 0 and 14 are the nearest misses. Unlike Custom, such an item still
  // resets the base.
  for (A_long item : {0, 14, -1, 1000}) {
    ParamArray p;
    scramble(p);
    ASSERT_EQ(choose(p, item), PF_Err_NONE);
    for (int i = 0; i < kParamCount; ++i) {
      const PF_ParamDef& def = p.defs()[i];
      if (kBaseIndices.count(i)) {
        EXPECT_EQ(valueOf(def), valueOf(defaults.defs()[i])) << item << ", param " << i;
        EXPECT_EQ(def.uu.change_flags, PF_ChangeFlag_CHANGED_VALUE) << item << ", param " << i;
      } else {
        EXPECT_EQ(def.uu.change_flags, 0) << item << ", param " << i;
      }
    }
    // The popup is not part of the base, so the odd item number stays as it was and is not
    // corrected.
    EXPECT_EQ(p[kParamPreset].u.pd.value, item);
  }
}

}  // namespace
}  // namespace tarnu
