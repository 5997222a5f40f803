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

bool onlyCharacters(const std::string& text, const char* allowedPunctuation) {
  for (const char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr(allowedPunctuation, c))
      return false;
  return true;
}

fs::path absolute(const std::string& path) {
  return fs::absolute(fs::path(path)).lexically_normal();
}

// Options that fix the sequence, with every file named by its absolute path: tasks start on other
// machines, in other directories, and must load this very module.
std::vector<std::string> sequenceArguments(const SequenceOptions& options, const Sequence& sequence,
                                           int cacheMb) {
  std::vector<std::string> args = {"--module", absolute(modulePath(options.session.module))};
  if (cacheMb >= 0) args.insert(args.end(), {"--cache-mb", std::to_string(cacheMb)});
  if (!options.session.project.empty())
    args.insert(args.end(), {"--project", absolute(options.session.project)});
  if (!options.session.preset.empty())
    args.insert(args.end(), {"--preset", options.session.preset});
  for (const std::string& set : options.session.sets) args.insert(args.end(), {"--set", set});
  if (!options.input.empty()) args.insert(args.end(), {"--input", absolute(options.input)});
  if (!options.size.empty()) args.insert(args.end(), {"--size", options.size});
  if (!options.texture.empty()) args.insert(args.end(), {"--texture", absolute(options.texture)});
  args.insert(args.end(), {"--fps", options.fps, "--frames", rangeText(sequence.range())});
  if (options.depth) args.insert(args.end(), {"--depth", std::to_string(*options.depth)});
  return args;
}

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
  std::string id = result.out.substr(0, result.out.find_first_of(";\n"));
  if (result.exitCode != 0 || id.empty() || !onlyCharacters(id, "")) {
    std::string reason = result.err.empty() ? result.out : result.err;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    for (char& c : reason)
      if (c == '\n') c = ' ';
    throw CliError("sbatch refused the " + what + " (exit " + std::to_string(result.exitCode) +
                       (reason.empty() ? ")" : "): " + reason),
                   kExitFailure);
  }
  return id;
}

}  // namespace

