#pragma once

// Parameters as a person names and types them: lookup by name with suggestions, and each kind's
// value as text (sliders as numbers, popups by item, checkboxes on/off, colours #RRGGBB, points
// in pixels or in percent of the layer, the curve as hex bytes in project files).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/ParamTable.h"
#include "platform/ae/EffectApi.h"

namespace tarnu::cli {

// Every value-holding parameter row a person can name, in table order.
std::vector<const ParamRow*> namedRows();

// The row called name (exactly, else ignoring case); throws CliError with suggestions.
const ParamRow& lookupParam(std::string_view name);

// The Preset popup's item called name, or numbered so as `presets` lists them; throws CliError
// with suggestions.
int32_t lookupPreset(std::string_view name);

// text without the spaces and tabs around it.
std::string trimmed(std::string_view text);

// A number as a person writes it: no trailing zeros, no exponent for ordinary values.
std::string numberText(double value);

// "#RRGGBB", and back (throws CliError naming the row for anything else).
std::string colourText(PF_Pixel colour);
PF_Pixel parseColour(const ParamRow& row, std::string_view text);

// What the params table calls a kind, and how a value of it is given ("" for neither).
struct KindTerms {
  const char* name;
  const char* form;
};
KindTerms kindTerms(ParamKind kind);

// A popup's items as "A|B|C".
std::string itemList(const ParamRow& row);

// The row's current value (or, with dephault, its declared default: def is then the record as
// the module declared it) as a person would type it.
// Points are in pixels when placed, else in percent of the layer.
std::string valueText(const ParamRow& row, const PF_ParamDef& def, bool dephault, bool pointPlaced);

double fixedToDouble(PF_Fixed value);

// Lower-case hex of bytes, and back (throws CliError on anything but pairs of hex digits).
std::string toHex(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> fromHex(std::string_view text);

}  // namespace tarnu::cli
