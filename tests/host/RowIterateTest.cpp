// The module's row path as our hosts ask for it: which pixel functions it maps to row functions,
// how its answer keeps to the room the host gives, and that each row function gives its pixel
// function's bits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "host/EffectMain.h"
#include "render/HostGlue.h"
#include "shade/InkShading.h"
#include "tests/shade/ShadeFixtures.h"

namespace tarnu {
namespace {

// The size goes in before the call because the module reads it as the room it may fill; value
// initialisation leaves the other fields zero. The check is an EXPECT since gtest's ASSERT macros
// return without a value and can't stand in a function that returns one.
TarnuRowIterateSuite askTheModule() {
  TarnuRowIterateSuite suite{};
  suite.size = sizeof suite;
  EXPECT_EQ(TarnuInkRowIterate(&suite), PF_Err_NONE);
  return suite;
}

TEST(RowIterate, TheModuleMapsItsTwoPixelFunctionsAndNothingElse) {
  const TarnuRowIterateSuite suite = askTheModule();
  EXPECT_EQ(suite.size, sizeof suite);
  EXPECT_EQ(suite.version, kTarnuRowIterateVersion);
  ASSERT_NE(suite.row8, nullptr);
  ASSERT_NE(suite.row16, nullptr);
  EXPECT_EQ(suite.row8(&iteratePixel8), &iterateRow8);
  EXPECT_EQ(suite.row16(&iteratePixel16), &iterateRow16);

  // A lambda without captures converts to a plain function pointer, so this has the right
  // signature but an address the module doesn't know. Null is the answer that tells a host there
  // is no row function for it.
  const PF_IteratePixel8Func other8 = [](void*, A_long, A_long, PF_Pixel8*, PF_Pixel8*) -> PF_Err {
    return PF_Err_NONE;
  };
  const PF_IteratePixel16Func other16 = [](void*, A_long, A_long, PF_Pixel16*,
                                           PF_Pixel16*) -> PF_Err { return PF_Err_NONE; };
  EXPECT_EQ(suite.row8(other8), nullptr);
  EXPECT_EQ(suite.row16(other16), nullptr);
  EXPECT_EQ(suite.row8(nullptr), nullptr);
  EXPECT_EQ(suite.row16(nullptr), nullptr);
  // Each depth's lookup knows only its own depth's function.
  EXPECT_EQ(suite.row8(reinterpret_cast<PF_IteratePixel8Func>(&iteratePixel16)), nullptr);
  // The cast pointer serves here as an address to look up; the test never calls through it.
  EXPECT_EQ(suite.row16(reinterpret_cast<PF_IteratePixel16Func>(&iteratePixel8)), nullptr);
}

// A host built with a shorter (older) or a longer (newer) record than the module's gets the part
// both know, and no byte beyond its own record is written.
TEST(RowIterate, TheAnswerKeepsToTheRoomTheHostGives) {
  struct Case {
    A_u_long hostSize;
    PF_Err err;
    A_u_long filled;  // the size the module reports
  };
  constexpr A_u_long kOurs = sizeof(TarnuRowIterateSuite);
  // Below the header size the call is refused and the host's size stays as it was. A record ending
  // where row16 begins still gets row8. A record 24 bytes longer than ours is told kOurs, so the
  // host can see which part was filled.
  const Case cases[] = {
      {0, PF_Err_BAD_CALLBACK_PARAM, 0},
      {kTarnuRowIterateHeaderSize - 1, PF_Err_BAD_CALLBACK_PARAM, kTarnuRowIterateHeaderSize - 1},
      {kTarnuRowIterateHeaderSize, PF_Err_NONE, kTarnuRowIterateHeaderSize},
      {offsetof(TarnuRowIterateSuite, row16), PF_Err_NONE, offsetof(TarnuRowIterateSuite, row16)},
      {kOurs, PF_Err_NONE, kOurs},
      {kOurs + 24, PF_Err_NONE, kOurs},
  };
  const TarnuRowIterateSuite whole = askTheModule();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostSize);
    constexpr unsigned char kUntouched = 0xCD;
    // The buffer is aligned because it is viewed as the suite record. Its 32 bytes beyond kOurs
    // hold the largest case, kOurs + 24, and leave 8 more in which an overrun would show.
    alignas(TarnuRowIterateSuite) unsigned char record[kOurs + 32];
    std::memset(record, kUntouched, sizeof record);
    std::memcpy(record, &c.hostSize, sizeof c.hostSize);
    auto* suite = reinterpret_cast<TarnuRowIterateSuite*>(record);
    ASSERT_EQ(TarnuInkRowIterate(suite), c.err);
    EXPECT_EQ(suite->size, c.filled);
    // After a refusal just the size field may differ from the fill pattern, so the untouched part
    // starts right behind it.
    const std::size_t written = c.err == PF_Err_NONE ? c.filled : sizeof c.hostSize;
    if (c.err == PF_Err_NONE) {
      // The size field is left out of the comparison: a short host's record reports a smaller size
      // than the whole one does.
      EXPECT_EQ(std::memcmp(record + sizeof(A_u_long),
                            reinterpret_cast<const unsigned char*>(&whole) + sizeof(A_u_long),
                            c.filled - sizeof(A_u_long)),
                0);
    }
    for (std::size_t i = written; i < sizeof record; ++i)
      ASSERT_EQ(record[i], kUntouched) << "byte " << i;
  }
  EXPECT_EQ(TarnuInkRowIterate(nullptr), PF_Err_BAD_CALLBACK_PARAM);
}

