#include "solver/CoreBudget.h"

#include <omp.h>

#include <algorithm>

namespace tarnu {

CoreBudget::CoreBudget(int seats) : seats_(std::max(seats, 1)) {}

void CoreBudget::set_seats(int seats) {
  seats_.store(std::max(seats, 1), std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(mutex_);
  changed_.notify_all();
}

CoreBudget& CoreBudget::shared() {
  // The processors this process may run on (its affinity), not OMP_NUM_THREADS: a host that runs
  // frames side by side with one OpenMP thread each still has a seat for every frame.
  static CoreBudget budget(omp_get_num_procs());
  return budget;
}

CoreBudget::Seat& CoreBudget::Seat::operator=(Seat&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = other.budget_;
    other.budget_ = nullptr;
  }
  return *this;
}

void CoreBudget::Seat::release() {
  if (budget_ != nullptr) budget_->give_seats(1);
  budget_ = nullptr;
}

CoreBudget::Loan::~Loan() {
  if (budget_ != nullptr && borrowed_ > 0) budget_->give_seats(borrowed_);
}

void CoreBudget::Loan::keep(int n) {
  const int surplus = borrowed_ - std::max(n, 0);
  if (budget_ == nullptr || surplus <= 0) return;
  borrowed_ -= surplus;
  budget_->give_seats(surplus);
}

bool CoreBudget::try_enter() { return take_seats(1, 1) == 1; }

CoreBudget::Loan CoreBudget::borrow(int wanted) {
  if (wanted <= 0 || waiting_.load(std::memory_order_acquire) > 0) return Loan();
  return Loan(this, take_seats(wanted, 1));
}

int CoreBudget::take_seats(int n, int least) {
  int busy = busy_.load(std::memory_order_relaxed);
  for (;;) {
    const int got = std::min(n, seats() - busy);
    if (got < least) return 0;
    if (busy_.compare_exchange_weak(busy, busy + got, std::memory_order_acq_rel,
                                    std::memory_order_relaxed)) {
      int peak = peak_.load(std::memory_order_relaxed);
      while (busy + got > peak &&
             !peak_.compare_exchange_weak(peak, busy + got, std::memory_order_relaxed)) {
      }
      return got;
    }
  }
}

void CoreBudget::give_seats(int n) {
  busy_.fetch_sub(n);
  if (waiting_.load() > 0) {
    // Under the lock, so that a waiter between its last try and its wait cannot miss the wake.
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
  }
}

CoreBudget::Loan borrow_openmp_team() {
  return CoreBudget::shared().borrow(omp_get_max_threads() - 1);
}

}  // namespace tarnu
