// tarnu-ink.exe, the Windows build, run under Wine beside the Linux program: the same command
// must give the same decoded pixels, and what the Windows build cannot do or load it must refuse
// in one line.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/hostkit/Png.h"
#include "tests/app/CliFixture.h"

namespace cli_test {
namespace {

const fs::path kWindowsBuild = TARNU_WINDOWS_BUILD_DIR;
const fs::path kWindowsExe = kWindowsBuild / "host" / "tarnu-ink.exe";
const fs::path kPrefix = TARNU_WINE_PREFIX;

fs::path firstExisting(const std::vector<fs::path>& candidates) {
  for (const fs::path& c : candidates)
    if (fs::exists(c)) return c;
  return {};
}

const fs::path& wine() {
  static const fs::path path = firstExisting(
      {"/usr/lib/wine/wine64", "/usr/bin/wine64", "/usr/lib64/wine/wine64", "/usr/bin/wine"});
  return path;
}
const fs::path& wineServer() {
  static const fs::path path = firstExisting(
      {"/usr/lib/wine/wineserver", "/usr/bin/wineserver", "/usr/lib64/wine/wineserver"});
  return path;
}

std::vector<std::string> wineEnvironment(const fs::path& prefix = kPrefix) {
  return {"WINEPREFIX=" + prefix.string(), "WINEDEBUG=-all"};
}

std::string withoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

class TarnuInkUnderWine : public TarnuInkCli {
 protected:
  static void SetUpTestSuite() { boot(kPrefix); }
  static void TearDownTestSuite() { stop(kPrefix); }

  // The prefix made, and its wine server started to stay until stop(): a server that exits
  // when its last program has ended can be leaving just as the next program connects, which
  // then fails with a reset connection.
  static void boot(const fs::path& prefix) {
    if (wine().empty() || wineServer().empty()) return;
    if (!fs::exists(prefix / "system.reg")) {
      fs::create_directories(prefix);
      const std::string boot = "env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX='" + prefix.string() +
                               "' WINEDEBUG=-all '" + wine().string() +
                               "' wineboot --init >/dev/null 2>&1";
      ASSERT_EQ(std::system(boot.c_str()), 0) << boot;
    }
    stop(prefix);
    const std::string persistent =
        "WINEPREFIX='" + prefix.string() + "' '" + wineServer().string() + "' -p >/dev/null 2>&1";
    ASSERT_EQ(std::system(persistent.c_str()), 0) << persistent;
  }
  // Stops the prefix's server and waits until it is gone, so that the next test's programs
  // start a server of their own instead of meeting this one on its way out.
  static void stop(const fs::path& prefix) {
    if (wineServer().empty()) return;
    const std::string server =
        "WINEPREFIX='" + prefix.string() + "' timeout 60 '" + wineServer().string() + "' ";
    const std::string stop = server + "-k >/dev/null 2>&1; " + server + "-w >/dev/null 2>&1";
    [[maybe_unused]] const int ignored = std::system(stop.c_str());
  }

  void SetUp() override {
    if (wine().empty() || wineServer().empty())
      GTEST_SKIP() << "Wine is not installed (Debian: apt-get install wine64)";
    ASSERT_TRUE(fs::exists(kWindowsExe))
        << kWindowsExe << " is not built: cmake --preset windows && cmake --build --preset windows";
    TarnuInkCli::SetUp();
  }

  // tarnu-ink.exe under Wine, without a display; it finds TarnuInk.aex beside itself.
  Result runWindows(std::vector<std::string> args, const fs::path& prefix = kPrefix,
                    const std::vector<std::string>& extraEnv = {}) {
    args.insert(args.begin(), kWindowsExe.string());
    std::vector<std::string> env = wineEnvironment(prefix);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    Result r =
        wait(startProgram(wine().string(), args, env,
                          {"DISPLAY", "WAYLAND_DISPLAY", "TARNU_INK_MODULE", "TARNU_CUDA_EMU"}));
    r.out = withoutCarriageReturns(r.out);
    r.err = withoutCarriageReturns(r.err);
    return r;
  }

