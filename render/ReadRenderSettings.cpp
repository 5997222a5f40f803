#include "render/ReadRenderSettings.h"

#include <cmath>
#include <cstdint>

#include "model/ParamTable.h"
#include "render/FrameDerivation.h"

namespace tarnu {
namespace {

double slider(const PF_ParamDef* const params[], ParamIndex i) { return params[i]->u.fs_d.value; }

template <PopupItem Item>
Item popup(const PF_ParamDef* const params[], ParamIndex i) {
  return static_cast<Item>(params[i]->u.pd.value);
}

// Only the low byte of a checkbox value counts.
bool checkbox(const PF_ParamDef* const params[], ParamIndex i) {
  return (params[i]->u.bd.value & 0xFF) != 0;
}

Pixel16 color(const PF_ParamDef* const params[], ParamIndex i) {
  const PF_Pixel& c = params[i]->u.cd.value;
  return widenColor(Pixel8{c.alpha, c.red, c.green, c.blue});
}

double boundedSlider(double value, ParamIndex index) {
  const ParamRow& row = paramRow(index);
  if (std::isnan(value)) return row.sliderDefault;
  return value < row.validMin ? row.validMin : value > row.validMax ? row.validMax : value;
}

struct BoundedField {
  double RenderSettings::*field;
  ParamIndex index;
};

constexpr BoundedField kBoundedFields[] = {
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

// The gravity fields hold the scaled value; bounds and default are scaled alike.
double boundedGravity(double scaled, ParamIndex index) {
  const ParamRow& row = paramRow(index);
  if (std::isnan(scaled)) return scaleGravity(row.sliderDefault);
  const double lo = scaleGravity(row.validMin), hi = scaleGravity(row.validMax);
  return scaled < lo ? lo : scaled > hi ? hi : scaled;
}

}  // namespace

void boundToValidRanges(RenderSettings& s) {
  for (const BoundedField& f : kBoundedFields) s.*f.field = boundedSlider(s.*f.field, f.index);
  s.gravityX = boundedGravity(s.gravityX, kParamGravityX);
  s.gravityY = boundedGravity(s.gravityY, kParamGravityY);
}

RenderSettings readRenderSettings(const PF_ParamDef* const params[]) {
  RenderSettings s{};
  s.emitterMode = popup<EmitterMode>(params, kParamEmitterMode);
  s.emitterPointX = params[kParamEmitterPoint]->u.td.x_value / 65536.0;
  s.emitterPointY = params[kParamEmitterPoint]->u.td.y_value / 65536.0;
  s.flowRate = slider(params, kParamFlowRate);
  s.emissionRadius = slider(params, kParamEmissionRadius);
  s.motionImpulseScale = slider(params, kParamMotionImpulseScale);
  s.direction = popup<Direction>(params, kParamDirection);
  s.gridResolution = popup<GridResolution>(params, kParamGridResolution);
  s.vorticity = slider(params, kParamVorticity);
  s.viscosity = slider(params, kParamViscosity);
  s.dissipation = slider(params, kParamDissipation);
  s.gravityX = scaleGravity(slider(params, kParamGravityX));
  s.gravityY = scaleGravity(slider(params, kParamGravityY));
  s.turbulence = slider(params, kParamTurbulence);
  s.turbulenceScale = slider(params, kParamTurbulenceScale);
  s.turbulenceDetail = slider(params, kParamTurbulenceDetail);
  s.turbulenceSpeed = slider(params, kParamTurbulenceSpeed);
  s.windX = slider(params, kParamWindX);
  s.windY = slider(params, kParamWindY);
  s.paletteMode = popup<PaletteMode>(params, kParamPaletteMode);
  s.colorPreset = popup<ColorPreset>(params, kParamColorPreset);
  for (int i = 0; i < 6; ++i) s.colors[i] = color(params, ParamIndex(kParamColor1 + i));
  s.rampInterpolation = popup<RampInterpolation>(params, kParamRampInterpolation);
  s.contourBands = slider(params, kParamContourBands);
  s.bandSoftness = slider(params, kParamBandSoftness);
  s.edgeThreshold = slider(params, kParamEdgeThreshold);
  s.edgeSoftness = slider(params, kParamEdgeSoftness);
  s.glowIntensity = slider(params, kParamGlowIntensity);
  s.useAppearanceCurve = checkbox(params, kParamUseAppearanceCurve);
  s.bloomRadius = slider(params, kParamBloomRadius);
  s.bloomIntensity = slider(params, kParamBloomIntensity);
  s.bloomColor = color(params, kParamBloomColor);
  s.rimWidth = slider(params, kParamRimWidth);
  s.rimColor = color(params, kParamRimColor);
  s.edgeDarken = slider(params, kParamEdgeDarken);
  s.textureStrength = slider(params, kParamTextureStrength);
  s.compositeMode = popup<CompositeMode>(params, kParamCompositeMode);
  s.masterOpacity = slider(params, kParamMasterOpacity);
  s.bleed = slider(params, kParamBleed);
  s.useTransitionProgress = checkbox(params, kParamUseTransitionProgress);
  s.transitionProgress = slider(params, kParamTransitionProgress);
  s.simulationSpeed = slider(params, kParamSimulationSpeed);
  s.simulationLength = slider(params, kParamSimulationLength);
  s.processing = popup<Processing>(params, kParamProcessing);
  return s;
}

}  // namespace tarnu
