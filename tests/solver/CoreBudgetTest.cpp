// The cores shared by the renders of a process: seats for renders, loans for their helpers, and a
// render waiting for a seat ahead of every borrower.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "solver/BlockTeam.h"
#include "solver/CoreBudget.h"

namespace tarnu {
namespace {

const auto kGoOn = [] { return true; };

TEST(CoreBudget, SeatsAndLoansNeverExceedTheCores) {
  CoreBudget budget(3);
  CoreBudget::Seat a = budget.take(kGoOn);
  ASSERT_TRUE(a);
  {
    const CoreBudget::Loan loan = budget.borrow(5);
    EXPECT_EQ(loan.borrowed(), 2);
    EXPECT_EQ(loan.threads(), 3);
    EXPECT_EQ(budget.busy(), 3);
    EXPECT_EQ(budget.borrow(1).borrowed(), 0);
  }
  EXPECT_EQ(budget.busy(), 1);
  CoreBudget::Loan loan = budget.borrow(2);
  loan.keep(1);
  EXPECT_EQ(loan.borrowed(), 1);
  EXPECT_EQ(budget.busy(), 2);
  EXPECT_EQ(budget.borrow(0).borrowed(), 0);
  EXPECT_EQ(budget.peak_busy(), 3);
  a.release();
  EXPECT_EQ(budget.busy(), 1);
  budget.reset_peak();
  EXPECT_EQ(budget.peak_busy(), 1);
  // A budget has at least one seat.
  EXPECT_EQ(CoreBudget(0).seats(), 1);
}

// A render that finds every seat taken waits, and while it waits nobody borrows: the next seat
// given back is its.
TEST(CoreBudget, ARenderWaitingForASeatComesBeforeBorrowers) {
  CoreBudget budget(2);
  CoreBudget::Seat first = budget.take(kGoOn);
  CoreBudget::Loan helpers = budget.borrow(1);
  ASSERT_EQ(helpers.borrowed(), 1);
  std::atomic<bool> seated{false};
  std::atomic<int> asked{0};
  std::thread second([&] {
    CoreBudget::Seat seat = budget.take(
        [&] {
          ++asked;
          return true;
        },
        std::chrono::milliseconds(1));
    seated = static_cast<bool>(seat);
  });
  while (asked.load() == 0) std::this_thread::yield();
  // The waiter asks its host between short waits, and blocks every loan.
  EXPECT_EQ(budget.borrow(1).borrowed(), 0);
  helpers.keep(0);
  second.join();
  EXPECT_TRUE(seated.load());
  EXPECT_EQ(budget.busy(), 1);
}

TEST(CoreBudget, AWaitEndsEmptyWhenTheRenderIsStopped) {
  CoreBudget budget(1);
  CoreBudget::Seat held = budget.take(kGoOn);
  int asks = 0;
  const CoreBudget::Seat none =
      budget.take([&] { return ++asks < 3; }, std::chrono::milliseconds(1));
  EXPECT_FALSE(none);
  EXPECT_EQ(asks, 3);
  EXPECT_EQ(budget.busy(), 1);
  // Stopped before any wait: no seat, nothing taken.
  EXPECT_FALSE(budget.take([] { return false; }));
  held.release();
  EXPECT_TRUE(budget.take([] { return false; })) << "a free seat needs no wait";
}

// Many renders at once, each with its helpers: never more seats out than there are.
TEST(CoreBudget, ConcurrentRendersShareTheSeats) {
  CoreBudget budget(2);
  std::vector<std::thread> renders;
  std::atomic<int> overflow{0};
  for (int r = 0; r < 6; ++r)
    renders.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const CoreBudget::Seat seat = budget.take(kGoOn, std::chrono::milliseconds(1));
        const CoreBudget::Loan loan = budget.borrow(3);
        if (budget.busy() > 2) ++overflow;
      }
    });
  for (std::thread& t : renders) t.join();
  EXPECT_EQ(overflow.load(), 0);
  EXPECT_LE(budget.peak_busy(), 2);
  EXPECT_EQ(budget.busy(), 0);
}

// The solver's team takes only the helpers the budget lends, and gives their seats back.
TEST(CoreBudget, ABlockTeamBorrowsFromTheBudget) {
  CoreBudget budget(3);
  {
    const CoreBudget::Seat render = budget.take(kGoOn);
    BlockTeam team(4, budget);
    EXPECT_EQ(team.helpers(), 2);
    EXPECT_EQ(budget.busy(), 3);
    std::atomic<int> sum{0};
    team.run(6, [&](int b, int) { sum += b; });
    EXPECT_EQ(sum.load(), 15);
  }
  EXPECT_EQ(budget.busy(), 0);
  const CoreBudget::Seat a = budget.take(kGoOn);
  const CoreBudget::Seat b = budget.take(kGoOn);
  const CoreBudget::Seat c = budget.take(kGoOn);
  BlockTeam alone(2, budget);
  EXPECT_EQ(alone.helpers(), 0);
}

}  // namespace
}  // namespace tarnu
