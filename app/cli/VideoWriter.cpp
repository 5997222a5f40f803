/*
 * Turns rendered frames into a video by feeding raw pixels through a pipe to a child ffmpeg
 * process. The constructor starts the child, each write converts and sends one frame, and finish
 * closes the stream, checks the file and moves it to its final name. The pipe, the process id and
 * the message log are shared state: closeAndWait retires the first two, and only then is the log
 * read for a reason. Failures while writing or finishing go through fail, which cleans up, keeps
 * the message and throws.
 */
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
#include <optional>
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

namespace {

// ffprobe from the same installation as ffmpeg when it is there, else the one on PATH.
std::optional<fs::path> findFfprobe(const fs::path& ffmpeg) {
  const fs::path beside = ffmpeg.parent_path() / "ffprobe";
  if (access(beside.c_str(), X_OK) == 0) return beside;
  return findProgram("ffprobe");
}

// A note when the disk holding dir is full, which ffmpeg 5.1 does not always report; or "".
std::string fullDiskNote(const fs::path& dir) {
  std::error_code ec;
  const fs::space_info space = fs::space(dir, ec);
  constexpr std::uintmax_t kNearlyFull = 1 << 20;  // less than ffmpeg's write buffers hold
  // A failed query gives no note, since it tells nothing about the space. With 300 KiB left the
  // note says so; from 1 MiB up there is none.
  if (ec || space.available >= kNearlyFull) return "";
  return "no space left on device (" + std::to_string(space.available / 1024) + " KiB free in " +
         quote(dir.string()) + ")";
}

// How ffmpeg ended, for when it left no message; empty when it exited 0.
std::string howFfmpegEnded(int status) {
  // A process ended by a signal has no exit status to read, so the two cases are told apart first.
  if (WIFSIGNALED(status))
    return "ffmpeg was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return "ffmpeg exited with status " + std::to_string(WEXITSTATUS(status)) +
           " without saying why";
  return "";
}

// The last line that is not empty, so trailing newlines do not hide a message: "a\nb\n\n" gives
// "b". Text of newlines alone gives an empty string.
std::string lastLine(const std::string& text) {
  std::string last;
  std::size_t start = 0;
  while (start < text.size()) {
    // Without a final newline find gives npos, which min turns into the end of the text.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) last = text.substr(start, end - start);
    start = end + 1;
  }
  return last;
}

}  // namespace

fs::path findFfmpeg() {
  const auto ffmpeg = findProgram("ffmpeg");
  if (!ffmpeg)
    throw CliError("--video needs ffmpeg, which is not installed (apt-get install ffmpeg)",
                   kExitFailure);
  // Looked for up front, so that a missing ffprobe stops the run before any frame is piped rather
  // than at the final check.
  if (!findFfprobe(*ffmpeg))
    throw CliError("--video needs ffprobe, which comes with ffmpeg, to check the video it makes",
                   kExitFailure);
  return *ffmpeg;
}

void checkVideoName(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (!equalsIgnoreCase(ext, ".mp4") && !equalsIgnoreCase(ext, ".mov"))
    throw CliError("--video " + quote(path.string()) +
                   ": use a .mp4 (H.264) or .mov (ProRes 4444 with alpha) file name");
}

VideoWriter::VideoWriter(const fs::path& path, int width, int height, hostkit::Depth depth,
                         long timeStep, unsigned long timeScale)
    : path_(path), width_(width), height_(height), depth_(depth) {
  const fs::path ffmpeg = findFfmpeg();
  alpha_ = equalsIgnoreCase(path.extension().string(), ".mov");
  const bool deep = depth == hostkit::Depth::Sixteen;
  // findFfmpeg has thrown already when this search finds nothing, hence no test before the
  // dereference.
  ffprobe_ = *findFfprobe(ffmpeg);
  temp_ = hostkit::temporaryNameFor(path);
  log_ = std::tmpfile();
  if (!log_)
    throw CliError(
        std::string("cannot start ffmpeg: no file for its messages: ") + std::strerror(errno),
        kExitFailure);
  // ffmpeg gets the log as its descriptor 2 through dup2, which does not copy this flag; the
  // original descriptor closes on exec.
  fcntl(fileno(log_), F_SETFD, FD_CLOEXEC);

  std::vector<std::string> args = {ffmpeg.string(), "-hide_banner", "-loglevel", "error",
                                   "-nostdin",      "-y",           "-f",        "rawvideo",
                                   "-pix_fmt"};
  // Must match the bytes write() produces: four channels with alpha, otherwise three, and 16-bit
  // samples low byte first.
  args.push_back(alpha_ ? (deep ? "rgba64le" : "rgba") : (deep ? "rgb48le" : "rgb24"));
  args.insert(args.end(),
              {"-s", std::to_string(width) + "x" + std::to_string(height), "-framerate",
               std::to_string(timeScale) + "/" + std::to_string(timeStep), "-i", "pipe:0"});
  if (alpha_) {
    args.insert(args.end(), {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le",
                             "-f", "mov"});
  } else {
    // yuv420p halves the colour planes both ways, so odd sizes are padded up to even ones:
    // 1921x1081 becomes 1922x1082.
    args.insert(args.end(), {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-crf",
                             "18", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4"});
  }
  args.push_back(temp_.string());

  int fds[2];
  if (pipe(fds) != 0) {
    // The destructor does not run when a constructor throws, so the log is closed here by hand,
    // with errno saved before fclose can change it.
    const int error = errno;
    std::fclose(log_);
    log_ = nullptr;
    throw CliError(std::string("cannot start ffmpeg: ") + std::strerror(error), kExitFailure);
  }
  // If ffmpeg inherited the write end of its own input, it would never see the end of the stream
  // and closeAndWait would wait forever.
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fileno(log_), 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group: Ctrl-C in the terminal reaches only us, and we close the stream.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  // These pointers refer into the strings of args, which must stay unchanged until the spawn. The
  // list ends with a null pointer, as exec requires.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, ffmpeg.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Only the child may hold the read end; a copy kept here would stop write() from noticing that
  // ffmpeg is gone.
  close(fds[0]);
  if (rc != 0) {
    close(fds[1]);
    pid_ = -1;
    std::fclose(log_);
    log_ = nullptr;
    throw CliError("cannot start " + quote(ffmpeg.string()) + ": " + std::strerror(rc),
                   kExitFailure);
  }
  pipe_ = fds[1];
}

VideoWriter::~VideoWriter() {
  if (!done_) abandon();
  if (log_) std::fclose(log_);
}

// Call it after closeAndWait: the child shares this file's offset, so rewinding while it runs
// would make it write over its own messages.
std::string VideoWriter::ffmpegMessage() const {
  if (!log_) return "";
  std::string text;
  std::rewind(log_);
  char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof(block), log_)) > 0;)
    text.append(block, got);
  return lastLine(text);
}

