// solver/BlockBalance: the split of the bands that evens out threads of unequal speed, and the
// timings that move it.

#include <gtest/gtest.h>

#include <vector>

#include "solver/BlockBalance.h"

namespace tarnu {
namespace {

std::vector<int> split_of(const std::vector<int>& cost, const std::vector<double>& speed) {
  std::vector<int> first(speed.size() + 1, -1);
  split_bands(cost, speed, first);
  return first;
}

TEST(SplitBands, GivesEachThreadTheBandsThatEvenOutTheirTimes) {
  struct Case {
    std::vector<int> cost;
    std::vector<double> seconds_per_cost;
    std::vector<int> first_band;
  };
  const Case cases[] = {
      // Equal threads: the even split.
      {{16, 16, 16, 24, 16, 16, 16, 24}, {1.0, 1.0}, {0, 4, 8}},
      {{8, 8, 8, 8, 8, 8, 8, 8}, {1.0, 1.0, 1.0, 1.0}, {0, 2, 4, 6, 8}},
      // The second thread half again as slow: five bands against three.
      {{16, 16, 16, 24, 16, 16, 16, 24}, {1.0, 1.5}, {0, 5, 8}},
      // The first one three times as slow.
      {{8, 8, 8, 8, 8, 8, 8, 8}, {3.0, 1.0}, {0, 2, 8}},
      // Heavy bands count for more than light ones.
      {{40, 8, 8, 8, 8, 8}, {1.0, 1.0}, {0, 1, 6}},
      // However slow a thread, it keeps one band.
      {{8, 8, 8, 8}, {1.0, 1000.0}, {0, 3, 4}},
      {{8, 8, 8}, {1.0, 1.0, 1.0}, {0, 1, 2, 3}},
      // Three threads, the middle one slow.
      {{8, 8, 8, 8, 8, 8, 8, 8, 8}, {1.0, 3.0, 1.0}, {0, 4, 5, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.first_band));
    EXPECT_EQ(split_of(c.cost, c.seconds_per_cost), c.first_band);
  }
}

TEST(SplitBands, NoOtherSplitHasAFasterSlowestThread) {
  const std::vector<int> cost{16, 24, 16, 32, 16, 24, 16, 8};
  for (double second : {0.3, 0.7, 1.0, 1.3, 2.2, 5.0}) {
    SCOPED_TRACE(second);
    const std::vector<double> speed{1.0, second};
    const std::vector<int> best = split_of(cost, speed);
    const double slowest = slowest_block(cost, speed, best);
    for (int cut = 1; cut < 8; ++cut) {
      const std::vector<int> other{0, cut, 8};
      EXPECT_LE(slowest, slowest_block(cost, speed, other));
    }
  }
}

const std::vector<int> kCost{16, 16, 16, 24, 16, 16, 16, 24};

// One run of the phases on threads that take seconds_per_cost[b] for each unit of cost: each
// block's time follows from the bands it holds now.
void run(BlockBalance& balance, const std::vector<double>& seconds_per_cost, int phases = 20) {
  for (int p = 0; p < phases; ++p) {
    for (int b = 0; b < balance.blocks(); ++b) {
      int cost = 0;
      for (int k = balance.first_band(b); k < balance.first_band(b + 1); ++k) cost += kCost[k];
      balance.ran(b, b, cost * seconds_per_cost[b]);
    }
  }
  balance.rebalance();
}

std::vector<int> blocks_of(const BlockBalance& balance) {
  std::vector<int> first;
  for (int b = 0; b <= balance.blocks(); ++b) first.push_back(balance.first_band(b));
  return first;
}

TEST(BlockBalance, MovesBandsToTheFasterThreadAndBackWhenTheSpeedsEvenOut) {
  BlockBalance balance;
  balance.reset(kCost, 2);
  EXPECT_EQ(blocks_of(balance), (std::vector<int>{0, 4, 8}));
  // The helper's core runs half again as slow as the caller's.
  run(balance, {1e-6, 1.5e-6});
  EXPECT_EQ(blocks_of(balance), (std::vector<int>{0, 5, 8}));
  // It stays there while the speeds do.
  for (int r = 0; r < 6; ++r) run(balance, {1e-6, 1.5e-6});
  EXPECT_EQ(blocks_of(balance), (std::vector<int>{0, 5, 8}));
  // Both cores at one speed again.
  for (int r = 0; r < 8; ++r) run(balance, {1e-6, 1e-6});
  EXPECT_EQ(blocks_of(balance), (std::vector<int>{0, 4, 8}));
}

TEST(BlockBalance, SmallDifferencesMoveNothing) {
  BlockBalance balance;
  balance.reset(kCost, 2);
  for (int r = 0; r < 10; ++r) run(balance, {1e-6, r % 2 == 0 ? 1.08e-6 : 0.93e-6});
  EXPECT_EQ(blocks_of(balance), (std::vector<int>{0, 4, 8}));
}

TEST(BlockBalance, IgnoresBlocksAnotherThreadTookOver) {
  BlockBalance balance;
  balance.reset(kCost, 2);
  // The caller ran the helper's block too, slowly: that says nothing of the helper's speed, and
  // with no time of the helper's own the blocks stay.
  for (int r = 0; r < 4; ++r) {
    for (int p = 0; p < 20; ++p) {
      balance.ran(0, 0, 72e-6);
      balance.ran(1, 0, 500e-6);
    }
    balance.rebalance();
  }
  EXPECT_EQ(blocks_of(balance), (std::vector<int>{0, 4, 8}));
}

TEST(BlockBalance, FixedBlocksStayAndBadListsAreIgnored) {
  BlockBalance balance;
  balance.reset(kCost, 2);
  for (const std::vector<int>& bad :
       {std::vector<int>{0, 8}, std::vector<int>{1, 4, 8}, std::vector<int>{0, 4, 7},
        std::vector<int>{0, 0, 8}, std::vector<int>{0, 9, 8}}) {
    balance.set_first_bands(bad);
    EXPECT_EQ(blocks_of(balance), (std::vector<int>{0, 4, 8}));
  }
  balance.set_first_bands(std::vector<int>{0, 1, 8});
  for (int r = 0; r < 4; ++r) run(balance, {1e-6, 3e-6});
  EXPECT_EQ(blocks_of(balance), (std::vector<int>{0, 1, 8}));
  balance.reset(kCost, 2);
  EXPECT_EQ(blocks_of(balance), (std::vector<int>{0, 4, 8}));
}

TEST(BlockBalance, FewerBandsThanThreadsMakeFewerBlocksThatStayEven) {
  BlockBalance balance;
  balance.reset(std::vector<int>{8, 8, 8}, 4);
  EXPECT_EQ(balance.blocks(), 3);
  EXPECT_EQ(blocks_of(balance), (std::vector<int>{0, 1, 2, 3}));
  for (int p = 0; p < 20; ++p) {
    for (int b = 0; b < 3; ++b) balance.ran(b, b, b == 1 ? 9e-6 : 1e-6);
  }
  balance.rebalance();
  EXPECT_EQ(blocks_of(balance), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(balance.fits(std::vector<int>{8, 8, 8}, 4));
  EXPECT_FALSE(balance.fits(std::vector<int>{8, 8, 8}, 2));
  EXPECT_FALSE(balance.fits(std::vector<int>{8, 8, 16}, 4));
}

}  // namespace
}  // namespace tarnu
