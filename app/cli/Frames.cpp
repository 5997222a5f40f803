#include "app/cli/Frames.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <thread>

#include "app/cli/CliError.h"
#include "app/cli/Interrupt.h"
#include "app/cli/System.h"

namespace tarnu::cli {

int hardwareThreads() { return int(std::max(std::thread::hardware_concurrency(), 1u)); }

int defaultJobs() { return std::min(hardwareThreads(), 8); }

FrameThreads threadsPerFrame(int cores, int jobs) {
  const int share = std::max(1, std::max(cores, 1) / std::max(jobs, 1));
  return FrameThreads{share, share};
}

FrameThreads shareCoresAmongFrames(int jobs) {
  const FrameThreads threads = threadsPerFrame(hardwareThreads(), jobs);
  setEnvironment("OMP_NUM_THREADS", std::to_string(threads.openMp), /*keep=*/true);
  return threads;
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

void checkJobsAndCompression(int jobs, int pngCompression) {
  if (pngCompression < 0 || pngCompression > 9)
    throw CliError("--png-compression " + std::to_string(pngCompression) +
                   " is out of range: 0 (fastest) to 9 (smallest)");
  if (jobs < 1 || jobs > 64)
    throw CliError("--jobs " + std::to_string(jobs) + " is out of range: 1 to 64");
}

void renderInto(hostkit::EffectInstance& fx, const hostkit::World& input, hostkit::World& output,
                int frame, const FrameRate& rate, int totalFrames) {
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

}  // namespace tarnu::cli
