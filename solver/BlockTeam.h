#pragma once

// Helper threads that join the caller's work one phase at a time. A phase is a number of
// independent blocks; the caller and the helpers take blocks until none is left, and the phase
// ends when every block is done. Each thread starts with the blocks of its own share (the caller
// the first ones), so while all keep up, a block runs on the same core phase after phase and its
// data stays in that core's cache; a thread done with its share takes the others' blocks left. The
// caller never waits for a helper that holds no block, so a helper the system has taken off its
// core delays nothing, and neither a fork nor a join waits for it: on a busy machine the running
// threads share the blocks of the ones that are not. Waits spin briefly, then sleep in the kernel,
// which hands the core to the thread waited for.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "solver/CoreBudget.h"

namespace tarnu {

class BlockTeam {
 public:
  // Borrows up to `helpers` of the process's helper threads until destroyed, no more than the
  // budget lends seats for; none when another team has them, so that concurrent callers each
  // work on their own thread.
  explicit BlockTeam(int helpers, CoreBudget& budget = CoreBudget::shared());
  ~BlockTeam();
  BlockTeam(const BlockTeam&) = delete;
  BlockTeam& operator=(const BlockTeam&) = delete;

  int helpers() const { return helpers_; }
  // Whether other work on the machine got in the way since the team was made: the caller waited
  // far longer than a block takes for a block a helper held (the helper lost its core mid-block),
  // the caller ran most of the blocks itself (the helpers were off their cores when the phases
  // began), or the caller itself spent a good part of the time off its core.
  bool crowded() const;

  // Runs fn(b) for every block b in [0, blocks) and returns once all are done. fn may also take
  // the team member that runs the block, fn(b, member): 0 the caller, 1 .. helpers() the helpers.
  template <class Fn>
  void run(int blocks, Fn&& fn) {
    using F = std::remove_reference_t<Fn>;
    if (helpers_ == 0 || blocks <= 1) {
      for (int b = 0; b < blocks; ++b) call(fn, b, 0);
      return;
    }
    run_shared(
        blocks, [](void* f, int b, int member) { call(*static_cast<F*>(f), b, member); },
        const_cast<void*>(static_cast<const void*>(std::addressof(fn))));
  }

 private:
  template <class F>
  static void call(F& fn, int block, int member) {
    if constexpr (std::is_invocable_v<F&, int, int>) {
      fn(block, member);
    } else {
      fn(block);
    }
  }
  using BlockFn = void (*)(void* context, int block, int member);
  void run_shared(int blocks, BlockFn fn, void* context);
  CoreBudget::Loan seats_;
  int helpers_ = 0;
  double start_wall_ = 0.0;
  double start_cpu_ = 0.0;
};

// Whether the caller of a team of `team` threads ran so many of the `blocks` blocks of its
// phases (`caller_blocks`) that the helpers cannot have been on their cores when the phases
// began: with all on cores, each thread runs about its own share.
bool helpers_fell_behind(int blocks, int caller_blocks, int team);

// When a caller's runs go back to the team after other processes crowded one. A crowded run
// sends the next runs to the calling thread alone, four times as many as the time before (from
// kMinSolo up to kMaxSolo); then one run tries the team again. A calm try halves the count and
// stays alone that long before the next try, so the team comes back only after several calm
// tries in a row, while on a machine that stays busy the tries grow rare: a crowded run costs a
// time slice of the other process, milliseconds, where a calm one saves a fraction of one.
class CrowdBackoff {
 public:
  static constexpr int kMinSolo = 4;
  static constexpr int kMaxSolo = 256;

  // Whether the next run may use the team; a run that may not counts off one solo run.
  bool team_allowed() {
    if (solo_runs_ == 0) return true;
    --solo_runs_;
    return false;
  }
  // After a run on the team.
  void ran_on_team(bool crowded) {
    backoff_ = crowded ? std::clamp(4 * backoff_, kMinSolo, kMaxSolo) : backoff_ / 2;
    solo_runs_ = backoff_;
  }
  void reset() { solo_runs_ = backoff_ = 0; }

 private:
  int solo_runs_ = 0;
  int backoff_ = 0;
};

}  // namespace tarnu
