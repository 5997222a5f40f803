#pragma once

// The host's shared services: host-side error log, memory handles, the suite registry with its
// counters and test faults, and the iterate thread count. One Host serves any number of effect
// instances. The module reaches these through the C callbacks and suites that EffectInstance
// places in PF_InData; those route to the Host of the command running on the calling thread.
// host_unlock_handle gives back only a lock that the same command holds: an unlock after a lock
// that yielded nothing, or of a handle the command never locked, is refused and recorded.
//
// Suites served, each at exactly this version and with every slot of the struct the real host
// serves for it: "PF Param Utils Suite" 3, "PF ANSI Suite" 1, "PF Handle Suite" 2, "PF Iterate8
// Suite" 2 (iterate_generic included), "PF iterate16 Suite" 2, "PF Effect Custom UI Suite" 2, "PF
// AE App Suite" 6 (as PFAppSuite4) and the Drawbot draw 1, supplier 1, surface 2 and path 1 suites.
// A slot this host does not implement answers PF_Err_BAD_CALLBACK_PARAM and records the call in
// Diagnostics. The ANSI suite's sprintf cannot know its buffer's size; it writes at most
// PF_MAX_EFFECT_MSG_LEN characters and a terminator, the size of out_data->return_msg that
// effects format into, and records a diagnostic when it has to cut the text.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/hostkit/Iterate.h"
#include "platform/ae/EffectSuites.h"

namespace tarnu::hostkit {

// Error code the basic suite answers for a suite it does not serve (unknown name or version).
inline constexpr SPErr kSuiteNotFoundError = 0x53214664;  // 'S!Fd'

// Host-side errors: misuse of the host's callbacks by the module (a bad handle, an unbalanced
// suite release, a suite or lock left over at the end of a command ...). A faithful module
// causes none; tests assert count() == 0. Thread-safe.
class Diagnostics {
 public:
  void record(std::string message);
  std::vector<std::string> messages() const;
  std::size_t count() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Movable memory blocks handed to the module as PF_Handle. Each block remembers its size and lock
// count. Locking returns the block; nested locks are counted. Unlocking a handle that is not
// locked, disposing a locked handle (it is then kept, so a pointer the module holds stays
// valid), and any use of a null or unknown handle are recorded in Diagnostics. Blocks start
// zero-filled. Thread-safe; blocks still alive are freed with the store.
class HandleStore {
 public:
  explicit HandleStore(Diagnostics& diagnostics);
  ~HandleStore();
  HandleStore(const HandleStore&) = delete;
  HandleStore& operator=(const HandleStore&) = delete;

  PF_Handle newHandle(A_u_longlong size);  // null when allocation fails (or is made to fail)
  void* lock(PF_Handle handle);            // null for a null or unknown handle
  bool unlock(PF_Handle handle);           // false when the unlock was refused
  bool dispose(PF_Handle handle);          // a null handle is ignored, like free(nullptr)
  A_u_longlong size(PF_Handle handle);
  // Gives the block a new size, keeping its bytes up to the smaller size and zero-filling the
  // rest; the handle stays the same, *handle moves. False (and nothing changed) for an unknown
  // or locked handle or a failed allocation.
  bool resize(PF_Handle handle, A_u_longlong size);

  bool contains(PF_Handle handle) const;
  int lockCount(PF_Handle handle) const;  // -1 for an unknown handle
  long locksOutstanding() const;          // the lock counts of all live blocks together
  std::size_t liveCount() const;

  // Calls made so far (a lock of a null or unknown handle is not one), and how many of them a
  // test fault made fail.
  struct Counts {
    long newHandles = 0;
    long locks = 0;
    long failedNewHandles = 0;
    long failedLocks = 0;
  };
  Counts counts() const;

  // Test faults: the next n allocations (locks) yield null ...
  void failNextNewHandles(int n);
  void failNextLocks(int n);
  // ... or only the k-th (1-based, counted from now), the others succeeding.
  void failNthNewHandle(int k);
  void failNthLock(int k);
  void clearFaults();

