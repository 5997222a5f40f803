#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "shade/BloomField.h"

namespace tarnu {
namespace {

// Dye arrays of a finished run, and the view of them that the bloom field reads.
struct Dye {
  Dye(int32_t w, int32_t h) : width(w), height(h) {
    for (auto& c : dye) c.assign(w > 0 && h > 0 ? static_cast<size_t>(w * h) : 0u, 0.0f);
  }
  DyeGrid grid() const {
    const auto at = [](const std::vector<float>& c) { return c.empty() ? nullptr : c.data(); };
    return {width, height, at(dye[0]), at(dye[1]), at(dye[2])};
  }
  int32_t width;
  int32_t height;
  std::vector<float> dye[3];
};

// On a single row the vertical pass only multiplies by the kernel's sum, so an impulse in the
// middle of the row comes back as the normalised kernel itself.
std::vector<float> kernelOf(float radius, int taps) {
  const int w = 4 * taps + 1;
  std::vector<float> row(w, 0.0f), scratch;
  row[w / 2] = 1.0f;
  gaussianBlur(row, scratch, w, 1, radius);
  return std::vector<float>(row.begin() + w / 2 - taps / 2, row.begin() + w / 2 + taps / 2 + 1);
}

TEST(GaussianBlur, NormalisedKernels) {
  const std::vector<float> small = kernelOf(0.06f, 5);
  EXPECT_EQ(small[0], 0.0f);  // three taps only
  EXPECT_NEAR(small[1], 0.01633f, 5e-6f);
  EXPECT_NEAR(small[2], 0.96734f, 5e-6f);
  EXPECT_NEAR(small[3], 0.01633f, 5e-6f);
  EXPECT_EQ(small[4], 0.0f);

  const std::vector<float> three = kernelOf(3.0f, 9);
  EXPECT_EQ(three[0], 0.0f);
  EXPECT_NEAR(three[4], 0.39905f, 5e-6f);
  EXPECT_GT(three[1], 0.0f);  // r = 3
  EXPECT_NEAR(std::accumulate(three.begin(), three.end(), 0.0f), 1.0f, 1e-6f);

  const std::vector<float> twelve = kernelOf(12.0f, 27);
  EXPECT_EQ(twelve[0], 0.0f);
  EXPECT_GT(twelve[1], 0.0f);  // r = 12
  EXPECT_NEAR(twelve[13], 0.09991f, 5e-6f);
  EXPECT_NEAR(twelve[13 - 4] / twelve[13], std::exp(-16.0f / 32.0f), 1e-5f);  // sigma 4
}

TEST(GaussianBlur, ConstantFieldStaysConstant) {
  for (float radius : {0.06f, 3.0f, 12.0f, 64.0f}) {
    std::vector<float> data(23 * 17, 0.75f), scratch;
    gaussianBlur(data, scratch, 23, 17, radius);
    for (float v : data) ASSERT_NEAR(v, 0.75f, 1e-6f) << radius;
  }
}

TEST(GaussianBlur, CornerRepeatsTheBorder) {
  const int w = 16, h = 12;
  std::vector<float> data(w * h, 0.0f), scratch;
  data[0] = 1.0f;
  gaussianBlur(data, scratch, w, h, 3.0f);
  const float total = std::accumulate(data.begin(), data.end(), 0.0f);
  // Along one axis the corner cell feeds output x through every tap k <= -x, so the mass is
  // sum over k <= 0 of w[k] (1 - k) per axis, above 1 instead of below.
  const std::vector<float> k = kernelOf(3.0f, 7);
  const float axis = k[3] + 2 * k[2] + 3 * k[1] + 4 * k[0];
  EXPECT_GT(axis, 1.0f);
  EXPECT_NEAR(total, axis * axis, 1e-5f);
  EXPECT_GT(data[0], data[1]);
  EXPECT_FLOAT_EQ(data[1], data[w]);
  EXPECT_EQ(data[w * h - 1], 0.0f);  // beyond the three-cell reach
}

TEST(GaussianBlur, SameResultForAnyThreadCount) {
  const int w = 41, h = 29;
  std::vector<float> input(w * h);
  for (int i = 0; i < w * h; ++i) input[i] = static_cast<float>((i * 7919) % 101) / 101.0f;
  const int saved = omp_get_max_threads();
  std::vector<std::vector<float>> results;
  for (int threads : {1, 2, 3}) {
    omp_set_num_threads(threads);
    std::vector<float> data = input, scratch;
    gaussianBlur(data, scratch, w, h, 5.5f);
    results.push_back(data);
  }
  omp_set_num_threads(saved);
  EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), w * h * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(results[0].data(), results[2].data(), w * h * sizeof(float)), 0);
}

