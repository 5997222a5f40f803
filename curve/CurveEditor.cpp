/*
 * Draws the curve control and turns mouse events into edits of the curve held in the parameter's
 * host handle. Events enter through handleCurveEvent, which derives the plot geometry from the
 * current rectangle, so hit testing, dragging and drawing share one mapping. A click on a point
 * stores its index in continue_refcon and asks for drag events; the drag reads the index back,
 * moves the point and marks the parameter as changed. Between events, state lives only in
 * continue_refcon and the handle. A handler that gets a lock gives it back before it returns.
 */
#include "curve/CurveEditor.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "model/ParamTable.h"
#include "platform/ae/Drawbot.h"
#include "platform/ae/EffectSuites.h"
#include "platform/ae/HostServices.h"

namespace tarnu {

namespace {

constexpr float kMargin = 6.0f;
// The square of 8 pixels, compared with a squared distance so that no root is needed. The drawn
// radius is 4, so a press slightly outside a dot still takes it.
constexpr float kHitRadiusSquared = 64.0f;
// In curve units, not pixels: it keeps neighbouring points apart in x whatever the size of the
// control.
constexpr float kMinGap = 0.02f;
// Straight pieces in the drawn line, which takes 49 evaluations because both ends are included.
constexpr int32_t kCurveSegments = 48;
constexpr float kPointRadius = 4.0f;

constexpr DRAWBOT_ColorRGBA kBackground{0.13f, 0.13f, 0.13f, 1.0f};
constexpr DRAWBOT_ColorRGBA kCurveColour{0.35f, 0.75f, 1.0f, 1.0f};
constexpr float kCurveWidth = 1.5f;
constexpr DRAWBOT_ColorRGBA kPointFill{1.0f, 1.0f, 1.0f, 1.0f};
constexpr DRAWBOT_ColorRGBA kPointOutline{0.0f, 0.0f, 0.0f, 1.0f};
constexpr float kPointOutlineWidth = 1.0f;

constexpr const char* kSuiteMissingMessage = "Not able to acquire AEFX Suite.";

// continue_refcon of a click on a point: [0] the point, [1] kPressHeld while the mouse has not
// left the press pixel [2], [3] (h, v) since the click.
constexpr A_intptr_t kPressHeld = 1;

std::array<CurvePoint, 4> controlPoints(const AppearanceCurve& curve) {
  return {curve.p0, curve.p1, curve.p2, curve.p3};
}

// Folds a missing parameter array, a missing entry and an empty value into one null, so callers
// have a single case to test.
PF_ArbitraryH curveHandle(PF_ParamDef* params[]) {
  if (!params || !params[kParamAppearanceCurve]) return nullptr;
  return params[kParamAppearanceCurve]->u.arb_d.value;
}

// The curve in a locked handle, read and written through a copy so the host's block needs no
// particular alignment. A curve that cannot be drawn is shown, hit and edited as the default.
AppearanceCurve readCurve(const void* block) {
  AppearanceCurve curve;
  std::memcpy(&curve, block, sizeof curve);
  return usableCurve(curve);
}

// Copies the full size of the curve without a check, so the block must be at least that large and
// still locked.
void writeCurve(void* block, const AppearanceCurve& curve) {
  std::memcpy(block, &curve, sizeof curve);
}

// Leaves the message in return_msg and sets the flag that makes the host display it. The flag is
// OR-ed in to keep those already set.
void reportMissingSuite(SuiteCache& suites, PF_OutData* out_data) {
  const PF_ANSICallbacksSuite1& ansi =
      suites.get<PF_ANSICallbacksSuite1>(kPFANSISuite, kPFANSISuiteVersion1);
  ansi.sprintf(out_data->return_msg, "%s", kSuiteMissingMessage);
  out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
}

PF_Err onClick(PF_InData* in_data, PF_ArbitraryH handle, const CurveGeometry& geometry,
               PF_EventExtra* event) {
  if (!handle) return PF_Err_NONE;
  void* block = in_data->utils->host_lock_handle(handle);
  if (!block) return PF_Err_NONE;
  PF_DoClickEventInfo& click = event->u.do_click;
  const int32_t hit = hitCurvePoint(readCurve(block), geometry, click.screen_point);
  // On a miss the event is left untouched: no drag is requested and the click is not reported as
  // handled.
  if (hit >= 0) {
    click.continue_refcon[0] = hit;
    click.continue_refcon[1] = kPressHeld;
    click.continue_refcon[2] = click.screen_point.h;
    click.continue_refcon[3] = click.screen_point.v;
    click.send_drag = true;
    event->evt_out_flags = PF_EO_HANDLED_EVENT;
  }
  // Reached on a hit and on a miss alike; the returns above it hold no lock.
  in_data->utils->host_unlock_handle(handle);
  return PF_Err_NONE;
}

PF_Err onDrag(PF_InData* in_data, PF_ParamDef* params[], const CurveGeometry& geometry,
              PF_EventExtra* event) {
  PF_DoClickEventInfo& drag = event->u.do_click;
  // The unsigned cast turns a negative index into a huge one, so the single test against 3 rejects
  // both ends of the range.
  const auto index = static_cast<uintptr_t>(drag.continue_refcon[0]);
  if (index > 3) return PF_Err_NONE;
  // A point follows the mouse only once it moves: the press lands within the hit radius, not on
  // the point, so a click without motion would otherwise move the point to the pixel pressed.
  if (drag.continue_refcon[1] == kPressHeld) {
    if (drag.screen_point.h == drag.continue_refcon[2] &&
        drag.screen_point.v == drag.continue_refcon[3]) {
      event->evt_out_flags = PF_EO_HANDLED_EVENT;
      return PF_Err_NONE;
    }
    // Cleared for the rest of the drag. After a press at (100, 80) and a move to (101, 80), going
    // back to (100, 80) does move the point there; with the mark still set, that step would be
    // ignored.
    drag.continue_refcon[1] = 0;
  }
  PF_ArbitraryH handle = curveHandle(params);
  if (!handle) return PF_Err_NONE;
  void* block = in_data->utils->host_lock_handle(handle);
  if (!block) return PF_Err_NONE;

  const CurvePoint target = screenToCurve(geometry, drag.screen_point);
  // If the stored curve was unusable, this is the default curve, and the write below then replaces
  // all eight coordinates, not only those of the dragged point.
  AppearanceCurve curve = readCurve(block);
  moveCurvePoint(curve, static_cast<int32_t>(index), target.x, target.y);
  writeCurve(block, curve);
  in_data->utils->host_unlock_handle(handle);
  // Tells the host that the value was edited; writing into the handle does not announce it. A
  // non-null handle has already shown that params and this entry exist.
  params[kParamAppearanceCurve]->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;

  SuiteCache suites(in_data->pica_basicP);
  // The host serves version 6 of the app suite as PFAppSuite4.
  const PFAppSuite4& app = suites.get<PFAppSuite4>(kPFAppSuite, kPFAppSuiteVersion4);
  // A failed invalidation only delays the redraw; the drag itself has been applied.
  app.PF_InvalidateRect(event->contextH, &event->effect_win.current_frame);
  // Asks for an immediate update, so the plot follows the mouse during the drag.
  event->evt_out_flags = PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;
  return PF_Err_NONE;
}

PF_Err onAdjustCursor(PF_InData* in_data, PF_ArbitraryH handle, const CurveGeometry& geometry,
                      PF_EventExtra* event) {
  if (!handle) return PF_Err_NONE;
  void* block = in_data->utils->host_lock_handle(handle);
  if (!block) return PF_Err_NONE;
  PF_AdjustCursorEventInfo& cursor = event->u.adjust_cursor;
  // Uses the same hit test as the click, so the crosshair appears exactly where a press would take
  // a point. Elsewhere set_cursor keeps its value.
  if (hitCurvePoint(readCurve(block), geometry, cursor.screen_point) >= 0) {
    cursor.set_cursor = PF_Cursor_CROSSHAIRS;
  }
  in_data->utils->host_unlock_handle(handle);
  return PF_Err_NONE;
}

// Drawbot calls run only while no error has occurred; objects already created are released
// regardless, and a release error is kept only when it is the first error.
class DrawbotPainter {
 public:
  DrawbotPainter(const DRAWBOT_SupplierSuite1& supplierSuite,
                 const DRAWBOT_SurfaceSuite2& surfaceSuite, const DRAWBOT_PathSuite1& pathSuite)
      : supplierSuite_(supplierSuite), surfaceSuite_(surfaceSuite), pathSuite_(pathSuite) {}

