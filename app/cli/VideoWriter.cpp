#include "app/cli/VideoWriter.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "app/cli/CliError.h"
#include "app/cli/Images.h"
#include "app/cli/Names.h"
#include "app/cli/Programs.h"
#include "app/hostkit/Png.h"

extern char** environ;

namespace tarnu::cli {

namespace fs = std::filesystem;
using hostkit::World;

fs::path findFfmpeg() {
  if (const auto ffmpeg = findProgram("ffmpeg")) return *ffmpeg;
  throw CliError("--video needs ffmpeg, which is not installed (apt-get install ffmpeg)",
                 kExitFailure);
}

void checkVideoName(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (!equalsIgnoreCase(ext, ".mp4") && !equalsIgnoreCase(ext, ".mov"))
    throw CliError("--video " + quote(path.string()) +
                   ": use a .mp4 (H.264) or .mov (ProRes 4444 with alpha) file name");
}

namespace {

// Why ffmpeg stopped when it left no message, as its log lies on the same disk as the video: a
// full disk first, then how the process ended.
std::string whyFfmpegStopped(const fs::path& video, int status) {
  std::error_code ec;
  const fs::space_info space = fs::space(fs::absolute(video, ec).parent_path(), ec);
  if (!ec && space.available < (std::uintmax_t{1} << 20))
    return "the disk is full (" + std::to_string(space.available >> 10) + " kB free)";
  if (WIFSIGNALED(status))
    return "ffmpeg was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  if (WIFEXITED(status))
    return "ffmpeg exited with status " + std::to_string(WEXITSTATUS(status)) +
           " without saying why";
  return "ffmpeg closed its input";
}

}  // namespace

VideoWriter::VideoWriter(const fs::path& path, int width, int height, hostkit::Depth depth,
                         long timeStep, unsigned long timeScale)
    : path_(path), width_(width), height_(height), depth_(depth) {
  const fs::path ffmpeg = findFfmpeg();
  alpha_ = equalsIgnoreCase(path.extension().string(), ".mov");
  const bool deep = depth == hostkit::Depth::Sixteen;
  temp_ = hostkit::temporaryNameFor(path);
  log_ = hostkit::temporaryNameFor(path, ".ffmpeg-log");

  std::vector<std::string> args = {ffmpeg.string(), "-hide_banner", "-loglevel", "error",
                                   "-nostdin",      "-y",           "-f",        "rawvideo",
                                   "-pix_fmt"};
  args.push_back(alpha_ ? (deep ? "rgba64le" : "rgba") : (deep ? "rgb48le" : "rgb24"));
  args.insert(args.end(),
              {"-s", std::to_string(width) + "x" + std::to_string(height), "-framerate",
               std::to_string(timeScale) + "/" + std::to_string(timeStep), "-i", "pipe:0"});
  if (alpha_) {
    args.insert(args.end(), {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le",
                             "-f", "mov"});
  } else {
    args.insert(args.end(), {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-crf",
                             "18", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4"});
  }
  args.push_back(temp_.string());

  int fds[2];
  if (pipe(fds) != 0)
    throw CliError(std::string("cannot start ffmpeg: ") + std::strerror(errno), kExitFailure);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group: Ctrl-C in the terminal reaches only us, and we close the stream.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, ffmpeg.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[0]);
  if (rc != 0) {
    close(fds[1]);
    pid_ = -1;
    std::error_code ignored;
    fs::remove(log_, ignored);
    throw CliError("cannot start " + quote(ffmpeg.string()) + ": " + std::strerror(rc),
                   kExitFailure);
  }
  pipe_ = fds[1];
}

VideoWriter::~VideoWriter() {
  if (!done_) abandon();
}

std::string VideoWriter::ffmpegMessage() const {
  std::ifstream in(log_);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return last.empty() ? "" : ": " + last;
}

int VideoWriter::closeAndWait() {
  if (pipe_ >= 0) close(pipe_);
  pipe_ = -1;
  int status = 0;
  if (pid_ > 0) {
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  return status;
}

void VideoWriter::write(const World& frame) {
  const bool deep = depth_ == hostkit::Depth::Sixteen;
  const int channels = alpha_ ? 4 : 3;
  const std::size_t sample = deep ? 2 : 1;
  frameBytes_.resize(std::size_t(width_) * std::size_t(height_) * std::size_t(channels) * sample);
  unsigned char* o = frameBytes_.data();
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      // Without alpha the premultiplied colour is the ink over black; with it, straight colour.
      unsigned v[4];
      if (deep) {
        const PF_Pixel16 p =
            alpha_ ? hostkit::straightPixel(frame.pixel16(x, y)) : frame.pixel16(x, y);
        v[0] = hostkit::worldToPng16(p.red), v[1] = hostkit::worldToPng16(p.green);
        v[2] = hostkit::worldToPng16(p.blue), v[3] = hostkit::worldToPng16(p.alpha);
      } else {
        const PF_Pixel8 p =
            alpha_ ? hostkit::straightPixel(frame.pixel8(x, y)) : frame.pixel8(x, y);
        v[0] = p.red, v[1] = p.green, v[2] = p.blue, v[3] = p.alpha;
      }
      for (int c = 0; c < channels; ++c) {
        if (deep) {
          *o++ = static_cast<unsigned char>(v[c] & 0xFF);
          *o++ = static_cast<unsigned char>(v[c] >> 8);
        } else {
          *o++ = static_cast<unsigned char>(v[c]);
        }
      }
    }
  }
  std::size_t written = 0;
  while (written < frameBytes_.size()) {
    const ssize_t n = ::write(pipe_, frameBytes_.data() + written, frameBytes_.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int status = closeAndWait();
      std::string message = ffmpegMessage();
      if (message.empty()) message = ": " + whyFfmpegStopped(path_, status);
      abandon();
      throw CliError("ffmpeg stopped taking frames for " + quote(path_.string()) + message,
                     kExitFailure);
    }
    written += std::size_t(n);
  }
}

void VideoWriter::finish() {
  const int status = closeAndWait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string message = ffmpegMessage();
    abandon();
    throw CliError("ffmpeg could not write " + quote(path_.string()) + message, kExitFailure);
  }
  std::error_code ec;
  fs::rename(temp_, path_, ec);
  if (ec) {
    abandon();
    throw CliError("cannot write " + quote(path_.string()) + ": " + ec.message(), kExitFailure);
  }
  fs::remove(log_, ec);
  done_ = true;
}

void VideoWriter::abandon() {
  closeAndWait();
  std::error_code ignored;
  fs::remove(temp_, ignored);
  fs::remove(log_, ignored);
  done_ = true;
}

}  // namespace tarnu::cli
