/*
 * Copies the host's parameter values into a RenderSettings and, as a separate step, holds its
 * float values to the ranges of the parameter table. One table of field and index pairs drives
 * both the reading and the bounding of the plain sliders, so the two cannot drift apart. Gravity
 * is handled beside the table because its fields hold a scaled value. Reading clamps nothing, so
 * renderFrame calls boundToValidRanges straight after readRenderSettings, before anything is
 * derived from the values.
 */
#include "render/ReadRenderSettings.h"

#include <cmath>
#include <cstdint>
#include <iterator>

#include "model/ParamTable.h"
#include "render/FrameDerivation.h"

namespace tarnu {
namespace {

// The value sits in a union, so i has to name a float slider. The static_assert below proves that
// for the table's rows; the gravity calls name their index by hand.
double slider(const PF_ParamDef* const params[], ParamIndex i) { return params[i]->u.fs_d.value; }

// The cast maps nothing, so the enumerators of Item have to carry the popup's own numbers.
template <PopupItem Item>
Item popup(const PF_ParamDef* const params[], ParamIndex i) {
  return static_cast<Item>(params[i]->u.pd.value);
}

// Only the low byte of a checkbox value counts.
bool checkbox(const PF_ParamDef* const params[], ParamIndex i) {
  return (params[i]->u.bd.value & 0xFF) != 0;
}

Pixel16 color(const PF_ParamDef* const params[], ParamIndex i) {
  // Pixel8 is filled by position, alpha first, so this order has to follow its members.
  const PF_Pixel& c = params[i]->u.cd.value;
  return widenColor(Pixel8{c.alpha, c.red, c.green, c.blue});
}

double boundedSlider(double value, ParamIndex index) {
  const ParamRow& row = paramRow(index);
  // NaN has to be caught first: each comparison with it is false, so the next line would hand it
  // back unchanged.
  if (std::isnan(value)) return row.sliderDefault;
  return value < row.validMin ? row.validMin : value > row.validMax ? row.validMax : value;
}

// Every plain slider and the field it fills, read as the host gives it and bounded alike.
struct SliderField {
  double RenderSettings::*field;
  ParamIndex index;
};

// The order of the rows does not matter, as each one is read and bounded on its own.
constexpr SliderField kSliderFields[] = {
    {&RenderSettings::flowRate, kParamFlowRate},
    {&RenderSettings::emissionRadius, kParamEmissionRadius},
    {&RenderSettings::motionImpulseScale, kParamMotionImpulseScale},
    {&RenderSettings::vorticity, kParamVorticity},
    {&RenderSettings::viscosity, kParamViscosity},
    {&RenderSettings::dissipation, kParamDissipation},
    {&RenderSettings::turbulence, kParamTurbulence},
    {&RenderSettings::turbulenceScale, kParamTurbulenceScale},
    {&RenderSettings::turbulenceDetail, kParamTurbulenceDetail},
    {&RenderSettings::turbulenceSpeed, kParamTurbulenceSpeed},
    {&RenderSettings::windX, kParamWindX},
    {&RenderSettings::windY, kParamWindY},
    {&RenderSettings::contourBands, kParamContourBands},
    {&RenderSettings::bandSoftness, kParamBandSoftness},
    {&RenderSettings::edgeThreshold, kParamEdgeThreshold},
    {&RenderSettings::edgeSoftness, kParamEdgeSoftness},
    {&RenderSettings::glowIntensity, kParamGlowIntensity},
    {&RenderSettings::bloomRadius, kParamBloomRadius},
    {&RenderSettings::bloomIntensity, kParamBloomIntensity},
    {&RenderSettings::rimWidth, kParamRimWidth},
    {&RenderSettings::edgeDarken, kParamEdgeDarken},
    {&RenderSettings::textureStrength, kParamTextureStrength},
    {&RenderSettings::masterOpacity, kParamMasterOpacity},
    {&RenderSettings::bleed, kParamBleed},
    {&RenderSettings::transitionProgress, kParamTransitionProgress},
    {&RenderSettings::simulationSpeed, kParamSimulationSpeed},
    {&RenderSettings::simulationLength, kParamSimulationLength},
};

// Each row names a float slider of its own, and every float slider but the two gravity ones has a
// row, so a slider added to the table is read and bounded or fails to build.
static_assert([] {
  int32_t sliders = 0;
  for (const ParamRow& row : kParamTable) sliders += row.kind == ParamKind::FloatSlider ? 1 : 0;
  for (const SliderField& f : kSliderFields) {
    if (paramRow(f.index).kind != ParamKind::FloatSlider) return false;
    if (f.index == kParamGravityX || f.index == kParamGravityY) return false;
    // Without this check a doubled row could make up for a missing one, and the count below would
    // still agree.
    for (const SliderField& g : kSliderFields)
      if (&g != &f && g.index == f.index) return false;
  }
  // The 2 stands for the gravity sliders. Distinct float sliders, none of them gravity, that match
  // the total less two must be all the others.
  return sliders == static_cast<int32_t>(std::size(kSliderFields)) + 2;
}());

// The gravity fields hold the scaled value; bounds and default are scaled alike.
double boundedGravity(double scaled, ParamIndex index) {
  // This needs scaleGravity to keep the order of its inputs; otherwise lo could end up above hi.
  const ParamRow& row = paramRow(index);
  if (std::isnan(scaled)) return scaleGravity(row.sliderDefault);
  const double lo = scaleGravity(row.validMin), hi = scaleGravity(row.validMax);
  return scaled < lo ? lo : scaled > hi ? hi : scaled;
}

}  // namespace

void boundToValidRanges(RenderSettings& s) {
  // Works in place on the settings alone, without the host's array. Popups, checkboxes, colours
  // and the emitter point stay as they were read.
  for (const SliderField& f : kSliderFields) s.*f.field = boundedSlider(s.*f.field, f.index);
  // Expects gravity already scaled, as readRenderSettings leaves it; a raw slider value would be
  // measured against scaled bounds.
  s.gravityX = boundedGravity(s.gravityX, kParamGravityX);
  s.gravityY = boundedGravity(s.gravityY, kParamGravityY);
}

RenderSettings readRenderSettings(const PF_ParamDef* const params[]) {
  RenderSettings s{};
  s.emitterMode = popup<EmitterMode>(params, kParamEmitterMode);
  // The point comes as 16.16 fixed point, so 98304 becomes 1.5.
  s.emitterPointX = params[kParamEmitterPoint]->u.td.x_value / 65536.0;
  s.emitterPointY = params[kParamEmitterPoint]->u.td.y_value / 65536.0;
  s.direction = popup<Direction>(params, kParamDirection);
  s.gridResolution = popup<GridResolution>(params, kParamGridResolution);
  for (const SliderField& f : kSliderFields) s.*f.field = slider(params, f.index);
  // Read outside the loop because the raw slider value has to be scaled on its way into the field.
  s.gravityX = scaleGravity(slider(params, kParamGravityX));
  s.gravityY = scaleGravity(slider(params, kParamGravityY));
  s.paletteMode = popup<PaletteMode>(params, kParamPaletteMode);
  s.colorPreset = popup<ColorPreset>(params, kParamColorPreset);
  // Relies on the six colour parameters following one another in ParamIndex, from kParamColor1 on.
  for (int i = 0; i < 6; ++i) s.colors[i] = color(params, ParamIndex(kParamColor1 + i));
  s.rampInterpolation = popup<RampInterpolation>(params, kParamRampInterpolation);
  s.useAppearanceCurve = checkbox(params, kParamUseAppearanceCurve);
  s.bloomColor = color(params, kParamBloomColor);
  s.rimColor = color(params, kParamRimColor);
  s.compositeMode = popup<CompositeMode>(params, kParamCompositeMode);
  s.useTransitionProgress = checkbox(params, kParamUseTransitionProgress);
  s.processing = popup<Processing>(params, kParamProcessing);
  return s;
}

}  // namespace tarnu
