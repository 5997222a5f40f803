/*
 * Counts finished frames and prints the rate and the time left on each call to done. One mutex
 * covers both the counters and the printing, so output from several threads does not mix. start_
 * is set in the constructor and only read afterwards, which is why seconds takes no lock.
 */
#include "app/cli/Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/cli/System.h"

namespace tarnu::cli {

namespace {

// 65 gives "1:05" and 3725 gives "1:02:05"; a negative time counts as 0.
std::string clockText(double seconds) {
  const long s = std::lround(std::max(0.0, seconds));
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof(text), "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

Progress::Progress(int total, bool quiet)
    : total_(total), quiet_(quiet), tty_(stderrIsTerminal()), start_(Clock::now()) {}

void Progress::done() {
  std::lock_guard lock(mutex_);
  ++completed_;
  if (quiet_) return;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  const double fps = elapsed > 0 ? completed_ / elapsed : 0;
  const double eta = fps > 0 ? (total_ - completed_) / fps : 0;
  if (tty_) {
    constexpr int kWidth = 30;
    // 45 frames of 120 fill 11 of the 30 cells. The max avoids dividing by zero when total_ is 0.
    const int filled = completed_ * kWidth / std::max(total_, 1);
    std::fprintf(stderr, "\r[%s%s] %d/%d frames  %.2f fps  ETA %s ",
                 std::string(std::size_t(filled), '#').c_str(),
                 std::string(std::size_t(kWidth - filled), '.').c_str(), completed_, total_, fps,
                 clockText(eta).c_str());
    std::fflush(stderr);
  } else if (completed_ * 10 / std::max(total_, 1) > lastTenth_ || completed_ == total_) {
    // With 25 frames the first line comes at frame 3 (30 / 25 = 1) and the next at frame 5 (50 /
    // 25 = 2).
    lastTenth_ = completed_ * 10 / std::max(total_, 1);
    std::printf("%d/%d frames, %.2f fps, ETA %s\n", completed_, total_, fps,
                clockText(eta).c_str());
    // Output to a file or pipe is normally held in a buffer, so without the flush a log would lag
    // behind the work.
    std::fflush(stdout);
  }
}

void Progress::end() {
  std::lock_guard lock(mutex_);
  // A newline is due only when a bar has been drawn, since the bar's line ends without one.
  if (!quiet_ && tty_ && completed_ > 0) std::fputc('\n', stderr);
}

int Progress::completed() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

double Progress::seconds() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

}  // namespace tarnu::cli
