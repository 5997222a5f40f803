#pragma once

// The render call's view of the host's parameter array.

#include "model/RenderSettings.h"
#include "platform/ae/EffectApi.h"

namespace tarnu {

// Copies the values the render uses out of params (indexed by ParamIndex): colours widened to 16
// bits, gravity scaled, nothing clamped. The input layer, the Appearance Curve and the Texture
// Layer are not read.
RenderSettings readRenderSettings(const PF_ParamDef* const params[]);

// Every slider value of s held to its parameter's valid range: NaN becomes the default, anything
// beyond an end (infinities included) that end. A host's own controls never leave the valid
// range, so values a host can produce keep their bits; hostile ones can then neither overflow an
// integer conversion nor make the simulation run for billions of steps.
void boundToValidRanges(RenderSettings& s);

}  // namespace tarnu
