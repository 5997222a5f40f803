/*
 * Reads numbers from text, refusing any that is only partly a number. The two parse functions
 * return nothing on bad text, and requireNumber turns that into a CliError.
 */
#include "app/cli/Numbers.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "app/cli/CliError.h"

namespace tarnu::cli {

std::optional<double> parseNumber(std::string_view text) {
  // from_chars reads only the plain decimal forms and never a leading '+' or space.
  if (!text.empty() && text.front() == '+') {
    // Only one sign may stand: without the next test "+-5" would lose its plus and be read as -5.
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // "12px" stops before end, and 1e999 reports a range error. from_chars does accept "inf" and
  // "nan", so the finite test is needed too.
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int> parseWholeNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

double requireNumber(std::string_view what, std::string_view text, std::string_view expected) {
  if (const std::optional<double> value = parseNumber(text)) return *value;
  throw CliError(std::string(what) + " " + quote(std::string(text)) + " is not " +
                 std::string(expected));
}

}  // namespace tarnu::cli
