/*
 * Renders a range of frames through the effect. Options are checked first, then the range is
 * narrowed to a chunk or to the frames that fail verification. Each job takes a buffer from the
 * pool, renders into it, encodes a PNG and hands the bytes to the file committer; with a video,
 * the frame also goes through an in-order hand-off to the encoder. The buffer returns to the pool
 * once its last reader is done. A video is finished only on success and abandoned on failure or
 * interruption.
 */
#include "app/cli/Render.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include "app/cli/CliError.h"
#include "app/cli/Images.h"
#include "app/cli/Interrupt.h"
#include "app/cli/Progress.h"
#include "app/cli/Provenance.h"
#include "app/cli/System.h"
#include "app/cli/Verify.h"
#include "app/cli/VideoWriter.h"
#include "app/hostkit/HostError.h"

namespace tarnu::cli {

namespace fs = std::filesystem;
using hostkit::Depth;
using hostkit::World;

std::optional<FramePattern> outputPattern(const RenderOptions& options) {
  // Nothing is returned only when a video was asked for without PNG files; with neither option
  // given, the default pattern applies.
  if (options.out.empty() && !options.video.empty()) return std::nullopt;
  FramePattern pattern(options.out.empty() ? "out/frame_%04d.png" : options.out);
  // The extension is checked on the expanded name of frame 0, and only these two spellings pass,
  // so .Png is refused.
  const std::string ext = pattern.path(0).extension().string();
  if (ext != ".png" && ext != ".PNG")
    throw CliError("--out " + quote(options.out) + " must name .png files");
  return pattern;
}

int runRender(const RenderOptions& options) {
  checkJobsAndCompression(options.jobs, options.pngCompression);
  if (options.chunkSize && options.chunk.empty())
    throw CliError("--chunk-size needs --chunk with the index of the chunk to render");
  std::optional<ChunkRequest> chunk;
  if (!options.chunk.empty()) {
    chunk = parseChunk(options.chunk, options.chunkSize, processEnvironment);
    if (!options.video.empty())
      throw CliError(
          "--video needs every frame: encode the chunks' frames with "
          "`tarnu-ink verify PATTERN --video FILE` once all chunks are done");
  }
  if (options.resume && !options.video.empty())
    throw CliError(
        "--resume renders only the frames still missing, too few for --video: resume, then "
        "encode with `tarnu-ink verify PATTERN --video FILE`");
  // Without --video there is always a pattern, and --resume has just been refused together with
  // --video, so the resume steps below can dereference it unchecked.
  const std::optional<FramePattern> pattern = outputPattern(options);
  if (!options.video.empty()) {
    checkVideoName(options.video);
    findFfmpeg();
  }

  Sequence sequence(options, options.jobs);
  // A chunk renders its own frames of the whole sequence, named and made as in a whole render.
  const FrameRange whole = sequence.range();
  const std::optional<FrameRange> selected =
      chunk ? selectChunk(whole, *chunk, options.chunkSize.value_or(0)) : whole;
  // A chunk without frames counts as success, so splitting a short sequence into too many chunks
  // fails none of them.
  if (!selected) {
    if (!options.quiet)
      std::printf("chunk %s of frames %s holds no frames: nothing to render\n",
                  options.chunk.c_str(), rangeText(whole).c_str());
    return 0;
  }
  const FrameRange range = *selected;
  const FrameRate rate = sequence.rate();
  const int width = sequence.width(), height = sequence.height();
  const Depth depth = sequence.depth();
  hostkit::EffectInstance& fx = sequence.fx();
  const World& input = sequence.input();

  // Frames that pass already need nothing written, so such a resume succeeds without the lock
  // and where it could not write, as in a read-only copy of a finished render.
  if (options.resume && failingFrames(*pattern, sequence, range, options.jobs).empty()) {
    if (!options.quiet)
      std::printf("all %d frames pass verification: nothing to render\n", range.count());
    return 0;
  }
  if (pattern) ensureWritableDirectory(pattern->path(range.first));
  RangeLock framesLock, videoLock;
  if (pattern) lockOutput(framesLock, "--out", pattern->text(), range);
  std::vector<int> frames(std::size_t(range.count()));
  std::iota(frames.begin(), frames.end(), range.first);
  // The first check ran without the lock, so its result may be stale by now. This list can even be
  // empty, which the code below must cope with.
  if (options.resume) {
    frames = failingFrames(*pattern, sequence, range, options.jobs);
    if (!options.quiet)
      std::printf("%d of %d frames pass verification; rendering the other %zu\n",
                  range.count() - int(frames.size()), range.count(), frames.size());
  }
  const int count = int(frames.size());
  std::unique_ptr<VideoWriter> video;
  if (!options.video.empty()) {
    ensureWritableDirectory(options.video);
    // A video is one file rather than a numbered series, so its lock always uses the same
    // one-frame range.
    lockOutput(videoLock, "--video", options.video, FrameRange{0, 0});
    video = std::make_unique<VideoWriter>(options.video, width, height, depth, rate.timeStep,
                                          rate.timeScale);
  }

  Progress progress(count, options.quiet);
  FramePool pool(width, height, depth);
  // At least 1 even when no frames are left, and no more than there are frames: 8 jobs for 3
  // frames give 3 workers and queue limits of 6. The worker index from runJobs must stay below
  // this number, as it indexes writers and fileBytes.
  const int workers = std::max(1, std::min(options.jobs, count));
  std::vector<hostkit::PngWriter> writers(
      std::size_t(workers), hostkit::PngWriter({options.pngCompression, /*straightAlpha=*/true}));
  // The encoder takes frames in order; a worker that runs ahead of it waits before rendering
  // more, so a slow encoder holds back the render instead of filling memory.
  std::optional<InOrderHandOff<World>> toVideo;
  // Counting starts at range.first and needs every following frame, which holds because --video
  // excludes both --chunk and --resume.
  if (video)
    toVideo.emplace(range.first, 2 * workers, [&](int, World&& frame) {
      video->write(frame);
      pool.give(std::move(frame));
    });

  // A frame counts as done once its file is on disk.
  std::optional<FileCommitter> files;
  if (pattern)
    files.emplace(
        2 * workers,
        [](const fs::path& path, const FileCommitter::Bytes& bytes) {
          try {
            hostkit::replaceFile(path, bytes);
          } catch (const hostkit::HostError& e) {
            throw CliError(e.what(), kExitFailure);
          }
        },
        [&] { progress.done(); });
  std::vector<FileCommitter::Bytes> fileBytes(static_cast<std::size_t>(workers));

  std::atomic<long long> steps{0};
  sayWhenFinishingFrames();
  try {
    runJobs(count, options.jobs, [&](int item, int worker) {
      const int frame = frames[std::size_t(item)];
      if (toVideo && !toVideo->admit(frame)) return;
      try {
        World output = pool.take();
        // The length passed is the whole sequence's, not the chunk's: for frames 0-89 it is 90
        // even in a chunk holding only 30-59.
        steps += renderInto(fx, input, output, frame, rate, whole.last + 1);
        if (pattern) {
          hostkit::PngWriter& writer = writers[std::size_t(worker)];
          FileCommitter::Bytes& bytes = fileBytes[std::size_t(worker)];
          try {
            writer.encode(output, 0, provenanceText(frame, sequence.digest()));
          } catch (const hostkit::HostError& e) {
            throw CliError(e.what(), kExitFailure);
          }
          writer.swapEncoded(bytes);
          files->hand(pattern->path(frame), bytes);
        }
        // The buffer is given away only after the PNG has been encoded from it.
        if (toVideo)
          toVideo->finish(frame, std::move(output));
        else
          pool.give(std::move(output));
      } catch (...) {
        // An admitted frame that never finishes would leave later frames waiting for their turn,
        // so the hand-off hears of the failure first.
        if (toVideo) toVideo->fail();
        throw;
      }
      // With PNG output the committer's callback counts the frame; counting it here as well would
      // count it twice.
      if (!pattern) progress.done();
    });
    // Inside the try block, so that an exception thrown here also abandons the video.
    if (files) files->finish();
  } catch (...) {
    // The committer goes before the progress display ends, because its callback reports to that
    // display.
    files.reset();
    progress.end();
    if (video) video->abandon();
    throw;
  }
  progress.end();

  if (interrupted()) {
    if (video) video->abandon();
    std::fprintf(stderr, "interrupted after %d of %d frames%s\n", progress.completed(), count,
                 video ? "; the unfinished video was removed" : "");
    return interruptExitCode();
  }
  if (video) video->finish();
  if (!options.quiet) {
    const double seconds = progress.seconds();
    // The steps say what the simulation cache saved: a sequence simulates as many as its last
    // frame needs, and without the cache every frame simulates its own from step 0.
    std::printf("rendered %d frames (%dx%d, %d-bit) in %.1f s, %.2f fps, %lld simulation steps",
                count, width, height, depth == Depth::Sixteen ? 16 : 8, seconds, count / seconds,
                steps.load());
    if (chunk)
      std::printf(", chunk %s: frame%s %s", options.chunk.c_str(), range.count() > 1 ? "s" : "",
                  rangeText(range).c_str());
    if (pattern) std::printf(" -> %s", quote(pattern->text()).c_str());
    if (video) std::printf("%s%s", pattern ? " and " : " -> ", quote(options.video).c_str());
    std::printf("\n");
  }
  return 0;
}

}  // namespace tarnu::cli
