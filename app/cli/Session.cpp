#include "app/cli/Session.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/cli/CliError.h"
#include "app/cli/Images.h"
#include "app/cli/Names.h"
#include "app/hostkit/HostError.h"
#include "host/Presets.h"

#ifndef TARNU_INK_BUILD_MODULE
#define TARNU_INK_BUILD_MODULE "TarnuInk.so"
#endif

namespace tarnu::cli {

namespace fs = std::filesystem;
using hostkit::EffectInstance;
using json = nlohmann::json;

namespace {

constexpr const char* kProjectFormat = "tarnu-ink project";
constexpr int kProjectVersion = 1;

std::string name(const ParamRow& row) { return paramName(row); }

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// The whole of text as a finite number, or nothing.
std::optional<double> parseNumber(std::string_view text) {
  const std::string s = trimmed(text);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string itemList(const ParamRow& row) {
  std::string text;
  for (std::string_view item : popupItems(row)) {
    if (!text.empty()) text += "|";
    text += item;
  }
  return text;
}

PF_Pixel parseColour(const ParamRow& row, std::string_view text) {
  const std::string s = trimmed(text);
  auto bad = [&] {
    return CliError(quote(name(row)) + ": colour " + quote(s) + " is not of the form #RRGGBB");
  };
  if (s.size() != 7 || s[0] != '#') throw bad();
  unsigned v[3];
  for (int c = 0; c < 3; ++c) {
    const std::string pair = s.substr(1 + 2 * std::size_t(c), 2);
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1])))
      throw bad();
    v[c] = unsigned(std::strtoul(pair.c_str(), nullptr, 16));
  }
  return PF_Pixel{255, A_u_char(v[0]), A_u_char(v[1]), A_u_char(v[2])};
}

std::string colourText(PF_Pixel p) {
  char text[8];
  std::snprintf(text, sizeof(text), "#%02X%02X%02X", p.red, p.green, p.blue);
  return text;
}

double fixedToDouble(PF_Fixed v) { return double(v) / 65536.0; }

}  // namespace

std::string numberText(double value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.6g", value);
  return text;
}

std::string toHex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

std::vector<std::uint8_t> fromHex(std::string_view text) {
  if (text.size() % 2 != 0) throw CliError("curve data is not whole bytes of hex");
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto digit = [&](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      throw CliError("curve data holds " + quote(std::string(1, c)) + ", not hex");
    };
    bytes.push_back(std::uint8_t(digit(text[i]) * 16 + digit(text[i + 1])));
  }
  return bytes;
}

fs::path modulePath(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* env = std::getenv("TARNU_INK_MODULE"); env && *env) return env;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = self.parent_path() / "TarnuInk.so";
    if (fs::exists(beside, ec)) return beside;
  }
  return TARNU_INK_BUILD_MODULE;
}

hostkit::Module loadModule(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec))
    throw CliError("cannot load the effect module " + quote(path.string()) +
                       ": no such file (give --module PATH or set TARNU_INK_MODULE)",
                   kExitFailure);
  try {
    return hostkit::Module::load(fs::absolute(path));
  } catch (const hostkit::HostError& e) {
    throw CliError(std::string("cannot load the effect module: ") + e.what(), kExitFailure);
  }
}

std::vector<const ParamRow*> namedRows() {
  std::vector<const ParamRow*> rows;
  for (const ParamRow& row : kParamTable)
    if (holdsValue(row) && *paramName(row)) rows.push_back(&row);
  return rows;
}

const ParamRow& lookupParam(std::string_view wanted) {
  const std::vector<const ParamRow*> rows = namedRows();
  std::vector<std::string_view> names;
  for (const ParamRow* row : rows) names.push_back(paramName(*row));
  if (auto i = findName(wanted, names)) return *rows[*i];
  for (const ParamRow& row : kParamTable)
    if (row.kind == ParamKind::GroupStart && equalsIgnoreCase(paramName(row), wanted))
      throw CliError(quote(std::string(wanted)) + " is a group heading, not a parameter");
  throw CliError("unknown parameter " + quote(std::string(wanted)) + suggestionText(wanted, names) +
                 "; `tarnu-ink params` lists them");
}

