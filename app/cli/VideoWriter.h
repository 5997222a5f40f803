#pragma once

// Frames piped to ffmpeg: .mp4 as H.264 in yuv420p (the ink over black), .mov as ProRes 4444
// keeping alpha. ffmpeg writes under a temporary name that is renamed into place only once the
// file is on the disk and ffprobe reads back every frame from it: ffmpeg can exit 0 having
// written a file without its index (on a full disk, for one), and an exit status proves nothing
// about what another program left behind.

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/hostkit/World.h"

namespace tarnu::cli {

// The ffmpeg program on PATH; throws CliError when there is none, or no ffprobe to check its
// results (beside it or on PATH).
std::filesystem::path findFfmpeg();

// Throws CliError for a container other than .mp4 or .mov.
void checkVideoName(const std::filesystem::path& path);

class VideoWriter {
 public:
  // Starts ffmpeg for frames of width × height at timeScale / timeStep frames per second.
  VideoWriter(const std::filesystem::path& path, int width, int height, hostkit::Depth depth,
              long timeStep, unsigned long timeScale);
  // Abandons the file unless finish() succeeded.
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // One premultiplied frame, in order. Throws CliError when ffmpeg stopped taking frames.
  void write(const hostkit::World& frame);
  // Ends the stream, waits for ffmpeg, pushes the file to the disk, checks that it holds a video
  // stream of every frame written, and renames it into place. Otherwise removes it and throws
  // CliError with the reason: ffmpeg's last message, the system's, ffprobe's, or a full disk.
  void finish();
  // Ends the stream, waits for ffmpeg and removes the temporary file.
  void abandon();

 private:
  std::string ffmpegMessage() const;
  int closeAndWait();
  // Why the file in temp_ is not the video asked for, or an empty string.
  std::string checkResult() const;
  [[noreturn]] void fail(const std::string& what, const std::string& reason);

  std::filesystem::path path_, temp_, ffprobe_;
  std::FILE* log_ = nullptr;  // ffmpeg's stderr: an unnamed file, so a full disk cannot lose it
  int width_, height_;
  long frames_ = 0;
  hostkit::Depth depth_;
  bool alpha_;
  int pipe_ = -1;
  pid_t pid_ = -1;
  bool done_ = false;
  std::string failure_;  // the first failure's message, given again to every later write
  std::vector<unsigned char> frameBytes_;  // one frame as ffmpeg reads it, reused
};

}  // namespace tarnu::cli
