#pragma once

// The render call's view of the host's parameter array.

#include "platform/ae/EffectApi.h"
#include "render/RenderSettings.h"

namespace tarnu {

// Copies the values the render uses out of params (indexed by ParamIndex) in field order:
// colours widened to 16 bits, gravity scaled, nothing clamped. The input layer, the
// Appearance Curve and the Texture Layer are not read.
RenderSettings readRenderSettings(const PF_ParamDef* const params[]);

}  // namespace tarnu