int32_t lookupPreset(std::string_view wanted) {
  const std::vector<std::string_view> items = popupItems(paramRow(kParamPreset));
  if (auto i = findName(wanted, items)) return int32_t(*i) + 1;
  throw CliError("unknown preset " + quote(std::string(wanted)) + suggestionText(wanted, items) +
                 "; `tarnu-ink presets` lists them");
}

Session::Session(hostkit::Host& host, const hostkit::Module& module)
    : fx_(std::make_unique<EffectInstance>(host, module)) {
  if (const PF_Err err = fx_->setup(); err != PF_Err_NONE)
    throw CliError("the effect module failed to set up (error " + std::to_string(err) + ")",
                   kExitFailure);
}

void Session::configure(const SessionOptions& options, bool projectMayBeMissing) {
  if (!options.project.empty()) {
    std::error_code ec;
    if (fs::exists(options.project, ec) || !projectMayBeMissing) loadProject(options.project);
  }
  if (!options.preset.empty()) applyPreset(lookupPreset(options.preset));
  for (const std::string& assignment : options.sets) applyAssignment(assignment);
}

void Session::applyPreset(int32_t item) {
  fx_->setPopup(kParamPreset, item);
  if (const PF_Err err = fx_->userChangedParam(kParamPreset); err != PF_Err_NONE)
    throw CliError("the module refused the preset (error " + std::to_string(err) + ")",
                   kExitFailure);
}

void Session::applyAssignment(std::string_view assignment) {
  const auto eq = assignment.find('=');
  if (eq == std::string_view::npos)
    throw CliError("--set " + quote(std::string(assignment)) + " is not of the form NAME=VALUE");
  const std::string key = trimmed(assignment.substr(0, eq));
  const ParamRow& row = lookupParam(key);
  if (row.index == kParamPreset) {
    applyPreset(lookupPreset(trimmed(assignment.substr(eq + 1))));
    return;
  }
  setFromText(row, assignment.substr(eq + 1));
}

void Session::setSlider(const ParamRow& row, double value) {
  const PF_FloatSliderDef& fs = fx_->param(row.index).u.fs_d;
  if (!(value >= fs.valid_min && value <= fs.valid_max))
    throw CliError(quote(name(row)) + " = " + numberText(value) + " is out of range: valid " +
                   numberText(fs.valid_min) + " to " + numberText(fs.valid_max));
  fx_->setSlider(row.index, value);
}

void Session::setPopup(const ParamRow& row, long item) {
  const A_long count = fx_->param(row.index).u.pd.num_choices;
  if (item < 1 || item > count)
    throw CliError(quote(name(row)) + " = " + std::to_string(item) +
                   " is out of range: items 1 to " + std::to_string(count) + " (" + itemList(row) +
                   ")");
  fx_->setPopup(row.index, A_long(item));
}

void Session::setPoint(const ParamRow& row, double x, double y) {
  constexpr double kLimit = 30000;  // far outside any layer, well inside 16.16
  if (std::fabs(x) > kLimit || std::fabs(y) > kLimit)
    throw CliError(quote(name(row)) + " = " + numberText(x) + "," + numberText(y) +
                   " is out of range: each coordinate within -30000 to 30000 pixels");
  fx_->setPoint(row.index, PF_Fixed(std::lround(x * 65536.0)), PF_Fixed(std::lround(y * 65536.0)));
  placedPoints_.insert(row.index);
}

