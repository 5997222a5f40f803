#pragma once

// How the CPU solver's steps share out among threads. A step runs as phases over blocks of rows;
// a block is a run of whole relaxation bands, the bands are fixed by the grid alone, and the rows
// at a band border read a snapshot of their neighbour band taken at the start of each sweep, so
// no result depends on the number of threads or on which thread runs which block. The scheduler
// borrows the threads (BlockTeam), sizes each thread's block by its speed (BlockBalance), keeps
// runs on the calling thread while other processes crowd the cores (CrowdBackoff), and adds up
// what the sharing cost.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "solver/BlockBalance.h"
#include "solver/BlockTeam.h"
#include "solver/CpuKernels.h"

namespace tarnu {

class StepScheduler {
 public:
  // A block of rows: a contiguous run of relaxation bands and their rows, with the ring row above
  // for the first block and the one below for the last. Every phase of a step writes only within
  // its blocks, and reads other blocks' rows only from phases already done.
  struct Block {
    int band_begin;
    int band_end;
    int row_begin;  // first row
    int row_end;    // one past the last row
    bool whole;     // the only block: every row of the grid

    // The block's rows within [lo, hi).
    int first(int lo) const { return std::max(row_begin, lo); }
    int last(int hi) const { return std::min(row_end, hi); }
  };

  // The threads a run's phases go to: each phase runs fn on every block and returns once all are
  // done, timing each block for the balance of the next runs.
  class Crew {
   public:
    template <class Fn>
    void each_block(Fn&& fn);

   private:
    friend class StepScheduler;
    Crew(StepScheduler& scheduler, BlockTeam* team, int blocks)
        : scheduler_(&scheduler), team_(team), blocks_(blocks) {}
    StepScheduler* scheduler_;
    BlockTeam* team_;  // null on the calling thread alone
    int blocks_;
  };

  // The bands of a grid and what their sweeps need. Made apart from the scheduler, so that a
  // solver whose resize fails keeps the old one.
  struct Layout {
    int width = 0;
    int height = 0;
    // First interior row of every band, then one past the last interior row.
    std::vector<int> band_start;
    // What each band weighs in a block: its rows in whole vector groups of the kernel path.
    std::vector<int> band_cost;
    // Per field, sweep parity and band border k: the old last row of band k, then the old first
    // row of band k + 1, each snapshot_stride floats from the cache line the first starts.
    std::vector<float> snapshots;
    std::size_t snapshot_stride = 0;
    // Per band, where its wavefront scratch starts within the scratch of one field.
    std::vector<std::size_t> scratch_offset;
    std::size_t field_scratch = 0;
    std::vector<float> scratch;
  };
  static Layout lay_out(int width, int height, KernelPath path);

  explicit StepScheduler(KernelPath path);

  // Takes the bands of a new grid. A grid too small to share steps on one thread from now on.
  void adopt(Layout&& layout) noexcept;
  // The relaxation sweeps run on this kernel path, and the bands weigh by its vector groups.
  void set_kernel_path(KernelPath path);

  // Runs body(crew) on the calling thread, whose phases the borrowed helper threads join.
  template <class Body>
  void run(Body&& body);

  // Sweeps x towards the solution of c x - a * (sum of neighbours) = x0 in place, for up to three
  // independent fields with the same coefficients in shared sweeps, each sweep one phase; b is
  // each field's boundary rule. before(block) runs on each block in the phase that takes the
  // first snapshots.
  static constexpr int kMaxFields = 3;
  template <class Before>
  void relax(Crew& crew, int fields, const int* b, float* const* x, const float* const* x0, float a,
             float c, int sweeps, Before&& before) {
    relax_blocks(
        crew, fields, b, x, x0, a, c, sweeps,
        [](void* f, const Block& blk) { (*static_cast<std::remove_reference_t<Before>*>(f))(blk); },
        const_cast<void*>(static_cast<const void*>(std::addressof(before))));
  }

  // The relaxation bands: band k covers interior rows band_start(k) .. band_start(k + 1) - 1.
  int band_count() const { return static_cast<int>(layout_.band_start.size()) - 1; }
  int band_start(int k) const { return layout_.band_start[k]; }

  // The most threads a run uses (the calling thread and its helpers); 0 leaves the count to
  // OpenMP's thread count.
  int thread_limit() const { return thread_limit_; }
  void set_thread_limit(int threads);

  // Whether a run that other processes crowded sends the next runs to one thread (the default).
  void set_crowd_fallback(bool on) {
    crowd_fallback_ = on;
    crowd_backoff_.reset();
  }

  // Fixes the bands of each thread's block for the following runs on a team of `threads`, block m
  // from band first_band[m].
  void set_block_bands(int threads, std::span<const int> first_band);

  // What sharing the runs among threads cost, summed over the runs on a team since the scheduler
  // was made: the seconds each team member (0 the calling thread) spent in the blocks it ran, and
  // the phases.
  struct TeamTimes {
    std::vector<double> busy_seconds;
    int64_t phases = 0;
  };
  TeamTimes team_times() const;

 private:
  // Blocks of a phase per thread. One: the vector sweep keeps as many rows in flight as a block
  // has bands, so larger blocks sweep faster; a thread that finds the other's block untaken
  // still takes it over.
  static constexpr int kBlocksPerThread = 1;

  Block block_of(int block, int blocks) const;
  // Threads for the next run: OpenMP's count, held to thread_limit_.
  int team() const;
  // Starts a run on the team, or returns false when it runs on the calling thread alone.
  bool begin_team_run(BlockTeam& team);
  void end_team_run(const BlockTeam& team);
  using BlockHook = void (*)(void* context, const Block& block);
  void relax_blocks(Crew& crew, int fields, const int* b, float* const* x, const float* const* x0,
                    float a, float c, int sweeps, BlockHook before, void* context);

  Layout layout_;
  KernelPath path_;
  int thread_limit_ = 0;
  // When runs go back to the team after other processes crowded one.
  CrowdBackoff crowd_backoff_;
  // The bands of each thread's block, from how fast the threads ran theirs.
  BlockBalance balance_;
  bool crowd_fallback_ = true;
  // Each member's busy seconds on a cache line of its own, like the balance's records: both are
  // written after every block, just before the member reports the block done.
  struct alignas(64) MemberSeconds {
    double seconds = 0.0;
  };
  std::vector<MemberSeconds> member_busy_;
  int64_t team_phases_ = 0;
};

template <class Fn>
void StepScheduler::Crew::each_block(Fn&& fn) {
  StepScheduler& s = *scheduler_;
  if (team_ == nullptr) {
    fn(s.block_of(0, 1));
    return;
  }
  const int n = blocks_;
  ++s.team_phases_;
  team_->run(n, [&](int b, int member) {
    const auto start = std::chrono::steady_clock::now();
    fn(s.block_of(b, n));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.member_busy_[member].seconds += seconds;
    s.balance_.ran(b, member, seconds);
  });
}

template <class Body>
void StepScheduler::run(Body&& body) {
  const int bands = std::max(band_count(), 1);
  const int threads = std::min(team(), bands);
  if (threads > 1 && crowd_backoff_.team_allowed()) {
    BlockTeam team(threads - 1);
    if (begin_team_run(team)) {
      // Blocks hold whole bands and never depend on the team.
      Crew crew(*this, &team, std::min(bands, kBlocksPerThread * (team.helpers() + 1)));
      body(crew);
      end_team_run(team);
      return;
    }
  }
  Crew crew(*this, nullptr, 1);
  body(crew);
}

}  // namespace tarnu
