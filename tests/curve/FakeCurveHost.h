/*
 * Turns the calls made by the code under test into data that a test can read. The constructor
 * fills the suite tables with static functions and hooks them into in_data; acquireSuite hands the
 * tables out, and the functions find their object again through h(). Most Drawbot calls are
 * recorded, then checked against the configured failure, then passed to the recording backend,
 * while a release reaches the backend before it can fail. Lock and unlock calls are counted in the
 * handle's FakeHandle and do not appear in the log. Failures have to be configured before the
 * calls they concern.
 */
#pragma once

// A small stand-in for the host as the curve callbacks and the curve editor see it: the basic
// suite, handle callbacks that count locks, the ANSI, handle, custom-UI and app suites, and the
// Drawbot suites served by hostkit's RecordingDrawbot (its objects, their checks and counts).
// Every call, Drawbot or not, goes into one log in the order made, and any of them can be made
// to fail. Host callbacks are plain function pointers, so the one live FakeCurveHost is reached
// through a global.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/hostkit/DrawbotBackend.h"
#include "curve/AppearanceCurve.h"
#include "platform/ae/EffectSuites.h"

namespace tarnu::testing {

// The handle is the address of a member, so a record must stay where it was allocated for as long
// as its handle is in use. Resizing bytes would leave master pointing at the old block.
struct FakeHandle {
  void* master = nullptr;  // the handle is &master
  std::vector<unsigned char> bytes;
  int lockCalls = 0;
  int grantedLocks = 0;  // locks that yielded the block
  int unlockCalls = 0;
  bool failLock = false;
  bool disposed = false;
  bool madeByModule = false;  // through host_new_handle, not by the test
};

// One recorded host call: the function, its float arguments, and an object or integer argument.
struct HostCall {
  std::string fn;
  std::vector<float> args;
  DRAWBOT_ObjectRef object = nullptr;
  long value = 0;
};

class FakeCurveHost;
inline FakeCurveHost* gFakeHost = nullptr;

class FakeCurveHost {
 public:
  // --- configuration ---
  std::set<std::string> refusedSuites;  // AcquireSuite fails for these
  // Affects both routes by which the module makes handles, but not makeHandle; the route counters
  // still go up.
  bool failNewHandle = false;
  // Read when a handle is allocated, so it also applies to handles the test makes, and changing it
  // later leaves existing handles alone.
  bool failLockOfNewHandles = false;
  // Fail the n-th (1-based) call of a Drawbot function (or GetDrawingReference) with this
  // error; the call then does nothing, except that a failed ReleaseObject still lets go.
  std::string failFn;
  int failOccurrence = 1;
  SPErr failError = 77;
  SPErr nullDrawRefError = 99;  // what GetSupplier/GetSurface answer for an empty reference

  // --- records ---
  std::vector<HostCall> log;
  // A release without an acquire makes the count negative, which expectSuitesReleased reports just
  // like a missing release.
  std::map<std::string, int> acquired;  // per suite name: acquires minus releases
  int suiteNewHandleCalls = 0;
  int utilsNewHandleCalls = 0;
  std::vector<PF_Handle> disposedHandles;
  hostkit::RecordingDrawbot drawbot;  // live() and released() count pens, brushes and paths

  PF_InData in_data{};
  PF_OutData out_data{};

