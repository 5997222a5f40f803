/*
 * Describes the effect's parameters in one array built at compile time. ParamIndex gives the
 * positions, the builders in param_rows turn short specs into uniform ParamRow records, and
 * kParamTable lists those records in index order so that paramRow() is a plain subscript. A row is
 * known by two numbers: its position, which follows the layout of the controls, and its disk id,
 * under which projects store the value. The lookup functions at the end read this same array, so
 * editing a row changes what they return. The static_asserts in ParamTable.cpp hold the rows to
 * these rules.
 */
#pragma once

// The effect's parameters as data: one row per entry of the host's parameter array, read by the
// parameter declaration, presets, greying, render settings and the standalone host alike.
// Host-free: names and item lists are texts of the UI string table.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "model/Pixel.h"
#include "model/Popups.h"
#include "model/UiStrings.h"

namespace tarnu {

// Position in the host's parameter array. Index 0 is the input layer the host supplies itself.
enum ParamIndex : int32_t {
  kParamInputLayer = 0,
  kParamPreset = 1,
  // Rows between a group start and its end belong to that group, so moving an index across one of
  // these marks moves the control to another group.
  kParamEmitterGroupStart = 2,
  kParamEmitterMode = 3,
  // The presets cannot write this one, as a point needs two numbers and PresetValue holds one.
  kParamEmitterPoint = 4,
  kParamFlowRate = 5,
  kParamEmissionRadius = 6,
  kParamMotionImpulseScale = 7,
  kParamDirection = 8,
  kParamEmitterGroupEnd = 9,
  kParamPhysicsGroupStart = 10,
  kParamGridResolution = 11,
  kParamVorticity = 12,
  kParamViscosity = 13,
  kParamDissipation = 14,
  kParamGravityX = 15,
  kParamGravityY = 16,
  kParamTurbulence = 17,
  kParamTurbulenceScale = 18,
  kParamTurbulenceDetail = 19,
  kParamTurbulenceSpeed = 20,
  kParamWindX = 21,
  kParamWindY = 22,
  kParamPhysicsGroupEnd = 23,
  kParamStyleGroupStart = 24,
  kParamPaletteMode = 25,
  kParamColorPreset = 26,
  // Color 1 is the core of the ramp and Color 6 its faint end; the six sit at neighbouring
  // positions, 27 to 32.
  kParamColor1 = 27,
  kParamColor2 = 28,
  kParamColor3 = 29,
  kParamColor4 = 30,
  kParamColor5 = 31,
  kParamColor6 = 32,
  kParamRampInterpolation = 33,
  kParamContourBands = 34,
  kParamBandSoftness = 35,
  kParamEdgeThreshold = 36,
  kParamEdgeSoftness = 37,
  kParamGlowIntensity = 38,
  kParamUseAppearanceCurve = 39,
  // The table's one ArbitraryData row. Presets cannot store a curve, so their base switches off
  // the checkbox before it instead.
  kParamAppearanceCurve = 40,
  kParamStyleGroupEnd = 41,
  kParamGlowGroupStart = 42,
  kParamBloomRadius = 43,
  kParamBloomIntensity = 44,
  kParamBloomColor = 45,
  // Either this or Edge Darken above 0 makes the bloom field keep its edge grid; both default to
  // 0.
  kParamRimWidth = 46,
  kParamRimColor = 47,
  kParamEdgeDarken = 48,
  // Hidden from the controls, but it keeps its position and disk id like any other row.
  kParamTextureLayer = 49,
  kParamTextureStrength = 50,
  kParamGlowGroupEnd = 51,
  kParamCompositeMode = 52,
  kParamMasterOpacity = 53,
  kParamSolverGroupStart = 54,
  kParamBleed = 55,
  kParamUseTransitionProgress = 56,
  kParamTransitionProgress = 57,
  kParamSimulationSpeed = 58,
  kParamSimulationLength = 59,
  kParamProcessing = 60,
  kParamSolverGroupEnd = 61,
  // The number of rows, not a parameter: it sizes kParamTable and bounds isValidParamIndex().
  // Inserting a parameter means renumbering the ones after it, this one included, and adding its
  // row at the same place in the table. Saved values are found by disk id, so renumbering does not
  // disturb them.
  kParamCount = 62,
};

// Decides which fields of a ParamRow carry meaning and which member of the host's value union a
// preset writes.
enum class ParamKind : uint8_t {
  Layer,
  FloatSlider,
  Popup,
  Checkbox,
  Color,
  Point,
  ArbitraryData,
  // Starts and ends take a slot in the array and a disk id but hold no value.
  GroupStart,
  GroupEnd,
};

// Special properties of a row (bit set in ParamRow::special).
enum : uint8_t {
  kParamSupervised = 1 << 0,     // the host reports each change (the Preset popup)
  kParamCustomControl = 1 << 1,  // drawn by the effect in a control of uiWidth x uiHeight
  kParamInvisible = 1 << 2,      // never shown in the effect controls
};

// One flat record for all kinds. A builder fills the fields of its own kind and the others stay at
// their defaults, so a 0 in validMin of a color row says nothing; look at kind first.
struct ParamRow {
  ParamIndex index = kParamInputLayer;
  int32_t diskId = 0;  // 0 only for the input layer, which the host stores itself
  ParamKind kind = ParamKind::Layer;
  int32_t nameString = 0;    // uiString index; 0 (empty) for group ends and the input layer
  int32_t itemsString = 0;   // popups: uiString index of the '|'-separated items
  int32_t itemCount = 0;     // popups
  int32_t popupDefault = 0;  // popups: 1-based item
  double sliderDefault = 0;
  // The hard limits of a value. The slider range below lies within them, and presets are checked
  // against these.
  double validMin = 0;
  double validMax = 0;
  double sliderMin = 0;
  double sliderMax = 0;
  int16_t precision = 0;  // decimal places shown
  Pixel8 colorDefault;
  // Percent, not pixels: 50 is the middle whatever the layer's size.
  double pointDefaultXPercent = 0;  // of the layer's width
  double pointDefaultYPercent = 0;  // of the layer's height
  // An OR of the bits above; 0 is an ordinary, visible row.
  uint8_t special = 0;
  int16_t uiWidth = 0;
  int16_t uiHeight = 0;
};

// Each kind of row written with named fields; the table below is made of these.
namespace param_rows {

// The table fills these specs with designated initializers, which C++ accepts only in the order
// the fields are declared. Reordering the fields of a spec breaks the rows that use it.
struct LayerSpec {
  int32_t diskId = 0;
  UiString name = kUiNone;
  uint8_t special = 0;
};

// Needs a matching GroupEndSpec with the same disk id before the next group opens.
struct GroupSpec {
  int32_t diskId = 0;
  UiString name = kUiNone;
};

struct GroupEndSpec {
  int32_t diskId = 0;  // the group start's
};

// Tying the spec to the popup's enum lets the compiler refuse a default from another popup and
// lets popup() take the item count from the type.
template <PopupItem Item>
struct PopupSpec {
  int32_t diskId = 0;
  UiString name = kUiNone;
  UiString items = kUiNone;  // '|'-separated, one per item of Item
  Item defaultItem{};
  uint8_t special = 0;
};

// Two ranges: the valid one limits the value, the slider one only the drag range. Emission Radius
// is valid from 1 to 100 but its slider ends at 50, so 80 is an allowed value that dragging the
// slider does not reach.
struct SliderSpec {
  int32_t diskId = 0;
  UiString name = kUiNone;
  double defaultValue = 0;
  double validMin = 0;  // what a value may be
  double validMax = 0;
  double sliderMin = 0;  // what the slider shows
  double sliderMax = 0;
  int16_t precision = 0;  // decimal places shown
};

// Carries no default. The preset check in Presets.cpp takes 0, off, as the default of a checkbox.
struct CheckboxSpec {
  int32_t diskId = 0;
  UiString name = kUiNone;
};

// Channels run from 0 to 255. There is no alpha field, because color() supplies it.
struct ColorSpec {
  int32_t diskId = 0;
  UiString name = kUiNone;
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

struct PointSpec {
  int32_t diskId = 0;
  UiString name = kUiNone;
  double xPercent = 0;  // of the layer's width
  double yPercent = 0;  // of the layer's height
};

// Arbitrary data drawn by the effect in a control of width x height.
struct CustomControlSpec {
  int32_t diskId = 0;
  UiString name = kUiNone;
  int16_t width = 0;
  int16_t height = 0;
};

// Common start of the builders below: sets the four fields shared by the kinds and leaves the rest
// at their defaults. A builder that forgets one of its own fields therefore still compiles and
// yields the default for it.
constexpr ParamRow row(ParamIndex i, ParamKind kind, int32_t diskId, UiString name) {
  ParamRow r;
  // Stored although the position already implies it, so that ParamTable.cpp can compare the two.
  r.index = i;
  r.kind = kind;
  r.diskId = diskId;
  r.nameString = name;
  return r;
}

// An empty spec gives the input layer: disk id 0, no name, no special bits.
constexpr ParamRow layer(ParamIndex i, LayerSpec s) {
  ParamRow r = row(i, ParamKind::Layer, s.diskId, s.name);
  r.special = s.special;
  return r;
}

constexpr ParamRow group(ParamIndex i, GroupSpec s) {
  return row(i, ParamKind::GroupStart, s.diskId, s.name);
}

constexpr ParamRow groupEnd(ParamIndex i, GroupEndSpec s) {
  // Nameless, so a search by name does not stop at a group's end.
  return row(i, ParamKind::GroupEnd, s.diskId, kUiNone);
}

template <PopupItem Item>
constexpr ParamRow popup(ParamIndex i, PopupSpec<Item> s) {
  ParamRow r = row(i, ParamKind::Popup, s.diskId, s.name);
  r.itemsString = s.items;
  // Taken from the enum, so an item added there without its text fails the build.
  r.itemCount = kPopupItemCount<Item>;
  // The enum item becomes a 1-based number, the form presets and findPopupItem() also use.
  r.popupDefault = popupValue(s.defaultItem);
  r.special = s.special;
  return r;
}

constexpr ParamRow slider(ParamIndex i, SliderSpec s) {
  ParamRow r = row(i, ParamKind::FloatSlider, s.diskId, s.name);
  r.sliderDefault = s.defaultValue;
  r.validMin = s.validMin;
  r.validMax = s.validMax;
  r.sliderMin = s.sliderMin;
  r.sliderMax = s.sliderMax;
  r.precision = s.precision;
  return r;
}

constexpr ParamRow checkbox(ParamIndex i, CheckboxSpec s) {
  return row(i, ParamKind::Checkbox, s.diskId, s.name);
}

constexpr ParamRow color(ParamIndex i, ColorSpec s) {
  ParamRow r = row(i, ParamKind::Color, s.diskId, s.name);
  // Alpha comes first and is full, so default colors are opaque.
  r.colorDefault = Pixel8{255, s.red, s.green, s.blue};
  return r;
}

constexpr ParamRow point(ParamIndex i, PointSpec s) {
  ParamRow r = row(i, ParamKind::Point, s.diskId, s.name);
  r.pointDefaultXPercent = s.xPercent;
  r.pointDefaultYPercent = s.yPercent;
  return r;
}

constexpr ParamRow customControl(ParamIndex i, CustomControlSpec s) {
  ParamRow r = row(i, ParamKind::ArbitraryData, s.diskId, s.name);
  // Set here rather than in the spec, so a row built this way cannot lack the bit that has the
  // effect draw it.
  r.special = kParamCustomControl;
  r.uiWidth = s.width;
  r.uiHeight = s.height;
  return r;
}

}  // namespace param_rows

// clang-format off
inline constexpr std::array<ParamRow, kParamCount> kParamTable = [] {
  using namespace param_rows;
  // Rows stand in ParamIndex order; a missing one would leave a default-built row at the end,
  // which rowsInIndexOrder() turns into a build error. Disk ids follow no order: Preset is second
  // in the array yet has id 58, and Direction has 51 right after a row with 7. A new value row
  // needs an id no other value row has, and changing an id cuts saved projects off from that
  // value. Group ends repeat the id of their start.
  return std::array<ParamRow, kParamCount>{
    layer(kParamInputLayer, {}),
    popup<Preset>(kParamPreset,
        {.diskId = 58, .name = kUiPreset, .items = kUiPresetItems, .defaultItem = Preset::Custom,
         .special = kParamSupervised}),
    group(kParamEmitterGroupStart, {.diskId = 1, .name = kUiEmitterGroup}),
    popup<EmitterMode>(kParamEmitterMode,
        {.diskId = 2, .name = kUiEmitterMode, .items = kUiEmitterModeItems,
         .defaultItem = EmitterMode::LayerAlpha}),
    point(kParamEmitterPoint,
        {.diskId = 4, .name = kUiEmitterPoint, .xPercent = 50, .yPercent = 50}),
    slider(kParamFlowRate,
        {.diskId = 5, .name = kUiFlowRate, .defaultValue = 50, .validMin = 0, .validMax = 100,
         .sliderMin = 0, .sliderMax = 100, .precision = 1}),
    slider(kParamEmissionRadius,
        {.diskId = 6, .name = kUiEmissionRadius, .defaultValue = 15, .validMin = 1, .validMax = 100,
         .sliderMin = 1, .sliderMax = 50, .precision = 1}),
    slider(kParamMotionImpulseScale,
        {.diskId = 7, .name = kUiMotionImpulseScale, .defaultValue = 10, .validMin = 0,
         .validMax = 500, .sliderMin = 0, .sliderMax = 200, .precision = 1}),
    popup<Direction>(kParamDirection,
        {.diskId = 51, .name = kUiDirection, .items = kUiDirectionItems,
         .defaultItem = Direction::ToUp}),
    groupEnd(kParamEmitterGroupEnd, {.diskId = 1}),
    group(kParamPhysicsGroupStart, {.diskId = 8, .name = kUiPhysicsGroup}),
    popup<GridResolution>(kParamGridResolution,
        {.diskId = 9, .name = kUiGridResolution, .items = kUiGridResolutionItems,
         .defaultItem = GridResolution::Balanced}),
    slider(kParamVorticity,
        {.diskId = 10, .name = kUiVorticity, .defaultValue = 40, .validMin = 0, .validMax = 500,
         .sliderMin = 0, .sliderMax = 100, .precision = 1}),
    slider(kParamViscosity,
        {.diskId = 11, .name = kUiViscosity, .defaultValue = 2, .validMin = 0, .validMax = 100,
         .sliderMin = 0, .sliderMax = 50, .precision = 1}),
    slider(kParamDissipation,
        {.diskId = 12, .name = kUiDissipation, .defaultValue = 3, .validMin = 0, .validMax = 100,
         .sliderMin = 0, .sliderMax = 20, .precision = 1}),
    slider(kParamGravityX,
        {.diskId = 13, .name = kUiGravityX, .defaultValue = 0, .validMin = -500, .validMax = 500,
         .sliderMin = -200, .sliderMax = 200, .precision = 1}),
    slider(kParamGravityY,
        {.diskId = 14, .name = kUiGravityY, .defaultValue = 0, .validMin = -500, .validMax = 500,
         .sliderMin = -200, .sliderMax = 200, .precision = 1}),
    slider(kParamTurbulence,
        {.diskId = 45, .name = kUiTurbulence, .defaultValue = 0, .validMin = 0, .validMax = 500,
         .sliderMin = 0, .sliderMax = 200, .precision = 1}),
    slider(kParamTurbulenceScale,
        {.diskId = 46, .name = kUiTurbulenceScale, .defaultValue = 40, .validMin = 2,
         .validMax = 200, .sliderMin = 4, .sliderMax = 100, .precision = 1}),
    slider(kParamTurbulenceDetail,
        {.diskId = 47, .name = kUiTurbulenceDetail, .defaultValue = 3, .validMin = 1, .validMax = 6,
         .sliderMin = 1, .sliderMax = 6, .precision = 0}),
    slider(kParamTurbulenceSpeed,
        {.diskId = 48, .name = kUiTurbulenceSpeed, .defaultValue = 20, .validMin = 0,
         .validMax = 500, .sliderMin = 0, .sliderMax = 200, .precision = 1}),
    slider(kParamWindX,
        {.diskId = 53, .name = kUiWindX, .defaultValue = 0, .validMin = -500, .validMax = 500,
         .sliderMin = -200, .sliderMax = 200, .precision = 1}),
    slider(kParamWindY,
        {.diskId = 54, .name = kUiWindY, .defaultValue = 0, .validMin = -500, .validMax = 500,
         .sliderMin = -200, .sliderMax = 200, .precision = 1}),
    groupEnd(kParamPhysicsGroupEnd, {.diskId = 8}),
    group(kParamStyleGroupStart, {.diskId = 15, .name = kUiStyleGroup}),
    popup<PaletteMode>(kParamPaletteMode,
        {.diskId = 16, .name = kUiPaletteMode, .items = kUiPaletteModeItems,
         .defaultItem = PaletteMode::GradientRamp}),
    popup<ColorPreset>(kParamColorPreset,
        {.diskId = 17, .name = kUiColorPreset, .items = kUiColorPresetItems,
         .defaultItem = ColorPreset::PastelDream}),
    color(kParamColor1, {.diskId = 18, .name = kUiColor1, .red = 255, .green = 120, .blue = 190}),
    color(kParamColor2, {.diskId = 19, .name = kUiColor2, .red = 255, .green = 190, .blue = 140}),
    color(kParamColor3, {.diskId = 20, .name = kUiColor3, .red = 255, .green = 245, .blue = 200}),
    color(kParamColor4, {.diskId = 21, .name = kUiColor4, .red = 190, .green = 245, .blue = 245}),
    color(kParamColor5, {.diskId = 33, .name = kUiColor5, .red = 110, .green = 210, .blue = 255}),
    color(kParamColor6, {.diskId = 34, .name = kUiColor6, .red = 60, .green = 110, .blue = 220}),
    popup<RampInterpolation>(kParamRampInterpolation,
        {.diskId = 35, .name = kUiRampInterpolation, .items = kUiRampInterpolationItems,
         .defaultItem = RampInterpolation::Perceptual}),
    slider(kParamContourBands,
        {.diskId = 36, .name = kUiContourBands, .defaultValue = 0, .validMin = 0, .validMax = 64,
         .sliderMin = 0, .sliderMax = 24, .precision = 0}),
    slider(kParamBandSoftness,
        {.diskId = 37, .name = kUiBandSoftness, .defaultValue = 25, .validMin = 0, .validMax = 100,
         .sliderMin = 0, .sliderMax = 100, .precision = 1}),
    slider(kParamEdgeThreshold,
        {.diskId = 22, .name = kUiEdgeThreshold, .defaultValue = 2, .validMin = 0, .validMax = 100,
         .sliderMin = 0, .sliderMax = 100, .precision = 1}),
    slider(kParamEdgeSoftness,
        {.diskId = 23, .name = kUiEdgeSoftness, .defaultValue = 15, .validMin = 0, .validMax = 100,
         .sliderMin = 0, .sliderMax = 100, .precision = 1}),
    slider(kParamGlowIntensity,
        {.diskId = 24, .name = kUiGlowIntensity, .defaultValue = 30, .validMin = 0, .validMax = 500,
         .sliderMin = 0, .sliderMax = 200, .precision = 1}),
    checkbox(kParamUseAppearanceCurve, {.diskId = 56, .name = kUiUseAppearanceCurve}),
    customControl(kParamAppearanceCurve,
        {.diskId = 57, .name = kUiAppearanceCurve, .width = 200, .height = 140}),
    groupEnd(kParamStyleGroupEnd, {.diskId = 15}),
    group(kParamGlowGroupStart, {.diskId = 38, .name = kUiGlowGroup}),
    slider(kParamBloomRadius,
        {.diskId = 39, .name = kUiBloomRadius, .defaultValue = 0, .validMin = 0, .validMax = 64,
         .sliderMin = 0, .sliderMax = 24, .precision = 1}),
    slider(kParamBloomIntensity,
        {.diskId = 40, .name = kUiBloomIntensity, .defaultValue = 100, .validMin = 0,
         .validMax = 500, .sliderMin = 0, .sliderMax = 200, .precision = 1}),
    color(kParamBloomColor,
        {.diskId = 41, .name = kUiBloomColor, .red = 150, .green = 230, .blue = 255}),
    slider(kParamRimWidth,
        {.diskId = 42, .name = kUiRimWidth, .defaultValue = 0, .validMin = 0, .validMax = 100,
         .sliderMin = 0, .sliderMax = 100, .precision = 1}),
    color(kParamRimColor,
        {.diskId = 43, .name = kUiRimColor, .red = 120, .green = 240, .blue = 255}),
    slider(kParamEdgeDarken,
        {.diskId = 44, .name = kUiEdgeDarken, .defaultValue = 0, .validMin = 0, .validMax = 100,
         .sliderMin = 0, .sliderMax = 100, .precision = 1}),
    layer(kParamTextureLayer, {.diskId = 49, .name = kUiTextureLayer, .special = kParamInvisible}),
    slider(kParamTextureStrength,
        {.diskId = 50, .name = kUiTextureStrength, .defaultValue = 100, .validMin = 0,
         .validMax = 100, .sliderMin = 0, .sliderMax = 100, .precision = 1}),
    groupEnd(kParamGlowGroupEnd, {.diskId = 38}),
    popup<CompositeMode>(kParamCompositeMode,
        {.diskId = 25, .name = kUiCompositeMode, .items = kUiCompositeModeItems,
         .defaultItem = CompositeMode::InkOnly}),
    slider(kParamMasterOpacity,
        {.diskId = 26, .name = kUiMasterOpacity, .defaultValue = 100, .validMin = 0,
         .validMax = 100, .sliderMin = 0, .sliderMax = 100, .precision = 1}),
    group(kParamSolverGroupStart, {.diskId = 31, .name = kUiSolverGroup}),
    slider(kParamBleed,
        {.diskId = 32, .name = kUiBleed, .defaultValue = 0, .validMin = 0, .validMax = 100,
         .sliderMin = 0, .sliderMax = 50, .precision = 1}),
    checkbox(kParamUseTransitionProgress, {.diskId = 59, .name = kUiUseTransitionProgress}),
    slider(kParamTransitionProgress,
        {.diskId = 60, .name = kUiTransitionProgress, .defaultValue = 0, .validMin = 0,
         .validMax = 100, .sliderMin = 0, .sliderMax = 100, .precision = 1}),
    slider(kParamSimulationSpeed,
        {.diskId = 55, .name = kUiSimulationSpeed, .defaultValue = 100, .validMin = 10,
         .validMax = 500, .sliderMin = 25, .sliderMax = 300, .precision = 1}),
    slider(kParamSimulationLength,
        {.diskId = 27, .name = kUiSimulationLength, .defaultValue = 300, .validMin = 1,
         .validMax = 1800, .sliderMin = 1, .sliderMax = 600, .precision = 0}),
    popup<Processing>(kParamProcessing,
        {.diskId = 28, .name = kUiProcessing, .items = kUiProcessingItems,
         .defaultItem = Processing::Auto}),
    groupEnd(kParamSolverGroupEnd, {.diskId = 31}),
  };
}();
// clang-format on

constexpr bool isValidParamIndex(int32_t index) {
  // The cast folds both bounds into one comparison: -1 becomes 4294967295 and fails, 61 passes, 62
  // fails.
  return static_cast<uint32_t>(index) < static_cast<uint32_t>(kParamCount);
}

// No bounds check here: kParamCount is a ParamIndex too but has no row. For a number that may be
// out of range use findParam().
constexpr const ParamRow& paramRow(ParamIndex index) { return kParamTable[index]; }

// Null when index is outside 0..61.
constexpr const ParamRow* findParam(int32_t index) {
  // The table has static storage, so the pointer stays valid for the whole run.
  return isValidParamIndex(index) ? &kParamTable[static_cast<size_t>(index)] : nullptr;
}

// Group starts and ends only bracket other rows; the input layer is the host's own.
constexpr bool holdsValue(const ParamRow& row) {
  // The input layer is excluded by index, not by kind, because the texture layer has the same kind
  // and does hold a value. findParamByDiskId() relies on the group test: id 1 is shared by the
  // start and end of the emitter group.
  return row.kind != ParamKind::GroupStart && row.kind != ParamKind::GroupEnd &&
         row.index != kParamInputLayer;
}

// The row's name from the string table; empty for group ends and the input layer.
const char* paramName(const ParamRow& row);

// The row whose name is exactly name (case-sensitive), or null. Group ends have no name.
const ParamRow* findParamByName(std::string_view name);

// The value-holding row stored under diskId, or null. Group starts and ends share their disk id
// and hold nothing, so they are never returned.
const ParamRow* findParamByDiskId(int32_t diskId);

// A popup's item names in item order (item n at position n - 1); empty for other kinds.
std::vector<std::string_view> popupItems(const ParamRow& row);

// The name of a popup's 1-based item, or empty when item is outside 1..itemCount.
std::string_view popupItemName(const ParamRow& row, int32_t item);

// The 1-based item called name (case-sensitive), or 0 when there is none.
int32_t findPopupItem(const ParamRow& row, std::string_view name);

}  // namespace tarnu
