#pragma once

// The filter's parameters as frei0r hosts see them, made from the effect's parameter table:
// every value a frei0r host sends lies in [0, 1] (colours per channel), and each parameter maps
// that onto one effect parameter, or onto the filter's own frame rate and time unit. Host-free,
// so the Kdenlive description is generated from the same list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/ParamTable.h"

namespace tarnu::frei0r {

// The frei0r parameter types (frei0r.h's F0R_PARAM_*), kept here so this list needs no header
// of the frei0r API.
enum class FreiType : int { Bool = 0, Double = 1, Color = 2 };

enum class Mapping : uint8_t {
  Slider,           // [0, 1] onto the slider range
  Popup,            // item index / (items - 1)
  Checkbox,         // on from 0.5
  Color,            // each channel, 0..255
  PointX,           // fraction of the frame's width
  PointY,           // fraction of the frame's height
  CurveCoordinate,  // one of the curve's eight coordinates, in the unit square already
  FrameRate,        // frames per second / 100
  TimeUnit,         // popup: how the host's time is counted
};

struct FilterParam {
  Mapping mapping = Mapping::Slider;
  ParamIndex module = kParamInputLayer;  // the effect parameter; the input layer for our own
  int32_t coordinate = 0;                // CurveCoordinate: 0..7 (P0.x, P0.y, ... P3.y)
  FreiType type = FreiType::Double;
  std::string name;         // short, reads well as a GStreamer property and in Kdenlive
  std::string explanation;  // the effect's own name, the range and, for popups, every item
};

// The host's time: Auto tells seconds from milliseconds by the program that loaded the filter.
enum class TimeUnit : int32_t { Auto = 1, Seconds = 2, Milliseconds = 3 };
inline constexpr int32_t kTimeUnitItems = 3;
inline constexpr const char* kTimeUnitNames[kTimeUnitItems] = {"Auto", "Seconds", "Milliseconds"};

inline constexpr double kDefaultFps = 30;
inline constexpr double kFpsPerUnit = 100;  // the Frame Rate value is frames per second / 100
inline constexpr double kMinFps = 1;

// In frei0r order: Frame Rate, Time Unit and Preset first (ffmpeg takes values by position, and
// a preset's values must be written before the values given beside it), then the effect's
// parameters in table order. The Texture Layer and its strength have no place in a one-input
// filter.
const std::vector<FilterParam>& filterParams();

// Frei0r index of a mapping onto an effect parameter (coordinate for the curve), or -1.
int filterParamIndex(ParamIndex module, int32_t coordinate = 0);
int filterParamIndex(Mapping mapping);

// The value a new instance reports for param (colours: the channels of defaultColor).
double defaultUnit(const FilterParam& param);
Pixel8 defaultColor(const FilterParam& param);

// A host value made safe: NaN gives nothing (the value is ignored), anything else is clamped
// to [0, 1].
std::optional<double> unitValue(double hostValue);

// Host units to effect values and back. Each takes a unit value in [0, 1].
double sliderValue(const ParamRow& row, double unit);  // kept to a millionth
double sliderUnit(const ParamRow& row, double value);
int32_t popupItem(int32_t items, double unit);  // 1-based
double popupUnit(int32_t items, int32_t item);
uint8_t colorChannel(double unit);
double fpsValue(double unit);  // at least kMinFps

}  // namespace tarnu::frei0r