  SPErr error() const { return err_; }
  bool ok() const { return err_ == 0; }

  // Skips the call once an error is stored, so the first error survives and later steps never use
  // an object whose creation failed.
  template <typename Call>
  void run(Call&& call) {
    if (ok()) err_ = call();
  }

  // Runs even after an error, so a failure halfway does not leak what was created before it. A
  // null object is skipped, and clearing the reference makes a second release harmless.
  void release(DRAWBOT_ObjectRef& object) {
    if (!object) return;
    const SPErr err = supplierSuite_.ReleaseObject(object);
    if (ok()) err_ = err;
    object = nullptr;
  }

  void paintBackground(DRAWBOT_SurfaceRef surface, const PF_Rect& frame) {
    // Differences in float: a host's rectangle may span more than 32 bits of pixels.
    const float left = static_cast<float>(frame.left), top = static_cast<float>(frame.top);
    // The last two members are width and height, not the right and bottom edges.
    const DRAWBOT_RectF32 rect{left + 0.5f, top + 0.5f, static_cast<float>(frame.right) - left,
                               static_cast<float>(frame.bottom) - top};
    run([&] { return surfaceSuite_.PaintRect(surface, &kBackground, &rect); });
  }

  void drawCurve(DRAWBOT_SupplierRef supplier, DRAWBOT_SurfaceRef surface,
                 const AppearanceCurve& curve, const CurveGeometry& geometry) {
    DRAWBOT_PenRef pen = nullptr;
    DRAWBOT_PathRef path = nullptr;
    run([&] { return supplierSuite_.NewPen(supplier, &kCurveColour, kCurveWidth, &pen); });
    run([&] { return supplierSuite_.NewPath(supplier, &path); });
    // These path calls do not go through run, so this test is what keeps them from using a path
    // that was never created.
    if (ok()) {
      for (int32_t i = 0; i <= kCurveSegments; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(kCurveSegments);
        const CurvePoint p = curveToScreen(geometry, evaluateCurve(curve, t));
        if (i == 0) {
          pathSuite_.MoveTo(path, p.x, p.y);
        } else {
          pathSuite_.LineTo(path, p.x, p.y);
        }
      }
    }
    run([&] { return surfaceSuite_.StrokePath(surface, pen, path); });
    // Released only after the stroke, which still needs both the path and the pen.
    release(path);
    release(pen);
  }

