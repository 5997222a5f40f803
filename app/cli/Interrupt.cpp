#include "app/cli/Interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>

#include "app/cli/System.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tarnu::cli {

namespace {

// Written by the signal handler, read by the render threads: a lock-free atomic is safe for both,
// where a volatile sig_atomic_t is only safe within one thread.
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The line the first interruption prints once frames are under way; the handler may only
// write() a text made in advance. It starts on a fresh line after a progress bar, which leaves
// its line open: gNoticeFrom is 0 to print the leading newline, 1 to skip it, -1 for no line.
constexpr char kFinishing[] =
    "\ntarnu-ink: interrupted: stopping the frames in flight; interrupt again (Ctrl-C) to stop "
    "at once\n";
std::atomic<int> gNoticeFrom{-1};

void sayNotice() {
  const int from = gNoticeFrom.load(std::memory_order_relaxed);
  if (from < 0) return;
  const std::size_t length = sizeof(kFinishing) - 1 - std::size_t(from);
#ifdef _WIN32
  _write(2, kFinishing + from, unsigned(length));
#else
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kFinishing + from, length);
#endif
}

#ifdef _WIN32
// Runs on a thread of its own. Ctrl-C and Ctrl-Break are taken as SIGINT, a closed console or
// a logoff as SIGTERM; the second event of any kind goes on to the default handler, which ends
// the program, as the second signal does on Linux.
BOOL WINAPI onConsoleEvent(DWORD event) {
  const int signal = (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ? SIGINT : SIGTERM;
  int none = 0;
  if (!gSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed)) return FALSE;
  sayNotice();
  return TRUE;
}
#else
extern "C" void onInterrupt(int signal) {
  const int savedErrno = errno;
  if (gSignal.exchange(signal, std::memory_order_relaxed) == 0) sayNotice();
  errno = savedErrno;
}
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

void sayWhenFinishingFrames() {
  gNoticeFrom.store(stderrIsTerminal() ? 0 : 1, std::memory_order_relaxed);
}

int interruptExitCode() {
  const int signal = gSignal.load(std::memory_order_relaxed);
  return 128 + (signal != 0 ? signal : SIGINT);
}

}  // namespace tarnu::cli
