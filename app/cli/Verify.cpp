/*
 * Checks rendered PNG frames against what the given settings would produce, and can encode a video
 * from them once they all pass. runVerify turns the target into a name pattern and builds the
 * Sequence that supplies the size, depth and digest to expect. checkFrames then has parallel jobs
 * run checkFrame and leaves one optional problem text for each frame, which runVerify groups into
 * report lines. Any problem ends in a CliError before the encoding starts. failingFrames goes
 * through the same checks, so both agree on what a bad frame is.
 */
#include "app/cli/Verify.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "app/cli/CliError.h"
#include "app/cli/Interrupt.h"
#include "app/cli/Provenance.h"
#include "app/cli/System.h"
#include "app/cli/VideoWriter.h"
#include "app/hostkit/HostError.h"
#include "app/hostkit/Png.h"

namespace tarnu::cli {

namespace fs = std::filesystem;
using hostkit::World;

namespace {

// In a frame pattern a percent sign starts the number field, so one that belongs to a file name
// has to be doubled: 50%_ becomes 50%%_.
std::string escapePercent(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string describe(int width, int height, bool deep) {
  return std::to_string(width) + "x" + std::to_string(height) + " " + (deep ? "16" : "8") + "-bit";
}

// How many bytes follow the PNG's IEND chunk, walking the chunks from the signature on; nothing
// when the walk cannot reach IEND (the decoder has said why by then).
std::optional<std::uintmax_t> bytesAfterEnd(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Skips the 8 signature bytes without testing them, since checkFrame calls this only after the
  // decoder has accepted the file.
  in.seekg(8);
  unsigned char head[8];
  while (in.read(reinterpret_cast<char*>(head), sizeof(head))) {
    // Chunk lengths are big-endian and count the data alone: bytes 0, 0, 0, 13 mean 13, and the
    // seek below then skips 17 to take in the CRC.
    const std::uint32_t length = std::uint32_t(head[0]) << 24 | std::uint32_t(head[1]) << 16 |
                                 std::uint32_t(head[2]) << 8 | std::uint32_t(head[3]);
    in.seekg(std::streamoff(length) + 4, std::ios::cur);  // the data and the CRC
    if (!in) return std::nullopt;
    if (std::string(reinterpret_cast<char*>(head) + 4, 4) == "IEND") {
      const auto end = std::uintmax_t(in.tellg());
      std::error_code ec;
      const std::uintmax_t size = fs::file_size(path, ec);
      // Seeking past the end of a file need not fail, so a size smaller than the position reached
      // is what reveals a file cut short.
      if (ec || size < end) return std::nullopt;
      return size - end;
    }
  }
  return std::nullopt;
}

// What is wrong with one frame, or nothing.
std::optional<std::string> checkFrame(const fs::path& path, int frame, const Sequence& sequence,
                                      const std::string& expectedDigest) {
  // The checks run roughly from cheap to costly, and the first to fail is the one reported: kind
  // of file, size in the header, full decoding, trailing bytes, then provenance.
  std::error_code ec;
  if (!fs::exists(path, ec)) return "missing";
  // The report names the file; the reader's messages would name it again. A FIFO would block it.
  if (fs::is_directory(path, ec)) return "a directory, not a frame file";
  if (!fs::is_regular_file(path, ec)) return "not a regular file";
  const bool deep = sequence.depth() == hostkit::Depth::Sixteen;
  hostkit::PngFile file;
  try {
    // A frame of another size is foreign by its header alone, however large it claims to be.
    const hostkit::PngHeader header = hostkit::readPngHeader(path);
    if (header.width != std::uint32_t(sequence.width()) ||
        header.height != std::uint32_t(sequence.height()))
      return "foreign: " + std::to_string(header.width) + "x" + std::to_string(header.height) +
             ", expected " + describe(sequence.width(), sequence.height(), deep);
    file = hostkit::readPngFile(path);
  } catch (const hostkit::HostError& e) {
    return std::string("unreadable: ") + e.what();
  }
  // No result from the walk is not counted as a fault; only bytes actually found after the end
  // are.
  if (const auto extra = bytesAfterEnd(path); extra && *extra > 0)
    return "damaged: " + std::to_string(*extra) + " bytes follow the end of the image (IEND)";
  const World& image = file.image;
  // The header check covered the size alone, so a wrong bit depth is caught here, after decoding.
  if (image.width() != sequence.width() || image.height() != sequence.height() ||
      image.deep() != deep)
    return "foreign: " + describe(image.width(), image.height(), image.deep()) + ", expected " +
           describe(sequence.width(), sequence.height(), deep);
  const Provenance provenance = readProvenance(file.text);
  if (!provenance.frame || provenance.digest.empty())
    return std::string("foreign: no tarnu-ink provenance in the file");
  // Catches a frame that was copied or renamed, such as the file of frame 12 standing under the
  // name of frame 13.
  if (*provenance.frame != frame)
    return "foreign: holds frame " + std::to_string(*provenance.frame);
  // Compared before the digest, so a frame from different software is reported as that and not as
  // one with different settings.
  if (provenance.software != softwareText())
    return "foreign: made by " + quote(provenance.software) + ", this is " + softwareText();
  if (provenance.digest != expectedDigest)
    return "foreign: rendered with other settings or layers (digest " + provenance.digest +
           ", these settings give " + expectedDigest + ")";
  return std::nullopt;
}

// The PID, when name is "NAME.part-PID-N" for NAME one of finals: a writer's temporary file.
std::optional<long long> temporaryOwner(const std::string& name,
                                        const std::set<std::string>& finals) {
  // Searches from the back, so a final name that itself contains .part- is still split at the
  // marker the writer added.
  const auto at = name.rfind(".part-");
  if (at == std::string::npos || !finals.count(name.substr(0, at))) return std::nullopt;
  // 6 is the length of .part-, so frame_0007.png.part-4321-2 leaves 4321-2 and the owner is 4321.
  const std::string rest = name.substr(at + 6);
  const auto dash = rest.find('-');
  // Accepts exactly one dash with digits on both sides. At most 10 digits may stand before it, so
  // the conversion below can't overflow.
  if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size() || dash > 10 ||
      rest.find_first_not_of("0123456789-") != std::string::npos ||
      rest.find('-', dash + 1) != std::string::npos)
    return std::nullopt;
  return std::stoll(rest.substr(0, dash));
}

// Names the temporary files beside the frames (and the video) that no writer finished, and
// whether the process that left each still runs here: a live one is still writing.
void reportTemporaries(const FramePattern& pattern, const FrameRange& range,
                       const std::string& video) {
  // Grouping the names by directory means each directory is listed once, however many frames it
  // holds.
  std::map<fs::path, std::set<std::string>> finals;  // by directory
  for (int frame = range.first; frame <= range.last; ++frame) {
    const fs::path path = pattern.path(frame);
    finals[path.parent_path()].insert(path.filename().string());
  }
  if (!video.empty())
    finals[fs::path(video).parent_path()].insert(fs::path(video).filename().string());
  for (const auto& [dir, names] : finals) {
    std::error_code ec;
    std::vector<std::pair<fs::path, long long>> found;
    // If the directory can't be opened, the iterator is already at its end and nothing is reported
    // for it. An empty parent path means the current directory, but the reported path stays
    // without a leading dot.
    for (const fs::directory_entry& entry :
         fs::directory_iterator(dir.empty() ? fs::path(".") : dir, ec))
      if (const auto pid = temporaryOwner(entry.path().filename().string(), names))
        found.emplace_back(dir / entry.path().filename(), *pid);
    // Directory order is unspecified; sorting keeps the report the same from run to run.
    std::sort(found.begin(), found.end());
    for (const auto& [path, pid] : found) {
      const std::string owner = "process " + std::to_string(pid);
      const std::string state = processRunning(pid)
                                    ? owner + " is running here and may still be writing it"
                                    : "left by " + owner + ", which no longer runs here";
      std::printf("temporary file %s: %s\n", quote(path.string()).c_str(), state.c_str());
    }
  }
}

void encodeVideo(const VerifyOptions& options, const FramePattern& pattern,
                 const Sequence& sequence) {
  ensureWritableDirectory(options.video);
  RangeLock lock;
  // A video is written as a whole, so each writer locks the same single number, 0, and two of them
  // always collide. The lock is declared before the writer and thus outlives it.
  lockOutput(lock, "--video", options.video, FrameRange{0, 0});
  const FrameRange range = sequence.range();
  VideoWriter video(options.video, sequence.width(), sequence.height(), sequence.depth(),
                    sequence.rate().timeStep, sequence.rate().timeScale);
  for (int frame = range.first; frame <= range.last; ++frame) {
    if (interrupted()) {
      // Returns normally after dropping the unfinished video, so the caller has to ask
      // interrupted() again to learn that there is none.
      video.abandon();
      return;
    }
    World image = readLayer(pattern.path(frame), "frame " + std::to_string(frame));
    // The PNG holds straight colour at the file's depth; the writer takes the render's form.
    video.write(image);
  }
  video.finish();
}

}  // namespace

void lockOutput(RangeLock& lock, const std::string& option, const std::string& output,
                const FrameRange& range) {
  const fs::path path(output);
  // Appended rather than concatenated: GCC 12 sees a false overlap in the inlined operator+.
  std::string name = ".";
  // The lock file lies hidden beside the output: out/shot.mp4 is guarded by out/.shot.mp4.lock.
  // Renders exclude each other only if they spell the file name alike.
  name += path.filename().string();
  name += ".lock";
  const fs::path file = path.parent_path() / name;
  if (const std::string held = lock.lock(file, range.first, range.last); !held.empty())
    throw CliError(option + " " + quote(output) + " is being written by another render (" + held +
                       "); wait for it to finish, or write elsewhere",
                   kExitFailure);
  // An empty reason without a held lock means that the file system offers none. The render goes
  // on, with a warning only.
  if (!lock.held())
    std::fprintf(stderr,
                 "tarnu-ink: warning: the file system of %s keeps no locks, so another render of "
                 "these frames there would not be stopped\n",
                 quote(output).c_str());
}

std::vector<int> failingFrames(const FramePattern& pattern, const Sequence& sequence,
                               const FrameRange& range, int jobs) {
  const std::vector<std::optional<std::string>> problems =
      checkFrames(pattern, sequence, range, jobs);
  std::vector<int> frames;
  for (std::size_t i = 0; i < problems.size(); ++i)
    if (problems[i]) frames.push_back(range.first + int(i));
  return frames;
}

std::vector<std::optional<std::string>> checkFrames(const FramePattern& pattern,
                                                    const Sequence& sequence,
                                                    const FrameRange& range, int jobs) {
  const std::string expected = digestText(sequence.digest());
  // One slot for each frame, sized before the jobs start. Each job writes only the slot of its own
  // item, so they need no lock between them.
  std::vector<std::optional<std::string>> problems(std::size_t(range.count()));
  runJobs(range.count(), jobs, [&](int item, int) {
    const int frame = range.first + item;
    problems[std::size_t(item)] = checkFrame(pattern.path(frame), frame, sequence, expected);
  });
  return problems;
}

FramePattern framePatternOf(const std::string& target) {
  // Any percent sign makes the target a pattern, even if a directory of that name exists.
  if (target.find('%') != std::string::npos) return FramePattern(target);
  std::error_code ec;
  if (!fs::is_directory(target, ec))
    throw CliError(quote(target) +
                   " is neither a directory nor a name pattern with a frame number such as %04d");
  // Files named prefix + number + suffix, grouped by prefix and suffix; the number's width is
  // the shortest seen, as %04d prints wider numbers in full.
  std::map<std::pair<std::string, std::string>, std::size_t> families;
  for (const fs::directory_entry& entry : fs::directory_iterator(target, ec)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file(ec) || entry.path().extension() != ".png") continue;
    // The last run of digits is the frame number. For shot2_0010.png it ends at index 9 and starts
    // at 6, which gives width 4, prefix shot2_ and suffix .png; the 2 stays part of the prefix.
    const auto end = name.find_last_of("0123456789");
    if (end == std::string::npos) continue;
    const auto begin = name.find_last_not_of("0123456789", end);
    const std::size_t start = begin == std::string::npos ? 0 : begin + 1;
    const auto key = std::pair{name.substr(0, start), name.substr(end + 1)};
    const std::size_t width = end + 1 - start;
    const auto found = families.find(key);
    // With frame_0999.png and frame_10000.png the family ends up at width 4, whichever is listed
    // first.
    if (found == families.end() || width < found->second) families[key] = width;
  }
  if (ec)
    throw CliError("cannot read directory " + quote(target) + ": " + ec.message(), kExitFailure);
  if (families.empty())
    throw CliError("no numbered PNG frames in " + quote(target) + " (give a name pattern such as " +
                       quote((fs::path(target) / "frame_%04d.png").string()) + ")",
                   kExitFailure);
  // Several families leave no way to tell which is meant, so the user is asked for a pattern
  // instead of one being picked.
  if (families.size() > 1) {
    std::string names;
    for (const auto& [key, width] : families) {
      if (!names.empty()) names += ", ";
      names += key.first + "N" + key.second;
    }
    throw CliError(quote(target) + " holds frames of several names (" + names +
                   "): give the name pattern to verify, such as " +
                   quote((fs::path(target) / "frame_%04d.png").string()));
  }
  const auto& [key, width] = *families.begin();
  // Prefix shot2_, width 4 and suffix .png give shot2_%04d.png. The directory part needs no
  // escaping, because a target with a percent sign has already returned above. Width 1 pads
  // nothing.
  return FramePattern((fs::path(target) / (escapePercent(key.first) + "%0" + std::to_string(width) +
                                           "d" + escapePercent(key.second)))
                          .string());
}

