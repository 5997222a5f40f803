/*
 * Wraps the operating-system calls of the program, with a Windows and a POSIX body behind the same
 * signatures. Functions that can fail for a reason worth showing return it as text, and an empty
 * string means success. Files are replaced by writing a temporary one in full and then renaming
 * it, so the final name does not show a half-written file. RangeLock ties its lock to an open
 * handle kept in the object; lock releases any earlier one first, and release may be called at any
 * time.
 */
#include "app/cli/System.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tarnu::cli {

namespace fs = std::filesystem;

namespace {

// Takes the code as an argument so that a caller can save errno before a call such as close
// changes it.
std::string errnoText(int error) { return std::strerror(error); }

#ifdef _WIN32
std::string windowsErrorText(DWORD error) {
  char text[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, sizeof(text), nullptr);
  std::string message(text, length);
  // System messages end in a full stop and a line break, which would break up the sentence they
  // are put into. If nothing is left, the number is shown instead.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? "Windows error " + std::to_string(error) : message;
}
#endif

// A name no other writer, in this process or another, is using at the same time.
fs::path freshName(const fs::path& dir, const char* stem) {
  // The process id separates processes and the counter separates calls, also from several threads:
  // process 4321 gets names ending in 4321-0, then 4321-1.
  static std::atomic<unsigned> counter{0};
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  return dir / (std::string(stem) + std::to_string(pid) + "-" + std::to_string(counter++));
}

}  // namespace

void keepFreedMemory() {
#ifdef __GLIBC__
  // glibc's largest threshold: buffers up to 32 MiB come from the heap rather than their own
  // mappings, and the heap is kept rather than trimmed until this much lies free at its top.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // 512 << 20 is 536870912, which still fits the int that mallopt takes.
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
}

void setEnvironment(const char* name, const std::string& value, bool keep) {
#ifdef _WIN32
  // _putenv_s overwrites without asking, so keep is tested by hand here; setenv has a flag for it,
  // with the opposite sense.
  if (keep && std::getenv(name)) return;
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), keep ? 0 : 1);
#endif
}

bool stderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

fs::path ownExecutable() {
#ifdef _WIN32
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
    if (length == 0) return {};
    // A name that does not fit is cut and the returned length equals the buffer size, so only a
    // smaller length proves it complete. Otherwise the buffer doubles, from 260 to 520 and on.
    if (length < name.size()) {
      name.resize(length);
      return fs::path(name);
    }
    name.resize(name.size() * 2);
  }
#else
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
#endif
}

std::string probeFileCreation(const fs::path& dir) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path probe = freshName(dir, ".tarnu-ink-probe-");
#ifdef _WIN32
    const int fd = _wopen(probe.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY, _S_IREAD | _S_IWRITE);
#else
    // O_EXCL makes the call fail when the name exists, so the probe can't open or later delete
    // somebody else's file. That one failure just leads to the next name.
    const int fd = open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
#endif
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errnoText(errno);
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
    // The directory has already shown that it accepts new files, so a failed removal does not
    // change the answer.
    std::error_code ignored;
    fs::remove(probe, ignored);
    return {};
  }
  return "no free file name";
}

