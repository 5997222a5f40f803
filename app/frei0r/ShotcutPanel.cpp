// Writes Shotcut's panel for the frei0r filter from the filter's parameter list, as the Kdenlive
// description is: meta_tarnu_ink.qml (the service and its keyframable parameters), ui.qml (the
// controls in the effect's own units and groups) and vui.qml (the Emitter Point dragged over the
// video). Shotcut lists a frei0r filter only when it has such a panel.
//
// usage: tarnu-ink-shotcut-panel OUT_DIR

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <span>
#include <sstream>
#include <string>

#include "app/frei0r/FilterParams.h"
#include "host/Presets.h"

using namespace tarnu;
using namespace tarnu::frei0r;

namespace {

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.15g", v);
  return text;
}

// A JavaScript string literal.
std::string js(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string colorText(Pixel8 c) {
  char text[16];
  std::snprintf(text, sizeof(text), "#%02x%02x%02x", c.red, c.green, c.blue);
  return text;
}

// The group an effect parameter sits in; empty at the top level.
std::string groupOf(ParamIndex index) {
  // Table order carries the grouping: the walk remembers the latest GroupStart and forgets it at a
  // GroupEnd, so when index turns up, group holds the heading it sits under.
  std::string group;
  for (const ParamRow& row : kParamTable) {
    if (row.index == index) return group;
    if (row.kind == ParamKind::GroupStart) group = paramName(row);
    if (row.kind == ParamKind::GroupEnd) group.clear();
  }
  return group;
}

// GCC 12 sees a false overlap in "c" + std::to_string(id), so the id is appended.
std::string controlId(std::size_t id) {
  // id is the parameter's position in filterParams(), the same for control and reading, so the
  // code that fills a control finds the one created for that parameter.
  std::string text = "c";
  text += std::to_string(id);
  return text;
}

bool keyframable(const FilterParam& p) {
  return p.mapping == Mapping::Slider || p.mapping == Mapping::PointX ||
         p.mapping == Mapping::PointY || p.mapping == Mapping::CurveCoordinate;
}

// What a slider shows: the effect's own range and decimals, and the host value's place in it.
struct Shown {
  double min = 0, max = 1;
  int decimals = 3;
  std::string suffix;
};

// Gives the range the slider works in, from which control and reading derive the host's 0..1. A
// range may start anywhere, as both formulas subtract or add the minimum. Curve coordinates take
// the default case and are shown as they are stored.
Shown shown(const FilterParam& p) {
  switch (p.mapping) {
    case Mapping::Slider: {
      const ParamRow& row = paramRow(p.module);
      return {row.sliderMin, row.sliderMax, row.precision, {}};
    }
    case Mapping::PointX:
    case Mapping::PointY:
      return {0, 100, 1, " %"};
    case Mapping::FrameRate:
      // Starts at 0 rather than kMinFps because the panel stores (value - minimum) / (maximum -
      // minimum): 25 gives 0.25 as the filter expects, while a minimum of 1 would give 24 / 99 =
      // 0.242.
      return {0, kFpsPerUnit, 3, " fps"};  // the filter takes at least kMinFps
    default:
      return {0, 1, 3, {}};
  }
}

std::string defaultValue(const FilterParam& p) {
  // The result is pasted into JavaScript as it stands, so a colour has to be quoted and a number
  // must not be.
  return p.mapping == Mapping::Color ? js(colorText(defaultColor(p))) : number(defaultUnit(p));
}

std::vector<std::string> itemsOf(const FilterParam& p) {
  std::vector<std::string> items;
  if (p.mapping == Mapping::TimeUnit)
    for (const char* name : kTimeUnitNames) items.emplace_back(name);
  else
    for (const std::string_view item : popupItems(paramRow(p.module))) items.emplace_back(item);
  return items;
}

// Each look of the Preset popup as the values it writes, in host units: the panel writes them
// into the filter, so that a project reopened (where every value is given afresh, after the
// Preset) keeps the look.
std::string looks() {
  // Returns a JavaScript array with one object per item, in popup order. The panel indexes it with
  // the 0-based currentIndex, so entry 0 belongs to item 1 and no item may be left out.
  std::ostringstream out;
  out << "[";
  for (int32_t item = 1; item <= kPopupItemCount<Preset>; ++item) {
    // Keyed by host parameter name; a later write to the same name replaces the earlier one.
    std::map<std::string, double> values;
    const auto add = [&](std::span<const PresetValue> list) {
      for (const PresetValue& v : list) {
        const int index = filterParamIndex(v.index);
        // A preset value for a parameter the filter does not offer, such as the texture strength,
        // has no index and is skipped.
        if (index < 0) continue;
        const FilterParam& p = filterParams()[std::size_t(index)];
        const ParamRow& row = paramRow(v.index);
        double unit = v.value;  // a checkbox's 0 or 1
        // Preset lists hold effect values: a slider at 50 in a range of 0 to 200 becomes 0.25, and
        // item 2 of a three-item popup becomes 0.5.
        if (p.mapping == Mapping::Slider) unit = sliderUnit(row, v.value);
        if (p.mapping == Mapping::Popup) unit = popupUnit(row.itemCount, int32_t(v.value));
        values[p.name] = unit;
      }
    };
    // Custom keeps an empty object, so choosing it writes no other parameter while the positions
    // of the other looks stay right.
    if (Preset(item) != Preset::Custom) {
      // The base values go first so that the look's own values overwrite them; a look thereby also
      // resets base parameters it does not name itself.
      add(presetBaseValues());
      add(presetValues(Preset(item)));
    }
    out << (item > 1 ? ",\n        " : "") << "{";
    bool first = true;
    for (const auto& [name, unit] : values) {
      out << (first ? "" : ", ") << js(name) << ": " << number(unit);
      first = false;
    }
    out << "}";
  }
  out << "]";
  return out.str();
}

// The property of each Parameter must equal the filter's parameter name, since that is the key the
// panel reads and writes. Minimum and maximum are the stored 0..1, not the units on the sliders.
std::string meta() {
  std::ostringstream out;
  out << "// Written by tarnu-ink-shotcut-panel from the frei0r filter's parameter list.\n"
         "import QtQuick 2.0\nimport org.shotcut.qml 1.0\n\n"
         "Metadata {\n"
         "    type: Metadata.Filter\n"
         "    name: qsTr('Tarnu Ink')\n"
         "    keywords: qsTr('fluid ink smoke simulation glow', 'search keywords for the Tarnu Ink "
         "filter') + ' tarnu ink'\n"
         "    mlt_service: 'frei0r.tarnu_ink'\n"
         "    qml: 'ui.qml'\n"
         "    vui: 'vui.qml'\n"
         "    keyframes {\n"
         "        allowAnimateIn: true\n"
         "        allowAnimateOut: true\n"
         "        parameters: [";
  bool first = true;
  for (const FilterParam& p : filterParams()) {
    if (!keyframable(p)) continue;
    out << (first ? "" : ",") << "\n            Parameter {\n"
        << "                name: qsTr(" << js(p.name) << ")\n"
        << "                property: " << js(p.name) << "\n"
        << "                isCurve: true\n"
        << "                minimum: 0\n"
        << "                maximum: 1\n"
        << "            }";
    first = false;
  }
  out << "\n        ]\n    }\n}\n";
  return out.str();
}

// Writes a label, then its control, for the two-column grid. The handlers go through root.put or
// root.choose, which store nothing while blockUpdate is set.
void control(std::ostream& out, const FilterParam& p, std::size_t id) {
  const std::string name = js(p.name);
  out << "        Label {\n            text: qsTr(" << name << ")\n"
      << "            Layout.alignment: Qt.AlignRight\n";
  if (!p.explanation.empty()) out << "            ToolTip.text: " << js(p.explanation) << "\n";
  const std::string item = controlId(id);
  out << "            ToolTip.visible: " << item << "Hover.containsMouse\n"
      << "            MouseArea {\n                id: " << item << "Hover\n"
      << "                anchors.fill: parent\n                hoverEnabled: true\n"
      << "            }\n        }\n";
  switch (p.mapping) {
    case Mapping::Popup:
    case Mapping::TimeUnit: {
      const auto items = itemsOf(p);
      out << "        Shotcut.ComboBox {\n            id: " << item
          << "\n            objectName: " << name << "\n            model: [";
      for (std::size_t i = 0; i < items.size(); ++i)
        out << (i ? ", " : "") << "qsTr(" << js(items[i]) << ")";
      out << "]\n            Layout.fillWidth: true\n"
          << "            onActivated: root.choose(" << name << ", currentIndex, count)\n"
          << "        }\n";
      return;
    }
    case Mapping::Checkbox:
      out << "        CheckBox {\n            id: " << item << "\n            objectName: " << name
          << "\n            onCheckedChanged: root.put(" << name << ", checked ? 1 : 0)\n"
          << "        }\n";
      return;
    case Mapping::Color:
      out << "        Shotcut.ColorPicker {\n            id: " << item
          << "\n            objectName: " << name << "\n            onValueChanged: root.put("
          << name << ", value)\n"
          << "        }\n";
      return;
    default: {
      const Shown s = shown(p);
      // The stored value is the slider's place in its range: 50 in a range of -100 to 100 gives
      // 150 / 200 = 0.75.
      out << "        Shotcut.SliderSpinner {\n            id: " << item
          << "\n            objectName: " << name << "\n            minimumValue: " << number(s.min)
          << "\n            maximumValue: " << number(s.max)
          << "\n            decimals: " << s.decimals
          << "\n            stepSize: " << number(s.decimals ? 0.1 : 1) << "\n";
      if (!s.suffix.empty()) out << "            suffix: " << js(s.suffix) << "\n";
      out << "            Layout.fillWidth: true\n"
          << "            onValueChanged: root.put(" << name << ", (value - minimumValue) / "
          << "(maximumValue - minimumValue))\n"
          << "        }\n";
    }
  }
}

// Sets control id from the filter's value of p.
std::string reading(const FilterParam& p, std::size_t id) {
  // Each branch undoes what the matching handler in control stores, so the two must change
  // together.
  const std::string item = controlId(id), name = js(p.name);
  switch (p.mapping) {
    case Mapping::Popup:
    case Mapping::TimeUnit:
      // 0.5 with three items gives round(0.5 * 2) = index 1; the filter's popupItem picks item 2
      // for it, the same entry counted from 1.
      return item + ".currentIndex = Math.round(unit(" + name + ") * (" + item + ".count - 1));";
    case Mapping::Checkbox:
      return item + ".checked = unit(" + name + ") >= 0.5;";
    case Mapping::Color:
      return item + ".value = colour(" + name + ");";
    default:
      return item + ".value = " + item + ".minimumValue + unit(" + name + ") * (" + item +
             ".maximumValue - " + item + ".minimumValue);";
  }
}

// Builds the whole panel as one QML text: value tables, helper functions, start-up code, then the
// grid of controls. Controls hold displayed values and the filter holds 0..1; setControls carries
// values to the controls, put and choose carry them back.
std::string ui() {
  const auto& params = filterParams();
  std::ostringstream out;
  // blockUpdate starts true so that signals sent while the controls are being created cannot
  // overwrite the filter's values before setControls has read them.
  out << "// Written by tarnu-ink-shotcut-panel from the frei0r filter's parameter list.\n"
         "import QtQuick 2.12\nimport QtQuick.Controls 2.12\nimport QtQuick.Layouts 1.12\n"
         "import Shotcut.Controls 1.0 as Shotcut\n\n"
         "Item {\n"
         "    id: root\n"
         "    width: 350\n"
         "    height: layout.implicitHeight + 16\n"
         "    property bool blockUpdate: true\n"
         "    // Every value as the filter takes it: 0..1, colours as #rrggbb.\n"
         "    readonly property var names: [";
  for (std::size_t i = 0; i < params.size(); ++i) out << (i ? ", " : "") << js(params[i].name);
  out << "]\n    readonly property var defaults: ({";
  // The parentheses make JavaScript read the braces as an object; without them QML would take them
  // for a block of code.
  for (std::size_t i = 0; i < params.size(); ++i)
    out << (i ? ", " : "") << js(params[i].name) << ": " << defaultValue(params[i]);
  // An empty string from filter.get is taken as a parameter without a value, and the default
  // stands in. choose stores the Preset first, then writes the look directly and refreshes the
  // controls. The literal 'Preset' has to match that parameter's name in the list, and the 100 in
  // followProjectRate has to match kFpsPerUnit: 25 fps is stored as 0.25.
  out << "})\n    // The values each item of the Preset popup writes.\n"
      << "    readonly property var looks: " << looks() << "\n\n"
      << "    function unit(name) {\n"
         "        return filter.get(name) === '' ? defaults[name] : filter.getDouble(name);\n"
         "    }\n"
         "    function colour(name) {\n"
         "        var text = filter.get(name);\n"
         "        return text === '' ? defaults[name] : text;\n"
         "    }\n"
         "    function put(name, value) {\n"
         "        if (!blockUpdate)\n"
         "            filter.set(name, value);\n"
         "    }\n"
         "    function choose(name, index, count) {\n"
         "        put(name, count > 1 ? index / (count - 1) : 0);\n"
         "        if (name !== 'Preset' || blockUpdate)\n"
         "            return;\n"
         "        var look = looks[index];\n"
         "        for (var key in look)\n"
         "            filter.set(key, look[key]);\n"
         "        setControls();\n"
         "    }\n"
         "    // Simulation Speed keeps its meaning only at the project's frame rate.\n"
         "    function followProjectRate() {\n"
         "        if (typeof profile !== 'undefined' && profile.fps > 0)\n"
         "            filter.set('Frame Rate', profile.fps / 100);\n"
         "    }\n"
         "    function setControls() {\n"
         "        blockUpdate = true;\n";
  // The reads stand between the two blockUpdate assignments; otherwise showing a value would send
  // it straight back to the filter.
  for (std::size_t i = 0; i < params.size(); ++i)
    out << "        " << reading(params[i], i) << "\n";
  // A new filter gets every default written and saved as its preset before followProjectRate runs,
  // so the saved set holds the default rate and not the project's. A reopened filter keeps its
  // values, except that the frame rate follows the project. setControls comes last to show the
  // result and let later edits through.
  out << "        blockUpdate = false;\n"
         "    }\n\n"
         "    Component.onCompleted: {\n"
         "        if (filter.isNew) {\n"
         "            for (var i in names)\n"
         "                filter.set(names[i], defaults[names[i]]);\n"
         "            filter.savePreset(names);\n"
         "        }\n"
         "        followProjectRate();\n"
         "        setControls();\n"
         "    }\n\n"
         "    Connections {\n"
         "        target: typeof profile !== 'undefined' ? profile : null\n"
         "        ignoreUnknownSignals: true\n"
         "        function onProfileChanged() {\n"
         "            root.followProjectRate();\n"
         "            root.setControls();\n"
         "        }\n"
         "    }\n\n"
         "    GridLayout {\n"
         "        id: layout\n"
         "        columns: 2\n"
         "        anchors.fill: parent\n"
         "        anchors.margins: 8\n\n"
         "        Label {\n"
         "            text: qsTr('Saved settings')\n"
         "            Layout.alignment: Qt.AlignRight\n"
         "        }\n"
         "        Shotcut.Preset {\n"
         "            id: preset\n"
         "            parameters: root.names\n"
         "            Layout.fillWidth: true\n"
         "            onPresetSelected: root.setControls()\n"
         "        }\n";
  std::string group = "-";
  for (std::size_t i = 0; i < params.size(); ++i) {
    const FilterParam& p = params[i];
    const std::string g = p.module == kParamInputLayer ? "Host" : groupOf(p.module);
    // A heading is written only where the group changes. Parameters at the top level have none,
    // yet group is still updated, so a group that follows them gets its heading.
    if (g != group && !g.empty())
      out << "        Label {\n            text: qsTr(" << js(g) << ")\n"
          << "            font.bold: true\n            Layout.columnSpan: 2\n"
          << "            Layout.topMargin: 8\n        }\n";
    group = g;
    control(out, p, i);
  }
  out << "        Item {\n            Layout.fillHeight: true\n        }\n    }\n}\n";
  return out.str();
}

std::string vui() {
  std::ostringstream out;
  // filterParamIndex gives -1 when no Point parameter exists, and the cast would turn that into a
  // huge index, so the table must keep a Point row.
  const FilterParam& x = filterParams()[std::size_t(filterParamIndex(Mapping::PointX))];
  const FilterParam& y = filterParams()[std::size_t(filterParamIndex(Mapping::PointY))];
  // Stored fractions refer to the handle's centre, so half its size is taken off when placing and
  // added back when dragging: at zoom 1, 0.25 of a width of 1920 puts x at 480 - 9 = 471, and (471
  // + 9) / 1920 gives 0.25 again. Dividing the handle's size by zoom cancels the frame's scale, so
  // it looks equally large at each zoom. place runs again when the filter or the position changes,
  // so the handle follows keyframes; the drag.active test keeps other moves from being stored.
  out << "// Written by tarnu-ink-shotcut-panel: the Emitter Point, dragged over the video.\n"
         "import QtQuick 2.12\nimport Shotcut.Controls 1.0 as Shotcut\n\n"
         "Shotcut.VuiBase {\n"
         "    id: vui\n"
         "    property real zoom: (video.zoom > 0) ? video.zoom : 1\n"
         "    function position() {\n"
         "        return Math.max(producer.position - (filter.in - producer.in), 0);\n"
         "    }\n"
         "    function fraction(name, dflt) {\n"
         "        return filter.get(name) === '' ? dflt : filter.getDouble(name, position());\n"
         "    }\n"
         "    function place() {\n"
         "        handle.x = fraction("
      << js(x.name) << ", " << number(defaultUnit(x)) << ") * frame.width - handle.width / 2;\n"
      << "        handle.y = fraction(" << js(y.name) << ", " << number(defaultUnit(y))
      << ") * frame.height - handle.height / 2;\n"
         "    }\n"
         "    Component.onCompleted: place()\n\n"
         "    Flickable {\n"
         "        anchors.fill: parent\n"
         "        interactive: false\n"
         "        clip: true\n"
         "        contentWidth: video.rect.width * zoom\n"
         "        contentHeight: video.rect.height * zoom\n"
         "        contentX: video.offset.x\n"
         "        contentY: video.offset.y\n\n"
         "        Item {\n"
         "            id: frame\n"
         "            x: video.rect.x\n"
         "            y: video.rect.y\n"
         "            width: video.rect.width\n"
         "            height: video.rect.height\n"
         "            scale: zoom\n"
         "            onWidthChanged: vui.place()\n"
         "            onHeightChanged: vui.place()\n\n"
         "            Rectangle {\n"
         "                id: handle\n"
         "                objectName: 'Emitter Point'\n"
         "                width: 18 / zoom\n"
         "                height: width\n"
         "                radius: width / 2\n"
         "                color: 'transparent'\n"
         "                border.color: 'white'\n"
         "                border.width: 2 / zoom\n"
         "                Rectangle {\n"
         "                    anchors.centerIn: parent\n"
         "                    width: parent.width / 3\n"
         "                    height: width\n"
         "                    radius: width / 2\n"
         "                    color: 'black'\n"
         "                }\n"
         "                MouseArea {\n"
         "                    anchors.fill: parent\n"
         "                    cursorShape: Qt.SizeAllCursor\n"
         "                    drag.target: handle\n"
         "                    drag.minimumX: -handle.width / 2\n"
         "                    drag.maximumX: frame.width - handle.width / 2\n"
         "                    drag.minimumY: -handle.height / 2\n"
         "                    drag.maximumY: frame.height - handle.height / 2\n"
         "                    onPositionChanged: {\n"
         "                        if (!drag.active)\n"
         "                            return;\n"
         "                        filter.set("
      << js(x.name) << ", (handle.x + handle.width / 2) / frame.width);\n"
      << "                        filter.set(" << js(y.name)
      << ", (handle.y + handle.height / 2) / frame.height);\n"
         "                    }\n"
         "                }\n"
         "            }\n"
         "        }\n"
         "    }\n\n"
         "    Connections {\n"
         "        target: filter\n"
         "        function onChanged() {\n"
         "            vui.place();\n"
         "        }\n"
         "    }\n"
         "    Connections {\n"
         "        target: producer\n"
         "        function onPositionChanged() {\n"
         "            vui.place();\n"
         "        }\n"
         "    }\n"
         "}\n";
  return out.str();
}

bool save(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  // A failed open leaves the stream in an error state, so this one test covers opening, writing
  // and flushing.
  if (file.flush()) return true;
  std::cerr << "tarnu-ink-shotcut-panel: cannot write " << path.string() << "\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tarnu-ink-shotcut-panel OUT_DIR\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  // With ec an error does not throw; a directory that could not be made shows up as a failed save
  // below.
  std::filesystem::create_directories(dir, ec);
  // The first file that fails stops the rest and gives exit code 1; files already written stay.
  return save(dir / "meta_tarnu_ink.qml", meta()) && save(dir / "ui.qml", ui()) &&
                 save(dir / "vui.qml", vui())
             ? 0
             : 1;
}