void Session::setFromText(const ParamRow& row, std::string_view rawText) {
  const std::string text = trimmed(rawText);
  switch (row.kind) {
    case ParamKind::FloatSlider: {
      const auto v = parseNumber(text);
      if (!v) throw CliError(quote(name(row)) + ": " + quote(text) + " is not a number");
      setSlider(row, *v);
      return;
    }
    case ParamKind::Popup: {
      const std::vector<std::string_view> items = popupItems(row);
      if (auto i = findName(text, items)) return setPopup(row, long(*i) + 1);
      if (const auto v = parseNumber(text); v && *v == std::floor(*v))
        return setPopup(row, long(*v));
      throw CliError("unknown item " + quote(text) + " for " + quote(name(row)) +
                     suggestionText(text, items) + "; items: " + itemList(row));
    }
    case ParamKind::Checkbox: {
      for (std::string_view on : {"on", "true", "yes", "1"})
        if (equalsIgnoreCase(text, on)) return fx_->setCheckbox(row.index, true);
      for (std::string_view off : {"off", "false", "no", "0"})
        if (equalsIgnoreCase(text, off)) return fx_->setCheckbox(row.index, false);
      throw CliError(quote(name(row)) + ": " + quote(text) + " is not on or off");
    }
    case ParamKind::Color:
      fx_->setColour(row.index, parseColour(row, text));
      return;
    case ParamKind::Point: {
      const auto comma = text.find(',');
      const auto x = comma == std::string::npos ? std::nullopt : parseNumber(text.substr(0, comma));
      const auto y =
          comma == std::string::npos ? std::nullopt : parseNumber(text.substr(comma + 1));
      if (!x || !y)
        throw CliError(quote(name(row)) + ": " + quote(text) + " is not a point x,y in pixels");
      setPoint(row, *x, *y);
      return;
    }
    case ParamKind::Layer:
      throw CliError(quote(name(row)) + " is a layer: give it with --texture FILE.png");
    case ParamKind::ArbitraryData:
      throw CliError(quote(name(row)) +
                     " is edited with `tarnu-ink curve --drag` and kept in a project file");
    case ParamKind::GroupStart:
    case ParamKind::GroupEnd:
      break;
  }
  throw CliError(quote(name(row)) + " holds no value");
}

void Session::placeDefaultPoints(int width, int height) {
  for (const ParamRow& row : kParamTable) {
    if (row.kind != ParamKind::Point || placedPoints_.count(row.index)) continue;
    const PF_PointDef& td = fx_->param(row.index).u.td;
    const double x = fixedToDouble(td.x_dephault) * 0.01 * width;
    const double y = fixedToDouble(td.y_dephault) * 0.01 * height;
    fx_->setPoint(row.index, PF_Fixed(std::lround(x * 65536.0)),
                  PF_Fixed(std::lround(y * 65536.0)));
    placedPoints_.insert(row.index);
  }
}

std::string Session::valueText(const ParamRow& row) const {
  const PF_ParamDef& def = fx_->param(row.index);
  switch (row.kind) {
    case ParamKind::FloatSlider:
      return numberText(def.u.fs_d.value);
    case ParamKind::Popup:
      return std::string(popupItemName(row, def.u.pd.value));
    case ParamKind::Checkbox:
      return def.u.bd.value ? "on" : "off";
    case ParamKind::Color:
      return colourText(def.u.cd.value);
    case ParamKind::Point:
      if (!placedPoints_.count(row.index))
        return numberText(fixedToDouble(def.u.td.x_value)) + "%," +
               numberText(fixedToDouble(def.u.td.y_value)) + "%";
      return numberText(fixedToDouble(def.u.td.x_value)) + "," +
             numberText(fixedToDouble(def.u.td.y_value));
    case ParamKind::Layer:
      return def.u.ld.data ? "(layer)" : "none";
    case ParamKind::ArbitraryData:
      return def.u.arb_d.value ? "(curve)" : "none";
    default:
      return "";
  }
}

std::string Session::defaultText(const ParamRow& row) const {
  const PF_ParamDef& def = fx_->param(row.index);
  switch (row.kind) {
    case ParamKind::FloatSlider:
      return numberText(def.u.fs_d.dephault);
    case ParamKind::Popup:
      return std::string(popupItemName(row, def.u.pd.dephault));
    case ParamKind::Checkbox:
      return def.u.bd.dephault ? "on" : "off";
    case ParamKind::Color:
      return colourText(def.u.cd.dephault);
    case ParamKind::Point:
      return numberText(fixedToDouble(def.u.td.x_dephault)) + "%," +
             numberText(fixedToDouble(def.u.td.y_dephault)) + "%";
    case ParamKind::Layer:
      return "none";
    case ParamKind::ArbitraryData:
      return "(curve)";
    default:
      return "";
  }
}