std::string replaceFileWith(const fs::path& temp, const fs::path& path, const std::string& bytes) {
  std::string failure;
#ifdef _WIN32
  std::FILE* file = _wfopen(temp.c_str(), L"wb");
#else
  std::FILE* file = std::fopen(temp.c_str(), "wb");
#endif
  if (!file) return errnoText(errno);
  // The order matters: fflush hands the bytes to the system, the sync pushes them to the disk, and
  // only then may the rename below make them visible under the final name.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0)
    failure = errnoText(errno);
#ifdef _WIN32
  else if (_commit(_fileno(file)) != 0)
#else
  else if (fsync(fileno(file)) != 0)
#endif
    failure = errnoText(errno);
  // The file is closed even after a failed write, and the first failure is the one kept, since it
  // is the cause.
  if (std::fclose(file) != 0 && failure.empty()) failure = errnoText(errno);
  if (failure.empty()) {
#ifdef _WIN32
    if (!MoveFileExW(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      failure = windowsErrorText(GetLastError());
#else
    std::error_code ec;
    // Replaces an existing file in one step. Both paths must be on the same file system, or the
    // rename fails and path stays as it was.
    fs::rename(temp, path, ec);
    if (ec) failure = ec.message();
#endif
  }
  if (!failure.empty()) {
    std::error_code ignored;
    fs::remove(temp, ignored);
  }
  return failure;
}

bool processRunning(long long pid) {
  // For kill, zero and negative numbers address process groups, so they must not get that far.
  if (pid <= 0) return false;
#ifdef _WIN32
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  // Being denied access means that the process exists.
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
#else
  // Signal 0 sends nothing and only checks for the process. EPERM means it exists but belongs to
  // someone else.
  return kill(pid_t(pid), 0) == 0 || errno == EPERM;
#endif
}

#ifdef _WIN32
std::string RangeLock::lock(const fs::path& file, long first, long last) {
  release();
  // Every holder opens it to be deleted on close, so the file goes with its last handle.
  HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return windowsErrorText(GetLastError());
  OVERLAPPED at = {};
  // The frame numbers serve as byte offsets, and the file need not contain those bytes. Frames 10
  // to 19 lock 10 bytes from offset 10.
  at.Offset = DWORD(first);
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                  DWORD(last - first + 1), 0, &at)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    // Reported as success with no handle stored, so the caller has to ask held() to tell the
    // difference.
    if (error == ERROR_NOT_SUPPORTED) return {};
    return error == ERROR_LOCK_VIOLATION ? "another process holds it" : windowsErrorText(error);
  }
  file_ = file;
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  return {};
}

void RangeLock::release() {
  // Closing the handle releases its locks, and removes the file when it was the last handle.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}
#else
std::string RangeLock::lock(const fs::path& file, long first, long last) {
  release();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return errnoText(errno);
    // The range is in bytes that need not exist: frames 10 to 19 give start 10 and length 10. Such
    // record locks belong to the process, so a conflict shows only between processes.
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = off_t(first);
    range.l_len = off_t(last - first + 1);
    if (fcntl(fd, F_SETLK, &range) != 0) {
      const int error = errno;
      // F_GETLK overwrites its argument with the lock in the way, hence the copy. F_UNLCK means
      // that lock has gone by now, and the loop tries again.
      struct flock holder = range;
      const bool held = (error == EACCES || error == EAGAIN) && fcntl(fd, F_GETLK, &holder) == 0 &&
                        holder.l_type != F_UNLCK;
      close(fd);
      if (held) return "process " + std::to_string(holder.l_pid) + " holds it";
      if (error == EACCES || error == EAGAIN) continue;  // released meanwhile
      // An NFS mount without its lock service, for one: a render must not fail for want of it.
      if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS) return {};
      return errnoText(error);
    }
    // The last holder removes the file; a lock taken on a file removed after we opened it
    // guards nothing, so we start over on the file now under the name.
    struct stat locked = {}, named = {};
    // Device and inode together identify a file, so equal pairs show that the name still leads to
    // the file locked here.
    if (fstat(fd, &locked) == 0 && stat(file.c_str(), &named) == 0 &&
        locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
      file_ = file;
      handle_ = fd;
      return {};
    }
    close(fd);
  }
  return "its lock file keeps being replaced";
}

void RangeLock::release() {
  // Makes a second call harmless, which the destructor and lock rely on.
  if (handle_ < 0) return;
  const int fd = int(handle_);
  // Holding the whole file means no other process holds any part: then the file can go.
  struct flock whole = {};
  // Start and length stay zero, and a zero length reaches to the end of the file however far that
  // is, so other processes' ranges are all covered.
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  // The name is removed while the lock is still held. A process that had opened the old file then
  // finds in lock that the inode differs, and starts over.
  if (fcntl(fd, F_SETLK, &whole) == 0) unlink(file_.c_str());
  close(fd);
  handle_ = -1;
}
#endif

std::string notOnThisSystem(const std::string& what, const std::string& why) {
  return what + " is not available in the Windows build of tarnu-ink (" + why + ")";
}

std::string missingNvidiaDriver() {
#ifdef _WIN32
  HMODULE driver = LoadLibraryExW(L"nvcuda.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (driver == nullptr) return "nvcuda.dll";
  FreeLibrary(driver);
#else
  // RTLD_NOLOAD finds a copy this process already has without loading anything; only if there is
  // none does the next line load it.
  void* driver = dlopen("libcuda.so.1", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (driver == nullptr) driver = dlopen("libcuda.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (driver == nullptr) return "libcuda.so.1";
  // Drops just the reference taken here, so a library that was loaded before stays loaded.
  dlclose(driver);
#endif
  return "";
}

}  // namespace tarnu::cli