int runVerify(const VerifyOptions& options) {
  if (options.jobs < 1 || options.jobs > 64)
    throw CliError("--jobs " + std::to_string(options.jobs) + " is out of range: 1 to 64");
  // Zero passes and means that no chunks were given; the report then names none.
  if (options.chunks < 0)
    throw CliError("--chunks " + std::to_string(options.chunks) + " is out of range: 1 or more");
  if (!options.video.empty()) {
    // The video's name and the encoder are looked at first, so that a problem with them does not
    // surface only after a long check of the frames.
    checkVideoName(options.video);
    findFfmpeg();
  }
  const FramePattern pattern = framePatternOf(options.target);
  Sequence sequence(options);
  const FrameRange range = sequence.range();
  const std::string expected = digestText(sequence.digest());

  sayWhenFinishingFrames();
  const std::vector<std::optional<std::string>> problems =
      checkFrames(pattern, sequence, range, options.jobs);
  // This has to come before the problems are read, because after an interruption an empty entry
  // may belong to a frame that was not checked.
  if (interrupted()) {
    std::fprintf(stderr, "interrupted: the frames were not all verified\n");
    return interruptExitCode();
  }

  // Runs of neighbouring frames with the same fault (in the same chunk) make one line.
  int failed = 0;
  std::set<int> chunksToRerun;
  // Tries each chunk's inclusive range in turn. The answer is -1 when there are no chunks or none
  // holds the frame, and such a frame adds nothing to the re-run list.
  auto chunkOfFrame = [&](int frame) {
    for (int c = 0; c < options.chunks; ++c)
      if (const auto r = chunkOf(range, c, options.chunks);
          r && frame >= r->first && frame <= r->last)
        return c;
    return -1;
  };
  // The loop steps from run to run. In a range from 1, missing items 3 to 5 print one line for
  // frames 4 to 6, add 3 to the count and continue at item 6. A chunk border inside them would
  // make two lines.
  for (int item = 0; item < range.count();) {
    if (!problems[std::size_t(item)]) {
      ++item;
      continue;
    }
    const int frame = range.first + item;
    std::string text = *problems[std::size_t(item)];
    const int chunk = chunkOfFrame(frame);
    int end = item + 1;
    while (end < range.count() && problems[std::size_t(end)] == problems[std::size_t(item)] &&
           chunkOfFrame(range.first + end) == chunk)
      ++end;
    // end is the first item after the run, while a FrameRange includes its last frame, hence the
    // minus 1.
    const FrameRange run{frame, range.first + end - 1};
    // A single frame is shown by its own file name, a longer run by the pattern.
    std::string where = quote(run.count() == 1 ? pattern.path(frame).string() : pattern.text());
    if (chunk >= 0) {
      where += ", chunk " + std::to_string(chunk) + " of " + std::to_string(options.chunks);
      // The set keeps each chunk once and in rising order, whatever the number of its bad frames.
      chunksToRerun.insert(chunk);
    }
    std::printf("%s %s: %s (%s)\n", run.count() == 1 ? "frame" : "frames", rangeText(run).c_str(),
                text.c_str(), where.c_str());
    failed += run.count();
    item = end;
  }
  // Printed whether or not frames failed; leftover temporary files do not affect the exit code.
  reportTemporaries(pattern, range, options.video);
  // Sends out the report before the error below is raised, so its lines do not wait in the buffer
  // while the error is shown.
  std::fflush(stdout);
  if (failed > 0) {
    std::string message = std::to_string(failed) + " of " + std::to_string(range.count()) +
                          " frames of " + quote(pattern.text()) + " failed verification";
    if (!chunksToRerun.empty()) {
      std::string list;
      for (int c : chunksToRerun) {
        if (!list.empty()) list += ',';
        list += std::to_string(c);
      }
      message += "; re-run chunk" + std::string(chunksToRerun.size() > 1 ? "s " : " ") + list;
    }
    if (!options.video.empty()) message += "; no video was made";
    // Leaving here is what keeps a video from being made out of frames that failed.
    throw CliError(message, kExitFailure);
  }
  if (!options.quiet)
    std::printf(
        "verified %d frames %s of %s: %s, %s, digest %s\n", range.count(), rangeText(range).c_str(),
        quote(pattern.text()).c_str(),
        describe(sequence.width(), sequence.height(), sequence.depth() == hostkit::Depth::Sixteen)
            .c_str(),
        softwareText().c_str(), expected.c_str());
  if (!options.video.empty()) {
    encodeVideo(options, pattern, sequence);
    // encodeVideo also returns normally when it was stopped, so the success line must wait for
    // this test.
    if (interrupted()) {
      std::fprintf(stderr, "interrupted: the unfinished video was removed\n");
      return interruptExitCode();
    }
    if (!options.quiet)
      std::printf("encoded %d frames -> %s\n", range.count(), quote(options.video).c_str());
  }
  return 0;
}

}  // namespace tarnu::cli
