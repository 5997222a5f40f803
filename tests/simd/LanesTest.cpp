// The lane types against the one-lane Scalar, the lane sine against fmath::sin, the transposes,
// and the detection of the lane sets.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "model/FloatMath.h"
#include "simd/Features.h"
#include "simd/Scalar.h"
#include "tests/simd/WideLanes.h"

// Takes simd::Scalar as the reference and holds the wide lane sets to its bits. The templates of
// LaneOps.h are instantiated here for the scalar, while the wide instances are reached through the
// functions of WideLanes.h. supportedWideSets() puts those in a table, so the tests loop over sets
// without naming a lane type. The macro has to be defined before LaneOps.h is included, because
// that header puts it on its templates. The last tests check which set the detection picks.
#define TARNU_LANES_INLINE inline
#include "tests/simd/LaneOps.h"

namespace tarnu::test {
namespace {

using LaneOpsFn = void (*)(const float*, const float*, uint32_t*, int);

// The entry points of one wide set, as plain function pointers so that this source needs none of
// its vector types.
struct WideSet {
  simd::Isa isa;
  LaneOpsFn ops;
  void (*sines)(const float*, float*, int);
  void (*transpose)(float*);
  // Also the side of the matrix that transpose works on: 8 lanes mean 64 floats.
  int lanes;
};

// The guard keeps out references to functions that exist on x86 only; elsewhere the list is empty.
std::vector<WideSet> supportedWideSets() {
  std::vector<WideSet> sets;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  // Asked before the pointers are handed out, as running these instructions on a processor without
  // them would fault.
  if (simd::supported(simd::Isa::kAvx2)) {
    sets.push_back({simd::Isa::kAvx2, laneOpsAvx2, laneSinesAvx2, transposeAvx2, 8});
  }
  if (simd::supported(simd::Isa::kAvx512)) {
    sets.push_back({simd::Isa::kAvx512, laneOpsAvx512, laneSinesAvx512, transposeAvx512, 16});
  }
#endif
  return sets;
}

// Every pair of special and ordinary values: zeros, denormals, halves, integers beyond a
// truncation's range, infinities and NaN, padded to whole groups of sixteen.
void operandPairs(std::vector<float>& a, std::vector<float>& b) {
  const float inf = std::numeric_limits<float>::infinity();
  // 2147483520 is the largest float below 2^31 and -2147483648 is exactly INT32_MIN, so the two
  // sit just inside the range of a truncation; 3e9 and 1e30 lie outside.
  const float values[] = {
      0.0f,  -0.0f,         1e-40f,         -1e-40f, 0.5f,  -0.5f,
      1.5f,  -2.5f,         3.75f,          1.0f,    -1.0f, 3e9f,
      -3e9f, 2147483520.0f, -2147483648.0f, inf,     -inf,  std::numeric_limits<float>::quiet_NaN(),
      7.0f,  1e30f};
  for (const float x : values) {
    for (const float y : values) {
      a.push_back(x);
      b.push_back(y);
    }
  }
  // The 20 values give 400 pairs, already 25 groups of sixteen, so nothing is added now. A 21st
  // value would make 441 pairs, padded to 448.
  while (a.size() % 16 != 0) {
    a.push_back(0.25f);
    b.push_back(-0.75f);
  }
}

TEST(Lanes, EveryWideSetGivesTheScalarsBitsForEveryOperation) {
  std::vector<float> a, b;
  operandPairs(a, b);
  const int n = static_cast<int>(a.size());
  std::vector<uint32_t> expected(static_cast<size_t>(n) * kLaneOps);
  laneOps<simd::Scalar>(a.data(), b.data(), expected.data(), n);
  // The scalar's own bits where they are known by hand: x86's min and max give the second operand
  // on NaN, and a truncation out of range gives INT32_MIN.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  uint32_t one[kLaneOps];
  const float one_a[] = {nan};
  const float one_b[] = {2.0f};
  laneOps<simd::Scalar>(one_a, one_b, one, 1);
  // Results 4 and 5 are min and max. Result 12 is the truncation, the first integer operation
  // after the twelve float ones.
  EXPECT_EQ(one[4], std::bit_cast<uint32_t>(2.0f));
  EXPECT_EQ(one[5], std::bit_cast<uint32_t>(2.0f));
  EXPECT_EQ(one[12], 0x80000000u);

  const std::vector<WideSet> sets = supportedWideSets();
  // Placed after the scalar's own checks, so those run on any processor.
  if (sets.empty()) GTEST_SKIP() << "no wide lane set on this processor";
  for (const WideSet& set : sets) {
    std::vector<uint32_t> got(expected.size());
    set.ops(a.data(), b.data(), got.data(), n);
    for (int i = 0; i < n; ++i) {
      for (int op = 0; op < kLaneOps; ++op) {
        // Results are grouped by value: operation 5 of value 3 is word 3 * 20 + 5 = 65.
        const size_t at = static_cast<size_t>(i) * kLaneOps + op;
        // Words are compared, not floats, because NaN differs from itself and -0 equals +0 as
        // floats.
        ASSERT_EQ(got[at], expected[at])
            << simd::name(set.isa) << " operation " << op << " of " << a[i] << " and " << b[i];
      }
    }
  }
}

TEST(Lanes, TheSineOfEveryLaneSetIsFmathSin) {
  // Every 97th float from 0 to 4, and every float around the reduction's boundaries.
  std::vector<float> x;
  // The bits of non-negative floats rise with their value, so counting bits walks the floats in
  // order, about 11 million of them here.
  for (uint32_t bits = 0; bits < std::bit_cast<uint32_t>(4.0f); bits += 97) {
    x.push_back(std::bit_cast<float>(bits));
  }
  for (const float edge : {0.78539816f, 1.0f, 2.0f, 3.14159f, 1.5707964f}) {
    const uint32_t at = std::bit_cast<uint32_t>(edge);
    for (uint32_t bits = at - 2000; bits <= at + 2000; ++bits) {
      // sinUpTo4 takes values below 4 only, which matters if an edge close to 4 is added.
      if (std::bit_cast<float>(bits) < 4.0f) x.push_back(std::bit_cast<float>(bits));
    }
  }
  while (x.size() % 16 != 0) x.push_back(0.0f);
  const int n = static_cast<int>(x.size());
  std::vector<float> scalar(x.size());
  laneSines<simd::Scalar>(x.data(), scalar.data(), n);
  for (int i = 0; i < n; ++i) {
    // Ties the scalar to fmath::sin first; the wide sets are then compared with the scalar, and so
    // with fmath::sin too.
    ASSERT_EQ(std::bit_cast<uint32_t>(scalar[i]), std::bit_cast<uint32_t>(fmath::sin(x[i])));
  }
  for (const WideSet& set : supportedWideSets()) {
    std::vector<float> got(x.size());
    set.sines(x.data(), got.data(), n);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(scalar[i]))
          << simd::name(set.isa) << " sin(" << x[i] << ")";
    }
  }
}

