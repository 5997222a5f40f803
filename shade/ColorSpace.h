#pragma once

// sRGB transfer curves, the OkLab conversion and the two-colour mix of the palette ramp.

namespace tarnu {

struct Rgb {
  float red = 0;
  float green = 0;
  float blue = 0;
};

struct OkLab {
  float L = 0;
  float a = 0;
  float b = 0;
};

float srgbToLinear(float v);
// Clamps the result to [0, 1].
float linearToSrgb(float v);

// Linear sRGB to OkLab and back, with the published coefficients at single precision.
OkLab linearToOkLab(const Rgb& rgb);
Rgb okLabToLinear(const OkLab& lab);

// first + (second - first) * f with f clamped to [0, 1], per channel and clamped in RGB, or
// interpolated in OkLab from the sRGB-decoded colours when perceptual.
Rgb mixRampColors(const Rgb& first, const Rgb& second, float f, bool perceptual);

// The two halves of the perceptual mix, so a palette can convert its colours once: an sRGB
// colour clamped to [0, 1] in OkLab, and the sRGB colour at f (already in [0, 1]) between two
// OkLab colours.
OkLab srgbToOkLab(const Rgb& srgb);
Rgb mixOkLabToSrgb(const OkLab& first, const OkLab& second, float f);

}  // namespace tarnu
