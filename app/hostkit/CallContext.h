#pragma once

// Private to hostkit: what the C callbacks and suites need to know about the command running on
// the calling thread. EffectInstance installs one around every call into the module.

#include <map>
#include <string>
#include <unordered_map>

#include "platform/ae/EffectApi.h"

namespace tarnu::hostkit {

class Host;
class EffectInstance;
class DrawbotBackend;
struct RenderRequest;

struct CallContext {
  Host* host = nullptr;
  EffectInstance* instance = nullptr;
  PF_Cmd cmd = PF_Cmd_ABOUT;
  PF_OutData* out = nullptr;
  DrawbotBackend* drawbot = nullptr;                    // the event's back-end, if any
  PF_ContextH context = nullptr;                        // the event's context
  const RenderRequest* render = nullptr;                // the render's request, if any
  bool paramsSetup = false;                             // add_param and register_ui are accepted
  std::map<std::string, long, std::less<>> suitesHeld;  // net acquisitions in this call
  std::unordered_map<PF_Handle, long> locksHeld;        // net locks in this call
  std::unordered_map<PF_Handle, long> locksRefused;     // locks that yielded nothing

  static CallContext* current();

  // Installs this context on the calling thread for its lifetime (restoring any outer one).
  class Scope {
   public:
    explicit Scope(CallContext& context);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    CallContext* previous_;
  };
};

const char* commandName(PF_Cmd cmd);

// add_param and register_ui, served for the instance of the running command.
PF_InteractCallbacks interactCallbacks();

// The coordinate and info-panel callbacks of an event, none of which this host implements.
PF_EventCallbacks eventCallbacks();

}  // namespace tarnu::hostkit
