// The whole command a person runs: `tarnu-ink render` of 30 frames at 1280x720 with the default
// grid, one frame in flight at a time and two. Frames per second appear as items_per_second.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 30;

// Runs `tarnu-ink render` with the benchmark's own module, writing PNGs to a scratch folder,
// once per iteration; frames per second appear as items_per_second.
void runRender(benchmark::State& state, const std::vector<std::string>& options, int frames) {
  const fs::path dir = fs::temp_directory_path() / ("tarnu-ink-bench-" + std::to_string(getpid()));
  std::vector<std::string> args = {TARNU_INK_EXE,
                                   "render",
                                   "--quiet",
                                   "--module",
                                   TARNU_INK_MODULE_PATH,
                                   "--out",
                                   (dir / "f_%04d.png").string()};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = -1;
    if (posix_spawn(&pid, TARNU_INK_EXE, nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start tarnu-ink");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("tarnu-ink render failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * frames);
  fs::remove_all(dir);
}

void BM_TarnuInkRender(benchmark::State& state) {
  runRender(state,
            {"--size", "1280x720", "--frames", "0-" + std::to_string(kFrames - 1), "--jobs",
             std::to_string(state.range(0))},
            kFrames);
}

// A 10-second sequence, frames 0-299 at 1280x720 with the default look: with the module's
// simulation cache and without (--cache-mb 0). Arguments: cache on (1) or off (0), bits.
void BM_TarnuInkSequence(benchmark::State& state) {
  std::vector<std::string> options = {
      "--size", "1280x720", "--frames", "0-299",
      "--jobs", "2",        "--depth",  std::to_string(state.range(1))};
  if (state.range(0) == 0) options.insert(options.end(), {"--cache-mb", "0"});
  runRender(state, options, 300);
}

BENCHMARK(BM_TarnuInkSequence)
    ->ArgNames({"cache", "bits"})
    ->ArgsProduct({{1, 0}, {8, 16}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(BM_TarnuInkRender)
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
