#pragma once

// The few operating-system calls tarnu-ink makes outside hostkit, one declaration for Linux and
// Windows alike.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnu::cli {

// Sets an environment variable of this process; with keep, a value already there stays.
void setEnvironment(const char* name, const std::string& value, bool keep);

// Keeps memory a frame frees for the next frame's buffers of the same sizes, instead of giving it
// back to the system, which zeroes every page again when it is touched anew. Memory then stays at
// the most a render has needed at once.
void keepFreedMemory();

// Whether stderr is a terminal (progress bars) rather than a file or pipe.
bool stderrIsTerminal();

// The running program's own file, or an empty path when the system does not say.
std::filesystem::path ownExecutable();

// Creates and removes a file of a fresh name in dir; on failure returns the system's reason,
// else an empty string.
std::string probeFileCreation(const std::filesystem::path& dir);

// Writes bytes to temp, pushes them to the disk, and moves temp over path (replacing a file
// there). Returns the reason on failure, after removing temp; an empty string on success.
std::string replaceFileWith(const std::filesystem::path& temp, const std::filesystem::path& path,
                            const std::string& bytes);

// Whether a process of this id runs on this machine (a farm's other nodes are not seen).
bool processRunning(long long pid);

// An advisory lock on the numbers first .. last (frames) of a lock file, held until released or
// destroyed. Locks of overlapping ranges exclude each other; disjoint ones, such as the chunks
// of one sequence, coexist. The file goes with its last holder.
class RangeLock {
 public:
  RangeLock() = default;
  ~RangeLock() { release(); }
  RangeLock(const RangeLock&) = delete;
  RangeLock& operator=(const RangeLock&) = delete;

  // Takes the lock without waiting. On failure returns why: "process N holds it" when another
  // process holds an overlapping range (N when the system says), else the system's reason.
  // Succeeds without holding anything where the file system keeps no locks (see held()).
  std::string lock(const std::filesystem::path& file, long first, long last);
  bool held() const { return handle_ != -1; }
  void release();

 private:
  std::filesystem::path file_;
  std::intptr_t handle_ = -1;
};

// The NVIDIA driver library (libcuda.so.1, nvcuda.dll from the system folder) when it cannot be
// loaded from where the module looks for it; empty when it can.
std::string missingNvidiaDriver();

// What tarnu-ink cannot do on this system, as the one line it answers (exit 2) when asked.
std::string notOnThisSystem(const std::string& what, const std::string& why);

}  // namespace tarnu::cli
