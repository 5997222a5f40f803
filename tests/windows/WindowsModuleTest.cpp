// The Windows module as a file, read here on Linux: a 64-bit DLL with three exports, system
// imports only, and a PiPL resource that says what the built Linux module answers at global
// setup. Skipped, saying why, when the Windows build (the windows preset) has not been made.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/hostkit/EffectInstance.h"
#include "app/hostkit/Host.h"
#include "app/hostkit/Module.h"
#include "host/Pipl.h"
#include "tests/windows/PeFile.h"

namespace tarnu::windows {
namespace {

using namespace std::string_literals;

class WindowsModule : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(TARNU_WINDOWS_MODULE_PATH))
      GTEST_SKIP() << TARNU_WINDOWS_MODULE_PATH
                   << " is not built: cmake --preset windows && cmake --build --preset windows";
    file = std::make_unique<PeFile>(TARNU_WINDOWS_MODULE_PATH);
    ASSERT_TRUE(file->ok());
  }
  std::unique_ptr<PeFile> file;
};

TEST_F(WindowsModule, IsA64BitDll) {
  EXPECT_EQ(file->machine(), 0x8664);              // x86-64
  EXPECT_EQ(file->magic(), 0x20B);                 // PE32+
  EXPECT_NE(file->characteristics() & 0x2000, 0);  // a DLL
}

TEST_F(WindowsModule, ExportsOnlyTheEntryPointAndTheOptimusFlag) {
  EXPECT_EQ(file->exportedNames(),
            (std::set<std::string>{"EffectMain", "NvOptimusEnablementCuda"}));
}

TEST_F(WindowsModule, ImportsOnlyTheSystemsDlls) {
  // Windows' own DLLs and the C runtime every Windows ships; a C++ runtime, libgomp or
  // winpthreads here would be a DLL the host does not have.
  const std::set<std::string> system{"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll",
                                     "ntdll.dll",    "ws2_32.dll", "bcrypt.dll"};
  const std::set<std::string> imported = file->importedDlls();
  EXPECT_TRUE(imported.count("KERNEL32.dll"));
  for (std::string dll : imported) {
    std::transform(dll.begin(), dll.end(), dll.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_TRUE(system.count(dll) || dll.rfind("api-ms-win-", 0) == 0) << dll;
  }
}

TEST_F(WindowsModule, ItsBuildFindsHeadersWithoutSymbolicLinks) {
  // The include roots there are trees of forwarding headers: a Windows checkout may not have
  // links at all.
  const std::filesystem::path roots = TARNU_WINDOWS_BUILD_DIR "/include-roots";
  ASSERT_TRUE(std::filesystem::is_directory(roots));
  int headers = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(roots)) {
    EXPECT_FALSE(entry.is_symlink()) << entry.path();
    headers += entry.is_regular_file();
  }
  EXPECT_GT(headers, 0);
}

// The properties of a PiPL in the Windows layout, keyed by their four-character code.
std::map<std::string, std::vector<uint8_t>> properties(const std::vector<uint8_t>& pipl) {
  std::map<std::string, std::vector<uint8_t>> out;
  const auto u32 = [&](size_t at) {
    return uint32_t{pipl[at]} | uint32_t{pipl[at + 1]} << 8 | uint32_t{pipl[at + 2]} << 16 |
           uint32_t{pipl[at + 3]} << 24;
  };
  if (pipl.size() < 10 || pipl[0] != 1 || pipl[1] != 0 || u32(2) != 0) {
    ADD_FAILURE() << "PiPL header";
    return out;
  }
  size_t at = 10;
  for (uint32_t i = 0, n = u32(6); i < n; ++i) {
    if (pipl.size() - at < 16) return ADD_FAILURE() << "property " << i, out;
    std::string vendor(pipl.begin() + at, pipl.begin() + at + 4);
    std::string key(pipl.begin() + at + 4, pipl.begin() + at + 8);
    std::reverse(vendor.begin(), vendor.end());
    std::reverse(key.begin(), key.end());
    EXPECT_EQ(vendor, "8BIM");
    EXPECT_EQ(u32(at + 8), 0u) << key;
    const uint32_t length = u32(at + 12);
    EXPECT_EQ(length % 4, 0u) << key;
    if (pipl.size() - at - 16 < length) return ADD_FAILURE() << key << " length", out;
    out[key] = std::vector<uint8_t>(pipl.begin() + at + 16, pipl.begin() + at + 16 + length);
    at += 16 + length;
  }
  EXPECT_EQ(at, pipl.size());
  return out;
}

uint32_t word(const std::vector<uint8_t>& v) {
  return v.size() != 4
             ? ~0u
             : uint32_t{v[0]} | uint32_t{v[1]} << 8 | uint32_t{v[2]} << 16 | uint32_t{v[3]} << 24;
}

std::string pascalText(const std::vector<uint8_t>& v) {
  if (v.empty() || v[0] + 1u > v.size()) return "<bad>";
  EXPECT_TRUE(std::all_of(v.begin() + 1 + v[0], v.end(), [](uint8_t b) { return b == 0; }));
  return std::string(v.begin() + 1, v.begin() + 1 + v[0]);
}

TEST_F(WindowsModule, PiplSaysWhatGlobalSetupAnswers) {
  // Resource compilers store a type name upper-cased; the host's lookup ignores case.
  const auto pipl = file->resource("PIPL", 16000);
  ASSERT_TRUE(pipl.has_value()) << "no resource PiPL 16000";
  EXPECT_EQ(*pipl, encodePipl(effectPiplFields()));

  hostkit::Host host;
  hostkit::EffectInstance fx(host, hostkit::Module::load(TARNU_MODULE_PATH));
  ASSERT_EQ(fx.globalSetup(), PF_Err_NONE);
  const auto p = properties(*pipl);
  EXPECT_EQ(p.size(), 12u);
  ASSERT_EQ(p.count("kind"), 1u);
  EXPECT_EQ(std::string(p.at("kind").rbegin(), p.at("kind").rend()), "eFKT");
  EXPECT_EQ(word(p.at("eVER")), fx.version());
  EXPECT_EQ(word(p.at("eGLO")), static_cast<uint32_t>(fx.outFlags()));
  EXPECT_EQ(word(p.at("eGL2")), static_cast<uint32_t>(fx.outFlags2()));
  EXPECT_EQ(pascalText(p.at("name")), "Tarnu Ink");
  EXPECT_EQ(pascalText(p.at("eMNA")), "Tarnu Ink");
  EXPECT_EQ(pascalText(p.at("catg")), "Tarnu Tools");
  EXPECT_EQ(std::string(p.at("8664").begin(), p.at("8664").end()), "EffectMain\0\0"s);
  EXPECT_EQ(p.at("eSVR"), (std::vector<uint8_t>{13, 0, 28, 0}));
  EXPECT_EQ(p.at("ePVR"), (std::vector<uint8_t>{2, 0, 0, 0}));
  EXPECT_EQ(word(p.at("eINF")), 0u);
  EXPECT_EQ(word(p.at("aeFL")), 0u);
}

}  // namespace
}  // namespace tarnu::windows
