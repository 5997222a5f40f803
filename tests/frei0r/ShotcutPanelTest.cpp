// Shotcut's panel as the build writes it, loaded by Qt with Shotcut's own QML controls (offscreen,
// through tests/frei0r/shotcut/Harness.qml): every filter parameter has one control of its kind,
// with the effect's range and the filter's default, a new panel writes those defaults, edits
// reach the filter in its 0..1 units, and choosing a look writes the look's values.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "app/frei0r/FilterParams.h"
#include "host/Presets.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnu;
using namespace tarnu::frei0r;
using nlohmann::json;

// An installed Shotcut provides these controls; without them the fixture's tests are skipped.
const fs::path kShotcutModules = "/usr/share/shotcut/qml/modules/Shotcut";
constexpr double kProjectFps = 25;  // the harness's profile

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a harness once; its reports by stage.
std::map<std::string, json> loadPanel(const std::string& harness, std::size_t stages) {
  // The process id keeps test programs running side by side out of each other's directory. Within
  // one process the path repeats from call to call, so leftovers are removed before anything is
  // copied.
  const fs::path dir =
      fs::temp_directory_path() / ("tarnu_shotcut_panel_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "modules");
  for (const char* name : {"meta_tarnu_ink.qml", "ui.qml", "vui.qml"})
    fs::copy_file(fs::path(TARNU_SHOTCUT_PANEL) / name, dir / name);
  fs::copy_file(fs::path(TARNU_SHOTCUT_HARNESS) / harness, dir / harness);
  // Shotcut's controls as installed, plus QML stand-ins for the two C++ types Shotcut registers
  // into that module itself.
  fs::copy(kShotcutModules, dir / "modules" / "Shotcut", fs::copy_options::recursive);
  const fs::path controls = dir / "modules" / "Shotcut" / "Controls";
  std::ofstream qmldir(controls / "qmldir", std::ios::app);
  for (const char* type : {"EditContextMenu", "ColorPickerItem"}) {
    fs::copy_file(fs::path(TARNU_SHOTCUT_HARNESS) / (std::string(type) + ".qml"),
                  controls / (std::string(type) + ".qml"));
    qmldir << type << " 1.0 " << type << ".qml\n";
  }
  // Closing flushes the added lines to disk before qmlscene, a separate process, reads the file.
  qmldir.close();
  // The offscreen platform needs no display, and the timeout ends a harness that hangs after 120
  // seconds. Qt logs to stderr by default while popen captures stdout alone, hence the
  // redirection.
  const std::string command = "cd '" + dir.string() +
                              "' && QT_QPA_PLATFORM=offscreen timeout 120 qmlscene -I modules " +
                              harness + " 2>&1";
  std::map<std::string, json> reports;
  std::string output;
  // If the command cannot be started the output stays empty, and the stage count at the end
  // reports it.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[1 << 16];
    while (std::fgets(line, sizeof line, pipe)) output += line;
    pclose(pipe);
  }
  fs::remove_all(dir);
  // A report is the word PANEL followed by a JSON object on one line. The dot does not match a
  // line break, so a match cannot run into the next report, and other output from Qt is passed
  // over.
  const std::regex report("PANEL (\\{.*\\})");
  std::smatch m;
  for (auto it = output.cbegin(); std::regex_search(it, output.cend(), m, report);
       it = m.suffix().first) {
    json j = json::parse(m[1].str());
    // Keyed by stage, so a later report of the same stage replaces the earlier one.
    reports[j["stage"]] = j;
  }
  // The harness's whole output is the failure message, since QML errors appear there and not in a
  // report.
  EXPECT_EQ(reports.count("error"), 0u) << output;
  EXPECT_EQ(reports.size(), stages) << output;
  return reports;
}

// Returns the first control of that name, or null if there is none. The pointer leads into the
// report, so it is valid only while the report lives unchanged.
const json* control(const json& report, const std::string& name) {
  for (const json& c : report["controls"])
    if (c["name"] == name) return &c;
  return nullptr;
}

// Alpha is left out, unlike in the Kdenlive description, which ends its colours in ff.
std::string hex(Pixel8 c) {
  char text[16];
  std::snprintf(text, sizeof(text), "#%02x%02x%02x", c.red, c.green, c.blue);
  return text;
}

