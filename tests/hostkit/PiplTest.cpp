/*
 * Checks the parsing of PiPL resources against byte strings built here, so the parser is not
 * tested with its own output. PiplBuilder appends properties and keeps the header's count current,
 * effectPipl assembles a complete resource, and the tests either read it back or damage it in one
 * chosen way. A refused resource is recognised by the text of the HostError, which errorOf
 * returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/hostkit/HostError.h"
#include "app/hostkit/Pipl.h"

namespace tarnu::hostkit {
namespace {

using Bytes = std::vector<unsigned char>;

// Builds a resource as a Windows resource compiler stores it: integers little-endian, codes
// reversed, data padded to four bytes (the length counting the padding, as the host's own
// examples do).
struct PiplBuilder {
  // The ten header bytes. The property count occupies the last four, from offset 6, and starts at
  // zero.
  Bytes bytes = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::uint32_t count = 0;

  void le32(std::uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<unsigned char>(v >> (8 * k)));
  }
  void code(const char* c) {
    for (int k = 3; k >= 0; --k) bytes.push_back(static_cast<unsigned char>(c[k]));
  }
  PiplBuilder& property(const char* key, Bytes data, const char* vendor = "8BIM") {
    // Rounds up to a multiple of four with zero bytes: 11 becomes 12, while 4 stays 4.
    data.resize((data.size() + 3) & ~std::size_t{3});
    code(vendor);
    code(key);
    le32(0);
    le32(std::uint32_t(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    ++count;
    // Rewritten after each property, so bytes is a complete resource at any moment and can be
    // copied out without a closing step.
    for (int k = 0; k < 4; ++k) bytes[6 + k] = static_cast<unsigned char>(count >> (8 * k));
    return *this;
  }
  PiplBuilder& cString(const char* key, const std::string& text) {
    Bytes data(text.begin(), text.end());
    data.push_back(0);
    return property(key, data);
  }
  // The length goes into one byte, so the text must not exceed 255 characters. "Tarnu Ink" takes 1
  // + 9 bytes, padded to 12.
  PiplBuilder& pascal(const char* key, const std::string& text) {
    Bytes data = {static_cast<unsigned char>(text.size())};
    data.insert(data.end(), text.begin(), text.end());
    return property(key, data);
  }
};

// The effect's own resource: kind, name, category, entry point, version and flags.
PiplBuilder effectPipl() {
  PiplBuilder b;
  b.property("kind", {'T', 'K', 'F', 'e'})
      .pascal("name", "Tarnu Ink")
      .pascal("catg", "Tarnu Tools")
      .cString("8664", "EffectMain")
      .property("eVER", {0x06, 0x06, 0x08, 0x00})
      .property("eGLO", {0x04, 0x80, 0x00, 0x06});
  return b;
}

// Empty when an entry point was found; only HostError is caught.
std::string errorOf(const Bytes& bytes) {
  try {
    piplEntryPoint(bytes.data(), bytes.size());
  } catch (const HostError& e) {
    return e.what();
  }
  return "";
}

TEST(PiplTest, PropertiesReadBackInOrderWithCodesInReadingOrder) {
  const Bytes bytes = effectPipl().bytes;
  // The layout's own arithmetic: 10 header bytes, then 16 + padded data per property.
  ASSERT_EQ(bytes.size(), 10u + 6 * 16 + 4 + 12 + 12 + 12 + 4 + 4);
  const std::vector<PiplProperty> properties = parsePipl(bytes.data(), bytes.size());
  ASSERT_EQ(properties.size(), 6u);
  std::vector<std::string> keys;
  for (const PiplProperty& p : properties) {
    EXPECT_EQ(p.vendor, "8BIM");
    keys.push_back(p.key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "name", "catg", "8664", "eVER", "eGLO"}));
  EXPECT_EQ(properties[0].data, (Bytes{'T', 'K', 'F', 'e'}));
  EXPECT_EQ(properties[4].data, (Bytes{0x06, 0x06, 0x08, 0x00}));
  EXPECT_EQ(piplEntryPoint(bytes.data(), bytes.size()), "EffectMain");
}

TEST(PiplTest, EntryPointIsFoundOrItsAbsenceNamed) {
  auto cut = [](Bytes b, std::size_t drop) {
    b.resize(b.size() - drop);
    return b;
  };
  // Changes just the lowest byte of the count, which is enough for values up to 255.
  auto withCount = [](Bytes b, unsigned char count) {
    b[6] = count;
    return b;
  };
  PiplBuilder otherName;
  otherName.pascal("name", "X").cString("8664", "PluginMain_64");
  PiplBuilder noEntry;
  noEntry.pascal("name", "X").cString("wx86", "EffectMain");
  PiplBuilder otherVendor;
  otherVendor.property("8664", {'E', 0, 0, 0}, "ABCD");
  PiplBuilder unterminated;
  unterminated.property("8664", {'E', 'f', 'f', 'e'});
  PiplBuilder empty;
  empty.cString("8664", "");
  // The last property's padding may be missing; its data may not.
  PiplBuilder unpadded;
  unpadded.property("8664", {'M', 0});
  Bytes unpaddedBytes = unpadded.bytes;
  // The length field follows the vendor, the key and a zero word, four bytes each, after the
  // 10-byte header. It drops from 4 to 2, and the two padding bytes are then cut off.
  unpaddedBytes[10 + 12] = 2;
  unpaddedBytes.resize(unpaddedBytes.size() - 2);

  struct Case {
    const char* name;
    Bytes bytes;
    std::string entry;   // when found
    std::string reason;  // when refused
  };
  // The cuts are measured on the layout. The effect's resource has 154 bytes and its fifth
  // property starts at 114, so dropping 34 leaves 120, inside that property's 16-byte head.
  // Dropping 8 from the other resource leaves 54 of 62 bytes, inside the entry name that starts at
  // 46. A count of 3 stops just before the fourth property, which holds the entry.
  const std::vector<Case> cases = {
      {"the effect's resource", effectPipl().bytes, "EffectMain", ""},
      {"another entry name", otherName.bytes, "PluginMain_64", ""},
      {"unpadded last property", unpaddedBytes, "M", ""},
      {"no header", Bytes{1, 0, 0, 0}, "", "shorter than its header"},
      {"cut inside a property head", cut(effectPipl().bytes, 34), "",
       "ends inside property 5 of 6"},
      {"cut inside the entry's data", cut(otherName.bytes, 8), "", "'8664' property runs past"},
      {"a count larger than the bytes hold", withCount(effectPipl().bytes, 200), "",
       "claims 200 properties"},
      {"a count one too large", withCount(effectPipl().bytes, 7), "",
       "ends inside property 7 of 7"},
      {"a count too small to reach the entry", withCount(effectPipl().bytes, 3), "",
       "names no 64-bit Windows entry point"},
      {"only a 32-bit entry", noEntry.bytes, "", "names no 64-bit Windows entry point"},
      {"another vendor's 8664", otherVendor.bytes, "", "names no 64-bit Windows entry point"},
      {"an unterminated name", unterminated.bytes, "", "not a terminated string"},
      {"an empty name", empty.bytes, "", "is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = errorOf(c.bytes);
    // An empty reason marks a case that must succeed; only then is the entry compared.
    if (c.reason.empty()) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(piplEntryPoint(c.bytes.data(), c.bytes.size()), c.entry);
    } else {
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace tarnu::hostkit
