#pragma once

// One configured effect instance: the module set up, then a project, a preset and single
// parameter values applied in that order, as a person would in the host. Project files are read
// and written in ProjectFile.cpp.

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/ModuleLookup.h"
#include "app/cli/ParamText.h"
#include "app/hostkit/EffectInstance.h"
#include "app/hostkit/Host.h"
#include "app/hostkit/Module.h"
#include "model/ParamTable.h"

namespace tarnu::cli {

// What every command accepts besides its own options.
struct SessionOptions {
  std::string module;             // empty: see modulePath
  std::string project;            // empty: none
  std::string preset;             // empty: none
  std::vector<std::string> sets;  // NAME=VALUE
};

class Session {
 public:
  // GLOBAL_SETUP and PARAMS_SETUP; throws CliError when the module refuses either.
  Session(hostkit::Host& host, const hostkit::Module& module);

  // Project (when given and present, or required), preset, then the --set values.
  void configure(const SessionOptions& options, bool projectMayBeMissing);

  hostkit::EffectInstance& fx() { return *fx_; }
  const hostkit::EffectInstance& fx() const { return *fx_; }

  void loadProject(const std::filesystem::path& path);
  void saveProject(const std::filesystem::path& path);
  // Chooses a Preset item and lets the module write its look (USER_CHANGED_PARAM).
  void applyPreset(int32_t item);
  // "NAME=VALUE" with the value in the parameter's own terms (see setFromText).
  void applyAssignment(std::string_view assignment);
  // Sliders as numbers, popups by item text or number, checkboxes on/off, colours #RRGGBB, the
  // point as x,y in layer pixels.
  void setFromText(const ParamRow& row, std::string_view text);

  // Points still at their default (a percentage of the layer) are placed for a layer of this
  // size, as a host does when the effect is applied; points set by the user keep their pixels.
  void placeDefaultPoints(int width, int height);

  // The current value as a person would type it.
  std::string valueText(const ParamRow& row) const;
  // The declared default in the same terms.
  std::string defaultText(const ParamRow& row) const;

  // The appearance curve's 32 flattened bytes, through FLAT_SIZE and FLATTEN.
  std::vector<std::uint8_t> flatCurve();

 private:
  void setSlider(const ParamRow& row, double value);
  void setPopup(const ParamRow& row, long item);
  void setPoint(const ParamRow& row, double x, double y);

  std::unique_ptr<hostkit::EffectInstance> fx_;
  std::set<int> placedPoints_;  // points holding layer pixels rather than their default percent
};

}  // namespace tarnu::cli
