#pragma once

// Frames in flight: how many at once, the threads that run them, the output buffers they reuse,
// and one frame's render request to the effect.

#include <functional>
#include <mutex>
#include <vector>

#include "app/cli/Sequence.h"
#include "app/hostkit/EffectInstance.h"
#include "app/hostkit/Png.h"
#include "app/hostkit/World.h"

namespace tarnu::cli {

// Frames in flight unless told otherwise: one per hardware thread (at most 8). Whole frames
// side by side keep the cores busier than the parallel loops inside one frame.
int defaultJobs();

// Runs work(item, worker) for items 0 .. count-1 on up to jobs threads, taking items in order;
// worker (0 .. jobs-1) names the thread, for state a thread keeps from item to item. Stops
// handing out items after an interruption or the first exception, which it rethrows once every
// item in flight has finished. Returns the number of items completed.
int runJobs(int count, int jobs, const std::function<void(int item, int worker)>& work);

// Refuses --jobs outside 1..64 and --png-compression outside 0..9 (CliError).
void checkJobsAndCompression(int jobs, int pngCompression = hostkit::kFastPngCompression);

// Renders frame of a sequence totalFrames long into output; throws CliError when the effect fails.
void renderInto(hostkit::EffectInstance& fx, const hostkit::World& input, hostkit::World& output,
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

}  // namespace tarnu::cli
