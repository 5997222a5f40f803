#pragma once

// Event records a host sends a custom control (EffectInstance::event sends them), in the
// effect-controls area PF_EA_CONTROL of parameter index; frame is the control's rectangle in
// event coordinates.

#include "platform/ae/EffectSuites.h"

namespace tarnu::hostkit {

PF_EventExtra makeDrawEvent(PF_ParamIndex index, const PF_Rect& frame);
PF_EventExtra makeClickEvent(PF_ParamIndex index, const PF_Rect& frame, PF_Point where);
// A drag following click (or an earlier drag): carries continue_refcon over.
PF_EventExtra makeDragEvent(const PF_EventExtra& previous, PF_Point where, bool lastTime = false);
PF_EventExtra makeCursorEvent(PF_ParamIndex index, const PF_Rect& frame, PF_Point where);

}  // namespace tarnu::hostkit
