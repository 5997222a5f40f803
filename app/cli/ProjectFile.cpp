// Session's project files: JSON holding each named parameter's value under its disk id, the
// curve as its flattened bytes in hex.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "app/cli/CliError.h"
#include "app/cli/Images.h"
#include "app/cli/Session.h"
#include "app/hostkit/HostError.h"
#include "curve/AppearanceCurve.h"

namespace tarnu::cli {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// loadProject compares against this exact text, so changing it would shut out every project
// already saved.
constexpr const char* kProjectFormat = "tarnu-ink project";
// The version saveProject writes and the highest one loadProject accepts.
constexpr int kProjectVersion = 1;

std::string name(const ParamRow& row) { return paramName(row); }

// Why 32 flattened curve bytes are not a curve the effect uses as it is; empty when they are.
std::string curveFault(const std::vector<std::uint8_t>& bytes) {
  AppearanceCurve curve;
  // Copies without looking at the length, so the caller must have checked that there are 32 bytes.
  std::memcpy(static_cast<void*>(&curve), bytes.data(), sizeof curve);
  for (int32_t k = 0; k < 8; ++k) {
    const float v = curveCoordinate(curve, k);
    if (std::fabs(v) <= kCurveCoordinateLimit) continue;  // false for NaN too
    // NaN and infinities in words: C runtimes spell them differently.
    char value[32];
    if (std::isnan(v))
      std::snprintf(value, sizeof value, "NaN");
    else if (std::isinf(v))
      std::snprintf(value, sizeof value, "%sinfinite", v < 0 ? "-" : "+");
    else
      std::snprintf(value, sizeof value, "%g", double(v));
    char text[160];
    // k counts x and y in turn: k = 5 is reported as P2.y, from 5 / 2 = 2 and the odd remainder.
    std::snprintf(text, sizeof text,
                  "P%d.%c is %s; each coordinate must be a finite number from -%.0f to %.0f",
                  int(k / 2), k % 2 == 0 ? 'x' : 'y', value, double(kCurveCoordinateLimit),
                  double(kCurveCoordinateLimit));
    return text;
  }
  return "";
}

}  // namespace

