// Writes Kdenlive's description of the frei0r filter (frei0r_tarnu_ink.xml) from the filter's
// parameter list: ranges in the effect's own units, popup items, colours and the point, so
// Kdenlive shows a proper panel instead of bare 0..1 values.
//
// usage: tarnu-ink-kdenlive-xml OUT.xml

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/frei0r/FilterParams.h"

using namespace tarnu;
using namespace tarnu::frei0r;

namespace {

// Each character of the input is looked at once, so the ampersand of an inserted entity is not
// escaped again. The result fits both attribute values and element text.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.10g", v);
  return text;
}

// A slider shown in its own units: Kdenlive displays the stored value times factor, so only a
// range starting at 0 can be shown so; the others show percent of their range.
void slider(std::ostream& out, const FilterParam& p, double min, double max, double factor,
            int decimals, const std::string& suffix = {}) {
  // The frame rate is the timeline's, not something to animate.
  const char* type = p.mapping == Mapping::FrameRate ? "constant" : "animated";
  // The default is a stored value in [0, 1], while min and max are in displayed units: a frame
  // rate default of 0.3 with factor 100 shows as 30. The element is left open here; describe
  // writes its end tag.
  out << "    <parameter type=\"" << type << "\" name=\"" << escaped(p.name) << "\" default=\""
      << number(defaultUnit(p)) << "\" min=\"" << number(min) << "\" max=\"" << number(max)
      << "\" factor=\"" << number(factor) << "\" decimals=\"" << decimals << "\"";
  if (!suffix.empty()) out << " suffix=\"" << escaped(suffix) << "\"";
  out << ">\n";
}

void list(std::ostream& out, const FilterParam& p, const std::vector<std::string_view>& items) {
  out << "    <parameter type=\"list\" name=\"" << escaped(p.name) << "\" default=\""
      << number(defaultUnit(p)) << "\" paramlist=\"";
  // Values and names go out in the same item order, so they pair by position; three items give
  // 0;0.5;1. Popup items count from 1, hence i + 1.
  for (std::size_t i = 0; i < items.size(); ++i)
    out << (i ? ";" : "") << number(popupUnit(int32_t(items.size()), int32_t(i + 1)));
  out << "\">\n      <paramlistdisplay>";
  for (std::size_t i = 0; i < items.size(); ++i)
    out << (i ? "," : "") << escaped(std::string(items[i]));
  out << "</paramlistdisplay>\n";
}

// Each case opens a parameter element; the name, comment and end tag after the switch then
// complete it. A new mapping needs a case here, or that end tag would have nothing to close.
void describe(std::ostream& out, const FilterParam& p) {
  const ParamRow& row = paramRow(p.module);
  switch (p.mapping) {
    case Mapping::Slider:
      // A range of 0 to 5 gets factor 5, so a stored 0.4 shows as 2. A range of -1 to 1 shows
      // percent instead, where a stored 0.75 reads 75 % and means 0.5.
      if (row.sliderMin == 0)
        slider(out, p, 0, row.sliderMax, row.sliderMax, row.precision);
      else
        slider(out, p, 0, 100, 100, 1, "%");
      break;
    case Mapping::Popup:
      list(out, p, popupItems(row));
      break;
    case Mapping::TimeUnit:
      list(out, p, {kTimeUnitNames, kTimeUnitNames + kTimeUnitItems});
      break;
    case Mapping::Checkbox:
      out << "    <parameter type=\"bool\" name=\"" << escaped(p.name) << "\" default=\""
          << number(defaultUnit(p)) << "\">\n";
      break;
    case Mapping::Color: {
      const Pixel8 c = defaultColor(p);
      char text[16];
      // The last two digits are a fixed, opaque alpha. The text needs 11 of the 16 bytes.
      std::snprintf(text, sizeof(text), "0x%02x%02x%02xff", c.red, c.green, c.blue);
      out << "    <parameter type=\"color\" name=\"" << escaped(p.name) << "\" default=\"" << text
          << "\">\n";
      break;
    }
    case Mapping::PointX:
    case Mapping::PointY:
      slider(out, p, 0, 100, 100, 1, "%");
      break;
    case Mapping::CurveCoordinate:
      // The unit square is shown in thousandths: a stored 0.25 reads 250.
      slider(out, p, 0, 1000, 1000, 0);
      break;
    case Mapping::FrameRate:
      slider(out, p, kMinFps, kFpsPerUnit, kFpsPerUnit, 3, " fps");
      break;
  }
  out << "      <name>" << escaped(p.name) << "</name>\n";
  out << "      <comment>" << escaped(p.explanation) << "</comment>\n";
  out << "    </parameter>\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tarnu-ink-kdenlive-xml OUT.xml\n";
    return 2;
  }
  // The text is complete before the output file is opened, which replaces anything already there.
  std::ostringstream out;
  out << "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n"
      << "<effect LC_NUMERIC=\"C\" tag=\"frei0r.tarnu_ink\" id=\"frei0r.tarnu_ink\">\n"
      << "    <name>Tarnu Ink</name>\n"
      << "    <description>GPU-accelerated fluid ink simulation. Set Frame Rate to the "
         "project's frame rate.</description>\n"
      << "    <author>Tarnu Tools</author>\n";
  for (const FilterParam& p : filterParams()) describe(out, p);
  out << "</effect>\n";
  std::ofstream file(argv[1], std::ios::binary);
  file << out.str();
  // Flushing here brings out a failed open as well as a failed write, before the exit code is
  // chosen.
  if (!file.flush()) {
    std::cerr << "tarnu-ink-kdenlive-xml: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
