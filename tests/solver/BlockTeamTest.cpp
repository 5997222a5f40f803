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

// Seats for every team here, whatever the machine's cores.
CoreBudget& roomy() {
  static CoreBudget budget(16);
  return budget;
}

TEST(BlockTeam, EveryBlockOfEveryPhaseRunsOnceAndIsDoneOnReturn) {
  for (int helpers : {0, 1, 2, 3}) {
    for (int blocks : {0, 1, 2, 5, 16, 17, 40}) {
      SCOPED_TRACE(helpers * 100 + blocks);
      BlockTeam team(helpers, roomy());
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
  BlockTeam team(1, roomy());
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

// A block function that takes two arguments learns which member runs each block: 0 exactly when
// it is the caller, a helper's number otherwise.
TEST(BlockTeam, ABlockKnowsTheMemberThatRunsIt) {
  for (int helpers : {0, 1, 3}) {
    SCOPED_TRACE(helpers);
    BlockTeam team(helpers, roomy());
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> member_of(16, -1);
    std::vector<std::thread::id> thread_of(16);
    for (int phase = 0; phase < 50; ++phase) {
      team.run(16, [&](int b, int member) {
        member_of[b] = member;
        thread_of[b] = std::this_thread::get_id();
      });
      for (int b = 0; b < 16; ++b) {
        EXPECT_GE(member_of[b], 0);
        EXPECT_LE(member_of[b], helpers);
        EXPECT_EQ(member_of[b] == 0, thread_of[b] == caller);
      }
    }
  }
}

TEST(BlockTeam, ASecondTeamWorksAloneUntilTheFirstIsGone) {
  std::atomic<int> second_helpers{-1};
  {
    BlockTeam first(1, roomy());
    ASSERT_EQ(first.helpers(), 1);
    std::thread other([&] {
      BlockTeam second(1, roomy());
      second_helpers = second.helpers();
      int sum = 0;
      second.run(4, [&](int b) { sum += b; });
      EXPECT_EQ(sum, 6);
    });
    other.join();
    EXPECT_EQ(second_helpers.load(), 0);
  }
  BlockTeam again(1, roomy());
  EXPECT_EQ(again.helpers(), 1);
}

TEST(BlockTeam, HelpersFellBehindWhenTheCallerRanFarMoreThanItsShare) {
  struct Case {
    int blocks, caller_blocks, team;
    bool behind;
  };
  const Case cases[] = {
      {100, 50, 2, false},  // each its share
      {100, 75, 2, false},  // half again the caller's share: still in step
      {100, 76, 2, true},   {100, 100, 2, true},
      {90, 46, 3, true},                       // three threads: a share of 30, half again 45
      {90, 30, 3, false},   {8, 8, 2, false},  // too few blocks to tell
      {100, 100, 1, false},                    // no helpers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks * 10000 + c.caller_blocks * 10 + c.team);
    EXPECT_EQ(helpers_fell_behind(c.blocks, c.caller_blocks, c.team), c.behind);
  }
}

// Runs that stay alone before the team is allowed again; the run allowed is not counted.
int solo_runs_before_team(CrowdBackoff& backoff) {
  int solo = 0;
  while (!backoff.team_allowed()) {
    if (++solo > 10000) break;
  }
  return solo;
}

TEST(CrowdBackoff, CrowdedRunsSendEverMoreRunsAloneAndCalmTriesBringTheTeamBackSlowly) {
  CrowdBackoff backoff;
  EXPECT_EQ(solo_runs_before_team(backoff), 0);
  // Crowded tries in a row: four times as many solo runs each time, up to the cap.
  for (int expected : {4, 16, 64, 256, 256}) {
    backoff.ran_on_team(true);
    EXPECT_EQ(solo_runs_before_team(backoff), expected);
  }
  // Calm tries halve the count, and the team stays away until it reaches zero.
  for (int expected : {128, 64, 32, 16, 8, 4, 2, 1, 0, 0}) {
    backoff.ran_on_team(false);
    EXPECT_EQ(solo_runs_before_team(backoff), expected);
  }
  // One crowded try among calm ones starts again from the shortest wait.
  backoff.ran_on_team(true);
  EXPECT_EQ(solo_runs_before_team(backoff), 4);
  backoff.reset();
  EXPECT_EQ(solo_runs_before_team(backoff), 0);
  backoff.ran_on_team(false);
  EXPECT_EQ(solo_runs_before_team(backoff), 0);
}

}  // namespace
}  // namespace tarnu
