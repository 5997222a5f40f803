// The AVX2 path. Only the functions marked TARNU_AVX2 use AVX2 instructions, and they run only
// after the processor has reported AVX2, so the module still loads on any x86-64 processor. No
// fused multiply-add is used: every lane computes exactly the scalar expression.

#include "solver/CpuKernelsDetail.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

#include <immintrin.h>

#include <algorithm>

#define TARNU_AVX2 __attribute__((target("avx2")))

namespace tarnu::cpu_detail {
namespace {

constexpr int kLanes = kWaveRows;

// One group of up to eight rows in the skewed layout: lane k of step vector p holds cell
// (p - k, j0 + k). A wavefront step then reads and writes whole vectors: the left neighbours
// are the previous step vector, the right neighbours the next one, the upper and lower
// neighbours the same vectors shifted by one lane.
struct Group {
  float* rows[kLanes];
  int count;        // rows of the group; a part group keeps its lower row in lane `count`
  float* s;         // skewed x
  float* z;         // skewed x0
  const float* up;  // upper row for lane 0 at step q: up[q * up_stride]
  int up_stride;
  const float* down;  // lower row for lane 7 at step q: down[(q - 7) * down_stride]
  int down_stride;
  int lag;  // steps behind the first group of its band
};

TARNU_AVX2 inline void transpose8(__m256 r[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
  const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
  const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
  const __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
  const __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Lanes m of a row read at column `first` + m that fall in [lo, hi].
TARNU_AVX2 inline __m256i column_mask(int first, int lo, int hi) {
  const __m256i col =
      _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i ge = _mm256_cmpgt_epi32(col, _mm256_set1_epi32(lo - 1));
  const __m256i le = _mm256_cmpgt_epi32(_mm256_set1_epi32(hi + 1), col);
  return _mm256_and_si256(ge, le);
}

// dst[p][k] = src[k][p - k] for p - k in [0, W - 1], zero elsewhere and for missing rows.
TARNU_AVX2 void pack(float* dst, const float* const src[kLanes], int w) {
  const int steps = w + kLanes;
  for (int p0 = 0; p0 < steps; p0 += kLanes) {
    __m256 r[kLanes];
    const bool inside = p0 - (kLanes - 1) >= 0 && p0 + kLanes - 1 <= w - 1;
    for (int k = 0; k < kLanes; ++k) {
      if (src[k] == nullptr) {
        r[k] = _mm256_setzero_ps();
      } else if (inside) {
        r[k] = _mm256_loadu_ps(src[k] + (p0 - k));
      } else {
        // Masked-off lanes touch no memory, so the read never leaves the row.
        const int first = p0 - k;
        r[k] = _mm256_maskload_ps(src[k] + first, column_mask(first, 0, w - 1));
      }
    }
    transpose8(r);
    for (int m = 0; m < kLanes; ++m) _mm256_storeu_ps(dst + (p0 + m) * kLanes, r[m]);
  }
}

// rows[k][i] = s[i + k][k] for all columns of the group's rows.
TARNU_AVX2 void unpack(const Group& g, int w) {
  const int steps = w + kLanes;
  for (int p0 = 0; p0 < steps; p0 += kLanes) {
    __m256 r[kLanes];
    for (int m = 0; m < kLanes; ++m) r[m] = _mm256_loadu_ps(g.s + (p0 + m) * kLanes);
    transpose8(r);
    const bool inside = p0 - (kLanes - 1) >= 0 && p0 + kLanes - 1 <= w - 1;
    for (int k = 0; k < g.count; ++k) {
      const int first = p0 - k;
      if (inside) {
        _mm256_storeu_ps(g.rows[k] + first, r[k]);
      } else {
        _mm256_maskstore_ps(g.rows[k] + first, column_mask(first, 0, w - 1), r[k]);
      }
    }
  }
}

struct StepConstants {
  __m256 a;
  __m256 inv_c;
  __m256i rot_up;
  __m256i rot_down;
  int w;
};

// One wavefront step q of a group: lane k updates cell (q - k, j0 + k).
TARNU_AVX2 inline __m256 step_value(const Group& g, const StepConstants& c, int q, float up,
                                    float down) {
  const __m256 left = _mm256_loadu_ps(g.s + (q - 1) * kLanes);
  const __m256 right = _mm256_loadu_ps(g.s + (q + 1) * kLanes);
  const __m256 src = _mm256_loadu_ps(g.z + q * kLanes);
  const __m256 upper =
      _mm256_blend_ps(_mm256_permutevar8x32_ps(left, c.rot_up), _mm256_set1_ps(up), 0x01);
  const __m256 lower =
      _mm256_blend_ps(_mm256_permutevar8x32_ps(right, c.rot_down), _mm256_set1_ps(down), 0x80);
  __m256 v = _mm256_add_ps(right, left);
  v = _mm256_add_ps(v, lower);
  v = _mm256_add_ps(v, upper);
  v = _mm256_mul_ps(v, c.a);
  v = _mm256_add_ps(v, src);
  return _mm256_mul_ps(v, c.inv_c);
}

TARNU_AVX2 inline void full_step(const Group& g, const StepConstants& c, int q) {
  const __m256 v = step_value(g, c, q, g.up[q * g.up_stride], g.down[(q - 7) * g.down_stride]);
  _mm256_storeu_ps(g.s + q * kLanes, v);
}

// A step in which some lanes lie outside the interior (or beyond a part group): those keep
// their values.
TARNU_AVX2 void partial_step(const Group& g, const StepConstants& c, int q) {
  const int w = c.w;
  const float up = g.up[std::min(q, w - 2) * g.up_stride];
  const float down = g.down[(std::max(q, 7) - 7) * g.down_stride];
  const __m256 v = step_value(g, c, q, up, down);
  // Lane k is active when 1 <= q - k <= W - 2 and k < count.
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i col = _mm256_sub_epi32(_mm256_set1_epi32(q), lane);
  __m256i active = _mm256_and_si256(_mm256_cmpgt_epi32(col, _mm256_setzero_si256()),
                                    _mm256_cmpgt_epi32(_mm256_set1_epi32(w - 1), col));
  active = _mm256_and_si256(active, _mm256_cmpgt_epi32(_mm256_set1_epi32(g.count), lane));
  float* out = g.s + q * kLanes;
  const __m256 old = _mm256_loadu_ps(out);
  _mm256_storeu_ps(out, _mm256_blendv_ps(old, v, _mm256_castsi256_ps(active)));
}

constexpr int kMaxGroups = 64;

// Sweeps groups that belong to whole bands: a group runs eight steps behind the group above it in
// its band, so its upper row is already new and its lower row still old when it reads them. All
// groups advance in the same loop, which keeps many independent dependency chains in flight.
TARNU_AVX2 void run_groups(const Group* groups, int n, const StepConstants& c) {
  const int w = c.w;
  int iterations = 0;
  for (int g = 0; g < n; ++g) iterations = std::max(iterations, groups[g].lag + w + 6);
  for (int p = 1; p < iterations; ++p) {
    for (int g = 0; g < n; ++g) {
      const Group& grp = groups[g];
      const int q = p - grp.lag;
      if (q < 1 || q > w + 5) continue;
      if (grp.count == kLanes && q >= kLanes && q <= w - 2) {
        full_step(grp, c, q);
      } else {
        partial_step(grp, c, q);
      }
    }
  }
}

// Cell (i, lane k) of a skewed group buffer.
inline float& skewed(float* s, int i, int k) { return s[(i + k) * kLanes + k]; }

// The boundary rule on the band's part of the grid while its rows live in the skewed buffers:
// side columns of its rows, and for the outer bands the ring row and its corners in x. A part
// group keeps the bottom ring row as its extra lane, so that lane is refreshed too.
void bound_band(const BandSweep& band, const Group* groups, int n) {
  const int w = band.width;
  for (int g = 0; g < n; ++g) {
    for (int k = 0; k < groups[g].count; ++k) {
      skewed(groups[g].s, 0, k) = band.column_sign * skewed(groups[g].s, 1, k);
      skewed(groups[g].s, w - 1, k) = band.column_sign * skewed(groups[g].s, w - 2, k);
    }
  }
  if (band.top_row != nullptr) {
    float* top = band.top_row;
    float* s = groups[0].s;
    for (int i = 1; i <= w - 2; ++i) top[i] = band.row_sign * skewed(s, i, 0);
    top[0] = grid::bound_corner(top[1], skewed(s, 0, 0));
    top[w - 1] = grid::bound_corner(top[w - 2], skewed(s, w - 1, 0));
  }
  if (band.bottom_row != nullptr) {
    float* bottom = band.bottom_row;
    const Group& last = groups[n - 1];
    const int kl = last.count - 1;
    for (int i = 1; i <= w - 2; ++i) bottom[i] = band.row_sign * skewed(last.s, i, kl);
    bottom[0] = grid::bound_corner(bottom[1], skewed(last.s, 0, kl));
    bottom[w - 1] = grid::bound_corner(bottom[w - 2], skewed(last.s, w - 1, kl));
    if (last.count < kLanes) {
      for (int i = 0; i <= w - 1; ++i) skewed(last.s, i, last.count) = bottom[i];
    }
  }
}

// The band's first and last rows as they enter the next sweep, for its neighbour bands.
void keep_band_edges(const BandSweep& band, const Group* groups, int n) {
  const int w = band.width;
  if (band.keep_first != nullptr) {
    for (int i = 0; i < w; ++i) band.keep_first[i] = skewed(groups[0].s, i, 0);
  }
  if (band.keep_last != nullptr) {
    const Group& last = groups[n - 1];
    for (int i = 0; i < w; ++i) band.keep_last[i] = skewed(last.s, i, last.count - 1);
  }
}

// The groups of one band; the skewed buffers live in the band's scratch.
TARNU_AVX2 int describe_band(const BandSweep& band, Group* groups) {
  const int w = band.width;
  const int band_groups = (band.end_row - band.first_row + kLanes - 1) / kLanes;
  const std::size_t skew = skew_floats(w);
  for (int m = 0; m < band_groups; ++m) {
    Group& g = groups[m];
    const int j0 = band.first_row + m * kLanes;
    g.count = std::min(kLanes, band.end_row - j0);
    g.s = band.scratch + (2 * m) * skew;
    g.z = band.scratch + (2 * m + 1) * skew;
    for (int k = 0; k < g.count; ++k) g.rows[k] = band.x + static_cast<std::ptrdiff_t>(j0 + k) * w;
    g.lag = m * kLanes;
    if (m == 0) {
      g.up = band.up;
      g.up_stride = 1;
    } else {
      g.up = groups[m - 1].s + (kLanes - 1) * kLanes + (kLanes - 1);
      g.up_stride = kLanes;
    }
    // The lower row of every group but the band's last is lane 0 of the group below.
    if (m + 1 < band_groups) {
      g.down = band.scratch + (2 * (m + 1)) * skew;
      g.down_stride = kLanes;
    } else {
      g.down = band.down;
      g.down_stride = 1;
    }
  }
  return band_groups;
}

TARNU_AVX2 void pack_group(const Group& g, const BandSweep& band) {
  const int w = band.width;
  const float* rows[kLanes] = {};
  const float* src[kLanes] = {};
  const std::ptrdiff_t first = g.rows[0] - band.x;
  for (int k = 0; k < g.count; ++k) {
    rows[k] = g.rows[k];
    src[k] = band.x0 + first + static_cast<std::ptrdiff_t>(k) * w;
  }
  if (g.count < kLanes) rows[g.count] = band.down;
  pack(g.s, rows, w);
  pack(g.z, src, w);
}

}  // namespace

TARNU_AVX2 void relax_sweep_avx2(const BandSweep* bands, int count, bool first_sweep,
                                 bool last_sweep) {
  Group groups[kMaxGroups];
  int band_group_start[kMaxGroups + 1];
  int b = 0;
  while (b < count) {
    // A batch of whole bands with at most kMaxGroups groups in all; a band of more groups than
    // that runs on its own below.
    int n = 0;
    int batch_begin = b;
    StepConstants c{};
    for (; b < count; ++b) {
      const BandSweep& band = bands[b];
      const int band_groups = (band.end_row - band.first_row + kLanes - 1) / kLanes;
      if (n > 0 && n + band_groups > kMaxGroups) break;
      if (band_groups > kMaxGroups) break;
      band_group_start[b - batch_begin] = n;
      n += describe_band(band, groups + n);
      c.a = _mm256_set1_ps(band.a);
      c.inv_c = _mm256_set1_ps(band.inv_c);
      c.w = band.width;
    }
    if (b == batch_begin) {
      // A band of more groups than one batch holds runs the scalar wavefront, which gives the
      // same bits; its rows stay plain rows of x throughout.
      relax_band_wavefront(bands[b]);
      ++b;
      continue;
    }
    band_group_start[b - batch_begin] = n;
    c.rot_up = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    c.rot_down = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7);
    if (first_sweep) {
      for (int g = 0; g < n; ++g) {
        int owner = 0;
        while (band_group_start[owner + 1] <= g) ++owner;
        pack_group(groups[g], bands[batch_begin + owner]);
      }
    }
    run_groups(groups, n, c);
    for (int k = batch_begin; k < b; ++k) {
      const Group* band_groups = groups + band_group_start[k - batch_begin];
      const int band_n = band_group_start[k - batch_begin + 1] - band_group_start[k - batch_begin];
      bound_band(bands[k], band_groups, band_n);
      if (last_sweep) {
        for (int g = 0; g < band_n; ++g) unpack(band_groups[g], bands[k].width);
      } else {
        keep_band_edges(bands[k], band_groups, band_n);
      }
    }
  }
}

namespace {

// Lanes 0, 2 (even = 0) or 1, 3 (even = 1) of every 64-bit pair of a and b, in cell order, where a
// holds the pairs of cells 0-3 and b those of cells 4-7.
TARNU_AVX2 inline __m256 pick_pairs(__m256 a, __m256 b, bool second) {
  const __m256 mixed = second ? _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))
                              : _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(mixed), _MM_SHUFFLE(3, 1, 2, 0)));
}

