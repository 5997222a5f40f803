#pragma once

// tarnu-ink render and contact-sheet: frames of the effect over an input layer, written as PNG
// files and, through ffmpeg, as video.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/cli/Images.h"
#include "app/cli/Sequence.h"
#include "app/hostkit/Png.h"

namespace tarnu::cli {

// Frames in flight unless told otherwise: one per hardware thread (at most 8). Whole frames
// side by side keep the cores busier than the parallel loops inside one frame.
int defaultJobs();

struct RenderOptions : SequenceOptions {
  std::string out;    // name pattern with %04d
  std::string video;  // .mp4 or .mov
  int jobs = defaultJobs();
  int pngCompression = hostkit::kFastPngCompression;  // zlib level 0..9
  bool quiet = false;
  std::string chunk;  // "I/N", "I" with chunkSize, "slurm"; empty: every frame
  int chunkSize = 0;
  bool resume = false;  // render only the frames that do not pass verify
};

// The output name pattern of --out (default out/frame_%04d.png), or nothing for a video-only
// render; throws CliError for a pattern that does not name .png files.
std::optional<FramePattern> outputPattern(const RenderOptions& options);
int runRender(const RenderOptions& options);

struct ContactSheetOptions {
  SessionOptions session;
  std::string input;
  std::string texture;
  std::string size = "320x180";  // of each cell's frame
  std::string fps = "30";
  int frame = 45;
  int columns = 4;
  std::string out = "contact-sheet.png";
  int jobs = defaultJobs();
  bool quiet = false;
};
int runContactSheet(const ContactSheetOptions& options);

// Runs work(item, worker) for items 0 .. count-1 on up to jobs threads, taking items in order;
// worker (0 .. jobs-1) names the thread, for state a thread keeps from item to item. Stops
// handing out items after an interruption or the first exception, which it rethrows once every
// item in flight has finished. Returns the number of items completed.
int runJobs(int count, int jobs, const std::function<void(int item, int worker)>& work);

}  // namespace tarnu::cli
