// The AVX-512 path: the skewed wavefront of the AVX2 path with sixteen rows a group, and
// advection, projection and vorticity sixteen cells at a time. Only the functions marked
// TARNU_AVX512 use AVX-512 instructions, and they run only after the processor has reported
// AVX-512F. No fused multiply-add is used: every lane computes exactly the scalar expression.

#include "simd/Transpose.h"
#include "solver/CpuKernelsSkewed.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

#include <algorithm>
#include <array>
#include <utility>

namespace tarnu::cpu_detail {
namespace {

using simd::transpose16;

constexpr int kLanes = 16;

using Group = SkewGroup<kLanes>;

// Lanes [lo, hi) set.
inline __mmask16 lane_range(int lo, int hi) {
  lo = std::max(lo, 0);
  hi = std::min(hi, kLanes);
  if (hi <= lo) return 0;
  return static_cast<__mmask16>(((1u << hi) - 1u) & ~((1u << lo) - 1u));
}

// Lanes m of a row read at column `first` + m that fall inside the row of w cells.
inline __mmask16 row_mask(int first, int w) { return lane_range(-first, w - first); }

// dst[p][k] = src[k][p - k] for p - k in [0, W - 1], zero elsewhere and for missing rows.
TARNU_AVX512 void avx512_pack(float* dst, const float* const src[kLanes], int w) {
  const int steps = w + kLanes;
  for (int p0 = 0; p0 < steps; p0 += kLanes) {
    __m512 r[kLanes];
    for (int k = 0; k < kLanes; ++k) {
      // Masked-off lanes touch no memory, so the read never leaves the row.
      r[k] = src[k] == nullptr ? _mm512_setzero_ps()
                               : _mm512_maskz_loadu_ps(row_mask(p0 - k, w), src[k] + (p0 - k));
    }
    transpose16(r);
    for (int m = 0; m < kLanes; ++m) _mm512_storeu_ps(dst + (p0 + m) * kLanes, r[m]);
  }
}

// rows[k][i] = s[i + k][k] for all columns of the group's rows.
TARNU_AVX512 void avx512_unpack(const Group& g, int w) {
  const int steps = w + kLanes;
  for (int p0 = 0; p0 < steps; p0 += kLanes) {
    __m512 r[kLanes];
    for (int m = 0; m < kLanes; ++m) r[m] = _mm512_loadu_ps(g.s + (p0 + m) * kLanes);
    transpose16(r);
    for (int k = 0; k < g.count; ++k) {
      _mm512_mask_storeu_ps(g.rows[k] + (p0 - k), row_mask(p0 - k, w), r[k]);
    }
  }
}

struct StepConstants {
  __m512 a;
  __m512 inv_c;
  int w;
};

// One wavefront step q of a group from its previous step vector: lane k updates cell
// (q - k, j0 + k). The left neighbours are the previous step, the upper ones the previous step
// moved up one lane with `up` entering lane 0, the lower ones the right vector (still the old
// values) moved down one lane with `down` entering lane 15.
TARNU_AVX512 inline __m512 step_value(const Group& g, const StepConstants& c, int q, __m512 left,
                                      float up, float down) {
  const __m512 right = _mm512_loadu_ps(g.s + (q + 1) * kLanes);
  const __m512 src = _mm512_loadu_ps(g.z + q * kLanes);
  const __m512 upper = _mm512_castsi512_ps(_mm512_alignr_epi32(
      _mm512_castps_si512(left), _mm512_castps_si512(_mm512_set1_ps(up)), kLanes - 1));
  const __m512 lower = _mm512_castsi512_ps(_mm512_alignr_epi32(
      _mm512_castps_si512(_mm512_set1_ps(down)), _mm512_castps_si512(right), 1));
  __m512 v = _mm512_add_ps(right, left);
  v = _mm512_add_ps(v, lower);
  v = _mm512_add_ps(v, upper);
  v = _mm512_mul_ps(v, c.a);
  v = _mm512_add_ps(v, src);
  return _mm512_mul_ps(v, c.inv_c);
}

// Step q of one group, which returns the group's new step vector. A step's result stays in a
// register for the next step, so the chain of a group runs through no store and reload.
TARNU_AVX512 inline __m512 advance(const Group& grp, const StepConstants& c, int q, __m512 left) {
  const int w = c.w;
  float* out = grp.s + q * kLanes;
  if (grp.count == kLanes && q >= kLanes && q <= w - 2) {
    const __m512 v = step_value(grp, c, q, left, grp.up[q * grp.up_stride],
                                grp.down[(q - kLanes + 1) * grp.down_stride]);
    _mm512_storeu_ps(out, v);
    return v;
  }
  // Lanes outside the interior, or beyond a part group, keep their values.
  const float up = grp.up[std::min(q, w - 2) * grp.up_stride];
  const float down = grp.down[(std::max(q, kLanes - 1) - (kLanes - 1)) * grp.down_stride];
  const __mmask16 active = lane_range(q - w + 2, std::min(grp.count, q));
  const __m512 v =
      _mm512_mask_mov_ps(_mm512_loadu_ps(out), active, step_value(grp, c, q, left, up, down));
  _mm512_storeu_ps(out, v);
  return v;
}

// K groups in one loop, each group's previous step in a register of its own. Groups of a band
// follow each other in order, each lag steps behind the first.
template <int K>
TARNU_AVX512 void run_chunk(const Group* groups, const StepConstants& c) {
  const int last_step = c.w + kLanes - 3;  // lane 15 reaches column W - 2
  int lag0 = groups[0].lag;
  int iterations = 0;
  for (int g = 0; g < K; ++g) lag0 = std::min(lag0, groups[g].lag);
  for (int g = 0; g < K; ++g)
    iterations = std::max(iterations, groups[g].lag - lag0 + last_step + 1);
  __m512 prev[K];
  for (int g = 0; g < K; ++g) prev[g] = _mm512_loadu_ps(groups[g].s);
  for (int p = 1; p < iterations; ++p) {
#pragma GCC unroll 16
    for (int g = 0; g < K; ++g) {
      const int q = p - (groups[g].lag - lag0);
      if (q >= 1 && q <= last_step) prev[g] = advance(groups[g], c, q, prev[g]);
    }
  }
}

// The groups in chunks of at most kMaxChunk, as even as they go. A chunk runs after the chunks
// before it: the groups of a band are in order, and a group that runs after the one above it
// has run all its steps still sees that group's new rows above and its own old rows below.
constexpr int kMaxChunk = 8;

template <std::size_t... K>
constexpr auto chunk_runners(std::index_sequence<K...>) {
  return std::array<void (*)(const Group*, const StepConstants&), sizeof...(K)>{
      &run_chunk<static_cast<int>(K) + 1>...};
}

// run_chunk<K> at index K - 1.
constexpr auto kChunkRunners = chunk_runners(std::make_index_sequence<kMaxChunk>());

TARNU_AVX512 void run_steps(const Group* groups, int n, const StepConstants& c) {
  const int chunks = (n + kMaxChunk - 1) / kMaxChunk;
  int done = 0;
  for (int k = 0; k < chunks; ++k) {
    const int size = (n - done) / (chunks - k);
    kChunkRunners[size - 1](groups + done, c);
    done += size;
  }
}

struct Avx512Kernel {
  static void pack(float* dst, const float* const src[kLanes], int w) { avx512_pack(dst, src, w); }
  static void unpack(const Group& g, int w) { avx512_unpack(g, w); }
  TARNU_AVX512 static void run_groups(const Group* groups, int n, const BandSweep& band) {
    StepConstants c{};
    c.a = _mm512_set1_ps(band.a);
    c.inv_c = _mm512_set1_ps(band.inv_c);
    c.w = band.width;
    run_steps(groups, n, c);
  }
};

bool wide_band(const BandSweep& band) { return band.end_row - band.first_row > kWaveRows; }

}  // namespace

void relax_sweep_avx512(const BandSweep* bands, int count, bool first_sweep, bool last_sweep) {
  // A band of one eight-row group would leave half of every vector empty, and sweeping it apart
  // from the others would cut the dependency chains in flight, so such a band sends all of them
  // to the AVX2 sweep. The bands are the same for every sweep of a solve, and so is the choice.
  if (!std::all_of(bands, bands + count, wide_band)) {
    relax_sweep_avx2(bands, count, first_sweep, last_sweep);
    return;
  }
  relax_sweep_skewed<kLanes, Avx512Kernel>(bands, count, first_sweep, last_sweep);
}

namespace {

// The two horizontally adjacent corners q(c) and q(c + 1) of sixteen samples, gathered as pairs.
TARNU_AVX512 inline void gather_pairs(const float* q, __m512i c, __m512& left, __m512& right) {
  const double* base = reinterpret_cast<const double*>(q);
  const __m512 lo =
      _mm512_castpd_ps(_mm512_i32gather_pd(_mm512_castsi512_si256(c), base, sizeof(float)));
  const __m512 hi =
      _mm512_castpd_ps(_mm512_i32gather_pd(_mm512_extracti64x4_epi64(c, 1), base, sizeof(float)));
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_add_epi32(even, _mm512_set1_epi32(1));
  left = _mm512_permutex2var_ps(lo, even, hi);
  right = _mm512_permutex2var_ps(lo, odd, hi);
}

}  // namespace

// Sixteen cells at a time with the scalar expression lane by lane, the last cells of a row in a
// masked vector. Every position is clamped into the grid, so the idle lanes sample in bounds too.
TARNU_AVX512 void advect_rows_avx512(int fields, float* const* d, const float* const* d0,
                                     const float* uu, const float* vv, int w, int h, float sx,
                                     float sy, int row_begin, int row_end) {
  const __m512 vsx = _mm512_set1_ps(sx);
  const __m512 vsy = _mm512_set1_ps(sy);
  const __m512 hi_x = _mm512_set1_ps(static_cast<float>(w) - 1.5f);
  const __m512 hi_y = _mm512_set1_ps(static_cast<float>(h) - 1.5f);
  const __m512 half = _mm512_set1_ps(0.5f);
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i vw = _mm512_set1_epi32(w);
  for (int j = row_begin; j < row_end; ++j) {
    const int row = w * j;
    const __m512 fj = _mm512_set1_ps(static_cast<float>(j));
    for (int i = 1; i <= w - 2; i += kLanes) {
      const int k = row + i;
      const __mmask16 lanes = lane_range(0, w - 1 - i);
      const __m512 fi = _mm512_cvtepi32_ps(_mm512_add_epi32(_mm512_set1_epi32(i), iota));
      // min(hi, p) and max(p, 0.5) in this operand order give the scalar clamp, NaN included.
      __m512 px = _mm512_sub_ps(fi, _mm512_mul_ps(vsx, _mm512_maskz_loadu_ps(lanes, uu + k)));
      __m512 py = _mm512_sub_ps(fj, _mm512_mul_ps(vsy, _mm512_maskz_loadu_ps(lanes, vv + k)));
      px = _mm512_max_ps(_mm512_min_ps(hi_x, px), half);
      py = _mm512_max_ps(_mm512_min_ps(hi_y, py), half);
      const __m512i i0 = _mm512_cvttps_epi32(px);
      const __m512i j0 = _mm512_cvttps_epi32(py);
      const __m512 s1 = _mm512_sub_ps(px, _mm512_cvtepi32_ps(i0));
      const __m512 t1 = _mm512_sub_ps(py, _mm512_cvtepi32_ps(j0));
      const __m512 s0 = _mm512_sub_ps(one, s1);
      const __m512 t0 = _mm512_sub_ps(one, t1);
      const __m512i c = _mm512_add_epi32(i0, _mm512_mullo_epi32(vw, j0));
      for (int f = 0; f < fields; ++f) {
        __m512 q00, q10, q01, q11;
        gather_pairs(d0[f], c, q00, q10);
        gather_pairs(d0[f] + w, c, q01, q11);
        const __m512 left = _mm512_add_ps(_mm512_mul_ps(t0, q00), _mm512_mul_ps(t1, q01));
        const __m512 right = _mm512_add_ps(_mm512_mul_ps(t0, q10), _mm512_mul_ps(t1, q11));
        _mm512_mask_storeu_ps(d[f] + k, lanes,
                              _mm512_add_ps(_mm512_mul_ps(s0, left), _mm512_mul_ps(s1, right)));
      }
    }
  }
}

namespace {

// The central differences a(i+1, j) - a(i-1, j) and a(i, j+1) - a(i, j-1) at cell k of rows w
// wide, for the lanes in m.
TARNU_AVX512 inline __m512 across(__mmask16 m, const float* a, int k) {
  return _mm512_sub_ps(_mm512_maskz_loadu_ps(m, a + k + 1), _mm512_maskz_loadu_ps(m, a + k - 1));
}

TARNU_AVX512 inline __m512 along(__mmask16 m, const float* a, int k, int w) {
  return _mm512_sub_ps(_mm512_maskz_loadu_ps(m, a + k + w), _mm512_maskz_loadu_ps(m, a + k - w));
}

}  // namespace

// The divergence sixteen cells at a time, the last cells of a row in a masked vector.
TARNU_AVX512 void divergence_rows_avx512(float* div, float* p, const float* u, const float* v,
                                         int w, int h, int row_begin, int row_end) {
  const __m512 fw = _mm512_set1_ps(static_cast<float>(w));
  const __m512 fh = _mm512_set1_ps(static_cast<float>(h));
  const __m512 minus_half = _mm512_set1_ps(-0.5f);
  for (int j = row_begin; j < row_end; ++j) {
    for (int i = 1; i <= w - 2; i += kLanes) {
      const int k = i + w * j;
      const __mmask16 m = lane_range(0, w - 1 - i);
      const __m512 du = across(m, u, k);
      const __m512 dv = along(m, v, k, w);
      const __m512 sum = _mm512_add_ps(_mm512_div_ps(du, fw), _mm512_div_ps(dv, fh));
      _mm512_mask_storeu_ps(div + k, m, _mm512_mul_ps(minus_half, sum));
      _mm512_mask_storeu_ps(p + k, m, _mm512_setzero_ps());
    }
  }
}

// The gradient subtraction sixteen cells at a time.
TARNU_AVX512 void gradient_rows_avx512(float* u, float* v, const float* p, int w, int h,
                                       int row_begin, int row_end) {
  const __m512 gx = _mm512_set1_ps(0.5f * static_cast<float>(w));
  const __m512 gy = _mm512_set1_ps(0.5f * static_cast<float>(h));
  for (int j = row_begin; j < row_end; ++j) {
    for (int i = 1; i <= w - 2; i += kLanes) {
      const int k = i + w * j;
      const __mmask16 m = lane_range(0, w - 1 - i);
      const __m512 dx = across(m, p, k);
      const __m512 dy = along(m, p, k, w);
      _mm512_mask_storeu_ps(u + k, m,
                            _mm512_sub_ps(_mm512_maskz_loadu_ps(m, u + k), _mm512_mul_ps(gx, dx)));
      _mm512_mask_storeu_ps(v + k, m,
                            _mm512_sub_ps(_mm512_maskz_loadu_ps(m, v + k), _mm512_mul_ps(gy, dy)));
    }
  }
}

// The curl sixteen cells at a time, the last cells of a row in a masked vector.
TARNU_AVX512 void curl_rows_avx512(float* cu, const float* u, const float* v, int w, int row_begin,
                                   int row_end) {
  const __m512 half = _mm512_set1_ps(0.5f);
  for (int j = row_begin; j < row_end; ++j) {
    for (int i = 1; i <= w - 2; i += kLanes) {
      const int k = i + w * j;
      const __mmask16 m = lane_range(0, w - 1 - i);
      const __m512 dv = across(m, v, k);
      const __m512 du = along(m, u, k, w);
      _mm512_mask_storeu_ps(cu + k, m,
                            _mm512_sub_ps(_mm512_mul_ps(half, dv), _mm512_mul_ps(half, du)));
    }
  }
}

namespace {
TARNU_AVX512 inline __m512 magnitude(__mmask16 m, const float* at) {
  return _mm512_abs_ps(_mm512_maskz_loadu_ps(m, at));
}
}  // namespace

// The confinement push sixteen cells at a time; idle lanes see a zero curl, whose length is the
// bias alone, so they divide by a positive number too.
TARNU_AVX512 void confine_rows_avx512(float* u, float* v, const float* cu, int w, int row_begin,
                                      int row_end, float eps) {
  const __m512 half = _mm512_set1_ps(0.5f);
  const __m512 bias = _mm512_set1_ps(grid::kVorticityLengthBias);
  const __m512 veps = _mm512_set1_ps(eps);
  const __m512i sign = _mm512_set1_epi32(static_cast<int>(0x80000000u));
  for (int j = row_begin; j < row_end; ++j) {
    for (int i = 2; i <= w - 3; i += kLanes) {
      const int k = i + w * j;
      const __mmask16 m = lane_range(0, w - 2 - i);
      const __m512 gx =
          _mm512_mul_ps(half, _mm512_sub_ps(magnitude(m, cu + k + 1), magnitude(m, cu + k - 1)));
      const __m512 gy =
          _mm512_mul_ps(half, _mm512_sub_ps(magnitude(m, cu + k + w), magnitude(m, cu + k - w)));
      const __m512 len = _mm512_add_ps(
          _mm512_sqrt_ps(_mm512_add_ps(_mm512_mul_ps(gx, gx), _mm512_mul_ps(gy, gy))), bias);
      const __m512 c = _mm512_maskz_loadu_ps(m, cu + k);
      const __m512 neg_gx = _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(gx), sign));
      const __m512 push_u = _mm512_mul_ps(_mm512_mul_ps(_mm512_div_ps(gy, len), c), veps);
      const __m512 push_v = _mm512_mul_ps(_mm512_mul_ps(_mm512_div_ps(neg_gx, len), c), veps);
      _mm512_mask_storeu_ps(u + k, m, _mm512_add_ps(_mm512_maskz_loadu_ps(m, u + k), push_u));
      _mm512_mask_storeu_ps(v + k, m, _mm512_add_ps(_mm512_maskz_loadu_ps(m, v + k), push_v));
    }
  }
}

}  // namespace tarnu::cpu_detail

