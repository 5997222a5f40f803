/*
 * Builds the command tree of the program: makeCommandLine allocates the record, adds each command
 * to its CLI11 app and binds the options to fields of that record, which parsing then fills. The
 * helpers nest: session options are part of the sequence options, and those part of the render
 * options, so commands that must agree on the frames accept the same words. takeLastNonEmptyValue
 * walks the finished tree and therefore runs after the last option is added. Apart from refusing
 * empty values, ranges and the forms of text values are not checked here. The examples are plain
 * data beside the tree and have to be kept in step with it by hand.
 */
#include "app/cli/CommandLine.h"

#include <string>

#include "app/cli/Images.h"

namespace tarnu::cli {

namespace {

// The largest layer the options take, and the sizes --size takes, as the help states them.
const std::string kLayerCap =
    std::to_string(kMaxLayerSide) + "x" + std::to_string(kMaxLayerSide) + " pixels";
// Constants in one source file are initialized from top to bottom, so this has to stay below
// kLayerCap, whose text it appends.
const std::string kSizeRange = "from " + std::to_string(kMinLayerSide) + "x" +
                               std::to_string(kMinLayerSide) + " to " + kLayerCap;

// CLI11 keeps references to the fields of options, so both they and line have to outlive parsing.
// Each command passes its own record, which keeps equal option names in different commands apart.
void addSessionOptions(CommandLine& line, CLI::App& command, SessionOptions& options) {
  command.add_option("--project", options.project,
                     "Project file (JSON): parameter values by disk id and the curve");
  command.add_option("--preset", options.preset,
                     "Preset look by name or by its number in `presets`");
  // The target is a list, and take_all keeps each repeat: --set A=1 --set B=2 stores both, in the
  // order given.
  command.add_option("--set", options.sets, "NAME=VALUE for any parameter (see `params`)")
      ->take_all();
  command.add_option("--module", options.module,
                     "Effect module to load (default: $TARNU_INK_MODULE, else TarnuInk.so, or "
                     "TarnuInk.aex on Windows, beside the program, installed or built)");
  // The commands share one cacheMb, since a single command runs per call. The option handles are
  // kept because 0 is a real value (off) and so cannot mark an option that was not given;
  // cacheGiven asks the handles instead.
  line.cacheOptions.push_back(
      command.add_option("--cache-mb", line.cacheMb,
                         "Memory for the module's simulation cache in MB, 0 = off "
                         "(default: $TARNU_INK_CACHE_MB, or 1024 or an eighth of RAM)"));
}

// What fixes a sequence's frames; render, verify and farm slurm take the same options.
void addSequenceOptions(CommandLine& line, CLI::App& command, SequenceOptions& options) {
  // The session goes in a nested record, so whatever takes SessionOptions can be handed
  // options.session of a sequence command unchanged.
  addSessionOptions(line, command, options.session);
  command.add_option("--input", options.input,
                     "Input layer PNG with alpha, at most " + kLayerCap + " (default: the sample)");
  command.add_option("--texture", options.texture, "Texture layer PNG, at most " + kLayerCap);
  command.add_option("--size", options.size,
                     "Sample layer size WxH, " + kSizeRange + " (default 640x360)");
  command.add_option("--fps", options.fps, "Frame rate: 30, 29.97, 30000/1001 ... (default 30)");
  command.add_option("--frames", options.frames, "Frames A-B, inclusive (default 0-59)");
  command.add_option("--duration", options.duration, "Seconds to render from frame 0");
  command.add_option("--depth", options.depth, "Bits per channel, 8 or 16 (default: the input's)");
}

// videoHelp: what --video does in this command, which differs between render and the farm.
void addRenderOptions(CommandLine& line, CLI::App& command, RenderOptions& options,
                      const std::string& videoHelp) {
  // Only what render and farm slurm have in common belongs here. An option added here shows up in
  // both commands.
  addSequenceOptions(line, command, options);
  command.add_option("--out", options.out, "PNG name pattern (default out/frame_%04d.png)");
  command.add_option("--video", options.video, videoHelp);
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
        // CLI11 takes an empty result as a pass and any other text as the error message.
        return value.empty() ? std::string("an empty value is not allowed") : std::string();
      },
      "", "not empty");
  // Flags expect no value, so their maximum is 0 and both tests below leave them alone.
  for (CLI::Option* option : command.get_options()) {
    // With a maximum of one value, --jobs 2 --jobs 4 ends as 4 instead of CLI11's error for a
    // repeated option. --set and --drag accept more, so they keep take_all and get the check for
    // empty values alone.
    if (option->get_items_expected_max() == 1)
      option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    if (option->get_items_expected_max() >= 1) option->check(notEmpty);
  }
  // The empty filter asks for the subcommands that are defined; the call without an argument would
  // give those already parsed, of which there are none yet. The recursion is what reaches slurm
  // beneath farm.
  for (CLI::App* sub : command.get_subcommands({})) takeLastNonEmptyValue(*sub);
}

}  // namespace

