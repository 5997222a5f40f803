// The frei0r filter in melt against tarnu-ink, whole commands as a person runs them: 150
// frames of 1280x720 at 30 fps over the logo layer with the default look, written as PNG
// files, in one run. Frames per second appear as items_per_second; the filter's aim is to
// take at most 1.5 times tarnu-ink's time. melt renders on one thread (real_time=-1) or two
// (real_time=-2, two filter instances sharing the module's simulation cache); tarnu-ink with
// one frame in flight or two. Both write PNG files at zlib level 1 (tarnu-ink's default); melt
// into its null consumer shows what the PNG writing costs it.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/hostkit/World.h"
#include "bench/BenchLayers.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1280, kHeight = 720, kFrames = 150;

fs::path scratch() {
  static const fs::path dir = [] {
    const fs::path d =
        fs::temp_directory_path() / ("tarnu-frei0r-bench-" + std::to_string(getpid()));
    fs::create_directories(d);
    std::atexit([] { fs::remove_all(scratch()); });
    tarnu::hostkit::writePng(tarnu::bench::makeLogoLayer(kWidth, kHeight), d / "logo.png");
    std::ofstream(d / "profile") << "description=bench\nframe_rate_num=30\nframe_rate_den=1\n"
                                    "width=1280\nheight=720\nprogressive=1\nsample_aspect_num=1\n"
                                    "sample_aspect_den=1\ndisplay_aspect_num=16\n"
                                    "display_aspect_den=9\ncolorspace=709\n";
    return d;
  }();
  return dir;
}

// Runs the program once per iteration, its output folder emptied before each.
void runCommand(benchmark::State& state, std::vector<std::string> args,
                const std::vector<std::string>& extraEnv = {}) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env(extraEnv);
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(scratch() / "out");
    fs::create_directories(scratch() / "out");
    state.ResumeTiming();
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0].c_str(), &quiet, nullptr, argv.data(), envp.data()) != 0) {
      state.SkipWithError(("cannot start " + args[0]).c_str());
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError((args[0] + " failed").c_str());
      break;
    }
  }
  posix_spawn_file_actions_destroy(&quiet);
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// Argument: jobs (frames in flight).
void BM_TarnuInk(benchmark::State& state) {
  runCommand(state, {TARNU_INK_EXE, "render", "--quiet", "--module", TARNU_INK_MODULE_PATH,
                     "--input", (scratch() / "logo.png").string(), "--frames",
                     "0-" + std::to_string(kFrames - 1), "--jobs", std::to_string(state.range(0)),
                     "--out", (scratch() / "out" / "f_%04d.png").string()});
}

// Arguments: render threads (real_time=-threads), PNG output (1) or the null consumer (0).
void BM_MeltFilter(benchmark::State& state) {
  std::vector<std::string> args = {"melt",
                                   "-profile",
                                   (scratch() / "profile").string(),
                                   (scratch() / "logo.png").string(),
                                   "out=" + std::to_string(kFrames - 1),
                                   "-attach",
                                   "frei0r.tarnu_ink",
                                   "-consumer"};
  const std::string realTime = "real_time=-" + std::to_string(state.range(0));
  if (state.range(1))
    args.insert(args.end(), {"avformat:" + (scratch() / "out" / "f_%04d.png").string(),
                             "vcodec=png", "pix_fmt=rgba", "compression_level=1", realTime});
  else
    args.insert(args.end(), {"null", realTime, "terminate_on_pause=1"});
  runCommand(state, args, {std::string("FREI0R_PATH=") + TARNU_FREI0R_DIR});
}

BENCHMARK(BM_TarnuInk)
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_MeltFilter)
    ->ArgNames({"threads", "png"})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
