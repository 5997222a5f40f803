#include "app/cli/Interrupt.h"

#include <csignal>

namespace tarnu::cli {

namespace {

volatile std::sig_atomic_t gSignal = 0;

extern "C" void onInterrupt(int signal) { gSignal = signal; }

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

bool interrupted() { return gSignal != 0; }

int interruptExitCode() { return 128 + (gSignal != 0 ? int(gSignal) : SIGINT); }

}  // namespace tarnu::cli
