/*
 * Builds one list of host-facing parameters from the effect's parameter table and converts values
 * between the host's [0, 1] and the effect's own units. The list is made on first use and then
 * shared, and its order fixes the index by which a host addresses each parameter. Both lookups
 * scan that list and give -1 when nothing matches. The conversions hold no state: unitValue bounds
 * a raw host number first, and the functions that turn units into effect values count on that
 * range.
 */
#include "app/frei0r/FilterParams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "curve/AppearanceCurve.h"

namespace tarnu::frei0r {

namespace {

std::string numberText(double v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", v);
  return text;
}

// The effect's name without a trailing "(...)": "Gravity X (Wind)" becomes "Gravity X", which
// GStreamer turns into the property gravity-x.
std::string shortName(const std::string& full) {
  const auto open = full.rfind(" (");
  if (open == std::string::npos || full.back() != ')') return full;
  return full.substr(0, open);
}

std::string itemList(const ParamRow& row) {
  std::string text;
  const auto items = popupItems(row);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) text += ", ";
    // The number before each name is what the host sends to pick it: three items read 0, 0.5 and
    // 1. A lone item reads 0, which avoids dividing by zero.
    text += numberText(items.size() > 1 ? double(i) / double(items.size() - 1) : 0.0);
    text += " ";
    text += items[i];
  }
  return text;
}

std::vector<FilterParam> makeParams() {
  std::vector<FilterParam> params;
  {
    FilterParam p;
    p.mapping = Mapping::FrameRate;
    p.name = "Frame Rate";
    p.explanation =
        "Frames per second of the host's timeline / 100 (0.3 = 30, 0.25 = 25, "
        "0.2997 = 29.97); steps follow it as in tarnu-ink";
    params.push_back(p);
    // push_back copies p, so the same object can be altered for the second entry; module stays the
    // input layer, which marks both as the filter's own.
    p.mapping = Mapping::TimeUnit;
    p.name = "Time Unit";
    p.explanation =
        "How the host counts time: 0 Auto (milliseconds under ffmpeg, else "
        "seconds), 0.5 Seconds, 1 Milliseconds";
    params.push_back(p);
  }
  for (const ParamRow& row : kParamTable) {
    // A one-input filter has no texture layer, so its strength would do nothing.
    if (!holdsValue(row) || row.kind == ParamKind::Layer || row.index == kParamTextureStrength)
      continue;
    const std::string full = paramName(row);
    FilterParam p;
    p.module = row.index;
    p.name = shortName(full);
    switch (row.kind) {
      case ParamKind::FloatSlider:
        p.mapping = Mapping::Slider;
        p.explanation = full + ": 0..1 is " + numberText(row.sliderMin) + " to " +
                        numberText(row.sliderMax) + " (default " + numberText(row.sliderDefault) +
                        ")";
        params.push_back(p);
        break;
      case ParamKind::Popup:
        p.mapping = Mapping::Popup;
        p.explanation = full + ": " + itemList(row);
        if (row.index == kParamPreset) {
          p.explanation +=
              " (a preset writes its values when it changes; values given beside "
              "it are applied after)";
          // Position 2 follows the two entries pushed before the loop, so the preset lands third
          // wherever its row stands in the table. Entries already added after those two move back
          // by one.
          params.insert(params.begin() + 2, p);
        } else {
          params.push_back(p);
        }
        break;
      case ParamKind::Checkbox:
      case ParamKind::Color: {
        const bool checkbox = row.kind == ParamKind::Checkbox;
        p.mapping = checkbox ? Mapping::Checkbox : Mapping::Color;
        p.type = checkbox ? FreiType::Bool : FreiType::Color;
        p.explanation = full;
        params.push_back(p);
        break;
      }
      case ParamKind::Point:
        for (const auto& [mapping, axis, side] : {std::tuple{Mapping::PointX, "X", "width"},
                                                  std::tuple{Mapping::PointY, "Y", "height"}}) {
          p.mapping = mapping;
          p.name = full + " " + axis;
          p.explanation = full + ", " + axis + " as a fraction of the frame's " + side;
          params.push_back(p);
        }
        break;
      case ParamKind::ArbitraryData:
        for (int32_t k = 0; k < 8; ++k) {
          const std::string point = "P" + std::to_string(k / 2);
          const char* axis = k % 2 ? "Y" : "X";
          p.mapping = Mapping::CurveCoordinate;
          p.coordinate = k;
          p.name = "Curve " + point + " " + axis;
          p.explanation = full + ": " + axis + " of control point " + point +
                          " (density to coverage, in the unit square)";
          params.push_back(p);
        }
        break;
      default:
        break;
    }
  }
  return params;
}

}  // namespace

