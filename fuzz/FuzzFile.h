#pragma once

// The loaders under test read files by path: each input is written to one scratch file of this
// process, in memory where the machine has /dev/shm.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarnu::fuzz {

inline std::filesystem::path scratchDirectory() {
  // Never destroyed: the handler that removes it runs after static destructors may have.
  static const auto* dir = new std::filesystem::path([] {
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? "/dev/shm"
                                           : std::filesystem::temp_directory_path();
    std::filesystem::path d = base / ("tarnu-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }());
  return *dir;
}

inline std::filesystem::path writeScratch(const std::string& name, const uint8_t* data,
                                          std::size_t size) {
  const std::filesystem::path path = scratchDirectory() / name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    std::perror("scratch file");
    std::abort();
  }
  return path;
}

inline void removeScratchAtExit() {
  scratchDirectory();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(scratchDirectory(), ec);
  });
}

}  // namespace tarnu::fuzz
