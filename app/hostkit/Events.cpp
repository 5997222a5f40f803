/*
 * Builds zero-filled event records for a custom control: controlEvent fills the part they share,
 * and each maker adds the fields of its own event type. A drag is built from the click or drag
 * before it, so a gesture runs makeClickEvent first, then makeDragEvent on each result in turn.
 */
#include "app/hostkit/Events.h"

namespace tarnu::hostkit {

namespace {

PF_EventExtra controlEvent(PF_EventType type, PF_ParamIndex index, const PF_Rect& frame) {
  PF_EventExtra extra{};
  extra.e_type = type;
  extra.effect_win.index = index;
  extra.effect_win.area = PF_EA_CONTROL;
  extra.effect_win.current_frame = frame;
  return extra;
}

}  // namespace

PF_EventExtra makeDrawEvent(PF_ParamIndex index, const PF_Rect& frame) {
  PF_EventExtra extra = controlEvent(PF_Event_DRAW, index, frame);
  extra.u.draw.update_rect = frame;
  return extra;
}

PF_EventExtra makeClickEvent(PF_ParamIndex index, const PF_Rect& frame, PF_Point where) {
  PF_EventExtra extra = controlEvent(PF_Event_DO_CLICK, index, frame);
  extra.u.do_click.screen_point = where;
  extra.u.do_click.num_clicks = 1;
  return extra;
}

PF_EventExtra makeDragEvent(const PF_EventExtra& previous, PF_Point where, bool lastTime) {
  PF_EventExtra extra =
      controlEvent(PF_Event_DRAG, previous.effect_win.index, previous.effect_win.current_frame);
  // Replaces the window part that controlEvent just filled with the whole previous one, so fields
  // that controlEvent leaves zero carry over too.
  extra.effect_win = previous.effect_win;
  // A drag carries its click's record on, continue_refcon included.
  extra.u.do_click = previous.u.do_click;
  extra.u.do_click.screen_point = where;
  extra.u.do_click.last_time = lastTime ? 1 : 0;
  return extra;
}

PF_EventExtra makeCursorEvent(PF_ParamIndex index, const PF_Rect& frame, PF_Point where) {
  PF_EventExtra extra = controlEvent(PF_Event_ADJUST_CURSOR, index, frame);
  extra.u.adjust_cursor.screen_point = where;
  return extra;
}

}  // namespace tarnu::hostkit
