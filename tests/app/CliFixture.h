#pragma once

// tarnu-ink run as a person runs it: the fixture that starts the real program and module on
// small frames in a fresh directory of each test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/hostkit/Png.h"
#include "app/hostkit/World.h"

extern char** environ;

namespace cli_test {

namespace fs = std::filesystem;
using tarnu::hostkit::Depth;
using tarnu::hostkit::World;

struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TarnuInkCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tarnu-ink-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path at(const std::string& name) const { return dir_ / name; }

  // Starts the program with args; extraEnv entries ("NAME=value") override the environment.
  pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    return startProgram(TARNU_INK_EXE, args, extraEnv);
  }

  // Starts any program as start() does; the variables named in removedEnv are left out.
  pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& extraEnv = {},
                     const std::vector<std::string>& removedEnv = {}) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The module under test, unless the caller names another or none.
    std::vector<std::string> env;
    if (std::find(removedEnv.begin(), removedEnv.end(), "TARNU_INK_MODULE") == removedEnv.end())
      env.push_back(std::string("TARNU_INK_MODULE=") + TARNU_INK_MODULE_PATH);
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool overridden = entry.rfind("TARNU_INK_MODULE=", 0) == 0;
      for (const std::string& extra : extraEnv)
        overridden |= entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1);
      for (const std::string& removed : removedEnv)
        overridden |= entry.rfind(removed + "=", 0) == 0;
      if (!overridden) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, at("stdout.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, at("stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return pid;
  }

  Result wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(at("stdout.txt"));
    r.err = slurp(at("stderr.txt"));
    return r;
  }

  Result run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    return wait(start(args, extraEnv));
  }

  // The files in sub, by name.
  std::vector<std::string> filesIn(const std::string& sub) const {
    std::vector<std::string> names;
    if (!fs::exists(at(sub))) return names;
    for (const auto& e : fs::directory_iterator(at(sub))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  nlohmann::json project(const std::string& name) { return nlohmann::json::parse(slurp(at(name))); }

  static std::string valueOf(const nlohmann::json& doc, int diskId) {
    for (const auto& entry : doc["params"])
      if (entry["id"] == diskId) return entry["value"].dump();
    return "";
  }

  fs::path dir_;
};

// The small, fast frames the tests render.
const std::vector<std::string> kSmall = {"--size", "64x36", "--set", "Grid Resolution=1",
                                         "--quiet"};

// A PNG of a 1 x 1 image whose header claims width x height, as a few hundred bytes can: the
// pixels a reader would allocate are never there.
inline void writePngClaiming(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  std::vector<unsigned char> bytes = tarnu::hostkit::PngWriter().encode(World(1, 1, Depth::Eight));
  // IHDR's width and height follow the signature and the chunk's length and type; its CRC
  // covers type and data.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<unsigned char>(v >> (24 - 8 * k));
  };
  put32(16, width);
  put32(20, height);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  put32(29, ~crc);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<std::string> with(std::vector<std::string> args,
                                     const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

}  // namespace cli_test
