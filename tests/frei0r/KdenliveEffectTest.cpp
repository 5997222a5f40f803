// The Kdenlive description the build writes: one entry per filter parameter, of the kind
// Kdenlive needs for it, with the filter's defaults and the popups' items.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>

#include "app/frei0r/FilterParams.h"

namespace {

using namespace tarnu;
using namespace tarnu::frei0r;

// A file that cannot be opened yields an empty string rather than an error, which is why the first
// test asserts that the text is not empty and prints the path.
std::string description() {
  std::ifstream in(TARNU_KDENLIVE_XML);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Item names are compared with the raw XML text, which is never parsed here, so they need the same
// escaping as in the file. The ampersand is the one character handled.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) out += c == '&' ? std::string("&amp;") : std::string(1, c);
  return out;
}

TEST(KdenliveEffect, DescribesEveryParameterOnceWithItsKindAndDefault) {
  const std::string xml = description();
  ASSERT_FALSE(xml.empty()) << TARNU_KDENLIVE_XML;
  EXPECT_NE(xml.find("tag=\"frei0r.tarnu_ink\""), std::string::npos);
  // The "re" delimiter is needed because the pattern itself contains )" and would end a plain raw
  // string. The groups are the type, the name and the default.
  const std::regex entry(R"re(<parameter type="(\w+)" name="([^"]+)" default="([^"]+)")re");
  std::map<std::string, std::pair<std::string, std::string>> found;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), entry); it != std::sregex_iterator();
       ++it)
    EXPECT_TRUE(found.emplace((*it)[2], std::pair{(*it)[1], (*it)[3]}).second) << (*it)[2];
  const auto& params = filterParams();
  // Names were inserted uniquely above, so equal sizes plus a successful lookup of each parameter
  // leave no room for an extra or missing entry.
  EXPECT_EQ(found.size(), params.size());
  for (const FilterParam& p : params) {
    const auto it = found.find(p.name);
    ASSERT_NE(it, found.end()) << p.name;
    const std::string& kind = it->second.first;
    switch (p.mapping) {
      case Mapping::Popup:
      case Mapping::TimeUnit:
        EXPECT_EQ(kind, "list") << p.name;
        break;
      case Mapping::Checkbox:
        EXPECT_EQ(kind, "bool") << p.name;
        break;
      case Mapping::Color: {
        EXPECT_EQ(kind, "color") << p.name;
        const Pixel8 c = defaultColor(p);
        char hex[16];
        std::snprintf(hex, sizeof(hex), "0x%02x%02x%02xff", c.red, c.green, c.blue);
        EXPECT_EQ(it->second.second, hex) << p.name;
        // A colour's default is a hex string with opaque alpha, already compared as text, so it
        // skips the numeric check after the switch.
        continue;
      }
      case Mapping::FrameRate:
        EXPECT_EQ(kind, "constant") << p.name;
        break;
      default:
        EXPECT_EQ(kind, "animated") << p.name;
    }
    EXPECT_NEAR(std::stod(it->second.second), defaultUnit(p), 1e-9) << p.name;
  }
}

TEST(KdenliveEffect, PopupsShowTheirItemsAtTheirValues) {
  const std::string xml = description();
  for (const ParamIndex index : {kParamPreset, kParamCompositeMode, kParamGridResolution}) {
    const ParamRow& row = paramRow(index);
    std::string items, values;
    for (int32_t i = 1; i <= row.itemCount; ++i) {
      char v[32];
      // The text is searched for literally, so the digits must match the file's: 2/3 has to read
      // 0.6666666667.
      std::snprintf(v, sizeof(v), "%.10g", popupUnit(row.itemCount, i));
      // The comma operator puts both separators under the one condition: commas between names,
      // semicolons between values.
      if (i > 1) items += ',', values += ';';
      items += escaped(popupItemName(row, i));
      values += v;
    }
    // Values and names are matched as one piece, line break and indentation included, so a change
    // in the file's layout fails this test too.
    EXPECT_NE(xml.find("paramlist=\"" + values + "\">\n      <paramlistdisplay>" + items +
                       "</paramlistdisplay>"),
              std::string::npos)
        << paramName(row);
  }
}

}  // namespace
