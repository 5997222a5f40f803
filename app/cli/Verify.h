#pragma once

// tarnu-ink verify: proves a rendered sequence whole before anything is made of it. Every frame
// must be present, readable to its last byte, of the size and depth the settings give, and carry
// the provenance of its own frame number, this tarnu-ink and the settings' digest. With --video
// the verified frames are then encoded.

#include <optional>
#include <string>
#include <vector>

#include "app/cli/Images.h"
#include "app/cli/Render.h"
#include "app/cli/System.h"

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

// What is wrong with each frame of range, in order (nothing for a frame that passes), checked
// on up to jobs threads.
std::vector<std::optional<std::string>> checkFrames(const FramePattern& pattern,
                                                    const Sequence& sequence,
                                                    const FrameRange& range, int jobs);

// The frames of range that fail checkFrames, in order.
std::vector<int> failingFrames(const FramePattern& pattern, const Sequence& sequence,
                               const FrameRange& range, int jobs);

// Locks the frames of range of output (a frame name pattern, or a video as frame 0) in a hidden
// file beside it, so that a second render of the same frames into the same place stops at once
// instead of mixing its frames with the first's. Throws CliError (exit 1) naming the process
// that holds them.
void lockOutput(RangeLock& lock, const std::string& option, const std::string& output,
                const FrameRange& range);

// 0 when every frame passes; otherwise lists the failing frames on stdout and throws CliError
// (exit 1). Temporary files that writers of these frames left behind are listed either way.
int runVerify(const VerifyOptions& options);

}  // namespace tarnu::cli
