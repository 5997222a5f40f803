#pragma once

// A small stand-in for the host as the curve callbacks and the curve editor see it: the basic
// suite, handle callbacks that count locks, the ANSI, handle, custom-UI and app suites, and a
// Drawbot that records every call. Host callbacks are plain function pointers, so the one live
// FakeCurveHost is reached through a global.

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

#include "curve/AppearanceCurve.h"
#include "platform/ae/EffectSuites.h"

namespace tarnu::testing {

struct FakeHandle {
  void* master = nullptr;  // the handle is &master
  std::vector<unsigned char> bytes;
  int lockCalls = 0;
  int unlockCalls = 0;
  bool failLock = false;
  bool disposed = false;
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
  bool failNewHandle = false;
  bool failLockOfNewHandles = false;
  // Fail the n-th (1-based) call of a Drawbot function with this error.
  std::string failFn;
  int failOccurrence = 1;
  SPErr failError = 77;
  SPErr nullDrawRefError = 99;  // what GetSupplier/GetSurface answer for an empty reference

  // --- records ---
  std::vector<HostCall> log;
  std::map<std::string, int> acquired;  // per suite name: acquires minus releases
  int suiteNewHandleCalls = 0;
  int utilsNewHandleCalls = 0;
  std::vector<PF_Handle> disposedHandles;
  std::set<DRAWBOT_ObjectRef> liveObjects;
  int releasedObjects = 0;

  PF_InData in_data{};
  PF_OutData out_data{};

  FakeCurveHost() : previous_(gFakeHost) {
    gFakeHost = this;
    basic_.AcquireSuite = &acquireSuite;
    basic_.ReleaseSuite = &releaseSuite;
    utils_.host_new_handle = &utilsNewHandle;
    utils_.host_lock_handle = &lockHandle;
    utils_.host_unlock_handle = &unlockHandle;
    utils_.host_dispose_handle = &disposeHandle;
    in_data.utils = &utils_;
    in_data.pica_basicP = &basic_;
    handleSuite_ = {&suiteNewHandle, &lockHandle, &unlockHandle, &disposeHandle, &handleSize};
    ansi_.sprintf = &ansiSprintf;
    customUI_.PF_GetDrawingReference = &getDrawingReference;
    app_.PF_InvalidateRect = &invalidateRect;
    draw_ = {&getSupplier, &getSurface};
    supplier_ = {&newPen, &newBrush, &newPath, &releaseObject};
    surface_ = {&paintRect, &fillPath, &strokePath};
    path_ = {&moveTo, &lineTo, &addArc};
  }
  ~FakeCurveHost() { gFakeHost = previous_; }
  FakeCurveHost(const FakeCurveHost&) = delete;
  FakeCurveHost& operator=(const FakeCurveHost&) = delete;

  PF_Handle makeHandle(const void* bytes, size_t size) {
    PF_Handle h = allocate(size);
    std::memcpy(handleRecord(h).bytes.data(), bytes, size);
    return h;
  }
  PF_Handle makeCurveHandle(const AppearanceCurve& curve) {
    return makeHandle(&curve, sizeof curve);
  }

  FakeHandle& handleRecord(PF_Handle h) {
    auto it = handles_.find(h);
    if (it == handles_.end()) throw std::logic_error("unknown handle");
    return *it->second;
  }
  bool knows(PF_Handle h) const { return handles_.count(h) != 0; }

  AppearanceCurve curveIn(PF_Handle h) {
    AppearanceCurve curve;
    FakeHandle& rec = handleRecord(h);
    EXPECT_EQ(rec.bytes.size(), sizeof curve);
    std::memcpy(&curve, rec.bytes.data(), sizeof curve);
    return curve;
  }

  int totalLockCalls() const {
    int n = 0;
    for (const auto& [handle, rec] : handles_) n += rec->lockCalls;
    return n;
  }

