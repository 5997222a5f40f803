// Several frames of one effect instance rendered at once on different threads, as a host does
// with threaded rendering: each must come out as it does when rendered alone. Also run under the
// thread sanitizer (the tsan preset). There the module's OpenMP loops get one thread: libgomp is
// not instrumented, and the sanitizer cannot see the ordering its barriers give the worker
// threads, so it reports races that are not there (the main thread freeing a buffer that the
// workers of a parallel loop it has joined read).
//
// The module stays mapped until the process exits: the CUDA runtime linked into it registers an
// atexit handler, which glibc runs when the module is unloaded but the thread sanitizer's atexit
// keeps for the exit of the process, when the handler's code would be gone.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/e2e/E2eFixture.h"

namespace tarnu::e2e {
namespace {

TEST(ConcurrentRender, FramesRenderedTogetherMatchFramesRenderedAlone) {
#if defined(__SANITIZE_THREAD__)
  // libgomp reads its settings when it is loaded, with the module; an explicit setting wins.
  ASSERT_EQ(dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD), nullptr);
  setenv("OMP_NUM_THREADS", "1", 0);
#endif
  ASSERT_NE(dlopen(TARNU_MODULE_PATH, RTLD_NOW | RTLD_NODELETE), nullptr) << dlerror();
  Host host;
  host.setIterateThreads(2);
  auto fx = makeInstance(host, Module::load(TARNU_MODULE_PATH));
  fx->setSlider(kTurbulence, 50);
  fx->setSlider(kBloomRadius, 4);
  fx->setPopup(kProcessing, 3);
  const Logo logo;
  const World layer8 = makeLogoLayer(logo, Depth::Eight);
  const World layer16 = makeLogoLayer(logo, Depth::Sixteen);

  struct Job {
    int frame;
    Depth depth;
  };
  const std::vector<Job> jobs = {{2, Depth::Eight}, {5, Depth::Sixteen}, {5, Depth::Eight},
                                 {9, Depth::Eight}, {9, Depth::Sixteen}, {2, Depth::Eight}};
  auto renderJob = [&](const Job& job, World& output, PF_Err& err) {
    output = World(logo.width, logo.height, job.depth);
    err = renderAt(*fx, job.depth == Depth::Eight ? &layer8 : &layer16, output, job.frame);
  };

  std::vector<World> alone(jobs.size());
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    PF_Err err = PF_Err_NONE;
    renderJob(jobs[k], alone[k], err);
    ASSERT_EQ(err, PF_Err_NONE);
  }

  std::vector<World> together(jobs.size());
  std::vector<PF_Err> errors(jobs.size(), PF_Err_NONE);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < jobs.size(); ++k)
    threads.emplace_back(renderJob, std::cref(jobs[k]), std::ref(together[k]), std::ref(errors[k]));
  for (std::thread& t : threads) t.join();

  for (std::size_t k = 0; k < jobs.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(errors[k], PF_Err_NONE);
    EXPECT_EQ(pixelBytes(together[k]), pixelBytes(alone[k]));
  }
  // The two renders of frame 2 agree, and later frames differ from earlier ones.
  EXPECT_EQ(pixelBytes(alone[0]), pixelBytes(alone[5]));
  EXPECT_NE(pixelBytes(alone[0]), pixelBytes(alone[3]));
  fx.reset();
  EXPECT_EQ(host.diagnostics().messages(), std::vector<std::string>{});
  EXPECT_EQ(host.suites().outstanding(), 0);
}

}  // namespace
}  // namespace tarnu::e2e
