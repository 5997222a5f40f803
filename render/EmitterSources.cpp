#include "render/EmitterSources.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace tarnu {

namespace {

constexpr float kOpaqueAlpha = 0.05f;

size_t cellCount(int32_t width, int32_t height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

// Cosine and sine of the per-cell emission angle: a coarse noise turning through two full
// circles across the grid plus a fine wobble.
void flowNoise(int32_t width, int32_t height, std::vector<float>& cosAngle,
               std::vector<float>& sinAngle) {
  cosAngle.assign(cellCount(width, height), 0.0f);
  sinAngle.assign(cellCount(width, height), 0.0f);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const float fx = static_cast<float>(x);
      const float fy = static_cast<float>(y);
      const float coarse = latticeNoise(fx * 0.0078125f, fy * 0.0078125f);
      const float fine = latticeNoise(fx * 0.03125f + 37.0f, fy * 0.03125f + 91.0f);
      const float angle = fine * 1.5f + coarse * 12.566371f;
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + x;
      cosAngle[i] = std::cos(angle);
      sinAngle[i] = std::sin(angle);
    }
  }
}

// Cone weights 1 - d / l over the (2m + 1)^2 offsets; -1 marks offsets outside the disc.
std::vector<float> emissionKernel(float radius, int32_t& m) {
  const float l = radius > 1.0f ? radius : 1.0f;
  m = static_cast<int32_t>(std::ceil(l));
  const int32_t side = 2 * m + 1;
  std::vector<float> kernel(static_cast<size_t>(side) * static_cast<size_t>(side), -1.0f);
  for (int32_t i = -m; i <= m; ++i) {
    for (int32_t j = -m; j <= m; ++j) {
      const float d = std::sqrt(static_cast<float>(i * i + j * j));
      if (d <= l) kernel[static_cast<size_t>(i + m) * side + (j + m)] = 1.0f - d / l;
    }
  }
  return kernel;
}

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

void fillEdgeBand(int32_t direction, float sourceRadius, int32_t gridWidth, int32_t gridHeight,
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
    case 2:
      rowEnd = bandWidth;
      break;
    case 3:
      colBegin = gridWidth - bandWidth;
      break;
    case 4:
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

void analyseEmitterSource(EmitterSource& source, int32_t gridWidth, int32_t gridHeight,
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
  if (gridWidth < 1 || gridHeight < 1) return;
  const int32_t W = gridWidth;
  const int32_t H = gridHeight;
  const size_t cells = cellCount(W, H);
  if (sourceImage.size() < cells * 4) return;
  const float* image = sourceImage.data();

  int32_t m = 0;
  const std::vector<float> kernel = emissionKernel(radius, m);
  const int32_t side = 2 * m + 1;

  std::vector<float> cosAngle, sinAngle;
  flowNoise(W, H, cosAngle, sinAngle);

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
  if (opaqueCount[static_cast<size_t>(H) * stride + W] == 0) return;

  source.width = W;
  source.height = H;
  source.velocityScale = motion;
  source.dyeRed.assign(cells, 0.0f);
  source.dyeGreen.assign(cells, 0.0f);
  source.dyeBlue.assign(cells, 0.0f);
  source.dirX.assign(cells, 0.0f);
  source.dirY.assign(cells, 0.0f);

  // Rows differ widely in cost (transparent rows are free), hence the dynamic schedule. Each
  // cell's sums run in a fixed order, so the result does not depend on the thread count.
#pragma omp parallel for schedule(dynamic, 8)
  for (int32_t y = 0; y < H; ++y) {
    const int32_t y0 = std::max(y - m, 0);
    const int32_t y1 = std::min(y + m, H - 1);
    for (int32_t x = 0; x < W; ++x) {
      const int32_t x0 = std::max(x - m, 0);
      const int32_t x1 = std::min(x + m, W - 1);
      const int32_t inWindow = opaqueCount[(y1 + 1) * stride + (x1 + 1)] -
                               opaqueCount[y0 * stride + (x1 + 1)] -
                               opaqueCount[(y1 + 1) * stride + x0] + opaqueCount[y0 * stride + x0];
      if (inWindow == 0) continue;
      float red = 0.0f, green = 0.0f, blue = 0.0f, dirX = 0.0f, dirY = 0.0f;
      for (int32_t row = y0; row <= y1; ++row) {
        const float* kernelRow = &kernel[static_cast<size_t>(row - y + m) * side];
        for (int32_t col = x0; col <= x1; ++col) {
          const float k = kernelRow[col - x + m];
          if (k < 0.0f) continue;
          const size_t cell = static_cast<size_t>(row) * W + col;
          const float* px = &image[cell * 4];
          const float a = px[3];
          if (a <= kOpaqueAlpha) continue;
          const float w = a * flow * k;
          if (multiColor) {
            red += w * px[0];
            green += w * px[1];
            blue += w * px[2];
          } else {
            red += w;
            green += w;
            blue += w;
          }
          dirX += k * cosAngle[cell];
          dirY += k * sinAngle[cell];
        }
      }
      const size_t i = static_cast<size_t>(y) * W + x;
      source.dyeRed[i] = red;
      source.dyeGreen[i] = green;
      source.dyeBlue[i] = blue;
      source.dirX[i] = dirX;
      source.dirY[i] = dirY;
    }
  }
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
