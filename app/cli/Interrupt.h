#pragma once

// Ctrl-C: the first SIGINT (or SIGTERM) only raises a flag, which the effect's abort checks see:
// the frames in flight stop within moments, frames already rendered are still written whole and
// temporary files are cleaned up; a second one ends the program at once.

namespace tarnu::cli {

void installInterruptHandler();
bool interrupted();
// From now on the first interruption says at once, in one line on stderr, that the frames in
// flight are being stopped and how to stop at once; a command that renders or reads frames calls
// this before it starts them.
void sayWhenFinishingFrames();
// The exit status for the signal that interrupted us (130 for SIGINT).
int interruptExitCode();

}  // namespace tarnu::cli