 private:
  struct Block;
  // After `skip` calls that succeed, the next `fail` calls fail.
  struct FaultPlan {
    int skip = 0;
    int fail = 0;
    bool nextFails();
  };
  Diagnostics& diagnostics_;
  mutable std::mutex mutex_;
  std::unordered_map<PF_Handle, std::unique_ptr<Block>> blocks_;
  FaultPlan newFaults_;
  FaultPlan lockFaults_;
  Counts counts_;
};

// Acquire/release bookkeeping per suite name, and faults a test can set on any name.
class SuiteRegistry {
 public:
  struct Counts {
    long acquired = 0;  // successful acquisitions (a forced null is not one)
    long released = 0;
    long refused = 0;  // acquisitions a test fault answered with an error or a null suite
  };

  explicit SuiteRegistry(Diagnostics& diagnostics) : diagnostics_(diagnostics) {}

  // From now on, AcquireSuite(name, ...) answers err with no suite ...
  void failAcquire(std::string name, SPErr err = kSuiteNotFoundError);
  // ... or answers success with a null suite.
  void yieldNull(std::string name);
  void clearFaults();

  Counts counts(std::string_view name) const;
  long outstanding() const;  // acquisitions not yet released, all suites together

  // Called by the basic suite for each acquisition: the fault to apply (counted as refused), 0 =
  // serve the suite, kYieldNull = answer success with null, else the error code to answer.
  static constexpr SPErr kYieldNull = -1;
  SPErr acquireFault(std::string_view name);
  void noteAcquired(std::string_view name, bool nullGrant);
  enum class Release { Matched, NullGrant, Unmatched };
  // Unmatched (a release without an acquire) is recorded in Diagnostics.
  Release noteReleased(std::string_view name);

 private:
  struct Entry {
    Counts counts;
    long nullGrants = 0;  // forced-null answers a module may or may not release
  };
  Diagnostics& diagnostics_;
  mutable std::mutex mutex_;
  std::map<std::string, SPErr, std::less<>> faults_;
  std::map<std::string, Entry, std::less<>> entries_;
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Diagnostics& diagnostics() { return diagnostics_; }
  HandleStore& handles() { return handles_; }
  SuiteRegistry& suites() { return suites_; }

  // Worker threads of the iterate suites; 0 (the default) = std::thread::hardware_concurrency.
  void setIterateThreads(int threads) { iterateThreads_ = threads < 0 ? 0 : threads; }
  int iterateThreads() const;
  // Whether iterate_generic is served. Off, it answers PF_Err_BAD_CALLBACK_PARAM without calling,
  // as a host that lacks it does, and the module shades pixel by pixel through the iterate
  // suites. On unless TARNU_INK_PER_PIXEL is set.
  void setGenericIteration(bool on) { genericIteration_ = on; }
  bool genericIteration() const { return genericIteration_; }
  // The order iterate_generic hands out its iterations in: in order (nullopt, the default), or
  // shuffled by this seed, since a host promises no order.
  void setIterateShuffle(std::optional<uint32_t> seed);
  std::optional<uint32_t> iterateShuffle() const;

  // The host's stop: while it answers true, inter.abort and inter.progress answer
  // PF_Interrupt_CANCEL to every render (a render request may answer for itself instead).
  void setStop(std::function<bool()> stop);
  bool stopped() const;

  // Test fault: the next n calls of an iterate suite's functions answer err and touch no pixel,
  // as the host's do when the user cancels (PF_Interrupt_CANCEL) or memory runs out.
  void failNextIterates(PF_Err err, int n = 1);
  // Called by the iterate functions: the error to answer (0 = iterate), counted as answered.
  PF_Err takeIterateFault();
  long iterateFaultsAnswered() const;

  // The C tables placed in PF_InData. They serve the Host of the command running on the
  // calling thread (see EffectInstance::withHost).
  static SPBasicSuite* basicSuite();
  static PF_UtilCallbacks* utilCallbacks();
  // Callbacks made on a thread where no command of any instance runs: they cannot be served
  // (nothing tells which Host they are for), so they fail and are counted here.
  static long strayCallbacks();

 private:
  Diagnostics diagnostics_;
  HandleStore handles_{diagnostics_};
  SuiteRegistry suites_{diagnostics_};
  std::atomic<int> iterateThreads_{0};
  std::atomic<bool> genericIteration_{genericIterationByDefault()};
  mutable std::mutex settingsMutex_;
  std::optional<uint32_t> iterateShuffle_;
  std::function<bool()> stop_;
  mutable std::mutex iterateFaultMutex_;
  PF_Err iterateFault_ = PF_Err_NONE;
  int iterateFaultsLeft_ = 0;
  long iterateFaultsAnswered_ = 0;
};

}  // namespace tarnu::hostkit
