#pragma once

// One applied effect: the module's parameters as the host holds them, and every command the
// host sends. Commands return the module's PF_Err unchanged; host-side problems (a bad index, a
// parameter of another kind, a value out of range) throw HostError. Host-side misuse by the
// module is recorded in Host::diagnostics(), including, after every command, each suite it left
// acquired and each handle it left locked in that command.
//
// Typical use:
//   Host host;
//   EffectInstance fx(host, Module::load("TarnuInk.so"));
//   fx.setup();                                   // GLOBAL_SETUP, PARAMS_SETUP
//   fx.setSlider(fx.findParam("Turbulence"), 100);
//   World in = readPng("layer.png"), out(in.width(), in.height(), in.depth());
//   fx.render({in.def(), out.def(), 30, 1, 30});
//   writePng(out, "frame.png");

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/hostkit/ArbitraryData.h"
#include "app/hostkit/DrawbotBackend.h"
#include "app/hostkit/Host.h"
#include "app/hostkit/Module.h"
#include "platform/ae/EffectSuites.h"

namespace tarnu::hostkit {

// The PF_InData::version the host announces: the interface version of the real host whose
// records and suites these are.
inline constexpr PF_SpecVersion kHostApiVersion = {13, 28};

// PF_InData::appl_id: the four characters "TnkH", telling the effect which host runs it.
inline constexpr A_AppID kHostApplId = ('T' << 24) | ('n' << 16) | ('k' << 8) | 'H';

// PF_InData::quality: our hosts render every frame at full quality.
inline constexpr PF_Quality kHostQualityHigh = 1;

// A parameter's name, which the host's record keeps in a field it asks effects not to read.
inline std::string_view paramName(const PF_ParamDef& def) {
  const char* name = def.name_do_not_use_directly;
  return std::string_view(name, strnlen(name, sizeof def.name_do_not_use_directly));
}

struct RenderRequest {
  const PF_EffectWorld* input = nullptr;  // params[0]; null = a layer without pixels
  PF_EffectWorld* output = nullptr;       // required; its depth selects 8 or 16 bits
  A_long currentTime = 0;                 // in timeScale units
  A_long timeStep = 1;
  A_u_long timeScale = 1;
  A_long totalTime = 0;
  // What inter.abort and inter.progress answer for this render (on its own thread), in place of
  // the host's stop. Either may be empty.
  std::function<PF_Err()> abort = {};
  std::function<PF_Err(A_long current, A_long total)> progress = {};
};

// One PF_UpdateParamUI call as the module made it.
struct ParamUiUpdate {
  PF_ParamIndex index;
  PF_ParamUIFlags uiFlags;
};

// One PF_InvalidateRect call.
struct Invalidation {
  PF_ContextH context;
  PF_Rect rect;
};

class EffectInstance {
 public:
  // The module is kept loaded for the instance's lifetime. No command is sent yet.
  EffectInstance(Host& host, Module module);
  // Disposes every arbitrary-data value and default through PF_Arbitrary_DISPOSE_FUNC.
  ~EffectInstance();
  EffectInstance(const EffectInstance&) = delete;
  EffectInstance& operator=(const EffectInstance&) = delete;

  Host& host() { return host_; }
  const Module& module() const { return module_; }

  // --- set-up ------------------------------------------------------------------------------

  // globalSetup() then, if it succeeded, paramsSetup(); returns the first error.
  PF_Err setup();
  // Keeps my_version, out_flags and out_flags2.
  PF_Err globalSetup();
  // Collects the parameters the module adds (index −1 only), after the host's own input layer
  // (param 0, PF_Param_LAYER "Input"), keeps the PF_CustomUIInfo given to register_ui and
  // out_data->num_params. Then gives each arbitrary-data parameter with a default handle its
  // value by PF_Arbitrary_COPY_FUNC from the default; a parameter whose default is null keeps a
  // null value. Returns the command's error, else the first copy error. Throws HostError when
  // run twice.
  PF_Err paramsSetup();

  A_u_long version() const { return version_; }
  PF_OutFlags outFlags() const { return outFlags_; }
  PF_OutFlags2 outFlags2() const { return outFlags2_; }
  A_long declaredNumParams() const { return declaredNumParams_; }  // out_data->num_params
  const PF_CustomUIInfo* customUi() const { return customUi_ ? &*customUi_ : nullptr; }

  // out_data of the last command (each command starts from a zeroed record).
  PF_OutData lastOutData() const;
  std::string returnMessage() const;  // lastOutData().return_msg

  // --- parameters ----------------------------------------------------------------------------

  int numParams() const { return int(params_.size()); }  // the input layer included
  // The host's record, for reading anything or for setting what the setters refuse.
  PF_ParamDef& param(int index);
  const PF_ParamDef& param(int index) const;
  // The record as the module added it: its disk id in uu.id (which the host's record shares
  // with uu.change_flags) and its starting values, a slider's in value at full precision.
  const PF_ParamDef& declared(int index) const;
  A_long diskId(int index) const { return declared(index).uu.id; }
  int findParam(std::string_view name) const;  // -1 when there is none
  // "parameter 3 'Turbulence'", as host-side errors name a parameter.
  std::string paramLabel(int index) const;
  PF_ParamDef** paramArray() { return pointers_.data(); }

