#include "app/cli/ModuleLookup.h"

#include <cstdlib>
#include <system_error>

#include "app/cli/CliError.h"
#include "app/hostkit/HostError.h"

#ifndef TARNU_INK_BUILD_MODULE
#define TARNU_INK_BUILD_MODULE "TarnuInk.so"
#endif
#ifndef TARNU_INK_INSTALLED_MODULE
#define TARNU_INK_INSTALLED_MODULE "../lib/tarnu-ink/TarnuInk.so"
#endif

namespace tarnu::cli {

namespace fs = std::filesystem;

fs::path modulePath(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* env = std::getenv("TARNU_INK_MODULE"); env && *env) return env;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  fs::path installed;
  if (!ec) {
    const fs::path beside = self.parent_path() / "TarnuInk.so";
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
