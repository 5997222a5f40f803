#pragma once

// A failure the user can act on: one line of text and the process's exit status.

#include <stdexcept>
#include <string>

namespace tarnu::cli {

inline constexpr int kExitFailure = 1;        // a file, the module or ffmpeg let us down
inline constexpr int kExitUsage = 2;          // the command line or a project asks for nonsense
inline constexpr int kExitInterrupted = 130;  // Ctrl-C

class CliError : public std::runtime_error {
 public:
  explicit CliError(const std::string& message, int exitCode = kExitUsage)
      : std::runtime_error(message), exitCode_(exitCode) {}
  int exitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

// Quotes a name the way every message does.
inline std::string quote(const std::string& text) { return "\"" + text + "\""; }

}  // namespace tarnu::cli