// The pipe closes before the wait because ffmpeg finishes its file only at the end of its input. A
// second call finds both members at -1, does nothing and returns 0, so callers needing the real
// status must keep the first result.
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
  // A frame that was waiting its turn while an earlier one found ffmpeg gone must not describe
  // the closed pipe instead of the reason.
  if (!failure_.empty()) throw CliError(failure_, kExitFailure);
  const bool deep = depth_ == hostkit::Depth::Sixteen;
  const int channels = alpha_ ? 4 : 3;
  const std::size_t sample = deep ? 2 : 1;
  // The size is the same for every frame, so only the first one allocates. A 1920x1080 frame at 16
  // bits with alpha takes 1920 * 1080 * 4 * 2 = 16588800 bytes.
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
        // Low byte first, as the le formats expect: 0x1234 goes out as 0x34, 0x12.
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
  // A pipe may take only part of a frame at a time, so the loop goes on from the first unsent
  // byte.
  while (written < frameBytes_.size()) {
    const ssize_t n = ::write(pipe_, frameBytes_.data() + written, frameBytes_.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before the clean-up calls can change it. Waiting for ffmpeg next makes its
      // log complete, and its own message is preferred over its exit status, and that over the
      // system's error.
      const int error = errno;
      const int status = closeAndWait();
      std::string message = ffmpegMessage();
      if (message.empty()) message = howFfmpegEnded(status);
      fail("ffmpeg stopped taking frames for",
           message.empty() ? std::string("it stopped reading them (") + std::strerror(error) + ")"
                           : message);
    }
    written += std::size_t(n);
  }
  // Counts only frames sent whole; checkResult compares the video against this number.
  ++frames_;
}

void VideoWriter::fail(const std::string& what, const std::string& reason) {
  // The disk is looked at before the temporary file goes: removing it frees the space.
  std::string why = reason;
  // A bare name such as out.mp4 has no parent path, so it is made absolute to get a directory to
  // query.
  const std::string full = fullDiskNote(fs::absolute(path_).parent_path());
  if (!full.empty()) why = why.empty() ? full : full + "; " + why;
  // Also sets done_, so the destructor does not clean up a second time.
  abandon();
  failure_ = what + " " + quote(path_.string()) + (why.empty() ? "" : ": " + why);
  throw CliError(failure_, kExitFailure);
}

std::string VideoWriter::checkResult() const {
  // Only a file that is on the disk counts; a failed write-back shows up here, not later.
  const int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("ffmpeg left no file: ") + std::strerror(errno);
  const bool synced = fsync(fd) == 0;
  const int error = errno;
  close(fd);
  if (!synced) return std::strerror(error);

  // Counting the packets reads the file through its index to the last frame without decoding;
  // both encoders write one packet per frame.
  const ProgramResult probe =
      runProgram(ffprobe_,
                 {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                  "stream=codec_type,nb_read_packets", "-of", "csv=p=0", temp_.string()},
                 fs::temp_directory_path());
  const std::string said = lastLine(probe.err);
  if (probe.exitCode != 0)
    return "ffprobe cannot read the result" + (said.empty() ? "" : " (" + said + ")");
  const std::string found = lastLine(probe.out);
  // The expected line looks like "video,240"; rfind from position 0 tests the prefix, and the 6
  // below skips it to leave the count.
  if (found.rfind("video,", 0) != 0)
    return "the result holds no readable video stream" + (said.empty() ? "" : " (" + said + ")");
  const std::string count = found.substr(6);
  if (count != std::to_string(frames_))
    return "the result holds " + count + " frames of the " + std::to_string(frames_) + " written";
  return "";
}

void VideoWriter::finish() {
  // The order matters: the file is complete only after ffmpeg exits, and it must pass checkResult
  // before the rename makes it visible under the requested name.
  const int status = closeAndWait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string message = ffmpegMessage();
    if (message.empty()) message = howFfmpegEnded(status);
    fail("ffmpeg could not write", message);
  }
  if (const std::string wrong = checkResult(); !wrong.empty()) {
    const std::string message = ffmpegMessage();
    fail("ffmpeg did not make a whole video of",
         wrong + (message.empty() ? "" : "; ffmpeg said: " + message));
  }
  std::error_code ec;
  fs::rename(temp_, path_, ec);
  if (ec) fail("cannot write", ec.message());
  // Set last, so that leaving earlier by an exception still lets the destructor remove the
  // temporary file.
  done_ = true;
}

void VideoWriter::abandon() {
  closeAndWait();
  std::error_code ignored;
  fs::remove(temp_, ignored);
  done_ = true;
}

}  // namespace tarnu::cli
