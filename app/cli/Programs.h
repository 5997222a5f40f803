#pragma once

// Other programs tarnu-ink runs (ffmpeg, sbatch): found on PATH and started with an argument
// vector, never through a shell.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnu::cli {

// The executable called name in a directory of $PATH, or nothing.
std::optional<std::filesystem::path> findProgram(const std::string& name);

struct ProgramResult {
  int exitCode = -1;  // 128 + the signal when it was killed
  std::string out;
  std::string err;
};

// Runs program with args (argv[1] on), stdin from /dev/null, and waits for it. scratch is a
// directory where its output is kept meanwhile. Throws CliError (exit 1) when it cannot start.
ProgramResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& scratch);

}  // namespace tarnu::cli
