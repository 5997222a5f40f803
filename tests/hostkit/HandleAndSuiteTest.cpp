#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "app/hostkit/EffectInstance.h"
#include "app/hostkit/Events.h"
#include "app/hostkit/Host.h"
#include "tests/hostkit/FakeEffect.h"

namespace tarnu::hostkit {
namespace {

using namespace fake;

TEST(HandleStoreTest, BlockKeepsItsSizeContentAndLockCount) {
  Diagnostics diagnostics;
  HandleStore store(diagnostics);
  PF_Handle h = store.newHandle(32);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(store.size(h), 32u);
  EXPECT_EQ(store.lockCount(h), 0);
  auto* p = static_cast<unsigned char*>(store.lock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*h, p);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(p[i], 0);
  std::memset(p, 0xAB, 32);
  EXPECT_EQ(store.lock(h), p);
  EXPECT_EQ(store.lockCount(h), 2);
  EXPECT_TRUE(store.unlock(h));
  EXPECT_TRUE(store.unlock(h));
  EXPECT_EQ(store.lockCount(h), 0);
  EXPECT_EQ(static_cast<unsigned char*>(store.lock(h))[31], 0xAB);
  EXPECT_TRUE(store.unlock(h));
  EXPECT_TRUE(store.dispose(h));
  EXPECT_FALSE(store.contains(h));
  EXPECT_EQ(store.liveCount(), 0u);
  EXPECT_EQ(diagnostics.count(), 0u);
}

TEST(HandleStoreTest, EachMisuseIsRecordedOnce) {
  struct Case {
    const char* name;
    std::function<void(HandleStore&, PF_Handle)> misuse;
    bool handleSurvives;
  };
  const Case cases[] = {
      {"unlock of an unlocked handle", [](HandleStore& s, PF_Handle h) { s.unlock(h); }, true},
      {"dispose of a locked handle",
       [](HandleStore& s, PF_Handle h) {
         s.lock(h);
         s.dispose(h);
       },
       true},
      {"dispose twice",
       [](HandleStore& s, PF_Handle h) {
         s.dispose(h);
         s.dispose(h);
       },
       false},
      {"lock after dispose",
       [](HandleStore& s, PF_Handle h) {
         s.dispose(h);
         s.lock(h);
       },
       false},
      {"lock of a null handle", [](HandleStore& s, PF_Handle) { s.lock(nullptr); }, true},
      {"unlock of a foreign pointer",
       [](HandleStore& s, PF_Handle) {
         void* somewhere = nullptr;
         s.unlock(&somewhere);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostics diagnostics;
    HandleStore store(diagnostics);
    PF_Handle h = store.newHandle(8);
    c.misuse(store, h);
    EXPECT_EQ(diagnostics.count(), 1u);
    EXPECT_EQ(store.contains(h), c.handleSurvives);
  }
}

TEST(HandleStoreTest, DisposingNullIsHarmless) {
  Diagnostics diagnostics;
  HandleStore store(diagnostics);
  EXPECT_TRUE(store.dispose(nullptr));
  EXPECT_EQ(diagnostics.count(), 0u);
}

TEST(HandleStoreTest, ForcedFailuresYieldNull) {
  Diagnostics diagnostics;
  HandleStore store(diagnostics);
  store.failNextNewHandles(1);
  EXPECT_EQ(store.newHandle(4), nullptr);
  PF_Handle h = store.newHandle(4);
  ASSERT_NE(h, nullptr);
  store.failNextLocks(1);
  EXPECT_EQ(store.lock(h), nullptr);
  EXPECT_EQ(store.lockCount(h), 0);
  EXPECT_NE(store.lock(h), nullptr);
  EXPECT_EQ(diagnostics.count(), 0u);
}

TEST(HandleStoreTest, ConcurrentUseKeepsCountsExact) {
  Diagnostics diagnostics;
  HandleStore store(diagnostics);
  PF_Handle shared = store.newHandle(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        PF_Handle own = store.newHandle(16);
        store.lock(own);
        store.lock(shared);
        store.unlock(own);
        store.unlock(shared);
        store.dispose(own);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(store.lockCount(shared), 0);
  EXPECT_EQ(store.liveCount(), 1u);
  EXPECT_EQ(diagnostics.count(), 0u);
}

class SuiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetKnobs();
    fx = std::make_unique<EffectInstance>(host, Module::fromEntry(fake::EffectMain));
    ASSERT_EQ(fx->setup(), PF_Err_NONE);
  }
  void TearDown() override { resetKnobs(); }

  bool anyMessageHas(const std::string& a, const std::string& b) {
    for (const std::string& m : host.diagnostics().messages())
      if (m.find(a) != std::string::npos && m.find(b) != std::string::npos) return true;
    return false;
  }

  Host host;
  std::unique_ptr<EffectInstance> fx;
};

TEST_F(SuiteTest, EveryCommandReleasesWhatItAcquired) {
  World out(4, 3, Depth::Eight);
  PF_EventExtra drawEvent = makeDrawEvent(kCurve, {0, 0, 40, 30});
  RecordingDrawbot drawbot;
  ASSERT_EQ(fx->about(), PF_Err_NONE);
  ASSERT_EQ(fx->updateParamsUi(), PF_Err_NONE);
  ASSERT_EQ(fx->render({nullptr, out.def(), 0, 1, 30}), PF_Err_NONE);
  ASSERT_EQ(fx->event(drawEvent, &drawbot), PF_Err_NONE);

  EXPECT_EQ(host.suites().outstanding(), 0);
  for (const char* name : {kPFANSISuite, kPFParamUtilsSuite, kPFIterate8Suite, kPFHandleSuite,
                           kDRAWBOT_DrawSuite, kPFEffectCustomUISuite}) {
    SCOPED_TRACE(name);
    const SuiteRegistry::Counts counts = host.suites().counts(name);
    EXPECT_GT(counts.acquired, 0);
    EXPECT_EQ(counts.acquired, counts.released);
  }
  EXPECT_EQ(host.diagnostics().messages(), std::vector<std::string>{});
}

TEST_F(SuiteTest, SuiteLeftAcquiredIsReportedWithTheCommand) {
  knobs().leakSuiteInAbout = true;
  ASSERT_EQ(fx->about(), PF_Err_NONE);
  EXPECT_EQ(host.suites().outstanding(), 1);
  EXPECT_EQ(host.diagnostics().count(), 1u);
  EXPECT_TRUE(anyMessageHas("PF_Cmd_ABOUT", kPFANSISuite));
}

TEST_F(SuiteTest, ReleaseWithoutAcquireIsReported) {
  knobs().releaseUnacquired = true;
  ASSERT_EQ(fx->about(), PF_Err_NONE);
  EXPECT_EQ(host.diagnostics().count(), 1u);
  EXPECT_TRUE(anyMessageHas("release", kPFAppSuite));
}

TEST_F(SuiteTest, HandleLeftLockedIsReportedWithTheCommand) {
  knobs().leaveLockedInAbout = true;
  ASSERT_EQ(fx->about(), PF_Err_NONE);
  EXPECT_EQ(host.handles().lockCount(fx->arbitrary(kCurve)), 1);
  EXPECT_EQ(host.diagnostics().count(), 1u);
  EXPECT_TRUE(anyMessageHas("PF_Cmd_ABOUT", "locked"));
}

TEST_F(SuiteTest, ForcedAcquireFailureOrNullReachesTheModule) {
  host.suites().failAcquire(kPFANSISuite, 1234);
  EXPECT_EQ(fx->about(), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host.suites().counts(kPFANSISuite).acquired, 0);

  host.suites().clearFaults();
  host.suites().yieldNull(kPFIterate8Suite);
  World out(2, 2, Depth::Eight);
  EXPECT_EQ(fx->render({nullptr, out.def(), 0, 1, 30}), PF_Err_BAD_CALLBACK_PARAM);

  host.suites().clearFaults();
  EXPECT_EQ(fx->about(), PF_Err_NONE);
  EXPECT_EQ(host.suites().outstanding(), 0);
  EXPECT_EQ(host.diagnostics().count(), 0u);
}

TEST_F(SuiteTest, BasicSuiteServesListedVersionsOnly) {
  const PF_Err err = fx->withHost(PF_Cmd_ABOUT, [](PF_InData& in, PF_OutData&, PF_ParamDef**) {
    const void* suite = reinterpret_cast<const void*>(1);
    EXPECT_EQ(in.pica_basicP->AcquireSuite(kPFANSISuite, 2, &suite), kSuiteNotFoundError);
    EXPECT_EQ(suite, nullptr);
    EXPECT_EQ(in.pica_basicP->AcquireSuite("PF No Such Suite", 1, &suite), kSuiteNotFoundError);
    EXPECT_EQ(in.pica_basicP->AcquireSuite(kDRAWBOT_SurfaceSuite, 2, &suite), 0);
    EXPECT_NE(suite, nullptr);
    return in.pica_basicP->ReleaseSuite(kDRAWBOT_SurfaceSuite, 2);
  });
  EXPECT_EQ(err, PF_Err_NONE);
  EXPECT_EQ(host.suites().outstanding(), 0);
  EXPECT_EQ(host.diagnostics().count(), 0u);
}

TEST_F(SuiteTest, MisusedCallbacksAreRefusedAndReported) {
  struct Case {
    const char* name;
    PF_Cmd cmd;
    std::function<PF_Err(PF_InData&)> call;
    PF_Err want;
  };
  const PF_ParamDef def{};
  const PF_Rect rect{0, 0, 1, 1};
  const Case cases[] = {
      {"add_param outside parameter set-up", PF_Cmd_ABOUT,
       [&](PF_InData& in) {
         PF_ParamDef copy = def;
         return in.inter.add_param(in.effect_ref, -1, &copy);
       },
       PF_Err_INVALID_CALLBACK},
      {"add_param at an index", PF_Cmd_PARAMS_SETUP,
       [&](PF_InData& in) {
         PF_ParamDef copy = def;
         return in.inter.add_param(in.effect_ref, 3, &copy);
       },
       PF_Err_INVALID_INDEX},
      {"add_param for another effect", PF_Cmd_PARAMS_SETUP,
       [&](PF_InData& in) {
         PF_ParamDef copy = def;
         return in.inter.add_param(reinterpret_cast<PF_ProgPtr>(&copy), -1, &copy);
       },
       PF_Err_BAD_CALLBACK_PARAM},
      {"PF_UpdateParamUI past the last parameter", PF_Cmd_UPDATE_PARAMS_UI,
       [&](PF_InData& in) {
         const void* suite = nullptr;
         in.pica_basicP->AcquireSuite(kPFParamUtilsSuite, 3, &suite);
         const PF_Err err = static_cast<const PF_ParamUtilsSuite3*>(suite)->PF_UpdateParamUI(
             in.effect_ref, kCount, &def);
         in.pica_basicP->ReleaseSuite(kPFParamUtilsSuite, 3);
         return err;
       },
       PF_Err_BAD_CALLBACK_PARAM},
      {"PF_InvalidateRect for another context", PF_Cmd_EVENT,
       [&](PF_InData& in) {
         const void* suite = nullptr;
         in.pica_basicP->AcquireSuite(kPFAppSuite, 6, &suite);
         int other = 0;
         const PF_Err err = static_cast<const PFAppSuite4*>(suite)->PF_InvalidateRect(
             reinterpret_cast<PF_ContextH>(&other), &rect);
         in.pica_basicP->ReleaseSuite(kPFAppSuite, 6);
         return err;
       },
       PF_Err_BAD_CALLBACK_PARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.diagnostics().clear();
    const int before = fx->numParams();
    EXPECT_EQ(
        fx->withHost(c.cmd, [&](PF_InData& in, PF_OutData&, PF_ParamDef**) { return c.call(in); }),
        c.want);
    EXPECT_EQ(host.diagnostics().count(), 1u);
    EXPECT_EQ(fx->numParams(), before);
  }
  EXPECT_TRUE(fx->uiUpdates().empty());
  EXPECT_TRUE(fx->invalidations().empty());
}

TEST_F(SuiteTest, CallbacksFromAThreadWithoutACommandFail) {
  const long before = Host::strayCallbacks();
  const void* suite = nullptr;
  std::thread([&] {
    EXPECT_NE(Host::basicSuite()->AcquireSuite(kPFANSISuite, 1, &suite), 0);
    EXPECT_EQ(Host::utilCallbacks()->host_new_handle(8), nullptr);
  }).join();
  EXPECT_EQ(suite, nullptr);
  EXPECT_EQ(Host::strayCallbacks(), before + 2);
}

}  // namespace
}  // namespace tarnu::hostkit
