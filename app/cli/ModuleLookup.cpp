#include "app/cli/ModuleLookup.h"

#include <cstdlib>
#include <system_error>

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
#ifndef TARNU_INK_INSTALLED_MODULE
#define TARNU_INK_INSTALLED_MODULE "../lib/tarnu-ink/" TARNU_INK_MODULE_NAME
#endif

namespace tarnu::cli {

namespace fs = std::filesystem;

fs::path modulePath(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* env = std::getenv("TARNU_INK_MODULE"); env && *env) return env;
  std::error_code ec;
  const fs::path self = ownExecutable();
  fs::path installed;
  if (!self.empty()) {
    const fs::path beside = self.parent_path() / TARNU_INK_MODULE_NAME;
    if (fs::exists(beside, ec)) return beside;
    installed = (self.parent_path() / TARNU_INK_INSTALLED_MODULE).lexically_normal();
    if (fs::exists(installed, ec)) return installed;
  }
  if (const char* off = std::getenv("TARNU_INK_NO_BUILD_TREE"); off && *off && !installed.empty())
    return installed;
  return TARNU_INK_BUILD_MODULE;
}

hostkit::Module loadModule(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec))
    throw CliError("cannot load the effect module " + quote(path.string()) +
                       ": no such file (give --module PATH or set TARNU_INK_MODULE)",
                   kExitFailure);
  try {
    return hostkit::Module::load(fs::absolute(path));
  } catch (const hostkit::HostError& e) {
    throw CliError(std::string("cannot load the effect module: ") + e.what(), kExitFailure);
  }
}

}  // namespace tarnu::cli
