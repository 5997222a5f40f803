/*
 * Keeps one effect's parameter records and drives the module's entry point with them. Each command
 * builds a CallSetup and passes it to call(), which fills PF_InData, installs a CallContext, runs
 * the module or a body, then reports suites and locks still held and stores out_data. While the
 * module runs, the host* methods change the same records or log its requests. params_, declared_
 * and pointers_ share one index, with the input layer at 0. paramsSetup() may run once and has to
 * precede any use of the module's own parameters; recordMutex_ guards the logged results, not the
 * parameter records.
 */
#include "app/hostkit/EffectInstance.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/hostkit/CallContext.h"
#include "app/hostkit/HostError.h"

namespace tarnu::hostkit {

// The inputs of one call(). The pointers are borrowed for the length of that call, and out must be
// set because call() dereferences it whether the module or a body runs.
struct EffectInstance::CallSetup {
  PF_Cmd cmd = PF_Cmd_ABOUT;
  void* extra = nullptr;
  PF_OutData* out = nullptr;
  PF_ParamDef** params = nullptr;
  PF_LayerDef* output = nullptr;
  const RenderRequest* render = nullptr;
  DrawbotBackend* drawbot = nullptr;
  const CallBody* body = nullptr;  // run instead of EffectMain
};

EffectInstance::EffectInstance(Host& host, Module module)
    : host_(host), module_(std::move(module)) {
  // Tests the member, since the argument has just been moved from.
  if (!module_.loaded()) throw HostError("effect instance of a module that is not loaded");
  PF_ParamDef input{};
  input.param_type = PF_Param_LAYER;
  std::snprintf(input.name_do_not_use_directly, sizeof(input.name_do_not_use_directly), "%s",
                "Input");
  // The input layer goes into both lists so that a later add_param lands at the same index in
  // each. Its zeroed u.ld has no data pointer, so layer(0) answers null until a world is set.
  params_.push_back(input);
  declared_.push_back(input);
  rebuildPointers();
}

// The body runs before the members are destroyed, so module_ is still there for the dispose
// callbacks.
EffectInstance::~EffectInstance() { disposeArbitraryParams(); }

// The records stay where they are when the deque grows at its end, but the pointer array itself
// may move. An array taken from pointers_.data() must therefore not be kept across an added
// parameter.
void EffectInstance::rebuildPointers() {
  pointers_.clear();
  for (PF_ParamDef& def : params_) pointers_.push_back(&def);
}

PF_Err EffectInstance::call(const CallSetup& setup) {
  CallContext ctx;
  ctx.host = &host_;
  ctx.instance = this;
  ctx.cmd = setup.cmd;
  ctx.out = setup.out;
  ctx.drawbot = setup.drawbot;
  ctx.context = contextHandle();
  ctx.paramsSetup = setup.cmd == PF_Cmd_PARAMS_SETUP;
  ctx.render = setup.render;

  // Every field as the real host fills it for a layer without motion blur, fields or audio; the
  // effect keeps no global, sequence or frame data, so those handles stay null.
  PF_InData in{};
  in.inter = interactCallbacks();
  in.utils = Host::utilCallbacks();
  in.effect_ref = reinterpret_cast<PF_ProgPtr>(this);
  in.quality = kHostQualityHigh;
  // An announced version replaces the default for every later call until another one is announced.
  in.version = versionOverride_ ? *versionOverride_ : kHostApiVersion;
  in.appl_id = kHostApplId;
  in.num_params = A_long(params_.size());
  in.field = 0;  // whole frames
  in.shutter_angle = 0;
  in.output_origin_x = 0;
  in.output_origin_y = 0;
  in.downsample_x = {1, 1};
  in.downsample_y = {1, 1};
  in.pixel_aspect_ratio = {1, 1};
  in.in_flags = 0;
  in.global_data = nullptr;
  in.sequence_data = nullptr;
  in.frame_data = nullptr;
  in.pica_basicP = Host::basicSuite();
  in.pre_effect_source_origin_x = 0;
  in.pre_effect_source_origin_y = 0;
  // Without a render request the time and size fields stay zero from the initialiser; with a
  // request but no input layer only the size and extent stay zero.
  if (const RenderRequest* r = setup.render) {
    in.current_time = r->currentTime;
    in.time_step = r->timeStep;
    in.local_time_step = r->timeStep;
    in.total_time = r->totalTime;
    in.time_scale = r->timeScale;
    if (r->input) {
      in.width = r->input->width;
      in.height = r->input->height;
      in.extent_hint = {0, 0, r->input->width, r->input->height};
    }
  }

  PF_Err err = PF_Err_NONE;
  {
    // The context is installed only for this block, while ctx itself lives on so that the counts
    // gathered during the call can be read below.
    CallContext::Scope scope(ctx);
    if (setup.body) {
      err = (*setup.body)(in, *setup.out, setup.params);
    } else {
      // An exception from the module becomes an error code, so the checks below still run and
      // out_data is still stored. One thrown by a body is not caught here and reaches the caller
      // of withHost().
      try {
        err = module_.entry()(setup.cmd, &in, setup.out, setup.params, setup.output, setup.extra);
      } catch (...) {
        host_.diagnostics().record(std::string(commandName(setup.cmd)) +
                                   ": an exception left EffectMain");
        err = PF_Err_INTERNAL_STRUCT_DAMAGED;
      }
    }
  }

  // Only positive counts are reported: a suite acquired twice and released once shows up as
  // acquired 1 time.
  for (const auto& [name, held] : ctx.suitesHeld) {
    if (held > 0)
      host_.diagnostics().record(std::string(commandName(setup.cmd)) + " returned with suite '" +
                                 name + "' acquired " + std::to_string(held) + " time(s)");
  }
  for (const auto& [handle, held] : ctx.locksHeld) {
    if (held > 0) {
      char text[32];
      std::snprintf(text, sizeof(text), "%p", static_cast<void*>(handle));
      host_.diagnostics().record(std::string(commandName(setup.cmd)) + " returned with handle " +
                                 text + " locked " + std::to_string(held) + " time(s)");
    }
  }
  // Renders on several threads end here, so the copy is made under the lock; lastOut_ belongs to
  // whichever call finished last.
  std::lock_guard lock(recordMutex_);
  lastOut_ = *setup.out;
  return err;
}

// Picks up the change flags the module left in the live records. Clearing them here keeps a flag
// from being reported again after the next command; the indices come out in ascending order.
void EffectInstance::collectChangedParams() {
  std::vector<int> changed;
  for (std::size_t i = 0; i < params_.size(); ++i) {
    if (params_[i].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE) {
      changed.push_back(int(i));
      params_[i].uu.change_flags = PF_ChangeFlag_NONE;
    }
  }
  // The list is built first and only moved in under the lock; a command that changed nothing
  // leaves an empty list.
  std::lock_guard lock(recordMutex_);
  lastChanged_ = std::move(changed);
}

// --- set-up ----------------------------------------------------------------------------------

PF_Err EffectInstance::setup() {
  const PF_Err err = globalSetup();
  return err != PF_Err_NONE ? err : paramsSetup();
}

PF_Err EffectInstance::globalSetup() {
  PF_OutData out{};
  const PF_Err err = send(PF_Cmd_GLOBAL_SETUP, nullptr, out);
  // Taken over even when the command failed, so the values then are whatever the module had
  // written, or zero.
  version_ = out.my_version;
  outFlags_ = out.out_flags;
  outFlags2_ = out.out_flags2;
  return err;
}

PF_Err EffectInstance::paramsSetup() {
  if (paramsDone_) throw HostError("parameters of this instance are already set up");
  // Set before the module is called, so a failed set-up also counts and cannot be repeated on this
  // instance.
  paramsDone_ = true;
  addParamCalls_ = 0;
  // add_param grows params_ during the call; the module gets an array that stays put.
  std::vector<PF_ParamDef*> atStart = pointers_;
  PF_OutData out{};
  CallSetup setup;
  setup.cmd = PF_Cmd_PARAMS_SETUP;
  setup.out = &out;
  setup.params = atStart.data();
  PF_Err err = call(setup);
  declaredNumParams_ = out.num_params;
  // Disarms the fault even when the module made fewer than k calls, so it cannot leak into later
  // calls. Counting starts at 1, so 0 matches no call.
  failAddParamAt_ = 0;
  if (err != PF_Err_NONE) return err;

  // Starts at 1 to pass over the input layer. A failed copy does not end the loop: later
  // parameters still get their values, and the first error is the one returned.
  for (int i = 1; i < numParams(); ++i) {
    PF_ParamDef& def = params_[std::size_t(i)];
    if (def.param_type != PF_Param_ARBITRARY_DATA) continue;
    // Whatever the module put in value is dropped, so value is null unless the copy below
    // succeeds, and disposal then skips it.
    def.u.arb_d.value = nullptr;
    if (!def.u.arb_d.dephault) continue;
    PF_ArbitraryH value = nullptr;
    const PF_Err copyErr = arbitraryData(i).copy(def.u.arb_d.dephault, value);
    if (copyErr != PF_Err_NONE) {
      if (value) host_.diagnostics().record("a failed COPY_FUNC still made a handle");
      if (err == PF_Err_NONE) err = copyErr;
      continue;
    }
    def.u.arb_d.value = value;
  }
  return err;
}

PF_OutData EffectInstance::lastOutData() const {
  std::lock_guard lock(recordMutex_);
  return lastOut_;
}

std::string EffectInstance::returnMessage() const {
  const PF_OutData out = lastOutData();
  // The length is bounded by the field, so a message that fills it without a terminator is still
  // read correctly.
  return std::string(out.return_msg, strnlen(out.return_msg, sizeof(out.return_msg)));
}

// --- parameters --------------------------------------------------------------------------------

PF_ParamDef& EffectInstance::param(int index) {
  if (index < 0 || index >= numParams())
    throw HostError("no parameter " + std::to_string(index) + " (there are " +
                    std::to_string(numParams()) + ")");
  return params_[std::size_t(index)];
}

std::string EffectInstance::paramLabel(int index) const {
  return "parameter " + std::to_string(index) + " '" + std::string(paramName(param(index))) + "'";
}

const PF_ParamDef& EffectInstance::param(int index) const {
  return const_cast<EffectInstance*>(this)->param(index);
}

const PF_ParamDef& EffectInstance::declared(int index) const {
  // Called for its range check alone, which throws; it serves declared_ as well because both lists
  // grow together.
  param(index);
  return declared_[std::size_t(index)];
}

// Searches from the input layer upwards, so with duplicate names the lowest index wins.
int EffectInstance::findParam(std::string_view name) const {
  for (std::size_t i = 0; i < params_.size(); ++i) {
    if (name == paramName(params_[i])) return int(i);
  }
  return -1;
}

// Gate for the typed getters and setters. The values share the union u, and the type check ensures
// that the caller reads the member that matches param_type.
PF_ParamDef& EffectInstance::typed(int index, PF_ParamType type, const char* kind) {
  PF_ParamDef& def = param(index);
  if (def.param_type != type)
    throw HostError(paramLabel(index) + " is not a " + kind + " parameter");
  return def;
}

const PF_ParamDef& EffectInstance::typed(int index, PF_ParamType type, const char* kind) const {
  return const_cast<EffectInstance*>(this)->typed(index, type, kind);
}

double EffectInstance::slider(int index) const {
  return typed(index, PF_Param_FLOAT_SLIDER, "slider").u.fs_d.value;
}

void EffectInstance::setSlider(int index, double value) {
  PF_ParamDef& def = typed(index, PF_Param_FLOAT_SLIDER, "slider");
  const PF_FloatSliderDef& fs = def.u.fs_d;
  // The range is kept in floats, so a value is in range when it rounds into it: a bound typed as
  // a double (0.1) lies just outside its float (0.1f).
  const bool finite = std::isfinite(value);
  // NaN and infinities are replaced by 0 only to keep clamp and the cast defined; the finite flag
  // still refuses them. Clamping matters because converting a double beyond float's range is
  // undefined: 1e300 becomes FLT_MAX and then fails against any smaller valid_max.
  const auto rounded =
      static_cast<float>(std::clamp(finite ? value : 0.0, -double(FLT_MAX), double(FLT_MAX)));
  if (!finite || rounded < fs.valid_min || rounded > fs.valid_max) {
    char text[160];
    std::snprintf(text, sizeof(text), "%g is outside %g..%g", value, double(fs.valid_min),
                  double(fs.valid_max));
    throw HostError(paramLabel(index) + ": " + text);
  }
  // Stores the caller's double, not the rounded float used for the check.
  def.u.fs_d.value = value;
}

A_long EffectInstance::popup(int index) const {
  return typed(index, PF_Param_POPUP, "popup").u.pd.value;
}

void EffectInstance::setPopup(int index, A_long item) {
  PF_ParamDef& def = typed(index, PF_Param_POPUP, "popup");
  // Items count from 1, so with num_choices 3 the values 1, 2 and 3 pass while 0 and 4 throw.
  if (item < 1 || item > def.u.pd.num_choices)
    throw HostError(paramLabel(index) + ": item " + std::to_string(item) + " is outside 1.." +
                    std::to_string(def.u.pd.num_choices));
  def.u.pd.value = item;
}

bool EffectInstance::checkbox(int index) const {
  return typed(index, PF_Param_CHECKBOX, "checkbox").u.bd.value != 0;
}

void EffectInstance::setCheckbox(int index, bool on) {
  typed(index, PF_Param_CHECKBOX, "checkbox").u.bd.value = on ? 1 : 0;
}

PF_Pixel EffectInstance::colour(int index) const {
  return typed(index, PF_Param_COLOR, "colour").u.cd.value;
}

void EffectInstance::setColour(int index, PF_Pixel value) {
  typed(index, PF_Param_COLOR, "colour").u.cd.value = value;
}

PF_Point EffectInstance::point(int index) const {
  const PF_PointDef& td = typed(index, PF_Param_POINT, "point").u.td;
  return PF_Point{td.x_value, td.y_value};
}

void EffectInstance::setPoint(int index, PF_Fixed x, PF_Fixed y) {
  PF_PointDef& td = typed(index, PF_Param_POINT, "point").u.td;
  td.x_value = x;
  td.y_value = y;
}

void EffectInstance::setLayer(int index, const PF_EffectWorld* world) {
  PF_LayerDef& ld = typed(index, PF_Param_LAYER, "layer").u.ld;
  // Assigning a whole world overwrites dephault too, though it belongs to the parameter's
  // declaration, so it is saved and put back. The pixels are not copied, only the record pointing
  // to them.
  const A_long dephault = ld.dephault;
  ld = world ? *world : PF_LayerDef{};
  ld.dephault = dephault;
}

const PF_EffectWorld* EffectInstance::layer(int index) const {
  const PF_LayerDef& ld = typed(index, PF_Param_LAYER, "layer").u.ld;
  return ld.data ? &ld : nullptr;
}

PF_ArbitraryH EffectInstance::arbitrary(int index) const {
  return typed(index, PF_Param_ARBITRARY_DATA, "arbitrary-data").u.arb_d.value;
}

std::vector<int> EffectInstance::lastChangedParams() const {
  std::lock_guard lock(recordMutex_);
  return lastChanged_;
}

// --- commands ----------------------------------------------------------------------------------

PF_Err EffectInstance::send(PF_Cmd cmd, void* extra, PF_OutData& out, PF_LayerDef* output) {
  CallSetup setup;
  setup.cmd = cmd;
  setup.extra = extra;
  setup.out = &out;
  setup.params = pointers_.data();
  setup.output = output;
  const PF_Err err = call(setup);
  // Runs after a failed command as well, so flags set before the failure are not carried into the
  // next one.
  collectChangedParams();
  return err;
}

PF_Err EffectInstance::command(PF_Cmd cmd, void* extra) {
  PF_OutData out{};
  return send(cmd, extra, out);
}

PF_Err EffectInstance::about() { return command(PF_Cmd_ABOUT); }

PF_Err EffectInstance::userChangedParam(int index) {
  // Throws for a bad index before anything is sent to the module.
  param(index);
  PF_UserChangedParamExtra extra{index};
  return command(PF_Cmd_USER_CHANGED_PARAM, &extra);
}

PF_Err EffectInstance::updateParamsUi() { return command(PF_Cmd_UPDATE_PARAMS_UI); }

PF_Err EffectInstance::render(const RenderRequest& request) {
  if (!request.output) throw HostError("a render needs an output world");
  // The module may write to these records, so each render gets its own and the live ones stay
  // untouched; change flags set here vanish with the copies. The copy is shallow: arbitrary-data
  // handles are shared between concurrent renders.
  std::vector<PF_ParamDef> copies(params_.begin(), params_.end());
  copies[0].u.ld = request.input ? *request.input : PF_LayerDef{};
  std::vector<PF_ParamDef*> pointers;
  // The addresses hold because copies is not resized after this loop.
  for (PF_ParamDef& def : copies) pointers.push_back(&def);
  PF_OutData out{};
  CallSetup setup;
  setup.cmd = PF_Cmd_RENDER;
  setup.out = &out;
  setup.params = pointers.data();
  setup.output = request.output;
  setup.render = &request;
  return call(setup);
}

PF_Err EffectInstance::event(PF_EventExtra& extra, DrawbotBackend* drawbot) {
  // Overwrites what the caller put in these two fields. hostInvalidateRect() accepts only this
  // context handle back.
  extra.contextH = contextHandle();
  extra.cbs = eventCallbacks();
  PF_OutData out{};
  CallSetup setup;
  setup.cmd = PF_Cmd_EVENT;
  setup.extra = &extra;
  setup.out = &out;
  setup.params = pointers_.data();
  setup.drawbot = drawbot;
  const PF_Err err = call(setup);
  collectChangedParams();
  return err;
}

PF_Err EffectInstance::withHost(PF_Cmd cmd, const CallBody& body) {
  PF_OutData out{};
  CallSetup setup;
  setup.cmd = cmd;
  setup.out = &out;
  setup.params = pointers_.data();
  setup.body = &body;
  return call(setup);
}

// --- arbitrary data ------------------------------------------------------------------------------

ArbitraryData EffectInstance::arbitraryData(int index) { return ArbitraryData(*this, index); }

// Releases the handles of all arbitrary-data parameters. A failing callback is recorded and the
// loop goes on, so one bad parameter does not keep the others from being disposed.
void EffectInstance::disposeArbitraryParams() {
  for (int i = 1; i < numParams(); ++i) {
    PF_ParamDef& def = params_[std::size_t(i)];
    if (def.param_type != PF_Param_ARBITRARY_DATA) continue;
    PF_ArbitraryH value = def.u.arb_d.value;
    PF_ArbitraryH dephault = def.u.arb_d.dephault;
    // Cleared before the callbacks run, so the records never hold a handle that is already
    // disposed.
    def.u.arb_d.value = nullptr;
    def.u.arb_d.dephault = nullptr;
    // When value and default are the same handle the second entry becomes null, so it is disposed
    // once rather than twice.
    for (PF_ArbitraryH handle : {value, dephault == value ? nullptr : dephault}) {
      if (!handle) continue;
      const PF_Err err = arbitraryData(i).dispose(handle);
      if (err != PF_Err_NONE)
        host_.diagnostics().record(paramLabel(i) + ": DISPOSE_FUNC answered " +
                                   std::to_string(err));
    }
  }
}

// --- what the module asks of the host ------------------------------------------------------------

PF_Err EffectInstance::hostAddParam(PF_ParamIndex index, const PF_ParamDef* def) {
  // Counts every attempt, including those refused below, so failAddParam(3, err) hits the third
  // call even if the second had a bad index.
  ++addParamCalls_;
  if (addParamCalls_ == failAddParamAt_) {
    ++faultsAnswered_;
    return failAddParamErr_;
  }
  if (index != -1) {
    host_.diagnostics().record("add_param with index " + std::to_string(index) +
                               " (only -1, append, is accepted)");
    return PF_Err_INVALID_INDEX;
  }
  if (!def) {
    host_.diagnostics().record("add_param without a definition");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  PF_ParamDef copy = *def;
  // Forces an end on a name that fills the whole field; longer text loses its last character.
  copy.name_do_not_use_directly[sizeof(copy.name_do_not_use_directly) - 1] = '\0';
  // Must come before the flags are cleared: uu.id and uu.change_flags share storage, so the next
  // step wipes the id from copy.
  declared_.push_back(copy);
  // From here on the field carries change flags; the disk id stays in declared_.
  copy.uu.change_flags = PF_ChangeFlag_NONE;
  params_.push_back(copy);
  rebuildPointers();
  return PF_Err_NONE;
}

PF_Err EffectInstance::hostRegisterUi(const PF_CustomUIInfo* info) {
  // Unlike the add_param fault this one stays armed for every call until
  // failRegisterUi(PF_Err_NONE) is called.
  if (failRegisterUiErr_ != PF_Err_NONE) {
    ++faultsAnswered_;
    return failRegisterUiErr_;
  }
  if (!info) {
    host_.diagnostics().record("register_ui without a PF_CustomUIInfo");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // A repeated registration replaces the earlier one.
  customUi_ = *info;
  return PF_Err_NONE;
}

PF_Err EffectInstance::hostUpdateParamUi(PF_ParamIndex index, const PF_ParamDef* def) {
  if (failUpdateParamUiErr_ != PF_Err_NONE) {
    ++faultsAnswered_;
    return failUpdateParamUiErr_;
  }
  if (index < 0 || index >= numParams() || !def) {
    host_.diagnostics().record("PF_UpdateParamUI for index " + std::to_string(index) +
                               (def ? "" : " without a definition"));
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Only ui_flags is taken from the module's record; its other fields, the value included, are
  // ignored.
  params_[std::size_t(index)].ui_flags = def->ui_flags;
  std::lock_guard lock(recordMutex_);
  uiUpdates_.push_back({index, def->ui_flags});
  return PF_Err_NONE;
}

PF_Err EffectInstance::hostInvalidateRect(PF_ContextH context, const PF_Rect* rect) {
  // The handle is the address of this instance's contextToken_, so one from another live instance
  // cannot match. If both arguments are bad, the missing rectangle is what gets reported.
  if (context != contextHandle() || !rect) {
    host_.diagnostics().record(rect ? "PF_InvalidateRect for a context that is not this "
                                      "instance's"
                                    : "PF_InvalidateRect without a rectangle");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  std::lock_guard lock(recordMutex_);
  invalidations_.push_back({context, *rect});
  return PF_Err_NONE;
}

std::vector<ParamUiUpdate> EffectInstance::uiUpdates() const {
  std::lock_guard lock(recordMutex_);
  return uiUpdates_;
}

void EffectInstance::clearUiUpdates() {
  std::lock_guard lock(recordMutex_);
  uiUpdates_.clear();
}

std::vector<Invalidation> EffectInstance::invalidations() const {
  std::lock_guard lock(recordMutex_);
  return invalidations_;
}

void EffectInstance::clearInvalidations() {
  std::lock_guard lock(recordMutex_);
  invalidations_.clear();
}

// Arms a single failure for the next paramsSetup(), which resets the count before it calls the
// module.
void EffectInstance::failAddParam(int k, PF_Err err) {
  failAddParamAt_ = k;
  failAddParamErr_ = err;
}

void EffectInstance::failRegisterUi(PF_Err err) { failRegisterUiErr_ = err; }

void EffectInstance::failUpdateParamUi(PF_Err err) { failUpdateParamUiErr_ = err; }

}  // namespace tarnu::hostkit
