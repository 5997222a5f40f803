#pragma once

// The effect as the fuzz programs drive it: EffectMain linked in, served by hostkit's host, set
// up once per process. Every command must leave the host without a diagnostic (a handle left
// locked, a suite not released ...); a diagnostic stops the run like a crash.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/hostkit/EffectInstance.h"
#include "curve/AppearanceCurve.h"
#include "fuzz/FuzzInput.h"
#include "host/EffectMain.h"
#include "model/ParamTable.h"

namespace tarnu::fuzz {

struct FuzzEffect {
  hostkit::Host host;
  std::unique_ptr<hostkit::EffectInstance> fx;

  FuzzEffect() {
    // One iterate worker: the fuzzer's process stays small and its runs reproducible.
    host.setIterateThreads(1);
    fx = std::make_unique<hostkit::EffectInstance>(
        host, hostkit::Module::fromEntry(EffectMain, "EffectMain"));
    if (fx->setup() != PF_Err_NONE) {
      std::fprintf(stderr, "the effect refused its set-up\n");
      std::abort();
    }
  }

  // Sets the Appearance Curve on every input, so that no run depends on the one before: the
  // default curve, or eight coordinates from the bytes (mostly within [lo, hi]).
  void setCurve(FuzzInput& in, float lo, float hi) {
    uint8_t bytes[32];
    const AppearanceCurve defaultCurve;
    std::memcpy(bytes, &defaultCurve, sizeof bytes);
    if (in.flag()) {
      for (int k = 0; k < 8; ++k) {
        const float v = in.hostileFloat(lo, hi);
        std::memcpy(bytes + 4 * k, &v, 4);
      }
    }
    if (fx->arbitraryData(kParamAppearanceCurve).setFromFlat(bytes) != PF_Err_NONE) std::abort();
  }

  void requireNoDiagnostics() {
    if (host.diagnostics().count() == 0) return;
    for (const std::string& m : host.diagnostics().messages())
      std::fprintf(stderr, "host diagnostic: %s\n", m.c_str());
    std::abort();
  }
};

// The process's one effect, made on first use. No simulation cache and one OpenMP thread, so
// that no run depends on the ones before it and the process stays small.
inline FuzzEffect& fuzzEffect() {
  static FuzzEffect* effect = [] {
    setenv("TARNU_INK_CACHE_MB", "0", 1);
    setenv("OMP_NUM_THREADS", "1", 1);
    return new FuzzEffect();
  }();
  return *effect;
}

// A property of the target that does not hold stops the run like a crash.
inline void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

}  // namespace tarnu::fuzz
