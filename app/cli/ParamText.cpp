/*
 * Converts between parameter records and the text a person types or reads. Lookups match names
 * through findName and turn a miss into a CliError with suggestions. The formatting functions
 * return empty text for kinds they do not handle, while the parsing ones throw. Text meant for
 * people may be rounded, so it is not a lossless way to store a slider.
 */
#include "app/cli/ParamText.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/cli/CliError.h"
#include "app/cli/Names.h"
#include "app/cli/Numbers.h"

namespace tarnu::cli {

// Rows with an empty name are left out, since nobody could ask for them. The pointers refer to
// kParamTable's own rows.
std::vector<const ParamRow*> namedRows() {
  std::vector<const ParamRow*> rows;
  for (const ParamRow& row : kParamTable)
    if (holdsValue(row) && *paramName(row)) rows.push_back(&row);
  return rows;
}

const ParamRow& lookupParam(std::string_view wanted) {
  const std::vector<const ParamRow*> rows = namedRows();
  std::vector<std::string_view> names;
  // names is filled in the order of rows, so the index findName returns fits both lists.
  for (const ParamRow* row : rows) names.push_back(paramName(*row));
  if (auto i = findName(wanted, names)) return *rows[*i];
  // A heading gets its own message instead of being called unknown.
  for (const ParamRow& row : kParamTable)
    if (row.kind == ParamKind::GroupStart && equalsIgnoreCase(paramName(row), wanted))
      throw CliError(quote(std::string(wanted)) + " is a group heading, not a parameter");
  throw CliError("unknown parameter " + quote(std::string(wanted)) + suggestionText(wanted, names) +
                 "; `tarnu-ink params` lists them");
}

// The result counts from 1, as popup values do: the first item gives 1, hence the + 1 on
// findName's index.
int32_t lookupPreset(std::string_view wanted) {
  const std::vector<std::string_view> items = popupItems(paramRow(kParamPreset));
  // Names are tried before numbers, so an item whose name is itself a number is still found by
  // name.
  if (auto i = findName(wanted, items)) return int32_t(*i) + 1;
  // By the number `presets` prints beside each look, as every other popup takes its items.
  if (const auto number = parseNumber(wanted); number && *number == std::floor(*number)) {
    // The range is checked while the value is still a double, because converting something like
    // 1e12 to int32_t would be undefined. "3.0" passes as 3, while 2.5 falls through to the
    // unknown preset error.
    if (*number < 1 || *number > double(items.size()))
      throw CliError("preset " + std::string(wanted) + " is out of range: 1 to " +
                     std::to_string(items.size()) + "; `tarnu-ink presets` numbers them");
    return int32_t(*number);
  }
  throw CliError("unknown preset " + quote(std::string(wanted)) + suggestionText(wanted, items) +
                 "; `tarnu-ink presets` lists them");
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// Keeps six significant digits: 0.30000000000000004 becomes 0.3, and 1234567 becomes 1.23457e+06.
std::string numberText(double value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.6g", value);
  return text;
}

// The buffer holds exactly the '#', six digits and the terminating null. Alpha is not written, and
// parseColour sets it to 255.
std::string colourText(PF_Pixel p) {
  char text[8];
  std::snprintf(text, sizeof(text), "#%02X%02X%02X", p.red, p.green, p.blue);
  return text;
}

PF_Pixel parseColour(const ParamRow& row, std::string_view text) {
  const std::string s = trimmed(text);
  auto bad = [&] {
    return CliError(quote(paramName(row)) + ": colour " + quote(s) + " is not of the form #RRGGBB");
  };
  if (s.size() != 7 || s[0] != '#') throw bad();
  unsigned v[3];
  for (int c = 0; c < 3; ++c) {
    // The pairs start at 1, 3 and 5, so "#FF8000" gives 255, 128 and 0.
    const std::string pair = s.substr(1 + 2 * std::size_t(c), 2);
    // strtoul alone would accept a space or sign, as in "+5", so both characters are tested first.
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1])))
      throw bad();
    v[c] = unsigned(std::strtoul(pair.c_str(), nullptr, 16));
  }
  return PF_Pixel{255, A_u_char(v[0]), A_u_char(v[1]), A_u_char(v[2])};
}

// Kinds without a value get empty strings, never null, so callers can print both terms unchecked.
KindTerms kindTerms(ParamKind kind) {
  switch (kind) {
    case ParamKind::FloatSlider:
      return {"slider", "number"};
    case ParamKind::Popup:
      return {"popup", "item"};
    case ParamKind::Checkbox:
      return {"checkbox", "on|off"};
    case ParamKind::Color:
      return {"colour", "#RRGGBB"};
    case ParamKind::Point:
      return {"point", "x,y in pixels"};
    case ParamKind::Layer:
      return {"layer", "--texture FILE.png"};
    case ParamKind::ArbitraryData:
      return {"curve", "tarnu-ink curve"};
    default:
      return {"", ""};
  }
}

std::string itemList(const ParamRow& row) {
  std::string text;
  for (std::string_view item : popupItems(row)) {
    if (!text.empty()) text += "|";
    text += item;
  }
  return text;
}

// PF_Fixed has 16 fraction bits: 98304 / 65536 is 1.5.
double fixedToDouble(PF_Fixed v) { return double(v) / 65536.0; }

// row.kind selects which member of def's union is read, so row and def must belong to the same
// parameter.
std::string valueText(const ParamRow& row, const PF_ParamDef& def, bool dephault,
                      bool pointPlaced) {
  switch (row.kind) {
    case ParamKind::FloatSlider:
      // A slider starts at its default, which dephault keeps only as a float.
      return numberText(def.u.fs_d.value);
    case ParamKind::Popup:
      return std::string(popupItemName(row, dephault ? def.u.pd.dephault : def.u.pd.value));
    case ParamKind::Checkbox:
      return (dephault ? def.u.bd.dephault : def.u.bd.value) ? "on" : "off";
    case ParamKind::Color:
      return colourText(dephault ? def.u.cd.dephault : def.u.cd.value);
    case ParamKind::Point: {
      const PF_Fixed x = dephault ? def.u.td.x_dephault : def.u.td.x_value;
      const PF_Fixed y = dephault ? def.u.td.y_dephault : def.u.td.y_value;
      // A declared default or an unplaced point is held in percent, so it prints like "50%,50%"; a
      // placed one prints bare pixels.
      const char* unit = dephault || !pointPlaced ? "%" : "";
      return numberText(fixedToDouble(x)) + unit + "," + numberText(fixedToDouble(y)) + unit;
    }
    case ParamKind::Layer:
      // A layer has no declared default to show, so dephault gives "none".
      return !dephault && def.u.ld.data ? "(layer)" : "none";
    case ParamKind::ArbitraryData:
      return dephault || def.u.arb_d.value ? "(curve)" : "none";
    default:
      return "";
  }
}

std::string toHex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    // High half first: 0x4f becomes "4f".
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

std::vector<std::uint8_t> fromHex(std::string_view text) {
  // An even length guarantees that text[i + 1] exists in the loop below.
  if (text.size() % 2 != 0) throw CliError("curve data is not whole bytes of hex");
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto digit = [&](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      throw CliError("curve data holds " + quote(std::string(1, c)) + ", not hex");
    };
    // "4f" gives 4 * 16 + 15 = 79.
    bytes.push_back(std::uint8_t(digit(text[i]) * 16 + digit(text[i + 1])));
  }
  return bytes;
}

}  // namespace tarnu::cli