// Entries take effect one by one as they are read, so an exception leaves the earlier ones
// applied. A parameter the file does not mention keeps the value the session already has.
void Session::loadProject(const fs::path& path) {
  std::ifstream in(path);
  if (!in)
    throw CliError("cannot read project " + quote(path.string()) + ": " + std::strerror(errno),
                   kExitFailure);
  json doc;
  try {
    doc = json::parse(in);
  } catch (const json::exception& e) {
    throw CliError("project " + quote(path.string()) + " is not valid JSON (" +
                   std::string(e.what()) + ")");
  }
  // Starts each message about the file's content; the catch at the end also uses it to tell which
  // errors already name the project.
  const std::string where = "project " + quote(path.string()) + ": ";
  const auto format = doc.is_object() ? doc.find("format") : doc.end();
  // The order of the tests matters: format may be dereferenced only once it is known not to be the
  // end iterator.
  if (!doc.is_object() || format == doc.end() || *format != kProjectFormat)
    throw CliError(where + "not a tarnu-ink project (no \"format\": \"" + kProjectFormat + "\")");
  // A file without a version is accepted.
  if (const auto version = doc.find("version"); version != doc.end()) {
    // The parser stores 1 as unsigned, but -1, 1.0 and "1" are not, so they are refused here and
    // the get calls stay in range.
    if (!version->is_number_unsigned() || version->get<std::uint64_t>() < 1)
      throw CliError(where + "\"version\" must be a whole number from 1");
    if (version->get<std::uint64_t>() > kProjectVersion)
      throw CliError(where + "written by a newer tarnu-ink (project version " + version->dump() +
                     "; this one reads version " + std::to_string(kProjectVersion) + " and older)");
  }
  if (!doc.contains("params") || !doc["params"].is_array())
    throw CliError(where + "no \"params\" list");
  try {
    // Holds the table indices of the rows already set, so a second entry for a row is an error
    // instead of silently winning.
    std::set<int> seen;
    for (const json& entry : doc["params"]) {
      if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_number_integer() ||
          !entry.contains("value"))
        throw CliError(where + "every parameter needs an integer \"id\" and a \"value\"");
      // Read at 64 bits and range-checked before narrowing: 4294967297 cut down to 32 bits would
      // become 1 and could hit another parameter. An unsigned value too large for 64 signed bits
      // turns negative and is refused as well.
      const json::number_integer_t storedId = entry["id"].get<json::number_integer_t>();
      const ParamRow* row = storedId >= 0 && storedId <= std::numeric_limits<int>::max()
                                ? findParamByDiskId(static_cast<int>(storedId))
                                : nullptr;
      // Layers are refused because saveProject never stores one.
      if (!row || row->kind == ParamKind::Layer)
        throw CliError(where + "no parameter is stored under disk id " + entry["id"].dump());
      if (!seen.insert(row->index).second)
        throw CliError(where + quote(name(*row)) + " is listed twice");
      const json& value = entry["value"];
      switch (row->kind) {
        case ParamKind::FloatSlider:
          if (!value.is_number()) throw CliError(where + quote(name(*row)) + " needs a number");
          setSlider(*row, value.get<double>());
          break;
        case ParamKind::Popup:
          // saveProject writes the item number; text is accepted too and goes to setFromText.
          if (value.is_number_integer())
            setPopup(*row, value.get<long>());
          else if (value.is_string())
            setFromText(*row, value.get<std::string>());
          else
            throw CliError(where + quote(name(*row)) + " needs an item number");
          break;
        case ParamKind::Checkbox:
          // Only JSON true and false pass; 0 and 1 are refused.
          if (!value.is_boolean()) throw CliError(where + quote(name(*row)) + " needs true/false");
          fx_->setCheckbox(row->index, value.get<bool>());
          break;
        case ParamKind::Color:
          if (!value.is_string()) throw CliError(where + quote(name(*row)) + " needs \"#RRGGBB\"");
          fx_->setColour(row->index, parseColour(*row, value.get<std::string>()));
          break;
        case ParamKind::Point:
          // An array places the point in pixels. The string "default" passes the checks and
          // changes nothing, so the point stays as the session has it.
          if (value.is_array() && value.size() == 2 && value[0].is_number() &&
              value[1].is_number()) {
            setPoint(*row, value[0].get<double>(), value[1].get<double>());
          } else if (!(value.is_string() && value.get<std::string>() == "default")) {
            throw CliError(where + quote(name(*row)) + " needs [x, y] in pixels or \"default\"");
          }
          break;
        case ParamKind::ArbitraryData: {
          if (!value.is_string())
            throw CliError(where + quote(name(*row)) + " needs its flattened bytes in hex");
          // Errors from fromHex do not name the project; the catch below adds that.
          const std::vector<std::uint8_t> bytes = fromHex(value.get<std::string>());
          // 64 hex digits make 32 bytes. This must come before curveFault, which copies a whole
          // curve without a length check.
          if (bytes.size() != 32)
            throw CliError(where + quote(name(*row)) + " needs 32 bytes, not " +
                           std::to_string(bytes.size()));
          // The module would render and draw the default curve in its place, and save would keep
          // the bytes: refused here, every command that reads the project refuses it alike.
          if (const std::string fault = curveFault(bytes); !fault.empty())
            throw CliError(where + quote(name(*row)) + " is not a usable curve: " + fault);
          // Reached only with bytes that curveFault accepted, so an error here is the module's own
          // and gets kExitFailure.
          const PF_Err err = fx_->arbitraryData(row->index).setFromFlat(bytes);
          if (err != PF_Err_NONE)
            throw CliError(where + "the module could not unflatten the curve (error " +
                               std::to_string(err) + ")",
                           kExitFailure);
          break;
        }
        default:
          break;
      }
    }
  } catch (const CliError& e) {
    // setSlider, parseColour and the like may throw without naming the project. A message that
    // already starts with where is passed on unchanged, so the prefix never appears twice; the
    // others get it and keep their exit code.
    const std::string text = e.what();
    if (text.rfind(where, 0) == 0) throw;
    throw CliError(where + text, e.exitCode());
  } catch (const hostkit::HostError& e) {
    // Errors from the hosted module become CliError too, so callers have one type to handle.
    throw CliError(where + e.what());
  }
}

// Writes one entry for each row of namedRows except layers. On loading, only "id" and "value" are
// used; "name" and "item" are there for people reading the file.
void Session::saveProject(const fs::path& path) {
  json params = json::array();
  for (const ParamRow* row : namedRows()) {
    const PF_ParamDef& def = fx_->param(row->index);
    json value;
    switch (row->kind) {
      case ParamKind::FloatSlider:
        // Stored as a number and not through numberText, which would round it to six digits.
        value = def.u.fs_d.value;
        break;
      case ParamKind::Popup:
        value = def.u.pd.value;
        break;
      case ParamKind::Checkbox:
        // The comparison makes this a JSON boolean, the only form loadProject takes for a
        // checkbox.
        value = def.u.bd.value != 0;
        break;
      case ParamKind::Color:
        value = colourText(def.u.cd.value);
        break;
      case ParamKind::Point:
        // An unplaced point holds percentages, which loadProject would take for pixels, so the
        // word "default" is written instead.
        if (placedPoints_.count(row->index))
          value = json::array({fixedToDouble(def.u.td.x_value), fixedToDouble(def.u.td.y_value)});
        else
          value = "default";
        break;
      case ParamKind::ArbitraryData:
        // The 32 bytes become 64 hex digits, which loadProject turns back with fromHex.
        value = toHex(flatCurve());
        break;
      default:
        // continue applies to the for loop, so no entry is added; a break would store one with a
        // null value.
        continue;  // the texture layer is a file given on the command line
    }
    json entry = {{"id", row->diskId}, {"name", name(*row)}, {"value", value}};
    if (row->kind == ParamKind::Popup) entry["item"] = valueText(*row);
    params.push_back(std::move(entry));
  }
  const json doc = {{"format", kProjectFormat}, {"version", kProjectVersion}, {"params", params}};

  // The whole text is built in memory before any writing starts.
  writeTextFile(path, doc.dump(2) + "\n", "project");
}

}  // namespace tarnu::cli