  void drawControlPoints(DRAWBOT_SupplierRef supplier, DRAWBOT_SurfaceRef surface,
                         const AppearanceCurve& curve, const CurveGeometry& geometry) {
    DRAWBOT_BrushRef brush = nullptr;
    DRAWBOT_PenRef pen = nullptr;
    run([&] { return supplierSuite_.NewBrush(supplier, &kPointFill, &brush); });
    run([&] { return supplierSuite_.NewPen(supplier, &kPointOutline, kPointOutlineWidth, &pen); });
    // The brush and pen serve all four points, while each point gets a path of its own, released
    // before the next one is made.
    for (const CurvePoint& point : controlPoints(curve)) {
      // Leaves the loop, not the function, so the brush and pen below are still released.
      if (!ok()) break;
      const CurvePoint s = curveToScreen(geometry, point);
      const DRAWBOT_PointF32 centre{s.x, s.y};
      DRAWBOT_PathRef path = nullptr;
      run([&] { return supplierSuite_.NewPath(supplier, &path); });
      run([&] { return pathSuite_.AddArc(path, &centre, kPointRadius, 0.0f, 360.0f); });
      run([&] { return surfaceSuite_.FillPath(surface, brush, path, kDRAWBOT_FillType_Winding); });
      run([&] { return surfaceSuite_.StrokePath(surface, pen, path); });
      release(path);
    }
    release(brush);
    release(pen);
  }