  // Keeps the host that was live before, so hosts can be nested if they are destroyed in reverse
  // order. The tables hold no object pointer; the static functions act on whichever host is live
  // at the time of the call.
  FakeCurveHost() : previous_(gFakeHost) {
    gFakeHost = this;
    basic_.AcquireSuite = &acquireSuite;
    basic_.ReleaseSuite = &releaseSuite;
    utils_.host_new_handle = &utilsNewHandle;
    // The handle suite below gets the same lock, unlock and dispose functions, so the counts do
    // not depend on the route taken. Creation has one function per route, which lets a test tell
    // them apart.
    utils_.host_lock_handle = &lockHandle;
    utils_.host_unlock_handle = &unlockHandle;
    utils_.host_dispose_handle = &disposeHandle;
    in_data.utils = &utils_;
    in_data.pica_basicP = &basic_;
    handleSuite_.host_new_handle = &suiteNewHandle;
    handleSuite_.host_lock_handle = &lockHandle;
    handleSuite_.host_unlock_handle = &unlockHandle;
    handleSuite_.host_dispose_handle = &disposeHandle;
    handleSuite_.host_get_handle_size = &handleSize;
    ansi_.sprintf = &ansiSprintf;
    customUI_.PF_GetDrawingReference = &getDrawingReference;
    app_.PF_InvalidateRect = &invalidateRect;
    draw_ = {&getSupplier, &getSurface};
    supplier_.NewPen = &newPen;
    supplier_.NewBrush = &newBrush;
    supplier_.NewPath = &newPath;
    supplier_.ReleaseObject = &releaseObject;
    surface_.PaintRect = &paintRect;
    surface_.FillPath = &fillPath;
    surface_.StrokePath = &strokePath;
    path_.MoveTo = &moveTo;
    path_.LineTo = &lineTo;
    path_.AddArc = &addArc;
  }
  ~FakeCurveHost() { gFakeHost = previous_; }
  // in_data points at members of this object and gFakeHost at the object itself; a copy would keep
  // pointing into the original.
  FakeCurveHost(const FakeCurveHost&) = delete;
  FakeCurveHost& operator=(const FakeCurveHost&) = delete;

  // Goes straight to allocate, so the handle is not marked as the module's and failNewHandle does
  // not apply.
  PF_Handle makeHandle(const void* bytes, size_t size) {
    PF_Handle h = allocate(size);
    std::memcpy(handleRecord(h).bytes.data(), bytes, size);
    return h;
  }
  PF_Handle makeCurveHandle(const AppearanceCurve& curve) {
    return makeHandle(&curve, sizeof curve);
  }

  // Throws for a null or foreign handle. Disposed handles keep their record, so a later use of one
  // is still recognised and can be reported.
  FakeHandle& handleRecord(PF_Handle h) {
    auto it = handles_.find(h);
    if (it == handles_.end()) throw std::logic_error("unknown handle");
    return *it->second;
  }
  bool knows(PF_Handle h) const { return handles_.count(h) != 0; }
  // Handles the module made and has not disposed of.
  int liveModuleHandles() const {
    int n = 0;
    for (const auto& [handle, rec] : handles_) n += rec->madeByModule && !rec->disposed;
    return n;
  }

  // Reads the block directly, without a lock, so the counts stay as the module left them.
  AppearanceCurve curveIn(PF_Handle h) {
    AppearanceCurve curve;
    FakeHandle& rec = handleRecord(h);
    EXPECT_EQ(rec.bytes.size(), sizeof curve);
    std::memcpy(&curve, rec.bytes.data(), sizeof curve);
    return curve;
  }

  // Includes refused locks, so zero means that no lock was even tried.
  int totalLockCalls() const {
    int n = 0;
    for (const auto& [handle, rec] : handles_) n += rec->lockCalls;
    return n;
  }

  // Every lock that yielded the block was given back, and no other.
  void expectLocksBalanced() const {
    for (const auto& [handle, rec] : handles_) {
      EXPECT_EQ(rec->grantedLocks, rec->unlockCalls) << "handle " << handle;
    }
  }
  void expectSuitesReleased() const {
    for (const auto& [name, count] : acquired) EXPECT_EQ(count, 0) << name;
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> names;
    for (const HostCall& c : log) names.push_back(c.fn);
    return names;
  }
  int count(const std::string& fn) const {
    int n = 0;
    for (const HostCall& c : log) n += c.fn == fn;
    return n;
  }

