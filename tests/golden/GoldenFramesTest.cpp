// The output itself, pinned: hashes of small CPU-path frames rendered by the built module, for
// every preset early and late in its run at both depths, and for every composite mode, compared
// with the table in frames.txt. A change meant to alter the look regenerates the table:
//   TARNU_GOLDEN_UPDATE=1 build/release/tests/golden/golden_frames_test
// The frames are the same bits whatever the thread counts, the SIMD path and the machine's FMA
// support; ctest runs this program a second time with AVX2 and FMA masked and one thread.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/E2eFixture.h"

namespace tarnu::e2e {
namespace {

struct Frame {
  std::string name;
  std::uint64_t hash = 0;
};

std::vector<std::string> splitItems(const char* items) {
  std::vector<std::string> out;
  std::stringstream in(items);
  for (std::string item; std::getline(in, item, '|');) out.push_back(item);
  return out;
}

std::string slug(const std::string& text) {
  std::string s;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!s.empty() && s.back() != '-') {
      s += '-';
    }
  }
  while (!s.empty() && s.back() == '-') s.pop_back();
  return s;
}

// A fresh instance with the look of preset `item` (1 = the defaults), on the 128-wide grid and
// the CPU solver so that every frame is small and exact.
std::unique_ptr<EffectInstance> instanceWithPreset(Host& host, int item) {
  auto fx = std::make_unique<EffectInstance>(host, Module::load(TARNU_MODULE_PATH));
  EXPECT_EQ(fx->setup(), PF_Err_NONE);
  fx->setPopup(kPreset, item);
  EXPECT_EQ(fx->userChangedParam(kPreset), PF_Err_NONE);
  fx->setPopup(kGridResolution, 1);
  fx->setPopup(kProcessing, 3);
  return fx;
}

std::uint64_t frameHash(EffectInstance& fx, const Logo& logo, Depth depth, int frame) {
  fx.setPoint(kEmitterPoint, (logo.width / 2) << 16, (logo.height / 2) << 16);
  const World layer = makeLogoLayer(logo, depth);
  World output(logo.width, logo.height, depth);
  EXPECT_EQ(renderAt(fx, &layer, output, frame), PF_Err_NONE);
  return fnv1a(pixelBytes(output));
}

std::vector<Frame> renderAll() {
  Host host;
  const Logo logo;
  std::vector<Frame> frames;
  const auto probe = instanceWithPreset(host, 1);
  const std::vector<std::string> presets = splitItems(probe->param(kPreset).u.pd.u.namesptr);
  const std::vector<std::string> modes = splitItems(probe->param(kCompositeMode).u.pd.u.namesptr);
  for (int item = 2; item <= int(presets.size()); ++item) {
    const auto fx = instanceWithPreset(host, item);
    for (const Depth depth : {Depth::Eight, Depth::Sixteen}) {
      for (const int frame : {1, 24}) {
        frames.push_back({slug(presets[item - 1]) + "-frame" + std::to_string(frame) +
                              (depth == Depth::Eight ? "-8bit" : "-16bit"),
                          frameHash(*fx, logo, depth, frame)});
      }
    }
  }
  for (int mode = 1; mode <= int(modes.size()); ++mode) {
    const auto fx = instanceWithPreset(host, 1);
    fx->setPopup(kCompositeMode, mode);
    frames.push_back({"composite-" + slug(modes[mode - 1]) + "-frame12-16bit",
                      frameHash(*fx, logo, Depth::Sixteen, 12)});
  }
  return frames;
}

std::map<std::string, std::uint64_t> readTable() {
  std::map<std::string, std::uint64_t> table;
  std::ifstream in(TARNU_GOLDEN_TABLE);
  std::string name, hash;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    if (fields >> name >> hash) table[name] = std::stoull(hash, nullptr, 16);
  }
  return table;
}

void writeTable(const std::vector<Frame>& frames) {
  std::ofstream out(TARNU_GOLDEN_TABLE);
  out << "# FNV-1a 64 of the pixel rows of each frame (tests/golden/GoldenFramesTest.cpp).\n"
      << "# Regenerate: TARNU_GOLDEN_UPDATE=1 build/release/tests/golden/golden_frames_test\n";
  for (const Frame& f : frames) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(f.hash));
    out << f.name << ' ' << hex << '\n';
  }
}

TEST(GoldenFrames, EveryFrameHasTheBitsOfTheTable) {
  const std::vector<Frame> frames = renderAll();
  ASSERT_EQ(frames.size(), 12u * 4u + 7u);
  if (const char* update = std::getenv("TARNU_GOLDEN_UPDATE"); update && *update == '1') {
    writeTable(frames);
    GTEST_SKIP() << "wrote " << TARNU_GOLDEN_TABLE;
  }
  const std::map<std::string, std::uint64_t> table = readTable();
  ASSERT_EQ(table.size(), frames.size()) << "the table and the frames list different cases";
  for (const Frame& f : frames) {
    const auto it = table.find(f.name);
    ASSERT_NE(it, table.end()) << f.name << " is not in the table";
    EXPECT_EQ(f.hash, it->second) << f.name;
  }
}

}  // namespace
}  // namespace tarnu::e2e
