/*
 * Spreads calls to a module's function over worker threads and reduces their results to a single
 * PF_Err. Both the pixel and the generic path hand out work through an atomic counter, give each
 * row or position its own error slot, and keep the smallest failing index by compare-and-swap.
 * That index and its slot are read only after the joins. The two pixel depths share one row
 * template, which runs the argument check before it touches either world.
 */
#include "app/hostkit/Iterate.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnu::hostkit {

namespace {

template <typename Pixel>
constexpr bool kDeep = sizeof(Pixel) == sizeof(PF_Pixel16);

template <typename Pixel, typename Fn>
PF_Err iterateRows(int threads, const PF_EffectWorld* src, const PF_Rect* area, void* refcon, Fn fn,
                   PF_EffectWorld* dst) {
  if (iterateArgumentProblem(kDeep<Pixel>, src, reinterpret_cast<const void*>(fn), dst))
    return PF_Err_BAD_CALLBACK_PARAM;
  // A source without pixels is no error: its pixels are then given as zero.
  const bool srcUsable = src && src->data && src->width > 0 && src->height > 0;

  PF_Rect r = area ? *area : PF_Rect{0, 0, dst->width, dst->height};
  // Clipping keeps the row pointers inside dst: for a 100 by 50 dst, left -10, top 5, right 200,
  // bottom 60 becomes 0, 5, 100, 50, which is 45 rows.
  r.left = std::max<A_long>(r.left, 0);
  r.top = std::max<A_long>(r.top, 0);
  r.right = std::min<A_long>(r.right, dst->width);
  r.bottom = std::min<A_long>(r.bottom, dst->height);
  // Also ends the call for an empty dst, the one case in which the argument check lets null data
  // through.
  if (r.left >= r.right || r.top >= r.bottom) return PF_Err_NONE;

  const A_long rows = r.bottom - r.top;
  std::atomic<A_long> nextRow{0};
  std::atomic<bool> stop{false};
  // Per failing row its error; the smallest failing row wins.
  std::atomic<A_long> firstErrorRow{std::numeric_limits<A_long>::max()};
  std::vector<PF_Err> rowErrors(static_cast<std::size_t>(rows), PF_Err_NONE);

  // One row pixel by pixel; in is src's row or null.
  const auto byPixels = [&](A_long y, const Pixel* in, Pixel* out) -> PF_Err {
    for (A_long x = r.left; x < r.right; ++x) {
      // A fresh copy per pixel, so fn can write through its input without changing src. The width
      // test covers a source narrower than dst.
      Pixel given = (in && x < src->width) ? in[x] : Pixel{};
      if (const PF_Err err = fn(refcon, x, y, &given, &out[x]); err != PF_Err_NONE) return err;
    }
    return PF_Err_NONE;
  };

  auto worker = [&] {
    for (;;) {
      // Tested only before a row is taken, never within one. Rows go out in ascending order, so if
      // row 5 fails while row 3 is still running, row 3 finishes and its own error can still win.
      if (stop.load(std::memory_order_acquire)) return;
      const A_long i = nextRow.fetch_add(1);
      if (i >= rows) return;
      const A_long y = r.top + i;
      // rowbytes counts bytes, hence the char pointer; the ptrdiff_t product avoids 32-bit
      // overflow on large worlds.
      auto* out = reinterpret_cast<Pixel*>(reinterpret_cast<char*>(dst->data) +
                                           std::ptrdiff_t(y) * dst->rowbytes);
      const Pixel* in = nullptr;
      if (srcUsable && y < src->height)
        in = reinterpret_cast<const Pixel*>(reinterpret_cast<const char*>(src->data) +
                                            std::ptrdiff_t(y) * src->rowbytes);
      const PF_Err err = byPixels(y, in, out);
      if (err != PF_Err_NONE) {
        rowErrors[std::size_t(i)] = err;
        A_long seen = firstErrorRow.load();
        // A failed exchange reloads seen, so the loop ends once this index is stored or a smaller
        // one is there.
        while (i < seen && !firstErrorRow.compare_exchange_weak(seen, i)) {
        }
        stop.store(true, std::memory_order_release);
      }
    }
  };

  // Zero or negative threads give 1, and 16 threads for 3 rows give 3.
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
  // The null tests must stay first, as the later ones dereference dst.
  if (!dst) return "no destination world";
  if (!fn) return "no pixel function";
  if (!dst->data && dst->width > 0 && dst->height > 0) return "destination world without pixels";
  if (((dst->world_flags & PF_WorldFlag_DEEP) != 0) != deep)
    return deep ? "16-bit iterate over an 8-bit destination"
                : "8-bit iterate over a 16-bit destination";
  // The source's depth matters only if its pixels would be read.
  const bool srcUsable = src && src->data && src->width > 0 && src->height > 0;
  if (srcUsable && ((src->world_flags & PF_WorldFlag_DEEP) != 0) != deep)
    return deep ? "16-bit iterate over an 8-bit source" : "8-bit iterate over a 16-bit source";
  return nullptr;
}

PF_Err iteratePixels(int threads, const PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                     PF_IteratePixel8Func fn, PF_EffectWorld* dst) {
  return iterateRows<PF_Pixel8>(threads, src, area, refcon, fn, dst);
}

PF_Err iteratePixels(int threads, const PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                     PF_IteratePixel16Func fn, PF_EffectWorld* dst) {
  return iterateRows<PF_Pixel16>(threads, src, area, refcon, fn, dst);
}

PF_Err iterateGeneric(int threads, A_long iterations, void* refcon, PF_IterateGenericFunc fn,
                      std::optional<uint32_t> shuffle) {
  if (!fn || iterations < PF_Iterations_ONCE_PER_PROCESSOR) return PF_Err_BAD_CALLBACK_PARAM;
  const bool perThread = iterations == PF_Iterations_ONCE_PER_PROCESSOR;
  const int n = std::max(threads, 1);
  const A_long count = perThread ? n : iterations;
  if (count == 0) return PF_Err_NONE;

  // The order the iterations are handed out in.
  std::vector<A_long> order(static_cast<std::size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  // Once per processor the order stays as it is, so that i equals the thread index.
  if (shuffle && !perThread) std::shuffle(order.begin(), order.end(), std::mt19937(*shuffle));

  std::atomic<A_long> next{0};
  std::atomic<bool> stop{false};
  std::atomic<A_long> firstError{std::numeric_limits<A_long>::max()};  // position in order
  std::vector<PF_Err> errors(static_cast<std::size_t>(count), PF_Err_NONE);
  const auto run = [&](int thread, A_long position) {
    const A_long i = order[std::size_t(position)];
    // Passes count, not iterations, so fn sees the thread count rather than -1.
    const PF_Err err = fn(refcon, thread, i, count);
    if (err == PF_Err_NONE) return true;
    errors[std::size_t(position)] = err;
    A_long seen = firstError.load();
    while (position < seen && !firstError.compare_exchange_weak(seen, position)) {
    }
    stop.store(true, std::memory_order_release);
    return false;
  };
  const auto worker = [&](int thread) {
    // Ignores stop: each thread makes its one call even if another has failed.
    if (perThread) {
      run(thread, thread);
      return;
    }
    while (!stop.load(std::memory_order_acquire)) {
      const A_long position = next.fetch_add(1);
      if (position >= count || !run(thread, position)) return;
    }
  };

  // The calling thread is one of the workers, so 8 threads for 3 iterations need 2 helpers.
  const int helpers = perThread ? n - 1 : static_cast<int>(std::min<A_long>(n, count)) - 1;
  std::vector<std::thread> pool;
  pool.reserve(std::size_t(helpers));
  try {
    // If a start fails, pool holds just the threads already running: with 3 of 7 started, the
    // handler makes calls 4 to 7.
    for (int t = 1; t <= helpers; ++t) pool.emplace_back(worker, t);
  } catch (const std::system_error&) {
    // No more threads: those there are take every iteration. Once per processor, the calls of
    // the threads not started are made here.
    if (perThread)
      for (int t = int(pool.size()) + 1; t <= helpers; ++t) worker(t);
  }
  worker(0);
  for (std::thread& t : pool) t.join();
  const A_long failed = firstError.load();
  return failed == std::numeric_limits<A_long>::max() ? PF_Err_NONE : errors[std::size_t(failed)];
}

bool genericIterationByDefault() {
  const char* perPixel = std::getenv("TARNU_INK_PER_PIXEL");
  // Only the exact text "0" counts as off; "00" or "false" turns generic iteration off.
  return !perPixel || !*perPixel || std::strcmp(perPixel, "0") == 0;
}

}  // namespace tarnu::hostkit