// The two horizontally adjacent corners of eight samples: q(c) and q(c + 1) for each index c,
// fetched as four pairs per gather.
TARNU_AVX2 inline void gather_pairs(const float* q, __m256i c, __m256& left, __m256& right) {
  const double* base = reinterpret_cast<const double*>(q);
  // The masked form with an explicit source gathers the same and leaves nothing undefined.
  const __m256d none = _mm256_setzero_pd();
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  const __m256 lo =
      _mm256_castpd_ps(_mm256_mask_i32gather_pd(none, base, _mm256_castsi256_si128(c), all, 4));
  const __m256 hi = _mm256_castpd_ps(
      _mm256_mask_i32gather_pd(none, base, _mm256_extracti128_si256(c, 1), all, 4));
  left = pick_pairs(lo, hi, false);
  right = pick_pairs(lo, hi, true);
}

}  // namespace

// Eight cells at a time with the scalar expression lane by lane; the sample position and weights
// are shared by the fields, the corners gathered in adjacent pairs.
TARNU_AVX2 void advect_rows_avx2(int fields, float* const* d, const float* const* d0,
                                 const float* uu, const float* vv, int w, int h, float sx, float sy,
                                 int row_begin, int row_end) {
  const __m256 vsx = _mm256_set1_ps(sx);
  const __m256 vsy = _mm256_set1_ps(sy);
  const __m256 hi_x = _mm256_set1_ps(static_cast<float>(w) - 1.5f);
  const __m256 hi_y = _mm256_set1_ps(static_cast<float>(h) - 1.5f);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i vw = _mm256_set1_epi32(w);
  for (int j = row_begin; j < row_end; ++j) {
    const int row = w * j;
    const __m256 fj = _mm256_set1_ps(static_cast<float>(j));
    int i = 1;
    for (; i + kLanes - 1 <= w - 2; i += kLanes) {
      const int k = row + i;
      const __m256 fi = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(i), iota));
      // min(hi, p) and max(p, 0.5) in this operand order give the scalar clamp, NaN included.
      __m256 px = _mm256_sub_ps(fi, _mm256_mul_ps(vsx, _mm256_loadu_ps(uu + k)));
      __m256 py = _mm256_sub_ps(fj, _mm256_mul_ps(vsy, _mm256_loadu_ps(vv + k)));
      px = _mm256_max_ps(_mm256_min_ps(hi_x, px), half);
      py = _mm256_max_ps(_mm256_min_ps(hi_y, py), half);
      const __m256i i0 = _mm256_cvttps_epi32(px);
      const __m256i j0 = _mm256_cvttps_epi32(py);
      const __m256 s1 = _mm256_sub_ps(px, _mm256_cvtepi32_ps(i0));
      const __m256 t1 = _mm256_sub_ps(py, _mm256_cvtepi32_ps(j0));
      const __m256 s0 = _mm256_sub_ps(one, s1);
      const __m256 t0 = _mm256_sub_ps(one, t1);
      const __m256i c = _mm256_add_epi32(i0, _mm256_mullo_epi32(vw, j0));
      for (int f = 0; f < fields; ++f) {
        __m256 q00, q10, q01, q11;
        gather_pairs(d0[f], c, q00, q10);
        gather_pairs(d0[f] + w, c, q01, q11);
        const __m256 left = _mm256_add_ps(_mm256_mul_ps(t0, q00), _mm256_mul_ps(t1, q01));
        const __m256 right = _mm256_add_ps(_mm256_mul_ps(t0, q10), _mm256_mul_ps(t1, q11));
        _mm256_storeu_ps(d[f] + k,
                         _mm256_add_ps(_mm256_mul_ps(s0, left), _mm256_mul_ps(s1, right)));
      }
    }
    if (i <= w - 2) advect_rows_body(fields, d, d0, uu, vv, w, h, sx, sy, j, j + 1, i);
  }
}

