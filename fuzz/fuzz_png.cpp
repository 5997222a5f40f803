// tarnu-ink's PNG input reader (the layer and texture files) on any bytes. A file either gives
// a layer or is refused with a CliError naming it; nothing else may escape, and a file cannot
// make the reader allocate far more than its data can hold.

#include <cstdint>
#include <cstdlib>

#include "app/cli/CliError.h"
#include "app/cli/Images.h"
#include "fuzz/FuzzFile.h"

using namespace tarnu;
using namespace tarnu::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  removeScratchAtExit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path path = writeScratch("layer.png", data, size);
  try {
    const hostkit::World layer = cli::readLayer(path, "layer");
    if (layer.width() < 1 || layer.height() < 1) {
      std::fprintf(stderr, "an empty layer was read\n");
      std::abort();
    }
  } catch (const cli::CliError&) {
  }
  return 0;
}
