#pragma once

// Which bands each thread of a team runs, so that threads of unequal speed finish a phase
// together. The cores of a virtual machine often run at different speeds for minutes at a time,
// and every phase waits for its slowest thread: with even blocks the team then runs at the pace of
// the slow core. Each block is a run of whole bands, so moving a band between blocks changes no
// result.

#include <array>
#include <span>
#include <vector>

namespace tarnu {

// Contiguous blocks of the bands, one a thread, block m from band first_band[m] to
// first_band[m + 1] - 1, that give the least time for the slowest thread: block m takes the sum
// of its bands' costs times seconds_per_cost[m]. Every block holds at least one band; there must
// be at least as many bands as threads, and first_band has one entry more than threads.
void split_bands(std::span<const int> band_cost, std::span<const double> seconds_per_cost,
                 std::span<int> first_band);

// The time of the slowest thread of a split.
double slowest_block(std::span<const int> band_cost, std::span<const double> seconds_per_cost,
                     std::span<const int> first_band);

class BlockBalance {
 public:
  static constexpr int kMaxBlocks = 8;
  // The blocks move only when the slowest thread's expected time drops by more than this share,
  // so that noise in the timings does not move bands back and forth.
  static constexpr double kMinGain = 0.05;

  // Even blocks of the bands, cost[k] each, for a team of `threads`; fewer blocks when there are
  // fewer bands, at most kMaxBlocks. Timings so far are dropped.
  void reset(std::span<const int> band_cost, int threads);
  // Whether reset was last called with these bands and threads.
  bool fits(std::span<const int> band_cost, int threads) const;

  int blocks() const { return blocks_; }
  int first_band(int block) const { return first_band_[block]; }

  // Block `block` took `seconds` on team member `member`. Safe from the threads of a phase: each
  // block runs on one thread at a time, and each block's record has a cache line of its own.
  void ran(int block, int member, double seconds);
  // After a run: the speed of each thread from the blocks it ran on its own, and from them the
  // blocks of the next runs.
  void rebalance();

  // Fixes the blocks (tests) until the next reset: blocks() + 1 increasing entries from 0 to the
  // band count; other lists change nothing.
  void set_first_bands(std::span<const int> first_band);

 private:
  struct alignas(64) Record {
    double seconds = 0.0;
    int runs = 0;
  };

  std::array<int, kMaxBlocks + 1> first_band_{};
  std::vector<int> cost_;
  std::array<double, kMaxBlocks> seconds_per_cost_{};
  std::array<Record, kMaxBlocks> records_{};
  int bands_ = 0;
  int threads_ = 0;
  int blocks_ = 0;
  bool fixed_ = false;
};

}  // namespace tarnu
