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
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarnu::cli {

namespace fs = std::filesystem;

namespace {

std::string errnoText(int error) { return std::strerror(error); }

#ifdef _WIN32
std::string windowsErrorText(DWORD error) {
  char text[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, sizeof(text), nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? "Windows error " + std::to_string(error) : message;
}
#endif

// A name no other writer, in this process or another, is using at the same time.
fs::path freshName(const fs::path& dir, const char* stem) {
  static std::atomic<unsigned> counter{0};
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  return dir / (std::string(stem) + std::to_string(pid) + "-" + std::to_string(counter++));
}

}  // namespace

void setEnvironment(const char* name, const std::string& value, bool keep) {
#ifdef _WIN32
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
    const int fd = open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
#endif
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errnoText(errno);
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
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
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0)
    failure = errnoText(errno);
#ifdef _WIN32
  else if (_commit(_fileno(file)) != 0)
#else
  else if (fsync(fileno(file)) != 0)
#endif
    failure = errnoText(errno);
  if (std::fclose(file) != 0 && failure.empty()) failure = errnoText(errno);
  if (failure.empty()) {
#ifdef _WIN32
    if (!MoveFileExW(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      failure = windowsErrorText(GetLastError());
#else
    std::error_code ec;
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

std::string notOnThisSystem(const std::string& what, const std::string& why) {
  return what + " is not available in the Windows build of tarnu-ink (" + why + ")";
}

}  // namespace tarnu::cli
