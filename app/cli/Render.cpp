#include "app/cli/Render.h"

#if TARNU_HOSTKIT_CAIRO
#include <cairo.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "app/cli/CliError.h"
#include "app/cli/Images.h"
#include "app/cli/Interrupt.h"
#include "app/cli/Provenance.h"
#include "app/cli/System.h"
#include "app/cli/Verify.h"
#include "app/cli/VideoWriter.h"
#include "app/hostkit/HostError.h"
#include "host/Presets.h"

namespace tarnu::cli {

namespace fs = std::filesystem;
using hostkit::Depth;
using hostkit::World;
using Clock = std::chrono::steady_clock;

namespace {

std::string clockText(double seconds) {
  const long s = std::lround(std::max(0.0, seconds));
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof(text), "%ld:%02ld", s / 60, s % 60);
  return text;
}

// A bar with frame count and ETA on a terminal (stderr); otherwise a plain line at every tenth
// of the work (stdout), so logs stay short.
class Progress {
 public:
  Progress(int total, bool quiet)
      : total_(total), quiet_(quiet), tty_(stderrIsTerminal()), start_(Clock::now()) {}

  void done() {
    std::lock_guard lock(mutex_);
    ++completed_;
    if (quiet_) return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    const double fps = elapsed > 0 ? completed_ / elapsed : 0;
    const double eta = fps > 0 ? (total_ - completed_) / fps : 0;
    if (tty_) {
      constexpr int kWidth = 30;
      const int filled = completed_ * kWidth / std::max(total_, 1);
      std::fprintf(stderr, "\r[%s%s] %d/%d frames  %.2f fps  ETA %s ",
                   std::string(std::size_t(filled), '#').c_str(),
                   std::string(std::size_t(kWidth - filled), '.').c_str(), completed_, total_, fps,
                   clockText(eta).c_str());
      std::fflush(stderr);
    } else if (completed_ * 10 / std::max(total_, 1) > lastTenth_ || completed_ == total_) {
      lastTenth_ = completed_ * 10 / std::max(total_, 1);
      std::printf("%d/%d frames, %.2f fps, ETA %s\n", completed_, total_, fps,
                  clockText(eta).c_str());
      std::fflush(stdout);
    }
  }

  // Leaves the terminal on a fresh line.
  void end() {
    std::lock_guard lock(mutex_);
    if (!quiet_ && tty_ && completed_ > 0) std::fputc('\n', stderr);
  }

  int completed() const {
    std::lock_guard lock(mutex_);
    return completed_;
  }
  double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  mutable std::mutex mutex_;
  int total_;
  bool quiet_;
  bool tty_;
  Clock::time_point start_;
  int completed_ = 0;
  int lastTenth_ = 0;
};

void checkCommon(int jobs, int pngCompression = hostkit::kFastPngCompression) {
  if (pngCompression < 0 || pngCompression > 9)
    throw CliError("--png-compression " + std::to_string(pngCompression) +
                   " is out of range: 0 (fastest) to 9 (smallest)");
  if (jobs < 1 || jobs > 64)
    throw CliError("--jobs " + std::to_string(jobs) + " is out of range: 1 to 64");
}

void renderInto(hostkit::EffectInstance& fx, const World& input, World& output, int frame,
                const FrameRate& rate, int totalFrames) {
  hostkit::RenderRequest request;
  request.input = input.def();
  request.output = output.def();
  request.currentTime = A_long(frame) * rate.timeStep;
  request.timeStep = rate.timeStep;
  request.timeScale = rate.timeScale;
  request.totalTime = A_long(totalFrames) * rate.timeStep;
  const PF_Err err = fx.render(request);
  if (err != PF_Err_NONE)
    throw CliError("the effect failed to render frame " + std::to_string(frame) + " (error " +
                       std::to_string(err) + ")",
                   kExitFailure);
}

// Output frames for reuse: a fresh buffer costs the kernel's zeroing of every page on first
// touch, a reused one nothing. The render writes every pixel, so no clearing is needed.
class FramePool {
 public:
  FramePool(int width, int height, Depth depth) : width_(width), height_(height), depth_(depth) {}

  World take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        World w = std::move(free_.back());
        free_.pop_back();
        return w;
      }
    }
    return World(width_, height_, depth_);
  }

  void give(World&& world) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(world));
  }

 private:
  int width_, height_;
  Depth depth_;
  std::mutex mutex_;
  std::vector<World> free_;
};

}  // namespace

int defaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return int(std::clamp(cores, 1u, 8u));
}

