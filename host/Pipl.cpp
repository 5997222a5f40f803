/*
 * The effect's identity is encoded as the bytes of a Windows PiPL resource. effectPiplFields
 * gathers the shared constants, and encodePipl turns each into property data through the small
 * helpers and hands it to PiplBuilder. The builder appends properties in call order and counts
 * them, and finish puts the list header in front.
 */
#include "host/Pipl.h"

#include <algorithm>
#include <stdexcept>

#include "host/EffectIdentity.h"

namespace tarnu {

PiplFields effectPiplFields() {
  PiplFields f;
  f.name = kEffectDisplayName;
  f.category = kEffectCategory;
  f.entryPoint = kEntryPointName;
  f.matchName = kEffectMatchName;
  f.specMajor = kSpecMajorVersion;
  f.specMinor = kSpecMinorVersion;
  f.version = kEffectVersion;
  f.outFlags = static_cast<uint32_t>(kGlobalOutFlags);
  f.outFlags2 = static_cast<uint32_t>(kGlobalOutFlags2);
  return f;
}

namespace {

// The host reads the list as the big-endian values a Mac resource holds, each stored here as
// its little-endian image: a four-character code therefore lands reversed.
class PiplBuilder {
 public:
  void word16(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
  }
  void word32(uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(v >> shift));
  }
  // The array type admits only four characters and their terminator. "8BIM" is stored as M, I, B,
  // 8.
  void code(const char (&c)[5]) {
    for (int i = 3; i >= 0; --i) bytes_.push_back(static_cast<uint8_t>(c[i]));
  }

  // One property; the length field counts the padding, as Windows resource compilers write it.
  void property(const char (&key)[5], const std::vector<uint8_t>& data) {
    std::vector<uint8_t> padded = data;
    // Rounds up to a multiple of four with zero bytes: 5 bytes become (5 + 3) & ~3 = 8, and 8 stay
    // 8. With the 16 bytes of signature, key, id and length, each property keeps the list's
    // four-byte step.
    padded.resize((data.size() + 3) & ~std::size_t{3}, 0);
    code("8BIM");
    code(key);
    word32(0);
    word32(static_cast<uint32_t>(padded.size()));
    bytes_.insert(bytes_.end(), padded.begin(), padded.end());
    ++count_;
  }

  // The count is known only after the last property, so the header is built separately and the
  // properties are copied behind its 10 bytes.
  std::vector<uint8_t> finish() {
    PiplBuilder head;
    head.word16(1);  // reserved word of the Windows layout
    head.word32(0);  // list version
    head.word32(count_);
    head.bytes_.insert(head.bytes_.end(), bytes_.begin(), bytes_.end());
    return head.bytes_;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t count_ = 0;
};

// One length byte comes before the text, so 255 is the longest it can state. A longer text throws,
// as a cut match name would be a different identity. "ABC" becomes 3, A, B, C, with no terminator.
std::vector<uint8_t> pascal(const std::string& text) {
  if (text.size() > 255) throw std::invalid_argument("PiPL text longer than 255 bytes: " + text);
  std::vector<uint8_t> out(text.size() + 1);
  out[0] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), out.begin() + 1);
  return out;
}

std::vector<uint8_t> codeData(const char (&c)[5]) {
  return {static_cast<uint8_t>(c[3]), static_cast<uint8_t>(c[2]), static_cast<uint8_t>(c[1]),
          static_cast<uint8_t>(c[0])};
}

std::vector<uint8_t> cString(const std::string& text) {
  std::vector<uint8_t> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

std::vector<uint8_t> le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// The major number comes first, each half low byte first: 13 and 28 give 13, 0, 28, 0.
std::vector<uint8_t> versionPair(uint16_t major, uint16_t minor) {
  return {static_cast<uint8_t>(major), static_cast<uint8_t>(major >> 8),
          static_cast<uint8_t>(minor), static_cast<uint8_t>(minor >> 8)};
}

}  // namespace

std::vector<uint8_t> encodePipl(const PiplFields& fields) {
  PiplBuilder b;
  b.property("kind", codeData("eFKT"));  // an effect
  b.property("name", pascal(fields.name));
  b.property("catg", pascal(fields.category));
  // The 64-bit Windows entry point, which the host looks up by name. It must equal the exported
  // function's name, which extern "C" keeps undecorated.
  b.property("8664", cString(fields.entryPoint));
  b.property("ePVR", versionPair(2, 0));  // the resource format's own version
  b.property("eSVR", versionPair(fields.specMajor, fields.specMinor));
  b.property("eVER", le32(fields.version));
  b.property("eINF", le32(0));
  // Both flag words must equal what globalSetup reports at run time.
  b.property("eGLO", le32(fields.outFlags));
  b.property("eGL2", le32(fields.outFlags2));
  b.property("eMNA", pascal(fields.matchName));
  b.property("aeFL", le32(0));
  return b.finish();
}

}  // namespace tarnu
