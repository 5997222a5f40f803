/*
 * Runs the commands that report on the effect or edit its settings without rendering a sequence:
 * about, params, presets, save and curve. Each fills a Loaded through open, which loads the
 * module, starts a session on the host and applies the options; it then prints what the effect
 * instance, the session or the parameter table holds. Save and curve also write the project back,
 * once everything that can fail before it has passed. The two cache functions deal with an
 * environment variable instead, so they belong before anything that reads the budget. Bad input
 * throws CliError with the usage status, and module failures with kExitFailure.
 */
#include "app/cli/Commands.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/cli/CliError.h"
#include "app/cli/Images.h"
#include "app/cli/Numbers.h"
#include "app/cli/System.h"
#if TARNU_HOSTKIT_CAIRO
#include "app/hostkit/CairoDrawbot.h"
#endif
#include "app/hostkit/Events.h"
#include "app/hostkit/HostError.h"
#include "curve/AppearanceCurve.h"
#include "host/Presets.h"
#include "render/CacheBudget.h"

namespace tarnu::cli {

namespace {

// The session is declared after the host it is built on, so it is destroyed first. Swapping the
// two members would reverse that.
struct Loaded {
  hostkit::Host host;
  std::optional<Session> session;
};

// Fills the caller's object in place, so the host given to the session keeps its address. Save and
// curve pass true for projectMayBeMissing because they may be about to create the file.
void open(Loaded& loaded, const SessionOptions& options, bool projectMayBeMissing) {
  loaded.session.emplace(loaded.host, loadModule(modulePath(options.module)));
  loaded.session->configure(options, projectMayBeMissing);
}

std::string rangeText(const PF_ParamDef& def, const ParamRow& row) {
  switch (row.kind) {
    case ParamKind::FloatSlider:
      // The valid limits bound the value itself, while the slider limits say how far the control's
      // slider travels, which can be a narrower span.
      return numberText(def.u.fs_d.valid_min) + ".." + numberText(def.u.fs_d.valid_max) +
             " (slider " + numberText(def.u.fs_d.slider_min) + ".." +
             numberText(def.u.fs_d.slider_max) + ")";
    case ParamKind::Popup:
      return itemList(row);
    default:
      return kindTerms(row.kind).form;
  }
}

// The drag argument is the whole option text and serves the error message alone, so the user sees
// what was typed and not one half of it.
PF_Point parsePoint(const std::string& text, const std::string& drag) {
  const auto comma = text.find(',');
  auto number = [&](const std::string& s) -> std::optional<long> {
    const std::optional<double> v = parseNumber(s);
    // The bound keeps both lround and the later conversion to A_long in range. Fractions are
    // rounded, with halves going away from zero: 12.5 becomes 13.
    if (!v || std::fabs(*v) > 100000) return std::nullopt;
    return std::lround(*v);
  };
  const auto x = comma == std::string::npos ? std::nullopt : number(text.substr(0, comma));
  const auto y = comma == std::string::npos ? std::nullopt : number(text.substr(comma + 1));
  if (!x || !y)
    throw CliError("--drag " + quote(drag) + " is not of the form x0,y0:x1,y1 (control pixels)");
  return PF_Point{A_long(*x), A_long(*y)};
}

// The four control points of a flattened curve: x, y pairs in 0..1.
std::vector<float> curvePoints(const std::vector<std::uint8_t>& flat) {
  // The bytes are copied because they need not be aligned for float. Bytes after the last whole
  // float are left out.
  std::vector<float> values(flat.size() / sizeof(float));
  std::memcpy(values.data(), flat.data(), values.size() * sizeof(float));
  return values;
}

std::string curveText(const std::vector<float>& p) {
  std::string text;
  // Steps through x, y pairs and ignores an odd value at the end, so eight floats print as P0 to
  // P3.
  for (std::size_t i = 0; i + 1 < p.size(); i += 2) {
    char point[64];
    std::snprintf(point, sizeof(point), "%sP%zu (%.3f, %.3f)", i ? "  " : "", i / 2, p[i],
                  p[i + 1]);
    text += point;
  }
  // Eight floats are the four points of a curve. The copy below reads sizeof stored bytes from
  // them, so AppearanceCurve has to stay as large as eight floats.
  if (p.size() == 8) {
    AppearanceCurve stored;
    std::memcpy(static_cast<void*>(&stored), p.data(), sizeof stored);
    const AppearanceCurve usable = usableCurve(stored);
    // Bytes are compared, so the note appears exactly when usableCurve returned something other
    // than what it was given.
    if (std::memcmp(&usable, &stored, sizeof stored) != 0)
      text += " (not a usable curve: the effect draws and renders the default curve)";
  }
  return text;
}

}  // namespace

void applyCacheOption(int megabytes) {
  if (megabytes < 0 || std::size_t(megabytes) > kMaxCacheBudgetMiB)
    throw CliError("--cache-mb " + std::to_string(megabytes) + " is out of range: 0 (off) to " +
                   std::to_string(kMaxCacheBudgetMiB));
  // The size travels as text in the environment, so this has to run before anything reads the
  // budget.
  setEnvironment(kCacheBudgetVariable, std::to_string(megabytes), false);
}

void checkCacheEnvironment() {
  const char* value = std::getenv(kCacheBudgetVariable);
  // An unset variable passes, as a default then applies. One that is set but unreadable stops the
  // program with a message naming it.
  if (value != nullptr && !cacheMegabytes(value))
    throw CliError(std::string(kCacheBudgetVariable) + "=" + quote(value) +
                   " is not a number of megabytes: 0 (off) to " +
                   std::to_string(kMaxCacheBudgetMiB) + ", digits only");
}

int runAbout(const SessionOptions& options) {
  Loaded loaded;
  open(loaded, options, false);
  hostkit::EffectInstance& fx = loaded.session->fx();
  if (const PF_Err err = fx.about(); err != PF_Err_NONE)
    throw CliError("the module failed to answer About (error " + std::to_string(err) + ")",
                   kExitFailure);
  // The host's About box breaks lines at carriage returns.
  std::string text = fx.returnMessage();
  for (char& c : text)
    if (c == '\r') c = '\n';
  std::printf("%s\n", text.c_str());
  // The device line keeps the CUDA runtime's words, which are the same for a missing driver and a
  // too old one; tarnu-ink can tell the two apart.
  if (text.find("CUDA unavailable: CUDA driver version is insufficient") != std::string::npos) {
    // Looked up only after the text has matched, so other device lines never lead to this search.
    // An empty answer prints nothing.
    if (const std::string driver = missingNvidiaDriver(); !driver.empty())
      std::printf("\nNo NVIDIA driver was found on this machine (%s): renders run on the CPU.\n",
                  driver.c_str());
  }
  // The budget is in bytes, and the shift by 20 below turns it into megabytes: 1073741824 prints
  // as 1024. Zero means off and gets its own wording.
  const std::size_t budget = simulationCacheBudgetFromEnvironment();
  if (budget == 0)
    std::printf("\nSimulation cache: off (%s=0 or --cache-mb 0)\n", kCacheBudgetVariable);
  else
    std::printf("\nSimulation cache: %zu MB (%s or --cache-mb; 0 turns it off)\n", budget >> 20,
                kCacheBudgetVariable);
  return 0;
}

int runParams(const SessionOptions& options) {
  Loaded loaded;
  open(loaded, options, false);
  Session& session = *loaded.session;
  hostkit::EffectInstance& fx = session.fx();
  // The module's own greying rules decide what is live under these settings.
  if (const PF_Err err = fx.updateParamsUi(); err != PF_Err_NONE)
    throw CliError("the module failed to update the controls (error " + std::to_string(err) + ")",
                   kExitFailure);

  std::printf("%-32s %-8s %-20s %-20s %-7s %s\n", "PARAMETER", "KIND", "VALUE", "DEFAULT", "STATE",
              "RANGE");
  // A flag and not a depth, so the table's groups must not be nested: the first GroupEnd ends the
  // indentation. It changes the layout only.
  bool inGroup = false;
  for (const ParamRow& row : kParamTable) {
    if (row.index == kParamInputLayer) continue;
    if (row.kind == ParamKind::GroupStart) {
      std::printf("%s\n", paramName(row));
      inGroup = true;
      continue;
    }
    if (row.kind == ParamKind::GroupEnd) {
      inGroup = false;
      continue;
    }
    const PF_ParamDef& def = fx.param(row.index);
    // Reads the flags that updateParamsUi has just set, so that call has to come first. Invisible
    // is tested before disabled, so a control with both flags is listed as hidden.
    const char* state = (def.ui_flags & PF_PUI_INVISIBLE)  ? "hidden"
                        : (def.ui_flags & PF_PUI_DISABLED) ? "greyed"
                                                           : "live";
    // The indent is part of the label and counts towards its 32 columns, which keeps the later
    // columns aligned.
    const std::string label = std::string(inGroup ? "  " : "") + paramName(row);
    std::printf("%-32s %-8s %-20s %-20s %-7s %s\n", label.c_str(), kindTerms(row.kind).name,
                session.valueText(row).c_str(), session.defaultText(row).c_str(), state,
                rangeText(def, row).c_str());
  }
  return 0;
}

int runPresets(const SessionOptions& options) {
  Loaded loaded;
  open(loaded, options, false);
  const ParamRow& preset = paramRow(kParamPreset);
  const int current = loaded.session->fx().popup(kParamPreset);
  // Popup items count from 1, so the loop runs from 1 up to and including itemCount, and item can
  // be compared with current directly.
  for (int item = 1; item <= preset.itemCount; ++item) {
    std::string values;
    for (const PresetValue& v : presetValues(static_cast<Preset>(item))) {
      const ParamRow& row = paramRow(v.index);
      // Preset values are stored as numbers, so the parameter's kind picks the wording: a 1
      // becomes an item name for a popup, on for a checkbox and a plain number otherwise.
      std::string value = row.kind == ParamKind::Popup
                              ? std::string(popupItemName(row, int32_t(v.value)))
                          : row.kind == ParamKind::Checkbox ? (v.value != 0 ? "on" : "off")
                                                            : numberText(v.value);
      if (!values.empty()) values += ", ";
      values += paramName(row);
      values += '=';
      values += value;
    }
    // Replaces whatever the loop gathered, since choosing Custom leaves the parameters alone.
    if (item == popupValue(Preset::Custom)) values = "keeps every value as it is";
    std::printf("%c%2d  %-18s %s\n", item == current ? '*' : ' ', item,
                std::string(popupItemName(preset, item)).c_str(), values.c_str());
  }
  return 0;
}

int runSave(const SessionOptions& options) {
  // Checked before the module is loaded, so a missing path is reported at once.
  if (options.project.empty()) throw CliError("save needs --project FILE.json to write to");
  Loaded loaded;
  open(loaded, options, true);
  loaded.session->saveProject(options.project);
  std::printf("saved %s\n", quote(options.project).c_str());
  return 0;
}

int runCurve(const CurveOptions& options) {
#if TARNU_HOSTKIT_CAIRO
  const std::string out = options.out.empty() ? "curve.png" : options.out;
  // The comparison is exact, so a name ending in .PNG is refused.
  if (std::filesystem::path(out).extension() != ".png")
    throw CliError("--out " + quote(out) + " must name a .png file");
#else
  // The control is still drawn, through the recording back-end, so the module's drawing runs.
  if (!options.out.empty())
    throw CliError(notOnThisSystem("curve --out",
                                   "it paints the control with Cairo; --drag "
                                   "and --project work without it"));
#endif
  // Every drag is parsed before the module is loaded, so a malformed third one stops the command
  // before the first is replayed.
  std::vector<std::pair<PF_Point, PF_Point>> drags;
  for (const std::string& drag : options.drags) {
    const auto colon = drag.find(':');
    if (colon == std::string::npos)
      throw CliError("--drag " + quote(drag) + " is not of the form x0,y0:x1,y1 (control pixels)");
    drags.emplace_back(parsePoint(drag.substr(0, colon), drag),
                       parsePoint(drag.substr(colon + 1), drag));
  }

  Loaded loaded;
  open(loaded, options.session, true);
  Session& session = *loaded.session;
  hostkit::EffectInstance& fx = session.fx();
  const PF_ParamDef& def = fx.param(kParamAppearanceCurve);
  // A width or height that the module leaves at 0 falls back to 200 by 140. The events and the
  // canvas use the same size, so drag coordinates are pixels of the drawn image.
  const int width = def.ui_width > 0 ? def.ui_width : 200;
  const int height = def.ui_height > 0 ? def.ui_height : 140;
  const PF_Rect frame{0, 0, width, height};
#if TARNU_HOSTKIT_CAIRO
  // Done before the drags, so an unusable output directory is reported before any of that work.
  ensureWritableDirectory(out);
#endif

  for (std::size_t i = 0; i < drags.size(); ++i) {
    const auto& [from, to] = drags[i];
    // The press picks the point. The editor shows that it took one by marking the event handled
    // and asking for drag events; if either sign is absent, the press counts as a miss and the
    // message lists where the points are.
    PF_EventExtra click = hostkit::makeClickEvent(kParamAppearanceCurve, frame, from);
    PF_Err err = fx.event(click);
    if (err == PF_Err_NONE &&
        !((click.evt_out_flags & PF_EO_HANDLED_EVENT) && click.u.do_click.send_drag))
      throw CliError("--drag " + quote(options.drags[i]) + ": no control point within reach of " +
                     std::to_string(from.h) + "," + std::to_string(from.v) +
                     " (points: " + curveText(curvePoints(session.flatCurve())) + ")");
    if (err == PF_Err_NONE) {
      // Built from the click event as the editor left it, so the press has to come first. A single
      // event goes straight to the release point, with no positions in between.
      PF_EventExtra drag = hostkit::makeDragEvent(click, to, true);
      err = fx.event(drag);
    }
    if (err != PF_Err_NONE)
      throw CliError("the curve editor failed on --drag " + quote(options.drags[i]) + " (error " +
                         std::to_string(err) + ")",
                     kExitFailure);
  }

#if TARNU_HOSTKIT_CAIRO
  hostkit::CairoDrawbot canvas(width, height);
#else
  hostkit::RecordingDrawbot canvas;
#endif
  // Sent after the last drag, so the image shows the final curve.
  PF_EventExtra draw = hostkit::makeDrawEvent(kParamAppearanceCurve, frame);
  if (const PF_Err err = fx.event(draw, &canvas); err != PF_Err_NONE)
    throw CliError("the curve editor failed to draw (error " + std::to_string(err) +
                       (fx.returnMessage().empty() ? "" : ": " + fx.returnMessage()) + ")",
                   kExitFailure);
#if TARNU_HOSTKIT_CAIRO
  try {
    canvas.savePng(out);
  } catch (const hostkit::HostError& e) {
    // Rethrown as a CliError so that it carries the exit status for a failed file instead of the
    // usage one.
    throw CliError(e.what(), kExitFailure);
  }
  const std::string drawn = quote(out);
#else
  const std::string drawn = std::to_string(canvas.calls().size()) + " drawing calls";
#endif
  // Written last: a failed drag, drawing or PNG leaves the project file as it was.
  if (!options.session.project.empty()) session.saveProject(options.session.project);
  std::printf("%s -> %s%s\n", curveText(curvePoints(session.flatCurve())).c_str(), drawn.c_str(),
              options.session.project.empty()
                  ? ""
                  : (" (kept in " + quote(options.session.project) + ")").c_str());
  return 0;
}

}  // namespace tarnu::cli
