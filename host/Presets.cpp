/*
 * Holds the values of the Preset popup's looks and writes them into the host's parameter array.
 * Picking a look makes two passes, the base first and the look's shorter table second, so a
 * parameter in both ends with the look's value and one in the base alone goes back to its default.
 * The tables are checked against kParamTable while compiling, which is why the writing code casts
 * and subscripts without checks. Parameters outside the base, such as the grid resolution, the ink
 * colors and the opacity, keep the user's setting.
 */
#include "host/Presets.h"

#include <array>

namespace tarnu {
namespace {

// A popup's item as a preset stores it.
template <PopupItem Item>
constexpr double item(Item i) {
  return popupValue(i);
}

// A look should write only parameters listed here. One missing from this table would keep the old
// look's value after the user picks another: the Bleed of 8 from kSumiEBleed goes away because of
// the 0 below.
constexpr PresetValue kBase[] = {
    {kParamEmitterMode, item(EmitterMode::LayerAlpha)},
    {kParamFlowRate, 50},
    {kParamEmissionRadius, 15},
    {kParamMotionImpulseScale, 10},
    {kParamDirection, item(Direction::ToUp)},
    {kParamVorticity, 40},
    {kParamViscosity, 2},
    {kParamDissipation, 3},
    {kParamGravityX, 0},
    {kParamGravityY, 0},
    {kParamTurbulence, 0},
    {kParamTurbulenceScale, 40},
    {kParamTurbulenceDetail, 3},
    {kParamTurbulenceSpeed, 20},
    {kParamWindX, 0},
    {kParamWindY, 0},
    {kParamPaletteMode, item(PaletteMode::GradientRamp)},
    {kParamColorPreset, item(ColorPreset::PastelDream)},
    {kParamRampInterpolation, item(RampInterpolation::Perceptual)},
    {kParamContourBands, 0},
    {kParamBandSoftness, 25},
    {kParamEdgeThreshold, 2},
    {kParamEdgeSoftness, 15},
    {kParamGlowIntensity, 30},
    {kParamUseAppearanceCurve, 0},
    {kParamBloomRadius, 0},
    {kParamBloomIntensity, 100},
    {kParamRimWidth, 0},
    {kParamEdgeDarken, 0},
    {kParamCompositeMode, item(CompositeMode::InkOnly)},
    {kParamBleed, 0},
    {kParamUseTransitionProgress, 0},
    {kParamTransitionProgress, 0},
};

// Dissipation goes from 3 in the base to 1 here. The InkOnly entry equals the base's and changes
// nothing.
constexpr PresetValue kSumiEBleed[] = {
    {kParamDissipation, 1},
    {kParamColorPreset, item(ColorPreset::SumiEInkAndGold)},
    {kParamBleed, 8},
    {kParamEdgeDarken, 40},
    {kParamCompositeMode, item(CompositeMode::InkOnly)},
};
constexpr PresetValue kNeonGlow[] = {
    {kParamColorPreset, item(ColorPreset::CyberpunkNeon)},
    {kParamBloomRadius, 12},
    {kParamBloomIntensity, 150},
    {kParamRimWidth, 30},
    {kParamCompositeMode, item(CompositeMode::AdditiveGlow)},
};
// No table writes Color 1 to Color 6, so this look takes the colors as the user has left them.
constexpr PresetValue kPastelContours[] = {
    {kParamPaletteMode, item(PaletteMode::CustomColors)},
    {kParamContourBands, 10},
    {kParamBandSoftness, 15},
    {kParamDissipation, 1},
};
constexpr PresetValue kRisingSmoke[] = {
    {kParamDirection, item(Direction::ToUp)},
    {kParamMotionImpulseScale, 150},
    {kParamTurbulence, 100},
    {kParamTurbulenceScale, 40},
    {kParamDissipation, 2},
};
// Bloom splats ink at a point instead of using the layer. Emitter Point is in no table, so it
// stays where the user put it.
constexpr PresetValue kInkInWater[] = {
    {kParamEmitterMode, item(EmitterMode::Bloom)},
    {kParamMotionImpulseScale, 200},
    {kParamViscosity, 20},
    {kParamDissipation, 1},
    {kParamTurbulence, 60},
};
constexpr PresetValue kLiquidFlame[] = {
    {kParamDirection, item(Direction::ToUp)},
    {kParamColorPreset, item(ColorPreset::LiquidFlame)},
    {kParamMotionImpulseScale, 200},
    {kParamTurbulence, 150},
    {kParamTurbulenceScale, 25},
    {kParamTurbulenceSpeed, 60},
    {kParamDissipation, 6},
    {kParamBloomRadius, 10},
    {kParamBloomIntensity, 200},
    {kParamCompositeMode, item(CompositeMode::AdditiveGlow)},
};
constexpr PresetValue kMonochromeSmoke[] = {
    {kParamVorticity, 80},
    {kParamTurbulence, 70},
    {kParamDissipation, 5},
    {kParamEdgeSoftness, 40},
};
constexpr PresetValue kFallingDrip[] = {
    {kParamEmitterMode, item(EmitterMode::Bloom)},
    {kParamMotionImpulseScale, 0},
    {kParamWindY, 80},
    {kParamViscosity, 10},
    {kParamDissipation, 1},
    {kParamFlowRate, 70},
};
constexpr PresetValue kSourceColors[] = {
    {kParamPaletteMode, item(PaletteMode::MultiColorSource)},
    {kParamTurbulence, 40},
    {kParamDissipation, 2},
};
constexpr PresetValue kInkReveal[] = {
    {kParamCompositeMode, item(CompositeMode::MaskSource)},
    {kParamFlowRate, 70},
    {kParamBleed, 5},
    {kParamEdgeSoftness, 5},
    {kParamDissipation, 1},
};
constexpr PresetValue kInkBackdrop[] = {
    {kParamCompositeMode, item(CompositeMode::Behind)},
    {kParamBloomRadius, 8},
    {kParamDissipation, 2},
    {kParamEmissionRadius, 30},
};
constexpr PresetValue kWindStreaks[] = {
    {kParamVorticity, 5},
    {kParamTurbulence, 20},
    {kParamDissipation, 4},
};

// Every item after Custom, in popup order.
constexpr std::array<std::span<const PresetValue>, kPopupItemCount<Preset> - 1> kPresets = {
    kSumiEBleed,      kNeonGlow,    kPastelContours, kRisingSmoke, kInkInWater,  kLiquidFlame,
    kMonochromeSmoke, kFallingDrip, kSourceColors,   kInkReveal,   kInkBackdrop, kWindStreaks,
};

// True when write() can store the value without loss. The index is tested first because paramRow()
// subscripts the table unchecked.
constexpr bool writable(const PresetValue& v) {
  if (!isValidParamIndex(v.index)) return false;
  const ParamRow& row = paramRow(v.index);
  switch (row.kind) {
    case ParamKind::FloatSlider:
      return v.value >= row.validMin && v.value <= row.validMax;
    case ParamKind::Popup:
      // The cast drops a fraction, so 2.5 becomes 2 and fails the comparison.
      return v.value >= 1 && v.value <= row.itemCount && v.value == static_cast<int32_t>(v.value);
    case ParamKind::Checkbox:
      return v.value == 0 || v.value == 1;
    // Colors, points, layers, curves and groups do not fit in one double.
    default:
      return false;
  }
}

// Every value fits its parameter, and no table writes a parameter twice.
constexpr bool wellFormed(std::span<const PresetValue> values) {
  for (size_t i = 0; i < values.size(); ++i) {
    // A table that set the Preset popup would overwrite the very choice being applied.
    if (!writable(values[i]) || values[i].index == kParamPreset) return false;
    for (size_t j = i + 1; j < values.size(); ++j)
      if (values[j].index == values[i].index) return false;
  }
  return true;
}
static_assert(wellFormed(kBase));
static_assert([] {
  for (std::span<const PresetValue> p : kPresets)
    if (!wellFormed(p)) return false;
  return true;
}());

// The base restores the declared defaults.
static_assert([] {
  for (const PresetValue& v : kBase) {
    const ParamRow& row = paramRow(v.index);
    // A checkbox row has no default field, so 0 (off) stands for it.
    const double dflt = row.kind == ParamKind::FloatSlider ? row.sliderDefault
                        : row.kind == ParamKind::Popup     ? row.popupDefault
                                                           : 0;
    if (v.value != dflt) return false;
  }
  return true;
}());

// The value has to go into the union member that belongs to the row's kind, the one the host
// reads.
void write(PF_ParamDef& def, const PresetValue& v) {
  switch (paramRow(v.index).kind) {
    case ParamKind::FloatSlider:
      def.u.fs_d.value = v.value;
      break;
    case ParamKind::Popup:
      def.u.pd.value = static_cast<A_long>(v.value);
      break;
    case ParamKind::Checkbox:
      def.u.bd.value = static_cast<A_long>(v.value);
      break;
    default:
      // Leaves before the flag is set, so a parameter that was not written is not reported as
      // changed.
      return;
  }
  def.uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
}

// params must be in kParamTable order with a valid pointer at each index written.
void writeAll(PF_ParamDef* params[], std::span<const PresetValue> values) {
  for (const PresetValue& v : values) write(*params[v.index], v);
}

}  // namespace

std::span<const PresetValue> presetBaseValues() { return kBase; }

std::span<const PresetValue> presetValues(Preset item) {
  if (item <= Preset::Custom || item > Preset::WindStreaks) return {};
  // Turns the item number into a table position: SumiEBleed gives 0, WindStreaks 11.
  return kPresets[static_cast<size_t>(popupValue(item) - popupValue(Preset::SumiEBleed))];
}

PF_Err userChangedParam(PF_OutData* /*out_data*/, PF_ParamDef* params[],
                        const PF_UserChangedParamExtra* extra) {
  if (extra == nullptr || extra->param_index != kParamPreset) return PF_Err_NONE;
  // The number is taken from the host as it is; one above the list gets the base alone, since
  // presetValues() returns an empty span for it.
  const auto item = static_cast<Preset>(params[kParamPreset]->u.pd.value);
  if (item == Preset::Custom) return PF_Err_NONE;
  writeAll(params, presetBaseValues());
  writeAll(params, presetValues(item));
  return PF_Err_NONE;
}

}  // namespace tarnu