 private:
  PF_Handle allocate(size_t size) {
    auto rec = std::make_unique<FakeHandle>();
    // A filler other than zero, so bytes the module never wrote do not pass for zeros.
    rec->bytes.assign(size, 0xCD);
    rec->master = rec->bytes.data();
    rec->failLock = failLockOfNewHandles;
    // Moving the unique_ptr into the map does not move the record, so this address stays valid.
    PF_Handle h = &rec->master;
    handles_[h] = std::move(rec);
    return h;
  }

  SPErr drawbotResult(const char* fn) {
    // Calls are counted only while their name matches failFn, and exactly one fails: with
    // failOccurrence = 2 the first call brings the count to 1 and passes, the second fails, the
    // third passes again.
    if (failFn == fn && ++failSeen_[fn] == failOccurrence) return failError;
    return 0;
  }
  HostCall& record(const char* fn, std::vector<float> args = {}, DRAWBOT_ObjectRef object = nullptr,
                   long value = 0) {
    // The returned reference points into the vector and is good only until the next call is
    // recorded.
    log.push_back({fn, std::move(args), object, value});
    return log.back();
  }
  // What hostkit's Drawbot answered; a bad object reference is the module's fault.
  static SPErr served(const char* fn, SPErr result) {
    // Marks the test as failed but still hands the error back, so the module sees the result it
    // would get from the backend.
    EXPECT_NE(result, hostkit::kDrawbotBadObject) << fn << " with an object not live";
    return result;
  }

  // Needs a live host, as there is no check for null.
  static FakeCurveHost& h() { return *gFakeHost; }

  // --- basic suite ---
  static SPErr acquireSuite(const char* name, A_long version, const void** suite) {
    FakeCurveHost& f = h();
    // record takes a plain name, so the full one with the suite is put in afterwards. This comes
    // before the refusal, so failed attempts are logged too.
    f.record("Acquire", {}, nullptr, version).fn = std::string("Acquire ") + name;
    if (f.refusedSuites.count(name)) return 1;
    const std::string n = name;
    const void* s = nullptr;
    // Name and version must both match; another version of a known suite ends in error 2 below,
    // with the caller's pointer untouched.
    if (n == kPFHandleSuite && version == 2) s = &f.handleSuite_;
    if (n == kPFANSISuite && version == 1) s = &f.ansi_;
    if (n == kPFEffectCustomUISuite && version == 2) s = &f.customUI_;
    if (n == kPFAppSuite && version == 6) s = &f.app_;
    if (n == kDRAWBOT_DrawSuite && version == 1) s = &f.draw_;
    if (n == kDRAWBOT_SupplierSuite && version == 1) s = &f.supplier_;
    if (n == kDRAWBOT_SurfaceSuite && version == 2) s = &f.surface_;
    if (n == kDRAWBOT_PathSuite && version == 1) s = &f.path_;
    if (!s) return 2;
    // Counts granted suites only, so a refused one needs no release.
    ++f.acquired[n];
    *suite = s;
    return 0;
  }
  static SPErr releaseSuite(const char* name, A_long version) {
    FakeCurveHost& f = h();
    f.record("Release", {}, nullptr, version).fn = std::string("Release ") + name;
    --f.acquired[name];
    return 0;
  }