#else

// Without AVX-512 support in the compiler simd::supported reports no AVX-512 and these are never
// reached.
namespace tarnu::cpu_detail {

void relax_sweep_avx512(const BandSweep* bands, int count, bool first_sweep, bool last_sweep) {
  relax_sweep_avx2(bands, count, first_sweep, last_sweep);
}

void advect_rows_avx512(int fields, float* const* d, const float* const* d0, const float* uu,
                        const float* vv, int w, int h, float sx, float sy, int row_begin,
                        int row_end) {
  advect_rows_avx2(fields, d, d0, uu, vv, w, h, sx, sy, row_begin, row_end);
}

void divergence_rows_avx512(float* div, float* p, const float* u, const float* v, int w, int h,
                            int row_begin, int row_end) {
  for (int j = row_begin; j < row_end; ++j) divergence_row(div, p, u, v, w, h, j, 1);
}

void gradient_rows_avx512(float* u, float* v, const float* p, int w, int h, int row_begin,
                          int row_end) {
  for (int j = row_begin; j < row_end; ++j) gradient_row(u, v, p, w, h, j, 1);
}

void curl_rows_avx512(float* cu, const float* u, const float* v, int w, int row_begin,
                      int row_end) {
  curl_rows_avx2(cu, u, v, w, row_begin, row_end);
}

void confine_rows_avx512(float* u, float* v, const float* cu, int w, int row_begin, int row_end,
                         float eps) {
  confine_rows_avx2(u, v, cu, w, row_begin, row_end, eps);
}

}  // namespace tarnu::cpu_detail

#endif
