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

#include <cstdint>
#include <memory>
#include <type_traits>

namespace tarnu {

class BlockTeam {
 public:
  // Borrows up to `helpers` of the process's helper threads until destroyed; none when another
  // team has them, so that concurrent callers each work on their own thread.
  explicit BlockTeam(int helpers);
  ~BlockTeam();
  BlockTeam(const BlockTeam&) = delete;
  BlockTeam& operator=(const BlockTeam&) = delete;

  int helpers() const { return helpers_; }
  // Whether other work on the machine got in the way since the team was made: the caller waited
  // far longer than a block takes for a block a helper held (the helper lost its core mid-block),
  // or the caller itself spent a good part of the time off its core.
  bool crowded() const;

  // Runs fn(b) for every block b in [0, blocks) and returns once all are done.
  template <class Fn>
  void run(int blocks, Fn&& fn) {
    if (helpers_ == 0 || blocks <= 1) {
      for (int b = 0; b < blocks; ++b) fn(b);
      return;
    }
    using F = std::remove_reference_t<Fn>;
    run_shared(
        blocks, [](void* f, int b) { (*static_cast<F*>(f))(b); },
        const_cast<void*>(static_cast<const void*>(std::addressof(fn))));
  }

 private:
  using BlockFn = void (*)(void* context, int block);
  void run_shared(int blocks, BlockFn fn, void* context);
  int helpers_ = 0;
  double start_wall_ = 0.0;
  double start_cpu_ = 0.0;
};

}  // namespace tarnu
