#pragma once

// The PiPL resource of a Windows effect module, as the host reads it: a 2-byte word, the list's
// version and its property count, then properties of vendor, key, id, length and data padded to
// four bytes. Integers are little-endian and four-character codes are stored reversed, so 'kind'
// is the bytes "dnik". Parsed here without Windows so that it is tested everywhere.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnu::hostkit {

struct PiplProperty {
  std::string vendor;  // four characters in reading order, e.g. "8BIM"
  std::string key;     // e.g. "8664"
  std::uint32_t id = 0;
  std::vector<unsigned char> data;  // length bytes, without the padding
};

// Throws HostError naming what is wrong when the bytes end inside the header or a property, or
// when the count says more properties than the bytes hold.
std::vector<PiplProperty> parsePipl(const unsigned char* bytes, std::size_t size);

// The 64-bit Windows entry point's name: the C string of the "8664" property. Throws HostError
// when the resource is malformed, has no such property, or its string is empty or unterminated.
std::string piplEntryPoint(const unsigned char* bytes, std::size_t size);

}  // namespace tarnu::hostkit
