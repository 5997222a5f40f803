#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/Frames.h"

namespace tarnu::cli {
namespace {

TEST(FramesInFlight, EachFrameGetsItsShareOfTheCores) {
  struct Case {
    int cores, jobs, threads;
  };
  const Case cases[] = {{2, 1, 2}, {2, 2, 1},  {2, 3, 1}, {8, 3, 2},
                        {8, 8, 1}, {16, 4, 4}, {1, 4, 1}, {0, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cores) + " cores, " + std::to_string(c.jobs) + " jobs");
    const FrameThreads t = threadsPerFrame(c.cores, c.jobs);
    EXPECT_EQ(t.iterate, c.threads);
    EXPECT_EQ(t.openMp, c.threads);
  }
}

#ifndef _WIN32
TEST(FramesInFlight, OpenMpThreadsAreSharedOutUnlessTheUserChoseThem) {
  const char* before = std::getenv("OMP_NUM_THREADS");
  const std::string saved = before ? before : "";
  unsetenv("OMP_NUM_THREADS");
  const FrameThreads one = shareCoresAmongFrames(hardwareThreads());
  EXPECT_EQ(one.iterate, 1);
  ASSERT_NE(std::getenv("OMP_NUM_THREADS"), nullptr);
  EXPECT_STREQ(std::getenv("OMP_NUM_THREADS"), "1");

  setenv("OMP_NUM_THREADS", "5", 1);
  EXPECT_EQ(shareCoresAmongFrames(1).iterate, hardwareThreads());
  EXPECT_STREQ(std::getenv("OMP_NUM_THREADS"), "5");
  if (before)
    setenv("OMP_NUM_THREADS", saved.c_str(), 1);
  else
    unsetenv("OMP_NUM_THREADS");
}
#endif

// A frame that counts how many of its kind are alive at once.
struct Counted {
  static inline std::atomic<int> alive{0};
  static inline std::atomic<int> most{0};
  int index = -1;
  explicit Counted(int i) : index(i) {
    const int now = ++alive;
    for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
    }
  }
  Counted(Counted&& other) noexcept : index(other.index) { other.index = -1; }
  Counted& operator=(Counted&& other) noexcept {
    std::swap(index, other.index);
    return *this;
  }
  ~Counted() {
    if (index >= 0) --alive;
  }
};

// Four workers rendering a hundred frames for a consumer far slower than they are: every frame
// arrives once and in order, and no more frames are alive at once than the hand-off lets ahead.
TEST(InOrderHandOff, ASlowConsumerGetsEveryFrameInOrderWithBoundedFramesAlive) {
  constexpr int kFrames = 100, kJobs = 4, kAhead = 3, kFirst = 10;
  Counted::alive = 0;
  Counted::most = 0;
  std::vector<int> order;
  InOrderHandOff<Counted> handOff(kFirst, kAhead, [&](int index, Counted&& frame) {
    EXPECT_EQ(frame.index, index);
    order.push_back(index);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const Counted done = std::move(frame);  // gone before the next frame is let in
  });
  const int completed = runJobs(kFrames, kJobs, [&](int item, int) {
    const int frame = kFirst + item;
    ASSERT_TRUE(handOff.admit(frame));
    Counted rendered(frame);
    handOff.finish(frame, std::move(rendered));
  });
  EXPECT_EQ(completed, kFrames);
  ASSERT_EQ(order.size(), std::size_t(kFrames));
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(order[std::size_t(i)], kFirst + i);
  EXPECT_LE(Counted::most.load(), kAhead);
  EXPECT_GE(Counted::most.load(), 2);  // the workers did run side by side
  EXPECT_EQ(Counted::alive.load(), 0);
}

// While the consumer is busy with frame 0, another thread hands in frame 1 and goes on: the
// consumer waits for that, which it could not do if the hand-off held its lock meanwhile.
TEST(InOrderHandOff, FramesAreHandedInWhileAnotherIsBeingPassedOn) {
  std::promise<void> firstBeingPassedOn, secondHandedIn;
  std::future<void> passing = firstBeingPassedOn.get_future();
  std::future<void> handedIn = secondHandedIn.get_future();
  std::vector<int> order;
  bool waitedForTheSecond = false;
  InOrderHandOff<int> handOff(0, 4, [&](int index, int&&) {
    if (index == 0) {
      firstBeingPassedOn.set_value();
      // A deadlock guard, not a measurement: the other thread needs microseconds.
      waitedForTheSecond = handedIn.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }
    order.push_back(index);
  });
  ASSERT_TRUE(handOff.admit(0));
  ASSERT_TRUE(handOff.admit(1));
  std::thread first([&] { handOff.finish(0, 0); });
  std::thread second([&] {
    passing.wait();
    handOff.finish(1, 1);
    secondHandedIn.set_value();
  });
  first.join();
  second.join();
  EXPECT_TRUE(waitedForTheSecond);
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
}