 private:
  const DRAWBOT_SupplierSuite1& supplierSuite_;
  const DRAWBOT_SurfaceSuite2& surfaceSuite_;
  const DRAWBOT_PathSuite1& pathSuite_;
  SPErr err_ = 0;
};

PF_Err onDraw(PF_InData* in_data, PF_OutData* out_data, PF_ArbitraryH handle,
              const CurveGeometry& geometry, PF_EventExtra* event) {
  SuiteCache suites(in_data->pica_basicP);
  // Set before anything can fail, so the early return below also reports the event as handled.
  event->evt_out_flags = PF_EO_HANDLED_EVENT;

  // Each suite is requested only if the one before it was found, so a non-null pathSuite proves
  // that all four are there and one test is enough.
  const auto* drawSuite =
      suites.tryGet<DRAWBOT_DrawbotSuite1>(kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1);
  const auto* supplierSuite = drawSuite
                                  ? suites.tryGet<DRAWBOT_SupplierSuite1>(
                                        kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuite_Version1)
                                  : nullptr;
  const auto* surfaceSuite = supplierSuite
                                 ? suites.tryGet<DRAWBOT_SurfaceSuite2>(
                                       kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version2)
                                 : nullptr;
  const auto* pathSuite = surfaceSuite ? suites.tryGet<DRAWBOT_PathSuite1>(
                                             kDRAWBOT_PathSuite, kDRAWBOT_PathSuite_Version1)
                                       : nullptr;
  if (!pathSuite) {
    reportMissingSuite(suites, out_data);
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  DrawbotPainter painter(*supplierSuite, *surfaceSuite, *pathSuite);
  DRAWBOT_DrawRef drawRef = nullptr;
  if (const auto* customUI = suites.tryGet<PF_EffectCustomUISuite2>(
          kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion2)) {
    painter.run([&] { return customUI->PF_GetDrawingReference(event->contextH, &drawRef); });
    // Only the drawing reference is needed from this suite, so it is given back at once and is
    // absent from the list released at the end.
    suites.release(kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion2);
  } else {
    reportMissingSuite(suites, out_data);
  }

  // Obtained through Get calls, not created here, so unlike the pens, brush and paths they are not
  // passed to the painter's release.
  DRAWBOT_SupplierRef supplier = nullptr;
  DRAWBOT_SurfaceRef surface = nullptr;
  painter.run([&] { return drawSuite->GetSupplier(drawRef, &supplier); });
  painter.run([&] { return drawSuite->GetSurface(drawRef, &surface); });
  painter.paintBackground(surface, event->effect_win.current_frame);

  // A handle whose lock yields nothing shows the background only, and holds no lock to give back.
  if (const void* block = handle ? in_data->utils->host_lock_handle(handle) : nullptr) {
    // A single copy feeds both calls, so the line and its points show the same curve.
    const AppearanceCurve curve = readCurve(block);
    painter.drawCurve(supplier, surface, curve, geometry);
    painter.drawControlPoints(supplier, surface, curve, geometry);
    in_data->utils->host_unlock_handle(handle);
  }

  // Comes after the last drawing call, because the painter holds references into these suites.
  const SPErr releaseErr =
      suites.release({{kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1},
                      {kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuite_Version1},
                      {kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version2},
                      {kDRAWBOT_PathSuite, kDRAWBOT_PathSuite_Version1}});
  // A drawing error takes precedence; a failure to release the suites is reported only when the
  // drawing succeeded.
  return painter.ok() ? releaseErr : painter.error();
}

}  // namespace

// The floor of 1 keeps pw and ph positive for a control smaller than its margins, since
// screenToCurve divides by them: a width of 10 would give -2 and becomes 1. A 200 by 112 frame at
// the origin gives ox = oy = 6, pw = 188 and ph = 100.
CurveGeometry curveGeometry(const PF_Rect& frame) {
  const float left = static_cast<float>(frame.left);
  const float top = static_cast<float>(frame.top);
  const float width = static_cast<float>(frame.right) - left;
  const float height = static_cast<float>(frame.bottom) - top;
  return {left + kMargin, top + kMargin, std::max(width - 2.0f * kMargin, 1.0f),
          std::max(height - 2.0f * kMargin, 1.0f)};
}

// Flips y, because screen rows grow downwards. With ox = oy = 6, pw = 188 and ph = 100, the point
// (0.5, 0.25) lands on (100, 81).
CurvePoint curveToScreen(const CurveGeometry& g, CurvePoint point) {
  return {g.ox + point.x * g.pw, g.oy + (1.0f - point.y) * g.ph};
}

// The exact inverse in form, without clamping: a mouse outside the plot gives values below 0 or
// above 1, which moveCurvePoint then limits.
CurvePoint screenToCurve(const CurveGeometry& g, PF_Point screen) {
  return {(static_cast<float>(screen.h) - g.ox) / g.pw,
          1.0f - (static_cast<float>(screen.v) - g.oy) / g.ph};
}

int32_t hitCurvePoint(const AppearanceCurve& curve, const CurveGeometry& geometry,
                      PF_Point screen) {
  const float mx = static_cast<float>(screen.h);
  const float my = static_cast<float>(screen.v);
  const std::array<CurvePoint, 4> points = controlPoints(curve);
  for (int32_t j = 0; j < 4; ++j) {
    const CurvePoint p = curveToScreen(geometry, points[j]);
    const float dx = p.x - mx;
    const float dy = p.y - my;
    // Offsets of 5 and 6 give 61, a hit; 6 and 6 give 72, a miss. Where points overlap, the lowest
    // index wins, even if a later one is nearer.
    if (dx * dx + dy * dy <= kHitRadiusSquared) return j;
  }
  return -1;
}

void moveCurvePoint(AppearanceCurve& curve, int32_t index, float x, float y) {
  const float clampedY = std::max(std::min(y, 1.0f), 0.0f);
  switch (index) {
    case 0:
      curve.p0.y = clampedY;
      break;
    case 1:
      curve.p1.y = clampedY;
      // With p0.x = 0 and p2.x = 0.66, x is held to 0.02..0.64, so a drag to 0.9 stops at 0.64.
      // The outer max is applied last, which is why the left bound wins.
      curve.p1.x = std::max(curve.p0.x + kMinGap, std::min(x, curve.p2.x - kMinGap));
      break;
    case 2:
      curve.p2.y = clampedY;
      // Bounded by the current p1.x, so a point stops at its neighbour instead of pushing it
      // along.
      curve.p2.x = std::max(curve.p1.x + kMinGap, std::min(x, curve.p3.x - kMinGap));
      break;
    case 3:
      curve.p3.y = clampedY;
      break;
    default:
      break;
  }
}

PF_Err handleCurveEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                        PF_EventExtra* event) {
  // Events from other areas are left unhandled, as current_frame is used below as the control's
  // rectangle.
  if (event->effect_win.area != PF_EA_CONTROL) return PF_Err_NONE;
  const CurveGeometry geometry = curveGeometry(event->effect_win.current_frame);
  switch (event->e_type) {
    case PF_Event_DO_CLICK:
      return onClick(in_data, curveHandle(params), geometry, event);
    case PF_Event_DRAG:
      // Takes params instead of the handle, because a drag must also set the parameter's change
      // flag.
      return onDrag(in_data, params, geometry, event);
    case PF_Event_DRAW:
      return onDraw(in_data, out_data, curveHandle(params), geometry, event);
    case PF_Event_ADJUST_CURSOR:
      return onAdjustCursor(in_data, curveHandle(params), geometry, event);
    default:
      return PF_Err_NONE;
  }
}

}  // namespace tarnu
