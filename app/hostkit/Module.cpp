#include "app/hostkit/Module.h"

#include <dlfcn.h>

#include "app/hostkit/HostError.h"

namespace tarnu::hostkit {

Module Module::load(const std::filesystem::path& path) {
  std::filesystem::path where = path;
  if (!path.has_parent_path()) where = std::filesystem::path(".") / path;
  dlerror();
  // Kept mapped after the last close, as a host keeps its plug-ins: the OpenMP runtime the module
  // brings in may still have idle worker threads, and unmapping it under them crashes.
  void* library = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library) {
    const char* text = dlerror();
    throw HostError("cannot load module '" + path.string() +
                    "': " + (text ? text : "unknown loader error"));
  }
  dlerror();
  void* symbol = dlsym(library, "EffectMain");
  const char* text = dlerror();
  if (text || !symbol) {
    const std::string reason = text ? text : "EffectMain is null";
    dlclose(library);
    throw HostError("module '" + path.string() + "' has no EffectMain: " + reason);
  }
  Module module;
  module.library_ = std::shared_ptr<void>(library, [](void* handle) { dlclose(handle); });
  module.entry_ = reinterpret_cast<PF_EffectMainFunc>(symbol);
  module.name_ = path.string();
  return module;
}

Module Module::fromEntry(PF_EffectMainFunc entry, std::string name) {
  if (!entry) throw HostError("a module needs an entry point");
  Module module;
  module.entry_ = entry;
  module.name_ = std::move(name);
  return module;
}

void Module::unload() {
  entry_ = nullptr;
  library_.reset();
}

}  // namespace tarnu::hostkit
