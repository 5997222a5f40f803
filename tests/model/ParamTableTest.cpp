/*
 * Holds the effect's parameter table to literal expectations: the string at an index, the row at a
 * position, the ids that pair a group's two ends, the popup items, the defaults and flags, and the
 * searches by name, id and index. Rows are reached through paramRow or by walking kParamTable,
 * then their text is resolved through paramName or the popup functions. The tests share no
 * changing state, so they can run in any order. A deliberate change to the table needs the
 * matching literals and totals here changed with it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "model/ParamTable.h"
#include "model/UiStrings.h"
#include "platform/ae/EffectApi.h"

namespace tarnu {
namespace {

// Text sits at indices 1 to 68. Index 0, the first index past the end (69), negatives and both int
// extremes must give a non-null empty string, so a caller can use the result without a null check.
TEST(UiString, IndicesOutsideTheTableGiveTheEmptyString) {
  struct Case {
    int index;
    const char* text;
  };
  const Case cases[] = {
      {0, ""},
      {1, "Tarnu Ink"},
      {2, "GPU-accelerated fluid ink simulation"},
      {47, "Overrides Edge Threshold/Softness above"},
      {60, "Master Opacity"},
      {64, "5. Solver"},
      {68, "Simulation Speed (%)"},
      {69, ""},
      {-1, ""},
      {INT_MIN, ""},
      {INT_MAX, ""},
  };
  for (const Case& c : cases) {
    ASSERT_NE(uiString(c.index), nullptr) << c.index;
    EXPECT_STREQ(uiString(c.index), c.text) << c.index;
  }
}

// Every row in index order, as the host stores it: disk id and displayed name.
TEST(ParamTable, RowsCarryTheirDiskIdsAndNames) {
  struct Row {
    int32_t diskId;
    const char* name;
  };
  // The position in this array is the parameter index, so Preset is at index 1 although its disk
  // id is 58. A surplus entry does not compile, and a forgotten one leaves a null name at the end
  // that fails the comparison. Inserting a parameter shifts later indices, while the disk ids of
  // the existing rows stay as written here.
  const Row rows[kParamCount] = {
      {0, ""},
      {58, "Preset"},
      {1, "1. Emitter Setup"},
      {2, "Emitter Mode"},
      {4, "Emitter Point"},
      {5, "Flow Rate"},
      {6, "Emission Radius"},
      {7, "Motion Impulse Scale"},
      {51, "Direction"},
      {1, ""},
      {8, "2. Fluid Physics"},
      {9, "Grid Resolution"},
      {10, "Vorticity (Swirl)"},
      {11, "Viscosity"},
      {12, "Dissipation (Lifespan)"},
      {13, "Gravity X (Wind)"},
      {14, "Gravity Y (Buoyancy)"},
      {45, "Turbulence"},
      {46, "Turbulence Scale"},
      {47, "Turbulence Detail"},
      {48, "Turbulence Speed"},
      {53, "Wind X (Uniform)"},
      {54, "Wind Y (Uniform)"},
      {8, ""},
      {15, "3. Color & Style"},
      {16, "Palette Mode"},
      {17, "Color Preset"},
      {18, "Color 1 (Core)"},
      {19, "Color 2"},
      {20, "Color 3 (Mid)"},
      {21, "Color 4"},
      {33, "Color 5 (Outer)"},
      {34, "Color 6 (Faint)"},
      {35, "Ramp Interpolation"},
      {36, "Contour Bands"},
      {37, "Band Softness"},
      {22, "Edge Threshold (Crisp)"},
      {23, "Edge Softness"},
      {24, "Glow Intensity"},
      {56, "Use Appearance Curve"},
      {57, "Appearance Curve"},
      {15, ""},
      {38, "4. Edge & Glow"},
      {39, "Bloom Radius"},
      {40, "Bloom Intensity"},
      {41, "Bloom Color"},
      {42, "Rim Width"},
      {43, "Rim Color"},
      {44, "Edge Darken (Paper Bleed)"},
      {49, "Texture Layer"},
      {50, "Texture Strength"},
      {38, ""},
      {25, "Composite Mode"},
      {26, "Master Opacity"},
      {31, "5. Solver"},
      {32, "Bleed (Diffusion)"},
      {59, "Use Transition Progress"},
      {60, "Transition Progress (%)"},
      {55, "Simulation Speed (%)"},
      {27, "Simulation Length (steps)"},
      {28, "Processing"},
      {31, ""},
  };
  for (int i = 0; i < kParamCount; ++i) {
    const ParamRow& row = paramRow(ParamIndex(i));
    EXPECT_EQ(row.index, i);
    EXPECT_EQ(row.diskId, rows[i].diskId) << i;
    EXPECT_STREQ(paramName(row), rows[i].name) << i;
    // strlen leaves out the terminator, so the limit applies to the visible characters alone.
    EXPECT_LE(std::strlen(paramName(row)), size_t{PF_MAX_EFFECT_PARAM_NAME_LEN}) << i;
  }
}

TEST(ParamTable, GroupEndsCarryTheirGroupStartsDiskId) {
  struct Case {
    ParamIndex start, end;
    int32_t diskId;
  };
  const Case cases[] = {
      {kParamEmitterGroupStart, kParamEmitterGroupEnd, 1},
      {kParamPhysicsGroupStart, kParamPhysicsGroupEnd, 8},
      {kParamStyleGroupStart, kParamStyleGroupEnd, 15},
      {kParamGlowGroupStart, kParamGlowGroupEnd, 38},
      {kParamSolverGroupStart, kParamSolverGroupEnd, 31},
  };
  // Runs parallel to cases, with n stepping through it. The values are positions in the full row
  // list: the emitter group starts at 2 and ends at 9, the last group ends at 61.
  const int expectedEnds[] = {9, 23, 41, 51, 61};
  int n = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(c.end, expectedEnds[n++]);
    EXPECT_EQ(paramRow(c.start).kind, ParamKind::GroupStart);
    EXPECT_EQ(paramRow(c.end).kind, ParamKind::GroupEnd);
    EXPECT_EQ(paramRow(c.start).diskId, c.diskId);
    EXPECT_EQ(paramRow(c.end).diskId, c.diskId);
  }
  // Five pairs make ten group rows, so a group added to the table without an entry in cases fails
  // here.
  int groupRows = 0;
  for (const ParamRow& row : kParamTable)
    groupRows += row.kind == ParamKind::GroupStart || row.kind == ParamKind::GroupEnd;
  EXPECT_EQ(groupRows, 10);
}

// Compares the default by its item text, not its number, so reordering a popup's items without
// adjusting popupDefault is caught.
TEST(ParamTable, PopupDefaultsNameTheExpectedItems) {
  struct Case {
    ParamIndex index;
    const char* item;
  };
  const Case cases[] = {
      {kParamPreset, "Custom"},
      {kParamEmitterMode, "Layer Alpha"},
      {kParamDirection, "to Up"},
      {kParamGridResolution, "256 wide (Balanced)"},
      {kParamPaletteMode, "Gradient Ramp"},
      {kParamColorPreset, "Pastel Dream"},
      {kParamRampInterpolation, "Perceptual (OkLab)"},
      {kParamCompositeMode, "Ink Only"},
      {kParamProcessing, "Auto"},
  };
  for (const Case& c : cases) {
    const ParamRow& row = paramRow(c.index);
    EXPECT_EQ(popupItemName(row, row.popupDefault), c.item) << c.index;
  }
}

TEST(ParamTable, PopupItemCountsMatchTheirItemLists) {
  const std::pair<ParamIndex, int32_t> counts[] = {
      {kParamPreset, 13},           {kParamEmitterMode, 3},   {kParamDirection, 4},
      {kParamGridResolution, 3},    {kParamPaletteMode, 3},   {kParamColorPreset, 5},
      {kParamRampInterpolation, 2}, {kParamCompositeMode, 7}, {kParamProcessing, 3},
  };
  // Nine popups in the table and nine distinct entries in counts mean that no popup goes
  // unchecked.
  int popups = 0;
  for (const ParamRow& row : kParamTable) popups += row.kind == ParamKind::Popup;
  EXPECT_EQ(popups, 9);
  for (const auto& [index, count] : counts) {
    const ParamRow& row = paramRow(index);
    ASSERT_EQ(row.kind, ParamKind::Popup) << index;
    EXPECT_EQ(row.itemCount, count) << index;
    // The stored itemCount and the list derived from the row must agree, and an empty item would
    // point to a stray separator or a missing text.
    const auto items = popupItems(row);
    EXPECT_EQ(items.size(), size_t(count)) << index;
    for (std::string_view item : items) EXPECT_FALSE(item.empty()) << index;
  }
  EXPECT_EQ(popupItems(paramRow(kParamPreset)).back(), "Wind Streaks");
  // The list is indexed from 0 while popup values count from 1, so [5] is popup value 6 of the 7
  // composite modes.
  EXPECT_EQ(popupItems(paramRow(kParamCompositeMode))[5], "Reveal (Ink Matte)");
}

TEST(ParamTable, OtherDefaults) {
  EXPECT_EQ(paramRow(kParamUseAppearanceCurve).kind, ParamKind::Checkbox);
  EXPECT_EQ(paramRow(kParamUseTransitionProgress).kind, ParamKind::Checkbox);
  const ParamRow& point = paramRow(kParamEmitterPoint);
  EXPECT_EQ(point.kind, ParamKind::Point);
  EXPECT_EQ(point.pointDefaultXPercent, 50);
  EXPECT_EQ(point.pointDefaultYPercent, 50);

  // The valid range, 10 to 500, is wider than the slider's, 25 to 300, and the default of 100 lies
  // within both.
  const ParamRow& speed = paramRow(kParamSimulationSpeed);
  EXPECT_EQ(speed.sliderDefault, 100);
  EXPECT_EQ(speed.validMin, 10);
  EXPECT_EQ(speed.validMax, 500);
  EXPECT_EQ(speed.sliderMin, 25);
  EXPECT_EQ(speed.sliderMax, 300);
  // Precision is the number of decimals displayed: none for the three whole-number controls, one
  // for the bloom radius.
  EXPECT_EQ(paramRow(kParamTurbulenceDetail).precision, 0);
  EXPECT_EQ(paramRow(kParamSimulationLength).precision, 0);
  EXPECT_EQ(paramRow(kParamContourBands).precision, 0);
  EXPECT_EQ(paramRow(kParamBloomRadius).precision, 1);

  const Pixel8 c6 = paramRow(kParamColor6).colorDefault;
  EXPECT_EQ(c6.alpha, 255);
  EXPECT_EQ(c6.red, 60);
  EXPECT_EQ(c6.green, 110);
  EXPECT_EQ(c6.blue, 220);
  const Pixel8 rim = paramRow(kParamRimColor).colorDefault;
  EXPECT_EQ(rim.red, 120);
  EXPECT_EQ(rim.green, 240);
  EXPECT_EQ(rim.blue, 255);
}

TEST(ParamTable, SpecialProperties) {
  // Comparing two booleans tests both directions at once: the named row must have the flag and
  // every other row must lack it.
  for (const ParamRow& row : kParamTable) {
    EXPECT_EQ((row.special & kParamSupervised) != 0, row.index == kParamPreset) << row.index;
    EXPECT_EQ((row.special & kParamCustomControl) != 0, row.index == kParamAppearanceCurve)
        << row.index;
    EXPECT_EQ((row.special & kParamInvisible) != 0, row.index == kParamTextureLayer) << row.index;
  }
  const ParamRow& curve = paramRow(kParamAppearanceCurve);
  EXPECT_EQ(curve.kind, ParamKind::ArbitraryData);
  EXPECT_EQ(curve.uiWidth, 200);
  EXPECT_EQ(curve.uiHeight, 140);
  EXPECT_EQ(paramRow(kParamTextureLayer).kind, ParamKind::Layer);
}

// Names match exactly, including case and trailing spaces. The empty name finds nothing, although
// row 0 and the group ends have empty names. A group start can be found by its name but not by its
// disk id, which it shares with its group end.
TEST(ParamTable, Lookups) {
  ASSERT_NE(findParamByName("Turbulence"), nullptr);
  EXPECT_EQ(findParamByName("Turbulence")->index, kParamTurbulence);
  EXPECT_EQ(findParamByName("Simulation Speed (%)")->index, kParamSimulationSpeed);
  EXPECT_EQ(findParamByName("5. Solver")->index, kParamSolverGroupStart);
  EXPECT_EQ(findParamByName("turbulence"), nullptr);
  EXPECT_EQ(findParamByName("Turbulence "), nullptr);
  EXPECT_EQ(findParamByName(""), nullptr);

  ASSERT_NE(findParamByDiskId(57), nullptr);
  EXPECT_EQ(findParamByDiskId(57)->index, kParamAppearanceCurve);
  EXPECT_EQ(findParamByDiskId(58)->index, kParamPreset);
  EXPECT_EQ(findParamByDiskId(60)->index, kParamTransitionProgress);
  EXPECT_EQ(findParamByDiskId(1), nullptr);  // a group's id
  EXPECT_EQ(findParamByDiskId(0), nullptr);
  EXPECT_EQ(findParamByDiskId(3), nullptr);
  // Comparing addresses proves that the search returns the table's own row, and that no two
  // value-holding rows share a disk id, since the second would find the first. Of 62 rows, the ten
  // group rows and row 0 hold no value, which leaves 51.
  int found = 0;
  for (const ParamRow& row : kParamTable)
    if (holdsValue(row)) {
      ASSERT_EQ(findParamByDiskId(row.diskId), &row);
      ++found;
    }
  EXPECT_EQ(found, 51);

  // Valid indices run from 0 to kParamCount - 1, which is 61; one step outside on either side
  // gives null.
  EXPECT_EQ(findParam(-1), nullptr);
  EXPECT_EQ(findParam(kParamCount), nullptr);
  EXPECT_EQ(findParam(61), &paramRow(kParamSolverGroupEnd));

  const ParamRow& mode = paramRow(kParamEmitterMode);
  // Popup values count from 1, so 0 is free to mean that no item matched. In the other direction,
  // 0 and 4 both fall outside the three emitter modes and give an empty name.
  EXPECT_EQ(findPopupItem(mode, "Bloom"), 3);
  EXPECT_EQ(findPopupItem(mode, "Layer Alpha"), 1);
  EXPECT_EQ(findPopupItem(mode, "bloom"), 0);
  EXPECT_EQ(findPopupItem(mode, ""), 0);
  EXPECT_EQ(popupItemName(mode, 0), "");
  EXPECT_EQ(popupItemName(mode, 4), "");
  // A row that is not a popup has an empty item list.
  EXPECT_TRUE(popupItems(paramRow(kParamFlowRate)).empty());
  EXPECT_EQ(findPopupItem(paramRow(kParamPreset), "Neon Glow"), 3);
}

}  // namespace
}  // namespace tarnu
