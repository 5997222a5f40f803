/*
 * Checks how a curve control with four points maps, hits, moves and draws them, with most expected
 * values worked out for one 200 by 140 frame. The first tests call the geometry and point
 * functions directly; the others send events through EditorRig into handleCurveEvent, then compare
 * the stored curve, the event's flags and the host's call log. A click leaves the point's index in
 * continue_refcon[0], where a drag finds it, so event state carries over from one send to the next
 * within a test. The drawing tests spell out whole call sequences, so a reordered acquire or
 * release fails them.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "curve/CurveEditor.h"
#include "tests/curve/FakeCurveHost.h"

namespace tarnu {
namespace {

using testing::FakeCurveHost;

constexpr int kCurveParam = 40;
// A margin of 6 pixels on each side leaves a plot of 188 by 128, so positions such as 94 / 188 =
// 0.5 come out exact and can be compared with EXPECT_EQ.
constexpr PF_Rect kFrame{0, 0, 200, 140};

// The numbers in the tests rest on these points: P0 (0, 0), P1 (0.33, 0.15), P2 (0.66, 0.85) and
// P3 (1, 1).
AppearanceCurve defaultCurve() {
  AppearanceCurve curve;
  setDefaultCurve(curve);
  return curve;
}

// Stricter than comparing floats: 0.0f and -0.0f differ here, so a clamp that yields negative zero
// fails a test.
bool sameBytes(const AppearanceCurve& a, const AppearanceCurve& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A host with the curve parameter at index 40 and an event in the control's area.
class EditorRig {
 public:
  EditorRig() {
    // The other slots share one zeroed parameter, so a read at a wrong index meets a valid
    // parameter with no curve and not a null pointer.
    for (auto& p : params_) p = &spare_;
    params_[kCurveParam] = &curveParam_;
    setCurve(defaultCurve());
    // The fake host records this value and never dereferences it; the drag test looks for it in
    // the InvalidateRect call.
    event.contextH = reinterpret_cast<PF_ContextH>(0x7000);
    event.effect_win.area = PF_EA_CONTROL;
    event.effect_win.index = kCurveParam;
    event.effect_win.current_frame = kFrame;
  }

  // Makes a new block each time and leaves the old one with the host, where its lock counts still
  // enter expectLocksBalanced. The member and the parameter must change together: curve() reads
  // through the first, the handler through the second.
  void setCurve(const AppearanceCurve& curve) {
    handle = host.makeCurveHandle(curve);
    curveParam_.u.arb_d.value = handle;
  }
  // After this curve() throws until setCurve runs again, because the host has no record of a null
  // handle.
  void clearHandle() {
    handle = nullptr;
    curveParam_.u.arb_d.value = nullptr;
  }
  // Reads the block without the lock callbacks, so looking at the result does not disturb the lock
  // counts.
  AppearanceCurve curve() { return host.curveIn(handle); }
  PF_ParamDef& curveParam() { return curveParam_; }

  // Sets the event type and, for pointer events, the position. Flags, refcon and the other fields
  // stay as the test or an earlier send left them, so a test that compares flags after several
  // sends has to clear them itself.
  PF_Err send(PF_EventType type, PF_Point at = {0, 0}) {
    event.e_type = type;
    if (type == PF_Event_ADJUST_CURSOR) {
      event.u.adjust_cursor.screen_point = at;
    } else if (type == PF_Event_DO_CLICK || type == PF_Event_DRAG) {
      event.u.do_click.screen_point = at;
    }
    return handleCurveEvent(&host.in_data, &host.out_data, params_.data(), &event);
  }

  // Plants the point index where a click would have left it, so a drag can be tested with no click
  // before it.
  PF_Err drag(int32_t point, PF_Point to) {
    event.u.do_click.continue_refcon[0] = point;
    return send(PF_Event_DRAG, to);
  }

  FakeCurveHost host;
  PF_EventExtra event{};
  PF_Handle handle = nullptr;

 private:
  PF_ParamDef spare_{};
  PF_ParamDef curveParam_{};
  std::array<PF_ParamDef*, 62> params_{};
};

class CurveEditor : public ::testing::Test, public EditorRig {};

TEST(CurveGeometry, MatchesTheReferenceControl) {
  const CurveGeometry g = curveGeometry(kFrame);
  EXPECT_EQ(g.ox, 6.0f);
  EXPECT_EQ(g.oy, 6.0f);
  EXPECT_EQ(g.pw, 188.0f);
  EXPECT_EQ(g.ph, 128.0f);
  const CurvePoint p1 = curveToScreen(g, defaultCurve().p1);
  EXPECT_NEAR(p1.x, 68.04f, 1e-4f);
  EXPECT_NEAR(p1.y, 114.8f, 1e-4f);

  // The origin follows the frame's corner: 94 of 188 pixels to the right give 0.5, and 32 of 128
  // pixels down give 1 - 0.25 = 0.75.
  const CurveGeometry shifted = curveGeometry({30, 50, 230, 190});
  EXPECT_EQ(shifted.ox, 36.0f);
  EXPECT_EQ(shifted.oy, 56.0f);
  const CurvePoint back = screenToCurve(shifted, {36 + 94, 56 + 32});
  EXPECT_EQ(back.x, 0.5f);
  EXPECT_EQ(back.y, 0.75f);
}

// Frames no larger than the two margins would leave a plot of zero or negative size, and
// screenToCurve divides by that size. The mouse is 1 pixel right of the origin and 2 below it,
// which gives x = 1 and y = 1 - 2 = -1, so screenToCurve itself does not clamp.
TEST(CurveGeometry, NarrowControlsKeepAOnePixelPlot) {
  for (PF_Rect frame : {PF_Rect{10, 10, 22, 22}, PF_Rect{10, 10, 15, 11}, PF_Rect{5, 5, 5, 5}}) {
    const CurveGeometry g = curveGeometry(frame);
    EXPECT_EQ(g.pw, 1.0f);
    EXPECT_EQ(g.ph, 1.0f);
    const CurvePoint p = screenToCurve(g, {frame.left + 7, frame.top + 8});
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.y, -1.0f);
  }
}

// P1 is at (68.04, 114.8), so (70, 110) is about 5.2 pixels away and (77, 114) about 9. The pairs
// near P0 and P3 lie at 8 and 9 pixels, and a distance of exactly 8 still hits.
TEST(CurveHitTest, EightPixelRadiusWithTheBoundary) {
  const CurveGeometry g = curveGeometry(kFrame);
  const AppearanceCurve curve = defaultCurve();
  struct Case {
    PF_Point at;
    int32_t expected;
  };
  // P0 sits at (6, 134) and P3 at (194, 6) on screen.
  const Case cases[] = {
      {{70, 110}, 1}, {{77, 114}, -1}, {{14, 134}, 0}, {{15, 134}, -1},
      {{194, 14}, 3}, {{194, 15}, -1}, {{6, 126}, 0},  {{100, 70}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hitCurvePoint(curve, g, c.at), c.expected) << c.at.h << "," << c.at.v;
  }
}

// Overlapping points are settled by index and not by distance: (102, 70) is 2 pixels from P1 and
// 1.76 from P2, yet P1 is taken.
TEST(CurveHitTest, LowerNumberedPointWins) {
  const CurveGeometry g = curveGeometry(kFrame);
  AppearanceCurve curve = defaultCurve();
  curve.p1 = {0.5f, 0.5f};
  curve.p2 = {0.52f, 0.5f};
  // Screen x of P1 is 100, of P2 103.76; y 70 for both.
  EXPECT_EQ(hitCurvePoint(curve, g, {102, 70}), 1);
  // P1 is 9 pixels away here and out of reach, which leaves P2 at 5.24.
  EXPECT_EQ(hitCurvePoint(curve, g, {109, 70}), 2);
  curve.p0 = {0.0f, 0.5f};
  curve.p1 = {0.02f, 0.5f};
  // P1 now lies at x = 9.76, less than a pixel from the mouse, but P0 at 3 pixels comes first.
  EXPECT_EQ(hitCurvePoint(curve, g, {9, 70}), 0);
}

// The end points move in y alone, the inner points stop 0.02 short of their neighbours, and y is
// held to 0..1. Limits are written as the subtraction, such as 0.66f - 0.02f, because the
// comparison is by bytes and a literal like 0.64f could differ in its last bit.
TEST(MoveCurvePoint, ClampsToThePlotAndTheNeighbours) {
  const AppearanceCurve start = defaultCurve();
  struct Case {
    const char* name;
    int32_t index;
    float x, y;
    CurvePoint p0, p1, p2, p3;
  };
  const Case cases[] = {
      {"P0 right keeps x", 0, 0.7f, 0.4f, {0.0f, 0.4f}, start.p1, start.p2, start.p3},
      {"P0 above", 0, 0.0f, 1.5f, {0.0f, 1.0f}, start.p1, start.p2, start.p3},
      {"P0 below", 0, 0.0f, -0.5f, {0.0f, 0.0f}, start.p1, start.p2, start.p3},
      {"P1 inside", 1, 0.5f, 0.25f, start.p0, {0.5f, 0.25f}, start.p2, start.p3},
      {"P1 past P2", 1, 0.9f, 0.5f, start.p0, {0.66f - 0.02f, 0.5f}, start.p2, start.p3},
      {"P1 left of plot", 1, -0.3f, 2.0f, start.p0, {0.0f + 0.02f, 1.0f}, start.p2, start.p3},
      {"P2 past P3", 2, 1.4f, -1.0f, start.p0, start.p1, {1.0f - 0.02f, 0.0f}, start.p3},
      {"P2 past P1", 2, 0.1f, 0.5f, start.p0, start.p1, {0.33f + 0.02f, 0.5f}, start.p3},
      {"P3 keeps x", 3, 0.2f, 0.3f, start.p0, start.p1, start.p2, {1.0f, 0.3f}},
      {"index 4", 4, 0.5f, 0.5f, start.p0, start.p1, start.p2, start.p3},
      {"index -1", -1, 0.5f, 0.5f, start.p0, start.p1, start.p2, start.p3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppearanceCurve curve = start;
    moveCurvePoint(curve, c.index, c.x, c.y);
    AppearanceCurve expected;
    expected.p0 = c.p0;
    expected.p1 = c.p1;
    expected.p2 = c.p2;
    expected.p3 = c.p3;
    // Comparing the whole curve also catches a move that disturbs a neighbour.
    EXPECT_TRUE(sameBytes(curve, expected))
        << curve.p0.y << " " << curve.p1.x << "," << curve.p1.y << " " << curve.p2.x << ","
        << curve.p2.y << " " << curve.p3.y;
  }
}

TEST(MoveCurvePoint, CrowdedNeighboursLeaveTheInnerPointRightOfItsLeftNeighbour) {
  AppearanceCurve curve = defaultCurve();
  curve.p2.x = 0.03f;
  moveCurvePoint(curve, 1, 0.5f, 0.5f);
  EXPECT_EQ(curve.p1.x, 0.0f + 0.02f);
  // The same for P2: the lower limit is 0.97 + 0.02 = 0.99, the upper one 1 - 0.02 = 0.98, and the
  // lower one is kept.
  curve.p1.x = 0.97f;
  curve.p2.x = 0.5f;
  moveCurvePoint(curve, 2, 0.0f, 0.5f);
  EXPECT_EQ(curve.p2.x, 0.97f + 0.02f);
}

// A click reads the curve under a single lock and leaves its bytes alone. The host sends drags
// because send_drag is set, and they learn which point to move from continue_refcon[0].
TEST_F(CurveEditor, ClickOnAPointClaimsTheClickAndAsksForDrags) {
  event.evt_out_flags = PF_EO_NONE;
  EXPECT_EQ(send(PF_Event_DO_CLICK, {70, 110}), PF_Err_NONE);
  EXPECT_EQ(event.u.do_click.continue_refcon[0], 1);
  EXPECT_TRUE(event.u.do_click.send_drag);
  EXPECT_EQ(event.evt_out_flags, PF_EO_HANDLED_EVENT);
  EXPECT_TRUE(sameBytes(curve(), defaultCurve()));
  host.expectLocksBalanced();
  EXPECT_EQ(host.handleRecord(handle).lockCalls, 1);
}

TEST_F(CurveEditor, ClickBesideThePointsIsNotClaimed) {
  // 42 is no point index, so the test notices if a miss writes anything here, be it an index or a
  // value for "none".
  event.u.do_click.continue_refcon[0] = 42;
  EXPECT_EQ(send(PF_Event_DO_CLICK, {77, 114}), PF_Err_NONE);
  EXPECT_EQ(event.u.do_click.continue_refcon[0], 42);
  EXPECT_FALSE(event.u.do_click.send_drag);
  EXPECT_EQ(event.evt_out_flags, PF_EO_NONE);
  host.expectLocksBalanced();
}

TEST_F(CurveEditor, DragMovesThePointAndAsksForARedraw) {
  // (100, 70) maps to x = 0.5, y = 0.5.
  EXPECT_EQ(drag(1, {100, 70}), PF_Err_NONE);
  AppearanceCurve expected = defaultCurve();
  expected.p1 = {0.5f, 0.5f};
  EXPECT_TRUE(sameBytes(curve(), expected));
  EXPECT_EQ(curveParam().uu.change_flags, PF_ChangeFlag_CHANGED_VALUE);
  EXPECT_EQ(event.evt_out_flags, 9);
  EXPECT_FALSE(event.u.do_click.send_drag);
  // One request for the whole control frame, recorded as left, top, right and bottom.
  ASSERT_EQ(host.count("InvalidateRect"), 1);
  for (const auto& call : host.log) {
    if (call.fn != "InvalidateRect") continue;
    EXPECT_EQ(call.object, reinterpret_cast<DRAWBOT_ObjectRef>(event.contextH));
    EXPECT_EQ(call.args, (std::vector<float>{0, 0, 200, 140}));
  }
  host.expectLocksBalanced();
  host.expectSuitesReleased();
}

// Applying the press pixel would shift P1 from 0.33 to (68 - 6) / 188 = 0.3298, a jump without any
// mouse movement. Drags at that pixel are therefore claimed but store nothing. The exception ends
// with the first real move, or the point could not be brought back to the press position.
TEST_F(CurveEditor, APointFollowsTheMouseOnlyOnceItLeavesThePressPixel) {
  // (68, 115) is within reach of P1 at (68.04, 114.8) but not on it.
  const PF_Point press{68, 115};
  ASSERT_EQ(send(PF_Event_DO_CLICK, press), PF_Err_NONE);
  ASSERT_EQ(event.u.do_click.continue_refcon[0], 1);
  // The mouse held still: no drag moves the point, however many the host sends.
  for (int i = 0; i < 2; ++i) {
    // The click has already set this flag, so it is cleared to show that each drag claims the
    // event by itself.
    event.evt_out_flags = PF_EO_NONE;
    EXPECT_EQ(send(PF_Event_DRAG, press), PF_Err_NONE);
    EXPECT_EQ(event.evt_out_flags, PF_EO_HANDLED_EVENT);
  }
  EXPECT_TRUE(sameBytes(curve(), defaultCurve()));
  EXPECT_EQ(curveParam().uu.change_flags, PF_ChangeFlag_NONE);
  // Once it has moved, the point follows it everywhere, the press pixel included.
  const CurveGeometry geometry = curveGeometry(kFrame);
  // The second step returns to the press pixel, which now has to be stored and not skipped.
  for (const PF_Point to : {PF_Point{69, 115}, press}) {
    ASSERT_EQ(send(PF_Event_DRAG, to), PF_Err_NONE);
    const CurvePoint expected = screenToCurve(geometry, to);
    EXPECT_EQ(curve().p1.x, expected.x);
    EXPECT_EQ(curve().p1.y, expected.y);
  }
  EXPECT_EQ(curveParam().uu.change_flags, PF_ChangeFlag_CHANGED_VALUE);
  host.expectLocksBalanced();
}

// Positions outside the frame stand for a mouse dragged out of the control. For example x = 190
// maps to 184 / 188 = 0.979, beyond P2 at 0.66, so P1 stops at 0.64.
TEST_F(CurveEditor, DragsOfEachPointFollowTheClamps) {
  struct Case {
    const char* name;
    int32_t point;
    PF_Point to;
    int32_t coordinate;  // 0..7 in the stored order
    float expected;
  };
  const Case cases[] = {
      {"P0 right changes only y", 0, {150, 70}, 1, 0.5f},
      {"P0 above the plot", 0, {6, -40}, 1, 1.0f},
      {"P0 below the plot", 0, {6, 400}, 1, 0.0f},
      {"P1 past P2", 1, {190, 70}, 2, 0.66f - 0.02f},
      {"P1 left of the plot", 1, {-30, 70}, 2, 0.02f},
      {"P2 past P3", 2, {260, 70}, 4, 1.0f - 0.02f},
      {"P2 past P1", 2, {10, 70}, 4, 0.33f + 0.02f},
      {"P3 below the plot", 3, {194, 300}, 7, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setCurve(defaultCurve());
    ASSERT_EQ(drag(c.point, c.to), PF_Err_NONE);
    const AppearanceCurve moved = curve();
    EXPECT_EQ(curveCoordinate(moved, c.coordinate), c.expected);
    for (int32_t k = 0; k < 8; ++k) {
      // Coordinates 2n and 2n + 1 are x and y of point n, so k / 2 picks out the points that were
      // not dragged.
      if (k / 2 != c.point) {
        EXPECT_EQ(curveCoordinate(moved, k), curveCoordinate(defaultCurve(), k)) << k;
      }
    }
    // The curve keeps spanning x from 0 to 1, whichever point is dragged.
    EXPECT_EQ(curveCoordinate(moved, 0), 0.0f);
    EXPECT_EQ(curveCoordinate(moved, 6), 1.0f);
  }
  host.expectLocksBalanced();
}

TEST_F(CurveEditor, NarrowControlDragsStayFinite) {
  event.effect_win.current_frame = {10, 10, 16, 14};
  ASSERT_EQ(drag(2, {300, -300}), PF_Err_NONE);
  const AppearanceCurve moved = curve();
  EXPECT_EQ(moved.p2.x, 1.0f - 0.02f);
  EXPECT_EQ(moved.p2.y, 1.0f);
}

// Valid indices are 0 to 3, so 4 is the first one past the end. The index is rejected before any
// host call: there is neither a lock nor a log entry.
TEST_F(CurveEditor, DragWithoutAPointFromTheClickChangesNothing) {
  for (A_intptr_t refcon : {A_intptr_t{4}, A_intptr_t{1000}, A_intptr_t{-1}}) {
    SCOPED_TRACE(refcon);
    event.evt_out_flags = PF_EO_NONE;
    EXPECT_EQ(drag(static_cast<int32_t>(refcon), {100, 70}), PF_Err_NONE);
    EXPECT_EQ(event.evt_out_flags, PF_EO_NONE);
  }
  EXPECT_TRUE(sameBytes(curve(), defaultCurve()));
  EXPECT_EQ(curveParam().uu.change_flags, PF_ChangeFlag_NONE);
  EXPECT_EQ(host.totalLockCalls(), 0);
  EXPECT_TRUE(host.log.empty());
}

// The curve and its change flag are written before the redraw is requested, so without the app
// suite the edit is kept and the error comes afterwards. It leaves handleCurveEvent as a thrown
// PF_Err, and the lock has to be given back on that path too.
TEST_F(CurveEditor, DragWithoutTheAppSuiteThrowsAfterChangingTheCurve) {
  host.refusedSuites.insert(kPFAppSuite);
  try {
    drag(3, {194, 70});
    FAIL() << "no exception";
  } catch (PF_Err err) {
    EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
  }
  EXPECT_EQ(curve().p3.y, 0.5f);
  EXPECT_EQ(curveParam().uu.change_flags, PF_ChangeFlag_CHANGED_VALUE);
  host.expectLocksBalanced();
}

// (100, 70) is far from the four points and keeps the cursor it was given; (190, 9) is 5 pixels
// from P3 at (194, 6). The event stays unclaimed in both cases.
TEST_F(CurveEditor, CursorOverAPointBecomesCrosshairs) {
  event.evt_out_flags = PF_EO_NONE;
  event.u.adjust_cursor.set_cursor = PF_Cursor_ARROW;
  EXPECT_EQ(send(PF_Event_ADJUST_CURSOR, {100, 70}), PF_Err_NONE);
  EXPECT_EQ(event.u.adjust_cursor.set_cursor, PF_Cursor_ARROW);
  EXPECT_EQ(send(PF_Event_ADJUST_CURSOR, {190, 9}), PF_Err_NONE);
  EXPECT_EQ(event.u.adjust_cursor.set_cursor, PF_Cursor_CROSSHAIRS);
  EXPECT_EQ(event.evt_out_flags, PF_EO_NONE);
  host.expectLocksBalanced();
}

// The position is within reach of P1, so a click that slipped past the area check would change the
// flags and replace the 7 in the refcon. The lock count and the log show that these events end
// before the curve is looked at.
TEST_F(CurveEditor, EventsOutsideTheControlOrOfOtherKindsAreIgnored) {
  const PF_Point onP1{70, 110};
  struct Case {
    PF_EffectArea area;
    PF_EventType type;
  };
  const Case cases[] = {
      {PF_EA_NONE, PF_Event_DO_CLICK},         {PF_EA_PARAM_TITLE, PF_Event_DO_CLICK},
      {PF_EA_PARAM_TITLE, PF_Event_DRAW},      {PF_EA_NONE, PF_Event_ADJUST_CURSOR},
      {PF_EA_CONTROL, PF_Event_NEW_CONTEXT},   {PF_EA_CONTROL, PF_Event_ACTIVATE},
      {PF_EA_CONTROL, PF_Event_IDLE},          {PF_EA_CONTROL, PF_Event_KEYDOWN},
      {PF_EA_CONTROL, PF_Event_CLOSE_CONTEXT}, {PF_EA_CONTROL, static_cast<PF_EventType>(42)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.area) + "/" + std::to_string(c.type));
    event.effect_win.area = c.area;
    event.evt_out_flags = PF_EO_NONE;
    event.u.do_click.continue_refcon[0] = 7;
    EXPECT_EQ(send(c.type, onP1), PF_Err_NONE);
    EXPECT_EQ(event.evt_out_flags, PF_EO_NONE);
    EXPECT_EQ(event.u.do_click.continue_refcon[0], 7);
  }
  EXPECT_EQ(host.totalLockCalls(), 0);
  EXPECT_TRUE(host.log.empty());
}

// A handle that refuses its lock and a missing handle are treated alike: pointer events return no
// error, claim nothing and change nothing.
TEST_F(CurveEditor, MissingOrUnlockableCurveIgnoresPointerEvents) {
  host.handleRecord(handle).failLock = true;
  EXPECT_EQ(send(PF_Event_DO_CLICK, {70, 110}), PF_Err_NONE);
  EXPECT_EQ(drag(1, {100, 70}), PF_Err_NONE);
  EXPECT_EQ(send(PF_Event_ADJUST_CURSOR, {70, 110}), PF_Err_NONE);
  clearHandle();
  EXPECT_EQ(send(PF_Event_DO_CLICK, {70, 110}), PF_Err_NONE);
  EXPECT_EQ(drag(1, {100, 70}), PF_Err_NONE);
  EXPECT_EQ(send(PF_Event_ADJUST_CURSOR, {70, 110}), PF_Err_NONE);
  EXPECT_FALSE(event.u.do_click.send_drag);
  EXPECT_EQ(event.evt_out_flags, PF_EO_NONE);
  EXPECT_EQ(curveParam().uu.change_flags, PF_ChangeFlag_NONE);
  EXPECT_EQ(host.count("InvalidateRect"), 0);
}

// --- drawing ---

std::vector<std::string> drawbotCalls(const FakeCurveHost& host) {
  std::vector<std::string> calls;
  for (const std::string& fn : host.calls()) {
    // The curve's MoveTo and its 48 LineTo calls would swamp the expected lists; the full drawing
    // test checks them by their arguments.
    if (fn == "MoveTo" || fn == "LineTo") continue;
    calls.push_back(fn);
  }
  return calls;
}

// The custom-UI suite is held just for GetDrawingReference and goes back before the supplier and
// surface are fetched. The four Drawbot suites stay acquired until the drawing ends.
std::vector<std::string> acquireAll() {
  return {std::string("Acquire ") + kDRAWBOT_DrawSuite,
          std::string("Acquire ") + kDRAWBOT_SupplierSuite,
          std::string("Acquire ") + kDRAWBOT_SurfaceSuite,
          std::string("Acquire ") + kDRAWBOT_PathSuite,
          std::string("Acquire ") + kPFEffectCustomUISuite,
          "GetDrawingReference",
          std::string("Release ") + kPFEffectCustomUISuite,
          "GetSupplier",
          "GetSurface"};
}

// The suites go back in the order in which they were acquired, not in reverse.
std::vector<std::string> releaseDrawbot() {
  return {std::string("Release ") + kDRAWBOT_DrawSuite,
          std::string("Release ") + kDRAWBOT_SupplierSuite,
          std::string("Release ") + kDRAWBOT_SurfaceSuite,
          std::string("Release ") + kDRAWBOT_PathSuite};
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Pen and path exist by the time of StrokePath, so this sequence also holds when the stroke fails.
const std::vector<std::string> kCurveCalls = {"NewPen", "NewPath", "StrokePath", "ReleaseObject",
                                              "ReleaseObject"};
// Only the path is released per point, since the brush and pen are shared by all four.
const std::vector<std::string> kPointCalls = {"FillPath", "StrokePath", "ReleaseObject"};

std::vector<std::string> fullDraw() {
  std::vector<std::string> calls = concat({acquireAll(), {"PaintRect"}, kCurveCalls});
  calls.insert(calls.end(), {"NewBrush", "NewPen"});
  for (int j = 0; j < 4; ++j) {
    calls.insert(calls.end(), {"NewPath", "AddArc"});
    calls.insert(calls.end(), kPointCalls.begin(), kPointCalls.end());
  }
  calls.insert(calls.end(), {"ReleaseObject", "ReleaseObject"});
  return concat({calls, releaseDrawbot()});
}

TEST_F(CurveEditor, DrawPaintsBackgroundCurveAndPoints) {
  event.evt_out_flags = PF_EO_NONE;
  ASSERT_EQ(send(PF_Event_DRAW), PF_Err_NONE);
  EXPECT_EQ(event.evt_out_flags, PF_EO_HANDLED_EVENT);
  EXPECT_EQ(drawbotCalls(host), fullDraw());

  // The call order has been checked above; the log is now sorted by function to check arguments
  // and which object each call used.
  std::vector<const testing::HostCall*> pens, moves, lines, arcs, fills, strokes, releases;
  const testing::HostCall* background = nullptr;
  const testing::HostCall* brush = nullptr;
  for (const auto& call : host.log) {
    if (call.fn == "PaintRect") background = &call;
    if (call.fn == "NewBrush") brush = &call;
    if (call.fn == "NewPen") pens.push_back(&call);
    if (call.fn == "MoveTo") moves.push_back(&call);
    if (call.fn == "LineTo") lines.push_back(&call);
    if (call.fn == "AddArc") arcs.push_back(&call);
    if (call.fn == "FillPath") fills.push_back(&call);
    if (call.fn == "StrokePath") strokes.push_back(&call);
  }
  ASSERT_NE(background, nullptr);
  // Colour first, then left, top, width and height: the fill starts half a pixel in but keeps the
  // full frame size.
  EXPECT_EQ(background->args,
            (std::vector<float>{0.13f, 0.13f, 0.13f, 1.0f, 0.5f, 0.5f, 200, 140}));
  ASSERT_EQ(pens.size(), 2u);
  EXPECT_EQ(pens[0]->args, (std::vector<float>{0.35f, 0.75f, 1.0f, 1.0f, 1.5f}));
  EXPECT_EQ(pens[1]->args, (std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f, 1.0f}));
  ASSERT_NE(brush, nullptr);
  EXPECT_EQ(brush->args, (std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f}));

  // The curve: 49 points from P0 at (6, 134) to P3 at (194, 6) through B(0.5).
  ASSERT_EQ(moves.size(), 1u);
  ASSERT_EQ(lines.size(), 48u);
  EXPECT_EQ(moves[0]->args, (std::vector<float>{6.0f, 134.0f}));
  EXPECT_EQ(lines[47]->args, (std::vector<float>{194.0f, 6.0f}));
  // x of the curve's middle, with weights 1/8, 3/8, 3/8 and 1/8: P0 adds nothing and P3 adds
  // 0.125, in all 0.49625 or pixel 99.295. MoveTo is point 0, so lines[23] is point 24 of 48,
  // where t = 0.5. By symmetry y is 0.5 there, pixel 70.
  const double bx = 0.375 * 0.33 + 0.375 * 0.66 + 0.125;
  EXPECT_NEAR(lines[23]->args[0], 6.0 + bx * 188.0, 1e-3);
  EXPECT_NEAR(lines[23]->args[1], 70.0, 1e-3);
  // The default curve rises all the way, so x must grow and screen y must fall with each segment;
  // a repeated or swapped point breaks this.
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_GT(lines[i]->args[0], lines[i - 1]->args[0]);
    EXPECT_LT(lines[i]->args[1], lines[i - 1]->args[1]);
  }
  EXPECT_EQ(strokes[0]->object, moves[0]->object);
  EXPECT_EQ(strokes[0]->value, reinterpret_cast<long>(pens[0]->object));

  const float centres[4][2] = {{6, 134}, {68.04f, 114.8f}, {130.08f, 25.2f}, {194, 6}};
  ASSERT_EQ(arcs.size(), 4u);
  ASSERT_EQ(fills.size(), 4u);
  for (int j = 0; j < 4; ++j) {
    SCOPED_TRACE(j);
    EXPECT_NEAR(arcs[j]->args[0], centres[j][0], 1e-4);
    EXPECT_NEAR(arcs[j]->args[1], centres[j][1], 1e-4);
    EXPECT_EQ((std::vector<float>(arcs[j]->args.begin() + 2, arcs[j]->args.end())),
              (std::vector<float>{4.0f, 0.0f, 360.0f}));
    EXPECT_EQ(fills[j]->value, kDRAWBOT_FillType_Winding);
    EXPECT_EQ(fills[j]->object, arcs[j]->object);
    // strokes[0] belongs to the curve, so the outline of point j is stroke j + 1.
    EXPECT_EQ(strokes[j + 1]->object, arcs[j]->object);
    EXPECT_EQ(strokes[j + 1]->value, reinterpret_cast<long>(pens[1]->object));
  }

  EXPECT_EQ(host.drawbot.live(), 0);
  // The curve's pen and path, the shared brush and pen, and four point paths make eight.
  EXPECT_EQ(host.drawbot.released(), 8);
  host.expectLocksBalanced();
  host.expectSuitesReleased();
}

// A curve stored as NaN or infinite bytes (a project's 0xFF bytes, say) is drawn, hit and
// dragged as the default curve: the draw makes exactly the calls of the default curve.
TEST_F(CurveEditor, UnusableCurvesAreDrawnAndEditedAsTheDefault) {
  // Each call's function and arguments; the objects are new on every draw.
  auto drawn = [this] {
    std::vector<std::pair<std::string, std::vector<float>>> calls;
    for (const auto& call : host.log) calls.emplace_back(call.fn, call.args);
    return calls;
  };
  ASSERT_EQ(send(PF_Event_DRAW), PF_Err_NONE);
  const auto expected = drawn();
  // A draw of the background alone logs 14 calls, so this makes sure the comparisons below are
  // against a full drawing.
  ASSERT_GT(expected.size(), 50u);

  for (const float bad : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    AppearanceCurve broken = defaultCurve();
    // One bad coordinate is enough for the whole curve to be replaced by the default.
    broken.p2.y = bad;
    setCurve(broken);
    host.log.clear();
    ASSERT_EQ(send(PF_Event_DRAW), PF_Err_NONE);
    EXPECT_EQ(drawn(), expected);

    // P1 of the default curve sits at (70, 110): the click finds it, and the drag edits the
    // default curve.
    event.u.do_click.continue_refcon[0] = -1;
    EXPECT_EQ(send(PF_Event_DO_CLICK, {70, 110}), PF_Err_NONE);
    EXPECT_EQ(event.u.do_click.continue_refcon[0], 1);
    EXPECT_EQ(drag(1, {100, 70}), PF_Err_NONE);
    // The drag stores the whole default curve with P1 moved, so the bad P2.y is gone from the
    // block as well.
    AppearanceCurve edited = defaultCurve();
    edited.p1 = {0.5f, 0.5f};
    EXPECT_TRUE(sameBytes(curve(), edited));
  }
  host.expectLocksBalanced();
}

// Control rectangles whose sides lie more than 2^31 pixels apart (a host's value, however odd)
// still draw, with the background's size taken in float; the curve stays finite.
TEST_F(CurveEditor, DrawOfAnyControlRectangleGivesFiniteCoordinates) {
  const A_long big = std::numeric_limits<A_long>::max();
  const A_long small = std::numeric_limits<A_long>::min();
  // The first frame has sides 2^32 - 1 apart, the second is inside out and the third is empty.
  const PF_Rect frames[] = {{small, small, big, big}, {big, big, small, small}, {5, 7, 5, 7}};
  for (const PF_Rect& frame : frames) {
    SCOPED_TRACE(std::to_string(frame.left) + "," + std::to_string(frame.right));
    event.effect_win.current_frame = frame;
    host.log.clear();
    ASSERT_EQ(send(PF_Event_DRAW), PF_Err_NONE);
    int painted = 0;
    for (const auto& call : host.log) {
      for (const float v : call.args) EXPECT_TRUE(std::isfinite(v)) << call.fn;
      if (call.fn != "PaintRect") continue;
      ++painted;
      ASSERT_EQ(call.args.size(), 8u);
      // Each side is converted before the subtraction: 2^31 + 2^31 = 2^32 in float, where the
      // integer difference would overflow. The inside-out frame gives -2^32, passed on unchanged.
      EXPECT_EQ(call.args[6], float(frame.right) - float(frame.left));
      EXPECT_EQ(call.args[7], float(frame.bottom) - float(frame.top));
    }
    EXPECT_EQ(painted, 1);
  }
  host.expectLocksBalanced();
}

TEST_F(CurveEditor, DrawWithoutACurveDrawsOnlyTheBackground) {
  const std::vector<std::string> backgroundOnly =
      concat({acquireAll(), {"PaintRect"}, releaseDrawbot()});
  clearHandle();
  ASSERT_EQ(send(PF_Event_DRAW), PF_Err_NONE);
  EXPECT_EQ(drawbotCalls(host), backgroundOnly);

  host.log.clear();
  setCurve(defaultCurve());
  host.handleRecord(handle).failLock = true;
  ASSERT_EQ(send(PF_Event_DRAW), PF_Err_NONE);
  EXPECT_EQ(drawbotCalls(host), backgroundOnly);
  EXPECT_EQ(event.evt_out_flags, PF_EO_HANDLED_EVENT);
  // A lock that was refused must not be given back.
  EXPECT_EQ(host.handleRecord(handle).unlockCalls, 0);
  host.expectLocksBalanced();
  host.expectSuitesReleased();
}

// Each row fails one call and lists what may still follow: the release of objects already made,
// then of the suites. The injected error is what the event returns, and the event is claimed all
// the same.
TEST(CurveEditorDraw, FirstDrawbotErrorStopsDrawingButEveryObjectIsReleased) {
  const std::vector<std::string> opening = acquireAll();
  const std::vector<std::string> head = concat({acquireAll(), {"PaintRect"}});
  struct Case {
    const char* fn;
    int occurrence;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> pointsHead =
      concat({head, kCurveCalls, {"NewBrush", "NewPen", "NewPath", "AddArc"}});
  // The second FillPath belongs to the second point, so the three releases after it are that
  // point's path and the shared brush and pen. In the last row the curve's other object is still
  // released before drawing stops.
  const Case cases[] = {
      {"GetDrawingReference", 1,
       concat({std::vector<std::string>(opening.begin(), opening.end() - 2), releaseDrawbot()})},
      {"GetSurface", 1, concat({acquireAll(), releaseDrawbot()})},
      {"PaintRect", 1, concat({head, releaseDrawbot()})},
      {"NewPen", 1, concat({head, {"NewPen"}, releaseDrawbot()})},
      {"NewPath", 1, concat({head, {"NewPen", "NewPath", "ReleaseObject"}, releaseDrawbot()})},
      {"StrokePath", 1, concat({head, kCurveCalls, releaseDrawbot()})},
      {"FillPath", 2,
       concat({pointsHead,
               kPointCalls,
               {"NewPath", "AddArc", "FillPath", "ReleaseObject", "ReleaseObject", "ReleaseObject"},
               releaseDrawbot()})},
      {"AddArc", 1,
       concat({pointsHead, {"ReleaseObject", "ReleaseObject", "ReleaseObject"}, releaseDrawbot()})},
      // A release that fails first counts, and ends the drawing there.
      {"ReleaseObject", 1, concat({head, kCurveCalls, releaseDrawbot()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " #" + std::to_string(c.occurrence));
    // The host counts calls towards failOccurrence for as long as it lives, so each row needs a
    // new one.
    EditorRig rig;
    rig.host.failFn = c.fn;
    rig.host.failOccurrence = c.occurrence;
    rig.host.failError = 77;
    rig.event.evt_out_flags = PF_EO_NONE;
    EXPECT_EQ(rig.send(PF_Event_DRAW), 77);
    EXPECT_EQ(drawbotCalls(rig.host), c.expected);
    EXPECT_EQ(rig.event.evt_out_flags, PF_EO_HANDLED_EVENT);
    EXPECT_EQ(rig.host.drawbot.live(), 0);
    rig.host.expectLocksBalanced();
    rig.host.expectSuitesReleased();
  }
}

// Suites acquired before the refused one must go back. The error is returned here, while a drag
// without the app suite throws it.
TEST(CurveEditorDraw, MissingDrawbotSuiteReportsAndFails) {
  const char* suites[] = {kDRAWBOT_DrawSuite, kDRAWBOT_SupplierSuite, kDRAWBOT_SurfaceSuite,
                          kDRAWBOT_PathSuite};
  for (const char* refused : suites) {
    SCOPED_TRACE(refused);
    EditorRig rig;
    rig.host.refusedSuites.insert(refused);
    rig.host.out_data.out_flags = PF_OutFlag_CUSTOM_UI;
    EXPECT_EQ(rig.send(PF_Event_DRAW), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_STREQ(rig.host.out_data.return_msg, "Not able to acquire AEFX Suite.");
    // The message flag is added to out_flags, so the CUSTOM_UI bit set before the call has to
    // survive.
    EXPECT_EQ(rig.host.out_data.out_flags, PF_OutFlag_CUSTOM_UI | PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    EXPECT_EQ(rig.event.evt_out_flags, PF_EO_HANDLED_EVENT);
    EXPECT_EQ(rig.host.count("sprintf"), 1);
    EXPECT_EQ(rig.host.count("GetSupplier"), 0);
    EXPECT_EQ(rig.host.count("PaintRect"), 0);
    EXPECT_EQ(rig.host.count(std::string("Acquire ") + kPFEffectCustomUISuite), 0);
    EXPECT_EQ(rig.host.totalLockCalls(), 0);
    rig.host.expectSuitesReleased();
  }
}

// Unlike a missing Drawbot suite, this one does not end the drawing by itself. The message is set,
// then GetSupplier is called with a null reference and refuses it, so the result is that call's 99
// and not PF_Err_BAD_CALLBACK_PARAM.
TEST(CurveEditorDraw, MissingCustomUiSuiteLeavesTheReferenceEmpty) {
  EditorRig rig;
  rig.host.refusedSuites.insert(kPFEffectCustomUISuite);
  rig.host.nullDrawRefError = 99;
  EXPECT_EQ(rig.send(PF_Event_DRAW), 99);
  EXPECT_STREQ(rig.host.out_data.return_msg, "Not able to acquire AEFX Suite.");
  EXPECT_TRUE(rig.host.out_data.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
  EXPECT_EQ(rig.event.evt_out_flags, PF_EO_HANDLED_EVENT);
  ASSERT_EQ(rig.host.count("GetSupplier"), 1);
  for (const auto& call : rig.host.log) {
    if (call.fn == "GetSupplier") {
      EXPECT_EQ(call.object, nullptr);
    }
  }
  EXPECT_EQ(rig.host.count("GetSurface"), 0);
  EXPECT_EQ(rig.host.count("PaintRect"), 0);
  EXPECT_EQ(rig.host.drawbot.live(), 0);
  rig.host.expectLocksBalanced();
  rig.host.expectSuitesReleased();
}

}  // namespace
}  // namespace tarnu
