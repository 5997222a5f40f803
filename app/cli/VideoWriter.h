#pragma once

// Frames piped to ffmpeg: .mp4 as H.264 in yuv420p (the ink over black), .mov as ProRes 4444
// keeping alpha. ffmpeg writes under a temporary name that is renamed into place only when it
// finished cleanly.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/hostkit/World.h"

namespace tarnu::cli {

// The ffmpeg program on PATH; throws CliError when there is none.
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
  // Ends the stream, waits for ffmpeg and renames the file into place; throws CliError with
  // ffmpeg's last message when it failed.
  void finish();
  // Ends the stream, waits for ffmpeg and removes the temporary file.
  void abandon();

 private:
  std::string ffmpegMessage() const;
  int closeAndWait();

  std::filesystem::path path_, temp_, log_;
  int width_, height_;
  hostkit::Depth depth_;
  bool alpha_;
  int pipe_ = -1;
  pid_t pid_ = -1;
  bool done_ = false;
  std::vector<unsigned char> frameBytes_;  // one frame as ffmpeg reads it, reused
};

}  // namespace tarnu::cli