const std::vector<FilterParam>& filterParams() {
  static const std::vector<FilterParam> params = makeParams();
  return params;
}

// A Point row makes two entries; PointY is skipped, so the index returned is that of PointX, and
// PointY follows it directly. The input layer is refused because the filter's own entries carry it
// in place of an effect parameter.
int filterParamIndex(ParamIndex module, int32_t coordinate) {
  const auto& params = filterParams();
  for (std::size_t i = 0; i < params.size(); ++i)
    if (params[i].module == module && params[i].module != kParamInputLayer &&
        params[i].coordinate == coordinate && params[i].mapping != Mapping::PointY)
      return int(i);
  return -1;
}

// Gives the first match, so it identifies one parameter only for a mapping that occurs once, such
// as FrameRate.
int filterParamIndex(Mapping mapping) {
  const auto& params = filterParams();
  for (std::size_t i = 0; i < params.size(); ++i)
    if (params[i].mapping == mapping) return int(i);
  return -1;
}

double defaultUnit(const FilterParam& param) {
  const ParamRow& row = paramRow(param.module);
  switch (param.mapping) {
    case Mapping::Slider:
      return sliderUnit(row, row.sliderDefault);
    case Mapping::Popup:
      return popupUnit(row.itemCount, row.popupDefault);
    case Mapping::PointX:
      return row.pointDefaultXPercent * 0.01;
    case Mapping::PointY:
      return row.pointDefaultYPercent * 0.01;
    case Mapping::CurveCoordinate:
      return double(curveCoordinate(AppearanceCurve{}, param.coordinate));
    case Mapping::FrameRate:
      return kDefaultFps / kFpsPerUnit;
    case Mapping::TimeUnit:
      return popupUnit(kTimeUnitItems, int32_t(TimeUnit::Auto));
    case Mapping::Checkbox:  // both checkboxes start off
    case Mapping::Color:
      break;
  }
  return 0;
}

Pixel8 defaultColor(const FilterParam& param) { return paramRow(param.module).colorDefault; }

std::optional<double> unitValue(double hostValue) {
  // NaN compares false with both bounds and would pass through the clamp unchanged, so it is
  // caught first. Infinities end at 0 or 1.
  if (std::isnan(hostValue)) return std::nullopt;
  return std::clamp(hostValue, 0.0, 1.0);
}

double sliderValue(const ParamRow& row, double unit) {
  // The clamp comes after the rounding, which could otherwise step past a bound that has more than
  // six decimals.
  const double v = row.sliderMin + unit * (row.sliderMax - row.sliderMin);
  // 0.7 of 0..100 is 70.00000000000001 in doubles; a host writing 70 means 70.
  return std::clamp(std::round(v * 1e6) / 1e6, row.sliderMin, row.sliderMax);
}

double sliderUnit(const ParamRow& row, double value) {
  // For a range of -100 to 100, value 50 gives 150 / 200 = 0.75. The range must not be empty,
  // since its width is the divisor.
  return std::clamp((value - row.sliderMin) / (row.sliderMax - row.sliderMin), 0.0, 1.0);
}

int32_t popupItem(int32_t items, double unit) {
  // With three items 0.5 gives 1 + 1 = item 2, and 0.3 gives 1 + round(0.6), also item 2.
  return 1 + int32_t(std::lround(unit * double(items - 1)));
}

double popupUnit(int32_t items, int32_t item) {
  return items > 1 ? std::clamp(double(item - 1) / double(items - 1), 0.0, 1.0) : 0.0;
}

// 0.5 gives 127.5, rounded to 128. A unit above 1 would not fit the byte.
uint8_t colorChannel(double unit) { return uint8_t(std::lround(unit * 255.0)); }

double fpsValue(double unit) { return std::max(kMinFps, unit * kFpsPerUnit); }

}  // namespace tarnu::frei0r
