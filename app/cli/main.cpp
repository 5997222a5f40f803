// tarnu-ink: the standalone host for the Tarnu Ink effect module.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "app/cli/CliError.h"
#include "app/cli/Commands.h"
#include "app/cli/Farm.h"
#include "app/cli/Images.h"
#include "app/cli/Interrupt.h"
#include "app/cli/Render.h"
#include "app/cli/System.h"
#include "app/cli/Verify.h"
#include "app/hostkit/HostError.h"

namespace {

using namespace tarnu::cli;

// The largest layer the options take, as the help states it.
const std::string kLayerCap =
    std::to_string(kMaxLayerSide) + "x" + std::to_string(kMaxLayerSide) + " pixels";

// Megabytes for the module's simulation cache, and each command's --cache-mb option.
int gCacheMb = 0;
std::vector<CLI::Option*> gCacheOptions;

void addSessionOptions(CLI::App& command, SessionOptions& options) {
  command.add_option("--project", options.project,
                     "Project file (JSON): parameter values by disk id and the curve");
  command.add_option("--preset", options.preset, "Preset look by name (see `presets`)");
  command.add_option("--set", options.sets, "NAME=VALUE for any parameter (see `params`)")
      ->take_all();
  command.add_option("--module", options.module,
                     "Effect module to load (default: $TARNU_INK_MODULE, else TarnuInk.so, or "
                     "TarnuInk.aex on Windows, beside the program, installed or built)");
  gCacheOptions.push_back(
      command.add_option("--cache-mb", gCacheMb,
                         "Memory for the module's simulation cache in MB, 0 = off "
                         "(default: $TARNU_INK_CACHE_MB, or 1024 or an eighth of RAM)"));
}

// What fixes a sequence's frames; render, verify and farm slurm take the same options.
void addSequenceOptions(CLI::App& command, SequenceOptions& options) {
  addSessionOptions(command, options.session);
  command.add_option("--input", options.input,
                     "Input layer PNG with alpha, at most " + kLayerCap + " (default: the sample)");
  command.add_option("--texture", options.texture, "Texture layer PNG, at most " + kLayerCap);
  command.add_option("--size", options.size,
                     "Sample layer size WxH, at most " + kLayerCap + " (default 640x360)");
  command.add_option("--fps", options.fps, "Frame rate: 30, 29.97, 30000/1001 ... (default 30)");
  command.add_option("--frames", options.frames, "Frames A-B, inclusive (default 0-59)");
  command.add_option("--duration", options.duration, "Seconds to render from frame 0");
  command.add_option("--depth", options.depth, "Bits per channel, 8 or 16 (default: the input's)");
}

void addRenderOptions(CLI::App& command, RenderOptions& options) {
  addSequenceOptions(command, options);
  command.add_option("--out", options.out, "PNG name pattern (default out/frame_%04d.png)");
  command.add_option("--video", options.video,
                     "Also encode FILE.mp4 (H.264) or FILE.mov (ProRes 4444)");
  command.add_option("--jobs", options.jobs,
                     "Frames in flight at once (default: one per core, at most 8)");
  command.add_option("--png-compression", options.pngCompression,
                     "zlib level of the PNG files, 0 (fastest) to 9 (smallest); default 1");
  command.add_flag("--quiet", options.quiet, "No progress output");
}

// A later value wins, so options appended to a script's command line override its defaults.
// An empty value is refused rather than taken as the option left out: a script's unset
// variable in `--chunk "$CHUNK"` must not render every frame.
void takeLastNonEmptyValue(CLI::App& command) {
  static const CLI::Validator notEmpty(
      [](const std::string& value) {
        return value.empty() ? std::string("an empty value is not allowed") : std::string();
      },
      "", "not empty");
  for (CLI::Option* option : command.get_options()) {
    if (option->get_items_expected_max() == 1)
      option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    if (option->get_items_expected_max() >= 1) option->check(notEmpty);
  }
  for (CLI::App* sub : command.get_subcommands({})) takeLastNonEmptyValue(*sub);
}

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
  CLI::App app{"tarnu-ink: renders the Tarnu Ink fluid-ink effect outside the host", "tarnu-ink"};
  app.require_subcommand(1);
  app.fallthrough(false);
  // One command line for both systems: CLI11 would take /name as an option on Windows, and so a
  // path like /data/frames as an unknown one.
  app.allow_windows_style_options(false);

  RenderOptions render;
  CLI::App* renderCmd = app.add_subcommand("render", "Render frames to PNG files and/or video");
  addRenderOptions(*renderCmd, render);
  renderCmd->add_option("--chunk", render.chunk,
                        "Render only chunk I/N of the frames (I from 0 to N-1), chunk I of "
                        "--chunk-size frames, or slurm (SLURM_ARRAY_TASK_ID of "
                        "SLURM_ARRAY_TASK_COUNT); file names stay those of the whole sequence");
  renderCmd->add_option("--chunk-size", render.chunkSize,
                        "Frames per chunk, with --chunk giving the chunk's index");

