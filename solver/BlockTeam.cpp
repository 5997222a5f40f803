#include "solver/BlockTeam.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <climits>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tarnu {
namespace {

// A waiting thread polls for about 10 us, long enough to catch the next phase of a running step
// (a few microseconds apart). Then it polls between yields of its core for up to about 100 us
// more, which catches the next run of a frame's steps without a sleep, while a thread that is
// ready to run (the one waited for, on a busy machine) gets the core at each yield. Then it
// sleeps, since waking a sleeper costs a system call and a trip through the scheduler, far more
// than a yield.
constexpr int kSpinPolls = 500;
constexpr std::chrono::microseconds kYieldingWait{100};

// A wait for a helper's block this long means the helper lost its core: a block takes tens of
// microseconds, a time slice milliseconds.
constexpr std::chrono::microseconds kStall{500};

void pause_cpu() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

void sleep_while(std::atomic<uint32_t>& word, uint32_t value) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
          nullptr, 0);
#elif defined(_WIN32)
  // Windows' futex: returns at once when the word no longer holds value.
  WaitOnAddress(reinterpret_cast<volatile void*>(&word), &value, sizeof value, INFINITE);
#else
  word.wait(value, std::memory_order_seq_cst);
#endif
}

void wake_all(std::atomic<uint32_t>& word) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
#elif defined(_WIN32)
  WakeByAddressAll(reinterpret_cast<void*>(&word));
#else
  word.notify_all();
#endif
}

// A 32-bit word that threads wait on until it changes from a value, spinning first.
struct alignas(64) Signal {
  std::atomic<uint32_t> value{0};
  std::atomic<uint32_t> sleepers{0};

  void set(uint32_t v) {
    // Sequentially consistent against the increment and load in wait_until: either the waiter
    // sees the new value or this sees the waiter and wakes it.
    value.store(v, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) != 0) wake_all(value);
  }

  uint32_t add(uint32_t n) {
    const uint32_t v = value.fetch_add(n, std::memory_order_seq_cst) + n;
    if (sleepers.load(std::memory_order_seq_cst) != 0) wake_all(value);
    return v;
  }

  // Returns the value once ready(value) holds; sets *slept when the wait outlasted the spin.
  template <class Ready>
  uint32_t wait_until(Ready&& ready, bool* slept = nullptr) {
    for (int k = 0; k < kSpinPolls; ++k) {
      const uint32_t v = value.load(std::memory_order_acquire);
      if (ready(v)) return v;
      pause_cpu();
    }
    if (slept != nullptr) *slept = true;
    const auto give_up = std::chrono::steady_clock::now() + kYieldingWait;
    do {
      std::this_thread::yield();
      const uint32_t v = value.load(std::memory_order_acquire);
      if (ready(v)) return v;
    } while (std::chrono::steady_clock::now() < give_up);
    for (;;) {
      sleepers.fetch_add(1, std::memory_order_seq_cst);
      const uint32_t v = value.load(std::memory_order_seq_cst);
      if (!ready(v)) sleep_while(value, v);
      sleepers.fetch_sub(1, std::memory_order_seq_cst);
      const uint32_t now = value.load(std::memory_order_acquire);
      if (ready(now)) return now;
    }
  }
};

// Blocks of one phase: one bit each in the work word.
constexpr int kMaxPhaseBlocks = 16;
constexpr uint64_t kTakenMask = (uint64_t{1} << kMaxPhaseBlocks) - 1;

