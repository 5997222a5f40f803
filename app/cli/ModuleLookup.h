#pragma once

// Which effect module tarnu-ink loads, and loading it.

#include <filesystem>
#include <string>

#include "app/hostkit/Module.h"

namespace tarnu::cli {

// The module to load: the option, else $TARNU_INK_MODULE, else TarnuInk.so (TarnuInk.aex on
// Windows) beside the program or where `cmake --install` puts it relative to the program
// (../lib/tarnu-ink), else, for the program in its own build tree, the module it was built with.
// Otherwise throws CliError naming every place it looked. TARNU_INK_NO_BUILD_TREE=1 leaves out
// the build tree, so a test can show that an installed program needs nothing of it.
std::filesystem::path modulePath(const std::string& option);

// Loads the module; throws CliError naming the path and the loader's reason.
hostkit::Module loadModule(const std::filesystem::path& path);

}  // namespace tarnu::cli
