#pragma once

// The custom control of the "Appearance Curve" parameter in the effect controls: a dark plot of
// the curve with its four control points, which the user drags with the mouse.

#include <cstdint>

#include "curve/AppearanceCurve.h"
#include "platform/ae/EffectApi.h"

namespace tarnu {

// Where the unit square of the curve sits inside the control: a 6-pixel margin on every side,
// y growing upwards. Recomputed from the control's rectangle for every event.
struct CurveGeometry {
  float ox = 0;
  float oy = 0;
  float pw = 1;
  float ph = 1;
};

CurveGeometry curveGeometry(const PF_Rect& frame);

// Curve coordinates to screen pixels and back.
CurvePoint curveToScreen(const CurveGeometry& geometry, CurvePoint point);
CurvePoint screenToCurve(const CurveGeometry& geometry, PF_Point screen);

// The first of P0..P3 within 8 pixels of the screen point (boundary included), or -1.
int32_t hitCurvePoint(const AppearanceCurve& curve, const CurveGeometry& geometry, PF_Point screen);

// Moves control point index (0..3) towards (x, y): y is clamped to [0, 1], the end points keep
// their x, the inner points stay 0.02 away from their neighbours in x (the left bound wins where
// there is no room). Any other index changes nothing.
void moveCurvePoint(AppearanceCurve& curve, int32_t index, float x, float y);

// PF_Cmd_EVENT for the curve control: click, drag, cursor and draw.
PF_Err handleCurveEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                        PF_EventExtra* event);

}  // namespace tarnu