  void expectLocksBalanced() const {
    for (const auto& [handle, rec] : handles_) {
      EXPECT_EQ(rec->lockCalls, rec->unlockCalls) << "handle " << handle;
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

  DRAWBOT_DrawRef drawRef() const { return objectRef(1); }
  DRAWBOT_SupplierRef supplierRef() const { return objectRef(2); }
  DRAWBOT_SurfaceRef surfaceRef() const { return objectRef(3); }

 private:
  static DRAWBOT_ObjectRef objectRef(uintptr_t id) {
    return reinterpret_cast<DRAWBOT_ObjectRef>(id * 16);
  }

  PF_Handle allocate(size_t size) {
    auto rec = std::make_unique<FakeHandle>();
    rec->bytes.assign(size, 0xCD);
    rec->master = rec->bytes.data();
    rec->failLock = failLockOfNewHandles;
    PF_Handle h = &rec->master;
    handles_[h] = std::move(rec);
    return h;
  }

  SPErr drawbotResult(const char* fn) {
    if (failFn == fn && ++failSeen_[fn] == failOccurrence) return failError;
    return 0;
  }
  HostCall& record(const char* fn, std::vector<float> args = {}, DRAWBOT_ObjectRef object = nullptr,
                   long value = 0) {
    log.push_back({fn, std::move(args), object, value});
    return log.back();
  }
  DRAWBOT_ObjectRef newObject() {
    DRAWBOT_ObjectRef ref = objectRef(nextObject_++);
    liveObjects.insert(ref);
    return ref;
  }

  static FakeCurveHost& h() { return *gFakeHost; }

  // --- basic suite ---
  static SPErr acquireSuite(const char* name, A_long version, const void** suite) {
    FakeCurveHost& f = h();
    f.record("Acquire", {}, nullptr, version).fn = std::string("Acquire ") + name;
    if (f.refusedSuites.count(name)) return 1;
    const std::string n = name;
    const void* s = nullptr;
    if (n == kPFHandleSuite && version == 2) s = &f.handleSuite_;
    if (n == kPFANSISuite && version == 1) s = &f.ansi_;
    if (n == kPFEffectCustomUISuite && version == 2) s = &f.customUI_;
    if (n == kPFAppSuite && version == 6) s = &f.app_;
    if (n == kDRAWBOT_DrawSuite && version == 1) s = &f.draw_;
    if (n == kDRAWBOT_SupplierSuite && version == 1) s = &f.supplier_;
    if (n == kDRAWBOT_SurfaceSuite && version == 2) s = &f.surface_;
    if (n == kDRAWBOT_PathSuite && version == 1) s = &f.path_;
    if (!s) return 2;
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
  static PF_Handle suiteNewHandle(A_u_longlong size) {
    ++h().suiteNewHandleCalls;
    return h().failNewHandle ? nullptr : h().allocate(size);
  }
  static PF_Handle utilsNewHandle(A_u_longlong size) {
    ++h().utilsNewHandleCalls;
    return h().failNewHandle ? nullptr : h().allocate(size);
  }
  static void* lockHandle(PF_Handle handle) {
    FakeHandle& rec = h().handleRecord(handle);
    EXPECT_FALSE(rec.disposed);
    ++rec.lockCalls;
    return rec.failLock ? nullptr : rec.master;
  }
  static void unlockHandle(PF_Handle handle) {
    FakeHandle& rec = h().handleRecord(handle);
    ++rec.unlockCalls;
    EXPECT_LE(rec.unlockCalls, rec.lockCalls);
  }
  static void disposeHandle(PF_Handle handle) {
    FakeHandle& rec = h().handleRecord(handle);
    EXPECT_FALSE(rec.disposed);
    EXPECT_EQ(rec.lockCalls, rec.unlockCalls);
    rec.disposed = true;
    h().disposedHandles.push_back(handle);
  }
  static A_u_longlong handleSize(PF_Handle handle) { return h().handleRecord(handle).bytes.size(); }

  // --- ANSI, custom UI, app ---
  static A_long ansiSprintf(A_char* buffer, const A_char* format, ...) {
    h().record("sprintf");
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
    va_end(args);
    return n;
  }
  static PF_Err getDrawingReference(PF_ContextH context, DRAWBOT_DrawRef* reference) {
    h().record("GetDrawingReference", {}, reinterpret_cast<DRAWBOT_ObjectRef>(context));
    *reference = h().drawRef();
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
    if (draw != h().drawRef()) return h().nullDrawRefError;
    if (SPErr e = h().drawbotResult("GetSupplier")) return e;
    *supplier = h().supplierRef();
    return 0;
  }
  static SPErr getSurface(DRAWBOT_DrawRef draw, DRAWBOT_SurfaceRef* surface) {
    h().record("GetSurface", {}, draw);
    if (draw != h().drawRef()) return h().nullDrawRefError;
    if (SPErr e = h().drawbotResult("GetSurface")) return e;
    *surface = h().surfaceRef();
    return 0;
  }
  static SPErr newPen(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* c, float size,
                      DRAWBOT_PenRef* pen) {
    EXPECT_EQ(supplier, h().supplierRef());
    HostCall& call = h().record("NewPen", {c->red, c->green, c->blue, c->alpha, size});
    if (SPErr e = h().drawbotResult("NewPen")) return e;
    *pen = call.object = h().newObject();
    return 0;
  }
  static SPErr newBrush(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* c,
                        DRAWBOT_BrushRef* brush) {
    EXPECT_EQ(supplier, h().supplierRef());
    HostCall& call = h().record("NewBrush", {c->red, c->green, c->blue, c->alpha});
    if (SPErr e = h().drawbotResult("NewBrush")) return e;
    *brush = call.object = h().newObject();
    return 0;
  }
  static SPErr newPath(DRAWBOT_SupplierRef supplier, DRAWBOT_PathRef* path) {
    EXPECT_EQ(supplier, h().supplierRef());
    HostCall& call = h().record("NewPath");
    if (SPErr e = h().drawbotResult("NewPath")) return e;
    *path = call.object = h().newObject();
    return 0;
  }
  static SPErr releaseObject(DRAWBOT_ObjectRef object) {
    FakeCurveHost& f = h();
    f.record("ReleaseObject", {}, object);
    EXPECT_EQ(f.liveObjects.erase(object), 1u) << "released an object not live";
    ++f.releasedObjects;
    return f.drawbotResult("ReleaseObject");
  }
  static SPErr paintRect(DRAWBOT_SurfaceRef surface, const DRAWBOT_ColorRGBA* c,
                         const DRAWBOT_RectF32* r) {
    EXPECT_EQ(surface, h().surfaceRef());
    h().record("PaintRect",
               {c->red, c->green, c->blue, c->alpha, r->left, r->top, r->width, r->height});
    return h().drawbotResult("PaintRect");
  }
  static SPErr fillPath(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_PathRef path,
                        DRAWBOT_FillType fill) {
    EXPECT_EQ(surface, h().surfaceRef());
    EXPECT_TRUE(h().liveObjects.count(brush) && h().liveObjects.count(path));
    h().record("FillPath", {}, path, fill);
    return h().drawbotResult("FillPath");
  }
  static SPErr strokePath(DRAWBOT_SurfaceRef surface, DRAWBOT_PenRef pen, DRAWBOT_PathRef path) {
    EXPECT_EQ(surface, h().surfaceRef());
    EXPECT_TRUE(h().liveObjects.count(pen) && h().liveObjects.count(path));
    h().record("StrokePath", {}, path, reinterpret_cast<long>(pen));
    return h().drawbotResult("StrokePath");
  }
  static SPErr moveTo(DRAWBOT_PathRef path, float x, float y) {
    h().record("MoveTo", {x, y}, path);
    return h().drawbotResult("MoveTo");
  }
  static SPErr lineTo(DRAWBOT_PathRef path, float x, float y) {
    h().record("LineTo", {x, y}, path);
    return h().drawbotResult("LineTo");
  }
  static SPErr addArc(DRAWBOT_PathRef path, const DRAWBOT_PointF32* centre, float radius,
                      float start, float sweep) {
    h().record("AddArc", {centre->x, centre->y, radius, start, sweep}, path);
    return h().drawbotResult("AddArc");
  }

  FakeCurveHost* previous_;
  SPBasicSuite basic_{};
  PF_UtilCallbacks utils_{};
  PF_HandleSuite2 handleSuite_{};
  PF_ANSICallbacksSuite1 ansi_{};
  PF_EffectCustomUISuite2 customUI_{};
  PF_AppSuite6 app_{};
  DRAWBOT_DrawbotSuite1 draw_{};
  DRAWBOT_SupplierSuite1 supplier_{};
  DRAWBOT_SurfaceSuite2 surface_{};
  DRAWBOT_PathSuite1 path_{};
  std::map<PF_Handle, std::unique_ptr<FakeHandle>> handles_;
  std::map<std::string, int> failSeen_;
  uintptr_t nextObject_ = 100;
};

}  // namespace tarnu::testing
