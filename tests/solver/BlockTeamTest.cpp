// The helper threads of solver/BlockTeam: every block of every phase runs exactly once, its
// results are there when the phase returns, and a second team meanwhile works alone.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "solver/BlockTeam.h"

namespace tarnu {
namespace {

TEST(BlockTeam, EveryBlockOfEveryPhaseRunsOnceAndIsDoneOnReturn) {
  for (int helpers : {0, 1, 2, 3}) {
    for (int blocks : {0, 1, 2, 5, 16}) {
      SCOPED_TRACE(helpers * 100 + blocks);
      BlockTeam team(helpers);
      EXPECT_EQ(team.helpers(), helpers);
      // Plain ints: each phase reads what the blocks of the phase before wrote.
      std::vector<int> runs(static_cast<std::size_t>(blocks), 0);
      for (int phase = 0; phase < 300; ++phase) {
        team.run(blocks, [&](int b) {
          ASSERT_EQ(runs[b], phase);
          ++runs[b];
        });
      }
      for (int r : runs) EXPECT_EQ(r, 300);
    }
  }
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
