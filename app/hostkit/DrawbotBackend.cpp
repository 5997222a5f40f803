/*
 * Serves the Drawbot suite calls of an effect: it hands out object references, records calls in a
 * log, and passes valid drawing on to the do... hooks of a derived back-end. A call typically
 * takes mutex_, notes its arguments in a DrawCall, lets takeFault() inject an error planned with
 * failCall(), checks its references, and ends in finish(), which logs the outcome. Pens, brushes
 * and paths live in objects_ from create() until releaseObject(); path segments gather in the path
 * object and are drawn only by a fill or stroke. The private helpers take no lock and rely on the
 * caller holding mutex_.
 */
#include "app/hostkit/DrawbotBackend.h"

#include "app/hostkit/HostError.h"

namespace tarnu::hostkit {

std::string_view drawFnName(DrawFn fn) {
  switch (fn) {
    case DrawFn::GetSupplier:
      return "GetSupplier";
    case DrawFn::GetSurface:
      return "GetSurface";
    case DrawFn::NewPen:
      return "NewPen";
    case DrawFn::NewBrush:
      return "NewBrush";
    case DrawFn::NewPath:
      return "NewPath";
    case DrawFn::ReleaseObject:
      return "ReleaseObject";
    case DrawFn::PaintRect:
      return "PaintRect";
    case DrawFn::FillPath:
      return "FillPath";
    case DrawFn::StrokePath:
      return "StrokePath";
    case DrawFn::MoveTo:
      return "MoveTo";
    case DrawFn::LineTo:
      return "LineTo";
    case DrawFn::AddArc:
      return "AddArc";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

// One record type stands behind every reference. Pens use colour and size, brushes colour, and
// paths the segment list. An id of 0 marks the three objects the host itself owns.
struct DrawbotBackend::Object {
  Kind kind = Kind::Path;
  int id = 0;
  DRAWBOT_ColorRGBA colour{};
  float size = 0;
  std::vector<Segment> path;
};

DrawbotBackend::DrawbotBackend() {
  auto add = [this](Kind kind) {
    auto object = std::make_unique<Object>();
    object->kind = kind;
    object->id = 0;
    Object* raw = object.get();
    // The raw address is both the map key and the reference given to the module; moving the
    // unique_ptr into the map does not change it.
    objects_.emplace(raw, std::move(object));
    return raw;
  };
  draw_ = add(Kind::Draw);
  supplier_ = add(Kind::Supplier);
  surface_ = add(Kind::Surface);
}

DrawbotBackend::~DrawbotBackend() = default;

DRAWBOT_DrawRef DrawbotBackend::drawRef() { return reinterpret_cast<DRAWBOT_DrawRef>(draw_); }

// Returns a copy, so the caller can walk it without the lock while further calls are logged.
std::vector<DrawCall> DrawbotBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<DrawCall> DrawbotBackend::calls(DrawFn fn) const {
  std::lock_guard lock(mutex_);
  std::vector<DrawCall> out;
  for (const DrawCall& call : calls_)
    if (call.fn == fn) out.push_back(call);
  return out;
}

// Empties the log alone. Call counts, planned faults, and live objects stay, so a fault set
// earlier still hits the same call.
void DrawbotBackend::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// Counts successful creations by the module, not the three host objects, so created() minus
// released() is the number of objects still held.
int DrawbotBackend::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

int DrawbotBackend::released() const {
  std::lock_guard lock(mutex_);
  return released_;
}

void DrawbotBackend::failCall(DrawFn fn, int k, SPErr err) {
  std::lock_guard lock(mutex_);
  // k counts from 1, the next counted call. After 3 calls, k = 1 stores key 4, which takeFault()
  // reaches on its next increment; k = 0 would name a call already past and never fire.
  faults_[fn][callCounts_[fn] + k] = err;
}

// The reference is used only as a lookup key and is not dereferenced, so a released or made-up one
// gives null. A live object of another kind gives null too.
DrawbotBackend::Object* DrawbotBackend::find(DRAWBOT_ObjectRef ref, Kind kind) const {
  auto it = objects_.find(ref);
  if (it == objects_.end() || it->second->kind != kind) return nullptr;
  return it->second.get();
}

// Counts the call and reports whether a fault was planned for that number. The fault is erased
// once taken, so it strikes a single time.
bool DrawbotBackend::takeFault(DrawFn fn, SPErr& err) {
  const int n = ++callCounts_[fn];
  auto byFn = faults_.find(fn);
  if (byFn == faults_.end()) return false;
  auto it = byFn->second.find(n);
  if (it == byFn->second.end()) return false;
  err = it->second;
  byFn->second.erase(it);
  return true;
}

// Logs a copy, so the fields of call have to be filled in before this point.
SPErr DrawbotBackend::finish(DrawCall& call, SPErr result) {
  call.result = result;
  calls_.push_back(call);
  return result;
}

SPErr DrawbotBackend::getSupplier(DRAWBOT_DrawRef draw, DRAWBOT_SupplierRef* out) {
  std::lock_guard lock(mutex_);
  DrawCall call{DrawFn::GetSupplier};
  // Nulled before anything can fail, so the module never keeps an old reference after an error.
  if (out) *out = nullptr;
  SPErr err = 0;
  // A planned fault is looked up before the arguments are checked, so its error wins over
  // kDrawbotBadObject.
  if (takeFault(call.fn, err)) return finish(call, err);
  if (!out || !find(draw, Kind::Draw)) return finish(call, kDrawbotBadObject);
  *out = reinterpret_cast<DRAWBOT_SupplierRef>(supplier_);
  return finish(call, 0);
}

SPErr DrawbotBackend::getSurface(DRAWBOT_DrawRef draw, DRAWBOT_SurfaceRef* out) {
  std::lock_guard lock(mutex_);
  DrawCall call{DrawFn::GetSurface};
  if (out) *out = nullptr;
  SPErr err = 0;
  if (takeFault(call.fn, err)) return finish(call, err);
  if (!out || !find(draw, Kind::Draw)) return finish(call, kDrawbotBadObject);
  *out = reinterpret_cast<DRAWBOT_SurfaceRef>(surface_);
  return finish(call, 0);
}

// Shared by newPen(), newBrush() and newPath(), which have checked the supplier and hold the lock.
// Colour may be null only for a path.
SPErr DrawbotBackend::create(DrawCall& call, Kind kind, const DRAWBOT_ColorRGBA* colour, float size,
                             DRAWBOT_ObjectRef* out) {
  if (colour) call.colour = *colour;
  call.size = size;
  if (out) *out = nullptr;
  SPErr err = 0;
  if (takeFault(call.fn, err)) return finish(call, err);
  if (!out || (kind != Kind::Path && !colour)) return finish(call, kDrawbotBadObject);
  auto object = std::make_unique<Object>();
  object->kind = kind;
  // Addresses may be reused after a release, but ids keep counting up, so log entries can still
  // tell two objects apart.
  object->id = nextId_++;
  if (colour) object->colour = *colour;
  object->size = size;
  call.object = object->id;
  *out = reinterpret_cast<DRAWBOT_ObjectRef>(object.get());
  // The address is read before the pointer is moved out, because std::move is only a cast and
  // emplace does the actual move later.
  objects_.emplace(object.get(), std::move(object));
  ++created_;
  return finish(call, 0);
}

SPErr DrawbotBackend::newPen(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* colour,
                             float size, DRAWBOT_PenRef* out) {
  std::lock_guard lock(mutex_);
  DrawCall call{DrawFn::NewPen};
  if (!find(supplier, Kind::Supplier)) {
    // create() is not reached here, so the output is nulled and the arguments are noted for the
    // log in this branch.
    if (out) *out = nullptr;
    if (colour) call.colour = *colour;
    call.size = size;
    return finish(call, kDrawbotBadObject);
  }
  return create(call, Kind::Pen, colour, size, out);
}

SPErr DrawbotBackend::newBrush(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* colour,
                               DRAWBOT_BrushRef* out) {
  std::lock_guard lock(mutex_);
  DrawCall call{DrawFn::NewBrush};
  if (!find(supplier, Kind::Supplier)) {
    if (out) *out = nullptr;
    if (colour) call.colour = *colour;
    return finish(call, kDrawbotBadObject);
  }
  return create(call, Kind::Brush, colour, 0, out);
}

SPErr DrawbotBackend::newPath(DRAWBOT_SupplierRef supplier, DRAWBOT_PathRef* out) {
  std::lock_guard lock(mutex_);
  DrawCall call{DrawFn::NewPath};
  if (!find(supplier, Kind::Supplier)) {
    if (out) *out = nullptr;
    return finish(call, kDrawbotBadObject);
  }
  return create(call, Kind::Path, nullptr, 0, out);
}

SPErr DrawbotBackend::releaseObject(DRAWBOT_ObjectRef ref) {
  std::lock_guard lock(mutex_);
  DrawCall call{DrawFn::ReleaseObject};
  auto it = objects_.find(ref);
  // A nonzero id separates what the module created from the host's own objects.
  const bool created = it != objects_.end() && it->second->id != 0;
  if (created) call.object = it->second->id;
  SPErr err = 0;
  if (takeFault(call.fn, err)) return finish(call, err);
  // The draw reference, supplier and surface belong to the host and are never released.
  if (!created) return finish(call, kDrawbotBadObject);
  // Destroys the object, so its id was copied into call beforehand. A second release of the same
  // reference finds nothing and is refused.
  objects_.erase(it);
  ++released_;
  return finish(call, 0);
}

SPErr DrawbotBackend::paintRect(DRAWBOT_SurfaceRef surface, const DRAWBOT_ColorRGBA* colour,
                                const DRAWBOT_RectF32* rect) {
  std::lock_guard lock(mutex_);
  DrawCall call{DrawFn::PaintRect};
  if (colour) call.colour = *colour;
  if (rect) call.rect = *rect;
  SPErr err = 0;
  if (takeFault(call.fn, err)) return finish(call, err);
  if (!find(surface, Kind::Surface) || !colour || !rect) return finish(call, kDrawbotBadObject);
  // The hook runs with mutex_ held, which keeps painting in the same order as the log. The entry
  // is added once it returns.
  doPaintRect(*colour, *rect);
  return finish(call, 0);
}

SPErr DrawbotBackend::fillPath(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brushRef,
                               DRAWBOT_PathRef pathRef, DRAWBOT_FillType fill) {
  std::lock_guard lock(mutex_);
  DrawCall call{DrawFn::FillPath};
  Object* brush = find(brushRef, Kind::Brush);
  Object* path = find(pathRef, Kind::Path);
  // An id of 0 in the log means the reference named no live brush; the same goes for the path
  // below.
  call.brush = brush ? brush->id : 0;
  call.path = path ? path->id : 0;
  call.fill = fill;
  SPErr err = 0;
  if (takeFault(call.fn, err)) return finish(call, err);
  const bool fillKnown = fill == kDRAWBOT_FillType_EvenOdd || fill == kDRAWBOT_FillType_Winding;
  if (!find(surface, Kind::Surface) || !brush || !path || !fillKnown)
    return finish(call, kDrawbotBadObject);
  // The hook gets the segments at once, so the brush and path may be released straight after this
  // call.
  doFillPath(brush->colour, path->path, fill);
  return finish(call, 0);
}

SPErr DrawbotBackend::strokePath(DRAWBOT_SurfaceRef surface, DRAWBOT_PenRef penRef,
                                 DRAWBOT_PathRef pathRef) {
  std::lock_guard lock(mutex_);
  DrawCall call{DrawFn::StrokePath};
  Object* pen = find(penRef, Kind::Pen);
  Object* path = find(pathRef, Kind::Path);
  call.pen = pen ? pen->id : 0;
  call.path = path ? path->id : 0;
  SPErr err = 0;
  if (takeFault(call.fn, err)) return finish(call, err);
  if (!find(surface, Kind::Surface) || !pen || !path) return finish(call, kDrawbotBadObject);
  // The size given to newPen() becomes the line width here.
  doStrokePath(pen->colour, pen->size, path->path);
  return finish(call, 0);
}

// The common end of moveTo(), lineTo() and addArc(). The segment is appended only after the fault
// and path checks, so a failed call leaves the path as it was.
SPErr DrawbotBackend::addSegment(DrawCall& call, DRAWBOT_PathRef pathRef, const Segment& segment) {
  Object* path = find(pathRef, Kind::Path);
  call.object = call.path = path ? path->id : 0;
  SPErr err = 0;
  if (takeFault(call.fn, err)) return finish(call, err);
  if (!path) return finish(call, kDrawbotBadObject);
  path->path.push_back(segment);
  return finish(call, 0);
}

SPErr DrawbotBackend::moveTo(DRAWBOT_PathRef path, float x, float y) {
  std::lock_guard lock(mutex_);
  DrawCall call{DrawFn::MoveTo};
  call.point = {x, y};
  return addSegment(call, path, Segment{Segment::Move, x, y, 0, 0, 0});
}

SPErr DrawbotBackend::lineTo(DRAWBOT_PathRef path, float x, float y) {
  std::lock_guard lock(mutex_);
  DrawCall call{DrawFn::LineTo};
  call.point = {x, y};
  return addSegment(call, path, Segment{Segment::Line, x, y, 0, 0, 0});
}

SPErr DrawbotBackend::addArc(DRAWBOT_PathRef path, const DRAWBOT_PointF32* centre, float radius,
                             float startAngle, float sweep) {
  std::lock_guard lock(mutex_);
  DrawCall call{DrawFn::AddArc};
  if (centre) call.point = *centre;
  call.size = radius;
  call.startAngle = startAngle;
  call.sweep = sweep;
  // Written as a negated comparison so that a NaN radius is refused along with negative ones; a
  // radius of 0 is accepted. A null centre cannot be turned into a segment, so this branch repeats
  // the logging and fault steps of addSegment().
  if (!centre || !(radius >= 0)) {
    Object* p = find(path, Kind::Path);
    call.object = call.path = p ? p->id : 0;
    SPErr err = 0;
    if (takeFault(call.fn, err)) return finish(call, err);
    return finish(call, kDrawbotBadObject);
  }
  return addSegment(call, path,
                    Segment{Segment::Arc, centre->x, centre->y, radius, startAngle, sweep});
}

}  // namespace tarnu::hostkit
