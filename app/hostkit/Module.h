#pragma once

// An effect module: its EffectMain, found in a shared library or given directly.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/ae/EffectApi.h"

namespace tarnu::hostkit {

// Copies share the library; it is closed when the last Module (or EffectInstance, which keeps a
// copy) referring to it is gone.
class Module {
 public:
  // Linux: dlopen(RTLD_NOW | RTLD_LOCAL) and dlsym("EffectMain"). Windows, as the host does:
  // LoadLibraryW, the entry point's name from the PiPL resource, GetProcAddress of that name.
  // The library stays loaded for the life of the process. A path without a directory part is
  // taken relative to the working directory, not searched for on the library path. Throws
  // HostError with one line naming what is missing when the library cannot be loaded or has no
  // entry point (on Windows: no PiPL, a PiPL without one, or the name not exported).
  static Module load(const std::filesystem::path& path);
  // A module whose entry point is linked into this program (the frei0r filter, tests).
  static Module fromEntry(PF_EffectMainFunc entry, std::string name = "EffectMain");

  Module() = default;

  PF_EffectMainFunc entry() const { return entry_; }
  const std::string& name() const { return name_; }
  bool loaded() const { return entry_ != nullptr; }
  // Drops this reference to the library (and the entry point).
  void unload();

 private:
  std::shared_ptr<void> library_;
  PF_EffectMainFunc entry_ = nullptr;
  std::string name_;
};

}  // namespace tarnu::hostkit
