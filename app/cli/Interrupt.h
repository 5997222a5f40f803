#pragma once

// Ctrl-C: the first SIGINT (or SIGTERM) only raises a flag, so frames in flight finish and
// temporary files are cleaned up; a second one ends the program at once.

namespace tarnu::cli {

void installInterruptHandler();
bool interrupted();
// The exit status for the signal that interrupted us (130 for SIGINT).
int interruptExitCode();

}  // namespace tarnu::cli
