// tarnu-ink's project-file loader on any bytes. A file either loads or is refused with a
// CliError (one clear line); nothing else may escape. A project that loads is saved, loaded into
// a fresh instance and saved again: both saves must be the same text.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/cli/CliError.h"
#include "app/cli/Session.h"
#include "fuzz/FuzzFile.h"
#include "host/EffectMain.h"

using namespace tarnu;
using namespace tarnu::fuzz;

namespace {

hostkit::Host* host = nullptr;

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  host = new hostkit::Host();
  removeScratchAtExit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const hostkit::Module module = hostkit::Module::fromEntry(EffectMain);
  const std::filesystem::path project = writeScratch("project.json", data, size);
  cli::Session session(*host, module);
  try {
    session.loadProject(project);
  } catch (const cli::CliError&) {
    return 0;
  }
  const std::filesystem::path first = scratchDirectory() / "first.json";
  const std::filesystem::path second = scratchDirectory() / "second.json";
  session.saveProject(first);
  cli::Session again(*host, module);
  again.loadProject(first);
  again.saveProject(second);
  if (slurp(first) != slurp(second)) {
    std::fprintf(stderr, "a saved project does not load back to the same values\n");
    std::abort();
  }
  return 0;
}