// Starting qmlscene is slow, so the main harness runs once for the suite and its tests read the
// shared reports. A null pointer means the harness was not run, and SetUp then skips each test
// before its body could dereference it.
class ShotcutPanel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (fs::exists(kShotcutModules) && std::system("command -v qmlscene >/dev/null") == 0)
      reports_ = new std::map<std::string, json>(loadPanel("Harness.qml", 3));
  }
  static void TearDownTestSuite() { delete reports_; }
  void SetUp() override {
    if (!reports_) GTEST_SKIP() << "Shotcut's QML modules or qmlscene are not installed";
  }
  static std::map<std::string, json>* reports_;
};
std::map<std::string, json>* ShotcutPanel::reports_ = nullptr;

TEST_F(ShotcutPanel, ShowsEveryParameterOnceInItsUnitsWithTheFiltersDefault) {
  const json& fresh = (*reports_)["new"];
  // Together with the lookup by name below, equal counts mean that no parameter has a second
  // control and no control lacks a parameter.
  EXPECT_EQ(fresh["controls"].size(), filterParams().size());
  for (const FilterParam& p : filterParams()) {
    const json* c = control(fresh, p.name);
    ASSERT_NE(c, nullptr) << p.name;
    const json& written = fresh["values"][p.name];
    switch (p.mapping) {
      case Mapping::Slider: {
        const ParamRow& row = paramRow(p.module);
        EXPECT_EQ((*c)["kind"], "slider") << p.name;
        EXPECT_DOUBLE_EQ((*c)["min"], row.sliderMin) << p.name;
        EXPECT_DOUBLE_EQ((*c)["max"], row.sliderMax) << p.name;
        EXPECT_EQ((*c)["decimals"], row.precision) << p.name;
        EXPECT_NEAR((*c)["value"], row.sliderDefault, 1e-9) << p.name;
        break;
      }
      case Mapping::PointX:
      case Mapping::PointY:
      case Mapping::CurveCoordinate: {
        EXPECT_EQ((*c)["kind"], "slider") << p.name;
        // Points are shown as percentages of the frame and curve coordinates as they are, so a
        // point stored as 0.5 appears as 50.
        const double scale = p.mapping == Mapping::CurveCoordinate ? 1 : 100;
        EXPECT_DOUBLE_EQ((*c)["max"], scale) << p.name;
        EXPECT_NEAR((*c)["value"], defaultUnit(p) * scale, 1e-9) << p.name;
        break;
      }
      case Mapping::FrameRate:
        EXPECT_NEAR((*c)["value"], kProjectFps, 1e-9) << "follows the project";
        // The panel starts from the project's rate instead of the list's default, so the shared
        // check after the switch does not apply. The expected value passes through fpsValue and
        // back, giving the unit for the rate the filter will read.
        EXPECT_NEAR(written.get<double>(), fpsValue(kProjectFps / kFpsPerUnit) / kFpsPerUnit,
                    1e-12);
        continue;
      case Mapping::Popup:
      case Mapping::TimeUnit: {
        EXPECT_EQ((*c)["kind"], "combo") << p.name;
        std::vector<std::string> items;
        if (p.mapping == Mapping::TimeUnit)
          items.assign(kTimeUnitNames, kTimeUnitNames + kTimeUnitItems);
        else
          for (const auto item : popupItems(paramRow(p.module))) items.emplace_back(item);
        EXPECT_EQ((*c)["items"].get<std::vector<std::string>>(), items) << p.name;
        // The combo's index counts from zero, so dividing it by the number of items less one gives
        // the filter's unit: index 1 of three items is 0.5.
        EXPECT_NEAR((*c)["index"].get<double>() / double(items.size() - 1), defaultUnit(p), 1e-12)
            << p.name;
        break;
      }
      case Mapping::Checkbox:
        EXPECT_EQ((*c)["kind"], "checkbox") << p.name;
        // Each checkbox is expected to start off; the check after the switch then ties the written
        // number to the filter's own default.
        EXPECT_FALSE((*c)["checked"].get<bool>()) << p.name;
        break;
      case Mapping::Color:
        EXPECT_EQ((*c)["kind"], "colour") << p.name;
        EXPECT_EQ((*c)["value"], hex(defaultColor(p))) << p.name;
        EXPECT_EQ(written, hex(defaultColor(p))) << p.name;
        // A colour is written as text, so it must not reach the check for a number below.
        continue;
    }
    ASSERT_TRUE(written.is_number()) << p.name << " was not written";
    EXPECT_NEAR(written.get<double>(), defaultUnit(p), 1e-12) << p.name;
  }
}

TEST_F(ShotcutPanel, EditsReachTheFilterInItsUnits) {
  const json& edited = (*reports_)["edited"]["values"];
  // The harness sets the slider to 70 in the effect's units; the filter must receive 0.7.
  EXPECT_NEAR(edited["Flow Rate"].get<double>(), sliderUnit(paramRow(kParamFlowRate), 70), 1e-12);
  EXPECT_EQ(edited["Use Appearance Curve"], 1);
}

