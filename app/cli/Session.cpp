/*
 * Turns command-line text into values on one effect instance, and turns those values back into
 * text. Construction runs the module's setup; configure then layers a project, a preset and single
 * assignments, so a later layer overrides an earlier one. An assignment goes through setFromText,
 * which parses by parameter kind and hands sliders, popups and points to setters that check the
 * range before the effect is touched. The set placedPoints_ records which points already hold
 * pixels: placeDefaultPoints converts only the others, and valueText uses it to choose the unit it
 * prints.
 */
#include "app/cli/Session.h"

#include <cmath>
#include <system_error>

#include "app/cli/CliError.h"
#include "app/cli/Interrupt.h"
#include "app/cli/Names.h"
#include "app/cli/Numbers.h"
#include "app/hostkit/HostError.h"

namespace tarnu::cli {

namespace fs = std::filesystem;
using hostkit::EffectInstance;

namespace {

std::string name(const ParamRow& row) { return paramName(row); }

}  // namespace

Session::Session(hostkit::Host& host, const hostkit::Module& module)
    : fx_(std::make_unique<EffectInstance>(host, module)) {
  // Ctrl-C stops the frames in flight through the effect's own abort checks.
  host.setStop([] { return interrupted(); });
  // A throw here still destroys fx_, which is already built, and leaves no Session behind, so the
  // other methods can rely on a setup that succeeded.
  if (const PF_Err err = fx_->setup(); err != PF_Err_NONE)
    throw CliError("the effect module failed to set up (error " + std::to_string(err) + ")",
                   kExitFailure);
}

void Session::configure(const SessionOptions& options, bool projectMayBeMissing) {
  if (!options.project.empty()) {
    std::error_code ec;
    // With the error_code form a failed lookup counts as absent instead of throwing. When the
    // project is required, loadProject is called even if nothing is there.
    if (fs::exists(options.project, ec) || !projectMayBeMissing) loadProject(options.project);
  }
  if (!options.preset.empty()) applyPreset(lookupPreset(options.preset));
  // Applied in the order given: the last assignment to a parameter wins, and a Preset assignment
  // can overwrite values set before it.
  for (const std::string& assignment : options.sets) applyAssignment(assignment);
}

void Session::applyPreset(int32_t item) {
  // The popup is set before the notification, because userChangedParam passes only which parameter
  // changed, not the item chosen.
  fx_->setPopup(kParamPreset, item);
  if (const PF_Err err = fx_->userChangedParam(kParamPreset); err != PF_Err_NONE)
    throw CliError("the module refused the preset (error " + std::to_string(err) + ")",
                   kExitFailure);
}

void Session::applyAssignment(std::string_view assignment) {
  // Only the first equals sign splits, so the value may contain more of them.
  const auto eq = assignment.find('=');
  if (eq == std::string_view::npos)
    throw CliError("--set " + quote(std::string(assignment)) + " is not of the form NAME=VALUE");
  const std::string key = trimmed(assignment.substr(0, eq));
  const ParamRow& row = lookupParam(key);
  // The preset can't take the ordinary popup route: setFromText would store the item without
  // telling the module, and the look would stay unwritten.
  if (row.index == kParamPreset) {
    applyPreset(lookupPreset(trimmed(assignment.substr(eq + 1))));
    return;
  }
  setFromText(row, assignment.substr(eq + 1));
}

void Session::setSlider(const ParamRow& row, double value) {
  const PF_FloatSliderDef& fs = fx_->param(row.index).u.fs_d;
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  // Both ends are allowed.
  if (!(value >= fs.valid_min && value <= fs.valid_max))
    throw CliError(quote(name(row)) + " = " + numberText(value) + " is out of range: valid " +
                   numberText(fs.valid_min) + " to " + numberText(fs.valid_max));
  fx_->setSlider(row.index, value);
}

void Session::setPopup(const ParamRow& row, long item) {
  const A_long count = fx_->param(row.index).u.pd.num_choices;
  // Items count from 1, so with 5 choices 1 to 5 pass and 0 is refused.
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
  // A 16.16 value is the number times 65536, so 1.5 becomes 98304. The limit has to be checked
  // first: 30000 gives 1966080000, which still fits in 32 bits.
  fx_->setPoint(row.index, PF_Fixed(std::lround(x * 65536.0)), PF_Fixed(std::lround(y * 65536.0)));
  placedPoints_.insert(row.index);
}

void Session::setFromText(const ParamRow& row, std::string_view rawText) {
  const std::string text = trimmed(rawText);
  switch (row.kind) {
    case ParamKind::FloatSlider:
      setSlider(row, requireNumber(quote(name(row)) + ":", text));
      return;
    case ParamKind::Popup: {
      const std::vector<std::string_view> items = popupItems(row);
      // Item text is tried before numbers, so an item whose text is itself a number is matched by
      // that text. The index found counts from 0, hence the added 1.
      if (auto i = findName(text, items)) return setPopup(row, long(*i) + 1);
      // A fraction such as 2.5 is not rounded; it falls through to the unknown-item error.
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
      // Without a comma both coordinates stay empty, so one check below covers a missing comma and
      // a bad number alike.
      const auto x =
          comma == std::string::npos ? std::nullopt : parseNumber(trimmed(text.substr(0, comma)));
      const auto y =
          comma == std::string::npos ? std::nullopt : parseNumber(trimmed(text.substr(comma + 1)));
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
    // Groups leave the switch and reach the throw at the end; the other kinds return or throw
    // inside their case.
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
    // The declared default is a percentage: 50 on a layer 1920 wide gives 960 pixels, stored as
    // 62914560 in 16.16.
    const double x = fixedToDouble(td.x_dephault) * 0.01 * width;
    const double y = fixedToDouble(td.y_dephault) * 0.01 * height;
    fx_->setPoint(row.index, PF_Fixed(std::lround(x * 65536.0)),
                  PF_Fixed(std::lround(y * 65536.0)));
    // Once marked, the point keeps these pixels, even if a later call passes another layer size.
    placedPoints_.insert(row.index);
  }
}

std::string Session::valueText(const ParamRow& row) const {
  // The cli:: prefix is needed, since the bare name would find this member and not the free
  // function. The last argument says whether a point holds pixels.
  return cli::valueText(row, fx_->param(row.index), false, placedPoints_.count(row.index) != 0);
}

std::string Session::defaultText(const ParamRow& row) const {
  // Reads the declared parameter, not the current one, so its points are still percentages and the
  // last argument is false.
  return cli::valueText(row, fx_->declared(row.index), true, false);
}

std::vector<std::uint8_t> Session::flatCurve() {
  std::vector<std::uint8_t> bytes;
  const PF_Err err = fx_->arbitraryData(kParamAppearanceCurve)
                         .flatten(fx_->arbitrary(kParamAppearanceCurve), bytes);
  if (err != PF_Err_NONE)
    throw CliError("the module could not flatten the curve (error " + std::to_string(err) + ")",
                   kExitFailure);
  return bytes;
}

}  // namespace tarnu::cli