  VerifyOptions verify;
  CLI::App* verifyCmd = app.add_subcommand(
      "verify", "Check a rendered sequence: every frame present, whole, of these settings");
  verifyCmd->add_option("target", verify.target, "Directory of numbered PNGs or a name pattern")
      ->required();
  addSequenceOptions(*verifyCmd, verify);
  verifyCmd->add_option("--video", verify.video,
                        "Then encode the verified frames to FILE.mp4 or FILE.mov");
  verifyCmd->add_option("--chunks", verify.chunks,
                        "The frames were rendered in N chunks: name the chunk of each failure");
  verifyCmd->add_option("--jobs", verify.jobs, "Frames read at once (default: one per core)");
  verifyCmd->add_flag("--quiet", verify.quiet, "No report when every frame passes");

  FarmOptions farm;
  CLI::App* farmCmd = app.add_subcommand("farm", "Render on a cluster through its scheduler");
  farmCmd->require_subcommand(1);
  CLI::App* slurmCmd = farmCmd->add_subcommand(
      "slurm", "Submit a Slurm job array of contiguous chunks and a job that verifies them");
  addRenderOptions(*slurmCmd, farm.render);
  slurmCmd->add_option("--chunks", farm.chunks, "Number of chunks, one array task each")
      ->required();
  slurmCmd->add_option("--max-running", farm.maxRunning, "At most M chunks at once");
  slurmCmd->add_option("--cpus-per-task", farm.cpusPerTask,
                       "Cores of each task, and its frames in flight (default 2)");
  slurmCmd->add_option("--partition", farm.partition, "Slurm partition (default: the cluster's)");
  slurmCmd->add_option("--time", farm.time, "Time limit of each task, e.g. 2:00:00");
  slurmCmd->add_option("--farm-dir", farm.farmDir,
                       "Scripts and logs, on storage every node sees (default: farm/ beside "
                       "the frames)");
  slurmCmd->add_flag("--dry-run", farm.dryRun, "Write and print the scripts; submit nothing");

  SessionOptions about;
  addSessionOptions(*app.add_subcommand("about", "The module's About text"), about);
  SessionOptions params;
  addSessionOptions(
      *app.add_subcommand("params", "Parameter table with values, defaults, ranges, greying"),
      params);
  SessionOptions presets;
  addSessionOptions(*app.add_subcommand("presets", "The preset looks and what they set"), presets);
  SessionOptions save;
  addSessionOptions(*app.add_subcommand("save", "Write the settings to --project FILE.json"), save);

  ContactSheetOptions sheet;
  CLI::App* sheetCmd =
      app.add_subcommand("contact-sheet", "One labelled frame of every preset in a grid");
  addSessionOptions(*sheetCmd, sheet.session);
  sheetCmd->add_option("--out", sheet.out, "Sheet PNG (default contact-sheet.png)");
  sheetCmd->add_option("--input", sheet.input,
                       "Input layer PNG, at most " + kLayerCap + " (default: the sample)");
  sheetCmd->add_option("--texture", sheet.texture, "Texture layer PNG, at most " + kLayerCap);
  sheetCmd->add_option("--size", sheet.size, "Size of each frame WxH (default 320x180)");
  sheetCmd->add_option("--fps", sheet.fps, "Frame rate (default 30)");
  sheetCmd->add_option("--frame", sheet.frame, "Frame shown for each preset (default 45)");
  sheetCmd->add_option("--columns", sheet.columns, "Frames per row (default 4)");
  sheetCmd->add_option("--jobs", sheet.jobs,
                       "Frames in flight at once (default: one per core, at most 8)");
  sheetCmd->add_flag("--quiet", sheet.quiet, "No progress output");

  CurveOptions curve;
  CLI::App* curveCmd =
      app.add_subcommand("curve", "Draw the appearance-curve control; replay drags on it");
  addSessionOptions(*curveCmd, curve.session);
  curveCmd->add_option("--out", curve.out, "Control image PNG (default curve.png)");
  curveCmd->add_option("--drag", curve.drags, "x0,y0:x1,y1 press at x0,y0, release at x1,y1")
      ->take_all();

  takeLastNonEmptyValue(app);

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
    bool cacheGiven = false;
    for (const CLI::Option* option : gCacheOptions) cacheGiven |= option->count() > 0;
    if (cacheGiven) {
      applyCacheOption(gCacheMb);
    } else {
      checkCacheEnvironment();
    }
    if (app.got_subcommand(renderCmd)) return runRender(render);
    if (app.got_subcommand(verifyCmd)) return runVerify(verify);
    if (farmCmd->got_subcommand(slurmCmd)) {
      farm.cacheMb = gCacheMb;
      return runFarmSlurm(farm);
    }
    if (app.got_subcommand("about")) return runAbout(about);
    if (app.got_subcommand("params")) return runParams(params);
    if (app.got_subcommand("presets")) return runPresets(presets);
    if (app.got_subcommand("save")) return runSave(save);
    if (app.got_subcommand(sheetCmd)) return runContactSheet(sheet);
    if (app.got_subcommand(curveCmd)) return runCurve(curve);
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
