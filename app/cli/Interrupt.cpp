#include "app/cli/Interrupt.h"

#include <atomic>
#include <csignal>

namespace tarnu::cli {

namespace {

// Written by the signal handler, read by the render threads: a lock-free atomic is safe for both,
// where a volatile sig_atomic_t is only safe within one thread.
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onInterrupt(int signal) { gSignal.store(signal, std::memory_order_relaxed); }

}  // namespace

void installInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A video encoder that dies must surface as a write error, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
}

bool interrupted() { return gSignal.load(std::memory_order_relaxed) != 0; }

int interruptExitCode() {
  const int signal = gSignal.load(std::memory_order_relaxed);
  return 128 + (signal != 0 ? signal : SIGINT);
}

}  // namespace tarnu::cli
