// The AVX2 path. Only the functions marked TARNU_AVX2 use AVX2 instructions, and they run only
// after the processor has reported AVX2, so the module still loads on any x86-64 processor. No
// fused multiply-add is used: every lane computes exactly the scalar expression.

#include "simd/Transpose.h"
#include "solver/CpuKernelsSkewed.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

#include <algorithm>

namespace tarnu::cpu_detail {
namespace {

using simd::transpose8;

constexpr int kLanes = kWaveRows;

using Group = SkewGroup<kLanes>;

// Lanes m of a row read at column `first` + m that fall in [lo, hi].
TARNU_AVX2 inline __m256i column_mask(int first, int lo, int hi) {
  const __m256i col =
      _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i ge = _mm256_cmpgt_epi32(col, _mm256_set1_epi32(lo - 1));
  const __m256i le = _mm256_cmpgt_epi32(_mm256_set1_epi32(hi + 1), col);
  return _mm256_and_si256(ge, le);
}

// dst[p][k] = src[k][p - k] for p - k in [0, W - 1], zero elsewhere and for missing rows.
TARNU_AVX2 void avx2_pack(float* dst, const float* const src[kLanes], int w) {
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
TARNU_AVX2 void avx2_unpack(const Group& g, int w) {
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

// Sweeps groups that belong to whole bands: a group runs eight steps behind the group above it in
// its band, so its upper row is already new and its lower row still old when it reads them. All
// groups advance in the same loop, which keeps many independent dependency chains in flight.
TARNU_AVX2 void avx2_run_groups(const Group* groups, int n, const StepConstants& c) {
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

struct Avx2Kernel {
  static void pack(float* dst, const float* const src[kLanes], int w) { avx2_pack(dst, src, w); }
  static void unpack(const Group& g, int w) { avx2_unpack(g, w); }
  TARNU_AVX2 static void run_groups(const Group* groups, int n, const BandSweep& band) {
    StepConstants c{};
    c.a = _mm256_set1_ps(band.a);
    c.inv_c = _mm256_set1_ps(band.inv_c);
    c.w = band.width;
    c.rot_up = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    c.rot_down = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7);
    avx2_run_groups(groups, n, c);
  }
};

}  // namespace

void relax_sweep_avx2(const BandSweep* bands, int count, bool first_sweep, bool last_sweep) {
  relax_sweep_skewed<kLanes, Avx2Kernel>(bands, count, first_sweep, last_sweep);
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

TARNU_AVX2 void curl_rows_avx2(float* cu, const float* u, const float* v, int w, int row_begin,
                               int row_end) {
  const __m256 half = _mm256_set1_ps(0.5f);
  for (int j = row_begin; j < row_end; ++j) {
    int i = 1;
    for (; i + kLanes - 1 <= w - 2; i += kLanes) {
      const int k = i + w * j;
      const __m256 dv = _mm256_sub_ps(_mm256_loadu_ps(v + k + 1), _mm256_loadu_ps(v + k - 1));
      const __m256 du = _mm256_sub_ps(_mm256_loadu_ps(u + k + w), _mm256_loadu_ps(u + k - w));
      _mm256_storeu_ps(cu + k, _mm256_sub_ps(_mm256_mul_ps(half, dv), _mm256_mul_ps(half, du)));
    }
    curl_row(cu, u, v, w, j, i);
  }
}

TARNU_AVX2 void confine_rows_avx2(float* u, float* v, const float* cu, int w, int row_begin,
                                  int row_end, float eps) {
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 bias = _mm256_set1_ps(grid::kVorticityLengthBias);
  const __m256 veps = _mm256_set1_ps(eps);
  for (int j = row_begin; j < row_end; ++j) {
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

// Without AVX2 support in the compiler simd::supported reports no AVX2 and these are never reached;
// they forward to the scalar paths so that the program still links.
namespace tarnu::cpu_detail {

void relax_sweep_avx2(const BandSweep* bands, int count, bool, bool) {
  for (int b = 0; b < count; ++b) relax_band_wavefront(bands[b]);
}

void advect_rows_avx2(int fields, float* const* d, const float* const* d0, const float* uu,
                      const float* vv, int w, int h, float sx, float sy, int row_begin,
                      int row_end) {
  advect_rows_in_grid(fields, d, d0, uu, vv, w, h, sx, sy, row_begin, row_end);
}

void curl_rows_avx2(float* cu, const float* u, const float* v, int w, int row_begin, int row_end) {
  for (int j = row_begin; j < row_end; ++j) curl_row(cu, u, v, w, j, 1);
}

void confine_rows_avx2(float* u, float* v, const float* cu, int w, int row_begin, int row_end,
                       float eps) {
  for (int j = row_begin; j < row_end; ++j) confine_row(u, v, cu, w, j, 2, eps);
}

}  // namespace tarnu::cpu_detail

#endif
