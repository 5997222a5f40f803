/*
 * Tests the host side of a small effect-hosting kit: first the handle store on its own, then
 * suites, callbacks and in_data as an effect sees them. The store tests build a store and a
 * Diagnostics object directly and compare counts after each use or misuse. The later tests share a
 * fixture that sets up the fake effect on a Host, then either run the effect's own commands or use
 * withHost to run a lambda in place of the effect under a chosen command. The outcome is read from
 * returned errors, the suite and lock counters, and the diagnostics, which stay empty when the
 * effect behaves and name the command or slot when it does not.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "app/hostkit/EffectInstance.h"
#include "app/hostkit/Events.h"
#include "app/hostkit/Host.h"
#include "tests/hostkit/FakeEffect.h"

namespace tarnu::hostkit {
namespace {

using namespace fake;

// Locks nest: two locks give the same pointer and a count of 2, and it takes two unlocks to get
// back to 0.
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
  // A new block reads as zeros before anything is written to it.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(p[i], 0);
  std::memset(p, 0xAB, 32);
  EXPECT_EQ(store.lock(h), p);
  EXPECT_EQ(store.lockCount(h), 2);
  EXPECT_TRUE(store.unlock(h));
  EXPECT_TRUE(store.unlock(h));
  EXPECT_EQ(store.lockCount(h), 0);
  // The content outlives the moment when nothing holds a lock, so the last byte still has the
  // pattern written under the earlier lock.
  EXPECT_EQ(static_cast<unsigned char*>(store.lock(h))[31], 0xAB);
  EXPECT_TRUE(store.unlock(h));
  EXPECT_TRUE(store.dispose(h));
  EXPECT_FALSE(store.contains(h));
  EXPECT_EQ(store.liveCount(), 0u);
  EXPECT_EQ(diagnostics.count(), 0u);
}

// Every case gets its own store and diagnostics, so a count of exactly 1 means that the wrong step
// was reported and the correct steps before it were not. In "dispose twice", for example, the
// first dispose is legitimate and adds nothing.
TEST(HandleStoreTest, EachMisuseIsRecordedOnce) {
  struct Case {
    const char* name;
    std::function<void(HandleStore&, PF_Handle)> misuse;
    // Whether the store still knows the handle afterwards. Disposing of a locked handle is
    // refused, so that handle survives, while the null and foreign pointer cases never touch it.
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
         // The address of a local pointer has the type of a handle but was not given out by the
         // store.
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

// A forced failure is used up by the call it hits, and a failed lock leaves the lock count at 0.
// Nothing is recorded, because the failure is the store's doing and not a misuse by the caller.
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

// The position counts from the moment the fault is armed, and the calls on either side of it
// succeed.
TEST(HandleStoreTest, TheNthAllocationOrLockFailsAloneAndIsCounted) {
  Diagnostics diagnostics;
  HandleStore store(diagnostics);
  store.failNthNewHandle(2);
  PF_Handle first = store.newHandle(4);
  EXPECT_EQ(store.newHandle(4), nullptr);
  PF_Handle third = store.newHandle(4);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(third, nullptr);

  // The count runs over the whole store, not per handle: locks 1 (first) and 2 (third) succeed,
  // lock 3 (first) fails and lock 4 (first) succeeds. That leaves first with 2 locks and third
  // with 1, so 3 are outstanding.
  store.failNthLock(3);
  EXPECT_NE(store.lock(first), nullptr);
  EXPECT_NE(store.lock(third), nullptr);
  EXPECT_EQ(store.lock(first), nullptr);
  EXPECT_NE(store.lock(first), nullptr);
  EXPECT_EQ(store.lockCount(first), 2);
  EXPECT_EQ(store.locksOutstanding(), 3);

  // The totals count attempts, including failed ones: 3 allocations of which 1 failed, and 4 locks
  // of which 1 failed. They are taken before the extra lock below.
  const HandleStore::Counts counts = store.counts();
  EXPECT_EQ(counts.newHandles, 3);
  EXPECT_EQ(counts.failedNewHandles, 1);
  EXPECT_EQ(counts.locks, 4);
  EXPECT_EQ(counts.failedLocks, 1);

  // Armed and then disarmed before use. If clearFaults left the fault in place, the next lock
  // would yield null and the outstanding count would stay at 3.
  store.failNthLock(1);
  store.clearFaults();
  EXPECT_NE(store.lock(third), nullptr);
  EXPECT_EQ(store.locksOutstanding(), 4);
  EXPECT_EQ(diagnostics.count(), 0u);
}

// Four threads each run 2000 balanced rounds, so shared is locked and unlocked 8000 times. A lost
// update would leave its count away from 0 or record an unlock of an unlocked handle. The one
// block left alive at the end is shared itself, since each thread disposes of its own.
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

// Gives each test a fresh host and a fake effect that has already been set up. A failed assertion
// in SetUp makes the framework skip the test body, so the tests can use fx without checking it.
class SuiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The knobs are shared by the whole process, not held by the instance, so they are reset on
    // both sides of a test to keep one test's misbehaviour out of the next.
    resetKnobs();
    fx = std::make_unique<EffectInstance>(host, Module::fromEntry(fake::EffectMain));
    ASSERT_EQ(fx->setup(), PF_Err_NONE);
  }
  void TearDown() override { resetKnobs(); }

  // Both texts must occur in the same message. Two messages holding one each do not count, which
  // is what ties a fault to its command.
  bool anyMessageHas(const std::string& a, const std::string& b) {
    for (const std::string& m : host.diagnostics().messages())
      if (m.find(a) != std::string::npos && m.find(b) != std::string::npos) return true;
    return false;
  }

  // Declared before fx because members are destroyed in reverse order: the instance goes first,
  // while its host still exists.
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
    // Without this check the equality below would also hold for a suite that was never used, at 0
    // and 0.
    EXPECT_GT(counts.acquired, 0);
    EXPECT_EQ(counts.acquired, counts.released);
  }
  // Comparing the messages rather than their number makes a failure print what was reported.
  EXPECT_EQ(host.diagnostics().messages(), std::vector<std::string>{});
}

// The command itself succeeds. The leak shows up in the diagnostics and in the outstanding count,
// which stays at 1 because the host reports the suite without releasing it.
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

// As with a leaked suite, the host reports the lock but does not undo it, so the count on the
// curve is still 1 after the command.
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
  // A refused acquire is not counted as acquired, and the set-up done by the fixture has not
  // acquired this suite either.
  EXPECT_EQ(host.suites().counts(kPFANSISuite).acquired, 0);

  host.suites().clearFaults();
  host.suites().yieldNull(kPFIterate8Suite);
  World out(2, 2, Depth::Eight);
  EXPECT_EQ(fx->render({nullptr, out.def(), 0, 1, 30}), PF_Err_BAD_CALLBACK_PARAM);

  // After the faults are cleared the same instance works again, and neither forced failure has
  // left a suite outstanding or a message behind.
  host.suites().clearFaults();
  EXPECT_EQ(fx->about(), PF_Err_NONE);
  EXPECT_EQ(host.suites().outstanding(), 0);
  EXPECT_EQ(host.diagnostics().count(), 0u);
}

// A lock that yielded nothing holds nothing: unlocking the handle anyway would take away the
// lock another command holds on it (a render on another thread, say), so the host refuses it.
TEST_F(SuiteTest, AnUnlockWithoutALockOfTheSameCommandIsRefusedAndReported) {
  const PF_Handle curve = fx->arbitrary(kCurve);
  // Taken straight from the store, outside any command, so the host does not credit it to the
  // command run below.
  ASSERT_NE(host.handles().lock(curve), nullptr);  // the other command's lock
  struct Case {
    const char* name;
    bool lockFirst;
    const char* message;
  };
  for (const Case& c :
       {Case{"after a lock that yielded nothing", true, "whose lock yielded nothing"},
        Case{"with no lock at all", false, "has not locked"}}) {
    SCOPED_TRACE(c.name);
    // Clearing here makes the count of 1 below belong to this case alone.
    host.diagnostics().clear();
    // Armed just before the command, so the first lock to follow, the one in the lambda, is the
    // one that yields null.
    if (c.lockFirst) host.handles().failNthLock(1);
    const PF_Err err = fx->withHost(PF_Cmd_ABOUT, [&](PF_InData& in, PF_OutData&, PF_ParamDef**) {
      if (c.lockFirst) {
        EXPECT_EQ(in.utils->host_lock_handle(curve), nullptr);
      }
      in.utils->host_unlock_handle(curve);
      return PF_Err_NONE;
    });
    host.handles().clearFaults();
    EXPECT_EQ(err, PF_Err_NONE);
    // The lock from before the loop is still there: the refused unlock did not take it away.
    EXPECT_EQ(host.handles().lockCount(curve), 1);
    EXPECT_EQ(host.diagnostics().count(), 1u);
    EXPECT_TRUE(anyMessageHas("PF_Cmd_ABOUT", c.message));
  }
  // Succeeds only if that outer lock survived both cases, and leaves the handle unlocked for
  // teardown.
  EXPECT_TRUE(host.handles().unlock(curve));
  host.diagnostics().clear();
}

// The host's iterate answers a cancel (PF_Interrupt_CANCEL, 517) or a lack of memory at once;
// the render passes it on and the output keeps what it held.
TEST_F(SuiteTest, AnIterateFaultIsAnsweredOnceWithoutTouchingAPixel) {
  constexpr PF_Err kInterruptCancel = 517;
  // The second value is wrapped in PF_Err so that both elements have the same type, which the
  // braced list needs for its type to be deduced.
  for (const PF_Err fault : {kInterruptCancel, PF_Err{PF_Err_OUT_OF_MEMORY}}) {
    for (const Depth depth : {Depth::Eight, Depth::Sixteen}) {
      SCOPED_TRACE(std::to_string(fault) + (depth == Depth::Eight ? " 8-bit" : " 16-bit"));
      World out(3, 2, depth);
      if (depth == Depth::Eight)
        out.fill(PF_Pixel8{9, 9, 9, 9});
      else
        out.fill(PF_Pixel16{9, 9, 9, 9});
      const long before = host.iterateFaultsAnswered();
      host.failNextIterates(fault);
      EXPECT_EQ(fx->render({nullptr, out.def(), 0, 1, 30}), fault);
      // Exactly one answer means that the render gave up at the first refused call instead of
      // trying again.
      EXPECT_EQ(host.iterateFaultsAnswered(), before + 1);
      // Pixel (2, 1) is the last one of the 3 by 2 world. Its alpha keeps the 9 from the fill
      // after the failed render and becomes 0 after the next one, which proves that the fault was
      // used up and that a working render does write there.
      EXPECT_EQ(depth == Depth::Eight ? out.pixel8(2, 1).alpha : out.pixel16(2, 1).alpha, 9);
      EXPECT_EQ(fx->render({nullptr, out.def(), 0, 1, 30}), PF_Err_NONE);
      EXPECT_EQ(depth == Depth::Eight ? out.pixel8(2, 1).alpha : out.pixel16(2, 1).alpha, 0);
    }
  }
  EXPECT_EQ(host.diagnostics().count(), 0u);
}

TEST_F(SuiteTest, BasicSuiteServesListedVersionsOnly) {
  const PF_Err err = fx->withHost(PF_Cmd_ABOUT, [](PF_InData& in, PF_OutData&, PF_ParamDef**) {
    // Starts as a non-null dummy so that the null check below proves the failed acquire overwrote
    // it.
    const void* suite = reinterpret_cast<const void*>(1);
    EXPECT_EQ(in.pica_basicP->AcquireSuite(kPFANSISuite, 2, &suite), kSuiteNotFoundError);
    EXPECT_EQ(suite, nullptr);
    EXPECT_EQ(in.pica_basicP->AcquireSuite("PF No Such Suite", 1, &suite), kSuiteNotFoundError);
    EXPECT_EQ(in.pica_basicP->AcquireSuite(kDRAWBOT_SurfaceSuite, 2, &suite), 0);
    EXPECT_NE(suite, nullptr);
    // The result of the release becomes the result of the command, so the check on err covers the
    // release too.
    return in.pica_basicP->ReleaseSuite(kDRAWBOT_SurfaceSuite, 2);
  });
  EXPECT_EQ(err, PF_Err_NONE);
  EXPECT_EQ(host.suites().outstanding(), 0);
  EXPECT_EQ(host.diagnostics().count(), 0u);
}

// Each callback is called with a wrong command, index, effect reference or context. The host must
// answer with the listed error, record one message and leave the instance unchanged.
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
         // The address of a local serves as a reference that cannot equal the running instance's.
         return in.inter.add_param(reinterpret_cast<PF_ProgPtr>(&copy), -1, &copy);
       },
       PF_Err_BAD_CALLBACK_PARAM},
      {"PF_UpdateParamUI past the last parameter", PF_Cmd_UPDATE_PARAMS_UI,
       [&](PF_InData& in) {
         const void* suite = nullptr;
         in.pica_basicP->AcquireSuite(kPFParamUtilsSuite, 3, &suite);
         // kCount is 10 and the last index, kGroupEnd, is 9, so this is the first index out of
         // range.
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
    // A refused add_param must not have added its parameter.
    EXPECT_EQ(fx->numParams(), before);
  }
  // Checked after all the cases: neither the refused parameter update nor the refused invalidation
  // was recorded as if it had happened.
  EXPECT_TRUE(fx->uiUpdates().empty());
  EXPECT_TRUE(fx->invalidations().empty());
}

// The host functions are static and need a command running on the calling thread. A new thread has
// none, so both calls fail, and each adds one to the stray count.
TEST_F(SuiteTest, CallbacksFromAThreadWithoutACommandFail) {
  // The counter belongs to the process, so only the difference is compared.
  const long before = Host::strayCallbacks();
  const void* suite = nullptr;
  std::thread([&] {
    EXPECT_NE(Host::basicSuite()->AcquireSuite(kPFANSISuite, 1, &suite), 0);
    EXPECT_EQ(Host::utilCallbacks()->host_new_handle(8), nullptr);
  }).join();
  EXPECT_EQ(suite, nullptr);
  EXPECT_EQ(Host::strayCallbacks(), before + 2);
}

// The slots of a table of function pointers, in order.
template <class Table>
std::vector<const void*> slotsOf(const Table& table, std::size_t first = 0,
                                 std::size_t count = sizeof(Table) / sizeof(void*)) {
  std::vector<const void*> slots(count);
  // Copying the bytes avoids reading function pointers through a pointer of another type. With a
  // first of 0 and a count of 9, for instance, it takes the first nine slots.
  std::memcpy(slots.data(), reinterpret_cast<const char*>(&table) + first * sizeof(void*),
              count * sizeof(void*));
  return slots;
}

// Every slot of every table the host hands out is a function, as in the real host, so a module
// calling a slot this host does not implement gets an error, never a jump to null.
TEST_F(SuiteTest, EverySlotOfEveryServedTableIsAFunction) {
  struct Served {
    const char* name;
    A_long version;
    // The table arrives as an untyped pointer, so its size is listed here to tell how many slots
    // to read.
    std::size_t size;
  };
  const Served served[] = {
      {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, sizeof(PF_ParamUtilsSuite3)},
      {kPFANSISuite, kPFANSISuiteVersion1, sizeof(PF_ANSICallbacksSuite1)},
      {kPFHandleSuite, kPFHandleSuiteVersion1, sizeof(PF_HandleSuite1)},
      {kPFIterate8Suite, kPFIterate8SuiteVersion2, sizeof(PF_Iterate8Suite2)},
      {kPFIterate16Suite, kPFIterate16SuiteVersion2, sizeof(PF_iterate16Suite2)},
      {kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion2, sizeof(PF_EffectCustomUISuite2)},
      {kPFAppSuite, kPFAppSuiteVersion4, sizeof(PFAppSuite4)},
      {kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1, sizeof(DRAWBOT_DrawbotSuite1)},
      {kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuite_Version1, sizeof(DRAWBOT_SupplierSuite1)},
      {kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version2, sizeof(DRAWBOT_SurfaceSuite2)},
      {kDRAWBOT_PathSuite, kDRAWBOT_PathSuite_Version1, sizeof(DRAWBOT_PathSuite1)},
  };
  const PF_Err err = fx->withHost(PF_Cmd_EVENT, [&](PF_InData& in, PF_OutData&, PF_ParamDef**) {
    for (const Served& s : served) {
      const void* suite = nullptr;
      EXPECT_EQ(in.pica_basicP->AcquireSuite(s.name, s.version, &suite), 0) << s.name;
      // A failed expectation does not stop the lambda, so a missing suite is skipped here before
      // its table is read.
      if (!suite) continue;
      std::vector<const void*> slots(s.size / sizeof(void*));
      std::memcpy(slots.data(), suite, s.size);
      for (std::size_t i = 0; i < slots.size(); ++i)
        EXPECT_NE(slots[i], nullptr) << s.name << " slot " << i;
      in.pica_basicP->ReleaseSuite(s.name, s.version);
    }
    for (const void* slot : slotsOf(*in.pica_basicP)) EXPECT_NE(slot, nullptr) << "basic suite";
    // The interact callbacks up to their reserved tail. The util callbacks up to theirs, but for
    // two eight-byte places that hold no function: 3 (retired) and 45 (the ANSI block's tail).
    for (const void* slot : slotsOf(in.inter, 0, 9)) EXPECT_NE(slot, nullptr) << "inter";
    // The offset of the reserved tail divided by the eight bytes of a pointer gives the number of
    // slots before it.
    const auto utils = slotsOf(*in.utils, 0, offsetof(_PF_UtilCallbacks, reserved) / 8);
    for (std::size_t i = 0; i < utils.size(); ++i) {
      if (i == 3 || i == 45) continue;
      EXPECT_NE(utils[i], nullptr) << "utils slot " << i;
    }
    return PF_Err_NONE;
  });
  EXPECT_EQ(err, PF_Err_NONE);

  // The event callbacks travel inside the event itself, so they are read from cursor once the
  // event has been handled. The check covers slots 1 to 8 and leaves out slot 0.
  PF_EventExtra cursor = makeCursorEvent(kCurve, PF_Rect{0, 0, 120, 80}, PF_Point{1, 1});
  EXPECT_EQ(fx->event(cursor), PF_Err_NONE);
  for (const void* slot : slotsOf(cursor.cbs, 1, 8)) EXPECT_NE(slot, nullptr) << "event cbs";
  EXPECT_EQ(host.diagnostics().count(), 0u);
}

// Calls fn with the suite, acquired for the call.
template <class Suite, class Fn>
A_long withSuite(PF_InData& in, const char* name, A_long version, Fn fn) {
  const void* suite = nullptr;
  // The -1 lets a caller tell a failed acquire from an error returned by the suite function; in
  // the test below it would not match the expected error.
  if (in.pica_basicP->AcquireSuite(name, version, &suite) != 0) return -1;
  const A_long err = fn(*static_cast<const Suite*>(suite));
  in.pica_basicP->ReleaseSuite(name, version);
  return err;
}

// The error must come back through the slot's own return value, and the message must name both the
// table and the slot, so that someone running a module can see which function it wanted. The cases
// take one slot from each kind of table.
TEST_F(SuiteTest, AnUnservedSlotAnswersAnErrorAndNamesItself) {
  struct Case {
    const char* slot;
    std::function<A_long(PF_InData&)> call;
  };
  const Case cases[] = {
      {"SPBasicSuite::Undefined", [](PF_InData& in) { return in.pica_basicP->Undefined(); }},
      {"PF_InteractCallbacks::checkout_param",
       [](PF_InData& in) {
         PF_ParamDef def{};
         return in.inter.checkout_param(in.effect_ref, 1, 0, 1, 30, &def);
       }},
      {"_PF_UtilCallbacks::app",
       [](PF_InData& in) { return in.utils->app(in.effect_ref, 3, 1, 2); }},
      {"PF_ColorCallbacks::Hue",
       [](PF_InData& in) {
         PF_Pixel pixel{255, 1, 2, 3};
         A_long hue = 0;
         return in.utils->colorCB.Hue(in.effect_ref, &pixel, &hue);
       }},
      {"PFAppSuite4::PF_SetCursor",
       [](PF_InData& in) {
         return withSuite<PFAppSuite4>(in, kPFAppSuite, kPFAppSuiteVersion4, [](const auto& app) {
           return app.PF_SetCursor(PF_Cursor_ARROW);
         });
       }},
      {"DRAWBOT_PathSuite1::Close",
       [](PF_InData& in) {
         return withSuite<DRAWBOT_PathSuite1>(in, kDRAWBOT_PathSuite, kDRAWBOT_PathSuite_Version1,
                                              [](const auto& path) { return path.Close(nullptr); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    host.diagnostics().clear();
    const PF_Err err = fx->withHost(
        PF_Cmd_EVENT, [&](PF_InData& in, PF_OutData&, PF_ParamDef**) { return c.call(in); });
    EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_TRUE(anyMessageHas(c.slot, "not served"));
  }
}

// Calls the served functions for real and checks results, not just that the slots are filled. The
// handle and the memory block are given back before the lambda returns, so the number of live
// handles must match the one taken at the start.
TEST_F(SuiteTest, TheAnsiBlockBasicSuiteAndHandleFunctionsWork) {
  const std::size_t handlesBefore = host.handles().liveCount();
  const PF_Err err = fx->withHost(PF_Cmd_ABOUT, [](PF_InData& in, PF_OutData& out, PF_ParamDef**) {
    const PF_ANSICallbacksBlock& ansi = in.utils->ansi;
    EXPECT_EQ(ansi.sqrt(16.0), 4.0);
    EXPECT_EQ(ansi.pow(2.0, 10.0), 1024.0);
    // Both expressions give pi, so the two functions check each other without a written constant.
    EXPECT_EQ(ansi.atan2(0.0, -1.0), ansi.acos(-1.0));
    // The return value is the number of characters without the terminator: "v 7" has 3.
    EXPECT_EQ(ansi.sprintf(out.return_msg, "%s %d", "v", 7), 3);
    EXPECT_STREQ(out.return_msg, "v 7");
    char copy[8];
    EXPECT_EQ(ansi.strcpy(copy, "ink"), copy);
    EXPECT_STREQ(copy, "ink");

    // Compares the constant with a separate literal, so equality has to come from the text and not
    // from the address.
    EXPECT_TRUE(in.pica_basicP->IsEqual(kPFANSISuite, "PF ANSI Suite"));
    EXPECT_FALSE(in.pica_basicP->IsEqual(kPFANSISuite, kPFHandleSuite));
    void* block = nullptr;
    EXPECT_EQ(in.pica_basicP->AllocateBlock(4, &block), 0);
    std::memcpy(block, "abc", 4);
    // Growing from 4 to 4096 bytes may move the block, so the pointer is replaced through the last
    // argument. The old four bytes, terminator included, must come along.
    EXPECT_EQ(in.pica_basicP->ReallocateBlock(block, 4096, &block), 0);
    EXPECT_STREQ(static_cast<const char*>(block), "abc");
    EXPECT_EQ(in.pica_basicP->FreeBlock(block), 0);

    PF_Handle handle = in.utils->host_new_handle(4);
    std::memcpy(*handle, "ink", 4);
    // Takes the address of the handle, so the variable is used afresh for every check that
    // follows.
    EXPECT_EQ(in.utils->host_resize_handle(100, &handle), PF_Err_NONE);
    EXPECT_EQ(in.utils->host_get_handle_size(handle), 100u);
    EXPECT_STREQ(static_cast<const char*>(*handle), "ink");
    // Byte 99 is the last of the 100 and lies in the part added by the resize, which must read as
    // zero like a new block.
    EXPECT_EQ(static_cast<const char*>(*handle)[99], 0);
    in.utils->host_dispose_handle(handle);
    return PF_Err_NONE;
  });
  EXPECT_EQ(err, PF_Err_NONE);
  EXPECT_EQ(host.handles().liveCount(), handlesBefore);
  EXPECT_EQ(host.diagnostics().count(), 0u);
}

// What the real host fills in for a layer without motion blur, fields or audio.
TEST_F(SuiteTest, InDataCarriesWhatTheRealHostFillsIn) {
  const PF_Err err = fx->withHost(PF_Cmd_ABOUT, [&](PF_InData& in, PF_OutData&, PF_ParamDef**) {
    EXPECT_EQ(in.version.major, 13);
    EXPECT_EQ(in.version.minor, 28);
    EXPECT_EQ(in.quality, kHostQualityHigh);
    EXPECT_EQ(in.appl_id, kHostApplId);
    // The effect reference is the address of the instance itself, which is why the misuse test
    // above can pass any other address as a foreign one.
    EXPECT_EQ(in.effect_ref, reinterpret_cast<PF_ProgPtr>(fx.get()));
    EXPECT_EQ(in.num_params, fx->numParams());
    EXPECT_EQ(in.pixel_aspect_ratio.num, 1);
    EXPECT_EQ(in.pixel_aspect_ratio.den, 1u);
    // One product covers both axes, as each factor is expected to be 1 at full resolution.
    EXPECT_EQ(in.downsample_x.num * in.downsample_y.num, 1);
    EXPECT_EQ(in.downsample_x.den * in.downsample_y.den, 1u);
    // The fake effect has been through set-up by now, and these three are still null.
    EXPECT_EQ(in.global_data, nullptr);
    EXPECT_EQ(in.sequence_data, nullptr);
    EXPECT_EQ(in.frame_data, nullptr);
    EXPECT_EQ(in.pica_basicP, Host::basicSuite());
    EXPECT_EQ(in.utils, Host::utilCallbacks());
    return PF_Err_NONE;
  });
  EXPECT_EQ(err, PF_Err_NONE);
}

}  // namespace
}  // namespace tarnu::hostkit
