#pragma once

// The PiPL resource: the property list a Windows host reads from the module file before loading
// it (kind, names, entry point, versions, global flags). Built from the constants global setup
// writes, at build time, by a small program that runs on the build machine (PiplWriter.cpp).

#include <cstdint>
#include <string>
#include <vector>

namespace tarnu {

// What the effect's PiPL says, as plain values.
struct PiplFields {
  std::string name;
  std::string category;
  std::string entryPoint;  // the Windows x64 entry point
  std::string matchName;
  uint16_t specMajor = 0;
  uint16_t specMinor = 0;
  uint32_t version = 0;  // packed as global setup's my_version
  uint32_t outFlags = 0;
  uint32_t outFlags2 = 0;
};

// The fields of this effect, from host/EffectIdentity.h.
PiplFields effectPiplFields();

// The resource data in the Windows layout: a 16-bit word 1, list version 0 and the property
// count, then each property as vendor, key, id 0, length and data padded to four bytes, all
// little-endian with the four-character codes stored in reverse. Throws std::invalid_argument
// for a text a Pascal string cannot hold.
std::vector<uint8_t> encodePipl(const PiplFields& fields);

}  // namespace tarnu
