/*
 * Builds, at compile time, one table of string literals indexed by the UiString enumerators. Each
 * assignment names its slot, so the enumerator's number decides the position and the order of the
 * assignments has no effect. UiStrings.cpp refuses to compile while a slot is null, and its
 * uiString guards lookups by plain integer. The popup lists depend on model/Popups.h: an item's
 * place in its text, counted from 1, is the value of its enumerator.
 */
#pragma once

// The effect's user-interface text: display name, description, parameter names and popup item
// lists ('|'-separated, in item order). Host-free; the parameter table names its texts here.

#include <array>
#include <cstdint>

namespace tarnu {

// Position of each text in the table. The order follows the parameters except at the end,
// where the top-level Master Opacity and the solver group's entries were appended later.
enum UiString : int32_t {
  // uiString also falls back to this slot for an index outside the table, so it must stay filled.
  kUiNone = 0,
  kUiEffectName = 1,
  kUiEffectDescription = 2,
  kUiPreset = 3,
  kUiPresetItems = 4,
  kUiEmitterGroup = 5,
  kUiEmitterMode = 6,
  kUiEmitterModeItems = 7,
  kUiEmitterPoint = 8,
  kUiFlowRate = 9,
  kUiEmissionRadius = 10,
  kUiMotionImpulseScale = 11,
  kUiDirection = 12,
  kUiDirectionItems = 13,
  kUiPhysicsGroup = 14,
  kUiGridResolution = 15,
  kUiGridResolutionItems = 16,
  kUiVorticity = 17,
  kUiViscosity = 18,
  kUiDissipation = 19,
  kUiGravityX = 20,
  kUiGravityY = 21,
  kUiTurbulence = 22,
  kUiTurbulenceScale = 23,
  kUiTurbulenceDetail = 24,
  kUiTurbulenceSpeed = 25,
  kUiWindX = 26,
  kUiWindY = 27,
  kUiStyleGroup = 28,
  kUiPaletteMode = 29,
  kUiPaletteModeItems = 30,
  kUiColorPreset = 31,
  kUiColorPresetItems = 32,
  kUiColor1 = 33,
  kUiColor2 = 34,
  kUiColor3 = 35,
  kUiColor4 = 36,
  kUiColor5 = 37,
  kUiColor6 = 38,
  kUiRampInterpolation = 39,
  kUiRampInterpolationItems = 40,
  kUiContourBands = 41,
  kUiBandSoftness = 42,
  kUiEdgeThreshold = 43,
  kUiEdgeSoftness = 44,
  kUiGlowIntensity = 45,
  kUiUseAppearanceCurve = 46,
  kUiAppearanceCurveNote = 47,
  kUiAppearanceCurve = 48,
  kUiGlowGroup = 49,
  kUiBloomRadius = 50,
  kUiBloomIntensity = 51,
  kUiBloomColor = 52,
  kUiRimWidth = 53,
  kUiRimColor = 54,
  kUiEdgeDarken = 55,
  kUiTextureLayer = 56,
  kUiTextureStrength = 57,
  kUiCompositeMode = 58,
  kUiCompositeModeItems = 59,
  kUiMasterOpacity = 60,
  kUiSimulationLength = 61,
  kUiProcessing = 62,
  kUiProcessingItems = 63,
  kUiSolverGroup = 64,
  kUiBleed = 65,
  kUiUseTransitionProgress = 66,
  kUiTransitionProgress = 67,
  // Must stay the highest number, because the table's size is taken from it. A text appended after
  // it takes 69, and kUiStringCount must then name the new enumerator.
  kUiSimulationSpeed = 68,
};

// Slot 0 counts too, so this is 68 + 1 = 69. With a count left too small, assigning the new slot
// would fall outside the array, which constant evaluation rejects.
inline constexpr int kUiStringCount = kUiSimulationSpeed + 1;

// The lambda is called on the spot to give the constant its value. The entries point to literals
// with static storage, so a pointer stays valid and must not be freed.
inline constexpr std::array<const char*, kUiStringCount> kUiStrings = [] {
  // The empty braces set every entry to null, which lets the check in UiStrings.cpp find a slot
  // without an assignment.
  std::array<const char*, kUiStringCount> t{};
  t[kUiNone] = "";
  t[kUiEffectName] = "Tarnu Ink";
  t[kUiEffectDescription] = "GPU-accelerated fluid ink simulation";
  t[kUiPreset] = "Preset";
  // The three literals join into one, so the bar that ends a line also separates items. The 13
  // items match Preset: Ink in Water is sixth, as Preset::InkInWater is 6.
  t[kUiPresetItems] =
      "Custom|Sumi-e Bleed|Neon Glow|Pastel Contours|Rising Smoke|Ink in Water|"
      "Liquid Flame|Monochrome Smoke|Falling Drip|Source Colors|Ink Reveal|"
      "Ink Backdrop|Wind Streaks";
  t[kUiEmitterGroup] = "1. Emitter Setup";
  t[kUiEmitterMode] = "Emitter Mode";
  t[kUiEmitterModeItems] = "Layer Alpha|Direction|Bloom";
  t[kUiEmitterPoint] = "Emitter Point";
  t[kUiFlowRate] = "Flow Rate";
  t[kUiEmissionRadius] = "Emission Radius";
  t[kUiMotionImpulseScale] = "Motion Impulse Scale";
  t[kUiDirection] = "Direction";
  t[kUiDirectionItems] = "to Up|to Down|to Left|to Right";
  t[kUiPhysicsGroup] = "2. Fluid Physics";
  t[kUiGridResolution] = "Grid Resolution";
  t[kUiGridResolutionItems] = "128 wide (Fast)|256 wide (Balanced)|512 wide (High Detail)";
  t[kUiVorticity] = "Vorticity (Swirl)";
  t[kUiViscosity] = "Viscosity";
  t[kUiDissipation] = "Dissipation (Lifespan)";
  t[kUiGravityX] = "Gravity X (Wind)";
  t[kUiGravityY] = "Gravity Y (Buoyancy)";
  t[kUiTurbulence] = "Turbulence";
  t[kUiTurbulenceScale] = "Turbulence Scale";
  t[kUiTurbulenceDetail] = "Turbulence Detail";
  t[kUiTurbulenceSpeed] = "Turbulence Speed";
  t[kUiWindX] = "Wind X (Uniform)";
  t[kUiWindY] = "Wind Y (Uniform)";
  t[kUiStyleGroup] = "3. Color & Style";
  t[kUiPaletteMode] = "Palette Mode";
  t[kUiPaletteModeItems] = "Gradient Ramp|Multi-Color Source|Custom Colors";
  t[kUiColorPreset] = "Color Preset";
  // An item number belongs to its own list: Liquid Flame is 4 here but 7 among the presets.
  t[kUiColorPresetItems] = "Pastel Dream|Cyberpunk Neon|Sumi-e Ink & Gold|Liquid Flame|Monochrome";
  t[kUiColor1] = "Color 1 (Core)";
  t[kUiColor2] = "Color 2";
  t[kUiColor3] = "Color 3 (Mid)";
  t[kUiColor4] = "Color 4";
  t[kUiColor5] = "Color 5 (Outer)";
  t[kUiColor6] = "Color 6 (Faint)";
  t[kUiRampInterpolation] = "Ramp Interpolation";
  t[kUiRampInterpolationItems] = "RGB|Perceptual (OkLab)";
  t[kUiContourBands] = "Contour Bands";
  t[kUiBandSoftness] = "Band Softness";
  t[kUiEdgeThreshold] = "Edge Threshold (Crisp)";
  t[kUiEdgeSoftness] = "Edge Softness";
  t[kUiGlowIntensity] = "Glow Intensity";
  t[kUiUseAppearanceCurve] = "Use Appearance Curve";
  // The word "above" holds only while Edge Threshold and Edge Softness come before this note in
  // the parameter order.
  t[kUiAppearanceCurveNote] = "Overrides Edge Threshold/Softness above";
  t[kUiAppearanceCurve] = "Appearance Curve";
  t[kUiGlowGroup] = "4. Edge & Glow";
  t[kUiBloomRadius] = "Bloom Radius";
  t[kUiBloomIntensity] = "Bloom Intensity";
  t[kUiBloomColor] = "Bloom Color";
  t[kUiRimWidth] = "Rim Width";
  t[kUiRimColor] = "Rim Color";
  t[kUiEdgeDarken] = "Edge Darken (Paper Bleed)";
  t[kUiTextureLayer] = "Texture Layer";
  t[kUiTextureStrength] = "Texture Strength";
  t[kUiCompositeMode] = "Composite Mode";
  // The bar after Reveal (Ink Matte) is needed: without it the last two items would merge, leaving
  // six texts for seven CompositeMode values.
  t[kUiCompositeModeItems] =
      "On Top|Behind|Mask Source|Additive Glow|Ink Only|Reveal (Ink Matte)|"
      "Erase (Ink Matte)";
  t[kUiMasterOpacity] = "Master Opacity";
  t[kUiSimulationLength] = "Simulation Length (steps)";
  t[kUiProcessing] = "Processing";
  t[kUiProcessingItems] = "Auto|GPU (CUDA)|CPU";
  t[kUiSolverGroup] = "5. Solver";
  t[kUiBleed] = "Bleed (Diffusion)";
  t[kUiUseTransitionProgress] = "Use Transition Progress";
  t[kUiTransitionProgress] = "Transition Progress (%)";
  t[kUiSimulationSpeed] = "Simulation Speed (%)";
  return t;
}();

// The text at index; an index outside 0..68, negative ones included, gives the empty string.
const char* uiString(int index);

}  // namespace tarnu
