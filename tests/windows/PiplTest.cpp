// The PiPL encoder: the Windows byte layout, property by property, and the fields it is given
// for this effect against what the built module answers at global setup.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/hostkit/EffectInstance.h"
#include "app/hostkit/Host.h"
#include "app/hostkit/Module.h"
#include "host/Pipl.h"

namespace tarnu::windows {
namespace {

using namespace std::string_literals;

std::string bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// One property as the resource holds it: vendor and key reversed, id 0, little-endian length.
std::string property(const std::string& reversedKey, char length, const std::string& data) {
  return "MIB8"s + reversedKey + "\0\0\0\0"s + length + "\0\0\0"s + data;
}

TEST(PiplEncoder, WritesTheWindowsLayoutOfTheEffectsTwelveProperties) {
  PiplFields f;
  f.name = "Tarnu Ink";
  f.category = "Tarnu Tools";
  f.entryPoint = "EffectMain";
  f.matchName = "Tarnu Ink";
  f.specMajor = 13;
  f.specMinor = 28;
  f.version = 0x80606;
  f.outFlags = 0x06008004;
  f.outFlags2 = 0x08000000;
  const std::string expected =
      "\x01\x00"
      "\x00\x00\x00\x00"
      "\x0C\x00\x00\x00"s +
      property("dnik", 4, "TKFe") + property("eman", 12, "\x09Tarnu Ink\0\0"s) +
      property("gtac", 12, "\x0BTarnu Tools") + property("4668", 12, "EffectMain\0\0"s) +
      property("RVPe", 4, "\x02\0\0\0"s) + property("RVSe", 4, "\x0D\0\x1C\0"s) +
      property("REVe", 4, "\x06\x06\x08\0"s) + property("FNIe", 4, "\0\0\0\0"s) +
      property("OLGe", 4, "\x04\x80\x00\x06"s) + property("2LGe", 4, "\0\0\0\x08"s) +
      property("ANMe", 12, "\x09Tarnu Ink\0\0"s) + property("LFea", 4, "\0\0\0\0"s);
  ASSERT_EQ(expected.size(), 282u);
  const std::string actual = bytes(encodePipl(f));
  EXPECT_EQ(actual.size(), 282u);
  // Where the layout puts the name, the entry point and the last property.
  EXPECT_EQ(actual.substr(0x1E, 4), "MIB8");
  EXPECT_EQ(actual.substr(0x56 + 16, 10), "EffectMain");
  EXPECT_EQ(actual.substr(0x106 + 4, 4), "LFea");
  EXPECT_EQ(actual, expected);
}

TEST(PiplEncoder, PadsEachTextToFourBytesAndCountsThePadding) {
  struct Case {
    std::string name;
    char paddedLength;  // a Pascal string: one length byte before the text
  };
  for (const Case& c : std::vector<Case>{{"", 4}, {"abc", 4}, {"abcd", 8}, {"abcdefg", 8}}) {
    PiplFields f;
    f.name = c.name;
    const std::string pipl = bytes(encodePipl(f));
    const std::string name = pipl.substr(10 + 20, 16 + c.paddedLength);
    EXPECT_EQ(name, property("eman", c.paddedLength,
                             static_cast<char>(c.name.size()) + c.name +
                                 std::string(c.paddedLength - 1 - c.name.size(), '\0')))
        << "name '" << c.name << "'";
  }
}

TEST(PiplEncoder, RefusesATextAPascalStringCannotHold) {
  PiplFields f;
  f.category = std::string(256, 'x');
  EXPECT_THROW(encodePipl(f), std::invalid_argument);
  f.category = std::string(255, 'x');
  EXPECT_NO_THROW(encodePipl(f));
}

TEST(PiplFields, AreWhatTheBuiltModuleAnswersAtGlobalSetup) {
  hostkit::Host host;
  hostkit::EffectInstance fx(host, hostkit::Module::load(TARNU_MODULE_PATH));
  ASSERT_EQ(fx.globalSetup(), PF_Err_NONE);
  const PiplFields f = effectPiplFields();
  EXPECT_EQ(f.version, fx.version());
  EXPECT_EQ(f.outFlags, static_cast<uint32_t>(fx.outFlags()));
  EXPECT_EQ(f.outFlags2, static_cast<uint32_t>(fx.outFlags2()));
  EXPECT_EQ(f.entryPoint, "EffectMain");
  EXPECT_EQ(f.name, "Tarnu Ink");
  EXPECT_EQ(f.matchName, "Tarnu Ink");
  EXPECT_EQ(f.category, "Tarnu Tools");
  EXPECT_EQ(fx.version(), 0x80606u);
}

}  // namespace
}  // namespace tarnu::windows
