/*
 * Plays the part of an effect module whose answers the tests know in advance. EffectMain passes
 * commands to helpers that work through the host's callbacks and suites as a plug-in would: setup
 * adds the parameters, render copies the input layer, and the arbitrary-data and event helpers
 * look after a curve kept in a host handle. One global Knobs record steers it, so tests can count
 * visits, inject pixel errors or make the about command misbehave. Suites are normally held by
 * SuiteUse for one scope, and handles are locked just long enough to read or write them.
 */
#include "tests/hostkit/FakeEffect.h"

#include <cstring>
#include <stdexcept>

namespace tarnu::hostkit::fake {

namespace {

// Shared by the whole process and read from the pixel and row callbacks, so tests set it before
// they send a command and reset it between tests.
Knobs gKnobs;

// Acquires a suite on first use, releases it at the end of the scope.
template <typename Suite>
class SuiteUse {
 public:
  SuiteUse(PF_InData* in, const char* name, A_long version)
      : basic_(in->pica_basicP), name_(name), version_(version) {
    const void* suite = nullptr;
    // Both the error code and the pointer must be good. Otherwise the suite stays null and the
    // destructor releases nothing.
    if (basic_->AcquireSuite(name, version, &suite) == 0 && suite) {
      suite_ = static_cast<const Suite*>(suite);
      acquired_ = true;
    }
  }
  // Releasing here covers each return of the helpers, early ones included, so the host's count of
  // outstanding suites comes back to zero.
  ~SuiteUse() {
    if (acquired_) basic_->ReleaseSuite(name_, version_);
  }
  const Suite* get() const { return suite_; }
  const Suite* operator->() const { return suite_; }
  // Has to be tested before the arrow operator is used, which doesn't check for null itself.
  explicit operator bool() const { return suite_ != nullptr; }