int runJobs(int count, int jobs, const std::function<void(int, int)>& work) {
  std::atomic<int> next{0};
  std::atomic<int> completed{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex errorMutex;
  auto worker = [&](int index) {
    while (!failed && !interrupted()) {
      const int item = next++;
      if (item >= count) return;
      try {
        work(item, index);
        ++completed;
      } catch (...) {
        std::lock_guard lock(errorMutex);
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 1; t < std::min(jobs, count); ++t) threads.emplace_back(worker, t);
  worker(0);
  for (std::thread& t : threads) t.join();
  if (error) std::rethrow_exception(error);
  return completed;
}

std::optional<FramePattern> outputPattern(const RenderOptions& options) {
  if (options.out.empty() && !options.video.empty()) return std::nullopt;
  FramePattern pattern(options.out.empty() ? "out/frame_%04d.png" : options.out);
  const std::string ext = pattern.path(0).extension().string();
  if (ext != ".png" && ext != ".PNG")
    throw CliError("--out " + quote(options.out) + " must name .png files");
  return pattern;
}

int runRender(const RenderOptions& options) {
  checkCommon(options.jobs, options.pngCompression);
  if (options.chunkSize != 0 && options.chunk.empty())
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
  const std::optional<FramePattern> pattern = outputPattern(options);
  if (!options.video.empty()) {
    checkVideoName(options.video);
    findFfmpeg();
  }

  Sequence sequence(options);
  // A chunk renders its own frames of the whole sequence, named and made as in a whole render.
  const FrameRange whole = sequence.range();
  const std::optional<FrameRange> selected =
      chunk ? selectChunk(whole, *chunk, options.chunkSize) : whole;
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

  if (pattern) ensureWritableDirectory(pattern->path(range.first));
  RangeLock framesLock, videoLock;
  if (pattern) lockOutput(framesLock, "--out", pattern->text(), range);
  std::vector<int> frames(std::size_t(range.count()));
  std::iota(frames.begin(), frames.end(), range.first);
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
    lockOutput(videoLock, "--video", options.video, FrameRange{0, 0});
    video = std::make_unique<VideoWriter>(options.video, width, height, depth, rate.timeStep,
                                          rate.timeScale);
  }

  Progress progress(count, options.quiet);
  std::mutex videoMutex;
  std::map<int, World> waiting;  // finished frames that must wait for earlier ones
  int nextForVideo = range.first;
  FramePool pool(width, height, depth);
  const int workers = std::max(1, std::min(options.jobs, count));
  std::vector<hostkit::PngWriter> writers(
      std::size_t(workers), hostkit::PngWriter({options.pngCompression, /*straightAlpha=*/true}));

  sayWhenFinishingFrames();
  try {
    runJobs(count, options.jobs, [&](int item, int worker) {
      const int frame = frames[std::size_t(item)];
      World output = pool.take();
      renderInto(fx, input, output, frame, rate, whole.last + 1);
      if (pattern) {
        try {
          writers[std::size_t(worker)].write(output, pattern->path(frame), 0,
                                             provenanceText(frame, sequence.digest()));
        } catch (const hostkit::HostError& e) {
          throw CliError(e.what(), kExitFailure);
        }
      }
      if (video) {
        std::lock_guard lock(videoMutex);
        waiting.emplace(frame, std::move(output));
        for (auto it = waiting.find(nextForVideo); it != waiting.end();
             it = waiting.find(nextForVideo)) {
          video->write(it->second);
          pool.give(std::move(it->second));
          waiting.erase(it);
          ++nextForVideo;
        }
      } else {
        pool.give(std::move(output));
      }
      progress.done();
    });
  } catch (...) {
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
    std::printf("rendered %d frames (%dx%d, %d-bit) in %.1f s, %.2f fps", count, width, height,
                depth == Depth::Sixteen ? 16 : 8, seconds, count / seconds);
    if (chunk)
      std::printf(", chunk %s: frame%s %s", options.chunk.c_str(), range.count() > 1 ? "s" : "",
                  rangeText(range).c_str());
    if (pattern) std::printf(" -> %s", quote(pattern->text()).c_str());
    if (video) std::printf("%s%s", pattern ? " and " : " -> ", quote(options.video).c_str());
    std::printf("\n");
  }
  return 0;
}

#if !TARNU_HOSTKIT_CAIRO
int runContactSheet(const ContactSheetOptions&) {
  throw CliError(notOnThisSystem("contact-sheet", "it draws its labels with Cairo"));
}
#else
int runContactSheet(const ContactSheetOptions& options) {
  checkCommon(options.jobs);
  const FrameRate rate = parseFrameRate(options.fps);
  if (options.frame < 0 || options.frame > 100000)
    throw CliError("--frame " + std::to_string(options.frame) + " is out of range: 0 to 100000");
  if (options.columns < 1 || options.columns > 13)
    throw CliError("--columns " + std::to_string(options.columns) + " is out of range: 1 to 13");
  if (fs::path(options.out).extension() != ".png")
    throw CliError("--out " + quote(options.out) + " must name a .png file");

  hostkit::Host host;
  const hostkit::Module module = loadModule(modulePath(options.session.module));
  {
    // Fails early, before any frame, on a bad project, preset or value.
    Session check(host, module);
    check.configure(options.session, false);
  }
  Layers layers = prepareLayers(options.input, options.texture, options.size, "320x180", 8);
  const int cellW = layers.input.width(), cellH = layers.input.height();
  ensureWritableDirectory(options.out);

  const std::vector<std::string_view> items = popupItems(paramRow(kParamPreset));
  const int count = int(items.size()) - 1;  // every look but Custom
  constexpr int kGap = 8, kLabel = 22;
  const int columns = std::min(options.columns, count);
  const int rows = (count + columns - 1) / columns;
  const int sheetW = kGap + columns * (cellW + kGap);
  const int sheetH = kGap + rows * (cellH + kLabel + kGap);
  // Cairo's image surfaces stop at 32767 pixels each way; found out before any frame renders.
  constexpr int kMaxSheetSide = 32767;
  if (sheetW > kMaxSheetSide || sheetH > kMaxSheetSide)
    throw CliError("a contact sheet of " + std::to_string(columns) + " columns of " +
                   std::to_string(cellW) + "x" + std::to_string(cellH) + " frames would be " +
                   std::to_string(sheetW) + "x" + std::to_string(sheetH) +
                   " pixels, more than the " + std::to_string(kMaxSheetSide) +
                   " each way it can have: use a smaller --size or other --columns");
  std::vector<std::optional<World> > frames(static_cast<std::size_t>(count));
  Progress progress(count, options.quiet);
  sayWhenFinishingFrames();
  try {
    runJobs(count, options.jobs, [&](int item, int /*worker*/) {
      Session session(host, module);
      SessionOptions look = options.session;
      look.preset = std::string(items[std::size_t(item) + 1]);
      session.configure(look, false);
      session.placeDefaultPoints(cellW, cellH);
      if (layers.texture) session.fx().setLayer(kParamTextureLayer, layers.texture->def());
      World output(cellW, cellH, Depth::Eight);
      renderInto(session.fx(), layers.input, output, options.frame, rate, options.frame + 1);
      frames[std::size_t(item)] = std::move(output);
      progress.done();
    });
  } catch (...) {
    progress.end();
    throw;
  }
  progress.end();
  if (interrupted()) {
    std::fprintf(stderr, "interrupted: no contact sheet written\n");
    return interruptExitCode();
  }

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sheetW, sheetH);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    const std::string why = cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    throw CliError("cannot draw the contact sheet: " + why, kExitFailure);
  }
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.07, 0.07, 0.08);
  cairo_paint(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 13);
  for (int i = 0; i < count; ++i) {
    const int x = kGap + (i % columns) * (cellW + kGap);
    const int y = kGap + (i / columns) * (cellH + kLabel + kGap);
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    cairo_rectangle(cr, x, y, cellW, cellH);
    cairo_fill(cr);
    cairo_surface_flush(surface);
    blitToCairo(*frames[std::size_t(i)], cairo_image_surface_get_data(surface),
                cairo_image_surface_get_stride(surface), x, y, sheetW, sheetH);
    cairo_surface_mark_dirty(surface);
    const std::string label = std::to_string(i + 2) + "  " + std::string(items[std::size_t(i) + 1]);
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.9);
    cairo_move_to(cr, x + 2, y + cellH + 16);
    cairo_show_text(cr, label.c_str());
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  const World sheet = worldFromCairo(cairo_image_surface_get_data(surface),
                                     cairo_image_surface_get_stride(surface), sheetW, sheetH);
  cairo_surface_destroy(surface);
  try {
    hostkit::writePng(sheet, options.out, 8);
  } catch (const hostkit::HostError& e) {
    throw CliError(e.what(), kExitFailure);
  }
  if (!options.quiet)
    std::printf("contact sheet of %d presets (frame %d, %dx%d each) -> %s\n", count, options.frame,
                cellW, cellH, quote(options.out).c_str());
  return 0;
}
#endif

}  // namespace tarnu::cli
