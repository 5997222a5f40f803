// The helper threads of solver/BlockTeam: every block of every phase runs exactly once, its
// results are there when the phase returns, and a second team meanwhile works alone.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "solver/BlockTeam.h"

namespace tarnu {
namespace {

TEST(BlockTeam, EveryBlockOfEveryPhaseRunsOnceAndIsDoneOnReturn) {
  for (int helpers : {0, 1, 2, 3}) {
    for (int blocks : {0, 1, 2, 5, 16, 17, 40}) {
      SCOPED_TRACE(helpers * 100 + blocks);
      BlockTeam team(helpers);
      EXPECT_EQ(team.helpers(), helpers);
      // Plain ints: each phase reads what the blocks of the phase before wrote.
      std::vector<int> runs(static_cast<std::size_t>(blocks), 0);
      int phase = 0;
      // A named block function, as well as a temporary one.
      const auto block = [&](int b) {
        ASSERT_EQ(runs[b], phase);
        ++runs[b];
      };
      for (; phase < 300; ++phase) {
        if (phase % 2 == 0) {
          team.run(blocks, block);
        } else {
          team.run(blocks, [&](int b) { block(b); });
        }
      }
      for (int r : runs) EXPECT_EQ(r, 300);
    }
  }
}

// Each thread starts with blocks of its own share, so the caller's rows stay on the caller's core
// phase after phase. Both blocks here wait until the other has started, so they always run at
// the same time on two threads; only the share decides which one gets which.
TEST(BlockTeam, WhileBothKeepUpEachThreadRunsItsOwnShare) {
  BlockTeam team(1);
  ASSERT_EQ(team.helpers(), 1);
  const std::thread::id caller = std::this_thread::get_id();
  int caller_ran_first_block = 0;
  int helper_ran_second_block = 0;
  constexpr int kPhases = 300;
  for (int phase = 0; phase < kPhases; ++phase) {
    std::atomic<int> started{0};
    team.run(2, [&](int b) {
      started.fetch_add(1);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (started.load() < 2 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
      }
      const bool on_caller = std::this_thread::get_id() == caller;
      if (b == 0 && on_caller) ++caller_ran_first_block;
      if (b == 1 && !on_caller) ++helper_ran_second_block;
    });
  }
  EXPECT_EQ(caller_ran_first_block, kPhases);
  EXPECT_EQ(helper_ran_second_block, kPhases);
}

TEST(BlockTeam, ASecondTeamWorksAloneUntilTheFirstIsGone) {
  std::atomic<int> second_helpers{-1};
  {
    BlockTeam first(1);
    ASSERT_EQ(first.helpers(), 1);
    std::thread other([&] {
      BlockTeam second(1);
      second_helpers = second.helpers();
      int sum = 0;
      second.run(4, [&](int b) { sum += b; });
      EXPECT_EQ(sum, 6);
    });
    other.join();
    EXPECT_EQ(second_helpers.load(), 0);
  }
  BlockTeam again(1);
  EXPECT_EQ(again.helpers(), 1);
}

}  // namespace
}  // namespace tarnu
