/*
 * Loads real shared libraries through Module and checks that commands reach them, that they stay
 * loaded as long as an EffectInstance needs them, and that failed loads explain themselves. The
 * library paths come from the build as HOSTKIT_ macros. Failures arrive as HostError, whose text
 * loadError turns into a string to search.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/hostkit/EffectInstance.h"
#include "app/hostkit/HostError.h"
#include "app/hostkit/Module.h"
#include "tests/hostkit/FakeEffect.h"

namespace tarnu::hostkit {
namespace {

// Returns an empty string when loading succeeds, so a test that expects a failure also fails if
// there was none.
std::string loadError(const std::filesystem::path& path) {
  try {
    Module::load(path);
  } catch (const HostError& e) {
    return e.what();
  }
  return "";
}

TEST(ModuleTest, LoadedModuleAnswersCommandsAndCleansUp) {
  Host host;
  {
    EffectInstance fx(host, Module::load(HOSTKIT_FAKE_MODULE));
    ASSERT_EQ(fx.setup(), PF_Err_NONE);
    EXPECT_EQ(fx.version(), fake::kVersion);
    EXPECT_EQ(fx.numParams(), fake::kCount);
    ASSERT_EQ(fx.about(), PF_Err_NONE);
    EXPECT_EQ(fx.returnMessage(), "Fake v1.2\ra test effect");
    // Two handles are live while the instance exists. The inner scope destroys it, so the counts
    // after it show what its cleanup released.
    EXPECT_EQ(host.handles().liveCount(), 2u);
  }
  EXPECT_EQ(host.handles().liveCount(), 0u);
  EXPECT_EQ(host.suites().outstanding(), 0);
  EXPECT_EQ(host.diagnostics().count(), 0u);
}

TEST(ModuleTest, InstanceKeepsTheLibraryLoadedAfterTheCallerUnloads) {
  Host host;
  Module module = Module::load(HOSTKIT_FAKE_MODULE);
  EffectInstance fx(host, module);
  // Unloading empties only the caller's Module; the instance made from it keeps working, but no
  // new one can be made.
  module.unload();
  EXPECT_FALSE(module.loaded());
  EXPECT_EQ(module.entry(), nullptr);
  ASSERT_EQ(fx.setup(), PF_Err_NONE);
  EXPECT_EQ(fx.about(), PF_Err_NONE);
  EXPECT_THROW(EffectInstance(host, module), HostError);
}

TEST(ModuleTest, BareFileNameIsTakenFromTheWorkingDirectory) {
  const std::filesystem::path full = HOSTKIT_FAKE_MODULE;
  const std::filesystem::path before = std::filesystem::current_path();
  // The working directory belongs to the whole process, so a HostError is caught and kept until
  // the old directory is back.
  std::filesystem::current_path(full.parent_path());
  std::string error;
  try {
    EXPECT_TRUE(Module::load(full.filename()).loaded());
  } catch (const HostError& e) {
    error = e.what();
  }
  std::filesystem::current_path(before);
  EXPECT_EQ(error, "");
}

TEST(ModuleTest, LoadFailuresNameThePathAndTheReason) {
  const std::string noEntry = loadError(HOSTKIT_NO_ENTRY_MODULE);
  EXPECT_NE(noEntry.find("has no EffectMain"), std::string::npos) << noEntry;
  EXPECT_NE(noEntry.find(HOSTKIT_NO_ENTRY_MODULE), std::string::npos) << noEntry;

  const std::string missing = loadError("/nonexistent/TarnuInk.so");
  EXPECT_NE(missing.find("cannot load module \"/nonexistent/TarnuInk.so\""), std::string::npos)
      << missing;
  EXPECT_NE(missing.find("No such file"), std::string::npos) << missing;

  // The process id keeps test runs at the same time from sharing the file.
  const std::filesystem::path notLibrary =
      std::filesystem::temp_directory_path() / ("hostkit-" + std::to_string(::getpid()) + ".so");
  {
    std::FILE* f = std::fopen(notLibrary.c_str(), "w");
    std::fputs("text", f);
    std::fclose(f);
  }
  const std::string bad = loadError(notLibrary);
  std::filesystem::remove(notLibrary);
  EXPECT_NE(bad.find("cannot load module"), std::string::npos) << bad;

  EXPECT_THROW(Module::fromEntry(nullptr), HostError);
}

}  // namespace
}  // namespace tarnu::hostkit
