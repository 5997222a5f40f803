#pragma once

// Back-ends of the Drawbot suites. The module draws during PF_Cmd_EVENT through the four Drawbot
// suites; EffectInstance::event hands them the back-end given for that event. Every back-end
// keeps the list of calls it received (function, arguments, result), tracks the objects the
// module creates and releases, and lets a test make the k-th call of a function fail.
// RecordingDrawbot only records; CairoDrawbot (CairoDrawbot.h) also paints into an ARGB32 image.

#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "app/hostkit/World.h"
#include "platform/ae/Drawbot.h"

namespace tarnu::hostkit {

enum class DrawFn {
  GetSupplier,
  GetSurface,
  NewPen,
  NewBrush,
  NewPath,
  ReleaseObject,
  PaintRect,
  FillPath,
  StrokePath,
  MoveTo,
  LineTo,
  AddArc,
};

std::string_view drawFnName(DrawFn fn);

// Error answered for a null, unknown, released or wrongly typed object reference.
inline constexpr SPErr kDrawbotBadObject = PF_Err_BAD_CALLBACK_PARAM;

// One call as the module made it. Objects are numbered from 1 in creation order; fields a
// function does not take stay zero.
struct DrawCall {
  DrawFn fn{};
  SPErr result = 0;
  int object = 0;  // created (New*), released (ReleaseObject) or the path of Move/Line/AddArc
  int pen = 0;
  int brush = 0;
  int path = 0;
  DRAWBOT_ColorRGBA colour{};  // NewPen, NewBrush, PaintRect
  float size = 0;              // NewPen: width; AddArc: radius
  DRAWBOT_RectF32 rect{};      // PaintRect
  DRAWBOT_PointF32 point{};    // MoveTo, LineTo; AddArc: centre
  float startAngle = 0;        // AddArc, degrees
  float sweep = 0;             // AddArc, degrees
  DRAWBOT_FillType fill{};     // FillPath
};

class DrawbotBackend {
 public:
  DrawbotBackend();
  virtual ~DrawbotBackend();
  DrawbotBackend(const DrawbotBackend&) = delete;
  DrawbotBackend& operator=(const DrawbotBackend&) = delete;

  // What PF_GetDrawingReference hands out while this back-end serves an event.
  DRAWBOT_DrawRef drawRef();

  std::vector<DrawCall> calls() const;
  std::vector<DrawCall> calls(DrawFn fn) const;
  void clearCalls();
  int created() const;   // pens, brushes and paths created
  int released() const;  // ... and released
  int live() const { return created() - released(); }

  // The k-th (1-based, counted from now) call of fn answers err and does nothing.
  void failCall(DrawFn fn, int k, SPErr err);

  // Entry points of the suites (HostCallbacks.cpp); each records the call.
  SPErr getSupplier(DRAWBOT_DrawRef draw, DRAWBOT_SupplierRef* out);
  SPErr getSurface(DRAWBOT_DrawRef draw, DRAWBOT_SurfaceRef* out);
  SPErr newPen(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* colour, float size,
               DRAWBOT_PenRef* out);
  SPErr newBrush(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* colour,
                 DRAWBOT_BrushRef* out);
  SPErr newPath(DRAWBOT_SupplierRef supplier, DRAWBOT_PathRef* out);
  SPErr releaseObject(DRAWBOT_ObjectRef object);
  SPErr paintRect(DRAWBOT_SurfaceRef surface, const DRAWBOT_ColorRGBA* colour,
                  const DRAWBOT_RectF32* rect);
  SPErr fillPath(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_PathRef path,
                 DRAWBOT_FillType fill);
  SPErr strokePath(DRAWBOT_SurfaceRef surface, DRAWBOT_PenRef pen, DRAWBOT_PathRef path);
  SPErr moveTo(DRAWBOT_PathRef path, float x, float y);
  SPErr lineTo(DRAWBOT_PathRef path, float x, float y);
  SPErr addArc(DRAWBOT_PathRef path, const DRAWBOT_PointF32* centre, float radius, float startAngle,
               float sweep);

 protected:
  struct Segment {
    enum Kind { Move, Line, Arc } kind;
    float x, y;  // end point, or the arc's centre
    float radius, startAngle, sweep;
  };
  // What the painting back-ends implement; called with valid objects only.
  virtual void doPaintRect(const DRAWBOT_ColorRGBA&, const DRAWBOT_RectF32&) {}
  virtual void doFillPath(const DRAWBOT_ColorRGBA&, const std::vector<Segment>&, DRAWBOT_FillType) {
  }
  virtual void doStrokePath(const DRAWBOT_ColorRGBA&, float, const std::vector<Segment>&) {}

 private:
  enum class Kind { Draw, Supplier, Surface, Pen, Brush, Path };
  struct Object;
  Object* find(DRAWBOT_ObjectRef ref, Kind kind) const;
  bool takeFault(DrawFn fn, SPErr& err);
  SPErr finish(DrawCall& call, SPErr result);
  SPErr create(DrawCall& call, Kind kind, const DRAWBOT_ColorRGBA* colour, float size,
               DRAWBOT_ObjectRef* out);
  SPErr addSegment(DrawCall& call, DRAWBOT_PathRef path, const Segment& segment);

  mutable std::recursive_mutex mutex_;
  std::map<const void*, std::unique_ptr<Object>> objects_;
  Object* draw_ = nullptr;
  Object* supplier_ = nullptr;
  Object* surface_ = nullptr;
  int nextId_ = 1;
  int created_ = 0;
  int released_ = 0;
  std::map<DrawFn, int> callCounts_;
  std::map<DrawFn, std::map<int, SPErr>> faults_;
  std::vector<DrawCall> calls_;
};

// Records only.
class RecordingDrawbot : public DrawbotBackend {};

}  // namespace tarnu::hostkit
