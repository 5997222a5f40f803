// What the Windows build of tarnu-ink leaves out: the video writer and the farm drive other
// programs (ffmpeg, sbatch) through POSIX pipes and processes. Each answers one line saying so,
// before any work is done.

#include "app/cli/CliError.h"
#include "app/cli/Farm.h"
#include "app/cli/System.h"
#include "app/cli/VideoWriter.h"

namespace tarnu::cli {

namespace {

[[noreturn]] void noVideo() {
  throw CliError(notOnThisSystem("--video",
                                 "it pipes frames to ffmpeg; write PNG frames and "
                                 "encode them with ffmpeg"));
}

}  // namespace

void checkVideoName(const std::filesystem::path&) { noVideo(); }
std::filesystem::path findFfmpeg() { noVideo(); }

VideoWriter::VideoWriter(const std::filesystem::path&, int, int, hostkit::Depth, long,
                         unsigned long) {
  noVideo();
}
VideoWriter::~VideoWriter() = default;
void VideoWriter::write(const hostkit::World&) { noVideo(); }
void VideoWriter::finish() { noVideo(); }
void VideoWriter::abandon() {}

int runFarmSlurm(const FarmOptions&) {
  throw CliError(notOnThisSystem("farm slurm", "it submits jobs through sbatch, on Linux"));
}

}  // namespace tarnu::cli