  // Every PNG in sub, decoded, by name.
  std::vector<std::pair<std::string, World>> frames(const std::string& sub) {
    std::vector<std::pair<std::string, World>> decoded;
    for (const std::string& name : filesIn(sub))
      decoded.emplace_back(name, tarnu::hostkit::readPng(at(sub) / name));
    return decoded;
  }
};

// The pixels of two decoded frames, byte for byte; the first difference is reported.
::testing::AssertionResult samePixels(const World& linux, const World& windows) {
  if (linux.width() != windows.width() || linux.height() != windows.height() ||
      linux.depth() != windows.depth())
    return ::testing::AssertionFailure()
           << "Linux " << linux.width() << "x" << linux.height() << " depth " << int(linux.depth())
           << ", Windows " << windows.width() << "x" << windows.height() << " depth "
           << int(windows.depth());
  const std::size_t pixelBytes = linux.deep() ? sizeof(PF_Pixel16) : sizeof(PF_Pixel8);
  for (A_long y = 0; y < linux.height(); ++y) {
    const void* a = linux.deep() ? static_cast<const void*>(&linux.pixel16(0, y))
                                 : static_cast<const void*>(&linux.pixel8(0, y));
    const void* b = windows.deep() ? static_cast<const void*>(&windows.pixel16(0, y))
                                   : static_cast<const void*>(&windows.pixel8(0, y));
    if (std::memcmp(a, b, pixelBytes * std::size_t(linux.width())) != 0) {
      for (A_long x = 0; x < linux.width(); ++x)
        if (std::memcmp(static_cast<const char*>(a) + x * pixelBytes,
                        static_cast<const char*>(b) + x * pixelBytes, pixelBytes) != 0)
          return ::testing::AssertionFailure() << "first different pixel at " << x << "," << y;
    }
  }
  return ::testing::AssertionSuccess();
}

struct RenderCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class RendersUnderWine : public TarnuInkUnderWine,
                         public ::testing::WithParamInterface<RenderCase> {};

TEST_P(RendersUnderWine, TheSameCommandGivesTheLinuxPixels) {
  std::vector<std::string> linuxArgs = {"render", "--quiet", "--out",
                                        at("linux").string() + "/f_%04d.png"};
  std::vector<std::string> windowsArgs = {"render", "--quiet", "--out",
                                          at("windows").string() + "/f_%04d.png"};
  for (const std::string& a : GetParam().args) linuxArgs.push_back(a), windowsArgs.push_back(a);
  const Result linux = run(linuxArgs);
  ASSERT_EQ(linux.exitCode, 0) << linux.err;
  const Result windows = runWindows(windowsArgs);
  ASSERT_EQ(windows.exitCode, 0) << windows.out << windows.err;

  const auto linuxFrames = frames("linux"), windowsFrames = frames("windows");
  ASSERT_FALSE(linuxFrames.empty());
  ASSERT_EQ(windowsFrames.size(), linuxFrames.size());
  for (std::size_t i = 0; i < linuxFrames.size(); ++i) {
    SCOPED_TRACE(linuxFrames[i].first);
    EXPECT_EQ(windowsFrames[i].first, linuxFrames[i].first);
    EXPECT_TRUE(samePixels(linuxFrames[i].second, windowsFrames[i].second));
  }

  // The Windows program's verify accepts its frames as those of these settings.
  std::vector<std::string> verify = {"verify", at("windows").string()};
  verify.insert(verify.end(), GetParam().args.begin(), GetParam().args.end());
  const Result verified = runWindows(verify);
  EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
}

std::vector<RenderCase> renderCases() {
  const std::vector<std::string> neon = {"--size",   "320x180",   "--frames", "0-3",
                                         "--preset", "Neon Glow", "--set",    "Turbulence=40"};
  std::vector<RenderCase> cases = {{"NeonGlow8Bit", neon}, {"NeonGlow16Bit", neon}};
  cases[0].args.insert(cases[0].args.end(), {"--depth", "8"});
  cases[1].args.insert(cases[1].args.end(), {"--depth", "16"});
  // Every composite mode once, at both depths in turn.
  static const char* const modes[] = {"CompositeMode1", "CompositeMode2", "CompositeMode3",
                                      "CompositeMode4", "CompositeMode5", "CompositeMode6",
                                      "CompositeMode7"};
  for (int mode = 1; mode <= 7; ++mode)
    cases.push_back({modes[mode - 1],
                     {"--size", "160x90", "--frames", "6-6", "--set",
                      "Composite Mode=" + std::to_string(mode), "--depth", mode % 2 ? "16" : "8"}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, RendersUnderWine, ::testing::ValuesIn(renderCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the test's directory
  int exitCode;
  const char* says;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusesUnderWine : public TarnuInkUnderWine,
                         public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusesUnderWine, InOneLineNamingWhy) {
  {
    std::ofstream text(at("not-a-dll.aex"));
    text << "this is text, not a program\n";
  }
  std::vector<std::string> args;
  for (std::string a : GetParam().args) {
    if (const auto at = a.find('@'); at != std::string::npos) a.replace(at, 1, dir_.string());
    args.push_back(a);
  }
  const Result r = runWindows(args);
  EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.rfind("tarnu-ink: error: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
}

const std::string kBadModules = (kWindowsBuild / "tests" / "windows" / "cli").string();

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusesUnderWine,
    ::testing::Values(RefusalCase{"ModuleWithoutPipl",
                                  {"about", "--module", kBadModules + "/module-without-pipl.aex"},
                                  1,
                                  "has no PiPL resource"},
                      RefusalCase{"ModuleWithoutItsEntryPoint",
                                  {"about", "--module", kBadModules + "/module-without-entry.aex"},
                                  1,
                                  "does not export its entry point EffectMain"},
                      RefusalCase{"ModuleThatIsNoDll",
                                  {"about", "--module", "@/not-a-dll.aex"},
                                  1,
                                  "not a 64-bit Windows DLL"},
                      RefusalCase{
                          "ModuleMissing", {"about", "--module", "@/none.aex"}, 1, "no such file"},
                      RefusalCase{"Video",
                                  {"render", "--size", "32x18", "--video", "@/v.mp4"},
                                  2,
                                  "--video is not available in the Windows build"},
                      RefusalCase{"Farm",
                                  {"farm", "slurm", "--chunks", "2", "--out", "@/f_%04d.png"},
                                  2,
                                  "farm slurm is not available in the Windows build"},
                      RefusalCase{"ContactSheet",
                                  {"contact-sheet", "--out", "@/sheet.png"},
                                  2,
                                  "contact-sheet is not available in the Windows build"},
                      RefusalCase{"CurveImage",
                                  {"curve", "--out", "@/curve.png"},
                                  2,
                                  "curve --out is not available in the Windows build"}),
    [](const auto& info) { return std::string(info.param.name); });

// The module's About, parameter set-up, greying and preset handling answer as on Linux.
TEST_F(TarnuInkUnderWine, AboutAndParamsReadAsOnLinux) {
  auto aboutText = [](const std::string& out) { return out.substr(0, out.find("\n\n")); };
  const Result linuxAbout = run({"about"}), windowsAbout = runWindows({"about"});
  ASSERT_EQ(linuxAbout.exitCode, 0) << linuxAbout.err;
  ASSERT_EQ(windowsAbout.exitCode, 0) << windowsAbout.err;
  EXPECT_EQ(aboutText(windowsAbout.out), aboutText(linuxAbout.out));
  // Wine has no nvcuda.dll: the module says it runs on the CPU, and why.
  EXPECT_NE(windowsAbout.out.find("\n\nCPU (CUDA unavailable: CUDA driver version is "
                                  "insufficient for CUDA runtime version)\n"),
            std::string::npos)
      << windowsAbout.out;

  const std::vector<std::string> params = {"params", "--preset", "Neon Glow", "--set",
                                           "Composite Mode=3"};
  const Result linuxParams = run(params), windowsParams = runWindows(params);
  ASSERT_EQ(windowsParams.exitCode, 0) << windowsParams.err;
  EXPECT_EQ(windowsParams.out, linuxParams.out);
}

// The curve control's events and arbitrary-data callbacks run under Wine: a drag lands in the
// project as it does on Linux, though no image of the control is made there.
TEST_F(TarnuInkUnderWine, CurveDragsLandInTheProjectAsOnLinux) {
  const std::string drag = "68,115:100,20";
  const Result linux = run({"curve", "--project", at("linux.json").string(), "--drag", drag,
                            "--out", at("curve.png").string()});
  ASSERT_EQ(linux.exitCode, 0) << linux.err;
  const Result windows =
      runWindows({"curve", "--project", at("windows.json").string(), "--drag", drag});
  ASSERT_EQ(windows.exitCode, 0) << windows.out << windows.err;
  EXPECT_NE(windows.out.find(" drawing calls"), std::string::npos) << windows.out;
  const std::string curve = valueOf(project("windows.json"), 57);
  EXPECT_FALSE(curve.empty());
  EXPECT_EQ(curve, valueOf(project("linux.json"), 57));

  // Read back, the project renders the same frame on both systems.
  const Result linuxFrame =
      run({"render", "--quiet", "--project", at("windows.json").string(), "--size", "160x90",
           "--frames", "4-4", "--out", at("linux").string() + "/f_%04d.png"});
  ASSERT_EQ(linuxFrame.exitCode, 0) << linuxFrame.err;
  const Result windowsFrame =
      runWindows({"render", "--quiet", "--project", at("windows.json").string(), "--size", "160x90",
                  "--frames", "4-4", "--out", at("windows").string() + "/f_%04d.png"});
  ASSERT_EQ(windowsFrame.exitCode, 0) << windowsFrame.err;
  const auto a = frames("linux"), b = frames("windows");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_TRUE(samePixels(a[0].second, b[0].second));
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// The emulated NVIDIA driver as nvcuda.dll in the system folder of a Wine prefix of its own,
// where the module looks for the driver: the .aex then takes its GPU path under Wine, loading the
// driver, the kernel image and every kernel by name. TARNU_CUDA_EMU gives the emulated driver its
// device (none without it) and its injected failures.
class GpuUnderWine : public TarnuInkUnderWine {
 protected:
  static void SetUpTestSuite() {
    boot(kGpuPrefix);
    const fs::path system = kGpuPrefix / "drive_c" / "windows" / "system32";
    if (fs::exists(system) && fs::exists(kEmulatedDriver))
      fs::copy_file(kEmulatedDriver, system / "nvcuda.dll", fs::copy_options::overwrite_existing);
  }
  static void TearDownTestSuite() { stop(kGpuPrefix); }

  void SetUp() override {
    TarnuInkUnderWine::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(fs::exists(kEmulatedDriver)) << kEmulatedDriver << " is not built";
  }

  Result renderWindows(const std::string& sub, const std::string& processing,
                       const std::string& emulation) {
    std::vector<std::string> args = {"render", "--quiet",
                                     "--out",  at(sub).string() + "/f_%04d.png",
                                     "--set",  "Processing=" + processing};
    args.insert(args.end(), kLook.begin(), kLook.end());
    return runWindows(args, kGpuPrefix, {"TARNU_CUDA_EMU=" + emulation});
  }

  static inline const fs::path kGpuPrefix = fs::path(TARNU_WINE_PREFIX).string() + "-gpu";
  static inline const fs::path kEmulatedDriver = TARNU_WINDOWS_EMULATED_DRIVER;
  static inline const std::vector<std::string> kLook = {
      "--size", "160x90", "--frames", "6-6", "--depth", "16", "--preset", "Neon Glow"};
};

TEST_F(GpuUnderWine, AboutNamesTheDeviceTheDriverReports) {
  const Result about =
      runWindows({"about"}, kGpuPrefix, {"TARNU_CUDA_EMU=device 8.6;name Wine GPU"});
  ASSERT_EQ(about.exitCode, 0) << about.err;
  EXPECT_NE(about.out.find("\n\nGPU: Wine GPU (SM 8.6, 8.0 GB)\n"), std::string::npos) << about.out;
  // Loaded but with no device, the driver reads as no device.
  const Result none = runWindows({"about"}, kGpuPrefix, {"TARNU_CUDA_EMU=driver 13000"});
  EXPECT_NE(none.out.find("\n\nCPU (CUDA unavailable: no device)\n"), std::string::npos)
      << none.out;
  // A driver older than the image needs reads as no driver.
  const Result old = runWindows({"about"}, kGpuPrefix, {"TARNU_CUDA_EMU=device 8.9;driver 11080"});
  EXPECT_NE(old.out.find("CPU (CUDA unavailable: CUDA driver version is insufficient"),
            std::string::npos)
      << old.out;
}

// The GPU relaxes by Jacobi sweeps and the CPU by Gauss-Seidel, so a GPU frame is told from a CPU
// frame by its bits. A GPU that fails part-way (a graph launch, an out-of-memory launch, the
// read-back) gives the CPU frame; a device with no code in the image renders on the CPU from
// the start.
TEST_F(GpuUnderWine, FramesRunOnTheGpuAndFallBackToTheCpusBits) {
  const Result cpu = renderWindows("cpu", "CPU", "device 8.9");
  ASSERT_EQ(cpu.exitCode, 0) << cpu.out << cpu.err;
  const Result gpu = renderWindows("gpu", "GPU (CUDA)", "device 8.9");
  ASSERT_EQ(gpu.exitCode, 0) << gpu.out << gpu.err;
  const auto cpuFrames = frames("cpu"), gpuFrames = frames("gpu");
  ASSERT_EQ(cpuFrames.size(), 1u);
  ASSERT_EQ(gpuFrames.size(), 1u);
  for (std::size_t i = 0; i < cpuFrames.size(); ++i)
    EXPECT_FALSE(samePixels(cpuFrames[i].second, gpuFrames[i].second)) << "the GPU did not run";

  for (const char* emulation :
       {"device 8.9;fail cuGraphLaunch 3", "device 8.9;fail k_apply_layer 4",
        "device 8.9;fail cuMemcpyDtoHAsync_v2 1", "device 8.0",
        "device 8.9;fail cuModuleLoadData 1"}) {
    SCOPED_TRACE(emulation);
    fs::remove_all(at("fallback"));
    const Result fallback = renderWindows("fallback", "GPU (CUDA)", emulation);
    ASSERT_EQ(fallback.exitCode, 0) << fallback.out << fallback.err;
    const auto fallbackFrames = frames("fallback");
    ASSERT_EQ(fallbackFrames.size(), cpuFrames.size());
    for (std::size_t i = 0; i < cpuFrames.size(); ++i)
      EXPECT_TRUE(samePixels(cpuFrames[i].second, fallbackFrames[i].second));
  }
}

}  // namespace
}  // namespace cli_test
