/*
 * Drives SuiteCache against a fake host that records each acquire and release and can be told to
 * fail either. A suite is acquired on its first request, kept under its name and version, and
 * given back early on request or when the cache is destroyed. The tests set up host errors first,
 * use the cache, then compare the recorded calls, often after an inner block has ended the cache's
 * life.
 */
#include <gtest/gtest.h>

#include "platform/ae/EffectSuites.h"
#include "platform/ae/HostServices.h"
#include "tests/host/FakeSuites.h"

namespace tarnu {
namespace {

using test::FakeBasicSuite;
using Call = FakeBasicSuite::Call;

// Each test gets a fresh host and suites. The suite structs stay zeroed because only their
// addresses matter: a returned pointer shows which suite was found.
class SuiteCacheTest : public ::testing::Test {
 protected:
  SuiteCacheTest() {
    // The key's version is the one requested from the host and need not match the number in the
    // type's name: PFAppSuite4 is requested as version 6.
    host.suites[{kPFParamUtilsSuite, 3}] = &utils;
    host.suites[{kPFAppSuite, 6}] = &app;
    host.suites[{kDRAWBOT_DrawSuite, 1}] = &draw;
    host.suites[{kDRAWBOT_SupplierSuite, 1}] = &supplier;
    host.suites[{kDRAWBOT_SurfaceSuite, 2}] = &surface;
    host.suites[{kDRAWBOT_PathSuite, 1}] = &path;
  }

