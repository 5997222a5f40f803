#include "app/hostkit/Iterate.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace tarnu::hostkit {

namespace {

template <typename Pixel>
constexpr bool kDeep = sizeof(Pixel) == sizeof(PF_Pixel16);

// True when the pixels [in, in + n) meet [out, out + m) other than from the same start.
template <typename Pixel>
bool overlapsOtherThanInPlace(const Pixel* in, A_long n, const Pixel* out, A_long m) {
  const auto at = [](const Pixel* p) { return reinterpret_cast<std::uintptr_t>(p); };
  return in != out && at(in) < at(out) + std::uintptr_t(m) * sizeof(Pixel) &&
         at(out) < at(in) + std::uintptr_t(n) * sizeof(Pixel);
}

template <typename Pixel, typename Fn, typename RowFn>
PF_Err iterateRows(int threads, const PF_EffectWorld* src, const PF_Rect* area, void* refcon, Fn fn,
                   RowFn row, PF_EffectWorld* dst) {
  if (iterateArgumentProblem(kDeep<Pixel>, src, reinterpret_cast<const void*>(fn), dst))
    return PF_Err_BAD_CALLBACK_PARAM;
  const bool srcUsable = src && src->data && src->width > 0 && src->height > 0;

  PF_Rect r = area ? *area : PF_Rect{0, 0, dst->width, dst->height};
  r.left = std::max<A_long>(r.left, 0);
  r.top = std::max<A_long>(r.top, 0);
  r.right = std::min<A_long>(r.right, dst->width);
  r.bottom = std::min<A_long>(r.bottom, dst->height);
  if (r.left >= r.right || r.top >= r.bottom) return PF_Err_NONE;

  const A_long rows = r.bottom - r.top;
  const A_long width = r.right - r.left;
  std::atomic<A_long> nextRow{0};
  std::atomic<bool> stop{false};
  // Per failing row its error; the smallest failing row wins.
  std::atomic<A_long> firstErrorRow{std::numeric_limits<A_long>::max()};
  std::vector<PF_Err> rowErrors(static_cast<std::size_t>(rows), PF_Err_NONE);

  // One row pixel by pixel; in is src's row or null.
  const auto byPixels = [&](A_long y, const Pixel* in, Pixel* out) -> PF_Err {
    for (A_long x = r.left; x < r.right; ++x) {
      Pixel given = (in && x < src->width) ? in[x] : Pixel{};
      if (const PF_Err err = fn(refcon, x, y, &given, &out[x]); err != PF_Err_NONE) return err;
    }
    return PF_Err_NONE;
  };

  // One row in one call of the row function.
  const auto byRow = [&](A_long y, const Pixel* in, Pixel* out,
                         std::vector<Pixel>& scratch) -> PF_Err {
    const A_long covered = in ? std::clamp<A_long>(src->width - r.left, 0, width) : 0;
    if (covered > 0 && overlapsOtherThanInPlace(in + r.left, covered, out + r.left, width))
      return byPixels(y, in, out);
    if (covered == width) return row(refcon, y, r.left, r.right, in + r.left, out + r.left);
    scratch.resize(std::size_t(width));
    if (covered > 0) std::copy_n(in + r.left, covered, scratch.begin());
    std::fill(scratch.begin() + covered, scratch.end(), Pixel{});
    return row(refcon, y, r.left, r.right, scratch.data(), out + r.left);
  };

  auto worker = [&] {
    std::vector<Pixel> scratch;  // the source row where src does not cover it
    for (;;) {
      if (stop.load(std::memory_order_acquire)) return;
      const A_long i = nextRow.fetch_add(1);
      if (i >= rows) return;
      const A_long y = r.top + i;
      auto* out = reinterpret_cast<Pixel*>(reinterpret_cast<char*>(dst->data) +
                                           std::ptrdiff_t(y) * dst->rowbytes);
      const Pixel* in = nullptr;
      if (srcUsable && y < src->height)
        in = reinterpret_cast<const Pixel*>(reinterpret_cast<const char*>(src->data) +
                                            std::ptrdiff_t(y) * src->rowbytes);
      const PF_Err err = row ? byRow(y, in, out, scratch) : byPixels(y, in, out);
      if (err != PF_Err_NONE) {
        rowErrors[std::size_t(i)] = err;
        A_long seen = firstErrorRow.load();
        while (i < seen && !firstErrorRow.compare_exchange_weak(seen, i)) {
        }
        stop.store(true, std::memory_order_release);
      }
    }
  };

  const int n = std::clamp<A_long>(threads, 1, rows);
  if (n == 1) {
    worker();
  } else {
    std::vector<std::thread> pool;
    pool.reserve(std::size_t(n));
    for (int t = 0; t < n; ++t) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
  }
  const A_long failed = firstErrorRow.load();
  return failed == std::numeric_limits<A_long>::max() ? PF_Err_NONE
                                                      : rowErrors[std::size_t(failed)];
}

}  // namespace

const char* iterateArgumentProblem(bool deep, const PF_EffectWorld* src, const void* fn,
                                   const PF_EffectWorld* dst) {
  if (!dst) return "no destination world";
  if (!fn) return "no pixel function";
  if (!dst->data && dst->width > 0 && dst->height > 0) return "destination world without pixels";
  if (((dst->world_flags & PF_WorldFlag_DEEP) != 0) != deep)
    return deep ? "16-bit iterate over an 8-bit destination"
                : "8-bit iterate over a 16-bit destination";
  const bool srcUsable = src && src->data && src->width > 0 && src->height > 0;
  if (srcUsable && ((src->world_flags & PF_WorldFlag_DEEP) != 0) != deep)
    return deep ? "16-bit iterate over an 8-bit source" : "8-bit iterate over a 16-bit source";
  return nullptr;
}

PF_Err iteratePixels(int threads, const PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                     PF_IteratePixel8Func fn, PF_EffectWorld* dst, TarnuIterateRow8Func row) {
  return iterateRows<PF_Pixel8>(threads, src, area, refcon, fn, row, dst);
}

PF_Err iteratePixels(int threads, const PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                     PF_IteratePixel16Func fn, PF_EffectWorld* dst, TarnuIterateRow16Func row) {
  return iterateRows<PF_Pixel16>(threads, src, area, refcon, fn, row, dst);
}

bool rowIterationByDefault() {
  const char* perPixel = std::getenv("TARNU_INK_PER_PIXEL");
  return !perPixel || !*perPixel || std::strcmp(perPixel, "0") == 0;
}

}  // namespace tarnu::hostkit
