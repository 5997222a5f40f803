/*
 * Walks a PiPL resource from front to back into a list of owned properties, then picks the entry
 * point's name out of that list. Each length is compared with the bytes still left before the
 * cursor moves past it, so the cursor stays within size and the subtraction size - at cannot wrap.
 * The lookup parses the whole list first, so a malformed property fails it even when it comes
 * after the one wanted.
 */
#include "app/hostkit/Pipl.h"

#include <algorithm>

#include "app/hostkit/HostError.h"

namespace tarnu::hostkit {

namespace {

constexpr std::size_t kHeaderSize = 10;    // word, version, count
constexpr std::size_t kPropertyHead = 16;  // vendor, key, id, length

// Put together from single bytes, so neither the machine's byte order nor the alignment of p
// matters.
std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// The stored bytes "MIB8" come out as "8BIM".
std::string fourCC(const unsigned char* p) {
  return {char(p[3]), char(p[2]), char(p[1]), char(p[0])};
}

}  // namespace

std::vector<PiplProperty> parsePipl(const unsigned char* bytes, std::size_t size) {
  if (size < kHeaderSize) throw HostError("the PiPL resource is shorter than its header");
  const std::uint32_t count = le32(bytes + 6);
  // Each property takes at least its 16-byte head, so a larger count cannot be true.
  if (count > (size - kHeaderSize) / kPropertyHead)
    throw HostError("the PiPL resource claims " + std::to_string(count) +
                    " properties, more than its " + std::to_string(size) + " bytes hold");
  std::vector<PiplProperty> properties;
  std::size_t at = kHeaderSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (size - at < kPropertyHead)
      throw HostError("the PiPL resource ends inside property " + std::to_string(i + 1) + " of " +
                      std::to_string(count));
    PiplProperty property;
    property.vendor = fourCC(bytes + at);
    property.key = fourCC(bytes + at + 4);
    property.id = le32(bytes + at + 8);
    const std::uint32_t length = le32(bytes + at + 12);
    at += kPropertyHead;
    // Compared with what is left rather than as at + length, a sum that could wrap where size_t
    // has 32 bits.
    if (length > size - at)
      throw HostError("the PiPL resource's '" + property.key + "' property runs past its end");
    // A length of 5 puts 5 bytes in data, while the cursor then moves on by 8.
    property.data.assign(bytes + at, bytes + at + length);
    // The last property's padding may be left out.
    at += std::min<std::size_t>((std::size_t(length) + 3) & ~std::size_t{3}, size - at);
    properties.push_back(std::move(property));
  }
  return properties;
}

std::string piplEntryPoint(const unsigned char* bytes, std::size_t size) {
  for (const PiplProperty& property : parsePipl(bytes, size)) {
    // The first property that matches decides; a second one would not be looked at.
    if (property.vendor != "8BIM" || property.key != "8664") continue;
    const auto end = std::find(property.data.begin(), property.data.end(), '\0');
    if (end == property.data.end())
      throw HostError("the PiPL resource's entry point name is not a terminated string");
    if (end == property.data.begin())
      throw HostError("the PiPL resource's entry point name is empty");
    return std::string(property.data.begin(), end);
  }
  throw HostError("the PiPL resource names no 64-bit Windows entry point ('8664')");
}

}  // namespace tarnu::hostkit