// Meaningful after parsing only, since count() tells how often the option appeared on the parsed
// command line. The loop is needed because the user's command filled just its own handle.
bool CommandLine::cacheGiven() const {
  for (const CLI::Option* option : cacheOptions)
    if (option->count() > 0) return true;
  return false;
}

std::unique_ptr<CommandLine> makeCommandLine() {
  auto made = std::make_unique<CommandLine>();
  // This and the references below point into the heap object, so they and the bound options stay
  // valid when the unique_ptr is moved to the caller.
  CommandLine& line = *made;
  CLI::App& app = line.app;
  RenderOptions& render = line.render;
  VerifyOptions& verify = line.verify;
  FarmOptions& farm = line.farm;
  ContactSheetOptions& sheet = line.sheet;
  CurveOptions& curve = line.curve;
  // These are references to the record's pointers, not copies, so each assignment below fills the
  // record. With plain local pointers its handles would stay null.
  CLI::App*& renderCmd = line.renderCmd;
  CLI::App*& verifyCmd = line.verifyCmd;
  CLI::App*& farmCmd = line.farmCmd;
  CLI::App*& slurmCmd = line.slurmCmd;
  CLI::App*& sheetCmd = line.sheetCmd;
  CLI::App*& curveCmd = line.curveCmd;
  // Exactly one command has to be given; farm repeats the rule for its own subcommands.
  app.require_subcommand(1);
  app.fallthrough(false);
  // One command line for both systems: CLI11 would take /name as an option on Windows, and so a
  // path like /data/frames as an unknown one.
  app.allow_windows_style_options(false);

  renderCmd = app.add_subcommand("render", "Render frames to PNG files and/or video");
  // Adds the shared options first; the three that follow, --chunk, --chunk-size and --resume,
  // belong to render alone.
  addRenderOptions(line, *renderCmd, render,
                   "Encode FILE.mp4 (H.264) or FILE.mov (ProRes 4444); PNG frames are written too "
                   "only when --out is given");
  // The value has three forms (1/4, 1 or slurm), and the second depends on --chunk-size, so its
  // form cannot be judged while CLI11 reads this option by itself.
  renderCmd->add_option("--chunk", render.chunk,
                        "Render only chunk I/N of the frames (I from 0 to N-1), chunk I of "
                        "--chunk-size frames, or slurm (SLURM_ARRAY_TASK_ID of "
                        "SLURM_ARRAY_TASK_COUNT); file names stay those of the whole sequence");
  renderCmd->add_option("--chunk-size", render.chunkSize,
                        "Frames per chunk, with --chunk giving the chunk's index");
  renderCmd->add_flag("--resume", render.resume,
                      "Check the frames already in --out as verify does and render only those "
                      "missing or failing (not with --video)");

  verifyCmd = app.add_subcommand(
      "verify", "Check a rendered sequence: every frame present, whole, of these settings");
  // A name without dashes makes this a positional argument: the user writes verify DIR, not an
  // option.
  verifyCmd->add_option("target", verify.target, "Directory of numbered PNGs or a name pattern")
      ->required();
  // The same options as render, so a render's settings can be repeated word for word to describe
  // the frames that are expected.
  addSequenceOptions(line, *verifyCmd, verify);
  verifyCmd->add_option("--video", verify.video,
                        "Then encode the verified frames to FILE.mp4 or FILE.mov");
  verifyCmd->add_option("--chunks", verify.chunks,
                        "The frames were rendered in N chunks: name the chunk of each failure");
  verifyCmd->add_option("--jobs", verify.jobs, "Frames read at once (default: one per core)");
  verifyCmd->add_flag("--quiet", verify.quiet, "No report when every frame passes");

  farmCmd = app.add_subcommand("farm", "Render on a cluster through its scheduler");
  farmCmd->require_subcommand(1);
  slurmCmd = farmCmd->add_subcommand(
      "slurm", "Submit a Slurm job array of contiguous chunks and a job that verifies them");
  // This brings in neither --chunk nor --resume: on the farm the division comes from --chunks,
  // which is required because no default count is offered.
  addRenderOptions(line, *slurmCmd, farm.render,
                   "After the frames pass verify, encode them to FILE.mp4 (H.264) or FILE.mov "
                   "(ProRes 4444)");
  slurmCmd->add_option("--chunks", farm.chunks, "Number of chunks, one array task each")
      ->required();
  slurmCmd->add_option("--max-running", farm.maxRunning,
                       "At most M chunks at once (default 0: no limit)");
  slurmCmd->add_option("--cpus-per-task", farm.cpusPerTask,
                       "Cores of each task, and its frames in flight (default 2)");
  slurmCmd->add_option("--partition", farm.partition, "Slurm partition (default: the cluster's)");
  slurmCmd->add_option("--time", farm.time, "Time limit of each task, e.g. 2:00:00");
  slurmCmd->add_option("--farm-dir", farm.farmDir,
                       "Scripts and logs, on storage every node sees (default: farm/ beside "
                       "the frames)");
  slurmCmd->add_flag("--dry-run", farm.dryRun, "Write and print the scripts; submit nothing");

  // This command and the next three take session options and nothing else. Their handles are not
  // kept in the record, unlike those of the other commands; only their option records are.
  addSessionOptions(line, *app.add_subcommand("about", "The module's About text"), line.about);
  addSessionOptions(
      line, *app.add_subcommand("params", "Parameter table with values, defaults, ranges, greying"),
      line.params);
  addSessionOptions(line, *app.add_subcommand("presets", "The preset looks and what they set"),
                    line.presets);
  addSessionOptions(line, *app.add_subcommand("save", "Write the settings to --project FILE.json"),
                    line.save);

  sheetCmd = app.add_subcommand("contact-sheet", "One labelled frame of every preset in a grid");
  // The sheet does not use addSequenceOptions, as it shows one --frame per preset and has no frame
  // range, duration or depth. Its help also states another default size, 320x180, so a change to
  // the shared options does not reach it.
  addSessionOptions(line, *sheetCmd, sheet.session);
  sheetCmd->add_option("--out", sheet.out, "Sheet PNG (default contact-sheet.png)");
  sheetCmd->add_option("--input", sheet.input,
                       "Input layer PNG, at most " + kLayerCap + " (default: the sample)");
  sheetCmd->add_option("--texture", sheet.texture, "Texture layer PNG, at most " + kLayerCap);
  sheetCmd->add_option("--size", sheet.size,
                       "Size of each frame WxH, " + kSizeRange + " (default 320x180)");
  sheetCmd->add_option("--fps", sheet.fps, "Frame rate (default 30)");
  sheetCmd->add_option("--frame", sheet.frame, "Frame shown for each preset (default 45)");
  sheetCmd->add_option("--columns", sheet.columns, "Frames per row (default 4)");
  sheetCmd->add_option("--jobs", sheet.jobs,
                       "Frames in flight at once (default: one per core, at most 8)");
  sheetCmd->add_flag("--quiet", sheet.quiet, "No progress output");

  curveCmd = app.add_subcommand("curve", "Draw the appearance-curve control; replay drags on it");
  addSessionOptions(line, *curveCmd, curve.session);
  curveCmd->add_option("--out", curve.out, "Control image PNG (default curve.png)");
  // Drags are kept in the order given, which matters because runCurve replays each on the curve
  // the one before it left.
  curveCmd->add_option("--drag", curve.drags, "x0,y0:x1,y1 press at x0,y0, release at x1,y1")
      ->take_all();

  // This has to stay last: an option added below it would refuse to be repeated and would accept
  // an empty value.
  takeLastNonEmptyValue(app);
  return made;
}