TEST(Lanes, TransposeSwapsRowsAndColumns) {
  for (const WideSet& set : supportedWideSets()) {
    const int l = set.lanes;
    std::vector<float> m(static_cast<size_t>(l * l));
    // Each element holds its own index, so a misplaced one tells where it came from. With 8 lanes,
    // row 1 column 2 starts as 10 and must end as 2 * 8 + 1 = 17.
    for (int k = 0; k < l * l; ++k) m[static_cast<size_t>(k)] = static_cast<float>(k);
    set.transpose(m.data());
    for (int r = 0; r < l; ++r) {
      for (int c = 0; c < l; ++c) {
        ASSERT_EQ(m[static_cast<size_t>(r * l + c)], static_cast<float>(c * l + r))
            << simd::name(set.isa) << " row " << r << " column " << c;
      }
    }
  }
}

TEST(Features, TheBestSetIsSupportedAndAVX512ComesWithAVX2) {
  EXPECT_TRUE(simd::supported(simd::best()));
  EXPECT_TRUE(simd::supported(simd::Isa::kScalar));
  if (simd::supported(simd::Isa::kAvx512)) {
    EXPECT_TRUE(simd::supported(simd::Isa::kAvx2));
    EXPECT_EQ(simd::best(), simd::Isa::kAvx512);
  }
}

// Run with glibc.cpu.hwcaps masks (see CMakeLists.txt): what glibc takes away, no lane path uses.
TEST(Features, AMaskedInstructionSetIsNotChosen) {
  // getenv gives null when the variable is unset, and a std::string must not be built from null.
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  const std::string mask = tunables != nullptr ? tunables : "";
  // Looked for first, so a mask naming both sets lands here. The scalar is expected even on an
  // AVX-512 processor, since AVX-512 is not to be chosen without AVX2.
  if (mask.find("-AVX2") != std::string::npos) {
    EXPECT_EQ(simd::best(), simd::Isa::kScalar);
    EXPECT_FALSE(simd::supported(simd::Isa::kAvx2));
  } else if (mask.find("-AVX512F") != std::string::npos) {
    // Does not say which set is best, as that may be AVX2 or the scalar, depending on the
    // processor.
    EXPECT_NE(simd::best(), simd::Isa::kAvx512);
    EXPECT_FALSE(simd::supported(simd::Isa::kAvx512));
  } else {
    GTEST_SKIP() << "no instruction set masked";
  }
}

}  // namespace
}  // namespace tarnu::test