namespace {
TARNU_AVX2 inline __m256 magnitude(const float* at, __m256 sign) {
  return _mm256_andnot_ps(sign, _mm256_loadu_ps(at));
}
}  // namespace

TARNU_AVX2 void vort_confine_avx2(float* u, float* v, float* cu, int w, int h, float eps) {
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 bias = _mm256_set1_ps(grid::kVorticityLengthBias);
  const __m256 veps = _mm256_set1_ps(eps);
  for (int j = 1; j <= h - 2; ++j) {
    int i = 1;
    for (; i + kLanes - 1 <= w - 2; i += kLanes) {
      const int k = i + w * j;
      const __m256 dv = _mm256_sub_ps(_mm256_loadu_ps(v + k + 1), _mm256_loadu_ps(v + k - 1));
      const __m256 du = _mm256_sub_ps(_mm256_loadu_ps(u + k + w), _mm256_loadu_ps(u + k - w));
      _mm256_storeu_ps(cu + k, _mm256_sub_ps(_mm256_mul_ps(half, dv), _mm256_mul_ps(half, du)));
    }
    curl_row(cu, u, v, w, j, i);
  }
  for (int j = 2; j <= h - 3; ++j) {
    int i = 2;
    for (; i + kLanes - 1 <= w - 3; i += kLanes) {
      const int k = i + w * j;
      const __m256 gx = _mm256_mul_ps(
          half, _mm256_sub_ps(magnitude(cu + k + 1, sign), magnitude(cu + k - 1, sign)));
      const __m256 gy = _mm256_mul_ps(
          half, _mm256_sub_ps(magnitude(cu + k + w, sign), magnitude(cu + k - w, sign)));
      const __m256 len = _mm256_add_ps(
          _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(gx, gx), _mm256_mul_ps(gy, gy))), bias);
      const __m256 c = _mm256_loadu_ps(cu + k);
      const __m256 push_u = _mm256_mul_ps(_mm256_mul_ps(_mm256_div_ps(gy, len), c), veps);
      const __m256 push_v =
          _mm256_mul_ps(_mm256_mul_ps(_mm256_div_ps(_mm256_xor_ps(gx, sign), len), c), veps);
      _mm256_storeu_ps(u + k, _mm256_add_ps(_mm256_loadu_ps(u + k), push_u));
      _mm256_storeu_ps(v + k, _mm256_add_ps(_mm256_loadu_ps(v + k), push_v));
    }
    confine_row(u, v, cu, w, j, i, eps);
  }
}

}  // namespace tarnu::cpu_detail

#else

// Without AVX2 support in the compiler has_avx2() is false and these are never reached; they
// forward to the scalar paths so that the program still links.
namespace tarnu::cpu_detail {

void relax_sweep_avx2(const BandSweep* bands, int count, bool, bool) {
  for (int b = 0; b < count; ++b) relax_band_wavefront(bands[b]);
}

void advect_rows_avx2(int fields, float* const* d, const float* const* d0, const float* uu,
                      const float* vv, int w, int h, float sx, float sy, int row_begin,
                      int row_end) {
  advect_rows_in_grid(fields, d, d0, uu, vv, w, h, sx, sy, row_begin, row_end);
}

void vort_confine_avx2(float* u, float* v, float* cu, int w, int h, float eps) {
  for (int j = 1; j <= h - 2; ++j) curl_row(cu, u, v, w, j, 1);
  for (int j = 2; j <= h - 3; ++j) confine_row(u, v, cu, w, j, 2, eps);
}

}  // namespace tarnu::cpu_detail

#endif