TEST(BuildBloomField, BloomOnlyAboveTheThreshold) {
  Dye run(8, 6);
  run.dye[0][20] = 1.0f;
  run.dye[1][20] = 0.5f;
  BloomField off;
  buildBloomField(off, run.grid(), 0.05f, false);
  EXPECT_FALSE(off.hasBloom);
  EXPECT_TRUE(off.bloom.empty());
  EXPECT_FALSE(off.hasEdge);
  EXPECT_TRUE(off.edge.empty());
  EXPECT_EQ(off.red, run.dye[0].data());
  EXPECT_EQ(off.green, run.dye[1].data());
  EXPECT_EQ(off.blue, run.dye[2].data());

  BloomField on;
  buildBloomField(on, run.grid(), 0.06f, false);
  ASSERT_TRUE(on.hasBloom);
  ASSERT_EQ(on.bloom.size(), 48u);
  // Luminance (1 + 0.5 + 0) * 0.333 spread by the three-tap kernel in both directions.
  EXPECT_NEAR(on.bloom[20], 1.5f * 0.333f * 0.96734f * 0.96734f, 1e-5f);
  EXPECT_NEAR(on.bloom[21], 1.5f * 0.333f * 0.96734f * 0.01633f, 1e-6f);
  EXPECT_EQ(on.bloom[22], 0.0f);
}

TEST(BuildBloomField, EdgeOfConstantAndRampDye) {
  const int w = 10, h = 5;
  Dye flat(w, h);
  for (auto& c : flat.dye) c.assign(w * h, 0.4f);
  BloomField f;
  buildBloomField(f, flat.grid(), 0.0f, true);
  ASSERT_TRUE(f.hasEdge);
  EXPECT_FALSE(f.hasBloom);
  for (float v : f.edge) EXPECT_EQ(v, 0.0f);

  // Each channel rises by 0.1 per column, so the luminance rises by a = 0.3 * 0.333.
  Dye ramp(w, h);
  for (auto& c : ramp.dye)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) c[y * w + x] = 0.1f * x;
  BloomField r;
  buildBloomField(r, ramp.grid(), 0.0f, true);
  const float a = 0.3f * 0.333f;
  for (int y = 0; y < h; ++y) {
    EXPECT_NEAR(r.edge[y * w + 0], a / 2, 1e-6f) << y;
    EXPECT_NEAR(r.edge[y * w + 4], a, 1e-6f) << y;
    EXPECT_NEAR(r.edge[y * w + w - 1], a / 2, 1e-6f) << y;
  }
}

TEST(BuildBloomField, NoGridsWithoutAValidSolverGrid) {
  Dye empty(0, 0);
  BloomField f;
  buildBloomField(f, empty.grid(), 12.0f, true);
  EXPECT_EQ(f.gw, 0);
  EXPECT_FALSE(f.hasBloom);
  EXPECT_FALSE(f.hasEdge);
  EXPECT_TRUE(f.bloom.empty());
  EXPECT_TRUE(f.edge.empty());
}

TEST(BuildBloomField, NoGridsWhenAChannelIsMissing) {
  Dye run(6, 4);
  DyeGrid view = run.grid();
  view.green = nullptr;
  BloomField f;
  buildBloomField(f, view, 3.0f, true);
  EXPECT_FALSE(f.hasBloom);
  EXPECT_FALSE(f.hasEdge);
  EXPECT_TRUE(f.bloom.empty());
  EXPECT_TRUE(f.edge.empty());
}

}  // namespace
}  // namespace tarnu
