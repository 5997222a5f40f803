// The curve control's events (click, drag, cursor, draw, and others) at random positions, for
// controls of any size and placement, over curves of any bytes. What must hold: the drawing
// hands the host finite coordinates only, every Drawbot object made is released, and the host
// sees no misuse.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/hostkit/DrawbotBackend.h"
#include "app/hostkit/Events.h"
#include "fuzz/FuzzEffect.h"
#include "fuzz/FuzzInput.h"
#include "model/ParamTable.h"

using namespace tarnu;
using namespace tarnu::fuzz;

namespace {

PF_Rect controlFrame(FuzzInput& in) {
  if (in.byte() % 4 != 0) {
    const A_long left = in.intIn(-50, 400), top = in.intIn(-50, 400);
    return {left, top, left + in.intIn(0, 400), top + in.intIn(0, 300)};
  }
  return {in.take<int32_t>(), in.take<int32_t>(), in.take<int32_t>(), in.take<int32_t>()};
}

PF_Point screenPoint(FuzzInput& in, const PF_Rect& frame) {
  if (in.byte() % 4 != 0) {
    // Near the control, in 64 bits: the control itself may sit at the ends of the 32-bit range.
    auto near = [](A_long base, int32_t offset) {
      return static_cast<A_long>(std::clamp<int64_t>(int64_t{base} + offset, INT32_MIN, INT32_MAX));
    };
    return {near(frame.left, in.intIn(-20, 220)), near(frame.top, in.intIn(-20, 160))};
  }
  return {in.take<int32_t>(), in.take<int32_t>()};
}

bool finite(float v) { return std::isfinite(v); }

void checkDrawing(const hostkit::RecordingDrawbot& drawbot) {
  for (const hostkit::DrawCall& call : drawbot.calls()) {
    switch (call.fn) {
      case hostkit::DrawFn::MoveTo:
      case hostkit::DrawFn::LineTo:
      case hostkit::DrawFn::AddArc:
        require(finite(call.point.x) && finite(call.point.y), "a non-finite point drawn");
        break;
      default:
        break;
    }
  }
  require(drawbot.live() == 0, "a Drawbot object left unreleased");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  FuzzEffect& effect = fuzzEffect();
  hostkit::EffectInstance& fx = *effect.fx;

  effect.setCurve(in, -0.2f, 1.2f);

  PF_Rect frame = controlFrame(in);
  PF_EventExtra last{};
  bool clicked = false;
  for (int e = 0; e < 12 && in.remaining() > 0; ++e) {
    if (in.byte() % 5 == 0) frame = controlFrame(in);
    const PF_Point where = screenPoint(in, frame);
    PF_EventExtra event{};
    hostkit::RecordingDrawbot drawbot;
    switch (in.byte() % 6) {
      case 0:
        event = hostkit::makeClickEvent(kParamAppearanceCurve, frame, where);
        fx.event(event);
        last = event;
        clicked = true;
        break;
      case 1:
        if (clicked) {
          event = hostkit::makeDragEvent(last, where, in.flag());
          // A host passes the refcon back as the click left it; a stale or foreign one too.
          if (in.byte() % 8 == 0) event.u.do_click.continue_refcon[0] = in.take<int64_t>();
          fx.event(event);
          last = event;
        }
        break;
      case 2:
        event = hostkit::makeCursorEvent(kParamAppearanceCurve, frame, where);
        fx.event(event);
        break;
      case 3:
      case 4:
        event = hostkit::makeDrawEvent(kParamAppearanceCurve, frame);
        fx.event(event, &drawbot);
        checkDrawing(drawbot);
        break;
      default:
        event = hostkit::makeClickEvent(kParamAppearanceCurve, frame, where);
        event.e_type = static_cast<PF_EventType>(in.byte() % 16);
        if (in.flag()) event.effect_win.area = static_cast<PF_EffectArea>(in.byte() % 8);
        fx.event(event, &drawbot);
        checkDrawing(drawbot);
        break;
    }
    effect.requireNoDiagnostics();
  }
  return 0;
}