 private:
  SPBasicSuite* basic_;
  const char* name_;
  A_long version_;
  const Suite* suite_ = nullptr;
  bool acquired_ = false;
};

// Puts a copy of the value into a new host handle. The result is set to null first, so a caller
// sees either a filled handle or null, never a half-made one.
PF_Err newCurve(PF_InData* in, const Curve& value, PF_Handle* out) {
  *out = nullptr;
  SuiteUse<PF_HandleSuite1> handles(in, kPFHandleSuite, kPFHandleSuiteVersion1);
  if (!handles) return PF_Err_BAD_CALLBACK_PARAM;
  PF_Handle h = handles->host_new_handle(sizeof(Curve));
  if (!h) return PF_Err_OUT_OF_MEMORY;
  // A handle isn't the address of its data; locking gives the address, which may be used until the
  // unlock.
  auto* block = static_cast<Curve*>(handles->host_lock_handle(h));
  if (!block) {
    // The handle hasn't been given to the caller yet, so nobody else could dispose of it.
    handles->host_dispose_handle(h);
    return PF_Err_OUT_OF_MEMORY;
  }
  *block = value;
  handles->host_unlock_handle(h);
  *out = h;
  return PF_Err_NONE;
}

// Copies the curve out under a short lock, so callers hold no pointer into the block. On failure
// the value is left alone, which is why callers start with a zeroed curve where they go on
// regardless.
bool readCurve(PF_InData* in, PF_Handle h, Curve& value) {
  if (!h) return false;
  auto* block = static_cast<Curve*>(in->utils->host_lock_handle(h));
  if (!block) return false;
  value = *block;
  in->utils->host_unlock_handle(h);
  return true;
}

// Adds the parameters in the order of their indices. The host's input layer has index 0, so the
// first add becomes kAmount; changing the order here would break every use of params[] by index.
// The first refused add ends the setup.
PF_Err paramsSetup(PF_InData* in, PF_OutData* out) {
  // The index -1 asks the host to append.
  auto add = [in](PF_ParamDef& def) { return in->inter.add_param(in->effect_ref, -1, &def); };
  PF_Err err = PF_Err_NONE;
  PF_ParamDef def;

  std::memset(&def, 0, sizeof(def));
  def.param_type = PF_Param_FLOAT_SLIDER;
  std::strcpy(def.name_do_not_use_directly, "Amount");
  def.u.fs_d.value = 25;
  def.u.fs_d.valid_max = 100;
  def.u.fs_d.slider_max = 100;
  def.u.fs_d.dephault = 25;
  def.u.fs_d.precision = 1;
  if ((err = add(def))) return err;

  // The one record is used again for each parameter. Clearing it keeps flags and the previous
  // kind's union fields from leaking into the next, and gives the fields not named here their zero
  // values.
  std::memset(&def, 0, sizeof(def));
  def.param_type = PF_Param_POPUP;
  std::strcpy(def.name_do_not_use_directly, "Mode");
  def.flags = PF_ParamFlag_SUPERVISE;
  // Choice 2 of 3 is set and is also the default. SUPERVISE above makes the host report a user's
  // change of this popup, which EffectMain answers.
  def.u.pd = {2, 3, 2, {"One|Two|Three"}};
  if ((err = add(def))) return err;

  std::memset(&def, 0, sizeof(def));
  def.param_type = PF_Param_CHECKBOX;
  std::strcpy(def.name_do_not_use_directly, "Enable");
  def.u.bd.u.nameptr = "";
  if ((err = add(def))) return err;

  std::memset(&def, 0, sizeof(def));
  def.param_type = PF_Param_COLOR;
  std::strcpy(def.name_do_not_use_directly, "Tint");
  // The order is alpha, red, green, blue.
  def.u.cd.value = def.u.cd.dephault = {255, 10, 20, 30};
  if ((err = add(def))) return err;

  std::memset(&def, 0, sizeof(def));
  def.param_type = PF_Param_POINT;
  std::strcpy(def.name_do_not_use_directly, "Centre");
  def.u.td.x_value = def.u.td.x_dephault = 50 * PF_Fixed_ONE;
  def.u.td.y_value = def.u.td.y_dephault = 50 * PF_Fixed_ONE;
  if ((err = add(def))) return err;

  std::memset(&def, 0, sizeof(def));
  def.param_type = PF_Param_LAYER;
  std::strcpy(def.name_do_not_use_directly, "Texture");
  def.u.ld.dephault = PF_LayerDefault_NONE;
  if ((err = add(def))) return err;

  std::memset(&def, 0, sizeof(def));
  def.param_type = PF_Param_ARBITRARY_DATA;
  std::strcpy(def.name_do_not_use_directly, "Curve");
  def.ui_flags = PF_PUI_CONTROL;
  def.ui_width = 120;
  def.ui_height = 80;
  def.u.arb_d.id = 77;
  // The host hands this pointer back in the arbitrary-data calls, where it is compared to show
  // that it came through unchanged.
  def.u.arb_d.refconPV = kRefcon;
  // The default is made with the host's handle suite, so it counts among the host's live handles
  // until the instance is torn down.
  newCurve(in, kDefaultCurve, &def.u.arb_d.dephault);
  if ((err = add(def))) return err;

  std::memset(&def, 0, sizeof(def));
  def.param_type = PF_Param_GROUP_START;
  std::strcpy(def.name_do_not_use_directly, "Group");
  if ((err = add(def))) return err;

  std::memset(&def, 0, sizeof(def));
  def.param_type = PF_Param_GROUP_END;
  if ((err = add(def))) return err;

  PF_CustomUIInfo ui{};
  ui.events = PF_CustomEFlag_EFFECT;
  // Registration comes after the last add, and its error is the result of the setup. The count is
  // written either way, and it includes the input layer.
  err = in->inter.register_ui(in->effect_ref, &ui);
  out->num_params = kCount;
  return err;
}

// Writes the about text, after any misbehaviour the knobs ask for. The switches are independent,
// so several can be on in one call.
PF_Err about(PF_InData* in, PF_OutData* out, PF_ParamDef* params[]) {
  if (gKnobs.throwInAbout) throw std::runtime_error("fake failure");
  if (gKnobs.releaseUnacquired) in->pica_basicP->ReleaseSuite(kPFAppSuite, kPFAppSuiteVersion4);
  // The missing unlock is the purpose of this knob: the host should find the handle still locked
  // after the command.
  if (gKnobs.leaveLockedInAbout) in->utils->host_lock_handle(params[kCurve]->u.arb_d.value);
  if (gKnobs.leakSuiteInAbout) {
    // Acquired directly and not through SuiteUse, so that nothing releases it.
    const void* leaked = nullptr;
    in->pica_basicP->AcquireSuite(kPFANSISuite, kPFANSISuiteVersion1, &leaked);
  }
  SuiteUse<PF_ANSICallbacksSuite1> ansi(in, kPFANSISuite, kPFANSISuiteVersion1);
  if (!ansi) return PF_Err_BAD_CALLBACK_PARAM;
  if (gKnobs.longAbout) {
    // 399 letters and the closing zero, longer than the message record, to see how the host's
    // sprintf copes.
    char filler[400];
    std::memset(filler, 'x', sizeof(filler) - 1);
    filler[sizeof(filler) - 1] = '\0';
    ansi->sprintf(out->return_msg, "%s", filler);
  } else {
    ansi->sprintf(out->return_msg, "%s v%d.%d\r%s", "Fake", 1, 2, "a test effect");
  }
  return PF_Err_NONE;
}

PF_Err updateParamsUi(PF_InData* in, PF_ParamDef* params[]) {
  SuiteUse<PF_ParamUtilsSuite3> utils(in, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3);
  if (!utils) return PF_Err_BAD_CALLBACK_PARAM;
  // The flag is changed in a copy and sent with PF_UpdateParamUI; the host's own record is left
  // for the host to update.
  PF_ParamDef copy = *params[kAmount];
  if (params[kEnable]->u.bd.value)
    copy.ui_flags &= ~PF_PUI_DISABLED;
  else
    copy.ui_flags |= PF_PUI_DISABLED;
  return utils->PF_UpdateParamUI(in->effect_ref, kAmount, &copy);
}

// Copies one pixel for the iterate suites. Visits are counted before the faults are looked up, so
// a failing pixel counts as visited, but its output is not written. The cell for a pixel is y *
// visitWidth + x: with a width of 10, pixel (3, 2) is cell 23.
template <typename Pixel>
PF_Err copyPixel(void* refcon, A_long x, A_long y, Pixel* in, Pixel* out) {
  auto* knobs = static_cast<Knobs*>(refcon);
  if (knobs->pixelCalls) ++*knobs->pixelCalls;
  if (knobs->visits) (*knobs->visits)[std::size_t(y) * knobs->visitWidth + x]++;
  for (const PixelFault& fault : knobs->pixelFaults)
    if (fault.x == x && fault.y == y) return fault.err;
  *out = *in;
  return PF_Err_NONE;
}

// A render's rows under iterate_generic: row i of the output, copied from the input.
struct RowJob {
  const PF_EffectWorld* src;
  PF_EffectWorld* dst;
};

// Copies one row for iterate_generic, where the iteration number is the row. The refcon carries
// the job here, so the knobs are read from the global record.
template <typename Pixel>
PF_Err copyRow(void* refcon, A_long /*thread*/, A_long y, A_long /*iterations*/) {
  const auto* job = static_cast<const RowJob*>(refcon);
  if (gKnobs.rowCalls) ++*gKnobs.rowCalls;
  const PF_EffectWorld* src = job->src;
  // The input may be missing or shorter than the output; such rows have no source and are filled
  // with zero pixels.
  const bool srcUsable = src && src->data && y < src->height;
  // The row length is in bytes and may include padding, so the step is taken on a char pointer
  // before the cast to pixels.
  auto* out = reinterpret_cast<Pixel*>(reinterpret_cast<char*>(job->dst->data) +
                                       std::ptrdiff_t(y) * job->dst->rowbytes);
  const auto* in = srcUsable
                       ? reinterpret_cast<const Pixel*>(reinterpret_cast<const char*>(src->data) +
                                                        std::ptrdiff_t(y) * src->rowbytes)
                       : nullptr;
  for (A_long x = 0; x < job->dst->width; ++x) {
    if (gKnobs.visits) (*gKnobs.visits)[std::size_t(y) * gKnobs.visitWidth + x]++;
    // A fault ends the row at once and leaves the pixels from there on unwritten.
    for (const PixelFault& fault : gKnobs.pixelFaults)
      if (fault.x == x && fault.y == y) return fault.err;
    // Columns to the right of a narrower input also become zero pixels.
    out[x] = in && x < src->width ? in[x] : Pixel{};
  }
  return PF_Err_NONE;
}

// Prefers whole rows through iterate_generic and falls back to the pixel callbacks of the output's
// depth.
PF_Err render(PF_InData* in, PF_ParamDef* params[], PF_LayerDef* output) {
  const bool deep = (output->world_flags & PF_WorldFlag_DEEP) != 0;
  {
    SuiteUse<PF_Iterate8Suite2> it(in, kPFIterate8Suite, kPFIterate8SuiteVersion2);
    // The suite can be there without this entry, so both are checked.
    if (it && it->iterate_generic) {
      // The job lives on this stack frame, which is enough because iterate_generic returns after
      // the rows are done.
      RowJob job{&params[kInput]->u.ld, output};
      const PF_Err err = it->iterate_generic(output->height, &job,
                                             deep ? copyRow<PF_Pixel16> : copyRow<PF_Pixel8>);
      // This code is taken to mean that the host doesn't offer the call, and the pixel path below
      // is tried. Any other result, success included, is final.
      if (err != PF_Err_BAD_CALLBACK_PARAM) return err;
    }
  }
  // The area spans the whole output, and the output's height is given as the end of the progress
  // range.
  PF_Rect area = {0, 0, output->width, output->height};
  if (deep) {
    SuiteUse<PF_iterate16Suite2> it(in, kPFIterate16Suite, kPFIterate16SuiteVersion2);
    if (!it) return PF_Err_BAD_CALLBACK_PARAM;
    return it->iterate(in, 0, output->height, &params[kInput]->u.ld, &area, &gKnobs,
                       copyPixel<PF_Pixel16>, output);
  }
  SuiteUse<PF_Iterate8Suite2> it(in, kPFIterate8Suite, kPFIterate8SuiteVersion2);
  if (!it) return PF_Err_BAD_CALLBACK_PARAM;
  return it->iterate(in, 0, output->height, &params[kInput]->u.ld, &area, &gKnobs,
                     copyPixel<PF_Pixel8>, output);
}

PF_Err arbitrary(PF_InData* in, PF_ArbParamsExtra* extra) {
  switch (extra->which_function) {
    case PF_Arbitrary_NEW_FUNC:
      // A refcon other than the one given at setup means the host mixed up its records.
      if (extra->u.new_func_params.refconPV != kRefcon) return PF_Err_INTERNAL_STRUCT_DAMAGED;
      return newCurve(in, kDefaultCurve, extra->u.new_func_params.arbPH);
    case PF_Arbitrary_DISPOSE_FUNC:
      if (extra->u.dispose_func_params.refconPV != kRefcon) return PF_Err_INTERNAL_STRUCT_DAMAGED;
      in->utils->host_dispose_handle(extra->u.dispose_func_params.arbH);
      return PF_Err_NONE;
    case PF_Arbitrary_COPY_FUNC: {
      if (extra->u.copy_func_params.refconPV != kRefcon) return PF_Err_INTERNAL_STRUCT_DAMAGED;
      Curve value{};
      // The source is unlocked again before the new handle is made, so the two never depend on
      // each other.
      if (!readCurve(in, extra->u.copy_func_params.src_arbH, value)) return PF_Err_OUT_OF_MEMORY;
      return newCurve(in, value, extra->u.copy_func_params.dst_arbPH);
    }
    case PF_Arbitrary_FLAT_SIZE_FUNC:
      *extra->u.flat_size_func_params.flat_data_sizePLu = sizeof(Curve);
      return PF_Err_NONE;
    case PF_Arbitrary_FLATTEN_FUNC: {
      Curve value{};
      // If the buffer isn't exactly one curve long, or the handle can't be read, the buffer stays
      // as the host gave it and no error is returned.
      if (extra->u.flatten_func_params.buf_sizeLu == sizeof(Curve) &&
          readCurve(in, extra->u.flatten_func_params.arbH, value))
        std::memcpy(extra->u.flatten_func_params.flat_dataPV, &value, sizeof(value));
      return PF_Err_NONE;
    }
    case PF_Arbitrary_UNFLATTEN_FUNC: {
      *extra->u.unflatten_func_params.arbPH = nullptr;
      // Wrong sizes are refused by leaving the handle null without an error code; setFromFlat is
      // tested against this.
      if (extra->u.unflatten_func_params.buf_sizeLu != sizeof(Curve)) return PF_Err_NONE;
      Curve value;
      std::memcpy(&value, extra->u.unflatten_func_params.flat_dataPV, sizeof(value));
      return newCurve(in, value, extra->u.unflatten_func_params.arbPH);
    }
    case PF_Arbitrary_INTERP_FUNC: {
      if (extra->u.interp_func_params.refconPV != kRefcon) return PF_Err_INTERNAL_STRUCT_DAMAGED;
      Curve l{}, r{};
      readCurve(in, extra->u.interp_func_params.left_arbH, l);
      readCurve(in, extra->u.interp_func_params.right_arbH, r);
      const float t = float(extra->u.interp_func_params.tF);
      // Straight-line interpolation for each number: from 0.25 to 0.5 with t = 0.5 it gives 0.25 +
      // 0.5 * 0.25 = 0.375.
      return newCurve(in, Curve{l.a + t * (r.a - l.a), l.b + t * (r.b - l.b)},
                      extra->u.interp_func_params.interpPH);
    }
    case PF_Arbitrary_COMPARE_FUNC: {
      Curve a{}, b{};
      // Both read, whatever the first gives: the fake locks and unlocks each handle it is handed.
      const bool readA = readCurve(in, extra->u.compare_func_params.a_arbH, a);
      const bool readB = readCurve(in, extra->u.compare_func_params.b_arbH, b);
      // The bytes are compared, not the numbers, and a curve that can't be read counts as equal.
      const bool both = readA && readB;
      *extra->u.compare_func_params.compareP = both && std::memcmp(&a, &b, sizeof(a)) != 0
                                                   ? PF_ArbCompare_NOT_EQUAL
                                                   : PF_ArbCompare_EQUAL;
      return PF_Err_NONE;
    }
    default:
      return PF_Err_NONE;
  }
}

// Draws a background, a diagonal line and a dot. Each step runs only while err is zero, so the
// first failure skips the rest of the drawing but not the releases, and its number goes back to
// the host unchanged.
PF_Err draw(PF_InData* in, PF_EventExtra* event) {
  SuiteUse<DRAWBOT_DrawbotSuite1> drawSuite(in, kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1);
  SuiteUse<DRAWBOT_SupplierSuite1> supplierSuite(in, kDRAWBOT_SupplierSuite,
                                                 kDRAWBOT_SupplierSuite_Version1);
  SuiteUse<DRAWBOT_SurfaceSuite2> surfaceSuite(in, kDRAWBOT_SurfaceSuite,
                                               kDRAWBOT_SurfaceSuite_Version2);
  SuiteUse<DRAWBOT_PathSuite1> pathSuite(in, kDRAWBOT_PathSuite, kDRAWBOT_PathSuite_Version1);
  // Set before anything can fail, so the event counts as handled even when the drawing doesn't
  // succeed.
  event->evt_out_flags = PF_EO_HANDLED_EVENT;
  if (!drawSuite || !supplierSuite || !surfaceSuite || !pathSuite) return PF_Err_BAD_CALLBACK_PARAM;
  DRAWBOT_DrawRef drawRef = nullptr;
  {
    SuiteUse<PF_EffectCustomUISuite2> ui(in, kPFEffectCustomUISuite,
                                         kPFEffectCustomUISuiteVersion2);
    if (!ui) return PF_Err_BAD_CALLBACK_PARAM;
    ui->PF_GetDrawingReference(event->contextH, &drawRef);
  }
  const PF_Rect& f = event->effect_win.current_frame;
  DRAWBOT_SupplierRef supplier = nullptr;
  DRAWBOT_SurfaceRef surface = nullptr;
  SPErr err = drawSuite->GetSupplier(drawRef, &supplier);
  if (!err) err = drawSuite->GetSurface(drawRef, &surface);
  if (!err) {
    // The frame holds edges while the suite wants a width and a height: left 10 and right 110
    // become left 10, width 100.
    const DRAWBOT_RectF32 rect = {float(f.left), float(f.top), float(f.right - f.left),
                                  float(f.bottom - f.top)};
    err = surfaceSuite->PaintRect(surface, &kBackground, &rect);
  }
  // Every object made is released, even after an error; the first error is the result.
  auto release = [&](DRAWBOT_ObjectRef object) {
    if (!object) return;
    const SPErr e = supplierSuite->ReleaseObject(object);
    if (!err) err = e;
  };
  DRAWBOT_PenRef pen = nullptr;
  DRAWBOT_PathRef path = nullptr;
  if (!err) err = supplierSuite->NewPen(supplier, &kLineColour, 2.0f, &pen);
  if (!err) err = supplierSuite->NewPath(supplier, &path);
  if (!err) {
    pathSuite->MoveTo(path, float(f.left + 2), float(f.top + 2));
    pathSuite->LineTo(path, float(f.right - 2), float(f.bottom - 2));
    err = surfaceSuite->StrokePath(surface, pen, path);
  }
  // The line's objects go before the dot's are made, so at most two are alive at a time.
  release(path);
  release(pen);
  DRAWBOT_BrushRef brush = nullptr;
  DRAWBOT_PathRef dot = nullptr;
  if (!err) err = supplierSuite->NewBrush(supplier, &kDotColour, &brush);
  if (!err) err = supplierSuite->NewPath(supplier, &dot);
  if (!err) {
    // The sum is turned into a float before it is halved, so edges 0 and 61 give 30.5 and not 30.
    const DRAWBOT_PointF32 centre = {float(f.left + f.right) / 2, float(f.top + f.bottom) / 2};
    err = pathSuite->AddArc(dot, &centre, kDotRadius, 0, 360);
  }
  if (!err) err = surfaceSuite->FillPath(surface, brush, dot, kDRAWBOT_FillType_Winding);
  release(dot);
  release(brush);
  return err;
}

PF_Err event(PF_InData* in, PF_ParamDef* params[], PF_EventExtra* event) {
  switch (event->e_type) {
    case PF_Event_DRAW:
      return draw(in, event);
    case PF_Event_DO_CLICK:
      // Leaves a mark that the host must carry into the drag events; send_drag asks for those.
      event->u.do_click.continue_refcon[0] = 7;
      event->u.do_click.send_drag = 1;
      event->evt_out_flags = PF_EO_HANDLED_EVENT;
      return PF_Err_NONE;
    case PF_Event_DRAG: {
      // A drag without the click's mark is ignored and not reported as handled.
      if (event->u.do_click.continue_refcon[0] != 7) return PF_Err_NONE;
      PF_Handle h = params[kCurve]->u.arb_d.value;
      auto* curve = static_cast<Curve*>(in->utils->host_lock_handle(h));
      if (!curve) return PF_Err_NONE;
      // Changes the value in place under the lock, so the handle stays the same and the host
      // learns of the change from the flag set below.
      curve->a = float(event->u.do_click.screen_point.h) / 100.0f;
      in->utils->host_unlock_handle(h);
      params[kCurve]->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
      SuiteUse<PFAppSuite4> app(in, kPFAppSuite, kPFAppSuiteVersion4);
      if (!app) return PF_Err_BAD_CALLBACK_PARAM;
      // Asks for the control to be redrawn, since its value has just changed; UPDATE_NOW below
      // asks for that without delay.
      app->PF_InvalidateRect(event->contextH, &event->effect_win.current_frame);
      event->evt_out_flags = PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;
      return PF_Err_NONE;
    }
    case PF_Event_ADJUST_CURSOR:
      event->u.adjust_cursor.set_cursor = PF_Cursor_CROSSHAIRS;
      return PF_Err_NONE;
    default:
      return PF_Err_NONE;
  }
}

}  // namespace

Knobs& knobs() { return gKnobs; }

// Also drops the pointers to counters that a test lent, so later renders don't write to them.
void resetKnobs() { gKnobs = Knobs{}; }

PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                  PF_LayerDef* output, void* extra) {
  switch (cmd) {
    case PF_Cmd_GLOBAL_SETUP:
      out_data->my_version = kVersion;
      out_data->out_flags = kOutFlags;
      out_data->out_flags2 = PF_OutFlag2_SUPPORTS_THREADED_RENDERING;
      return PF_Err_NONE;
    case PF_Cmd_PARAMS_SETUP:
      return paramsSetup(in_data, out_data);
    case PF_Cmd_ABOUT:
      return about(in_data, out_data, params);
    case PF_Cmd_UPDATE_PARAMS_UI:
      return updateParamsUi(in_data, params);
    case PF_Cmd_USER_CHANGED_PARAM: {
      auto* changed = static_cast<PF_UserChangedParamExtra*>(extra);
      // Only Mode has an effect on another parameter: Amount becomes 75 and is flagged, which is
      // how the host finds out which values the module changed.
      if (changed && changed->param_index == kMode) {
        params[kAmount]->u.fs_d.value = 75;
        params[kAmount]->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
      }
      return PF_Err_NONE;
    }
    case PF_Cmd_RENDER:
      return render(in_data, params, output);
    case PF_Cmd_ARBITRARY_CALLBACK:
      return arbitrary(in_data, static_cast<PF_ArbParamsExtra*>(extra));
    case PF_Cmd_EVENT:
      return event(in_data, params, static_cast<PF_EventExtra*>(extra));
    // Commands without a behaviour here succeed and leave the host's records as they are.
    default:
      return PF_Err_NONE;
  }
}

}  // namespace tarnu::hostkit::fake
