/*
 * Chooses how consecutive bands are shared among a team's threads from how long earlier blocks
 * took. reset starts with near-even blocks, ran gathers timings during the phases, and rebalance
 * turns them into a time per unit of cost for each thread, on which split_bands searches for the
 * split with the shortest slowest block. rebalance reads and clears every record, so it must run
 * when no phase is calling ran.
 */
#include "solver/BlockBalance.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>

namespace tarnu {
namespace {

double block_time(std::span<const int> band_cost, int begin, int end, double seconds_per_cost) {
  int cost = 0;
  for (int k = begin; k < end; ++k) cost += band_cost[k];
  return cost * seconds_per_cost;
}

}  // namespace

void split_bands(std::span<const int> band_cost, std::span<const double> seconds_per_cost,
                 std::span<int> first_band) {
  const int bands = static_cast<int>(band_cost.size());
  const int threads = static_cast<int>(seconds_per_cost.size());
  constexpr double kNone = std::numeric_limits<double>::infinity();
  // best[m][j]: the least time of the slowest of the first m blocks over bands [0, j);
  // cut[m][j]: where the last of those blocks begins.
  std::vector<std::vector<double>> best(threads + 1, std::vector<double>(bands + 1, kNone));
  std::vector<std::vector<int>> cut(threads + 1, std::vector<int>(bands + 1, 0));
  best[0][0] = 0.0;
  for (int m = 1; m <= threads; ++m) {
    // At least m bands are needed for m blocks, and one must remain for each later thread: with 8
    // bands and 3 threads, the first block ends between 1 and 6.
    for (int j = m; j <= bands - (threads - m); ++j) {
      for (int i = m - 1; i < j; ++i) {
        // In the first round only i = 0 passes, since zero blocks can cover only zero bands.
        if (best[m - 1][i] == kNone) continue;
        const double t =
            std::max(best[m - 1][i], block_time(band_cost, i, j, seconds_per_cost[m - 1]));
        // Ties keep the earlier cut, so equal threads get the blocks an even split gives.
        if (t < best[m][j]) {
          best[m][j] = t;
          cut[m][j] = i;
        }
      }
    }
  }
  first_band[threads] = bands;
  // The cuts are read backwards: the start of the last block is the end of the one before it, so
  // each j found selects the next cut to look up.
  for (int m = threads, j = bands; m > 0; --m) {
    j = cut[m][j];
    first_band[m - 1] = j;
  }
}

double slowest_block(std::span<const int> band_cost, std::span<const double> seconds_per_cost,
                     std::span<const int> first_band) {
  double slowest = 0.0;
  for (std::size_t m = 0; m < seconds_per_cost.size(); ++m) {
    slowest = std::max(
        slowest, block_time(band_cost, first_band[m], first_band[m + 1], seconds_per_cost[m]));
  }
  return slowest;
}

void BlockBalance::reset(std::span<const int> band_cost, int threads) {
  cost_.assign(band_cost.begin(), band_cost.end());
  bands_ = static_cast<int>(band_cost.size());
  threads_ = threads;
  blocks_ = std::clamp(std::min(bands_, threads), 1, kMaxBlocks);
  for (int b = 0; b <= blocks_; ++b) {
    // Rounding down spreads the remainder: 10 bands in 4 blocks start at 0, 2, 5 and 7. The
    // product is taken in 64 bits so that it cannot overflow an int.
    first_band_[b] = static_cast<int>(static_cast<int64_t>(bands_) * b / blocks_);
  }
  seconds_per_cost_.fill(0.0);
  records_.fill(Record{});
  fixed_ = false;
}

bool BlockBalance::fits(std::span<const int> band_cost, int threads) const {
  return threads == threads_ &&
         std::equal(band_cost.begin(), band_cost.end(), cost_.begin(), cost_.end());
}

void BlockBalance::ran(int block, int member, double seconds) {
  // A block another thread took over says nothing of its own thread's speed.
  if (block != member || block >= blocks_) return;
  records_[block].seconds += seconds;
  ++records_[block].runs;
}

void BlockBalance::rebalance() {
  const int n = blocks_;
  // With fewer blocks than threads, or with a block that its own thread never ran, the split stays
  // as it is, but the records are still cleared below.
  bool measured = n == threads_ && !fixed_;
  for (int b = 0; b < n; ++b) measured = measured && records_[b].runs > 0;
  if (measured) {
    std::array<double, kMaxBlocks> now{};
    for (int b = 0; b < n; ++b) {
      int cost = 0;
      for (int k = first_band_[b]; k < first_band_[b + 1]; ++k) cost += cost_[k];
      // Per phase, since a block another thread took over in some phases has fewer of them.
      now[b] = records_[b].seconds / records_[b].runs / std::max(cost, 1);
      // Averaging with the previous estimate damps one odd run: 2.0 before and 1.0 now give 1.5.
      // Zero means no estimate yet, so the first measurement counts in full.
      seconds_per_cost_[b] =
          seconds_per_cost_[b] > 0.0 ? 0.5 * (seconds_per_cost_[b] + now[b]) : now[b];
    }
    const std::span<const double> speeds(seconds_per_cost_.data(), n);
    std::array<int, kMaxBlocks + 1> next{};
    split_bands(cost_, speeds, std::span<int>(next.data(), n + 1));
    const double current =
        slowest_block(cost_, speeds, std::span<const int>(first_band_.data(), n + 1));
    const double better = slowest_block(cost_, speeds, std::span<const int>(next.data(), n + 1));
    // With the current slowest block at 10 ms, a split expected to take 9.6 ms is dropped and one
    // at 9.4 ms is adopted.
    if (better < (1.0 - kMinGain) * current) first_band_ = next;
  }
  records_.fill(Record{});
}

void BlockBalance::set_first_bands(std::span<const int> first_band) {
  // The size is tested first because front() and back() need a nonempty list; greater_equal also
  // rejects equal neighbours, which would make an empty block.
  if (static_cast<int>(first_band.size()) != blocks_ + 1 || first_band.front() != 0 ||
      first_band.back() != bands_ ||
      std::adjacent_find(first_band.begin(), first_band.end(), std::greater_equal<>()) !=
          first_band.end()) {
    return;
  }
  std::copy(first_band.begin(), first_band.end(), first_band_.begin());
  fixed_ = true;
}

}  // namespace tarnu
