#pragma once

// Case-insensitive name lookup with "did you mean" suggestions for misspelt names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::cli {

bool equalsIgnoreCase(std::string_view a, std::string_view b);

// The position of the candidate equal to name, exactly or else ignoring case.
std::optional<std::size_t> findName(std::string_view name,
                                    const std::vector<std::string_view>& candidates);

// Up to three candidates closest to name (edit distance ignoring case, a candidate that
// contains name counting as close), best first; empty when nothing is reasonably close.
std::vector<std::string_view> closestNames(std::string_view name,
                                           const std::vector<std::string_view>& candidates);

// " (did you mean "A" or "B"?)", or "" when there is nothing to suggest.
std::string suggestionText(std::string_view name, const std::vector<std::string_view>& candidates);

}  // namespace tarnu::cli
