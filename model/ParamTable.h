#pragma once

// The effect's parameters as data: one row per entry of the host's parameter array, read by the
// parameter declaration, presets, greying, render settings and the standalone host alike.
// Host-free: names and item lists are indices into uiString().

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "model/Pixel.h"

namespace tarnu {

// Position in the host's parameter array. Index 0 is the input layer the host supplies itself.
enum ParamIndex : int32_t {
  kParamInputLayer = 0,
  kParamPreset = 1,
  kParamEmitterGroupStart = 2,
  kParamEmitterMode = 3,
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
  kParamAppearanceCurve = 40,
  kParamStyleGroupEnd = 41,
  kParamGlowGroupStart = 42,
  kParamBloomRadius = 43,
  kParamBloomIntensity = 44,
  kParamBloomColor = 45,
  kParamRimWidth = 46,
  kParamRimColor = 47,
  kParamEdgeDarken = 48,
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
  kParamCount = 62,
};

enum class ParamKind : uint8_t {
  Layer,
  FloatSlider,
  Popup,
  Checkbox,
  Color,
  Point,
  ArbitraryData,
  GroupStart,
  GroupEnd,
};

// Special properties of a row (bit set in ParamRow::special).
enum : uint8_t {
  kParamSupervised = 1 << 0,     // the host reports each change (the Preset popup)
  kParamCustomControl = 1 << 1,  // drawn by the effect in a control of uiWidth x uiHeight
  kParamInvisible = 1 << 2,      // never shown in the effect controls
};

struct ParamRow {
  ParamIndex index = kParamInputLayer;
  int32_t diskId = 0;  // 0 only for the input layer, which the host stores itself
  ParamKind kind = ParamKind::Layer;
  int32_t nameString = 0;    // uiString index; 0 (empty) for group ends and the input layer
  int32_t itemsString = 0;   // popups: uiString index of the '|'-separated items
  int32_t itemCount = 0;     // popups
  int32_t popupDefault = 0;  // popups: 1-based item
  double sliderDefault = 0;
  double validMin = 0;
  double validMax = 0;
  double sliderMin = 0;
  double sliderMax = 0;
  int16_t precision = 0;  // decimal places shown
  Pixel8 colorDefault;
  double pointDefaultXPercent = 0;  // of the layer's width
  double pointDefaultYPercent = 0;  // of the layer's height
  uint8_t special = 0;
  int16_t uiWidth = 0;
  int16_t uiHeight = 0;
};

namespace param_rows {

constexpr ParamRow layer(ParamIndex i, int32_t diskId, int32_t name, uint8_t special = 0) {
  ParamRow r;
  r.index = i;
  r.diskId = diskId;
  r.kind = ParamKind::Layer;
  r.nameString = name;
  r.special = special;
  return r;
}

constexpr ParamRow group(ParamIndex i, int32_t diskId, int32_t name) {
  ParamRow r;
  r.index = i;
  r.diskId = diskId;
  r.kind = ParamKind::GroupStart;
  r.nameString = name;
  return r;
}

constexpr ParamRow groupEnd(ParamIndex i, int32_t diskId) {
  ParamRow r;
  r.index = i;
  r.diskId = diskId;
  r.kind = ParamKind::GroupEnd;
  return r;
}

constexpr ParamRow popup(ParamIndex i, int32_t diskId, int32_t name, int32_t items,
                         int32_t itemCount, int32_t dflt, uint8_t special = 0) {
  ParamRow r;
  r.index = i;
  r.diskId = diskId;
  r.kind = ParamKind::Popup;
  r.nameString = name;
  r.itemsString = items;
  r.itemCount = itemCount;
  r.popupDefault = dflt;
  r.special = special;
  return r;
}

constexpr ParamRow slider(ParamIndex i, int32_t diskId, int32_t name, double dflt, double validMin,
                          double validMax, double sliderMin, double sliderMax, int16_t precision) {
  ParamRow r;
  r.index = i;
  r.diskId = diskId;
  r.kind = ParamKind::FloatSlider;
  r.nameString = name;
  r.sliderDefault = dflt;
  r.validMin = validMin;
  r.validMax = validMax;
  r.sliderMin = sliderMin;
  r.sliderMax = sliderMax;
  r.precision = precision;
  return r;
}

constexpr ParamRow checkbox(ParamIndex i, int32_t diskId, int32_t name) {
  ParamRow r;
  r.index = i;
  r.diskId = diskId;
  r.kind = ParamKind::Checkbox;
  r.nameString = name;
  return r;
}

constexpr ParamRow color(ParamIndex i, int32_t diskId, int32_t name, uint8_t red, uint8_t green,
                         uint8_t blue) {
  ParamRow r;
  r.index = i;
  r.diskId = diskId;
  r.kind = ParamKind::Color;
  r.nameString = name;
  r.colorDefault = Pixel8{255, red, green, blue};
  return r;
}

constexpr ParamRow point(ParamIndex i, int32_t diskId, int32_t name, double xPercent,
                         double yPercent) {
  ParamRow r;
  r.index = i;
  r.diskId = diskId;
  r.kind = ParamKind::Point;
  r.nameString = name;
  r.pointDefaultXPercent = xPercent;
  r.pointDefaultYPercent = yPercent;
  return r;
}

constexpr ParamRow arbitrary(ParamIndex i, int32_t diskId, int32_t name, int16_t width,
                             int16_t height) {
  ParamRow r;
  r.index = i;
  r.diskId = diskId;
  r.kind = ParamKind::ArbitraryData;
  r.nameString = name;
  r.special = kParamCustomControl;
  r.uiWidth = width;
  r.uiHeight = height;
  return r;
}

}  // namespace param_rows

// clang-format off
inline constexpr std::array<ParamRow, kParamCount> kParamTable = [] {
  using namespace param_rows;
  return std::array<ParamRow, kParamCount>{
    layer(kParamInputLayer, 0, 0),
    popup(kParamPreset, 58, 3, 4, 13, 1, kParamSupervised),
    group(kParamEmitterGroupStart, 1, 5),
    popup(kParamEmitterMode, 2, 6, 7, 3, 1),
    point(kParamEmitterPoint, 4, 8, 50, 50),
    slider(kParamFlowRate, 5, 9, 50, 0, 100, 0, 100, 1),
    slider(kParamEmissionRadius, 6, 10, 15, 1, 100, 1, 50, 1),
    slider(kParamMotionImpulseScale, 7, 11, 10, 0, 500, 0, 200, 1),
    popup(kParamDirection, 51, 12, 13, 4, 1),
    groupEnd(kParamEmitterGroupEnd, 1),
    group(kParamPhysicsGroupStart, 8, 14),
    popup(kParamGridResolution, 9, 15, 16, 3, 2),
    slider(kParamVorticity, 10, 17, 40, 0, 500, 0, 100, 1),
    slider(kParamViscosity, 11, 18, 2, 0, 100, 0, 50, 1),
    slider(kParamDissipation, 12, 19, 3, 0, 100, 0, 20, 1),
    slider(kParamGravityX, 13, 20, 0, -500, 500, -200, 200, 1),
    slider(kParamGravityY, 14, 21, 0, -500, 500, -200, 200, 1),
    slider(kParamTurbulence, 45, 22, 0, 0, 500, 0, 200, 1),
    slider(kParamTurbulenceScale, 46, 23, 40, 2, 200, 4, 100, 1),
    slider(kParamTurbulenceDetail, 47, 24, 3, 1, 6, 1, 6, 0),
    slider(kParamTurbulenceSpeed, 48, 25, 20, 0, 500, 0, 200, 1),
    slider(kParamWindX, 53, 26, 0, -500, 500, -200, 200, 1),
    slider(kParamWindY, 54, 27, 0, -500, 500, -200, 200, 1),
    groupEnd(kParamPhysicsGroupEnd, 8),
    group(kParamStyleGroupStart, 15, 28),
    popup(kParamPaletteMode, 16, 29, 30, 3, 1),
    popup(kParamColorPreset, 17, 31, 32, 5, 1),
    color(kParamColor1, 18, 33, 255, 120, 190),
    color(kParamColor2, 19, 34, 255, 190, 140),
    color(kParamColor3, 20, 35, 255, 245, 200),
    color(kParamColor4, 21, 36, 190, 245, 245),
    color(kParamColor5, 33, 37, 110, 210, 255),
    color(kParamColor6, 34, 38, 60, 110, 220),
    popup(kParamRampInterpolation, 35, 39, 40, 2, 2),
    slider(kParamContourBands, 36, 41, 0, 0, 64, 0, 24, 0),
    slider(kParamBandSoftness, 37, 42, 25, 0, 100, 0, 100, 1),
    slider(kParamEdgeThreshold, 22, 43, 2, 0, 100, 0, 100, 1),
    slider(kParamEdgeSoftness, 23, 44, 15, 0, 100, 0, 100, 1),
    slider(kParamGlowIntensity, 24, 45, 30, 0, 500, 0, 200, 1),
    checkbox(kParamUseAppearanceCurve, 56, 46),
    arbitrary(kParamAppearanceCurve, 57, 48, 200, 140),
    groupEnd(kParamStyleGroupEnd, 15),
    group(kParamGlowGroupStart, 38, 49),
    slider(kParamBloomRadius, 39, 50, 0, 0, 64, 0, 24, 1),
    slider(kParamBloomIntensity, 40, 51, 100, 0, 500, 0, 200, 1),
    color(kParamBloomColor, 41, 52, 150, 230, 255),
    slider(kParamRimWidth, 42, 53, 0, 0, 100, 0, 100, 1),
    color(kParamRimColor, 43, 54, 120, 240, 255),
    slider(kParamEdgeDarken, 44, 55, 0, 0, 100, 0, 100, 1),
    layer(kParamTextureLayer, 49, 56, kParamInvisible),
    slider(kParamTextureStrength, 50, 57, 100, 0, 100, 0, 100, 1),
    groupEnd(kParamGlowGroupEnd, 38),
    popup(kParamCompositeMode, 25, 58, 59, 7, 5),
    slider(kParamMasterOpacity, 26, 60, 100, 0, 100, 0, 100, 1),
    group(kParamSolverGroupStart, 31, 64),
    slider(kParamBleed, 32, 65, 0, 0, 100, 0, 50, 1),
    checkbox(kParamUseTransitionProgress, 59, 66),
    slider(kParamTransitionProgress, 60, 67, 0, 0, 100, 0, 100, 1),
    slider(kParamSimulationSpeed, 55, 68, 100, 10, 500, 25, 300, 1),
    slider(kParamSimulationLength, 27, 61, 300, 1, 1800, 1, 600, 0),
    popup(kParamProcessing, 28, 62, 63, 3, 1),
    groupEnd(kParamSolverGroupEnd, 31),
  };
}();
// clang-format on

constexpr bool isValidParamIndex(int32_t index) {
  return static_cast<uint32_t>(index) < static_cast<uint32_t>(kParamCount);
}

constexpr const ParamRow& paramRow(ParamIndex index) { return kParamTable[index]; }

// Null when index is outside 0..61.
constexpr const ParamRow* findParam(int32_t index) {
  return isValidParamIndex(index) ? &kParamTable[static_cast<size_t>(index)] : nullptr;
}

// Group starts and ends only bracket other rows; the input layer is the host's own.
constexpr bool holdsValue(const ParamRow& row) {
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
