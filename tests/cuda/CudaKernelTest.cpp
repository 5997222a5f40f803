// Single kernels of the CUDA solver with the solver's launch shapes, found by name in the
// embedded image and launched through the emulated driver, as the solver launches them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "solver/CudaDriver.h"
#include "solver/CudaLaunchShapes.h"
#include "tests/cuda/CudaTestUtil.h"

namespace tarnu {
namespace {

using cuda::interior_grid;
using cuda::kRowBlockShape;
using cuda::kTileBlock;
using cuda::LaunchShape;
using cuda::row_grid;
using cuda::splat_grid;

// Device copy of a host array with `margin` guard cells on either side, so that a write
// outside the range a kernel was given shows up.
class GuardedBuffer {
 public:
  static constexpr float kGuard = -777.0f;

  GuardedBuffer(const cuda::DriverApi& api, const std::vector<float>& cells, int margin)
      : api_(api), n_(cells.size()), margin_(margin) {
    std::vector<float> all(n_ + 2 * margin_, kGuard);
    std::copy(cells.begin(), cells.end(), all.begin() + margin_);
    EXPECT_EQ(api_.mem_alloc(&base_, all.size() * sizeof(float)), CUDA_SUCCESS);
    EXPECT_EQ(api_.memcpy_htod_async(base_, all.data(), all.size() * sizeof(float), nullptr),
              CUDA_SUCCESS);
  }
  ~GuardedBuffer() { api_.mem_free(base_); }

  CUdeviceptr get() const { return base_ + margin_ * sizeof(float); }

  std::vector<float> cells() const { return all_cells(margin_, n_); }

  bool guards_intact() const {
    for (float g : all_cells(0, margin_))
      if (g != kGuard) return false;
    for (float g : all_cells(margin_ + n_, margin_))
      if (g != kGuard) return false;
    return true;
  }

 private:
  std::vector<float> all_cells(std::size_t first, std::size_t count) const {
    std::vector<float> out(count);
    EXPECT_EQ(api_.memcpy_dtoh_async(out.data(), base_ + first * sizeof(float),
                                     count * sizeof(float), nullptr),
              CUDA_SUCCESS);
    EXPECT_EQ(api_.stream_synchronize(nullptr), CUDA_SUCCESS);
    return out;
  }

  const cuda::DriverApi& api_;
  std::size_t n_;
  std::size_t margin_;
  CUdeviceptr base_ = 0;
};

class CudaKernelTest : public test::EmulatedGpuTest {
 protected:
  void SetUp() override {
    EmulatedGpuTest::SetUp();
    ASSERT_TRUE(cuda_available());
    session = cuda::session(cuda::load_driver());
    ASSERT_NE(session, nullptr);
    scope.emplace(*session);
    ASSERT_TRUE(scope->ok());
  }
  void TearDown() override {
    scope.reset();
    EmulatedGpuTest::TearDown();
  }

  template <class... A>
  void launch(cuda::Kernel kernel, LaunchShape grid, LaunchShape block, A... args) {
    void* params[] = {&args...};
    EXPECT_EQ(session->api->launch_kernel(session->kernels[kernel], grid.x, grid.y, 1, block.x,
                                          block.y, 1, 0, nullptr, params, nullptr),
              CUDA_SUCCESS);
  }

