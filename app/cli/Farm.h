#pragma once

// tarnu-ink farm slurm: a sequence as a Slurm job array of contiguous chunks, and a job after
// it that verifies the frames and, when asked, encodes the video.

#include <string>
#include <vector>

#include "app/cli/Render.h"

namespace tarnu::cli {

struct FarmOptions {
  RenderOptions render;
  int chunks = 0;
  int maxRunning = 0;  // 0: as many chunks at once as the cluster gives
  int cpusPerTask = 2;
  std::string partition;  // empty: the cluster's default
  std::string time;       // time limit of each task, as sbatch takes it; empty: the default
  std::string farmDir;    // scripts and logs; empty: "farm" beside the frames
  bool dryRun = false;
  int cacheMb = -1;  // --cache-mb handed on to every task; < 0: not given
};

// A word for a POSIX shell: single-quoted unless it is made only of characters no shell reads.
std::string shellQuote(const std::string& word);

int runFarmSlurm(const FarmOptions& options);

}  // namespace tarnu::cli
