/*
 * Finds an executable on PATH and runs it to the end, returning its exit code and both outputs.
 * The child writes to scratch files instead of pipes, so it cannot stall on a full pipe while the
 * parent waits. The files are read only after waitpid, and ScratchFile's destructor removes them
 * even when runProgram throws.
 */
#include "app/cli/Programs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "app/cli/CliError.h"

// POSIX leaves this declaration to the program; passing it to posix_spawn gives the child our
// environment.
extern char** environ;

namespace tarnu::cli {

namespace fs = std::filesystem;

namespace {

// A file for a child's output, removed when done.
class ScratchFile {
 public:
  explicit ScratchFile(const fs::path& dir) {
    std::string name = (dir / ".tarnu-ink-out-XXXXXX").string();
    // mkstemp replaces the X's in name itself and creates the file, so the string must be writable
    // and runs at the same time get separate files.
    const int fd = mkstemp(name.data());
    if (fd < 0)
      throw CliError("cannot create a file in " + quote(dir.string()) + ": " + std::strerror(errno),
                     kExitFailure);
    // Only the name is needed from here on: the child opens the file by path.
    close(fd);
    path_ = name;
  }
  ~ScratchFile() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  // A copy would remove the file while the other object still used it.
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const fs::path& path() const { return path_; }
  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path path_;
};

}  // namespace

std::optional<fs::path> findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    // find returns npos at the last entry, and min turns that into the end of the string. For
    // "/a:/b" start goes 0, 3, 6, and 6 exceeds the length 5, which ends the loop.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    // An empty PATH entry means the current directory.
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    std::error_code ec;
    // Directories usually carry the execute permission too, so access alone would accept one.
    if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate, ec)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

ProgramResult runProgram(const fs::path& program, const std::vector<std::string>& args,
                         const fs::path& scratch) {
  ScratchFile out(scratch), err(scratch);
  std::vector<std::string> all = {program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of all, which must not change until the child has been spawned.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.path().c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.path().c_str(), O_WRONLY | O_TRUNC, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so the message uses rc, not errno.
  if (rc != 0)
    throw CliError("cannot start " + quote(program.string()) + ": " + std::strerror(rc),
                   kExitFailure);
  int status = 0;
  // A signal can interrupt the wait; trying again keeps status from being read before the child
  // has ended.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ProgramResult result;
  // A child killed by signal 9 gives 137, as shells report it.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = out.text();
  result.err = err.text();
  return result;
}

}  // namespace tarnu::cli