TEST_F(ShotcutPanel, ChoosingALookWritesItsValuesAndShowsThem) {
  const json& after = (*reports_)["preset"];
  // The enumerator is turned into its popup item, which counts from 1 as popupUnit expects.
  constexpr int32_t kNeonGlow = popupValue(Preset::NeonGlow);
  EXPECT_NEAR(after["values"]["Preset"].get<double>(),
              popupUnit(kPopupItemCount<Preset>, kNeonGlow), 1e-12);
  std::map<ParamIndex, double> look;
  // The order matters: the base values go in first and the look's own values then overwrite those
  // with the same index, so the map ends with what the panel should show.
  for (const PresetValue& v : presetBaseValues()) look[v.index] = v.value;
  for (const PresetValue& v : presetValues(Preset::NeonGlow)) look[v.index] = v.value;
  ASSERT_FALSE(look.empty());
  for (const auto& [index, value] : look) {
    const int i = filterParamIndex(index);
    if (i < 0) continue;  // the texture's strength has no place in the filter
    const FilterParam& p = filterParams()[std::size_t(i)];
    const ParamRow& row = paramRow(index);
    const json* c = control(after, p.name);
    ASSERT_NE(c, nullptr) << p.name;
    if (p.mapping == Mapping::Slider) {
      EXPECT_NEAR(after["values"][p.name].get<double>(), sliderUnit(row, value), 1e-9) << p.name;
      // The control's displayed value is compared more loosely than the one written for the
      // filter.
      EXPECT_NEAR((*c)["value"].get<double>(), value, 1e-6) << p.name;
    } else if (p.mapping == Mapping::Popup) {
      // Looks store a popup's item counted from 1, the combo counts from 0.
      EXPECT_EQ((*c)["index"], int(value) - 1) << p.name;
    } else if (p.mapping == Mapping::Checkbox) {
      EXPECT_EQ((*c)["checked"], value != 0) << p.name;
    }
  }
}

TEST_F(ShotcutPanel, TheEmitterPointsHandleSitsAtTheFiltersPointOverTheVideo) {
  // Runs a second harness of its own and ignores the shared reports, but as a fixture test it is
  // still skipped where Shotcut's controls or qmlscene are missing.
  auto vui = loadPanel("VuiHarness.qml", 2);
  // The harness's video is 640x360; the filter holds the point as fractions of the frame.
  EXPECT_NEAR(vui["placed"]["x"].get<double>(), 0.25 * 640, 1e-9);
  // The placed handle belongs at (160, 270) and the moved one at (320, 36). X scales with the
  // width and Y with the height, so swapped axes would show.
  EXPECT_NEAR(vui["placed"]["y"].get<double>(), 0.75 * 360, 1e-9);
  EXPECT_NEAR(vui["moved"]["x"].get<double>(), 0.5 * 640, 1e-9);
  EXPECT_NEAR(vui["moved"]["y"].get<double>(), 0.1 * 360, 1e-9);
}

// A plain test outside the fixture: it reads the metadata as text, so it runs without Shotcut or
// Qt's tools.
TEST(ShotcutPanelMetadata, NamesTheServiceAndEveryAnimatableParameter) {
  const std::string meta = readFile(fs::path(TARNU_SHOTCUT_PANEL) / "meta_tarnu_ink.qml");
  EXPECT_NE(meta.find("mlt_service: 'frei0r.tarnu_ink'"), std::string::npos);
  EXPECT_NE(meta.find("qml: 'ui.qml'"), std::string::npos);
  EXPECT_NE(meta.find("vui: 'vui.qml'"), std::string::npos);
  std::set<std::string> found, expected;
  const std::regex property("property: '([^']+)'");
  for (auto it = std::sregex_iterator(meta.begin(), meta.end(), property);
       it != std::sregex_iterator(); ++it)
    found.insert((*it)[1]);
  // Popups, checkboxes, colours, the time unit and the frame rate are left out of the expected
  // set. The sets are compared whole, so listing one of those as animatable fails just as omitting
  // a slider does.
  for (const FilterParam& p : filterParams())
    if (p.mapping == Mapping::Slider || p.mapping == Mapping::PointX ||
        p.mapping == Mapping::PointY || p.mapping == Mapping::CurveCoordinate)
      expected.insert(p.name);
  EXPECT_EQ(found, expected);
}

}  // namespace
