#pragma once

// The commands besides render and contact-sheet.

#include <string>
#include <vector>

#include "app/cli/Session.h"

namespace tarnu::cli {

// --cache-mb: hands the budget to the module through its environment variable before the
// module is loaded. Throws CliError outside 0 .. kMaxCacheBudgetMiB.
void applyCacheOption(int megabytes);
// Refuses a malformed value of the cache variable, which the module would ignore in silence;
// --cache-mb, when given, replaces it instead.
void checkCacheEnvironment();

// The module's About text, then the simulation cache's budget.
int runAbout(const SessionOptions& options);
int runParams(const SessionOptions& options);
int runPresets(const SessionOptions& options);
int runSave(const SessionOptions& options);

struct CurveOptions {
  SessionOptions session;
  std::string out;  // empty: curve.png, where the control can be painted (not on Windows)
  std::vector<std::string> drags;  // "x0,y0:x1,y1" in control pixels
};
int runCurve(const CurveOptions& options);

}  // namespace tarnu::cli
