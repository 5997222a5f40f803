/*
 * Turns a render into two Slurm batch scripts, an array job that renders contiguous chunks of
 * frames and a job that verifies them, and submits both unless it is a dry run. The options are
 * checked first, then worked into a FarmPlan holding the paths and the two command lines, from
 * which the script texts and the sbatch arguments are built. Text that lands in #SBATCH lines is
 * held to a small set of characters, while command words are quoted for the shell. The render job
 * goes first, since the verify job's dependency needs its id.
 */
#include "app/cli/Farm.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/cli/CliError.h"
#include "app/cli/Programs.h"
#include "app/cli/VideoWriter.h"

namespace tarnu::cli {

namespace fs = std::filesystem;

namespace {

// sbatch takes at most MaxArraySize - 1 as an index, 1000 unless a cluster raises it.
constexpr int kMaxChunks = 1000;

// True when text holds only letters, digits and the given punctuation. Empty text passes, so
// callers that need a value test for that themselves.
bool onlyCharacters(const std::string& text, const char* allowedPunctuation) {
  for (const char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr(allowedPunctuation, c))
      return false;
  return true;
}

// Works on the path's text alone once the current directory is put in front: the file need not
// exist, and symbolic links are not resolved.
fs::path absolute(const std::string& path) {
  return fs::absolute(fs::path(path)).lexically_normal();
}

// Options that fix the sequence, with every file named by its absolute path: tasks start on other
// machines, in other directories, and must load this very module.
std::vector<std::string> sequenceArguments(const SequenceOptions& options, const Sequence& sequence,
                                           int cacheMb) {
  std::vector<std::string> args = {"--module", absolute(modulePath(options.session.module))};
  // A budget of 0 is a real setting and is passed on; only a negative one means the option was not
  // given.
  if (cacheMb >= 0) args.insert(args.end(), {"--cache-mb", std::to_string(cacheMb)});
  if (!options.session.project.empty())
    args.insert(args.end(), {"--project", absolute(options.session.project)});
  if (!options.session.preset.empty())
    args.insert(args.end(), {"--preset", options.session.preset});
  // Each setting keeps its own --set and its place in the order given.
  for (const std::string& set : options.session.sets) args.insert(args.end(), {"--set", set});
  if (!options.input.empty()) args.insert(args.end(), {"--input", absolute(options.input)});
  if (!options.size.empty()) args.insert(args.end(), {"--size", options.size});
  if (!options.texture.empty()) args.insert(args.end(), {"--texture", absolute(options.texture)});
  // The frames are passed as the range the sequence worked out here, so both jobs get it spelled
  // out even when the user gave none.
  args.insert(args.end(), {"--fps", options.fps, "--frames", rangeText(sequence.range())});
  if (options.depth) args.insert(args.end(), {"--depth", std::to_string(*options.depth)});
  return args;
}

// Quotes each word by itself, so a word with a space stays one argument: render and my file become
// render 'my file'.
std::string commandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    if (!line.empty()) line += ' ';
    line += shellQuote(w);
  }
  return line;
}

void writeScript(const fs::path& path, const std::string& text) {
  writeTextFile(path, text, "script");
  std::error_code ec;
  // Adds the execute bits to whatever permissions the file already has, rather than replacing
  // them.
  fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  if (ec)
    throw CliError("cannot make " + quote(path.string()) + " executable: " + ec.message(),
                   kExitFailure);
}

// The job id sbatch --parsable prints ("id" or "id;cluster").
std::string submit(const fs::path& sbatch, const std::vector<std::string>& args,
                   const fs::path& scratch, const std::string& what) {
  const ProgramResult result = runProgram(sbatch, args, scratch);
  // Cuts at the first semicolon or newline: "1234;cluster" gives 1234. Without either, the whole
  // output is taken.
  std::string id = result.out.substr(0, result.out.find_first_of(";\n"));
  // An exit code of 0 is not enough: the id goes into the next job's dependency and the printed
  // commands, so anything but letters and digits counts as a refusal.
  if (result.exitCode != 0 || id.empty() || !onlyCharacters(id, "")) {
    std::string reason = result.err.empty() ? result.out : result.err;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    // Joins a reason of several lines into one, to fit a single error message.
    for (char& c : reason)
      if (c == '\n') c = ' ';
    throw CliError("sbatch refused the " + what + " (exit " + std::to_string(result.exitCode) +
                       (reason.empty() ? ")" : "): " + reason),
                   kExitFailure);
  }
  return id;
}

}  // namespace

