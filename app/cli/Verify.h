#pragma once

// tarnu-ink verify: proves a rendered sequence whole before anything is made of it. Every frame
// must be present, readable to its last byte, of the size and depth the settings give, and carry
// the provenance of its own frame number, this tarnu-ink and the settings' digest. With --video
// the verified frames are then encoded.

#include <string>

#include "app/cli/Images.h"
#include "app/cli/Render.h"

namespace tarnu::cli {

struct VerifyOptions : SequenceOptions {
  std::string target;  // a directory of numbered PNGs, or a name pattern with %04d
  std::string video;   // .mp4 or .mov, encoded only when every frame passes
  int chunks = 0;      // when the frames were rendered in this many chunks, name each failure's
  int jobs = defaultJobs();
  bool quiet = false;
};

// A name pattern as given, or the one pattern the numbered PNG files in a directory follow.
// Throws CliError when a directory holds none or several.
FramePattern framePatternOf(const std::string& target);

// 0 when every frame passes; otherwise lists the failing frames on stdout and throws CliError
// (exit 1).
int runVerify(const VerifyOptions& options);

}  // namespace tarnu::cli