  // --- handles ---
  PF_Handle moduleHandle(A_u_longlong size) {
    // Returns before allocating, so a refused handle leaves no record behind.
    if (failNewHandle) return nullptr;
    PF_Handle made = allocate(size);
    handleRecord(made).madeByModule = true;
    return made;
  }
  static PF_Handle suiteNewHandle(A_u_longlong size) {
    ++h().suiteNewHandleCalls;
    return h().moduleHandle(size);
  }
  static PF_Handle utilsNewHandle(A_u_longlong size) {
    ++h().utilsNewHandleCalls;
    return h().moduleHandle(size);
  }
  static void* lockHandle(PF_Handle handle) {
    FakeHandle& rec = h().handleRecord(handle);
    EXPECT_FALSE(rec.disposed);
    // Counted before the refusal, while grantedLocks goes up only when the block is handed out;
    // unlocks are compared with the latter.
    ++rec.lockCalls;
    if (rec.failLock) return nullptr;
    ++rec.grantedLocks;
    return rec.master;
  }
  static void unlockHandle(PF_Handle handle) {
    FakeHandle& rec = h().handleRecord(handle);
    ++rec.unlockCalls;
    // Catches an unlock that comes before its lock, which the totals in expectLocksBalanced would
    // miss: one of each, in the wrong order, still gives 1 and 1.
    EXPECT_LE(rec.unlockCalls, rec.grantedLocks) << "unlock without a lock that yielded the block";
  }
  static void disposeHandle(PF_Handle handle) {
    FakeHandle& rec = h().handleRecord(handle);
    EXPECT_FALSE(rec.disposed);
    EXPECT_EQ(rec.grantedLocks, rec.unlockCalls);
    // The record is only marked, so a second dispose or a later lock fails the expectation and
    // does not touch freed memory.
    rec.disposed = true;
    h().disposedHandles.push_back(handle);
  }
  static A_u_longlong handleSize(PF_Handle handle) { return h().handleRecord(handle).bytes.size(); }

  // --- ANSI, custom UI, app ---
  static A_long ansiSprintf(A_char* buffer, const A_char* format, ...) {
    h().record("sprintf");
    va_list args;
    va_start(args, format);
    // The limit takes the buffer to be as large as return_msg; longer text is cut off, but the
    // result is still the full length, as vsnprintf defines it.
    const int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
    va_end(args);
    return n;
  }
  static PF_Err getDrawingReference(PF_ContextH context, DRAWBOT_DrawRef* reference) {
    h().record("GetDrawingReference", {}, reinterpret_cast<DRAWBOT_ObjectRef>(context));
    *reference = h().drawbot.drawRef();
    // The reference has been written even when this fails, so the module must go by the error and
    // not by the pointer.
    return h().drawbotResult("GetDrawingReference");
  }
  static PF_Err invalidateRect(PF_ContextH context, const PF_Rect* rect) {
    h().record("InvalidateRect",
               {float(rect->left), float(rect->top), float(rect->right), float(rect->bottom)},
               reinterpret_cast<DRAWBOT_ObjectRef>(context));
    return 0;
  }