  FakeBasicSuite host;
  PF_ParamUtilsSuite3 utils{};
  PFAppSuite4 app{};
  DRAWBOT_DrawbotSuite1 draw{};
  DRAWBOT_SupplierSuite1 supplier{};
  DRAWBOT_SurfaceSuite2 surface{};
  DRAWBOT_PathSuite1 path{};
};

// Four requests for two suites reach the host as two acquires. Construction alone acquires
// nothing, and the closing brace of the inner block triggers the releases.
TEST_F(SuiteCacheTest, AcquiresEachSuiteOnceAndReleasesAllAtTheEndInReverseOrder) {
  {
    SuiteCache cache(&host.basic);
    EXPECT_TRUE(host.acquired.empty());
    EXPECT_EQ(&cache.get<PF_ParamUtilsSuite3>(kPFParamUtilsSuite, 3), &utils);
    EXPECT_EQ(&cache.get<PFAppSuite4>(kPFAppSuite, 6), &app);
    EXPECT_EQ(&cache.get<PF_ParamUtilsSuite3>(kPFParamUtilsSuite, 3), &utils);
    // The same name from another buffer is the same suite.
    const std::string copy = kPFAppSuite;
    EXPECT_EQ(cache.acquire(copy.c_str(), 6), &app);
    EXPECT_EQ((host.acquired), (std::vector<Call>{{kPFParamUtilsSuite, 3}, {kPFAppSuite, 6}}));
    EXPECT_TRUE(host.released.empty());
  }
  EXPECT_EQ((host.released), (std::vector<Call>{{kPFAppSuite, 6}, {kPFParamUtilsSuite, 3}}));
}

TEST_F(SuiteCacheTest, FailuresThrowBadCallbackParam) {
  // The host's own error number, 7, must not reach the caller; each failure is thrown as the same
  // PF_Err.
  host.acquireErrors[{kPFAppSuite, 6}] = 7;
  host.offerNull(kPFHandleSuite, 2);
  struct Case {
    const char* name;
    A_long version;
    bool balanced;  // the host counted the acquire, so it is released again
  };
  const Case cases[] = {
      {kPFAppSuite, 6, false},         // the host reports an error
      {kPFHandleSuite, 2, true},       // success, but a null suite
      {kPFParamUtilsSuite, 2, false},  // a version the host does not have
      {"No Such Suite", 1, false},
  };
  for (const Case& c : cases) {
    // The host outlives each round's cache, so its record is cleared to count only this round's
    // releases.
    host.released.clear();
    SuiteCache cache(&host.basic);
    // A catch block is used because EXPECT_THROW checks only the type, and here the value matters
    // too.
    try {
      cache.acquire(c.name, c.version);
      ADD_FAILURE() << c.name << " did not throw";
    } catch (PF_Err err) {
      EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM) << c.name;
    }
    EXPECT_FALSE(cache.holds(c.name, c.version));
    EXPECT_EQ(host.released.size(), c.balanced ? 1u : 0u) << c.name;
  }
}

// With a null basic suite the cache can still be built and emptied; only acquiring fails, by a
// throw or a null result.
TEST_F(SuiteCacheTest, WithoutABasicSuiteEveryAcquireFails) {
  SuiteCache cache(nullptr);
  EXPECT_THROW(cache.acquire(kPFParamUtilsSuite, 3), PF_Err);
  EXPECT_EQ(cache.tryAcquire(kPFParamUtilsSuite, 3), nullptr);
  EXPECT_EQ(cache.releaseAll(), 0);
}

TEST_F(SuiteCacheTest, TryAcquireReportsFailureWithoutThrowing) {
  host.acquireErrors[{kDRAWBOT_PathSuite, 1}] = 3;
  SuiteCache cache(&host.basic);
  EXPECT_EQ(cache.tryGet<DRAWBOT_DrawbotSuite1>(kDRAWBOT_DrawSuite, 1), &draw);
  EXPECT_EQ(cache.tryGet<DRAWBOT_PathSuite1>(kDRAWBOT_PathSuite, 1), nullptr);
  EXPECT_TRUE(cache.holds(kDRAWBOT_DrawSuite, 1));
  EXPECT_FALSE(cache.holds(kDRAWBOT_PathSuite, 1));
}

// Two of the four early releases fail, with 9 and then 11. The failure does not cut the work
// short: all four reach the host, in the order listed and not in reverse.
TEST_F(SuiteCacheTest, ASubsetCanBeReleasedEarlyAndIsNotReleasedAgain) {
  host.releaseErrors[{kDRAWBOT_SurfaceSuite, 2}] = 9;
  host.releaseErrors[{kDRAWBOT_PathSuite, 1}] = 11;
  {
    SuiteCache cache(&host.basic);
    cache.get<PFAppSuite4>(kPFAppSuite, 6);
    cache.get<DRAWBOT_DrawbotSuite1>(kDRAWBOT_DrawSuite, 1);
    cache.get<DRAWBOT_SupplierSuite1>(kDRAWBOT_SupplierSuite, 1);
    cache.get<DRAWBOT_SurfaceSuite2>(kDRAWBOT_SurfaceSuite, 2);
    cache.get<DRAWBOT_PathSuite1>(kDRAWBOT_PathSuite, 1);

    const SPErr err = cache.release({{kDRAWBOT_DrawSuite, 1},
                                     {kDRAWBOT_SupplierSuite, 1},
                                     {kDRAWBOT_SurfaceSuite, 2},
                                     {kDRAWBOT_PathSuite, 1}});
    EXPECT_EQ(err, 9);  // the first failure among them
    EXPECT_EQ((host.released), (std::vector<Call>{{kDRAWBOT_DrawSuite, 1},
                                                  {kDRAWBOT_SupplierSuite, 1},
                                                  {kDRAWBOT_SurfaceSuite, 2},
                                                  {kDRAWBOT_PathSuite, 1}}));
    EXPECT_TRUE(cache.holds(kPFAppSuite, 6));
    EXPECT_EQ(cache.release(kDRAWBOT_DrawSuite, 1), 0);  // no longer held: no host call
    EXPECT_EQ(host.released.size(), 4u);

    // Acquired again after an early release, it is released again at the end.
    cache.get<DRAWBOT_DrawbotSuite1>(kDRAWBOT_DrawSuite, 1);
  }
  // Five first acquires and one repeat make six; four early releases and two at the end match
  // them. The draw suite was acquired again after the app suite, so it is released before it.
  EXPECT_EQ(host.acquired.size(), 6u);
  ASSERT_EQ(host.released.size(), 6u);
  EXPECT_EQ(host.released[4], (Call{kDRAWBOT_DrawSuite, 1}));
  EXPECT_EQ(host.released[5], (Call{kPFAppSuite, 6}));
}

// A suite whose release failed still leaves the cache, so the second releaseAll returns 0 and
// makes no further host call.
TEST_F(SuiteCacheTest, ReleaseAllReportsTheFirstFailureAndEmptiesTheCache) {
  host.releaseErrors[{kPFParamUtilsSuite, 3}] = 5;
  SuiteCache cache(&host.basic);
  cache.get<PF_ParamUtilsSuite3>(kPFParamUtilsSuite, 3);
  cache.get<PFAppSuite4>(kPFAppSuite, 6);
  EXPECT_EQ(cache.releaseAll(), 5);
  EXPECT_EQ(host.released.size(), 2u);
  EXPECT_EQ(cache.releaseAll(), 0);
  EXPECT_EQ(host.released.size(), 2u);
}

}  // namespace
}  // namespace tarnu
