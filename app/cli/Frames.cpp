/*
 * Runs frame jobs on several threads, writes finished files on a thread of their own and sends
 * single frames to the effect. Workers draw item numbers from a shared counter until the items run
 * out, one fails or the user interrupts. FileCommitter's queue, its flags and its first error are
 * shared under one mutex, and one condition variable announces every change to them.
 */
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

// The standard library may report 0 when it cannot tell, hence the floor of 1.
int hardwareThreads() { return int(std::max(std::thread::hardware_concurrency(), 1u)); }

int defaultJobs() { return std::min(hardwareThreads(), 8); }

FrameThreads threadsPerFrame(int cores, int jobs) {
  // 16 cores for 5 jobs give 3 threads each; 4 cores for 8 jobs would give 0 and are raised to 1.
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
      // The atomic increment gives each item to one thread only; the counter may run past count,
      // which the next line catches.
      const int item = next++;
      if (item >= count) return;
      try {
        work(item, index);
        ++completed;
      } catch (const FrameStoppedByUser&) {
        // An interruption, which the loop condition sees: not a failure.
      } catch (...) {
        std::lock_guard lock(errorMutex);
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::thread> threads;
  // The calling thread is worker 0, so 4 jobs for 2 items start just one more thread.
  for (int t = 1; t < std::min(jobs, count); ++t) threads.emplace_back(worker, t);
  worker(0);
  for (std::thread& t : threads) t.join();
  if (error) std::rethrow_exception(error);
  return completed;
}

// The thread is the last member declared, so everything run() uses is initialised before it
// starts. A depth below 1 would leave hand() waiting for ever.
FileCommitter::FileCommitter(int depth, Write write, std::function<void()> done)
    : write_(std::move(write)),
      done_(std::move(done)),
      depth_(std::size_t(std::max(depth, 1))),
      thread_([this] { run(); }) {}

FileCommitter::~FileCommitter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void FileCommitter::hand(std::filesystem::path path, Bytes& bytes) {
  std::unique_lock lock(mutex_);
  // The file being written has already left the queue and does not count towards the depth.
  changed_.wait(lock, [&] { return waiting_.size() < depth_; });
  waiting_.push_back({std::move(path), std::move(bytes)});
  bytes.clear();
  if (!spare_.empty()) {
    bytes.swap(spare_.back());
    spare_.pop_back();
  }
  changed_.notify_all();
  if (error_) std::rethrow_exception(error_);
}

void FileCommitter::finish() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough, since the last file may still be on its way to the disk.
  changed_.wait(lock, [&] { return waiting_.empty() && !writing_; });
  if (error_) std::rethrow_exception(error_);
}

void FileCommitter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    // Tests the queue, not stopping_, so files still waiting at destruction are written first.
    if (waiting_.empty()) return;
    File file = std::move(waiting_.front());
    waiting_.pop_front();
    writing_ = true;
    // Unlocked during the write so that workers can go on handing in files.
    lock.unlock();
    std::exception_ptr failure;
    try {
      write_(file.path, file.bytes);
      done_();
    } catch (...) {
      failure = std::current_exception();
    }
    // Clearing keeps the allocated memory, which hand() then gives to a worker.
    file.bytes.clear();
    lock.lock();
    writing_ = false;
    spare_.push_back(std::move(file.bytes));
    if (failure && !error_) error_ = failure;
    changed_.notify_all();
  }
}

void checkJobsAndCompression(int jobs, int pngCompression) {
  if (pngCompression < 0 || pngCompression > 9)
    throw CliError("--png-compression " + std::to_string(pngCompression) +
                   " is out of range: 0 (fastest) to 9 (smallest)");
  if (jobs < 1 || jobs > 64)
    throw CliError("--jobs " + std::to_string(jobs) + " is out of range: 1 to 64");
}

int renderInto(hostkit::EffectInstance& fx, const hostkit::World& input, hostkit::World& output,
               int frame, const FrameRate& rate, int totalFrames) {
  hostkit::RenderRequest request;
  request.input = input.def();
  request.output = output.def();
  request.currentTime = A_long(frame) * rate.timeStep;
  request.timeStep = rate.timeStep;
  request.timeScale = rate.timeScale;
  request.totalTime = A_long(totalFrames) * rate.timeStep;
  // The effect's progress runs over the steps it simulates, one call before each, then over the
  // output's rows: a call below the rows' share of the total is a step. Stops as the host would.
  int steps = 0;
  const A_long rows = output.height();
  hostkit::Host& host = fx.host();
  request.progress = [&](A_long current, A_long total) {
    // With 45 steps and 180 rows the total is 225, so calls 0 to 44 count as steps.
    if (current < total - rows) ++steps;
    return host.stopped() ? PF_Interrupt_CANCEL : PF_Err_NONE;
  };
  const PF_Err err = fx.render(request);
  // A cancellation without a user's interruption falls through and is reported as a failure.
  if (err == PF_Interrupt_CANCEL && interrupted()) throw FrameStoppedByUser(frame);
  if (err != PF_Err_NONE)
    throw CliError("the effect failed to render frame " + std::to_string(frame) + " (error " +
                       std::to_string(err) + ")",
                   kExitFailure);
  return steps;
}

}  // namespace tarnu::cli
