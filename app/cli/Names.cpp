/*
 * Matches a typed name against a list of candidates and ranks the near misses when nothing
 * matches. findName returns an index, so callers can keep a parallel list of their own;
 * suggestionText turns what closestNames finds into a phrase to append to an error message. The
 * views closestNames returns point into the candidates' text, which must outlive them.
 */
#include "app/cli/Names.h"

#include <algorithm>
#include <cctype>

#include "app/cli/CliError.h"

namespace tarnu::cli {

namespace {

// tolower is undefined for negative values other than EOF, and a plain char above 127 can be
// negative, hence the cast.
char lower(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Levenshtein distance in a single row: before pass i, row[j] is the cost of turning the first i-1
// characters of a into the first j of b. diagonal keeps the value the previous column overwrote.
// "sed" to "seed" gives 1, for one insertion.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t substitute = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitute});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::size_t> findName(std::string_view name,
                                    const std::vector<std::string_view>& candidates) {
  // The exact pass runs over the whole list first, so with "Size" and "size" the query "size"
  // finds index 1, not 0.
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (candidates[i] == name) return i;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (equalsIgnoreCase(candidates[i], name)) return i;
  return std::nullopt;
}

std::vector<std::string_view> closestNames(std::string_view name,
                                           const std::vector<std::string_view>& candidates) {
  const std::string query = lowered(name);
  struct Scored {
    std::size_t score;
    std::size_t order;
    std::string_view text;
  };
  std::vector<Scored> scored;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string candidate = lowered(candidates[i]);
    if (candidate.empty()) continue;
    std::size_t score = editDistance(query, candidate);
    // "turb" should find "Turbulence" although the whole names are far apart.
    if (query.size() >= 3 && candidate.find(query) != std::string::npos)
      score = std::min<std::size_t>(score, 1);
    // Allows edits up to a third of the shorter name but at least 2: a query of 12 letters against
    // a name of 15 may differ by 4.
    const std::size_t limit =
        std::max<std::size_t>(2, std::min(query.size(), candidate.size()) / 3);
    if (score <= limit) scored.push_back({score, i, candidates[i]});
  }
  // Stable, so candidates with equal scores keep their order in the list.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Scored& a, const Scored& b) { return a.score < b.score; });
  std::vector<std::string_view> out;
  for (const Scored& s : scored) {
    if (out.size() == 3) break;
    out.push_back(s.text);
  }
  return out;
}

std::string suggestionText(std::string_view name, const std::vector<std::string_view>& candidates) {
  const std::vector<std::string_view> close = closestNames(name, candidates);
  if (close.empty()) return "";
  std::string text = " (did you mean ";
  for (std::size_t i = 0; i < close.size(); ++i) {
    // Three names read as "A", "B" or "C".
    if (i > 0) text += i + 1 == close.size() ? " or " : ", ";
    text += quote(std::string(close[i]));
  }
  return text + "?)";
}

}  // namespace tarnu::cli
