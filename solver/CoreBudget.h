#pragma once

// The machine's cores, shared by every render of the process. A host may call render on several
// threads at once (multi-frame rendering); each call that started its own teams as wide as the
// machine would put several threads on every core, and the threads of one team would then wait
// for each other's time slices. So a render computes only while it holds a seat, one per core, and
// its parallel stretches (the solver's block team, the loops of the emitter analysis and the force
// field) borrow the seats no render holds, for that stretch only. A render that finds every seat
// taken waits for one, asking its host between short sleeps whether to stop; renders waiting for a
// seat come before borrowers, so one render never keeps a second one out by borrowing. A single
// render gets every core; N renders on N cores or more each run on one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarnu {

class CoreBudget {
 public:
  // A budget of `seats` seats (at least one).
  explicit CoreBudget(int seats);
  CoreBudget(const CoreBudget&) = delete;
  CoreBudget& operator=(const CoreBudget&) = delete;

  // The process's budget: one seat per processor the process may run on.
  static CoreBudget& shared();

  int seats() const { return seats_.load(std::memory_order_relaxed); }
  // Another number of seats from now on (at least one); measurements compare budgets with it.
  void set_seats(int seats);

  // A seat held by a render until destroyed; empty when none was taken.
  class Seat {
   public:
    Seat() = default;
    Seat(Seat&& other) noexcept : budget_(other.budget_) { other.budget_ = nullptr; }
    Seat& operator=(Seat&& other) noexcept;
    ~Seat() { release(); }
    explicit operator bool() const { return budget_ != nullptr; }
    void release();

   private:
    friend class CoreBudget;
    explicit Seat(CoreBudget* budget) : budget_(budget) {}
    CoreBudget* budget_ = nullptr;
  };

  // Waits for a seat. keep_waiting() is asked before the first wait and then every `poll`; when it
  // answers false the wait ends with an empty seat.
  template <class KeepWaiting>
  Seat take(KeepWaiting&& keep_waiting,
            std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
    if (try_enter()) return Seat(this);
    if (!keep_waiting()) return Seat();
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    for (;;) {
      if (try_enter()) break;
      changed_.wait_for(lock, poll);
      if (try_enter()) break;
      lock.unlock();
      const bool go_on = keep_waiting();
      lock.lock();
      if (!go_on) {
        --waiting_;
        return Seat();
      }
    }
    --waiting_;
    return Seat(this);
  }

  // Seats lent to a render's parallel stretch until destroyed: threads() is the calling thread
  // and the borrowed seats together, at least one.
  class Loan {
   public:
    Loan() = default;
    Loan(Loan&& other) noexcept : budget_(other.budget_), borrowed_(other.borrowed_) {
      other.budget_ = nullptr;
      other.borrowed_ = 0;
    }
    Loan& operator=(Loan&&) = delete;
    ~Loan();
    int threads() const { return borrowed_ + 1; }
    int borrowed() const { return borrowed_; }
    // Gives back the seats beyond the first n.
    void keep(int n);

   private:
    friend class CoreBudget;
    Loan(CoreBudget* budget, int borrowed) : budget_(budget), borrowed_(borrowed) {}
    CoreBudget* budget_ = nullptr;
    int borrowed_ = 0;
  };

  // Up to `wanted` seats for helpers of the calling thread; none while a render waits for a seat.
  // Never waits.
  Loan borrow(int wanted);

  // Seats held or lent now, and the most ever held or lent at once since the last reset_peak().
  int busy() const { return busy_.load(std::memory_order_relaxed); }
  int peak_busy() const { return peak_.load(std::memory_order_relaxed); }
  void reset_peak() { peak_.store(busy(), std::memory_order_relaxed); }

 private:
  bool try_enter();
  // Takes up to n seats if at least `least` are free; the number taken.
  int take_seats(int n, int least);
  void give_seats(int n);

  std::atomic<int> seats_;
  std::atomic<int> busy_{0};
  std::atomic<int> peak_{0};
  std::atomic<int> waiting_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
};

// Seats for an OpenMP team of the calling thread: as many helpers as OpenMP's thread count would
// start and the shared budget lends (num_threads(loan.threads())).
CoreBudget::Loan borrow_openmp_team();

}  // namespace tarnu
