// The C side of the host: the callbacks of PF_InData, the basic suite and every suite it
// serves. Each routes to the command running on the calling thread (CallContext).

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "app/hostkit/CallContext.h"
#include "app/hostkit/DrawbotBackend.h"
#include "app/hostkit/EffectInstance.h"
#include "app/hostkit/Host.h"
#include "app/hostkit/Iterate.h"

namespace tarnu::hostkit {

namespace {

// Set by CallContext::Scope for the length of a command. It is per thread, so commands on several
// threads each find their own, and a thread that has opened no Scope sees null.
thread_local CallContext* tCurrent = nullptr;
// Atomic because threads without a command, which share no lock, may raise it at the same time.
std::atomic<long> gStray{0};

// A null result has already been counted as a stray call, so a callback should ask once and keep
// the pointer. Code that only wants to look, without counting, reads tCurrent instead.
CallContext* context() {
  CallContext* c = tCurrent;
  if (!c) ++gStray;
  return c;
}

// Needs a non-null context. The command's name goes in front, so a message reads like
// "PF_Cmd_RENDER: ReleaseSuite without a name".
void note(CallContext* c, std::string message) {
  c->host->diagnostics().record(std::string(commandName(c->cmd)) + ": " + std::move(message));
}

// The effect reference is the address of the EffectInstance, cast. It is compared and not
// dereferenced, so a wrong one from the module does no harm here. A command without an instance
// fails the check whatever the reference.
bool isInstance(CallContext* c, PF_ProgPtr effectRef, const char* what) {
  if (c->instance && effectRef == reinterpret_cast<PF_ProgPtr>(c->instance)) return true;
  note(c, std::string(what) + " with an effect reference that is not this instance's");
  return false;
}

// --- functions this host does not serve ----------------------------------------------------

// A slot's name as a template argument, so that each unserved slot is a function of its own that
// names itself in the diagnostic.
template <std::size_t N>
struct SlotName {
  // N counts the literal's terminator, so text is itself a terminated string and can be turned
  // into a std::string directly.
  char text[N];
  // Left implicit so that a string literal can stand as the template argument. The characters are
  // copied because a pointer to a literal is not allowed there.
  constexpr SlotName(const char (&name)[N]) { std::copy_n(name, N, text); }
};

template <SlotName name, typename R>
R unservedResult() {
  // Without a command there is no Diagnostics to write to; context() then counts the call as
  // stray, and the error is answered all the same.
  if (CallContext* c = context()) note(c, std::string(name.text) + " is not served by this host");
  // A slot that returns void can only be recorded. For the others the error code is converted to
  // the slot's own return type.
  if constexpr (!std::is_void_v<R>) return static_cast<R>(PF_Err_BAD_CALLBACK_PARAM);
}

// Every slot of a served table is a real function of the slot's own signature: one this host
// does not implement answers PF_Err_BAD_CALLBACK_PARAM and records the call.
template <SlotName name, typename Fn>
struct Unserved;

// Takes the slot's function pointer type apart into result and arguments, so call has exactly the
// signature the table wants and no cast is needed.
template <SlotName name, typename R, typename... Args>
struct Unserved<name, R (*)(Args...)> {
  static R call(Args...) { return unservedResult<name, R>(); }
};

// Slots with C variadic arguments have a different function type, which the specialisation above
// does not match.
template <SlotName name, typename R, typename... Args>
struct Unserved<name, R (*)(Args..., ...)> {
  static R call(Args..., ...) { return unservedResult<name, R>(); }
};

// TARNU_UNSERVED(DRAWBOT_PathSuite1, Close) becomes a function that reports
// "DRAWBOT_PathSuite1::Close". The short U macros below fix the table's name for one initialiser
// at a time and are undefined after it.
#define TARNU_UNSERVED(Table, slot) Unserved<#Table "::" #slot, decltype(Table::slot)>::call

// --- PF_InData callbacks -------------------------------------------------------------------

PF_Err addParam(PF_ProgPtr effectRef, PF_ParamIndex index, PF_ParamDefPtr def) {
  CallContext* c = context();
  if (!c) return PF_Err_INVALID_CALLBACK;
  if (!isInstance(c, effectRef, "add_param")) return PF_Err_BAD_CALLBACK_PARAM;
  // Parameters may be added only while the setup command runs; at any other time the call is
  // recorded and the instance is left unchanged.
  if (!c->paramsSetup) {
    note(c, "add_param outside PF_Cmd_PARAMS_SETUP");
    return PF_Err_INVALID_CALLBACK;
  }
  return c->instance->hostAddParam(index, def);
}

PF_Err registerUi(PF_ProgPtr effectRef, PF_CustomUIInfo* info) {
  CallContext* c = context();
  if (!c) return PF_Err_INVALID_CALLBACK;
  if (!isInstance(c, effectRef, "register_ui")) return PF_Err_BAD_CALLBACK_PARAM;
  // The same rule as for add_param: the custom UI is registered during parameter setup or not at
  // all.
  if (!c->paramsSetup) {
    note(c, "register_ui outside PF_Cmd_PARAMS_SETUP");
    return PF_Err_INVALID_CALLBACK;
  }
  return c->instance->hostRegisterUi(info);
}

// A render stops when its request says so, or else when the host's stop does. Only the render's
// own thread may ask: a call from any other has no command and counts as stray.
PF_Err abortCheck(PF_ProgPtr effectRef) {
  CallContext* c = context();
  if (!c) return PF_Err_INVALID_CALLBACK;
  if (!isInstance(c, effectRef, "inter.abort")) return PF_Err_BAD_CALLBACK_PARAM;
  // The request's answer is final. If it says to go on, the host's stop is not asked.
  if (c->render && c->render->abort) return c->render->abort();
  return c->host->stopped() ? PF_Interrupt_CANCEL : PF_Err_NONE;
}

PF_Err progress(PF_ProgPtr effectRef, A_long current, A_long total) {
  CallContext* c = context();
  if (!c) return PF_Err_INVALID_CALLBACK;
  if (!isInstance(c, effectRef, "inter.progress")) return PF_Err_BAD_CALLBACK_PARAM;
  // Odd numbers are only recorded. The render still gets a normal answer, since the call also
  // serves as its cancel check.
  if (current < 0 || total < 0 || current > total)
    note(c, "inter.progress with " + std::to_string(current) + " of " + std::to_string(total));
  // Asked in order: the request's progress function, its abort function, then the host's stop. A
  // request with only an abort function can thus cancel through progress calls too.
  if (c->render && c->render->progress) return c->render->progress(current, total);
  if (c->render && c->render->abort) return c->render->abort();
  return c->host->stopped() ? PF_Interrupt_CANCEL : PF_Err_NONE;
}

PF_Handle newHandle(A_u_longlong size) {
  CallContext* c = context();
  // Null without a command, which looks to the module like a failed allocation.
  return c ? c->host->handles().newHandle(size) : nullptr;
}

void* lockHandle(PF_Handle handle) {
  CallContext* c = context();
  if (!c) return nullptr;
  void* block = c->host->handles().lock(handle);
  // Two tallies per command: locksHeld decides later whether an unlock may pass, and locksRefused
  // only chooses the wording when it may not. A null handle enters neither.
  if (block)
    ++c->locksHeld[handle];
  else if (handle)
    ++c->locksRefused[handle];
  return block;
}

std::string describe(PF_Handle handle) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", static_cast<void*>(handle));
  return text;
}

// An unlock gives back a lock this command holds. One without (above all after a lock that
// yielded nothing) is refused: passed on, it would take away a lock that another command, a
// render on another thread say, holds on the same handle.
void unlockHandle(PF_Handle handle) {
  CallContext* c = context();
  if (!c) return;
  auto held = c->locksHeld.find(handle);
  // A null handle skips this test and goes to the store, which records and refuses it. If one lock
  // succeeds and a second yields nothing, the first unlock passes and brings the count to 0, and
  // the second stops here.
  if (handle && (held == c->locksHeld.end() || held->second <= 0)) {
    note(c, "unlock of handle " + describe(handle) +
                (c->locksRefused.count(handle) ? " whose lock yielded nothing"
                                               : " that this command has not locked"));
    return;
  }
  // Lowered only when the store accepts the unlock. That also keeps held from being used when it
  // is end(), as it is for a null handle, which the store refuses.
  if (c->host->handles().unlock(handle)) --held->second;
}

void disposeHandle(PF_Handle handle) {
  CallContext* c = context();
  // The store may refuse a locked or unknown handle, but this callback returns void, so the
  // refusal shows only in Diagnostics.
  if (c) c->host->handles().dispose(handle);
}

A_u_longlong handleSize(PF_Handle handle) {
  CallContext* c = context();
  // 0 stands for no command, an unknown handle and an empty block alike.
  return c ? c->host->handles().size(handle) : 0;
}

PF_Err resizeHandle(A_u_longlong size, PF_Handle* handle) {
  CallContext* c = context();
  if (!c) return PF_Err_INVALID_CALLBACK;
  if (!handle) {
    note(c, "host_resize_handle without a handle");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Each refusal by the store, be it an unknown handle, a locked one or a failed allocation, is
  // answered as out of memory. *handle is not written, since a resize keeps the handle's value.
  return c->host->handles().resize(*handle, size) ? PF_Err_NONE : PF_Err_OUT_OF_MEMORY;
}

// --- suites ----------------------------------------------------------------------------------

PF_Err updateParamUi(PF_ProgPtr effectRef, PF_ParamIndex index, const PF_ParamDef* def) {
  CallContext* c = context();
  if (!c) return PF_Err_INVALID_CALLBACK;
  if (!isInstance(c, effectRef, "PF_UpdateParamUI")) return PF_Err_BAD_CALLBACK_PARAM;
  // Allowed in any command, unlike add_param: only the effect reference is checked here, and the
  // rest is left to the instance.
  return c->instance->hostUpdateParamUi(index, def);
}

// The host cannot know how large buffer is. Every use in an effect formats into
// out_data->return_msg, so output is bounded to that record's size (PF_MAX_EFFECT_MSG_LEN + 1
// bytes, the terminator included); any other buffer must be at least that large. A message cut
// short is recorded as a host-side error. Returns the number of characters written.
int ansiSprintf(A_char* buffer, const A_char* format, ...) {
  if (!buffer || !format) return -1;
  std::va_list args;
  va_start(args, format);
  // vsnprintf's size includes the terminator, but its result does not, and that result is the full
  // length the text would have had. This is how a cut is noticed below.
  const int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
  va_end(args);
  // On a formatting error the buffer's content cannot be relied on, so it is made an empty string
  // before the negative result is passed on.
  if (n < 0) {
    buffer[0] = '\0';
    return n;
  }
  // A text of exactly PF_MAX_EFFECT_MSG_LEN characters still fits and is not reported.
  if (n > PF_MAX_EFFECT_MSG_LEN) {
    // Reads tCurrent rather than context(): formatting works without a command too, so such a call
    // is served and must not count as stray.
    if (CallContext* c = tCurrent)
      note(c, "sprintf output of " + std::to_string(n) + " characters cut to " +
                  std::to_string(PF_MAX_EFFECT_MSG_LEN));
    return PF_MAX_EFFECT_MSG_LEN;
  }
  return n;
}

// The path shared by both pixel depths. Deep selects the argument check and the suite name in the
// diagnostic, while the pixel type comes in with Fn.
template <bool Deep, typename Fn>
PF_Err iterateSuite(PF_EffectWorld* src, const PF_Rect* area, void* refcon, Fn fn,
                    PF_EffectWorld* dst) {
  CallContext* c = context();
  if (!c) return PF_Err_INVALID_CALLBACK;
  if (const char* problem =
          iterateArgumentProblem(Deep, src, reinterpret_cast<const void*>(fn), dst)) {
    note(c, std::string(Deep ? "PF iterate16 Suite" : "PF Iterate8 Suite") + ": " + problem);
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Taken only after the arguments pass, so a bad call does not use up a planned fault.
  // PF_Err_NONE is 0 and lets the iteration run.
  if (const PF_Err fault = c->host->takeIterateFault()) return fault;
  return iteratePixels(c->host->iterateThreads(), src, area, refcon, fn, dst);
}

PF_Err iterateGenericSuite(A_long iterations, void* refcon, PF_IterateGenericFunc fn) {
  CallContext* c = context();
  if (!c) return PF_Err_INVALID_CALLBACK;
  // As a host without it answers; switched off on purpose, so not the module's misuse.
  if (!c->host->genericIteration()) return PF_Err_BAD_CALLBACK_PARAM;
  // Here the fault comes before the argument check, so even a call with bad arguments uses one up.
  if (const PF_Err fault = c->host->takeIterateFault()) return fault;
  // PF_Iterations_ONCE_PER_PROCESSOR is the lowest count let through; it goes on to iterateGeneric
  // unchanged.
  if (!fn || iterations < PF_Iterations_ONCE_PER_PROCESSOR) {
    note(c, "iterate_generic without a function or with " + std::to_string(iterations) +
                " iterations");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Thread count and shuffle seed are read anew for each call, so a changed setting applies from
  // the next iteration on.
  return iterateGeneric(c->host->iterateThreads(), iterations, refcon, fn,
                        c->host->iterateShuffle());
}

// The first three arguments are not used: the command is found through the thread and not through
// the PF_InData passed in. The util callbacks and the suite share this function.
PF_Err iterate8(PF_InData*, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                PF_IteratePixel8Func fn, PF_EffectWorld* dst) {
  return iterateSuite<false>(src, area, refcon, fn, dst);
}

// The 16-bit twin of iterate8, shared in the same way. Its Deep argument must agree with the pixel
// function's type, since the argument check goes by it.
PF_Err iterate16(PF_InData*, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                 PF_IteratePixel16Func fn, PF_EffectWorld* dst) {
  return iterateSuite<true>(src, area, refcon, fn, dst);
}

PF_Err getDrawingReference(PF_ContextH contextH, DRAWBOT_DrawRef* reference) {
  CallContext* c = context();
  // Cleared before any check, so a caller that ignores the error finds null and not a leftover
  // value.
  if (reference) *reference = nullptr;
  if (!c) return PF_Err_INVALID_CALLBACK;
  if (!reference) {
    note(c, "PF_GetDrawingReference without a place for the reference");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // A command without a Drawbot backend is refused with no diagnostic, unlike a wrong context.
  if (!c->drawbot) return PF_Err_BAD_CALLBACK_PARAM;
  // The reference belongs to the event being handled, so only that event's own context may ask for
  // it.
  if (contextH != c->context) {
    note(c, "PF_GetDrawingReference for a context that is not the event's");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *reference = c->drawbot->drawRef();
  return PF_Err_NONE;
}

PF_Err invalidateRect(PF_ContextH contextH, const PF_Rect* rect) {
  CallContext* c = context();
  if (!c) return PF_Err_INVALID_CALLBACK;
  // This call carries no effect reference to compare, so it is enough that the command has an
  // instance. Whether the context fits is left to that instance.
  if (!c->instance) return PF_Err_BAD_CALLBACK_PARAM;
  return c->instance->hostInvalidateRect(contextH, rect);
}

// Null has two causes: no command on this thread, which counts as stray, or a command without
// drawing, which does not. The functions below answer both with kDrawbotBadObject.
DrawbotBackend* drawbot() {
  CallContext* c = context();
  return c ? c->drawbot : nullptr;
}

// Functions with an out parameter set it to null when there is no backend, so the module does not
// go on with an uninitialised reference. With a backend, checking the references and filling out
// are its job.
SPErr dbGetSupplier(DRAWBOT_DrawRef draw, DRAWBOT_SupplierRef* out) {
  if (DrawbotBackend* b = drawbot()) return b->getSupplier(draw, out);
  if (out) *out = nullptr;
  return kDrawbotBadObject;
}
SPErr dbGetSurface(DRAWBOT_DrawRef draw, DRAWBOT_SurfaceRef* out) {
  if (DrawbotBackend* b = drawbot()) return b->getSurface(draw, out);
  if (out) *out = nullptr;
  return kDrawbotBadObject;
}
// Pens, brushes and paths are made against a supplier reference, which the module first gets
// through dbGetSupplier.
SPErr dbNewPen(DRAWBOT_SupplierRef s, const DRAWBOT_ColorRGBA* colour, float size,
               DRAWBOT_PenRef* out) {
  if (DrawbotBackend* b = drawbot()) return b->newPen(s, colour, size, out);
  if (out) *out = nullptr;
  return kDrawbotBadObject;
}
SPErr dbNewBrush(DRAWBOT_SupplierRef s, const DRAWBOT_ColorRGBA* colour, DRAWBOT_BrushRef* out) {
  if (DrawbotBackend* b = drawbot()) return b->newBrush(s, colour, out);
  if (out) *out = nullptr;
  return kDrawbotBadObject;
}
SPErr dbNewPath(DRAWBOT_SupplierRef s, DRAWBOT_PathRef* out) {
  if (DrawbotBackend* b = drawbot()) return b->newPath(s, out);
  if (out) *out = nullptr;
  return kDrawbotBadObject;
}
// The one release function of the supplier table. With nothing to hand back, it and the painting
// and path calls below need only answer an error when no backend is there.
SPErr dbRelease(DRAWBOT_ObjectRef object) {
  DrawbotBackend* b = drawbot();
  return b ? b->releaseObject(object) : kDrawbotBadObject;
}
SPErr dbPaintRect(DRAWBOT_SurfaceRef s, const DRAWBOT_ColorRGBA* colour,
                  const DRAWBOT_RectF32* rect) {
  DrawbotBackend* b = drawbot();
  return b ? b->paintRect(s, colour, rect) : kDrawbotBadObject;
}
SPErr dbFillPath(DRAWBOT_SurfaceRef s, DRAWBOT_BrushRef brush, DRAWBOT_PathRef path,
                 DRAWBOT_FillType fill) {
  DrawbotBackend* b = drawbot();
  return b ? b->fillPath(s, brush, path, fill) : kDrawbotBadObject;
}
SPErr dbStrokePath(DRAWBOT_SurfaceRef s, DRAWBOT_PenRef pen, DRAWBOT_PathRef path) {
  DrawbotBackend* b = drawbot();
  return b ? b->strokePath(s, pen, path) : kDrawbotBadObject;
}
SPErr dbMoveTo(DRAWBOT_PathRef path, float x, float y) {
  DrawbotBackend* b = drawbot();
  return b ? b->moveTo(path, x, y) : kDrawbotBadObject;
}
SPErr dbLineTo(DRAWBOT_PathRef path, float x, float y) {
  DrawbotBackend* b = drawbot();
  return b ? b->lineTo(path, x, y) : kDrawbotBadObject;
}
// The numbers go through unchanged; this layer neither converts nor checks angles.
SPErr dbAddArc(DRAWBOT_PathRef path, const DRAWBOT_PointF32* centre, float radius, float start,
               float sweep) {
  DrawbotBackend* b = drawbot();
  return b ? b->addArc(path, centre, radius, start, sweep) : kDrawbotBadObject;
}

// The C library's functions, for the ANSI suite and the ANSI block of the util callbacks, which
// list them in the same order under the same names.
template <class Table>
constexpr Table ansiFunctions() {
  // Starts zeroed, so a slot not assigned below would be null. The lambdas pick the A_FpLong
  // overload of each overloaded C++ function and, having no captures, convert to plain function
  // pointers.
  Table t{};
  t.atan = [](A_FpLong x) { return std::atan(x); };
  t.atan2 = [](A_FpLong y, A_FpLong x) { return std::atan2(y, x); };
  t.ceil = [](A_FpLong x) { return std::ceil(x); };
  t.cos = [](A_FpLong x) { return std::cos(x); };
  t.exp = [](A_FpLong x) { return std::exp(x); };
  t.fabs = [](A_FpLong x) { return std::fabs(x); };
  t.floor = [](A_FpLong x) { return std::floor(x); };
  t.fmod = [](A_FpLong x, A_FpLong y) { return std::fmod(x, y); };
  t.hypot = [](A_FpLong x, A_FpLong y) { return std::hypot(x, y); };
  t.log = [](A_FpLong x) { return std::log(x); };
  t.log10 = [](A_FpLong x) { return std::log10(x); };
  t.pow = [](A_FpLong x, A_FpLong y) { return std::pow(x, y); };
  t.sin = [](A_FpLong x) { return std::sin(x); };
  t.sqrt = [](A_FpLong x) { return std::sqrt(x); };
  t.tan = [](A_FpLong x) { return std::tan(x); };
  // The bounded version above, so a message is cut in the same way whether it comes through the
  // suite or through the util callbacks.
  t.sprintf = ansiSprintf;
  t.strcpy = [](A_char* dst, const A_char* src) { return std::strcpy(dst, src); };
  t.asin = [](A_FpLong x) { return std::asin(x); };
  t.acos = [](A_FpLong x) { return std::acos(x); };
  return t;
}

#define U(slot) TARNU_UNSERVED(PF_ColorCallbacks, slot)
// Filled by position, so the order must follow PF_ColorCallbacks. Two slots of the same signature
// swapped by mistake would still compile and then report each other's names.
constexpr PF_ColorCallbacks kColour = {U(RGBtoHLS),  U(HLStoRGB), U(RGBtoYIQ),  U(YIQtoRGB),
                                       U(Luminance), U(Hue),      U(Lightness), U(Saturation)};
#undef U

#define U(slot) TARNU_UNSERVED(_PF_UtilCallbacks, slot)
// One table for every Host and instance. It can be shared because it holds only functions, and
// each finds its Host through the calling thread. Handle and iterate slots are the very functions
// the suites serve, so locks and faults are counted alike by either route. Designated initialisers
// must keep the order of the struct's declaration. It is not const because Host::utilCallbacks
// hands out a mutable pointer.
_PF_UtilCallbacks gUtils = {
    .begin_sampling = U(begin_sampling),
    .subpixel_sample = U(subpixel_sample),
    .area_sample = U(area_sample),
    .get_batch_func_is_deprecated = nullptr,
    .end_sampling = U(end_sampling),
    .composite_rect = U(composite_rect),
    .blend = U(blend),
    .convolve = U(convolve),
    .copy = U(copy),
    .fill = U(fill),
    .gaussian_kernel = U(gaussian_kernel),
    .iterate = iterate8,
    .premultiply = U(premultiply),
    .premultiply_color = U(premultiply_color),
    .new_world = U(new_world),
    .dispose_world = U(dispose_world),
    .iterate_origin = U(iterate_origin),
    .iterate_lut = U(iterate_lut),
    .transfer_rect = U(transfer_rect),
    .transform_world = U(transform_world),
    .host_new_handle = newHandle,
    .host_lock_handle = lockHandle,
    .host_unlock_handle = unlockHandle,
    .host_dispose_handle = disposeHandle,
    .get_callback_addr = U(get_callback_addr),
    .app = U(app),
    .ansi = ansiFunctions<PF_ANSICallbacksBlock>(),
    .colorCB = kColour,
    .get_platform_data = U(get_platform_data),
    .host_get_handle_size = handleSize,
    .iterate_origin_non_clip_src = U(iterate_origin_non_clip_src),
    .iterate_generic = iterateGenericSuite,
    .host_resize_handle = resizeHandle,
    .subpixel_sample16 = U(subpixel_sample16),
    .area_sample16 = U(area_sample16),
    .fill16 = U(fill16),
    .premultiply_color16 = U(premultiply_color16),
    .iterate16 = iterate16,
    .iterate_origin16 = U(iterate_origin16),
    .iterate_origin_non_clip_src16 = U(iterate_origin_non_clip_src16),
    .get_pixel_data8 = U(get_pixel_data8),
    .get_pixel_data16 = U(get_pixel_data16),
    .reserved = {},
};
#undef U

#define U(slot) TARNU_UNSERVED(PF_ParamUtilsSuite3, slot)
// Only the first slot does any work. A module that asks for keyframes or parameter states gets the
// error and leaves a diagnostic.
const PF_ParamUtilsSuite3 gParamUtils = {updateParamUi,
                                         U(PF_GetCurrentState),
                                         U(PF_AreStatesIdentical),
                                         U(PF_IsIdenticalCheckout),
                                         U(PF_FindKeyframeTime),
                                         U(PF_GetKeyframeCount),
                                         U(PF_CheckoutKeyframe),
                                         U(PF_CheckinKeyframe),
                                         U(PF_KeyIndexToTime)};
#undef U

const PF_ANSICallbacksSuite1 gAnsi = ansiFunctions<PF_ANSICallbacksSuite1>();
// The same six functions as in gUtils, so a block locked through the suite can be unlocked through
// the callback.
const PF_HandleSuite1 gHandles = {newHandle,     lockHandle, unlockHandle,
                                  disposeHandle, handleSize, resizeHandle};

#define U(slot) TARNU_UNSERVED(PF_Iterate8Suite2, slot)
// Both the plain and the generic iteration are served; the variants with an origin or a lookup
// table are not.
const PF_Iterate8Suite2 gIterate8 = {iterate8, U(iterate_origin), U(iterate_lut),
                                     U(iterate_origin_non_clip_src), iterateGenericSuite};
#undef U

#define U(slot) TARNU_UNSERVED(PF_iterate16Suite2, slot)
const PF_iterate16Suite2 gIterate16 = {iterate16, U(iterate_origin),
                                       U(iterate_origin_non_clip_src)};
#undef U

const PF_EffectCustomUISuite2 gCustomUi = {
    getDrawingReference, TARNU_UNSERVED(PF_EffectCustomUISuite2, PF_GetContextAsyncManager)};

#define U(slot) TARNU_UNSERVED(PFAppSuite4, slot)
// Only invalidateRect, in the ninth place, is served. The entries go by position, so a slot given
// a real function later must replace its U entry in place.
const PFAppSuite4 gApp = {U(PF_AppGetBgColor),
                          U(PF_AppGetColor),
                          U(PF_GetPersonalInfo),
                          U(PF_GetFontStyleSheet),
                          U(PF_SetCursor),
                          U(PF_IsRenderEngine),
                          U(PF_AppColorPickerDialog),
                          U(PF_GetMouse),
                          invalidateRect,
                          U(PF_ConvertLocalToGlobal),
                          U(PF_GetColorAtGlobalPoint)};
#undef U

// The start of drawing: PF_GetDrawingReference gives the draw reference, and these two turn it
// into the supplier that makes objects and the surface that takes the strokes and fills.
const DRAWBOT_DrawbotSuite1 gDraw = {dbGetSupplier, dbGetSurface};

#define U(slot) TARNU_UNSERVED(DRAWBOT_SupplierSuite1, slot)
// RetainObject is not served, so a module cannot add a reference of its own to an object;
// dbRelease is the only lifetime call that reaches the backend.
const DRAWBOT_SupplierSuite1 gSupplier = {dbNewPen,
                                          dbNewBrush,
                                          U(SupportsText),
                                          U(GetDefaultFontSize),
                                          U(NewDefaultFont),
                                          U(NewImageFromBuffer),
                                          dbNewPath,
                                          U(SupportsPixelLayoutBGRA),
                                          U(PrefersPixelLayoutBGRA),
                                          U(SupportsPixelLayoutARGB),
                                          U(PrefersPixelLayoutARGB),
                                          U(RetainObject),
                                          dbRelease};
#undef U

#define U(slot) TARNU_UNSERVED(DRAWBOT_SurfaceSuite1, slot)
// Rectangles, fills and strokes are served, but no state stack, clip or transform. The unserved
// slots report themselves as members of DRAWBOT_SurfaceSuite1, although the table is listed under
// version 2.
const DRAWBOT_SurfaceSuite2 gSurface = {U(PushStateStack),
                                        U(PopStateStack),
                                        dbPaintRect,
                                        dbFillPath,
                                        dbStrokePath,
                                        U(Clip),
                                        U(GetClipBounds),
                                        U(IsWithinClipBounds),
                                        U(Transform),
                                        U(DrawString),
                                        U(DrawImage),
                                        U(SetInterpolationPolicy),
                                        U(GetInterpolationPolicy),
                                        U(SetAntiAliasPolicy),
                                        U(GetAntiAliasPolicy),
                                        U(Flush),
                                        U(GetTransformToScreenScale)};
#undef U

#define U(slot) TARNU_UNSERVED(DRAWBOT_PathSuite1, slot)
// Paths are made of moves, lines and arcs. Close is not served, so an outline that must be closed
// needs a line back to its start.
const DRAWBOT_PathSuite1 gPath = {dbMoveTo, dbLineTo, U(BezierTo), U(AddRect), dbAddArc, U(Close)};
#undef U

// One row of the lookup in acquireSuite.
struct ServedSuite {
  std::string_view name;
  A_long version;
  // Untyped: the module casts it back to the struct that belongs to this name and version, so a
  // row must pair them correctly. The compiler cannot check it.
  const void* suite;
};

// To serve another suite, or a second version of one, add its table above and a row here. The
// search compares name and version together, so two rows may share a name.
const ServedSuite kServed[] = {
    {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, &gParamUtils},
    {kPFANSISuite, kPFANSISuiteVersion1, &gAnsi},
    {kPFHandleSuite, kPFHandleSuiteVersion1, &gHandles},
    {kPFIterate8Suite, kPFIterate8SuiteVersion2, &gIterate8},
    {kPFIterate16Suite, kPFIterate16SuiteVersion2, &gIterate16},
    {kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion2, &gCustomUi},
    {kPFAppSuite, kPFAppSuiteVersion4, &gApp},
    {kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1, &gDraw},
    {kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuite_Version1, &gSupplier},
    {kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version2, &gSurface},
    {kDRAWBOT_PathSuite, kDRAWBOT_PathSuite_Version1, &gPath},
};

// Serves each suite at exactly the version listed; a module asking for another version gets
// kSuiteNotFoundError, as for an unknown name.
SPErr acquireSuite(const char* name, A_long version, const void** suite) {
  if (suite) *suite = nullptr;
  CallContext* c = context();
  if (!c) return kSuiteNotFoundError;
  if (!name || !suite) {
    note(c, "AcquireSuite without a name or a place for the suite");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  SuiteRegistry& registry = c->host->suites();
  // Asked before the table is searched, so a test can set a fault on any name, served or not, and
  // for whatever version is requested.
  const SPErr fault = registry.acquireFault(name);
  // Success with *suite still null. The registry notes it as a null grant, but suitesHeld does
  // not, because the module holds nothing it would have to give back.
  if (fault == SuiteRegistry::kYieldNull) {
    registry.noteAcquired(name, true);
    return 0;
  }
  if (fault != 0) return fault;
  for (const ServedSuite& served : kServed) {
    if (served.name == name && served.version == version) {
      *suite = served.suite;
      // Counted twice on purpose: the registry keeps totals for the whole Host, and suitesHeld
      // shows what this one command has taken.
      registry.noteAcquired(name, false);
      ++c->suitesHeld[std::string(name)];
      return 0;
    }
  }
  // A suite that is not served leaves no trace in the registry, so a module may probe for optional
  // suites without a diagnostic.
  return kSuiteNotFoundError;
}

// The version is ignored, since the registry counts by name alone: acquisitions of two versions of
// a suite would share one count.
SPErr releaseSuite(const char* name, A_long) {
  CallContext* c = context();
  if (!c) return kSuiteNotFoundError;
  if (!name) {
    note(c, "ReleaseSuite without a name");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // The registry decides and this command's own tally follows. Only Matched lowers suitesHeld,
  // because a null grant was not entered there.
  switch (c->host->suites().noteReleased(name)) {
    case SuiteRegistry::Release::Matched:
      --c->suitesHeld[std::string(name)];
      return 0;
    case SuiteRegistry::Release::NullGrant:
      return 0;
    // noteReleased has already written the diagnostic, so only the error is left to answer.
    case SuiteRegistry::Release::Unmatched:
      break;
  }
  return kSuiteNotFoundError;
}

// A null name equals nothing, not even another null.
SPBoolean isEqual(const char* a, const char* b) {
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// This and the two functions after it use no command, so they work on any thread and do not count
// as stray. Zero bytes are raised to one because malloc(0) may return null, which would look like
// a failure.
SPErr allocateBlock(size_t size, void** block) {
  if (!block) return PF_Err_BAD_CALLBACK_PARAM;
  *block = std::malloc(size ? size : 1);
  return *block ? 0 : PF_Err_OUT_OF_MEMORY;
}

SPErr freeBlock(void* block) {
  // Must pair with the malloc and realloc here; free accepts null, so releasing nothing succeeds.
  std::free(block);
  return 0;
}

SPErr reallocateBlock(void* block, size_t size, void** moved) {
  if (!moved) return PF_Err_BAD_CALLBACK_PARAM;
  // Kept apart from *moved until it is known to be good: when realloc fails, the old block is
  // still valid and *moved is unchanged. A null block acts as a new allocation, and one byte
  // stands in for zero, as a realloc to zero may free the block.
  void* grown = std::realloc(block, size ? size : 1);
  if (!grown) return PF_Err_OUT_OF_MEMORY;
  *moved = grown;
  return 0;
}

// Filled by position in the order of SPBasicSuite. Not const, as Host::basicSuite hands out a
// mutable pointer.
SPBasicSuite gBasic = {acquireSuite,
                       releaseSuite,
                       isEqual,
                       allocateBlock,
                       freeBlock,
                       reallocateBlock,
                       TARNU_UNSERVED(SPBasicSuite, Undefined)};

}  // namespace

// Null when no command runs here, and unlike context() it does not count that as a stray call.
CallContext* CallContext::current() { return tCurrent; }

// Scopes nest: if command A starts command B on the same thread, B's callbacks find B, and A is
// current again once B's Scope ends. Only the address is kept, so the context must outlive its
// Scope.
CallContext::Scope::Scope(CallContext& context) : previous_(tCurrent) { tCurrent = &context; }

// Has to run on the thread that opened the Scope, and in reverse order when nested; otherwise
// another thread's or command's context would be replaced.
CallContext::Scope::~Scope() { tCurrent = previous_; }

SPBasicSuite* Host::basicSuite() { return &gBasic; }

PF_UtilCallbacks* Host::utilCallbacks() { return &gUtils; }

// One count for the whole process, not per Host. It only grows, so a test should compare the
// values before and after.
long Host::strayCallbacks() { return gStray.load(); }

// Returned by value, so each PF_InData gets its own copy to hold. Parameter checkout and audio are
// not served.
PF_InteractCallbacks interactCallbacks() {
#define U(slot) TARNU_UNSERVED(PF_InteractCallbacks, slot)
  return PF_InteractCallbacks{
      .checkout_param = U(checkout_param),
      .checkin_param = U(checkin_param),
      .add_param = addParam,
      .abort = abortCheck,
      .progress = progress,
      .register_ui = registerUi,
      .checkout_layer_audio = U(checkout_layer_audio),
      .checkin_layer_audio = U(checkin_layer_audio),
      .get_audio_data = U(get_audio_data),
      .reserved_str = {},
      .reserved = {},
  };
#undef U
}

// Each coordinate and info callback here is unserved: an effect that calls one while handling an
// event gets an error and leaves a diagnostic.
PF_EventCallbacks eventCallbacks() {
#define U(slot) TARNU_UNSERVED(PF_EventCallbacks, slot)
  return PF_EventCallbacks{
      .refcon = nullptr,
      .layer_to_comp = U(layer_to_comp),
      .comp_to_layer = U(comp_to_layer),
      .get_comp2layer_xform = U(get_comp2layer_xform),
      .get_layer2comp_xform = U(get_layer2comp_xform),
      .source_to_frame = U(source_to_frame),
      .frame_to_source = U(frame_to_source),
      .info_draw_color = U(info_draw_color),
      .info_draw_text = U(info_draw_text),
  };
#undef U
}

const char* commandName(PF_Cmd cmd) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
      return "PF_Cmd_ABOUT";
    case PF_Cmd_GLOBAL_SETUP:
      return "PF_Cmd_GLOBAL_SETUP";
    case PF_Cmd_GLOBAL_SETDOWN:
      return "PF_Cmd_GLOBAL_SETDOWN";
    case PF_Cmd_PARAMS_SETUP:
      return "PF_Cmd_PARAMS_SETUP";
    case PF_Cmd_SEQUENCE_SETUP:
      return "PF_Cmd_SEQUENCE_SETUP";
    case PF_Cmd_SEQUENCE_RESETUP:
      return "PF_Cmd_SEQUENCE_RESETUP";
    case PF_Cmd_SEQUENCE_FLATTEN:
      return "PF_Cmd_SEQUENCE_FLATTEN";
    case PF_Cmd_SEQUENCE_SETDOWN:
      return "PF_Cmd_SEQUENCE_SETDOWN";
    case PF_Cmd_FRAME_SETUP:
      return "PF_Cmd_FRAME_SETUP";
    case PF_Cmd_RENDER:
      return "PF_Cmd_RENDER";
    case PF_Cmd_FRAME_SETDOWN:
      return "PF_Cmd_FRAME_SETDOWN";
    case PF_Cmd_USER_CHANGED_PARAM:
      return "PF_Cmd_USER_CHANGED_PARAM";
    case PF_Cmd_UPDATE_PARAMS_UI:
      return "PF_Cmd_UPDATE_PARAMS_UI";
    case PF_Cmd_EVENT:
      return "PF_Cmd_EVENT";
    case PF_Cmd_ARBITRARY_CALLBACK:
      return "PF_Cmd_ARBITRARY_CALLBACK";
    case PF_Cmd_SMART_PRE_RENDER:
      return "PF_Cmd_SMART_PRE_RENDER";
    case PF_Cmd_SMART_RENDER:
      return "PF_Cmd_SMART_RENDER";
  }
  // A command not listed still gets a usable text, because note() builds a std::string from the
  // result, which must not be null.
  return "command";
}

}  // namespace tarnu::hostkit