std::string shellQuote(const std::string& word) {
  if (!word.empty() && onlyCharacters(word, "_-./=:,+@%")) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int runFarmSlurm(const FarmOptions& options) {
  const RenderOptions& render = options.render;
  if (options.chunks < 1 || options.chunks > kMaxChunks)
    throw CliError("--chunks " + std::to_string(options.chunks) + " is out of range: 1 to " +
                   std::to_string(kMaxChunks));
  if (options.maxRunning < 0 || options.maxRunning > options.chunks)
    throw CliError("--max-running " + std::to_string(options.maxRunning) +
                   " is out of range: 1 to the number of chunks (" +
                   std::to_string(options.chunks) + ")");
  if (options.cpusPerTask < 1 || options.cpusPerTask > 64)
    throw CliError("--cpus-per-task " + std::to_string(options.cpusPerTask) +
                   " is out of range: 1 to 64");
  if (!options.partition.empty() && !onlyCharacters(options.partition, "_-.,"))
    throw CliError("--partition " + quote(options.partition) + " is not a Slurm partition name");
  if (!options.time.empty() && !onlyCharacters(options.time, ":-"))
    throw CliError("--time " + quote(options.time) +
                   " is not a Slurm time limit such as 30, 2:00:00 or 1-12");
  if (render.pngCompression < 0 || render.pngCompression > 9)
    throw CliError("--png-compression " + std::to_string(render.pngCompression) +
                   " is out of range: 0 (fastest) to 9 (smallest)");
  if (!render.video.empty()) checkVideoName(render.video);
  // The tasks hand frames on to the verify job, so there are frames even when only a video is
  // asked for.
  RenderOptions framesOnly = render;
  framesOnly.video.clear();
  const FramePattern pattern(absolute(outputPattern(framesOnly)->text()).string());

  // Everything the tasks will read is read here first: a bad setting or file fails now, once,
  // rather than in every task.
  const Sequence sequence(render);
  const FrameRange range = sequence.range();
  const int chunks = std::min(options.chunks, range.count());
  if (chunks < options.chunks)
    std::printf("note: %d frames make at most %d chunks; using %d\n", range.count(), chunks,
                chunks);
  const int maxRunning = std::min(options.maxRunning, chunks);

  const fs::path farmDir = options.farmDir.empty()
                               ? pattern.path(range.first).parent_path() / "farm"
                               : absolute(options.farmDir);
  // sbatch reads #SBATCH lines without a shell's quoting, and % starts its own patterns there.
  if (!onlyCharacters(farmDir.string(), "_-./+,=@:"))
    throw CliError("the farm directory " + quote(farmDir.string()) +
                   " may hold only letters, digits and _-./+,=@: since Slurm reads its log names "
                   "unquoted (choose another with --farm-dir)");
  ensureWritableDirectory(farmDir / "render.sbatch");
  ensureWritableDirectory(pattern.path(range.first));
  if (!render.video.empty()) ensureWritableDirectory(absolute(render.video));

  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw CliError("cannot find this program's own path: " + ec.message(), kExitFailure);
  const std::vector<std::string> settings = sequenceArguments(render, sequence, options.cacheMb);

  std::vector<std::string> renderCommand = {self.string(), "render"};
  renderCommand.insert(renderCommand.end(), settings.begin(), settings.end());
  renderCommand.insert(renderCommand.end(), {"--out", pattern.text(), "--png-compression",
                                             std::to_string(render.pngCompression), "--jobs",
                                             std::to_string(options.cpusPerTask)});

  std::vector<std::string> verifyCommand = {self.string(), "verify", pattern.text()};
  verifyCommand.insert(verifyCommand.end(), settings.begin(), settings.end());
  verifyCommand.insert(verifyCommand.end(), {"--chunks", std::to_string(chunks), "--jobs",
                                             std::to_string(options.cpusPerTask)});
  if (!render.video.empty())
    verifyCommand.insert(verifyCommand.end(), {"--video", absolute(render.video)});

  const fs::path renderScript = farmDir / "render.sbatch";
  const fs::path verifyScript = farmDir / "verify.sbatch";
  std::string common = "#SBATCH --cpus-per-task=" + std::to_string(options.cpusPerTask) + "\n";
  if (!options.partition.empty()) common += "#SBATCH --partition=" + options.partition + "\n";
  if (!options.time.empty()) common += "#SBATCH --time=" + options.time + "\n";

  std::string throttle;  // sbatch's %M: at most M tasks of the array at once
  if (maxRunning > 0) {
    throttle = '%';
    throttle += std::to_string(maxRunning);
  }
  std::string renderText = "#!/bin/bash\n";
  renderText += "# tarnu-ink farm: frames " + rangeText(range) + " in " + std::to_string(chunks) +
                " contiguous chunks, chunk I in array task I.\n";
  renderText += "# Re-run a failed chunk I with: sbatch --array=I " + renderScript.string() + "\n";
  renderText += "#SBATCH --job-name=tarnu-ink-render\n";
  renderText += "#SBATCH --array=0-" + std::to_string(chunks - 1) + throttle + "\n";
  renderText += "#SBATCH --output=" + (farmDir / "render_%A_%a.log").string() + "\n";
  renderText += common;
  renderText += "set -euo pipefail\n";
  renderText += "exec " + commandLine(renderCommand) +
                " --chunk \"${SLURM_ARRAY_TASK_ID:?runs as an sbatch array task}/" +
                std::to_string(chunks) + "\"\n";

  std::string verifyText = "#!/bin/bash\n";
  verifyText += "# tarnu-ink farm: verifies frames " + rangeText(range) +
                (render.video.empty() ? " after every chunk ended.\n"
                                      : " after every chunk ended, then encodes the video.\n");
  verifyText += "#SBATCH --job-name=tarnu-ink-verify\n";
  verifyText += "#SBATCH --output=" + (farmDir / "verify_%j.log").string() + "\n";
  verifyText += common;
  verifyText += "set -euo pipefail\n";
  verifyText += "exec " + commandLine(verifyCommand) + "\n";
  writeScript(renderScript, renderText);
  writeScript(verifyScript, verifyText);

  // afterany, not afterok: a failed chunk would leave an afterok job pending for ever, while the
  // verify job names the chunks to re-run.
  const std::vector<std::string> renderSubmit = {"--parsable", renderScript.string()};
  auto verifySubmit = [&](const std::string& renderJob) {
    return std::vector<std::string>{"--parsable", "--dependency=afterany:" + renderJob,
                                    verifyScript.string()};
  };
  if (options.dryRun) {
    std::printf("%s\n%s\n", renderScript.c_str(), renderText.c_str());
    std::printf("%s\n%s\n", verifyScript.c_str(), verifyText.c_str());
    std::printf("not submitted (--dry-run); to submit:\n  sbatch %s\n  sbatch %s\n",
                commandLine(renderSubmit).c_str(),
                commandLine(verifySubmit("RENDER_JOB_ID")).c_str());
    return 0;
  }

  const std::optional<fs::path> sbatch = findProgram("sbatch");
  if (!sbatch)
    throw CliError(
        "sbatch is not on PATH: run this on a Slurm submit host (--dry-run writes the "
        "scripts without submitting)",
        kExitFailure);
  const std::string renderJob = submit(*sbatch, renderSubmit, farmDir, "render array job");
  std::printf(
      "submitted render array job %s: frames %s in %d chunks%s\n", renderJob.c_str(),
      rangeText(range).c_str(), chunks,
      maxRunning > 0 ? (", at most " + std::to_string(maxRunning) + " at once").c_str() : "");
  std::fflush(stdout);
  std::string verifyJob;
  try {
    verifyJob = submit(*sbatch, verifySubmit(renderJob), farmDir, "verify job");
  } catch (const CliError& e) {
    throw CliError(std::string(e.what()) + "; the render job " + renderJob +
                       " runs without it: submit it later with sbatch " +
                       commandLine(verifySubmit(renderJob)),
                   e.exitCode());
  }
  std::printf(
      "submitted verify job %s after it%s\n", verifyJob.c_str(),
      render.video.empty() ? "" : (", then encodes " + absolute(render.video).string()).c_str());
  std::printf("follow them:  squeue -j %s,%s\n", renderJob.c_str(), verifyJob.c_str());
  std::printf("logs:         %s/render_%s_I.log (chunk I), %s/verify_%s.log\n", farmDir.c_str(),
              renderJob.c_str(), farmDir.c_str(), verifyJob.c_str());
  std::printf("a failed chunk I: sbatch --array=I %s, then sbatch %s\n", renderScript.c_str(),
              verifyScript.c_str());
  return 0;
}

}  // namespace tarnu::cli
