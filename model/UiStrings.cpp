#include "model/UiStrings.h"

#include <array>
#include <cstdint>

namespace tarnu {
namespace {

// The order follows the parameters except at the end, where the top-level Master Opacity and the
// solver group's entries were appended later.
constexpr std::array<const char*, kUiStringCount> kUiStrings = {
    "",
    "Tarnu Ink",
    "GPU-accelerated fluid ink simulation",
    "Preset",
    "Custom|Sumi-e Bleed|Neon Glow|Pastel Contours|Rising Smoke|Ink in Water|Liquid Flame|"
    "Monochrome Smoke|Falling Drip|Source Colors|Ink Reveal|Ink Backdrop|Wind Streaks",
    "1. Emitter Setup",
    "Emitter Mode",
    "Layer Alpha|Direction|Bloom",
    "Emitter Point",
    "Flow Rate",
    "Emission Radius",
    "Motion Impulse Scale",
    "Direction",
    "to Up|to Down|to Left|to Right",
    "2. Fluid Physics",
    "Grid Resolution",
    "128 wide (Fast)|256 wide (Balanced)|512 wide (High Detail)",
    "Vorticity (Swirl)",
    "Viscosity",
    "Dissipation (Lifespan)",
    "Gravity X (Wind)",
    "Gravity Y (Buoyancy)",
    "Turbulence",
    "Turbulence Scale",
    "Turbulence Detail",
    "Turbulence Speed",
    "Wind X (Uniform)",
    "Wind Y (Uniform)",
    "3. Color & Style",
    "Palette Mode",
    "Gradient Ramp|Multi-Color Source|Custom Colors",
    "Color Preset",
    "Pastel Dream|Cyberpunk Neon|Sumi-e Ink & Gold|Liquid Flame|Monochrome",
    "Color 1 (Core)",
    "Color 2",
    "Color 3 (Mid)",
    "Color 4",
    "Color 5 (Outer)",
    "Color 6 (Faint)",
    "Ramp Interpolation",
    "RGB|Perceptual (OkLab)",
    "Contour Bands",
    "Band Softness",
    "Edge Threshold (Crisp)",
    "Edge Softness",
    "Glow Intensity",
    "Use Appearance Curve",
    "Overrides Edge Threshold/Softness above",
    "Appearance Curve",
    "4. Edge & Glow",
    "Bloom Radius",
    "Bloom Intensity",
    "Bloom Color",
    "Rim Width",
    "Rim Color",
    "Edge Darken (Paper Bleed)",
    "Texture Layer",
    "Texture Strength",
    "Composite Mode",
    "On Top|Behind|Mask Source|Additive Glow|Ink Only|Reveal (Ink Matte)|Erase (Ink Matte)",
    "Master Opacity",
    "Simulation Length (steps)",
    "Processing",
    "Auto|GPU (CUDA)|CPU",
    "5. Solver",
    "Bleed (Diffusion)",
    "Use Transition Progress",
    "Transition Progress (%)",
    "Simulation Speed (%)",
};

// A missing initializer would leave a null entry at the end.
static_assert([] {
  for (const char* s : kUiStrings)
    if (s == nullptr) return false;
  return true;
}());

}  // namespace

const char* uiString(int index) {
  if (static_cast<uint32_t>(index) >= kUiStrings.size()) return kUiStrings[0];
  return kUiStrings[static_cast<uint32_t>(index)];
}

}  // namespace tarnu