  // --- Drawbot ---
  static SPErr getSupplier(DRAWBOT_DrawRef draw, DRAWBOT_SupplierRef* supplier) {
    h().record("GetSupplier", {}, draw);
    // An empty reference is answered before drawbotResult, so such a call does not count towards
    // failOccurrence.
    if (draw != h().drawbot.drawRef()) return h().nullDrawRefError;
    if (SPErr e = h().drawbotResult("GetSupplier")) return e;
    return served("GetSupplier", h().drawbot.getSupplier(draw, supplier));
  }
  static SPErr getSurface(DRAWBOT_DrawRef draw, DRAWBOT_SurfaceRef* surface) {
    h().record("GetSurface", {}, draw);
    if (draw != h().drawbot.drawRef()) return h().nullDrawRefError;
    if (SPErr e = h().drawbotResult("GetSurface")) return e;
    return served("GetSurface", h().drawbot.getSurface(draw, surface));
  }
  static SPErr newPen(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* c, float size,
                      DRAWBOT_PenRef* pen) {
    HostCall& call = h().record("NewPen", {c->red, c->green, c->blue, c->alpha, size});
    if (SPErr e = h().drawbotResult("NewPen")) return e;
    const SPErr e = served("NewPen", h().drawbot.newPen(supplier, c, size, pen));
    // Filled in after the call, since the object does not exist before it; a failed NewPen keeps a
    // null object in the log. This relies on nothing being recorded in between.
    if (!e) call.object = *pen;
    return e;
  }
  static SPErr newBrush(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* c,
                        DRAWBOT_BrushRef* brush) {
    HostCall& call = h().record("NewBrush", {c->red, c->green, c->blue, c->alpha});
    if (SPErr e = h().drawbotResult("NewBrush")) return e;
    const SPErr e = served("NewBrush", h().drawbot.newBrush(supplier, c, brush));
    if (!e) call.object = *brush;
    return e;
  }
  static SPErr newPath(DRAWBOT_SupplierRef supplier, DRAWBOT_PathRef* path) {
    HostCall& call = h().record("NewPath");
    if (SPErr e = h().drawbotResult("NewPath")) return e;
    const SPErr e = served("NewPath", h().drawbot.newPath(supplier, path));
    if (!e) call.object = *path;
    return e;
  }
  static SPErr releaseObject(DRAWBOT_ObjectRef object) {
    h().record("ReleaseObject", {}, object);
    // The object is let go before the configured failure is reported, so live() can reach zero
    // even in a test where a release fails.
    if (SPErr e = served("ReleaseObject", h().drawbot.releaseObject(object))) return e;
    return h().drawbotResult("ReleaseObject");
  }
  static SPErr paintRect(DRAWBOT_SurfaceRef surface, const DRAWBOT_ColorRGBA* c,
                         const DRAWBOT_RectF32* r) {
    h().record("PaintRect",
               {c->red, c->green, c->blue, c->alpha, r->left, r->top, r->width, r->height});
    if (SPErr e = h().drawbotResult("PaintRect")) return e;
    return served("PaintRect", h().drawbot.paintRect(surface, c, r));
  }
  static SPErr fillPath(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_PathRef path,
                        DRAWBOT_FillType fill) {
    h().record("FillPath", {}, path, fill);
    if (SPErr e = h().drawbotResult("FillPath")) return e;
    return served("FillPath", h().drawbot.fillPath(surface, brush, path, fill));
  }
  static SPErr strokePath(DRAWBOT_SurfaceRef surface, DRAWBOT_PenRef pen, DRAWBOT_PathRef path) {
    // The object field is taken by the path, so the pen goes into value; a test casts the NewPen
    // object the same way to compare them.
    h().record("StrokePath", {}, path, reinterpret_cast<long>(pen));
    if (SPErr e = h().drawbotResult("StrokePath")) return e;
    return served("StrokePath", h().drawbot.strokePath(surface, pen, path));
  }
  static SPErr moveTo(DRAWBOT_PathRef path, float x, float y) {
    h().record("MoveTo", {x, y}, path);
    if (SPErr e = h().drawbotResult("MoveTo")) return e;
    return served("MoveTo", h().drawbot.moveTo(path, x, y));
  }
  static SPErr lineTo(DRAWBOT_PathRef path, float x, float y) {
    h().record("LineTo", {x, y}, path);
    if (SPErr e = h().drawbotResult("LineTo")) return e;
    return served("LineTo", h().drawbot.lineTo(path, x, y));
  }
  static SPErr addArc(DRAWBOT_PathRef path, const DRAWBOT_PointF32* centre, float radius,
                      float start, float sweep) {
    // The centre takes the first two places, so radius, start and sweep can be compared as the
    // rest of the list.
    h().record("AddArc", {centre->x, centre->y, radius, start, sweep}, path);
    if (SPErr e = h().drawbotResult("AddArc")) return e;
    return served("AddArc", h().drawbot.addArc(path, centre, radius, start, sweep));
  }

  FakeCurveHost* previous_;
  // The tables start zeroed, so a callback the constructor does not set is a null pointer, and
  // calling it crashes the test.
  SPBasicSuite basic_{};
  PF_UtilCallbacks utils_{};
  PF_HandleSuite1 handleSuite_{};
  PF_ANSICallbacksSuite1 ansi_{};
  PF_EffectCustomUISuite2 customUI_{};
  PFAppSuite4 app_{};
  DRAWBOT_DrawbotSuite1 draw_{};
  DRAWBOT_SupplierSuite1 supplier_{};
  DRAWBOT_SurfaceSuite2 surface_{};
  DRAWBOT_PathSuite1 path_{};
  std::map<PF_Handle, std::unique_ptr<FakeHandle>> handles_;
  std::map<std::string, int> failSeen_;
};

}  // namespace tarnu::testing