// An empty word becomes '' so that it still counts as an argument. Inside single quotes a shell
// gives no character a special meaning, so a quote in the word has to close them, add an escaped
// quote and open them again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& word) {
  if (!word.empty() && onlyCharacters(word, "_-./=:,+@%")) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

namespace {

// What fails before any file is read or written: the numbers and names of the options.
void checkFarmOptions(const FarmOptions& options) {
  const RenderOptions& render = options.render;
  // The default of 0 chunks is refused here too, so a number has to be given.
  if (options.chunks < 1 || options.chunks > kMaxChunks)
    throw CliError("--chunks " + std::to_string(options.chunks) + " is out of range: 1 to " +
                   std::to_string(kMaxChunks));
  // 0, the default, leaves the number of chunks at once to the cluster.
  if (options.maxRunning < 0 || options.maxRunning > options.chunks)
    throw CliError("--max-running " + std::to_string(options.maxRunning) +
                   " is out of range: 0 (no limit) to the number of chunks (" +
                   std::to_string(options.chunks) + ")");
  if (options.cpusPerTask < 1 || options.cpusPerTask > 64)
    throw CliError("--cpus-per-task " + std::to_string(options.cpusPerTask) +
                   " is out of range: 1 to 64");
  // The partition and the time limit are written bare into #SBATCH lines, where a space or a
  // newline would start another option or line; hence the narrow character sets.
  if (!options.partition.empty() && !onlyCharacters(options.partition, "_-.,"))
    throw CliError("--partition " + quote(options.partition) + " is not a Slurm partition name");
  if (!options.time.empty() && !onlyCharacters(options.time, ":-"))
    throw CliError("--time " + quote(options.time) +
                   " is not a Slurm time limit such as 30, 2:00:00 or 1-12");
  if (render.pngCompression < 0 || render.pngCompression > 9)
    throw CliError("--png-compression " + std::to_string(render.pngCompression) +
                   " is out of range: 0 (fastest) to 9 (smallest)");
  if (!render.video.empty()) checkVideoName(render.video);
}

// The two jobs of a farm render, worked out from the options and the sequence they give.
struct FarmPlan {
  FrameRange range;
  int chunks = 0;      // at most one a frame
  int maxRunning = 0;  // 0: no limit
  fs::path farmDir, renderScript, verifyScript;
  std::vector<std::string> renderCommand;  // without the chunk, which each task adds
  std::vector<std::string> verifyCommand;
};

FarmPlan planFarm(const FarmOptions& options) {
  const RenderOptions& render = options.render;
  // The tasks hand frames on to the verify job, so there are frames even when only a video is
  // asked for.
  RenderOptions framesOnly = render;
  framesOnly.video.clear();
  // Made absolute before anything is derived from it, so the render tasks, the verify job and the
  // default farm directory agree on where the frames are.
  const FramePattern pattern(absolute(outputPattern(framesOnly)->text()).string());

  // Everything the tasks will read is read here first: a bad setting or file fails now, once,
  // rather than in every task.
  const Sequence sequence(render);
  FarmPlan plan;
  plan.range = sequence.range();
  // A chunk holds at least one frame: 16 chunks asked for 10 frames become 10.
  plan.chunks = std::min(options.chunks, plan.range.count());
  if (plan.chunks < options.chunks)
    std::printf("note: %d frames make at most %d chunks; using %d\n", plan.range.count(),
                plan.chunks, plan.chunks);
  // Limited again because the chunks may just have become fewer: with 16 asked, 12 at once and 10
  // frames, the limit becomes 10. A limit of 0 stays 0.
  plan.maxRunning = std::min(options.maxRunning, plan.chunks);

  plan.farmDir = options.farmDir.empty() ? pattern.path(plan.range.first).parent_path() / "farm"
                                         : absolute(options.farmDir);
  // sbatch reads #SBATCH lines without a shell's quoting, and % starts its own patterns there.
  if (!onlyCharacters(plan.farmDir.string(), "_-./+,=@:"))
    throw CliError("the farm directory " + quote(plan.farmDir.string()) +
                   " may hold only letters, digits and _-./+,=@: since Slurm reads its log names "
                   "unquoted (choose another with --farm-dir)");
  plan.renderScript = plan.farmDir / "render.sbatch";
  plan.verifyScript = plan.farmDir / "verify.sbatch";
  // The destinations are tried before anything is written or submitted, so a bad one fails here
  // and not in a queued job.
  ensureWritableDirectory(plan.renderScript);
  ensureWritableDirectory(pattern.path(plan.range.first));
  if (!render.video.empty()) ensureWritableDirectory(absolute(render.video));

  std::error_code ec;
  // On Linux this link names the running executable, so the jobs start this same program by its
  // full path, whatever their PATH holds.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw CliError("cannot find this program's own path: " + ec.message(), kExitFailure);
  const std::vector<std::string> settings = sequenceArguments(render, sequence, options.cacheMb);
  // Each task runs as many frames at once as the CPUs it asks Slurm for.
  const std::string jobs = std::to_string(options.cpusPerTask);

  plan.renderCommand = {self.string(), "render"};
  plan.renderCommand.insert(plan.renderCommand.end(), settings.begin(), settings.end());
  plan.renderCommand.insert(plan.renderCommand.end(),
                            {"--out", pattern.text(), "--png-compression",
                             std::to_string(render.pngCompression), "--jobs", jobs});

  plan.verifyCommand = {self.string(), "verify", pattern.text()};
  // The verify job gets the same settings as the render tasks, so that both describe the same
  // sequence, and the chunk count as clamped above.
  plan.verifyCommand.insert(plan.verifyCommand.end(), settings.begin(), settings.end());
  plan.verifyCommand.insert(plan.verifyCommand.end(),
                            {"--chunks", std::to_string(plan.chunks), "--jobs", jobs});
  if (!render.video.empty())
    plan.verifyCommand.insert(plan.verifyCommand.end(), {"--video", absolute(render.video)});
  return plan;
}

// The #SBATCH lines both jobs share.
std::string commonDirectives(const FarmOptions& options) {
  std::string text = "#SBATCH --cpus-per-task=" + std::to_string(options.cpusPerTask) + "\n";
  // A directive left out leaves the choice to the cluster's default.
  if (!options.partition.empty()) text += "#SBATCH --partition=" + options.partition + "\n";
  if (!options.time.empty()) text += "#SBATCH --time=" + options.time + "\n";
  return text;
}

std::string renderScriptText(const FarmPlan& plan, const FarmOptions& options) {
  // Stays empty without a limit; 16 chunks with at most 4 at once give --array=0-15%4.
  std::string throttle;  // sbatch's %M: at most M tasks of the array at once
  if (plan.maxRunning > 0) {
    throttle = '%';
    throttle += std::to_string(plan.maxRunning);
  }
  std::string text = "#!/bin/bash\n";
  text += "# tarnu-ink farm: frames " + rangeText(plan.range) + " in " +
          std::to_string(plan.chunks) + " contiguous chunks, chunk I in array task I.\n";
  text += "# Re-run a failed chunk I with: sbatch --array=I " + plan.renderScript.string() + "\n";
  text += "#SBATCH --job-name=tarnu-ink-render\n";
  text += "#SBATCH --array=0-" + std::to_string(plan.chunks - 1) + throttle + "\n";
  // Slurm replaces %A with the array job's id and %a with the task's index, so each chunk has its
  // own log.
  text += "#SBATCH --output=" + (plan.farmDir / "render_%A_%a.log").string() + "\n";
  // The directives must stand before the first command, as sbatch stops looking for them there.
  text += commonDirectives(options);
  text += "set -euo pipefail\n";
  // The chunk is appended outside commandLine because the shell has to expand it: in task 3 of 16
  // it reads 3/16. Started without the variable, the script stops with the message after :?
  // instead. With exec the program replaces the shell, so its exit status becomes the task's.
  text += "exec " + commandLine(plan.renderCommand) +
          " --chunk \"${SLURM_ARRAY_TASK_ID:?runs as an sbatch array task}/" +
          std::to_string(plan.chunks) + "\"\n";
  return text;
}

std::string verifyScriptText(const FarmPlan& plan, const FarmOptions& options) {
  std::string text = "#!/bin/bash\n";
  text += "# tarnu-ink farm: verifies frames " + rangeText(plan.range) +
          (options.render.video.empty() ? " after every chunk ended.\n"
                                        : " after every chunk ended, then encodes the video.\n");
  text += "#SBATCH --job-name=tarnu-ink-verify\n";
  // This job is no array, so %j, the plain job id, is enough to name its log.
  text += "#SBATCH --output=" + (plan.farmDir / "verify_%j.log").string() + "\n";
  text += commonDirectives(options);
  text += "set -euo pipefail\n";
  text += "exec " + commandLine(plan.verifyCommand) + "\n";
  return text;
}

std::vector<std::string> renderSubmitArgs(const FarmPlan& plan) {
  return {"--parsable", plan.renderScript.string()};
}

// afterany, not afterok: a failed chunk would leave an afterok job pending for ever, while the
// verify job names the chunks to re-run.
std::vector<std::string> verifySubmitArgs(const FarmPlan& plan, const std::string& renderJob) {
  // The dependency is given here and not in the script, so the script can also be submitted by
  // itself after a chunk was re-run.
  return {"--parsable", "--dependency=afterany:" + renderJob, plan.verifyScript.string()};
}

// Submits the render array, then the verify job after it, and says how to follow them.
void submitFarm(const FarmPlan& plan, const FarmOptions& options) {
  // Looked up before the first submission, so a machine without sbatch gets no half-submitted
  // farm; the scripts are already written by then.
  const std::optional<fs::path> sbatch = findProgram("sbatch");
  if (!sbatch)
    throw CliError(
        "sbatch is not on PATH: run this on a Slurm submit host (--dry-run writes the "
        "scripts without submitting)",
        kExitFailure);
  const std::string renderJob =
      submit(*sbatch, renderSubmitArgs(plan), plan.farmDir, "render array job");
  std::printf("submitted render array job %s: frames %s in %d chunks%s\n", renderJob.c_str(),
              rangeText(plan.range).c_str(), plan.chunks,
              plan.maxRunning > 0
                  ? (", at most " + std::to_string(plan.maxRunning) + " at once").c_str()
                  : "");
  // Puts the render job's id on the terminal or in the pipe before the second submission, which
  // can still fail.
  std::fflush(stdout);
  std::string verifyJob;
  try {
    verifyJob = submit(*sbatch, verifySubmitArgs(plan, renderJob), plan.farmDir, "verify job");
  } catch (const CliError& e) {
    // The render job is already queued and is not cancelled, so the error carries its id and the
    // full command that submits the verify job later.
    throw CliError(std::string(e.what()) + "; the render job " + renderJob +
                       " runs without it: submit it later with sbatch " +
                       commandLine(verifySubmitArgs(plan, renderJob)),
                   e.exitCode());
  }
  const std::string& video = options.render.video;
  std::printf("submitted verify job %s after it%s\n", verifyJob.c_str(),
              video.empty() ? "" : (", then encodes " + absolute(video).string()).c_str());
  std::printf("follow them:  squeue -j %s,%s\n", renderJob.c_str(), verifyJob.c_str());
  std::printf("logs:         %s/render_%s_I.log (chunk I), %s/verify_%s.log\n",
              plan.farmDir.c_str(), renderJob.c_str(), plan.farmDir.c_str(), verifyJob.c_str());
  std::printf("a failed chunk I: sbatch --array=I %s, then sbatch %s\n", plan.renderScript.c_str(),
              plan.verifyScript.c_str());
}

}  // namespace

// Both texts are built before either script is written, and a dry run writes them as well, so that
// the printed sbatch commands can be used as they are once RENDER_JOB_ID is replaced.
int runFarmSlurm(const FarmOptions& options) {
  checkFarmOptions(options);
  const FarmPlan plan = planFarm(options);
  const std::string renderText = renderScriptText(plan, options);
  const std::string verifyText = verifyScriptText(plan, options);
  writeScript(plan.renderScript, renderText);
  writeScript(plan.verifyScript, verifyText);
  if (options.dryRun) {
    std::printf("%s\n%s\n", plan.renderScript.c_str(), renderText.c_str());
    std::printf("%s\n%s\n", plan.verifyScript.c_str(), verifyText.c_str());
    std::printf("not submitted (--dry-run); to submit:\n  sbatch %s\n  sbatch %s\n",
                commandLine(renderSubmitArgs(plan)).c_str(),
                commandLine(verifySubmitArgs(plan, "RENDER_JOB_ID")).c_str());
    return 0;
  }
  submitFarm(plan, options);
  return 0;
}

}  // namespace tarnu::cli
