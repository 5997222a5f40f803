#pragma once

// Numbers as a person types them into an option, a --set value, a drag or an environment
// variable. Every reader here is strict: the whole text is the number, with no spaces around it
// (callers that allow spaces trim first), and it is finite.

#include <optional>
#include <string_view>

namespace tarnu::cli {

// A decimal number such as 30, -2.5, +1e3 or .5; nothing for anything else, for hex, for inf
// and nan, and for values beyond a double.
std::optional<double> parseNumber(std::string_view text);

// Decimal digits only (no sign), at most nine of them so every value fits an int.
std::optional<int> parseWholeNumber(std::string_view text);

// parseNumber, or a CliError "<what> "<text>" is not <expected>", e.g.
// `--duration "x" is not a number of seconds`.
double requireNumber(std::string_view what, std::string_view text,
                     std::string_view expected = "a number");

}  // namespace tarnu::cli
