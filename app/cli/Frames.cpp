#include "app/cli/Frames.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <thread>

#include "app/cli/CliError.h"
#include "app/cli/Interrupt.h"

namespace tarnu::cli {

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
