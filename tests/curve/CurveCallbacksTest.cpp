/*
 * Sends arbitrary-data selectors to handleArbitraryCallback against a fake host and checks three
 * things: the returned error, the caller's output slot and the calls the host recorded. A test
 * builds its request with selector, fills the union member that belongs to that selector, and
 * passes it to call. Output slots are preset to sentinel values where a failure is expected, so a
 * stray write shows up. Curves are compared by their bytes, not as numbers. After each test the
 * fixture checks that locks are balanced and suites released, on the error paths too.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "curve/CurveCallbacks.h"
#include "tests/curve/FakeCurveHost.h"

namespace tarnu {
namespace {

using testing::FakeCurveHost;

// Differs from the default curve in every point, so a default handed back by mistake is noticed.
// The negative zero in p1.y is lost by code that normalises values, and only a byte comparison can
// see that.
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

// Stricter than comparing floats: 0.0f and -0.0f are equal as numbers but differ here. It covers
// the whole object, which is the 32 bytes of eight floats.
bool sameBytes(const AppearanceCurve& a, const AppearanceCurve& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// GoogleTest builds a new fixture for each test, so the counters, logs and failure switches of the
// host never carry over from one test to the next.
class CurveCallbacks : public ::testing::Test {
 protected:
  // Takes the request by reference because results come back through the pointers stored inside
  // it. The third callback argument is null, so the handler has to manage without it.
  PF_Err call(PF_ArbParamsExtra& extra) {
    return handleArbitraryCallback(&host.in_data, &host.out_data, nullptr, &extra);
  }
  // Sets only the selector. The caller must then fill the union member matching it, since the
  // handler picks the member to read by which_function.
  static PF_ArbParamsExtra selector(PF_FunctionSelector which) {
    PF_ArbParamsExtra extra{};
    extra.which_function = which;
    return extra;
  }

  // Runs after every test, including those that inject failures, so an error path that leaves a
  // handle locked or a suite acquired fails here even when the test itself does not look for it.
  void TearDown() override {
    host.expectLocksBalanced();
    host.expectSuitesReleased();
  }

  FakeCurveHost host;
};

// The refcon is a number carried in a pointer, so it is compared as an integer and must not be
// dereferenced.
TEST_F(CurveCallbacks, RefconCarriesTheTag) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(curveRefcon()), kCurveRefconTag);
}

// A new curve must be allocated through the handle suite and not through the utility callbacks,
// which the unflatten test expects instead.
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
  // A balance of zero would also fit a suite that was never acquired. The log entry proves it was
  // acquired once and then given back.
  EXPECT_EQ(host.count(std::string("Acquire ") + kPFHandleSuite), 1);
}

// Covers the two ways of failing: no handle at all, and a handle that cannot be locked. The
// made-up address 0x1234 is only compared, and its survival shows that the output slot is written
// on success alone.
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
  // The lock was tried exactly once on the block that was then disposed of, so the failure is not
  // retried.
  EXPECT_EQ(host.handleRecord(host.disposedHandles[0]).lockCalls, 1);
}

// Calls newCurveHandle directly, because a missing suite is reported by throwing a PF_Err and not
// by a return value. A caller therefore has to handle both forms of failure.
TEST_F(CurveCallbacks, MissingHandleSuiteThrowsBadCallbackParam) {
  host.refusedSuites.insert(kPFHandleSuite);
  PF_ArbitraryH made = nullptr;
  try {
    newCurveHandle(&host.in_data, &made);
    // FAIL records the failure and leaves the test, so the check after the handler is reached only
    // when the exception was thrown and caught.
    FAIL() << "no exception";
  } catch (PF_Err err) {
    EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
  }
  EXPECT_EQ(made, nullptr);
}

// Both the refcon and the curve handle are null, so the size must be given without checking the
// tag or reading a curve.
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
  // The fill pattern makes any byte that flattening leaves unwritten differ from the original.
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
  // Unflattening allocates through the utility callbacks, unlike creating a new curve, and makes a
  // single handle.
  EXPECT_EQ(host.utilsNewHandleCalls, 1);
  EXPECT_TRUE(sameBytes(host.curveIn(restored), original));
}

// Only a size of exactly 32 is accepted. A larger buffer such as 33 or 64 is turned down just like
// a short one, and the call still reports no error.
TEST_F(CurveCallbacks, WrongBufferSizesDoNothing) {
  PF_Handle source = host.makeCurveHandle(sampleCurve());
  for (A_u_long size : {0u, 16u, 31u, 33u, 64u}) {
    SCOPED_TRACE(size);
    // As large as the biggest size tried, so a write that wrongly trusted the given size would
    // stay inside the array and be found by the check below.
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
  // The size has to be checked first: a handler that locked the source or allocated a result
  // before looking at the size would fail here.
  EXPECT_EQ(host.totalLockCalls(), 0);
  EXPECT_EQ(host.utilsNewHandleCalls + host.suiteNewHandleCalls, 0);
}

TEST_F(CurveCallbacks, CompareIsBytewise) {
  AppearanceCurve negativeZero = defaultCurve();
  // Equal to the default as a number, but its sign bit differs, so the two must not compare as
  // equal.
  negativeZero.p0.x = -0.0f;
  AppearanceCurve moved = defaultCurve();
  // 0.85f is stored as about 0.85000002, and this literal rounds to the next float, about
  // 0.85000008. A comparison with a tolerance would miss the step.
  moved.p2.y = 0.8500001f;
  AppearanceCurve lastDiffers = defaultCurve();
  // Changes only the last of the eight floats, which catches a comparison that stops early.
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
    // Starts at a value that no case expects, so a result that was never written fails.
    auto result = static_cast<PF_ArbCompareResult>(-1);
    extra.u.compare_func_params = {nullptr, host.makeCurveHandle(c.a), host.makeCurveHandle(c.b),
                                   &result};
    EXPECT_EQ(call(extra), PF_Err_NONE);
    EXPECT_EQ(result, c.expected);
  }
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

// A value without a curve copies as the default curve.
TEST_F(CurveCallbacks, CopyOfANullSourceIsTheDefault) {
  PF_ArbitraryH copy = nullptr;
  PF_ArbParamsExtra extra = selector(PF_Arbitrary_COPY_FUNC);
  extra.u.copy_func_params = {curveRefcon(), nullptr, &copy};
  ASSERT_EQ(call(extra), PF_Err_NONE);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(sameBytes(host.curveIn(copy), defaultCurve()));
}

// A callback that cannot read the curve it is given, or make the one it is asked for, says so:
// no default, unwritten buffer or null handle is handed out as if it were the data. The handles
// it made are disposed of, and only locks that yielded a block are given back (TearDown).
TEST_F(CurveCallbacks, EachCallbackThatCannotReadOrMakeItsCurveReportsOutOfMemory) {
  const auto sentinel = reinterpret_cast<PF_ArbitraryH>(0x9abc);
  const AppearanceCurve stored = sampleCurve();
  struct Case {
    const char* name;
    PF_FunctionSelector which;
    bool unlockableArgument;  // else the handles the callback makes fail
    bool failAllocation;
  };
  // Three kinds of failure are set up by the two flags: an argument that cannot be locked, an
  // allocation that fails, and, with both flags false, a new handle that is made but cannot be
  // locked.
  const Case cases[] = {
      {"flatten, lock fails", PF_Arbitrary_FLATTEN_FUNC, true, false},
      {"unflatten, allocation fails", PF_Arbitrary_UNFLATTEN_FUNC, false, true},
      {"unflatten, lock fails", PF_Arbitrary_UNFLATTEN_FUNC, false, false},
      {"compare, lock fails", PF_Arbitrary_COMPARE_FUNC, true, false},
      {"copy, source lock fails", PF_Arbitrary_COPY_FUNC, true, false},
      {"interpolate, keyframe lock fails", PF_Arbitrary_INTERP_FUNC, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case switched on, so that both argument handles are made with the
    // failures off. The switches are set again only afterwards.
    host.failLockOfNewHandles = false;
    host.failNewHandle = false;
    PF_Handle readable = host.makeCurveHandle(stored);
    PF_Handle unreadable = host.makeCurveHandle(stored);
    host.handleRecord(unreadable).failLock = c.unlockableArgument;
    // For "unflatten, lock fails" both flags are false, which gives true. For "unflatten,
    // allocation fails" it stays false, so that the two causes are tested apart.
    host.failLockOfNewHandles = !c.unlockableArgument && !c.failAllocation;
    host.failNewHandle = c.failAllocation;

    unsigned char buffer[32];
    std::memset(buffer, 0xEE, sizeof buffer);
    PF_ArbitraryH out = sentinel;
    auto result = static_cast<PF_ArbCompareResult>(-1);
    PF_ArbParamsExtra extra = selector(c.which);
    switch (c.which) {
      case PF_Arbitrary_FLATTEN_FUNC:
        extra.u.flatten_func_params = {nullptr, unreadable, 32, buffer};
        break;
      case PF_Arbitrary_UNFLATTEN_FUNC:
        // The curve object itself serves as the flat data, since the flat form is its 32 bytes
        // unchanged.
        extra.u.unflatten_func_params = {nullptr, 32, &stored, &out};
        break;
      case PF_Arbitrary_COMPARE_FUNC:
        // The readable handle comes first, so a lock may already be held when the second one fails
        // and must still be released.
        extra.u.compare_func_params = {nullptr, readable, unreadable, &result};
        break;
      case PF_Arbitrary_COPY_FUNC:
        extra.u.copy_func_params = {curveRefcon(), unreadable, &out};
        break;
      default:
        extra.u.interp_func_params = {curveRefcon(), readable, unreadable, 0.5, &out};
        break;
    }
    EXPECT_EQ(call(extra), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(out, sentinel);
    for (unsigned char b : buffer) ASSERT_EQ(b, 0xEE);
    // Not known to be equal: a host reading it despite the error renders again.
    if (c.which == PF_Arbitrary_COMPARE_FUNC) {
      EXPECT_EQ(result, PF_ArbCompare_NOT_EQUAL);
    }
    // No handle allocated by the callback may outlive the error, while the caller's own readable
    // handle keeps its curve.
    EXPECT_EQ(host.liveModuleHandles(), 0);
    EXPECT_TRUE(sameBytes(host.curveIn(readable), stored));
  }
}

// The coordinates that change are exact in binary, so even the midpoint can be compared by bytes:
// 0.25 and 0.5 give 0.375, 0.25 and 0.75 give 0.5, 1 and 0.5 give 0.75.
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
  // Copy and interpolation must allocate their result before locking any input, or a lock would be
  // counted here.
  EXPECT_EQ(host.totalLockCalls(), 0);
}

// These four selectors insist on the tag, whereas flatten, unflatten, flat size and compare are
// called with a null refcon in other tests and must work.
TEST_F(CurveCallbacks, ForeignRefconIsRefused) {
  PF_Handle curve = host.makeCurveHandle(sampleCurve());
  // Flipping the lowest bit gives the nearest wrong value, so a loose check of the tag would let
  // it through.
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
  // The tag must be tested before anything else happens: no handle is freed, no suite acquired and
  // no curve locked.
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

// Unhandled selector numbers count as success, and the empty log shows that the host is not called
// for them.
TEST_F(CurveCallbacks, OtherSelectorsDoNothing) {
  for (A_long which : {8, 9, 10, 11, -1, 1000}) {
    PF_ArbParamsExtra extra = selector(static_cast<PF_FunctionSelector>(which));
    EXPECT_EQ(call(extra), PF_Err_NONE) << which;
  }
  EXPECT_TRUE(host.log.empty());
}

}  // namespace
}  // namespace tarnu
