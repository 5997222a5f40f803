#include <gtest/gtest.h>

#include <cstring>

#include "curve/CurveCallbacks.h"
#include "tests/curve/FakeCurveHost.h"

namespace tarnu {
namespace {

using testing::FakeCurveHost;

AppearanceCurve sampleCurve() {
  AppearanceCurve curve;
  curve.p0 = {0.0f, 0.125f};
  curve.p1 = {0.2f, -0.0f};
  curve.p2 = {0.7f, 0.9f};
  curve.p3 = {1.0f, 0.75f};
  return curve;
}

AppearanceCurve defaultCurve() {
  AppearanceCurve curve;
  setDefaultCurve(curve);
  return curve;
}

bool sameBytes(const AppearanceCurve& a, const AppearanceCurve& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

class CurveCallbacks : public ::testing::Test {
 protected:
  PF_Err call(PF_ArbParamsExtra& extra) {
    return handleArbitraryCallback(&host.in_data, &host.out_data, nullptr, &extra);
  }
  static PF_ArbParamsExtra selector(PF_FunctionSelector which) {
    PF_ArbParamsExtra extra{};
    extra.which_function = which;
    return extra;
  }

  void TearDown() override {
    host.expectLocksBalanced();
    host.expectSuitesReleased();
  }

  FakeCurveHost host;
};

TEST_F(CurveCallbacks, RefconCarriesTheTag) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(curveRefcon()), kCurveRefconTag);
}

TEST_F(CurveCallbacks, NewCreatesADefaultCurveThroughTheHandleSuite) {
  PF_ArbParamsExtra extra = selector(PF_Arbitrary_NEW_FUNC);
  PF_ArbitraryH made = nullptr;
  extra.u.new_func_params = {curveRefcon(), &made};
  ASSERT_EQ(call(extra), PF_Err_NONE);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(host.suiteNewHandleCalls, 1);
  EXPECT_EQ(host.utilsNewHandleCalls, 0);
  EXPECT_EQ(host.handleRecord(made).bytes.size(), 32u);
  EXPECT_TRUE(sameBytes(host.curveIn(made), defaultCurve()));
  EXPECT_EQ(host.acquired[kPFHandleSuite], 0);
  EXPECT_EQ(host.count(std::string("Acquire ") + kPFHandleSuite), 1);
}

TEST_F(CurveCallbacks, NewCurveHandleReportsOutOfMemory) {
  PF_ArbitraryH made = reinterpret_cast<PF_ArbitraryH>(0x1234);
  host.failNewHandle = true;
  EXPECT_EQ(newCurveHandle(&host.in_data, &made), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(made, reinterpret_cast<PF_ArbitraryH>(0x1234));

  // A block that cannot be locked is not handed out, and not left behind either.
  host.failNewHandle = false;
  host.failLockOfNewHandles = true;
  EXPECT_EQ(newCurveHandle(&host.in_data, &made), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(made, reinterpret_cast<PF_ArbitraryH>(0x1234));
  ASSERT_EQ(host.disposedHandles.size(), 1u);
  EXPECT_EQ(host.handleRecord(host.disposedHandles[0]).lockCalls, 1);
}

TEST_F(CurveCallbacks, MissingHandleSuiteThrowsBadCallbackParam) {
  host.refusedSuites.insert(kPFHandleSuite);
  PF_ArbitraryH made = nullptr;
  try {
    newCurveHandle(&host.in_data, &made);
    FAIL() << "no exception";
  } catch (PF_Err err) {
    EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
  }
  EXPECT_EQ(made, nullptr);
}

TEST_F(CurveCallbacks, FlatSizeIsAlways32) {
  PF_ArbParamsExtra extra = selector(PF_Arbitrary_FLAT_SIZE_FUNC);
  A_u_long size = 0;
  extra.u.flat_size_func_params = {nullptr, nullptr, &size};
  EXPECT_EQ(call(extra), PF_Err_NONE);
  EXPECT_EQ(size, 32u);
}

TEST_F(CurveCallbacks, FlattenThenUnflattenIsByteIdentical) {
  const AppearanceCurve original = sampleCurve();
  PF_Handle source = host.makeCurveHandle(original);

  unsigned char flat[32];
  std::memset(flat, 0xEE, sizeof flat);
  PF_ArbParamsExtra flatten = selector(PF_Arbitrary_FLATTEN_FUNC);
  // No tag check: the host may pass anything here.
  flatten.u.flatten_func_params = {nullptr, source, 32, flat};
  ASSERT_EQ(call(flatten), PF_Err_NONE);
  EXPECT_EQ(std::memcmp(flat, &original, 32), 0);

  PF_ArbParamsExtra unflatten = selector(PF_Arbitrary_UNFLATTEN_FUNC);
  PF_ArbitraryH restored = nullptr;
  unflatten.u.unflatten_func_params = {nullptr, 32, flat, &restored};
  ASSERT_EQ(call(unflatten), PF_Err_NONE);
  ASSERT_NE(restored, nullptr);
  EXPECT_NE(restored, source);
  EXPECT_EQ(host.utilsNewHandleCalls, 1);
  EXPECT_TRUE(sameBytes(host.curveIn(restored), original));
}

TEST_F(CurveCallbacks, WrongBufferSizesDoNothing) {
  PF_Handle source = host.makeCurveHandle(sampleCurve());
  for (A_u_long size : {0u, 16u, 31u, 33u, 64u}) {
    SCOPED_TRACE(size);
    unsigned char buffer[64];
    std::memset(buffer, 0xEE, sizeof buffer);
    PF_ArbParamsExtra flatten = selector(PF_Arbitrary_FLATTEN_FUNC);
    flatten.u.flatten_func_params = {curveRefcon(), source, size, buffer};
    EXPECT_EQ(call(flatten), PF_Err_NONE);
    for (unsigned char b : buffer) ASSERT_EQ(b, 0xEE);

    PF_ArbitraryH untouched = reinterpret_cast<PF_ArbitraryH>(0x5678);
    PF_ArbParamsExtra unflatten = selector(PF_Arbitrary_UNFLATTEN_FUNC);
    unflatten.u.unflatten_func_params = {curveRefcon(), size, buffer, &untouched};
    EXPECT_EQ(call(unflatten), PF_Err_NONE);
    EXPECT_EQ(untouched, reinterpret_cast<PF_ArbitraryH>(0x5678));
  }
  EXPECT_EQ(host.totalLockCalls(), 0);
  EXPECT_EQ(host.utilsNewHandleCalls + host.suiteNewHandleCalls, 0);
}

TEST_F(CurveCallbacks, UnflattenWithoutMemoryStoresNull) {
  host.failNewHandle = true;
  const AppearanceCurve curve = sampleCurve();
  PF_ArbitraryH restored = reinterpret_cast<PF_ArbitraryH>(0x5678);
  PF_ArbParamsExtra unflatten = selector(PF_Arbitrary_UNFLATTEN_FUNC);
  unflatten.u.unflatten_func_params = {curveRefcon(), 32, &curve, &restored};
  EXPECT_EQ(call(unflatten), PF_Err_NONE);
  EXPECT_EQ(restored, nullptr);
}

// A handle that cannot be filled is not handed to the host: it would hold an undefined curve.
TEST_F(CurveCallbacks, UnflattenWhoseLockFailsDisposesTheHandleAndStoresNull) {
  host.failLockOfNewHandles = true;
  const AppearanceCurve curve = sampleCurve();
  PF_ArbitraryH restored = reinterpret_cast<PF_ArbitraryH>(0x5678);
  PF_ArbParamsExtra unflatten = selector(PF_Arbitrary_UNFLATTEN_FUNC);
  unflatten.u.unflatten_func_params = {curveRefcon(), 32, &curve, &restored};
  EXPECT_EQ(call(unflatten), PF_Err_NONE);
  EXPECT_EQ(restored, nullptr);
  ASSERT_EQ(host.disposedHandles.size(), 1u);
  EXPECT_TRUE(host.handleRecord(host.disposedHandles[0]).disposed);
}

TEST_F(CurveCallbacks, CompareIsBytewise) {
  AppearanceCurve negativeZero = defaultCurve();
  negativeZero.p0.x = -0.0f;
  AppearanceCurve moved = defaultCurve();
  moved.p2.y = 0.8500001f;
  AppearanceCurve lastDiffers = defaultCurve();
  lastDiffers.p3.y = 0.999f;
  struct Case {
    const char* name;
    AppearanceCurve a, b;
    PF_ArbCompareResult expected;
  };
  const Case cases[] = {
      {"identical", sampleCurve(), sampleCurve(), PF_ArbCompare_EQUAL},
      {"zero sign", defaultCurve(), negativeZero, PF_ArbCompare_NOT_EQUAL},
      {"one ulp", defaultCurve(), moved, PF_ArbCompare_NOT_EQUAL},
      {"last coordinate", defaultCurve(), lastDiffers, PF_ArbCompare_NOT_EQUAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PF_ArbParamsExtra extra = selector(PF_Arbitrary_COMPARE_FUNC);
    auto result = static_cast<PF_ArbCompareResult>(-1);
    extra.u.compare_func_params = {nullptr, host.makeCurveHandle(c.a), host.makeCurveHandle(c.b),
                                   &result};
    EXPECT_EQ(call(extra), PF_Err_NONE);
    EXPECT_EQ(result, c.expected);
  }
}

TEST_F(CurveCallbacks, CompareWithAnUnlockableHandleAnswersEqual) {
  PF_Handle a = host.makeCurveHandle(defaultCurve());
  PF_Handle b = host.makeCurveHandle(sampleCurve());
  host.handleRecord(b).failLock = true;
  PF_ArbParamsExtra extra = selector(PF_Arbitrary_COMPARE_FUNC);
  auto result = static_cast<PF_ArbCompareResult>(-1);
  extra.u.compare_func_params = {nullptr, a, b, &result};
  EXPECT_EQ(call(extra), PF_Err_NONE);
  EXPECT_EQ(result, PF_ArbCompare_EQUAL);
  EXPECT_EQ(host.handleRecord(b).unlockCalls, 1);
}

TEST_F(CurveCallbacks, CopyMakesAnIndependentHandleWithTheSameBytes) {
  PF_Handle source = host.makeCurveHandle(sampleCurve());
  PF_ArbitraryH copy = nullptr;
  PF_ArbParamsExtra extra = selector(PF_Arbitrary_COPY_FUNC);
  extra.u.copy_func_params = {curveRefcon(), source, &copy};
  ASSERT_EQ(call(extra), PF_Err_NONE);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, source);
  EXPECT_TRUE(sameBytes(host.curveIn(copy), sampleCurve()));
  EXPECT_TRUE(sameBytes(host.curveIn(source), sampleCurve()));
}

TEST_F(CurveCallbacks, CopyOfANullOrUnlockableSourceLeavesTheDefault) {
  PF_Handle unlockable = host.makeCurveHandle(sampleCurve());
  host.handleRecord(unlockable).failLock = true;
  for (PF_Handle source : {PF_Handle{nullptr}, unlockable}) {
    PF_ArbitraryH copy = nullptr;
    PF_ArbParamsExtra extra = selector(PF_Arbitrary_COPY_FUNC);
    extra.u.copy_func_params = {curveRefcon(), source, &copy};
    ASSERT_EQ(call(extra), PF_Err_NONE);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(sameBytes(host.curveIn(copy), defaultCurve()));
  }
}

TEST_F(CurveCallbacks, InterpolatesBetweenKeyframes) {
  AppearanceCurve left = defaultCurve();
  AppearanceCurve right = defaultCurve();
  left.p1 = {0.25f, 0.25f};
  right.p1 = {0.5f, 0.75f};
  right.p3.y = 0.5f;
  PF_Handle l = host.makeCurveHandle(left);
  PF_Handle r = host.makeCurveHandle(right);

  struct Case {
    double tF;
    AppearanceCurve expected;
  };
  AppearanceCurve half = defaultCurve();
  half.p1 = {0.375f, 0.5f};
  half.p3.y = 0.75f;
  for (const Case& c : {Case{0.0, left}, Case{1.0, right}, Case{0.5, half}}) {
    SCOPED_TRACE(c.tF);
    PF_ArbitraryH blended = nullptr;
    PF_ArbParamsExtra extra = selector(PF_Arbitrary_INTERP_FUNC);
    extra.u.interp_func_params = {curveRefcon(), l, r, c.tF, &blended};
    ASSERT_EQ(call(extra), PF_Err_NONE);
    ASSERT_NE(blended, nullptr);
    EXPECT_TRUE(sameBytes(host.curveIn(blended), c.expected));
  }
}

TEST_F(CurveCallbacks, InterpolationSkipsTheBlendWhenALockFails) {
  PF_Handle l = host.makeCurveHandle(sampleCurve());
  PF_Handle r = host.makeCurveHandle(sampleCurve());
  host.handleRecord(r).failLock = true;
  PF_ArbitraryH blended = nullptr;
  PF_ArbParamsExtra extra = selector(PF_Arbitrary_INTERP_FUNC);
  extra.u.interp_func_params = {curveRefcon(), l, r, 0.5, &blended};
  ASSERT_EQ(call(extra), PF_Err_NONE);
  EXPECT_TRUE(sameBytes(host.curveIn(blended), defaultCurve()));
}

TEST_F(CurveCallbacks, AllocationFailurePassesOutOfMemoryOn) {
  host.failNewHandle = true;
  PF_Handle source = host.makeCurveHandle(sampleCurve());
  const auto sentinel = reinterpret_cast<PF_ArbitraryH>(0x9abc);
  PF_ArbitraryH out = sentinel;

  PF_ArbParamsExtra made = selector(PF_Arbitrary_NEW_FUNC);
  made.u.new_func_params = {curveRefcon(), &out};
  PF_ArbParamsExtra copy = selector(PF_Arbitrary_COPY_FUNC);
  copy.u.copy_func_params = {curveRefcon(), source, &out};
  PF_ArbParamsExtra interp = selector(PF_Arbitrary_INTERP_FUNC);
  interp.u.interp_func_params = {curveRefcon(), source, source, 0.5, &out};
  for (PF_ArbParamsExtra* extra : {&made, &copy, &interp}) {
    SCOPED_TRACE(extra->which_function);
    EXPECT_EQ(call(*extra), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(out, sentinel);
  }
  EXPECT_EQ(host.totalLockCalls(), 0);
}

TEST_F(CurveCallbacks, ForeignRefconIsRefused) {
  PF_Handle curve = host.makeCurveHandle(sampleCurve());
  void* foreign = reinterpret_cast<void*>(static_cast<uintptr_t>(kCurveRefconTag ^ 1));
  const auto sentinel = reinterpret_cast<PF_ArbitraryH>(0x9abc);
  for (void* refcon : {foreign, static_cast<void*>(nullptr)}) {
    PF_ArbitraryH out = sentinel;
    PF_ArbParamsExtra made = selector(PF_Arbitrary_NEW_FUNC);
    made.u.new_func_params = {refcon, &out};
    PF_ArbParamsExtra dispose = selector(PF_Arbitrary_DISPOSE_FUNC);
    dispose.u.dispose_func_params = {refcon, curve};
    PF_ArbParamsExtra copy = selector(PF_Arbitrary_COPY_FUNC);
    copy.u.copy_func_params = {refcon, curve, &out};
    PF_ArbParamsExtra interp = selector(PF_Arbitrary_INTERP_FUNC);
    interp.u.interp_func_params = {refcon, curve, curve, 0.5, &out};
    for (PF_ArbParamsExtra* extra : {&made, &dispose, &copy, &interp}) {
      SCOPED_TRACE(extra->which_function);
      EXPECT_EQ(call(*extra), PF_Err_INTERNAL_STRUCT_DAMAGED);
      EXPECT_EQ(out, sentinel);
    }
  }
  EXPECT_TRUE(host.disposedHandles.empty());
  EXPECT_EQ(host.suiteNewHandleCalls, 0);
  EXPECT_TRUE(host.acquired.empty());
  EXPECT_EQ(host.totalLockCalls(), 0);
}

TEST_F(CurveCallbacks, DisposeFreesTheHandle) {
  PF_Handle curve = host.makeCurveHandle(sampleCurve());
  PF_ArbParamsExtra extra = selector(PF_Arbitrary_DISPOSE_FUNC);
  extra.u.dispose_func_params = {curveRefcon(), curve};
  EXPECT_EQ(call(extra), PF_Err_NONE);
  ASSERT_EQ(host.disposedHandles.size(), 1u);
  EXPECT_EQ(host.disposedHandles[0], curve);
}

TEST_F(CurveCallbacks, OtherSelectorsDoNothing) {
  for (A_long which : {8, 9, 10, 11, -1, 1000}) {
    PF_ArbParamsExtra extra = selector(static_cast<PF_FunctionSelector>(which));
    EXPECT_EQ(call(extra), PF_Err_NONE) << which;
  }
  EXPECT_TRUE(host.log.empty());
}

}  // namespace
}  // namespace tarnu
