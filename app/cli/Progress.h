#pragma once

// Progress of frames in flight: a bar with frame count and ETA on a terminal (stderr);
// otherwise a plain line at every tenth of the work (stdout), so logs stay short.

#include <chrono>
#include <mutex>

namespace tarnu::cli {

class Progress {
 public:
  Progress(int total, bool quiet);

  // One more frame done; safe from any thread.
  void done();
  // Leaves the terminal on a fresh line.
  void end();

  int completed() const;
  double seconds() const;

 private:
  using Clock = std::chrono::steady_clock;
  mutable std::mutex mutex_;
  int total_;
  bool quiet_;
  bool tty_;
  Clock::time_point start_;
  int completed_ = 0;
  int lastTenth_ = 0;
};

}  // namespace tarnu::cli
