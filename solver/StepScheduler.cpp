#include "solver/StepScheduler.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "solver/GridRules.h"

namespace tarnu {

namespace {

// Bands are whole wavefront groups, so only the last band can end in a part group.
constexpr int kGroupRows = kWaveRows;
// At most this many bands: enough to keep up to eight threads busy, few enough borders that the
// in-place sweep keeps its convergence.
constexpr int kMaxBands = 8;
// Floats of a cache line.
constexpr std::size_t kLineFloats = 64 / sizeof(float);

// Grids of fewer cells step on one thread: their bands leave each thread too few rows to hide
// the wavefront's latency, so a helper costs more than it brings (bench/solver_step_bench
// measures both ways).
constexpr int64_t kTeamMinCells = 32768;

std::size_t whole_lines(std::size_t floats) {
  return (floats + kLineFloats - 1) / kLineFloats * kLineFloats;
}

// The first float at or after p that starts a cache line.
float* line_start(float* p) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  return p + (whole_lines(address / sizeof(float)) - address / sizeof(float));
}

std::vector<int> band_costs(const std::vector<int>& band_start, KernelPath path) {
  const std::size_t bands = band_start.empty() ? 0 : band_start.size() - 1;
  std::vector<int> rows(bands);
  for (std::size_t k = 0; k < bands; ++k) rows[k] = band_start[k + 1] - band_start[k];
  const int group = relax_group_rows(path, rows);
  for (int& r : rows) r = (r + group - 1) / group * group;
  return rows;
}

}  // namespace

StepScheduler::Layout StepScheduler::lay_out(int width, int height, KernelPath path) {
  Layout r;
  r.width = width;
  r.height = height;
  r.band_start.assign(1, 1);
  if (width < 3 || height < 3) return r;
  const int rows = height - 2;
  const int groups = (rows + kGroupRows - 1) / kGroupRows;
  const int bands = std::min(kMaxBands, groups);
  for (int k = 1; k <= bands; ++k) {
    const int group_end = static_cast<int>(static_cast<int64_t>(k) * groups / bands);
    r.band_start.push_back(std::min(1 + group_end * kGroupRows, height - 1));
  }
  r.band_cost = band_costs(r.band_start, path);
  // Every snapshot row and every band's scratch starts a cache line of its own, so that the
  // threads of a sweep, each writing its own bands, never write into one line.
  r.snapshot_stride = whole_lines(static_cast<std::size_t>(width));
  r.snapshots.assign(
      static_cast<std::size_t>(kMaxFields * 4 * (bands - 1)) * r.snapshot_stride + kLineFloats,
      0.0f);
  std::size_t total = 0;
  for (int k = 0; k < bands; ++k) {
    r.scratch_offset.push_back(total);
    total += whole_lines(band_scratch_floats(width, r.band_start[k + 1] - r.band_start[k]));
  }
  r.field_scratch = total;
  r.scratch.assign(kMaxFields * total + kLineFloats, 0.0f);
  return r;
}

StepScheduler::StepScheduler(KernelPath path) : layout_(lay_out(0, 0, path)), path_(path) {}

void StepScheduler::adopt(Layout&& layout) noexcept {
  layout_ = std::move(layout);
  const int64_t cells = static_cast<int64_t>(layout_.width) * layout_.height;
  thread_limit_ = cells < kTeamMinCells ? 1 : 0;
}

void StepScheduler::set_kernel_path(KernelPath path) {
  layout_.band_cost = band_costs(layout_.band_start, path);
  path_ = path;
}

StepScheduler::Block StepScheduler::block_of(int block, int blocks) const {
  const int bands = std::max(band_count(), 0);
  Block b{};
  if (blocks == balance_.blocks()) {
    b.band_begin = balance_.first_band(block);
    b.band_end = balance_.first_band(block + 1);
  } else {
    b.band_begin = static_cast<int>(static_cast<int64_t>(bands) * block / blocks);
    b.band_end = static_cast<int>(static_cast<int64_t>(bands) * (block + 1) / blocks);
  }
  b.row_begin = block == 0 ? 0 : band_start(b.band_begin);
  b.row_end = block + 1 == blocks ? layout_.height : band_start(b.band_end);
  b.whole = blocks == 1;
  return b;
}

int StepScheduler::team() const {
  const int all = omp_get_max_threads();
  return thread_limit_ > 0 && thread_limit_ < all ? thread_limit_ : all;
}

bool StepScheduler::begin_team_run(BlockTeam& team) {
  if (team.helpers() == 0) return false;
  const int members = team.helpers() + 1;
  if (member_busy_.size() < static_cast<std::size_t>(members)) member_busy_.resize(members);
  if (!balance_.fits(layout_.band_cost, members)) balance_.reset(layout_.band_cost, members);
  return true;
}