// The process's helper threads and the one phase they work on.
class Pool {
 public:
  static Pool& instance() {
    static Pool pool;
    return pool;
  }

  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(owner_);
      stopping_.store(true, std::memory_order_relaxed);
      phase_.add(1);
    }
    for (std::thread& t : threads_) t.join();
  }

  // The helpers, up to `wanted`, for one team; 0 when another team has them.
  int lend(int wanted) {
    if (wanted <= 0 || !owner_.try_lock()) return 0;
    try {
      while (static_cast<int>(threads_.size()) < wanted) {
        const int index = static_cast<int>(threads_.size());
        threads_.emplace_back([this, index] { serve(index); });
      }
    } catch (...) {
      // No new thread: the team makes do with those there are.
      wanted = static_cast<int>(threads_.size());
    }
    if (wanted == 0) {
      owner_.unlock();
      return 0;
    }
    lent_.store(wanted, std::memory_order_relaxed);
    stalls_ = 0;
    blocks_ = 0;
    caller_blocks_ = 0;
    return wanted;
  }

  void give_back() {
    lent_.store(0, std::memory_order_relaxed);
    owner_.unlock();
  }

  void run(int blocks, void (*fn)(void*, int, int), void* context) {
    // The claims of a phase fit one word; more blocks run as several phases.
    for (int first = 0; first < blocks; first += kMaxPhaseBlocks) {
      run_phase(first, std::min(blocks - first, kMaxPhaseBlocks), fn, context);
    }
  }

  int stalls() const { return stalls_; }
  bool helpers_absent() const {
    return helpers_fell_behind(blocks_, caller_blocks_, lent_.load(std::memory_order_relaxed) + 1);
  }

 private:
  void run_phase(int first, int blocks, void (*fn)(void*, int, int), void* context) {
    fn_.store(fn, std::memory_order_relaxed);
    context_.store(context, std::memory_order_relaxed);
    first_.store(first, std::memory_order_relaxed);
    done_.value.store(0, std::memory_order_relaxed);
    ++sequence_;
    // The sequence number in the high half, the block count below it and one bit per block taken
    // at the bottom: a helper takes a block only of the phase it read, and only while there is one
    // left.
    work_.store(static_cast<uint64_t>(sequence_) << 32 | static_cast<uint64_t>(blocks)
                                                             << kMaxPhaseBlocks,
                std::memory_order_release);
    phase_.set(sequence_);
    const int team = lent_.load(std::memory_order_relaxed) + 1;
    const auto all = static_cast<uint32_t>(blocks);
    int b;
    blocks_ += blocks;
    while ((b = take(sequence_, 0, team)) >= 0) {
      fn(context, first + b, 0);
      done_.add(1);
      ++caller_blocks_;
    }
    bool slept = false;
    const auto start = std::chrono::steady_clock::now();
    done_.wait_until([all](uint32_t v) { return v >= all; }, &slept);
    if (slept && std::chrono::steady_clock::now() - start >= kStall) ++stalls_;
  }

  // A block of phase `sequence` for member `member` of a team of `team` threads, or -1 when the
  // phase has none left or is over. Each member starts from blocks of its own share and goes on
  // to the next ones, so that while all keep up, a block runs on the same thread phase after
  // phase and its rows stay in that core's cache.
  int take(uint32_t sequence, int member, int team) {
    uint64_t w = work_.load(std::memory_order_acquire);
    for (;;) {
      if (static_cast<uint32_t>(w >> 32) != sequence) return -1;
      const auto blocks = static_cast<int>((w >> kMaxPhaseBlocks) & 0xFF);
      const auto taken = static_cast<uint32_t>(w & kTakenMask);
      const uint32_t all = (1u << blocks) - 1u;
      const uint32_t left = all & ~taken;
      if (left == 0) return -1;
      const int home = static_cast<int>(static_cast<int64_t>(member) * blocks / team);
      // The first block left at or after home, else the first one at all.
      const uint32_t ahead = left & ~((1u << home) - 1u);
      const int b = std::countr_zero(ahead != 0 ? ahead : left);
      if (work_.compare_exchange_weak(w, w | (uint64_t{1} << b), std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
        return b;
      }
    }
  }

  void serve(int index) {
    uint32_t seen = 0;
    for (;;) {
      seen = phase_.wait_until([seen](uint32_t v) { return v != seen; });
      if (stopping_.load(std::memory_order_relaxed)) return;
      if (index >= lent_.load(std::memory_order_relaxed)) continue;
      const int team = lent_.load(std::memory_order_relaxed) + 1;
      int b;
      while ((b = take(seen, index + 1, team)) >= 0) {
        // Taking a block keeps the phase, and with it these three, until the block is done.
        fn_.load(std::memory_order_relaxed)(context_.load(std::memory_order_relaxed),
                                            first_.load(std::memory_order_relaxed) + b, index + 1);
        done_.add(1);
      }
    }
  }

  std::mutex owner_;
  std::vector<std::thread> threads_;
  std::atomic<int> lent_{0};
  std::atomic<bool> stopping_{false};
  uint32_t sequence_ = 0;  // the team's thread only
  int stalls_ = 0;         // the team's thread only
  int blocks_ = 0;         // the team's thread only
  int caller_blocks_ = 0;  // the team's thread only
  alignas(64) std::atomic<uint64_t> work_{0};
  std::atomic<void (*)(void*, int, int)> fn_{nullptr};
  std::atomic<void*> context_{nullptr};
  std::atomic<int> first_{0};
  Signal phase_;
  Signal done_;
};

}  // namespace

namespace {

// Seconds of the steady clock and of this thread's processor time.
double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double thread_cpu_seconds() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0.0;
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The caller counts as crowded when it ran for less than this share of the team's lifetime: its
// waits spin, so on cores of its own it runs nearly all the time.
constexpr double kRunningShare = 0.7;

}  // namespace

bool helpers_fell_behind(int blocks, int caller_blocks, int team) {
  // Enough blocks for a share to show; then more than half again the caller's share.
  constexpr int kShareBlocks = 16;
  return team > 1 && blocks >= kShareBlocks &&
         static_cast<int64_t>(caller_blocks) * team * 2 > static_cast<int64_t>(blocks) * 3;
}

BlockTeam::BlockTeam(int helpers, CoreBudget& budget)
    : seats_(budget.borrow(helpers)), helpers_(Pool::instance().lend(seats_.borrowed())) {
  seats_.keep(helpers_);
  if (helpers_ > 0) {
    start_wall_ = wall_seconds();
    start_cpu_ = thread_cpu_seconds();
  }
}

BlockTeam::~BlockTeam() {
  if (helpers_ > 0) Pool::instance().give_back();
}

bool BlockTeam::crowded() const {
  if (helpers_ == 0) return false;
  if (Pool::instance().stalls() > 0 || Pool::instance().helpers_absent()) return true;
  const double wall = wall_seconds() - start_wall_;
  const double cpu = thread_cpu_seconds() - start_cpu_;
  return cpu < kRunningShare * wall;
}

void BlockTeam::run_shared(int blocks, BlockFn fn, void* context) {
  Pool::instance().run(blocks, fn, context);
}

}  // namespace tarnu
