/*
 * Every host command enters through EffectMain, which passes it to dispatch inside a try block and
 * turns whatever is thrown into an error code. dispatch picks the handler by command and gives the
 * untyped extra pointer the type that command carries. The setup and About handlers are here,
 * while parameters, rendering, greying and curve events go to other units. No state is kept here
 * between calls.
 */
#include "host/EffectMain.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "curve/CurveCallbacks.h"
#include "curve/CurveEditor.h"
#include "host/ParamVisibility.h"
#include "host/ParamsSetup.h"
#include "host/Presets.h"
#include "model/UiStrings.h"
#include "platform/ae/EffectSuites.h"
#include "platform/ae/HostServices.h"
#include "render/RenderDriver.h"
#include "solver/ComputeDevice.h"

namespace tarnu {

// After Effects compares these values with the PiPL resource, so a change belongs in the shared
// constants and not here.
PF_Err globalSetup(PF_OutData* out_data) {
  out_data->my_version = kEffectVersion;
  out_data->out_flags = kGlobalOutFlags;
  out_data->out_flags2 = kGlobalOutFlags2;
  return PF_Err_NONE;
}

PF_Err about(PF_InData* in_data, PF_OutData* out_data) {
  SuiteCache suites(in_data->pica_basicP);
  const auto& ansi = suites.get<PF_ANSICallbacksSuite1>(kPFANSISuite, kPFANSISuiteVersion1);
  const char* name = uiString(kUiEffectName);
  const char* description = uiString(kUiEffectDescription);
  // The host's sprintf knows nothing of return_msg's size; the device text, the only part that
  // comes from outside, is cut to what is left of it.
  constexpr int kFixedRoom = 32;  // " v", the version digits and the three carriage returns
  // A negative precision makes printf print the whole string, so the room is held at zero or more.
  // With a limit of 255 and 100 characters of name and description, 255 - 32 - 100 leaves 123 for
  // the device text.
  const int room =
      std::max(0, PF_MAX_EFFECT_MSG_LEN - kFixedRoom - static_cast<int>(std::strlen(name)) -
                      static_cast<int>(std::strlen(description)));
  ansi.sprintf(out_data->return_msg, "%s v%d.%d\r%s\r\r%.*s", name, static_cast<int>(kMajorVersion),
               static_cast<int>(kMinorVersion), description, room, compute_device_description());
  return PF_Err_NONE;
}

namespace {

PF_Err dispatch(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                PF_LayerDef* output, void* extra) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
      return about(in_data, out_data);
    case PF_Cmd_GLOBAL_SETUP:
      return globalSetup(out_data);
    case PF_Cmd_GLOBAL_SETDOWN:
      return PF_Err_NONE;
    case PF_Cmd_PARAMS_SETUP:
      return setupParameters(in_data, out_data);
    case PF_Cmd_RENDER:
      return renderFrame(in_data, out_data, params, output);
    case PF_Cmd_USER_CHANGED_PARAM:
      return userChangedParam(out_data, params, static_cast<PF_UserChangedParamExtra*>(extra));
    case PF_Cmd_UPDATE_PARAMS_UI:
      return updateParamsUi(in_data, params);
    case PF_Cmd_EVENT:
      return handleCurveEvent(in_data, out_data, params, static_cast<PF_EventExtra*>(extra));
    case PF_Cmd_ARBITRARY_CALLBACK:
      return handleArbitraryCallback(in_data, out_data, params,
                                     static_cast<PF_ArbParamsExtra*>(extra));
    // A command with no case reports success, so the host does not take it for a failure.
    default:
      return PF_Err_NONE;
  }
}

}  // namespace
}  // namespace tarnu

#if defined(_WIN32)
#define TARNU_EXPORT __declspec(dllexport)
#else
#define TARNU_EXPORT __attribute__((visibility("default")))
#endif

extern "C" TARNU_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                          PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  try {
    return tarnu::dispatch(cmd, in_data, out_data, params, output, extra);
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  } catch (PF_Err err) {
    // Handlers may throw a plain PF_Err from deep inside, as the suite lookup does when a suite
    // cannot be acquired.
    return err;
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}
