/*
 * Picks the path of the effect module and loads it. An explicit option or environment variable is
 * returned unchecked; after those come files that exist near the executable, and last the path
 * fixed at build time. loadModule makes its own existence test, so a wrong explicit path is
 * reported there. Both functions report failure as a CliError with kExitFailure.
 */
#include "app/cli/ModuleLookup.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "app/cli/CliError.h"
#include "app/cli/System.h"
#include "app/hostkit/HostError.h"

#ifdef _WIN32
#define TARNU_INK_MODULE_NAME "TarnuInk.aex"
#else
#define TARNU_INK_MODULE_NAME "TarnuInk.so"
#endif
#ifndef TARNU_INK_BUILD_MODULE
#define TARNU_INK_BUILD_MODULE TARNU_INK_MODULE_NAME
#endif
#ifndef TARNU_INK_BUILD_DIR
#define TARNU_INK_BUILD_DIR ""
#endif
#ifndef TARNU_INK_INSTALLED_MODULE
#define TARNU_INK_INSTALLED_MODULE "../lib/tarnu-ink/" TARNU_INK_MODULE_NAME
#endif

namespace tarnu::cli {

namespace fs = std::filesystem;

namespace {

// An installed copy must not quietly load a module from the tree it was built in: on the build
// machine that would hide a broken install.
bool runsFromBuildTree(const fs::path& self) {
  // Any non-empty value turns the build tree off, even "0".
  if (const char* off = std::getenv("TARNU_INK_NO_BUILD_TREE"); off && *off) return false;
  if (self.empty()) return true;
  std::error_code ec;
  // The error_code overload yields false instead of throwing when the build directory does not
  // exist, so the caller goes on to its own error.
  return fs::equivalent(self.parent_path(), fs::path(TARNU_INK_BUILD_DIR), ec);
}

}  // namespace

fs::path modulePath(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* env = std::getenv("TARNU_INK_MODULE"); env && *env) return env;
  std::error_code ec;
  const fs::path self = ownExecutable();
  std::vector<fs::path> looked;
  if (!self.empty()) {
    looked.push_back(self.parent_path() / TARNU_INK_MODULE_NAME);
    // A program in /opt/bin gives /opt/lib/tarnu-ink/TarnuInk.so. The ".." is removed in the text
    // alone, without following symbolic links.
    looked.push_back((self.parent_path() / TARNU_INK_INSTALLED_MODULE).lexically_normal());
    for (const fs::path& candidate : looked)
      if (fs::exists(candidate, ec)) return candidate;
  }
  if (runsFromBuildTree(self)) return TARNU_INK_BUILD_MODULE;
  std::string where;
  // Reached only when no candidate existed, so the message can list them all.
  for (const fs::path& candidate : looked)
    where += (where.empty() ? "" : ", ") + quote(candidate.string());
  throw CliError("cannot load the effect module: " TARNU_INK_MODULE_NAME " is in none of " + where +
                     " (reinstall tarnu-ink, give --module PATH or set TARNU_INK_MODULE)",
                 kExitFailure);
}

hostkit::Module loadModule(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec))
    throw CliError("cannot load the effect module " + quote(path.string()) +
                       ": no such file (give --module PATH or set TARNU_INK_MODULE)",
                   kExitFailure);
  try {
    // The absolute form names the very file checked above, whatever the loader does with bare file
    // names.
    return hostkit::Module::load(fs::absolute(path));
  } catch (const hostkit::HostError& e) {
    throw CliError(std::string("cannot load the effect module: ") + e.what(), kExitFailure);
  }
}

}  // namespace tarnu::cli
