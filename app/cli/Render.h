#pragma once

// tarnu-ink render: frames of the effect over an input layer, written as PNG files and, through
// ffmpeg, as video.

#include <optional>
#include <string>

#include "app/cli/Frames.h"
#include "app/cli/Images.h"
#include "app/cli/Sequence.h"
#include "app/hostkit/Png.h"

namespace tarnu::cli {

struct RenderOptions : SequenceOptions {
  std::string out;    // name pattern with %04d
  std::string video;  // .mp4 or .mov
  int jobs = defaultJobs();
  int pngCompression = hostkit::kFastPngCompression;  // zlib level 0..9
  bool quiet = false;
  std::string chunk;             // "I/N", "I" with chunkSize, "slurm"; empty: every frame
  std::optional<int> chunkSize;  // --chunk-size, when given
  bool resume = false;           // render only the frames that do not pass verify
};

// The output name pattern of --out (default out/frame_%04d.png), or nothing for a video-only
// render; throws CliError for a pattern that does not name .png files.
std::optional<FramePattern> outputPattern(const RenderOptions& options);
int runRender(const RenderOptions& options);

}  // namespace tarnu::cli