// A consumer that fails, or a frame that fails to render, ends the run: the error reaches
// runJobs, and no worker is left waiting for a frame that will never come.
TEST(InOrderHandOff, AFailureReleasesEveryWaitingWorker) {
  for (const bool consumerFails : {true, false}) {
    SCOPED_TRACE(consumerFails ? "the consumer fails" : "a frame fails");
    constexpr int kBad = 5;
    std::vector<int> order;
    InOrderHandOff<int> handOff(0, 2, [&](int index, int&&) {
      if (consumerFails && index == kBad) throw std::runtime_error("encoder gone");
      order.push_back(index);
    });
    const auto run = [&] {
      runJobs(200, 3, [&](int frame, int) {
        if (!handOff.admit(frame)) return;
        try {
          if (!consumerFails && frame == kBad) throw std::runtime_error("render failed");
          handOff.finish(frame, int(frame));
        } catch (...) {
          handOff.fail();
          throw;
        }
      });
    };
    EXPECT_THROW(run(), std::runtime_error);
    // Frame 4 may still be rendering when frame 5 fails; it is then dropped.
    ASSERT_GE(order.size(), std::size_t(consumerFails ? kBad : kBad - 1));
    ASSERT_LE(order.size(), std::size_t(kBad));
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], int(i));
    EXPECT_FALSE(handOff.admit(kBad + 1));
  }
}

// Appended rather than concatenated: GCC 12 sees a false overlap in the inlined operator+.
std::string fileName(int i) {
  std::string name = "f";
  name += std::to_string(i);
  return name;
}

// Three workers hand in sixty files to a slow disk: each is written once with its own bytes, the
// workers go on while a file is being written, and no more wait than the committer allows.
TEST(FileCommitter, WritesEveryFileWhileTheWorkersGoOn) {
  constexpr int kFiles = 60, kDepth = 4;
  std::mutex mutex;
  std::map<std::string, FileCommitter::Bytes> written;
  std::atomic<int> handedIn{0}, writtenCount{0}, done{0}, mostWaiting{0};
  std::promise<void> secondHandedIn;
  std::future<void> second = secondHandedIn.get_future();
  bool workerWentOn = false;
  {
    FileCommitter files(
        kDepth,
        [&](const std::filesystem::path& path, const FileCommitter::Bytes& bytes) {
          if (path == "f0") {
            // A deadlock guard, not a measurement: the worker needs microseconds.
            workerWentOn = second.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
          }
          std::this_thread::sleep_for(std::chrono::microseconds(300));
          std::lock_guard lock(mutex);
          EXPECT_TRUE(written.emplace(path.string(), bytes).second) << path;
          ++writtenCount;
        },
        [&] { ++done; });
    std::atomic<int> firstWorker{-1};
    std::atomic<bool> signalled{false};
    runJobs(kFiles, 3, [&](int item, int worker) {
      thread_local FileCommitter::Bytes bytes;
      bytes.assign(std::size_t(item + 1), static_cast<unsigned char>(item));
      if (item == 0) firstWorker = worker;
      files.hand(fileName(item), bytes);
      EXPECT_TRUE(bytes.empty());
      const int waiting = ++handedIn - writtenCount;
      for (int m = mostWaiting; waiting > m && !mostWaiting.compare_exchange_weak(m, waiting);) {
      }
      // The worker that handed in f0 hands in another while f0 is still being written.
      if (item != 0 && worker == firstWorker && !signalled.exchange(true))
        secondHandedIn.set_value();
    });
    files.finish();
    EXPECT_EQ(done.load(), kFiles);
  }
  EXPECT_TRUE(workerWentOn);
  ASSERT_EQ(written.size(), std::size_t(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    const FileCommitter::Bytes& bytes = written[fileName(i)];
    EXPECT_EQ(bytes, FileCommitter::Bytes(std::size_t(i + 1), static_cast<unsigned char>(i)));
  }
  // Those waiting, and the one being written.
  EXPECT_LE(mostWaiting.load(), kDepth + 1);
}

// A file that cannot be written ends the run: finish() and every later hand-in say why, and the
// files of frames that rendered, handed in before or after it, are still written.
TEST(FileCommitter, TheFirstFailureReachesTheWorkersAndTheOtherFilesAreWritten) {
  std::vector<std::string> written;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    FileCommitter files(
        8,
        [&](const std::filesystem::path& path, const FileCommitter::Bytes&) {
          released.wait();
          if (path == "bad") throw std::runtime_error("disk full");
          written.push_back(path.string());
        },
        [] {});
    FileCommitter::Bytes bytes{1, 2, 3};
    for (const char* name : {"a", "bad", "c", "d"}) files.hand(name, bytes);
    release.set_value();
    EXPECT_THROW(files.finish(), std::runtime_error);
    EXPECT_THROW(files.hand("e", bytes), std::runtime_error);
  }
  EXPECT_EQ(written, (std::vector<std::string>{"a", "c", "d", "e"}));
}

// Gone before finish(), as when a frame fails to render: what was handed in is still written.
TEST(FileCommitter, WritesWhatIsWaitingWhenItGoes) {
  std::atomic<int> written{0};
  {
    FileCommitter files(
        16,
        [&](const std::filesystem::path&, const FileCommitter::Bytes&) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          ++written;
        },
        [] {});
    FileCommitter::Bytes bytes;
    for (int i = 0; i < 10; ++i) files.hand(fileName(i), bytes);
  }
  EXPECT_EQ(written.load(), 10);
}

}  // namespace
}  // namespace tarnu::cli