  const cuda::Session* session = nullptr;
  std::optional<cuda::ContextScope> scope;
};

bool on_ring(int i, int j, int w, int h) { return i == 0 || j == 0 || i == w - 1 || j == h - 1; }

TEST_F(CudaKernelTest, JacobiMirrorsTheLeftNeighbourOfColumnOneAndNeverTouchesTheRing) {
  constexpr int W = 10, H = 9;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Interior column 1 holds 2.0, the rest of the interior 0; the ring holds NaN, so any read
  // of it poisons the result.
  std::vector<float> x(W * H, 0.0f);
  for (int j = 0; j < H; ++j)
    for (int i = 0; i < W; ++i) {
      if (on_ring(i, j, W, H))
        x[i + W * j] = nan;
      else if (i == 1)
        x[i + W * j] = 2.0f;
    }
  constexpr float kRingMark = 7.0f;
  std::vector<float> out(W * H, 0.0f);
  for (int j = 0; j < H; ++j)
    for (int i = 0; i < W; ++i)
      if (on_ring(i, j, W, H)) out[i + W * j] = kRingMark;
  GuardedBuffer dx(*session->api, x, 0), dx0(*session->api, std::vector<float>(W * H, 0.0f), 0),
      dout(*session->api, out, 0);

  // a = 1, c = 4a + 1 = 5, b = 1 (x velocity).
  launch(cuda::k_jacobi, interior_grid(W - 2, H - 2), kTileBlock, dout.get(), dx.get(), dx0.get(),
         1.0f, 1.0f / 5.0f, 1, W, H);

  const std::vector<float> r = dout.cells();
  for (int j = 0; j < H; ++j)
    for (int i = 0; i < W; ++i) {
      const float got = r[i + W * j];
      SCOPED_TRACE(testing::Message() << "cell " << i << "," << j);
      if (on_ring(i, j, W, H)) {
        EXPECT_EQ(got, kRingMark);
      } else if (i == 1) {
        // right 0 + left -2 + lower 2 + upper 2 (rows 1 and H-2 mirror themselves, +2 for b=1).
        EXPECT_FLOAT_EQ(got, 2.0f / 5.0f);
      } else if (i == 2) {
        EXPECT_FLOAT_EQ(got, 2.0f / 5.0f);
      } else {
        EXPECT_EQ(got, 0.0f);
      }
    }
}

TEST_F(CudaKernelTest, JacobiNegatesTheRowMirrorForTheYVelocity) {
  constexpr int W = 9, H = 10;
  std::vector<float> x(W * H, 0.0f);
  for (int i = 1; i < W - 1; ++i) x[i + W * 1] = 2.0f;
  GuardedBuffer dx(*session->api, x, 0), dx0(*session->api, std::vector<float>(W * H, 1.0f), 0),
      dout(*session->api, std::vector<float>(W * H, 0.0f), 0);
  launch(cuda::k_jacobi, interior_grid(W - 2, H - 2), kTileBlock, dout.get(), dx.get(), dx0.get(),
         0.5f, 1.0f / 3.0f, 2, W, H);
  const std::vector<float> r = dout.cells();
  // Row 1, inner column: left 2 + right 2 + lower 0 + upper -2 = 2; (2*0.5 + 1)/3.
  EXPECT_FLOAT_EQ(r[4 + W * 1], (2.0f * 0.5f + 1.0f) / 3.0f);
  // Row 1, column 1: left mirrors itself unnegated (b = 2 only flips the rows): 2 + 2 + 0 - 2.
  EXPECT_FLOAT_EQ(r[1 + W * 1], (2.0f * 0.5f + 1.0f) / 3.0f);
  // Row 2 sees row 1 above it: 0 + 0 + 0 + 2.
  EXPECT_FLOAT_EQ(r[4 + W * 2], (2.0f * 0.5f + 1.0f) / 3.0f);
  EXPECT_FLOAT_EQ(r[4 + W * 3], 1.0f / 3.0f);
}

struct SplatCase {
  int cx, cy;
  float radius;
};

class SplatNearCornerTest : public CudaKernelTest,
                            public ::testing::WithParamInterface<SplatCase> {};

// Dye starts above the cap, so every cell the kernel writes ends at exactly 1.0, the cells at
// distance exactly radius (weight 0) included, and every other cell keeps 1.5.
TEST_P(SplatNearCornerTest, WritesOnlyGridCellsWithinTheRadius) {
  constexpr int W = 12, H = 10, kMargin = 4 * W;
  const SplatCase c = GetParam();
  const int R = static_cast<int>(std::ceil(c.radius));
  GuardedBuffer r(*session->api, std::vector<float>(W * H, 1.5f), kMargin);
  GuardedBuffer g(*session->api, std::vector<float>(W * H, 0.0f), kMargin);
  GuardedBuffer b(*session->api, std::vector<float>(W * H, 0.0f), kMargin);
  launch(cuda::k_splat_density, splat_grid(R), kTileBlock, r.get(), g.get(), b.get(), c.cx, c.cy,
         0.0f, 0.5f, -0.25f, c.radius, R, W, H);
  EXPECT_TRUE(r.guards_intact());
  EXPECT_TRUE(g.guards_intact());
  EXPECT_TRUE(b.guards_intact());

  const std::vector<float> red = r.cells(), green = g.cells(), blue = b.cells();
  for (int j = 0; j < H; ++j)
    for (int i = 0; i < W; ++i) {
      SCOPED_TRACE(testing::Message() << "cell " << i << "," << j);
      const int k = i + W * j;
      const double dx = double(i) - c.cx, dy = double(j) - c.cy;
      const double dist = std::sqrt(dx * dx + dy * dy);
      if (dist <= c.radius) {
        const float w = 1.0f - static_cast<float>(dist) / c.radius;
        EXPECT_EQ(red[k], 1.0f);
        EXPECT_NEAR(green[k], 0.5f * w, 1e-6f);
        EXPECT_NEAR(blue[k], -0.25f * w, 1e-6f);
      } else {
        EXPECT_EQ(red[k], 1.5f);
        EXPECT_EQ(green[k], 0.0f);
        EXPECT_EQ(blue[k], 0.0f);
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Corners, SplatNearCornerTest,
                         ::testing::Values(SplatCase{0, 0, 2.0f}, SplatCase{1, 1, 2.5f},
                                           SplatCase{11, 9, 3.0f}, SplatCase{-1, 10, 2.2f},
                                           SplatCase{0, 9, 0.4f}, SplatCase{2147483645, 3, 2.0f}));

TEST_F(CudaKernelTest, CellKernelsLeaveTheSurplusThreadsOfTheLastBlockIdle) {
  constexpr int n = 300;  // one full block of 256 and 44 of the next
  GuardedBuffer r(*session->api, std::vector<float>(n, 1.0f), 256),
      g(*session->api, std::vector<float>(n, 1.0f), 256),
      b(*session->api, std::vector<float>(n, 1.0f), 256);
  GuardedBuffer u(*session->api, std::vector<float>(n, 0.0f), 256),
      v(*session->api, std::vector<float>(n, 0.0f), 256);
  launch(cuda::k_fade, row_grid(n), kRowBlockShape, r.get(), g.get(), b.get(), 0.5f, n);
  launch(cuda::k_add_gravity, row_grid(n), kRowBlockShape, u.get(), v.get(), r.get(), g.get(),
         b.get(), 1.0f, -2.0f, 0.5f, n);
  for (GuardedBuffer* a : {&r, &g, &b, &u, &v}) EXPECT_TRUE(a->guards_intact());
  // m = 1.5 * 0.333 after the fade.
  const float m = (0.5f + 0.5f + 0.5f) * 0.333f;
  for (float x : r.cells()) EXPECT_EQ(x, 0.5f);
  for (float x : u.cells()) EXPECT_FLOAT_EQ(x, m * 0.5f);
  for (float x : v.cells()) EXPECT_FLOAT_EQ(x, -m);
}

// The boundary rule on a grid wider than tall: edge threads past H-2 still write the top and
// bottom rows, and the corners are the means of their ring neighbours.
TEST_F(CudaKernelTest, BoundaryKernelsFollowTheWallRuleOnANonSquareGrid) {
  constexpr int W = 300, H = 9;
  std::vector<float> x(W * H);
  for (int k = 0; k < W * H; ++k) x[k] = static_cast<float>(k % 97) - 40.0f;
  for (int b = 0; b < 3; ++b) {
    GuardedBuffer d(*session->api, x, W);
    launch(cuda::k_set_bnd_edges, row_grid(W), kRowBlockShape, d.get(), b, W, H);
    launch(cuda::k_set_bnd_corners, LaunchShape{}, LaunchShape{}, d.get(), W, H);
    EXPECT_TRUE(d.guards_intact());
    const std::vector<float> q = d.cells();
    const float sr = b == 2 ? -1.0f : 1.0f, sc = b == 1 ? -1.0f : 1.0f;
    for (int i = 1; i < W - 1; ++i) {
      EXPECT_EQ(q[i], sr * x[i + W]) << "b " << b << " column " << i;
      EXPECT_EQ(q[i + W * (H - 1)], sr * x[i + W * (H - 2)]) << "b " << b << " column " << i;
    }
    for (int j = 1; j < H - 1; ++j) {
      EXPECT_EQ(q[W * j], sc * x[1 + W * j]);
      EXPECT_EQ(q[W - 1 + W * j], sc * x[W - 2 + W * j]);
    }
    EXPECT_EQ(q[0], 0.5f * (q[1] + q[W]));
    EXPECT_EQ(q[W - 1 + W * (H - 1)], 0.5f * (q[W - 2 + W * (H - 1)] + q[W - 1 + W * (H - 2)]));
    for (int j = 1; j < H - 1; ++j)
      for (int i = 1; i < W - 1; ++i) ASSERT_EQ(q[i + W * j], x[i + W * j]);
  }
}

}  // namespace
}  // namespace tarnu
