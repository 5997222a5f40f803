#include "app/cli/Interrupt.h"

#include <atomic>
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarnu::cli {

namespace {

// Written by the signal handler, read by the render threads: a lock-free atomic is safe for both,
// where a volatile sig_atomic_t is only safe within one thread.
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

#ifdef _WIN32
// Runs on a thread of its own. Ctrl-C and Ctrl-Break are taken as SIGINT, a closed console or
// a logoff as SIGTERM; the second event of any kind goes on to the default handler, which ends
// the program, as the second signal does on Linux.
BOOL WINAPI onConsoleEvent(DWORD event) {
  const int signal = (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ? SIGINT : SIGTERM;
  int none = 0;
  return gSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed) ? TRUE : FALSE;
}
#else
extern "C" void onInterrupt(int signal) { gSignal.store(signal, std::memory_order_relaxed); }
#endif

}  // namespace

void installInterruptHandler() {
#ifdef _WIN32
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A video encoder that dies must surface as a write error, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

bool interrupted() { return gSignal.load(std::memory_order_relaxed) != 0; }

int interruptExitCode() {
  const int signal = gSignal.load(std::memory_order_relaxed);
  return 128 + (signal != 0 ? signal : SIGINT);
}

}  // namespace tarnu::cli
