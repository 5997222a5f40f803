#include "render/EmitterSources.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "model/FloatMath.h"
#include "solver/CoreBudget.h"

namespace tarnu {

namespace {

constexpr float kOpaqueAlpha = 0.05f;
// Cells of a row summed side by side in the analysis.
constexpr int32_t kLanes = 8;

size_t cellCount(int32_t width, int32_t height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

// The per-cell emission angle (flowNoise): a slowly varying noise worth up to two full turns
// plus a fine wobble. It depends on the cell position only.
float flowNoise(int32_t x, int32_t y) {
  const float fx = static_cast<float>(x);
  const float fy = static_cast<float>(y);
  const float coarse = latticeNoise(fx * 0.0078125f, fy * 0.0078125f);
  const float fine = latticeNoise(fx * 0.03125f + 37.0f, fy * 0.03125f + 91.0f);
  return fine * 1.5f + coarse * 12.566371f;
}

// The five window sums of kLanes neighbouring cells. Each lane adds in the same order as a
// lone cell would, with separate multiplies and adds, so SIMD and scalar give the same bits.
#if defined(__SSE2__) || defined(_M_X64)
class LaneSums {
 public:
  void add(float k, const float* weight, const float* red, const float* green, const float* blue,
           const float* cosAngle, const float* sinAngle) {
    const __m128 kv = _mm_set1_ps(k);
    for (int h = 0; h < 2; ++h) {
      const int o = 4 * h;
      const __m128 w = _mm_mul_ps(_mm_loadu_ps(weight + o), kv);
      red_[h] = _mm_add_ps(red_[h], _mm_mul_ps(w, _mm_loadu_ps(red + o)));
      green_[h] = _mm_add_ps(green_[h], _mm_mul_ps(w, _mm_loadu_ps(green + o)));
      blue_[h] = _mm_add_ps(blue_[h], _mm_mul_ps(w, _mm_loadu_ps(blue + o)));
      x_[h] = _mm_add_ps(x_[h], _mm_mul_ps(kv, _mm_loadu_ps(cosAngle + o)));
      y_[h] = _mm_add_ps(y_[h], _mm_mul_ps(kv, _mm_loadu_ps(sinAngle + o)));
    }
  }
  void store(float* red, float* green, float* blue, float* x, float* y) const {
    for (int h = 0; h < 2; ++h) {
      _mm_storeu_ps(red + 4 * h, red_[h]);
      _mm_storeu_ps(green + 4 * h, green_[h]);
      _mm_storeu_ps(blue + 4 * h, blue_[h]);
      _mm_storeu_ps(x + 4 * h, x_[h]);
      _mm_storeu_ps(y + 4 * h, y_[h]);
    }
  }

 private:
  static_assert(kLanes == 8);
  __m128 red_[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
  __m128 green_[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
  __m128 blue_[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
  __m128 x_[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
  __m128 y_[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
};
#else
class LaneSums {
 public:
  void add(float k, const float* weight, const float* red, const float* green, const float* blue,
           const float* cosAngle, const float* sinAngle) {
    for (int32_t lane = 0; lane < kLanes; ++lane) {
      const float w = weight[lane] * k;
      red_[lane] += w * red[lane];
      green_[lane] += w * green[lane];
      blue_[lane] += w * blue[lane];
      x_[lane] += k * cosAngle[lane];
      y_[lane] += k * sinAngle[lane];
    }
  }
  void store(float* red, float* green, float* blue, float* x, float* y) const {
    std::copy(red_, red_ + kLanes, red);
    std::copy(green_, green_ + kLanes, green);
    std::copy(blue_, blue_ + kLanes, blue);
    std::copy(x_, x_ + kLanes, x);
    std::copy(y_, y_ + kLanes, y);
  }

 private:
  float red_[kLanes] = {}, green_[kLanes] = {}, blue_[kLanes] = {}, x_[kLanes] = {},
        y_[kLanes] = {};
};
#endif

}  // namespace

float latticeHash(int32_t a, int32_t b) {
  uint32_t k = (static_cast<uint32_t>(a) * 2654435761u) ^ (static_cast<uint32_t>(b) * 2246822519u);
  k ^= k >> 16;
  k *= 2146121005u;
  k ^= k >> 15;
  k *= 2221713035u;
  k ^= k >> 16;
  return static_cast<float>(k) * 2.3283064e-10f;
}

float latticeNoise(float px, float py) {
  const int32_t ix = static_cast<int32_t>(std::floor(px));
  const int32_t iy = static_cast<int32_t>(std::floor(py));
  const float fx = px - static_cast<float>(ix);
  const float fy = py - static_cast<float>(iy);
  const float sx = (3.0f - 2.0f * fx) * (fx * fx);
  const float sy = (3.0f - 2.0f * fy) * (fy * fy);
  const float h00 = latticeHash(ix, iy);
  const float h10 = latticeHash(ix + 1, iy);
  const float h01 = latticeHash(ix, iy + 1);
  const float h11 = latticeHash(ix + 1, iy + 1);
  const float p = h00 + (h10 - h00) * sx;
  const float q = h01 + (h11 - h01) * sx;
  return p + (q - p) * sy;
}

void readLayerToGrid(const LayerView* layer, int32_t gridWidth, int32_t gridHeight,
                     std::vector<float>& sourceImage) {
  if (gridWidth < 1 || gridHeight < 1) {
    sourceImage.clear();
    return;
  }
  sourceImage.assign(cellCount(gridWidth, gridHeight) * 4, 0.0f);
  if (layer == nullptr || layer->data == nullptr || layer->width <= 0 || layer->height <= 0) {
    return;
  }
  const int32_t lw = layer->width;
  const int32_t lh = layer->height;
  int32_t left = std::max(layer->extentHint.left, 0);
  int32_t top = std::max(layer->extentHint.top, 0);
  int32_t right = std::min(layer->extentHint.right, lw);
  int32_t bottom = std::min(layer->extentHint.bottom, lh);
  if (right <= left || bottom <= top) {
    left = 0;
    top = 0;
    right = lw;
    bottom = lh;
  }
  const bool deep = static_cast<int64_t>(layer->rowBytes) >= 8 * static_cast<int64_t>(lw);
  const auto* base = static_cast<const unsigned char*>(layer->data);
  for (int32_t gy = 0; gy < gridHeight; ++gy) {
    const int32_t sy = static_cast<int32_t>(static_cast<int64_t>(gy) * lh / gridHeight);
    if (sy < top || sy >= bottom) continue;
    const unsigned char* row = base + static_cast<ptrdiff_t>(sy) * layer->rowBytes;
    for (int32_t gx = 0; gx < gridWidth; ++gx) {
      const int32_t sx = static_cast<int32_t>(static_cast<int64_t>(gx) * lw / gridWidth);
      if (sx < left || sx >= right) continue;
      float* cell = &sourceImage[(static_cast<size_t>(gy) * gridWidth + gx) * 4];
      if (deep) {
        Pixel16 p;
        std::memcpy(&p, row + static_cast<size_t>(sx) * sizeof(Pixel16), sizeof(Pixel16));
        constexpr float kScale = 1.0f / 32768.0f;
        cell[0] = static_cast<float>(p.red) * kScale;
        cell[1] = static_cast<float>(p.green) * kScale;
        cell[2] = static_cast<float>(p.blue) * kScale;
        cell[3] = static_cast<float>(p.alpha) * kScale;
      } else {
        Pixel8 p;
        std::memcpy(&p, row + static_cast<size_t>(sx) * sizeof(Pixel8), sizeof(Pixel8));
        cell[0] = static_cast<float>(p.red) / 255.0f;
        cell[1] = static_cast<float>(p.green) / 255.0f;
        cell[2] = static_cast<float>(p.blue) / 255.0f;
        cell[3] = static_cast<float>(p.alpha) / 255.0f;
      }
    }
  }
}

void fillEdgeBand(Direction direction, float sourceRadius, int32_t gridWidth, int32_t gridHeight,
                  std::vector<float>& sourceImage) {
  if (gridWidth < 1 || gridHeight < 1) {
    sourceImage.clear();
    return;
  }
  sourceImage.assign(cellCount(gridWidth, gridHeight) * 4, 0.0f);
  const int32_t limit = std::min(gridWidth, gridHeight) / 2;
  // Compared as float first so that a huge or NaN radius never reaches the int conversion.
  const float rounded = sourceRadius + 0.5f;
  int32_t bandWidth = 1;
  if (rounded >= 1.0f) {
    bandWidth = rounded < static_cast<float>(limit) ? static_cast<int32_t>(rounded) : limit;
  }
  bandWidth = std::max(bandWidth, 1);

  int32_t rowBegin = 0, rowEnd = gridHeight, colBegin = 0, colEnd = gridWidth;
  switch (direction) {
    case Direction::ToDown:
      rowEnd = bandWidth;
      break;
    case Direction::ToLeft:
      colBegin = gridWidth - bandWidth;
      break;
    case Direction::ToRight:
      colEnd = bandWidth;
      break;
    default:
      rowBegin = gridHeight - bandWidth;
      break;
  }
  for (int32_t y = rowBegin; y < rowEnd; ++y) {
    float* row = &sourceImage[static_cast<size_t>(y) * gridWidth * 4];
    std::fill(row + static_cast<size_t>(colBegin) * 4, row + static_cast<size_t>(colEnd) * 4, 1.0f);
  }
}

uint64_t analyseEmitterSource(EmitterSource& source, int32_t gridWidth, int32_t gridHeight,
                              const std::vector<float>& sourceImage, float flow, float motion,
                              float radius, bool multiColor) {
  source.width = 0;
  source.height = 0;
  source.velocityScale = 0.0f;
  source.dyeRed.clear();
  source.dyeGreen.clear();
  source.dyeBlue.clear();
  source.dirX.clear();
  source.dirY.clear();
  if (gridWidth < 1 || gridHeight < 1) return 0;
  const int32_t W = gridWidth;
  const int32_t H = gridHeight;
  const size_t cells = cellCount(W, H);
  if (sourceImage.size() < cells * 4) return 0;
  const float* image = sourceImage.data();

  // Summed-area table of opaque cells: a window with no opaque cell is rejected in O(1).
  const size_t stride = static_cast<size_t>(W) + 1;
  std::vector<int32_t> opaqueCount(stride * (static_cast<size_t>(H) + 1), 0);
  for (int32_t y = 0; y < H; ++y) {
    int32_t rowCount = 0;
    for (int32_t x = 0; x < W; ++x) {
      if (image[(static_cast<size_t>(y) * W + x) * 4 + 3] > kOpaqueAlpha) ++rowCount;
      opaqueCount[(y + 1) * stride + (x + 1)] = opaqueCount[y * stride + (x + 1)] + rowCount;
    }
  }
  if (opaqueCount[static_cast<size_t>(H) * stride + W] == 0) return 0;
  auto opaqueIn = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return opaqueCount[(y1 + 1) * stride + (x1 + 1)] - opaqueCount[y0 * stride + (x1 + 1)] -
           opaqueCount[(y1 + 1) * stride + x0] + opaqueCount[y0 * stride + x0];
  };

  // The cone 1 - d / l reaches m = ceil(l) cells. Windows and padding are clipped to the grid,
  // so a reach beyond max(H - 1, W + kLanes) gives the same sums as that reach: m is held there,
  // which keeps a huge radius (a tiny output) from asking for a huge table of taps.
  const float l = radius > 1.0f ? radius : 1.0f;
  const int32_t reachLimit = std::max(H - 1, W + kLanes);
  const int32_t m =
      l < static_cast<float>(reachLimit) ? static_cast<int32_t>(std::ceil(l)) : reachLimit;
  const int32_t side = 2 * m + 1;

  // Per-cell factors of the window sums, zero for transparent cells, on rows padded by pad
  // zero cells on either side (and one lane block more on the right). A zero factor adds +0
  // to a sum that started at +0, which leaves it unchanged: the sums come out exactly as if
  // those cells were skipped, and every cell's window row can be visited whole. Taps reaching
  // beyond the padding could only ever land outside the grid.
  const int32_t pad = std::min(m, W + kLanes);
  const int32_t paddedWidth = W + 2 * pad + kLanes;
  const size_t paddedCells = static_cast<size_t>(paddedWidth) * static_cast<size_t>(H);
  std::vector<float> weight(paddedCells, 0.0f), red(paddedCells, 0.0f), green(paddedCells, 0.0f),
      blue(paddedCells, 0.0f), cosAngle(paddedCells, 0.0f), sinAngle(paddedCells, 0.0f);
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const float* px = &image[(static_cast<size_t>(y) * W + x) * 4];
      if (!(px[3] > kOpaqueAlpha)) continue;
      const size_t p = static_cast<size_t>(y) * paddedWidth + (x + pad);
      weight[p] = px[3] * flow;
      // Without multiColor each channel adds w itself; w * 1 is w exactly.
      red[p] = multiColor ? px[0] : 1.0f;
      green[p] = multiColor ? px[1] : 1.0f;
      blue[p] = multiColor ? px[2] : 1.0f;
      const float angle = flowNoise(x, y);
      cosAngle[p] = fmath::cos(angle);
      sinAngle[p] = fmath::sin(angle);
    }
  }

  // The disc's taps, row by row and left to right within a row: the order of the sums.
  // Offsets outside the disc and zero weights on its rim add nothing and are left out.
  struct Tap {
    int32_t dx;
    float k;
  };
  std::vector<Tap> taps;
  std::vector<size_t> rowStart(static_cast<size_t>(side) + 1, 0);
  for (int32_t i = 0; i < side; ++i) {
    rowStart[i] = taps.size();
    const int64_t di = i - m;
    for (int32_t j = std::max(0, m - pad); j <= std::min(side - 1, m + pad); ++j) {
      const int64_t dj = j - m;
      const float d = std::sqrt(static_cast<float>(di * di + dj * dj));
      if (!(d <= l)) continue;
      const float k = 1.0f - d / l;
      if (k > 0.0f) taps.push_back({j - m, k});
    }
  }
  rowStart[side] = taps.size();

  source.width = W;
  source.height = H;
  source.velocityScale = motion;
  source.dyeRed.assign(cells, 0.0f);
  source.dyeGreen.assign(cells, 0.0f);
  source.dyeBlue.assign(cells, 0.0f);
  source.dirX.assign(cells, 0.0f);
  source.dirY.assign(cells, 0.0f);

  // kLanes neighbouring cells of a row are summed side by side, each lane in its own fixed
  // order, so the result does not depend on the thread count. Rows differ widely in cost
  // (transparent rows are free), hence the dynamic schedule.
  uint64_t tapsSummed = 0;
  const CoreBudget::Loan team = borrow_openmp_team();
#pragma omp parallel for schedule(dynamic, 8) reduction(+ : tapsSummed) num_threads(team.threads())
  for (int32_t y = 0; y < H; ++y) {
    const int32_t y0 = std::max(y - m, 0);
    const int32_t y1 = std::min(y + m, H - 1);
    for (int32_t x = 0; x < W; x += kLanes) {
      const int32_t x0 = std::max(x - m, 0);
      const int32_t x1 = std::min(x + kLanes - 1 + m, W - 1);
      if (opaqueIn(x0, y0, x1, y1) == 0) continue;
      LaneSums sums;
      for (int32_t row = y0; row <= y1; ++row) {
        if (opaqueIn(x0, row, x1, row) == 0) continue;
        const size_t base = static_cast<size_t>(row) * paddedWidth + (x + pad);
        const int32_t i = row - y + m;
        tapsSummed += rowStart[i + 1] - rowStart[i];
        for (size_t t = rowStart[i]; t < rowStart[i + 1]; ++t) {
          const size_t p = base + taps[t].dx;
          sums.add(taps[t].k, &weight[p], &red[p], &green[p], &blue[p], &cosAngle[p], &sinAngle[p]);
        }
      }
      float sumRed[kLanes], sumGreen[kLanes], sumBlue[kLanes], sumX[kLanes], sumY[kLanes];
      sums.store(sumRed, sumGreen, sumBlue, sumX, sumY);
      const int32_t lanes = std::min(kLanes, W - x);
      const size_t out = static_cast<size_t>(y) * W + x;
      for (int32_t lane = 0; lane < lanes; ++lane) {
        source.dyeRed[out + lane] = sumRed[lane];
        source.dyeGreen[out + lane] = sumGreen[lane];
        source.dyeBlue[out + lane] = sumBlue[lane];
        source.dirX[out + lane] = sumX[lane];
        source.dirY[out + lane] = sumY[lane];
      }
    }
  }
  return tapsSummed;
}

void normalizeEmitterSource(EmitterSource& source, float flowAmount, float motion) {
  if (source.width <= 0 || source.height <= 0 || source.dyeRed.empty()) return;
  float maxDye = 0.0f;
  for (const std::vector<float>* channel : {&source.dyeRed, &source.dyeGreen, &source.dyeBlue}) {
    for (float v : *channel) maxDye = std::max(maxDye, v);
  }
  float maxDir2 = 0.0f;
  const size_t n = std::min(source.dirX.size(), source.dirY.size());
  for (size_t i = 0; i < n; ++i) {
    maxDir2 = std::max(maxDir2, source.dirX[i] * source.dirX[i] + source.dirY[i] * source.dirY[i]);
  }
  if (maxDye > 1e-12f) {
    const float scale = flowAmount / maxDye;
    for (std::vector<float>* channel : {&source.dyeRed, &source.dyeGreen, &source.dyeBlue}) {
      for (float& v : *channel) v *= scale;
    }
  }
  const float v = std::sqrt(maxDir2);
  source.velocityScale = v > 1e-12f ? motion / v : 0.0f;
}

}  // namespace tarnu