std::vector<std::uint8_t> Session::flatCurve() {
  std::vector<std::uint8_t> bytes;
  const PF_Err err =
      fx_->arbitraryData(kParamAppearanceCurve).flatten(fx_->arbitrary(kParamAppearanceCurve), bytes);
  if (err != PF_Err_NONE)
    throw CliError("the module could not flatten the curve (error " + std::to_string(err) + ")",
                   kExitFailure);
  return bytes;
}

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
  const std::string where = "project " + quote(path.string()) + ": ";
  const auto format = doc.is_object() ? doc.find("format") : doc.end();
  if (!doc.is_object() || format == doc.end() || *format != kProjectFormat)
    throw CliError(where + "not a tarnu-ink project (no \"format\": \"" + kProjectFormat + "\")");
  if (const auto version = doc.find("version"); version != doc.end()) {
    if (!version->is_number_unsigned() || version->get<std::uint64_t>() < 1)
      throw CliError(where + "\"version\" must be a whole number from 1");
    if (version->get<std::uint64_t>() > kProjectVersion)
      throw CliError(where + "written by a newer tarnu-ink (project version " + version->dump() +
                     "; this one reads version " + std::to_string(kProjectVersion) + " and older)");
  }
  if (!doc.contains("params") || !doc["params"].is_array())
    throw CliError(where + "no \"params\" list");
  try {
    std::set<int> seen;
    for (const json& entry : doc["params"]) {
      if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_number_integer() ||
          !entry.contains("value"))
        throw CliError(where + "every parameter needs an integer \"id\" and a \"value\"");
      const json::number_integer_t storedId = entry["id"].get<json::number_integer_t>();
      const ParamRow* row = storedId >= 0 && storedId <= std::numeric_limits<int>::max()
                                ? findParamByDiskId(static_cast<int>(storedId))
                                : nullptr;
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
          if (value.is_number_integer())
            setPopup(*row, value.get<long>());
          else if (value.is_string())
            setFromText(*row, value.get<std::string>());
          else
            throw CliError(where + quote(name(*row)) + " needs an item number");
          break;
        case ParamKind::Checkbox:
          if (!value.is_boolean()) throw CliError(where + quote(name(*row)) + " needs true/false");
          fx_->setCheckbox(row->index, value.get<bool>());
          break;
        case ParamKind::Color:
          if (!value.is_string()) throw CliError(where + quote(name(*row)) + " needs \"#RRGGBB\"");
          fx_->setColour(row->index, parseColour(*row, value.get<std::string>()));
          break;
        case ParamKind::Point:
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
          const std::vector<std::uint8_t> bytes = fromHex(value.get<std::string>());
          if (bytes.size() != 32)
            throw CliError(where + quote(name(*row)) + " needs 32 bytes, not " +
                           std::to_string(bytes.size()));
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
    const std::string text = e.what();
    if (text.rfind(where, 0) == 0) throw;
    throw CliError(where + text, e.exitCode());
  } catch (const hostkit::HostError& e) {
    throw CliError(where + e.what());
  }
}

void Session::saveProject(const fs::path& path) {
  json params = json::array();
  for (const ParamRow* row : namedRows()) {
    const PF_ParamDef& def = fx_->param(row->index);
    json value;
    switch (row->kind) {
      case ParamKind::FloatSlider:
        value = def.u.fs_d.value;
        break;
      case ParamKind::Popup:
        value = def.u.pd.value;
        break;
      case ParamKind::Checkbox:
        value = def.u.bd.value != 0;
        break;
      case ParamKind::Color:
        value = colourText(def.u.cd.value);
        break;
      case ParamKind::Point:
        if (placedPoints_.count(row->index))
          value = json::array({fixedToDouble(def.u.td.x_value), fixedToDouble(def.u.td.y_value)});
        else
          value = "default";
        break;
      case ParamKind::ArbitraryData:
        value = toHex(flatCurve());
        break;
      default:
        continue;  // the texture layer is a file given on the command line
    }
    json entry = {{"id", row->diskId}, {"name", name(*row)}, {"value", value}};
    if (row->kind == ParamKind::Popup) entry["item"] = valueText(*row);
    params.push_back(std::move(entry));
  }
  const json doc = {{"format", kProjectFormat}, {"version", kProjectVersion}, {"params", params}};

  writeTextFile(path, doc.dump(2) + "\n", "project");
}

}  // namespace tarnu::cli
