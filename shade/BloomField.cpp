/*
 * Prepares the grids that shading samples from a finished dye grid. The dye channels are borrowed
 * by pointer, while the blurred luminance and the edge magnitude are computed into vectors that
 * the field owns and reuses between calls. The two flags tell whether those vectors belong to the
 * current dye, since a skipped part leaves its old contents in place.
 */
#include "shade/BloomField.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "model/FloatMath.h"

namespace tarnu {

namespace {

// 0.333 rather than one third: the bloom's brightness is tuned to it.
float luminance(const DyeGrid& dye, size_t i) {
  return (dye.red[i] + dye.green[i] + dye.blue[i]) * 0.333f;
}

}  // namespace

void gaussianBlur(std::vector<float>& data, std::vector<float>& scratch, int32_t width,
                  int32_t height, float radius) {
  if (width < 1 || height < 1) return;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (data.size() < n) return;

  // The radius spans three sigmas, so radius 6 gives sigma 2 and 13 weights. The floor of 0.35
  // keeps the denominator away from zero for tiny radii, and r of at least 1 keeps a kernel of
  // three weights or more.
  const float third = radius / 3.0f;
  const float sigma = third > 0.35f ? third : 0.35f;
  const int32_t r = std::max(static_cast<int32_t>(std::ceil(radius)), 1);
  std::vector<float> weight(static_cast<size_t>(2 * r + 1));
  const float denominator = (sigma + sigma) * sigma;
  float sum = 0.0f;
  for (int32_t k = -r; k <= r; ++k) {
    weight[k + r] = fmath::exp(-static_cast<float>(k * k) / denominator);
    sum += weight[k + r];
  }
  // Dividing by the sum makes up for the tails cut off at r, so a uniform grid keeps its
  // brightness apart from rounding.
  const float norm = 1.0f / sum;
  for (float& w : weight) w *= norm;

  scratch.resize(data.size(), 0.0f);
  const float* src = data.data();
  float* tmp = scratch.data();
  // Horizontal then vertical; each pass writes whole rows of one grid and reads the other.
#pragma omp parallel for schedule(static)
  for (int32_t y = 0; y < height; ++y) {
    const float* in = src + static_cast<size_t>(y) * width;
    float* out = tmp + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      float acc = 0.0f;
      for (int32_t k = -r; k <= r; ++k) {
        // Clamping repeats the border cell: at x = 0 with r = 2 the cells read are 0, 0, 0, 1 and
        // 2.
        acc += in[std::clamp(x + k, 0, width - 1)] * weight[k + r];
      }
      out[x] = acc;
    }
  }
  float* dst = data.data();
#pragma omp parallel for schedule(static)
  // This pass reads rows that other threads wrote, so it relies on the first loop finishing
  // completely before it starts.
  for (int32_t y = 0; y < height; ++y) {
    float* out = dst + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      float acc = 0.0f;
      for (int32_t k = -r; k <= r; ++k) {
        acc +=
            tmp[static_cast<size_t>(std::clamp(y + k, 0, height - 1)) * width + x] * weight[k + r];
      }
      out[x] = acc;
    }
  }
}

void buildBloomField(BloomField& field, const DyeGrid& dye, float bloomRadius, bool edgeEnabled) {
  field.gw = dye.width;
  field.gh = dye.height;
  field.red = dye.red;
  field.green = dye.green;
  field.blue = dye.blue;
  // Cleared before the early return, so a reused field does not report the bloom or edge of a
  // previous dye.
  field.hasBloom = false;
  field.hasEdge = false;
  if (field.gw <= 0 || field.gh <= 0 || field.red == nullptr || field.green == nullptr ||
      field.blue == nullptr) {
    return;
  }
  const int32_t gw = field.gw;
  const int32_t gh = field.gh;
  const size_t n = static_cast<size_t>(gw) * static_cast<size_t>(gh);

  // A radius of 0.05 or less, or NaN, skips the blur and leaves hasBloom false.
  if (bloomRadius > 0.05f) {
    field.bloom.resize(n);
    for (size_t i = 0; i < n; ++i) field.bloom[i] = luminance(dye, i);
    gaussianBlur(field.bloom, field.scratch, gw, gh, bloomRadius);
    field.hasBloom = true;
  }

  if (edgeEnabled) {
    field.edge.resize(n);  // every cell is written below
    float* edge = field.edge.data();
#pragma omp parallel for schedule(static)
    for (int32_t y = 0; y < gh; ++y) {
      // Neighbours are clamped at the borders, where the difference spans one cell instead of two
      // but is still halved: a ramp of 1 per cell gives 1 inside and 0.5 on the border across it.
      const size_t up = static_cast<size_t>(std::max(y - 1, 0)) * gw;
      const size_t here = static_cast<size_t>(y) * gw;
      const size_t down = static_cast<size_t>(std::min(y + 1, gh - 1)) * gw;
      for (int32_t x = 0; x < gw; ++x) {
        const size_t left = static_cast<size_t>(std::max(x - 1, 0));
        const size_t right = static_cast<size_t>(std::min(x + 1, gw - 1));
        const float dv = luminance(dye, down + x) - luminance(dye, up + x);
        const float dh = luminance(dye, here + right) - luminance(dye, here + left);
        edge[here + x] = 0.5f * std::sqrt(dv * dv + dh * dh);
      }
    }
    field.hasEdge = true;
  }
}

}  // namespace tarnu
