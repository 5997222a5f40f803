#pragma once

// tarnu-ink's command line: every command and option with its help text, bound to the options
// each command runs with. main parses it; the man page and the shell completion are written from
// the same definition at build time, so neither can name an option the program does not take.

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "app/cli/Commands.h"
#include "app/cli/ContactSheet.h"
#include "app/cli/Farm.h"
#include "app/cli/Render.h"
#include "app/cli/Verify.h"

namespace tarnu::cli {

struct CommandLine {
  CLI::App app{"tarnu-ink: renders the Tarnu Ink fluid-ink effect outside the host", "tarnu-ink"};
  RenderOptions render;
  VerifyOptions verify;
  FarmOptions farm;
  SessionOptions about, params, presets, save;
  ContactSheetOptions sheet;
  CurveOptions curve;
  int cacheMb = 0;
  std::vector<CLI::Option*> cacheOptions;  // each command's --cache-mb
  CLI::App* renderCmd = nullptr;
  CLI::App* verifyCmd = nullptr;
  CLI::App* farmCmd = nullptr;
  CLI::App* slurmCmd = nullptr;
  CLI::App* sheetCmd = nullptr;
  CLI::App* curveCmd = nullptr;

  bool cacheGiven() const;
};

// Options bind to the record's fields, so it stays where it was made.
std::unique_ptr<CommandLine> makeCommandLine();

// A command line that shows a typical use, for the help pages.
struct Example {
  std::string what;
  std::vector<std::string> args;  // after "tarnu-ink"
};
const std::vector<Example>& examples();

}  // namespace tarnu::cli