  // Typed access; throw HostError for a bad index or a parameter of another kind. Setters
  // check the declared range (valid_min..valid_max, 1..num_choices).
  double slider(int index) const;
  void setSlider(int index, double value);
  A_long popup(int index) const;
  void setPopup(int index, A_long item);
  bool checkbox(int index) const;
  void setCheckbox(int index, bool on);
  PF_Pixel colour(int index) const;
  void setColour(int index, PF_Pixel value);
  PF_Point point(int index) const;  // 16.16 fixed point, in h (x) and v (y)
  void setPoint(int index, PF_Fixed x, PF_Fixed y);
  // The world must outlive its use by the module; null clears the layer.
  void setLayer(int index, const PF_EffectWorld* world);
  // The layer's world as the module sees it, or null when the layer has no pixels.
  const PF_EffectWorld* layer(int index) const;
  PF_ArbitraryH arbitrary(int index) const;  // the value handle

  // Indices whose uu.change_flags the module set during the last command; the host takes the
  // values as they are and clears the flags.
  std::vector<int> lastChangedParams() const;

  // --- commands ------------------------------------------------------------------------------

  PF_Err about();  // text in returnMessage()
  // Sends PF_Cmd_USER_CHANGED_PARAM for index. A real host does so only for parameters with
  // PF_ParamFlag_SUPERVISE; this one sends it for any index it is asked to.
  PF_Err userChangedParam(int index);
  // Records each PF_UpdateParamUI (see uiUpdates()) and keeps the ui_flags the module sent in
  // the parameter's record, so param(i).ui_flags & PF_PUI_DISABLED tells whether it is greyed.
  PF_Err updateParamsUi();
  // Thread-safe against other render() calls: each call hands the module its own copy of the
  // parameter records with params[0] = the input. Not against setters or other commands.
  PF_Err render(const RenderRequest& request);
  // Sends PF_Cmd_EVENT. The host fills contextH with its own context and cbs with its event
  // callbacks (none implemented: each answers PF_Err_BAD_CALLBACK_PARAM); drawbot (may be null)
  // serves the Drawbot suites and PF_GetDrawingReference during this event.
  PF_Err event(PF_EventExtra& extra, DrawbotBackend* drawbot = nullptr);
  // Any command with the instance's parameters, a zeroed out_data and no output.
  PF_Err command(PF_Cmd cmd, void* extra = nullptr);
  // The raw call: out is passed as it is (not zeroed) and copied to lastOutData() afterwards.
  PF_Err send(PF_Cmd cmd, void* extra, PF_OutData& out, PF_LayerDef* output = nullptr);

  // Runs body with this instance's host context installed on the calling thread, as during a
  // command, so module code can be called directly with host-made records. The leftover
  // suite and lock checks run when it returns.
  using CallBody = std::function<PF_Err(PF_InData& in, PF_OutData& out, PF_ParamDef** params)>;
  PF_Err withHost(PF_Cmd cmd, const CallBody& body);

  // --- arbitrary data ------------------------------------------------------------------------

  // The callbacks of parameter index (see ArbitraryData.h); throws HostError for a parameter of
  // another kind.
  ArbitraryData arbitraryData(int index);

  // --- what the module asked of the host -----------------------------------------------------

  std::vector<ParamUiUpdate> uiUpdates() const;
  void clearUiUpdates();
  std::vector<Invalidation> invalidations() const;
  void clearInvalidations();
  // The context handed out in events.
  PF_ContextH contextHandle() const {
    return reinterpret_cast<PF_ContextH>(const_cast<char*>(&contextToken_));
  }

  // --- test faults ---------------------------------------------------------------------------

  // The k-th add_param (1-based) of the next parameter setup answers err and adds nothing.
  void failAddParam(int k, PF_Err err);
  // register_ui answers err.
  void failRegisterUi(PF_Err err);
  // Every PF_UpdateParamUI answers err and changes nothing.
  void failUpdateParamUi(PF_Err err);
  // How many calls the three faults above have answered.
  int faultsAnswered() const { return faultsAnswered_; }
  // Announces another interface version in PF_InData, as an older host would.
  void announceVersion(PF_SpecVersion version) { versionOverride_ = version; }

  // --- used by the host's callbacks ----------------------------------------------------------

  PF_Err hostAddParam(PF_ParamIndex index, const PF_ParamDef* def);
  PF_Err hostRegisterUi(const PF_CustomUIInfo* info);
  PF_Err hostUpdateParamUi(PF_ParamIndex index, const PF_ParamDef* def);
  PF_Err hostInvalidateRect(PF_ContextH context, const PF_Rect* rect);

 private:
  struct CallSetup;
  PF_Err call(const CallSetup& setup);
  PF_ParamDef& typed(int index, PF_ParamType type, const char* kind);
  const PF_ParamDef& typed(int index, PF_ParamType type, const char* kind) const;
  void rebuildPointers();
  void collectChangedParams();
  void disposeArbitraryParams();

  Host& host_;
  Module module_;
  std::deque<PF_ParamDef> params_;  // stable addresses
  std::vector<PF_ParamDef> declared_;
  std::vector<PF_ParamDef*> pointers_;
  A_u_long version_ = 0;
  PF_OutFlags outFlags_ = 0;
  PF_OutFlags2 outFlags2_ = 0;
  A_long declaredNumParams_ = 0;
  std::optional<PF_CustomUIInfo> customUi_;
  bool paramsDone_ = false;
  int addParamCalls_ = 0;
  int failAddParamAt_ = 0;
  PF_Err failAddParamErr_ = 0;
  PF_Err failRegisterUiErr_ = 0;
  PF_Err failUpdateParamUiErr_ = 0;
  int faultsAnswered_ = 0;
  std::optional<PF_SpecVersion> versionOverride_;
  char contextToken_ = 0;

  mutable std::mutex recordMutex_;  // guards what concurrent renders may touch
  PF_OutData lastOut_{};
  std::vector<int> lastChanged_;
  std::vector<ParamUiUpdate> uiUpdates_;
  std::vector<Invalidation> invalidations_;
};

}  // namespace tarnu::hostkit
