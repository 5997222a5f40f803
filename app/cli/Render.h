#pragma once

// tarnu-ink render and contact-sheet: frames of the effect over an input layer, written as PNG
// files and, through ffmpeg, as video.

#include <functional>
#include <string>
#include <string_view>

#include "app/cli/Session.h"
#include "app/hostkit/Png.h"
#include "platform/ae/EffectApi.h"

namespace tarnu::cli {

// Frames per second as the host's time step over time scale. 29.97, 23.976 and 59.94 are the
// NTSC rates 30000/1001, 24000/1001 and 60000/1001.
struct FrameRate {
  A_long timeStep = 1;
  A_u_long timeScale = 30;
  double fps() const { return double(timeScale) / double(timeStep); }
};
FrameRate parseFrameRate(std::string_view text);

// Inclusive frame numbers.
struct FrameRange {
  int first = 0;
  int last = 0;
  int count() const { return last - first + 1; }
};
// "A-B" or "N"; throws CliError for an empty or malformed range.
FrameRange parseFrameRange(std::string_view text);
// Frames 0 .. the last frame starting before seconds.
FrameRange durationRange(std::string_view seconds, const FrameRate& rate);

struct Size {
  int width = 0;
  int height = 0;
};
Size parseSize(std::string_view text);  // "WxH"

// Frames in flight unless told otherwise: one per hardware thread (at most 8). Whole frames
// side by side keep the cores busier than the parallel loops inside one frame.
int defaultJobs();

struct RenderOptions {
  SessionOptions session;
  std::string input;    // PNG; empty: the sample layer
  std::string texture;  // PNG for the Texture Layer
  std::string size;     // WxH of the sample layer
  std::string fps = "30";
  std::string frames;
  std::string duration;
  std::string out;    // name pattern with %04d
  std::string video;  // .mp4 or .mov
  int depth = 0;      // 8 or 16; 0: the input's own depth
  int jobs = defaultJobs();
  int pngCompression = hostkit::kFastPngCompression;  // zlib level 0..9
  bool quiet = false;
};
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
