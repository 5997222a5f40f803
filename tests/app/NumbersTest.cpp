/*
 * Runs tables of texts through the two number parsers, where an empty optional means the text is
 * refused, then checks that the throwing form reports a refusal as a usage error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/cli/CliError.h"
#include "app/cli/Numbers.h"

namespace tarnu::cli {
namespace {

struct NumberCase {
  const char* text;
  std::optional<double> expected;
};

TEST(Numbers, ANumberIsTheWholeTextDecimalAndFinite) {
  const NumberCase cases[] = {
      {"30", 30.0}, {"29.97", 29.97}, {"-2.5", -2.5}, {"+1e3", 1000.0}, {".5", 0.5}, {"5.", 5.0},
      {"-0", -0.0}, {"1e-3", 0.001},  {"", {}},       {" 3", {}},       {"3 ", {}},  {"3x", {}},
      {"x3", {}},   {"0x10", {}},     {"inf", {}},    {"-inf", {}},     {"nan", {}}, {"1e400", {}},
      {"+-1", {}},  {"++1", {}},      {"+", {}},      {"-", {}},        {"1,5", {}}, {"1e", {}},
  };
  for (const NumberCase& c : cases) {
    // The comparison is exact, so 29.97 must parse to the same double as the literal; -0.0 equals
    // 0.0, so the sign of zero goes unchecked.
    EXPECT_EQ(parseNumber(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(Numbers, AWholeNumberIsUpToNineDigitsWithNoSign) {
  // 1234567890 fits a 32-bit int yet is refused for its tenth digit, and leading zeros stay
  // decimal: 007 gives 7.
  const struct {
    const char* text;
    std::optional<int> expected;
  } cases[] = {
      {"0", 0},           {"007", 7},  {"999999999", 999999999},
      {"1234567890", {}}, {"", {}},    {"-1", {}},
      {"+1", {}},         {"1.0", {}}, {" 1", {}},
      {"1e3", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseWholeNumber(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(Numbers, ARequiredNumberNamesTheOptionAndTheValueWhenItIsNotOne) {
  EXPECT_EQ(requireNumber("--duration", "2.5", "a number of seconds"), 2.5);
  try {
    // The leading 2 alone would parse; the trailing s must make the call throw.
    requireNumber("--duration", "2s", "a number of seconds");
    FAIL() << "no error";
  } catch (const CliError& e) {
    EXPECT_EQ(std::string(e.what()), "--duration \"2s\" is not a number of seconds");
    EXPECT_EQ(e.exitCode(), kExitUsage);
  }
}

}  // namespace
}  // namespace tarnu::cli
