// tarnu-ink: the standalone host for the Tarnu Ink effect module.

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "app/cli/CliError.h"
#include "app/cli/CommandLine.h"
#include "app/cli/Interrupt.h"
#include "app/cli/System.h"
#include "app/hostkit/HostError.h"

namespace {

using namespace tarnu::cli;

int fail(const std::string& message, int code) {
  std::fprintf(stderr, "tarnu-ink: error: %s\n", message.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Frames render side by side and each solver runs its own OpenMP team, so more threads than
  // cores are the rule here: spinning workers would steal the cores the others need. Set before
  // the module, and the OpenMP runtime with it, is loaded; a user's own setting wins.
  setEnvironment("OMP_WAIT_POLICY", "passive", true);
  keepFreedMemory();
  const std::unique_ptr<CommandLine> line = makeCommandLine();
  CLI::App& app = line->app;

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string message = e.what();
    for (char& c : message)
      if (c == '\n') c = ' ';
    return fail(message + " (see tarnu-ink --help)", kExitUsage);
  }

  installInterruptHandler();
  try {
    if (line->cacheGiven()) {
      applyCacheOption(line->cacheMb);
    } else {
      checkCacheEnvironment();
    }
    if (app.got_subcommand(line->renderCmd)) return runRender(line->render);
    if (app.got_subcommand(line->verifyCmd)) return runVerify(line->verify);
    if (line->farmCmd->got_subcommand(line->slurmCmd)) {
      // The tasks take only what the user gave: cacheMb's 0 when not given would turn their
      // cache off, and each task would simulate every frame from step 0.
      if (line->cacheGiven()) line->farm.cacheMb = line->cacheMb;
      return runFarmSlurm(line->farm);
    }
    if (app.got_subcommand("about")) return runAbout(line->about);
    if (app.got_subcommand("params")) return runParams(line->params);
    if (app.got_subcommand("presets")) return runPresets(line->presets);
    if (app.got_subcommand("save")) return runSave(line->save);
    if (app.got_subcommand(line->sheetCmd)) return runContactSheet(line->sheet);
    if (app.got_subcommand(line->curveCmd)) return runCurve(line->curve);
  } catch (const CliError& e) {
    if (interrupted()) return fail(std::string("interrupted; ") + e.what(), interruptExitCode());
    return fail(e.what(), e.exitCode());
  } catch (const tarnu::hostkit::HostError& e) {
    return fail(e.what(), kExitFailure);
  } catch (const std::bad_alloc&) {
    return fail("out of memory", kExitFailure);
  } catch (const std::exception& e) {
    return fail(e.what(), kExitFailure);
  }
  return kExitUsage;
}