const std::vector<Example>& examples() {
  // Built on the first call and alive until the program ends, so the returned reference can be
  // kept. Each argument is one word as the program receives it: Neon Glow stands without quotes,
  // and code that prints a shell command has to add them. Chunk 1/4 of frames 0-239 in the farm
  // example is frames 60-119.
  static const std::vector<Example> list = {
      {"Neon Glow over the built-in sample layer, 90 frames to PNG files and an H.264 video",
       {"render", "--preset", "Neon Glow", "--frames", "0-89", "--out", "neon/f_%04d.png",
        "--video", "neon.mp4"}},
      {"Liquid Flame at 29.97 frames per second as ProRes 4444 with alpha",
       {"render", "--preset", "Liquid Flame", "--frames", "0-149", "--fps", "29.97", "--video",
        "flame.mov"}},
      {"Ink blown to the left off a logo, 16-bit frames, two at a time",
       {"render", "--input", "logo.png", "--set", "Emitter Mode=Direction", "--set",
        "Direction=to Left", "--depth", "16", "--out", "renders/logo_%04d.png", "--jobs", "2"}},
      {"Drag the appearance curve's second point up and keep it in a project",
       {"curve", "--project", "look.json", "--drag", "68,115:100,20", "--out", "curve.png"}},
      {"Render with that curve",
       {"render", "--project", "look.json", "--set", "Use Appearance Curve=on"}},
      {"Which parameters Bloom mode uses", {"params", "--set", "Emitter Mode=Bloom"}},
      {"One frame of every preset on one sheet",
       {"contact-sheet", "--size", "256x144", "--out", "sheet.png"}},
      {"The second of four chunks of a render, for a farm",
       {"render", "--preset", "Liquid Flame", "--frames", "0-239", "--out",
        "/shared/flame/f_%04d.png", "--jobs", "1", "--quiet", "--chunk", "1/4"}},
      {"Check every frame of that render, then encode it",
       {"verify", "/shared/flame", "--preset", "Liquid Flame", "--frames", "0-239", "--video",
        "flame.mp4"}},
      {"Write the Slurm scripts for eight chunks without submitting them",
       {"farm", "slurm", "--preset", "Neon Glow", "--frames", "0-239", "--out",
        "/shared/neon/f_%04d.png", "--chunks", "8", "--dry-run"}},
      {"Keep a look in a project file",
       {"save", "--project", "look.json", "--preset", "Ink in Water"}},
  };
  return list;
}

}  // namespace tarnu::cli
