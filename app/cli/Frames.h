#pragma once

// Frames in flight: how many at once, the threads that run them, the output buffers they reuse,
// and one frame's render request to the effect.

#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/cli/CliError.h"
#include "app/cli/Sequence.h"
#include "app/hostkit/EffectInstance.h"
#include "app/hostkit/Png.h"
#include "app/hostkit/World.h"

namespace tarnu::cli {

// Frames in flight unless told otherwise: one per hardware thread (at most 8). Whole frames
// side by side keep the cores busier than the parallel loops inside one frame.
int defaultJobs();

// The threads of one frame when jobs frames are in flight on cores hardware threads: the cores
// shared out (at least one each), so frames side by side do not each spread over every core and
// take turns on them. The iterate's row threads and the OpenMP team of the simulation and bloom
// loops get the same share.
struct FrameThreads {
  int iterate = 1;
  int openMp = 1;
};
FrameThreads threadsPerFrame(int cores, int jobs);

// Hardware threads of this machine (at least 1).
int hardwareThreads();

// Shares the cores among jobs frames in flight: returns each frame's threads and sets
// OMP_NUM_THREADS to their OpenMP team unless the user set it. The module's OpenMP runtime reads
// it once, when it loads, so this comes before the module is loaded; the iterate share is for
// Host::setIterateThreads.
FrameThreads shareCoresAmongFrames(int jobs);

// Runs work(item, worker) for items 0 .. count-1 on up to jobs threads, taking items in order;
// worker (0 .. jobs-1) names the thread, for state a thread keeps from item to item. Stops
// handing out items after an interruption or the first exception, which it rethrows once every
// item in flight has finished; an item that throws FrameStoppedByUser is neither completed nor a
// failure. Returns the number of items completed.
int runJobs(int count, int jobs, const std::function<void(int item, int worker)>& work);

// Refuses --jobs outside 1..64 and --png-compression outside 0..9 (CliError).
void checkJobsAndCompression(int jobs, int pngCompression = hostkit::kFastPngCompression);

// A frame the effect stopped because the user interrupted: nothing of it is to be kept.
struct FrameStoppedByUser : CliError {
  explicit FrameStoppedByUser(int frame)
      : CliError("frame " + std::to_string(frame) + " was stopped", kExitFailure) {}
};

// Renders frame of a sequence totalFrames long into output and returns the simulation steps the
// effect ran for it (fewer than the frame's own when it went on from a state it kept); throws
// CliError when the effect fails, FrameStoppedByUser when it stopped for an interruption.
int renderInto(hostkit::EffectInstance& fx, const hostkit::World& input, hostkit::World& output,
               int frame, const FrameRate& rate, int totalFrames);

// Output frames for reuse: a fresh buffer costs the kernel's zeroing of every page on first
// touch, a reused one nothing. The render writes every pixel, so no clearing is needed.
class FramePool {
 public:
  FramePool(int width, int height, hostkit::Depth depth)
      : width_(width), height_(height), depth_(depth) {}

  hostkit::World take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        hostkit::World w = std::move(free_.back());
        free_.pop_back();
        return w;
      }
    }
    return hostkit::World(width_, height_, depth_);
  }

  void give(hostkit::World&& world) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(world));
  }

 private:
  int width_, height_;
  hostkit::Depth depth_;
  std::mutex mutex_;
  std::vector<hostkit::World> free_;
};

// Encoded frames written to disk by a thread of their own. Writing a file ends in a wait on the
// disk (the flush before the rename), which would otherwise keep a frame's worker from the next
// frame. At most `depth` files wait to be written; a worker with one more waits for room.
// write(path, bytes) writes one file, and done() follows each file written. The first failure
// is rethrown by finish() and by every later hand(), which still takes its file: it ends the run,
// and the frames in flight are finished and written, as they would be without this thread.
class FileCommitter {
 public:
  using Bytes = std::vector<unsigned char>;
  using Write = std::function<void(const std::filesystem::path& path, const Bytes& bytes)>;

  FileCommitter(int depth, Write write, std::function<void()> done);
  // Writes what is waiting, then stops; a failure here goes unreported (call finish()).
  ~FileCommitter();
  FileCommitter(const FileCommitter&) = delete;
  FileCommitter& operator=(const FileCommitter&) = delete;

  // Takes bytes to write to path, and leaves in bytes an emptied buffer for reuse.
  void hand(std::filesystem::path path, Bytes& bytes);
  // Returns once every file handed in is written or has failed; rethrows the first failure.
  void finish();

 private:
  struct File {
    std::filesystem::path path;
    Bytes bytes;
  };
  void run();

  Write write_;
  std::function<void()> done_;
  const std::size_t depth_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<File> waiting_;
  std::vector<Bytes> spare_;
  bool writing_ = false;
  bool stopping_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

// Finished frames passed on in frame order (to a video encoder, say) by whichever thread finished
// the frame that was due, one frame at a time and without holding the lock meanwhile, so the other
// threads go on handing in frames. A frame more than `ahead` past the one due waits in admit()
// before it is rendered: however slow the consumer, at most `ahead` frames wait for their turn.
// Frames must be admitted in order, as runJobs hands them out, each admitted one finished or
// failed.
template <class Frame>
class InOrderHandOff {
 public:
  using Consume = std::function<void(int index, Frame&& frame)>;

  InOrderHandOff(int first, int ahead, Consume consume)
      : next_(first), ahead_(ahead < 1 ? 1 : ahead), consume_(std::move(consume)) {}

  // Waits until frame index is fewer than `ahead` frames past the one due. False once the
  // hand-off has failed: the frame is not to be rendered.
  bool admit(int index) {
    std::unique_lock lock(mutex_);
    moved_.wait(lock, [&] { return failed_ || index - next_ < ahead_; });
    return !failed_;
  }

  // Takes a finished frame, and passes it on with every frame it lets through unless another
  // thread is already doing so (that thread then takes it). Rethrows the consumer's exception,
  // after which the hand-off has failed and drops every frame.
  void finish(int index, Frame&& frame) {
    std::unique_lock lock(mutex_);
    if (failed_) return;
    waiting_.emplace(index, std::move(frame));
    if (passing_) return;
    passing_ = true;
    for (auto it = waiting_.find(next_); it != waiting_.end(); it = waiting_.find(next_)) {
      Frame due = std::move(it->second);
      waiting_.erase(it);
      const int dueIndex = next_;
      lock.unlock();
      try {
        consume_(dueIndex, std::move(due));
      } catch (...) {
        lock.lock();
        passing_ = false;
        failLocked();
        throw;
      }
      lock.lock();
      ++next_;
      moved_.notify_all();
    }
    passing_ = false;
  }

  // A frame will never be finished: releases every thread waiting in admit() and drops the
  // frames waiting for their turn.
  void fail() {
    std::lock_guard lock(mutex_);
    failLocked();
  }

 private:
  void failLocked() {
    failed_ = true;
    waiting_.clear();
    moved_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable moved_;  // the frame due moved on, or the hand-off failed
  std::map<int, Frame> waiting_;
  int next_;
  const int ahead_;
  bool passing_ = false;
  bool failed_ = false;
  Consume consume_;
};

}  // namespace tarnu::cli
