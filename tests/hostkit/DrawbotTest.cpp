/*
 * Sends draw, click, drag and cursor events through an EffectInstance to the fake module and
 * checks what reaches the drawing back end and what comes back. The fixture makes a host and a
 * fully set up instance for each test; draw() then builds one draw event and hands it over with
 * the back end. RecordingDrawbot lists the calls, can be told to fail one, and counts objects made
 * and released. CairoDrawbot, where it is built in, paints pixels that are compared with the
 * geometry of the fake's drawing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <tuple>

#include "app/hostkit/DrawbotBackend.h"
#if TARNU_HOSTKIT_CAIRO
#include "app/hostkit/CairoDrawbot.h"
#endif
#include "app/hostkit/EffectInstance.h"
#include "app/hostkit/Events.h"
#include "tests/hostkit/FakeEffect.h"

namespace tarnu::hostkit {
namespace {

using namespace fake;

class DrawbotTest : public ::testing::Test {
 protected:
  // The knobs are global to the fake module, so they are reset before its entry point is used.
  void SetUp() override {
    resetKnobs();
    fx = std::make_unique<EffectInstance>(host, Module::fromEntry(fake::EffectMain));
    ASSERT_EQ(fx->setup(), PF_Err_NONE);
  }

  // The handled flag is expected even when the drawing fails, because the fake sets it before its
  // first call that can fail.
  PF_Err draw(DrawbotBackend* backend, const PF_Rect& frame) {
    PF_EventExtra extra = makeDrawEvent(kCurve, frame);
    const PF_Err err = fx->event(extra, backend);
    EXPECT_EQ(extra.evt_out_flags, PF_EO_HANDLED_EVENT);
    return err;
  }

  // The host is declared before the instance that uses it: members are destroyed in reverse order,
  // so the instance goes first.
  Host host;
  std::unique_ptr<EffectInstance> fx;
};

std::vector<DrawFn> functions(const std::vector<DrawCall>& calls) {
  std::vector<DrawFn> fns;
  for (const DrawCall& call : calls) fns.push_back(call.fn);
  return fns;
}

bool sameColour(const DRAWBOT_ColorRGBA& a, const DRAWBOT_ColorRGBA& b) {
  return std::tie(a.red, a.green, a.blue, a.alpha) == std::tie(b.red, b.green, b.blue, b.alpha);
}

TEST_F(DrawbotTest, RecordingBackEndListsEveryCallWithItsArguments) {
  RecordingDrawbot drawbot;
  ASSERT_EQ(draw(&drawbot, {10, 20, 110, 80}), PF_Err_NONE);
  using F = DrawFn;
  const std::vector<DrawCall> calls = drawbot.calls();
  // The line's path and pen are released before the brush is made; the dot's path and brush go at
  // the end.
  EXPECT_EQ(functions(calls),
            (std::vector<DrawFn>{F::GetSupplier, F::GetSurface, F::PaintRect, F::NewPen, F::NewPath,
                                 F::MoveTo, F::LineTo, F::StrokePath, F::ReleaseObject,
                                 F::ReleaseObject, F::NewBrush, F::NewPath, F::AddArc, F::FillPath,
                                 F::ReleaseObject, F::ReleaseObject}));
  for (const DrawCall& call : calls) EXPECT_EQ(call.result, 0) << drawFnName(call.fn);

  const DrawCall& paint = calls[2];
  EXPECT_TRUE(sameColour(paint.colour, kBackground));
  // The frame runs from (10, 20) to (110, 80), which gives a width of 100 and a height of 60. The
  // line keeps 2 units inside it, from (12, 22) to (108, 78), and the dot sits at its centre, (60,
  // 50).
  EXPECT_EQ(std::tie(paint.rect.left, paint.rect.top, paint.rect.width, paint.rect.height),
            std::make_tuple(10.0f, 20.0f, 100.0f, 60.0f));
  const DrawCall& pen = calls[3];
  EXPECT_TRUE(sameColour(pen.colour, kLineColour));
  EXPECT_EQ(pen.size, 2.0f);
  const DrawCall& path = calls[4];
  EXPECT_EQ(calls[5].path, path.object);
  EXPECT_EQ(std::tie(calls[5].point.x, calls[5].point.y), std::make_tuple(12.0f, 22.0f));
  EXPECT_EQ(std::tie(calls[6].point.x, calls[6].point.y), std::make_tuple(108.0f, 78.0f));
  EXPECT_EQ(calls[7].pen, pen.object);
  EXPECT_EQ(calls[7].path, path.object);
  EXPECT_EQ(calls[8].object, path.object);
  EXPECT_EQ(calls[9].object, pen.object);
  const DrawCall& arc = calls[12];
  EXPECT_EQ(std::tie(arc.point.x, arc.point.y, arc.size, arc.startAngle, arc.sweep),
            std::make_tuple(60.0f, 50.0f, kDotRadius, 0.0f, 360.0f));
  EXPECT_EQ(calls[13].fill, kDRAWBOT_FillType_Winding);
  EXPECT_EQ(calls[13].brush, calls[10].object);
  EXPECT_EQ(calls[13].path, calls[11].object);

  // Pen, line path, brush and dot path make four; supplier and surface aren't counted as created.
  EXPECT_EQ(drawbot.created(), 4);
  EXPECT_EQ(drawbot.released(), 4);
  EXPECT_EQ(host.suites().outstanding(), 0);
  EXPECT_EQ(host.diagnostics().count(), 0u);
}

TEST_F(DrawbotTest, ForcedFailureOfTheKthCallStopsTheDrawingAndReachesTheModule) {
  struct Case {
    DrawFn fn;
    int k;
    int createdAfter;  // objects made before the drawing stopped
  };
  // k counts calls of the one function. The second NewPath is the dot's, by which time pen, line
  // path and brush exist, hence 3; a failing FillPath comes after all four objects.
  const Case cases[] = {
      {DrawFn::GetSupplier, 1, 0}, {DrawFn::PaintRect, 1, 0}, {DrawFn::NewPath, 1, 1},
      {DrawFn::StrokePath, 1, 2},  {DrawFn::NewPath, 2, 3},   {DrawFn::FillPath, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(drawFnName(c.fn)) + " #" + std::to_string(c.k));
    RecordingDrawbot drawbot;
    drawbot.failCall(c.fn, c.k, 4321);
    EXPECT_EQ(draw(&drawbot, {0, 0, 50, 40}), 4321);
    const std::vector<DrawCall> failed = drawbot.calls(c.fn);
    // The failing call is itself recorded, and no further call of that function follows it.
    ASSERT_EQ(int(failed.size()), c.k);
    EXPECT_EQ(failed.back().result, 4321);
    EXPECT_EQ(drawbot.created(), c.createdAfter);
    // The fake releases what it made even after an error, so nothing stays alive.
    EXPECT_EQ(drawbot.live(), 0);
  }
}

TEST_F(DrawbotTest, FailureIsCountedFromWhenItIsSet) {
  RecordingDrawbot drawbot;
  ASSERT_EQ(draw(&drawbot, {0, 0, 50, 40}), PF_Err_NONE);
  // The drawing before this already called PaintRect once, so the 1 means the next call from here.
  // The failure is used up by that call, and the third drawing succeeds.
  drawbot.failCall(DrawFn::PaintRect, 1, 55);
  EXPECT_EQ(draw(&drawbot, {0, 0, 50, 40}), 55);
  EXPECT_EQ(draw(&drawbot, {0, 0, 50, 40}), PF_Err_NONE);
}

TEST_F(DrawbotTest, BadObjectReferencesAreRefused) {
  RecordingDrawbot drawbot;
  DRAWBOT_SupplierRef supplier = nullptr;
  DRAWBOT_SurfaceRef surface = nullptr;
  ASSERT_EQ(drawbot.getSupplier(drawbot.drawRef(), &supplier), 0);
  ASSERT_EQ(drawbot.getSurface(drawbot.drawRef(), &surface), 0);
  const DRAWBOT_ColorRGBA white = {1, 1, 1, 1};
  DRAWBOT_PenRef pen = nullptr;
  DRAWBOT_PathRef path = nullptr;
  ASSERT_EQ(drawbot.newPen(supplier, &white, 1, &pen), 0);
  ASSERT_EQ(drawbot.newPath(supplier, &path), 0);

  // A refused call also clears its result, so the supplier obtained above is gone from the
  // variable.
  EXPECT_EQ(drawbot.getSupplier(surface, &supplier), kDrawbotBadObject);
  EXPECT_EQ(supplier, nullptr);
  // A pen stands where a brush belongs, and in the next call path and pen are swapped. The
  // compiler accepts both, so the back end has to check the kind of object at run time.
  EXPECT_EQ(drawbot.fillPath(surface, pen, path, kDRAWBOT_FillType_Winding), kDrawbotBadObject);
  EXPECT_EQ(drawbot.strokePath(surface, path, pen), kDrawbotBadObject);
  EXPECT_EQ(drawbot.releaseObject(surface), kDrawbotBadObject);
  EXPECT_EQ(drawbot.releaseObject(nullptr), kDrawbotBadObject);
  // The first release is accepted; after it the same reference is refused for releasing, building
  // and stroking alike.
  EXPECT_EQ(drawbot.releaseObject(path), 0);
  EXPECT_EQ(drawbot.releaseObject(path), kDrawbotBadObject);
  EXPECT_EQ(drawbot.moveTo(path, 1, 1), kDrawbotBadObject);
  EXPECT_EQ(drawbot.strokePath(surface, pen, path), kDrawbotBadObject);
  // Refused calls don't count. The pen is still alive here, so one release stands against two
  // objects.
  EXPECT_EQ(drawbot.created(), 2);
  EXPECT_EQ(drawbot.released(), 1);
}

TEST_F(DrawbotTest, EventWithoutABackEndHasNoDrawingReference) {
  EXPECT_EQ(draw(nullptr, {0, 0, 50, 40}), kDrawbotBadObject);
  EXPECT_EQ(host.suites().outstanding(), 0);
}

#if TARNU_HOSTKIT_CAIRO
TEST_F(DrawbotTest, CairoBackEndPaintsTheControl) {
  CairoDrawbot canvas(60, 40);
  ASSERT_EQ(draw(&canvas, {0, 0, 60, 40}), PF_Err_NONE);
  // Each channel may be off by one, which leaves room for rounding to 8 bits.
  auto near = [](const PF_Pixel8& p, int r, int g, int b) {
    return p.alpha == 255 && std::abs(p.red - r) <= 1 && std::abs(p.green - g) <= 1 &&
           std::abs(p.blue - b) <= 1;
  };
  EXPECT_TRUE(near(canvas.pixel(1, 38), 51, 102, 153));  // background
  EXPECT_TRUE(near(canvas.pixel(30, 20), 0, 255, 0));    // inside the dot
  EXPECT_TRUE(near(canvas.pixel(30, 20 + 4), 0, 255, 0));
  EXPECT_TRUE(near(canvas.pixel(30, 20 + 9), 51, 102, 153));  // beyond the dot
  // The stroke from (2, 2) to (58, 38) crosses column 10 near y = 7.
  int reddest = 0;
  // At x = 10 the line is at 2 + 8 * 36 / 56, about 7.1. Smoothing can spread the stroke over
  // several rows, so the reddest pixel around that height is taken.
  for (int y = 4; y <= 10; ++y) reddest = std::max(reddest, int(canvas.pixel(10, y).red));
  EXPECT_GT(reddest, 200);

  // The process id keeps test runs going on at the same time from using the same file.
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("hostkit-drawbot-" + std::to_string(::getpid()) + ".png");
  canvas.savePng(file);
  EXPECT_GT(std::filesystem::file_size(file), 0u);
  const World saved = readPng(file);
  // The file is removed before the comparisons, since a failing ASSERT leaves the test at once.
  std::filesystem::remove(file);
  ASSERT_EQ(saved.width(), 60);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      const PF_Pixel8 a = saved.pixel8(x, y), b = canvas.pixel(x, y);
      ASSERT_EQ(std::tie(a.alpha, a.red, a.green, a.blue),
                std::tie(b.alpha, b.red, b.green, b.blue));
    }
}

TEST_F(DrawbotTest, CairoOriginMovesTheControlOntoTheImage) {
  CairoDrawbot atZero(60, 40);
  // The origin is subtracted from the drawing's coordinates: the frame from (100, 50) to (160, 90)
  // lands on the same 60 by 40 pixels as the one at zero.
  CairoDrawbot shifted(60, 40, {100, 50});
  ASSERT_EQ(draw(&atZero, {0, 0, 60, 40}), PF_Err_NONE);
  ASSERT_EQ(draw(&shifted, {100, 50, 160, 90}), PF_Err_NONE);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      const PF_Pixel8 a = atZero.pixel(x, y), b = shifted.pixel(x, y);
      ASSERT_EQ(std::tie(a.alpha, a.red, a.green, a.blue),
                std::tie(b.alpha, b.red, b.green, b.blue));
    }
}

#endif

TEST_F(DrawbotTest, ClickDragAndCursorEventsCarryTheirRecords) {
  const PF_Rect frame = {0, 0, 120, 80};
  PF_EventExtra click = makeClickEvent(kCurve, frame, {30, 30});
  ASSERT_EQ(fx->event(click), PF_Err_NONE);
  EXPECT_EQ(click.contextH, fx->contextHandle());
  EXPECT_EQ(click.u.do_click.continue_refcon[0], 7);
  EXPECT_TRUE(click.u.do_click.send_drag);

  // The drag is built from the answered click, so it carries the 7 in continue_refcon that the
  // fake looks for before it acts.
  PF_EventExtra drag = makeDragEvent(click, {40, 10});
  EXPECT_EQ(drag.e_type, PF_Event_DRAG);
  ASSERT_EQ(fx->event(drag), PF_Err_NONE);
  EXPECT_EQ(drag.evt_out_flags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
  EXPECT_EQ(fx->lastChangedParams(), std::vector<int>{kCurve});
  std::vector<std::uint8_t> bytes;
  ASSERT_EQ(fx->arbitraryData(kCurve).flatten(fx->arbitrary(kCurve), bytes), PF_Err_NONE);
  Curve curve{};
  std::memcpy(&curve, bytes.data(), sizeof(curve));
  // The drag's horizontal position 40 divided by 100 gives 0.4.
  EXPECT_FLOAT_EQ(curve.a, 0.4f);

  ASSERT_EQ(fx->invalidations().size(), 1u);
  const Invalidation inv = fx->invalidations()[0];
  EXPECT_EQ(inv.context, fx->contextHandle());
  EXPECT_EQ(std::tie(inv.rect.left, inv.rect.top, inv.rect.right, inv.rect.bottom),
            std::make_tuple(0, 0, 120, 80));

  PF_EventExtra cursor = makeCursorEvent(kCurve, frame, {5, 5});
  ASSERT_EQ(fx->event(cursor), PF_Err_NONE);
  EXPECT_EQ(cursor.u.adjust_cursor.set_cursor, PF_Cursor_CROSSHAIRS);
  EXPECT_EQ(host.diagnostics().count(), 0u);
}

}  // namespace
}  // namespace tarnu::hostkit