// Ink over a layer in every composite mode, compared along rows of odd lengths at odd places,
// apart and in place.
TEST(RowIterate, EachRowFunctionGivesItsPixelFunctionsBits) {
  constexpr int32_t kWidth = 37, kHeight = 11;
  testing::DyeField dye(19, 7);
  for (std::size_t i = 0; i < dye.red.size(); ++i) {
    dye.red[i] = float(i % 7) / 6.0f;
    dye.green[i] = float(i % 5) / 4.0f;
    dye.blue[i] = float(i % 3) / 2.0f;
  }
  dye.setBloom(0.3f);
  RenderSettings settings = testing::defaultShadeSettings();
  settings.bloomRadius = 10;
  settings.rimWidth = 20;
  // The casts wrap modulo 256, so neighbouring pixels differ strongly: alpha at x = 36, y = 10 is
  // 262, stored as 6.
  const auto layer8 = [](A_long x, A_long y) {
    return PF_Pixel8{A_u_char(x * 7 + y), A_u_char(x * 13), A_u_char(255 - y * 9), A_u_char(x ^ y)};
  };
  // Alpha is capped at full intensity: x = 36, y = 10 gives 32770 and becomes 32768. Blue isn't
  // capped and passes it, as with x = 32, y = 7, where 39 * 1000 = 39000, so values above full are
  // compared too.
  const auto layer16 = [](A_long x, A_long y) {
    return PF_Pixel16{A_u_short(std::min(32768, x * 900 + y * 37)), A_u_short(x * 811),
                      A_u_short(32768 - y * 2900), A_u_short((x ^ y) * 1000)};
  };
  struct Span {
    A_long y, left, right;
  };
  // The lengths are 37, 17, 1, 19 and 31. Being odd, they leave a remainder in any loop that takes
  // pixels in even groups, and the starts at 5, 1 and 17 show whether x is counted from the
  // layer's edge.
  const Span spans[] = {{0, 0, kWidth}, {3, 5, 22}, {10, 1, 2}, {7, 17, 36}, {5, 0, 31}};
  for (int32_t mode = 1; mode <= 7; ++mode) {
    SCOPED_TRACE(mode);
    settings.compositeMode = static_cast<CompositeMode>(mode);
    ShadeContext context;
    fillShadeContext(context, settings, testing::frameFor(settings, kWidth, kHeight), &dye.field,
                     nullptr, nullptr);
    for (const Span& s : spans) {
      SCOPED_TRACE(::testing::Message()
                   << "row " << s.y << " from " << s.left << " to " << s.right);
      const std::size_t n = std::size_t(s.right - s.left);
      std::vector<PF_Pixel8> in8(n), want8(n), got8(n);
      std::vector<PF_Pixel16> in16(n), want16(n), got16(n);
      for (A_long x = s.left; x < s.right; ++x) {
        const std::size_t i = std::size_t(x - s.left);
        in8[i] = layer8(x, s.y);
        in16[i] = layer16(x, s.y);
        // The pixel functions take a pointer they could write through, so they get copies and the
        // row functions later see the same input.
        PF_Pixel8 copy8 = in8[i];
        PF_Pixel16 copy16 = in16[i];
        ASSERT_EQ(iteratePixel8(&context, x, s.y, &copy8, &want8[i]), PF_Err_NONE);
        ASSERT_EQ(iteratePixel16(&context, x, s.y, &copy16, &want16[i]), PF_Err_NONE);
      }
      // The row functions take pointers to the pixel at left, not to the start of the row: element
      // 0 of the buffers belongs to x = s.left.
      ASSERT_EQ(iterateRow8(&context, s.y, s.left, s.right, in8.data(), got8.data()), PF_Err_NONE);
      ASSERT_EQ(iterateRow16(&context, s.y, s.left, s.right, in16.data(), got16.data()),
                PF_Err_NONE);
      EXPECT_EQ(std::memcmp(got8.data(), want8.data(), n * sizeof(PF_Pixel8)), 0);
      EXPECT_EQ(std::memcmp(got16.data(), want16.data(), n * sizeof(PF_Pixel16)), 0);
      // In place.
      ASSERT_EQ(iterateRow8(&context, s.y, s.left, s.right, in8.data(), in8.data()), PF_Err_NONE);
      ASSERT_EQ(iterateRow16(&context, s.y, s.left, s.right, in16.data(), in16.data()),
                PF_Err_NONE);
      EXPECT_EQ(std::memcmp(in8.data(), want8.data(), n * sizeof(PF_Pixel8)), 0);
      EXPECT_EQ(std::memcmp(in16.data(), want16.data(), n * sizeof(PF_Pixel16)), 0);
    }
  }
}

}  // namespace
}  // namespace tarnu