void StepScheduler::end_team_run(const BlockTeam& team) {
  balance_.rebalance();
  // Other processes want the cores: the threads of a run then lose their cores in turn and wait
  // for each other, slower than one thread alone, so the next runs stay on this thread.
  crowd_backoff_.ran_on_team(crowd_fallback_ && team.crowded());
}

void StepScheduler::relax_blocks(Crew& crew, int fields, const int* b, float* const* x,
                                 const float* const* x0, float a, float c, int sweeps,
                                 BlockHook before, void* context) {
  const float inv_c = 1.0f / c;
  const int bands = band_count();
  const int w = layout_.width;
  const int h = layout_.height;
  if (bands <= 0) {
    crew.each_block([&](const Block& blk) {
      before(context, blk);
      for (int f = 0; f < fields; ++f) {
        for (int s = 0; s < sweeps; ++s) bound_grid(b[f], x[f], w, h);
      }
    });
    return;
  }
  const int* start = layout_.band_start.data();
  const std::size_t borders = static_cast<std::size_t>(bands - 1);
  // Border k keeps the old last row of band k (the upper row of band k + 1) and the old first row
  // of band k + 1 (the lower row of band k), so no band reads a row that another band may be
  // writing and the result does not depend on which thread runs which band. Sweep s reads the
  // copies of parity s % 2 while the bands write their rows for sweep s + 1 into the other one.
  float* const snapshots = line_start(layout_.snapshots.data());
  const std::size_t stride = layout_.snapshot_stride;
  const auto old_last = [=](int f, int parity, int k) {
    return snapshots + (((f * 2 + parity) * borders + k) * 2) * stride;
  };
  const auto old_first = [=](int f, int parity, int k) {
    return snapshots + (((f * 2 + parity) * borders + k) * 2 + 1) * stride;
  };
  crew.each_block([&](const Block& blk) {
    before(context, blk);
    for (int f = 0; f < fields; ++f) {
      for (int k = blk.band_begin; k < blk.band_end; ++k) {
        const float* first = x[f] + static_cast<std::size_t>(start[k]) * w;
        const float* last = x[f] + static_cast<std::size_t>(start[k + 1] - 1) * w;
        if (k > 0) std::memcpy(old_first(f, 0, k - 1), first, sizeof(float) * w);
        if (k + 1 < bands) std::memcpy(old_last(f, 0, k), last, sizeof(float) * w);
      }
    }
  });
  const KernelPath path = path_;
  float* scratch = line_start(layout_.scratch.data());
  const std::size_t* scratch_offset = layout_.scratch_offset.data();
  const std::size_t field_scratch = layout_.field_scratch;
  for (int s = 0; s < sweeps; ++s) {
    crew.each_block([&](const Block& blk) {
      const int parity = s & 1;
      BandSweep mine[kMaxFields * kMaxBands];
      int n = 0;
      for (int f = 0; f < fields; ++f) {
        for (int k = blk.band_begin; k < blk.band_end; ++k) {
          BandSweep& band = mine[n++];
          band.x = x[f];
          band.x0 = x0[f];
          band.width = w;
          band.first_row = start[k];
          band.end_row = start[k + 1];
          band.up = k == 0 ? x[f] : old_last(f, parity, k - 1);
          band.down =
              k + 1 == bands ? x[f] + static_cast<std::size_t>(h - 1) * w : old_first(f, parity, k);
          band.a = a;
          band.inv_c = inv_c;
          // The boundary rule of the whole grid, split by band: each band mirrors its own rows
          // into the side columns, the first and last band fill the top and bottom ring rows.
          band.row_sign = grid::bound_sign_rows(b[f]);
          band.column_sign = grid::bound_sign_columns(b[f]);
          band.top_row = k == 0 ? x[f] : nullptr;
          band.bottom_row = k + 1 == bands ? x[f] + static_cast<std::size_t>(h - 1) * w : nullptr;
          band.keep_first = k > 0 ? old_first(f, parity ^ 1, k - 1) : nullptr;
          band.keep_last = k + 1 < bands ? old_last(f, parity ^ 1, k) : nullptr;
          band.scratch = scratch + f * field_scratch + scratch_offset[k];
        }
      }
      relax_sweep(path, mine, n, s == 0, s + 1 == sweeps);
    });
  }
}

void StepScheduler::set_thread_limit(int threads) { thread_limit_ = std::max(threads, 0); }

void StepScheduler::set_block_bands(int threads, std::span<const int> first_band) {
  balance_.reset(layout_.band_cost, threads);
  balance_.set_first_bands(first_band);
}

StepScheduler::TeamTimes StepScheduler::team_times() const {
  TeamTimes times;
  for (const MemberSeconds& m : member_busy_) times.busy_seconds.push_back(m.seconds);
  times.phases = team_phases_;
  return times;
}

}  // namespace tarnu
