/*
 * Reads the whole file into memory in the constructor, then answers each question by walking those
 * bytes. The headers give the section table, through which an RVA found in the file becomes a file
 * offset before anything is read there. A directory the file lacks gives an empty answer, while
 * broken headers, export tables or import lists also record a gtest failure, so the class belongs
 * inside a running test.
 */
#pragma once

// What a 64-bit Windows DLL declares, read from the file: machine, kind, exports, imported DLLs
// and resources. Enough of the PE format for the module's checks; any inconsistency is a test
// failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnu::windows {

class PeFile {
 public:
  // A file that cannot be opened leaves the image empty and so fails as one without a DOS header.
  explicit PeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    image_.assign(std::istreambuf_iterator<char>(file), {});
    ok_ = parseHeaders();
  }

  bool ok() const { return ok_; }
  uint16_t machine() const { return machine_; }
  uint16_t characteristics() const { return characteristics_; }
  uint16_t magic() const { return magic_; }

  std::set<std::string> exportedNames() const {
    std::set<std::string> names;
    const auto dir = directory(0);
    if (!dir) return names;
    const auto base = offset(*dir);
    // The comma drops fail()'s false and returns the set gathered so far.
    if (!base || !fits(*base, 40)) return fail("export directory"), names;
    // This counts names, not functions, so a function exported by ordinal alone is not listed.
    const uint32_t count = u32(*base + 24);
    const auto table = offset(u32(*base + 32));
    for (uint32_t i = 0; table && i < count; ++i) {
      if (!fits(*table + 4 * i, 4)) return fail("export name table"), names;
      if (auto name = offset(u32(*table + 4 * i))) names.insert(cString(*name));
    }
    return names;
  }

  std::set<std::string> importedDlls() const {
    std::set<std::string> dlls;
    const auto dir = directory(1);
    if (!dir) return dlls;
    auto at = offset(*dir);
    // The list carries no count: running off the file, or an RVA outside the sections, ends the
    // loop and reaches the failure below.
    for (; at && fits(*at, 20); *at += 20) {
      if (u32(*at + 12) == 0 && u32(*at + 16) == 0) return dlls;  // the closing null entry
      if (auto name = offset(u32(*at + 12))) dlls.insert(cString(*name));
    }
    fail("import directory");
    return dlls;
  }

  // The data of the resource whose type is the string typeName (as stored: resource compilers
  // upper-case it) and whose name is the number id; the first language.
  std::optional<std::vector<uint8_t>> resource(const std::string& typeName, uint16_t id) const {
    const auto dir = directory(2);
    const auto root = dir ? offset(*dir) : std::nullopt;
    if (!root) return std::nullopt;
    // The tree's levels are type, name and language. A set top bit marks a string in an entry's
    // name and a subdirectory in its offset; the low 31 bits count from the root, not from the
    // current directory.
    auto type = findEntry(*root, [&](uint32_t name) {
      return (name & 0x80000000u) != 0 && resourceName(*root + (name & 0x7FFFFFFFu)) == typeName;
    });
    if (!type || !(*type & 0x80000000u)) return std::nullopt;
    // An id has 16 bits, so it can never equal a string name, whose top bit is set.
    auto named =
        findEntry(*root + (*type & 0x7FFFFFFFu), [&](uint32_t name) { return name == id; });
    if (!named || !(*named & 0x80000000u)) return std::nullopt;
    auto language = findEntry(*root + (*named & 0x7FFFFFFFu), [](uint32_t) { return true; });
    if (!language || (*language & 0x80000000u)) return std::nullopt;
    const uint32_t entry = *root + *language;
    if (!fits(entry, 16)) return std::nullopt;
    // Unlike the tree's own offsets, the data's address is an RVA and needs the section table.
    const auto data = offset(u32(entry));
    const uint32_t size = u32(entry + 4);
    if (!data || !fits(*data, size)) return std::nullopt;
    return std::vector<uint8_t>(image_.begin() + *data, image_.begin() + *data + size);
  }

 private:
  struct Section {
    uint32_t rva, virtualSize, fileOffset, fileSize;
  };

  bool parseHeaders() {
    // The first 0x40 bytes must exist before the PE header's offset is read at 0x3C.
    if (image_.size() < 0x40 || u16(0) != 0x5A4D) return fail("no DOS header");
    pe_ = u32(0x3C);
    if (!fits(pe_, 24) || u32(pe_) != 0x00004550) return fail("no PE signature");
    machine_ = u16(pe_ + 4);
    const uint16_t sections = u16(pe_ + 6);
    const uint16_t optionalSize = u16(pe_ + 20);
    characteristics_ = u16(pe_ + 22);
    opt_ = pe_ + 24;
    // The 112 bytes take in the directory count at 108; the directories follow them.
    if (!fits(opt_, optionalSize) || optionalSize < 112) return fail("short optional header");
    magic_ = u16(opt_);
    if (magic_ != 0x20B) return fail("not PE32+");
    directories_ = u32(opt_ + 108);
    for (uint16_t i = 0; i < sections; ++i) {
      // The section table starts after the optional header's stated size, which varies with the
      // directories.
      const uint32_t at = opt_ + optionalSize + 40u * i;
      if (!fits(at, 40)) return fail("section table");
      sections_.push_back({u32(at + 12), u32(at + 8), u32(at + 20), u32(at + 16)});
    }
    return true;
  }

  bool fail(const char* what) const {
    ADD_FAILURE() << "PE file: " << what;
    return false;
  }
  // The sum is 64-bit, so 0xFFFFFFF0 + 0x20 exceeds the size instead of wrapping to 0x10.
  bool fits(uint64_t at, uint64_t n) const { return at + n <= image_.size(); }
  // Callers check the range first. The casts stop a byte such as 0x86 from being sign-extended
  // over the other.
  uint16_t u16(uint32_t at) const {
    return static_cast<uint16_t>(static_cast<uint8_t>(image_[at]) |
                                 static_cast<uint8_t>(image_[at + 1]) << 8);
  }
  uint32_t u32(uint32_t at) const { return uint32_t{u16(at)} | uint32_t{u16(at + 2)} << 16; }

  std::string cString(uint32_t at) const {
    std::string s;
    while (at < image_.size() && image_[at] != 0) s.push_back(image_[at++]);
    return s;
  }

  // The RVA of data directory index, when the file has it.
  std::optional<uint32_t> directory(uint32_t index) const {
    if (index >= directories_ || !fits(opt_ + 112 + 8 * index, 8)) return std::nullopt;
    const uint32_t rva = u32(opt_ + 112 + 8 * index);
    if (rva == 0) return std::nullopt;
    return rva;
  }

  // With rva 0x1000, fileOffset 0x400, fileSize 0x200 and virtualSize 0x500, 0x1010 gives 0x410,
  // but 0x1300 gives nothing: that tail exists only in memory.
  std::optional<uint32_t> offset(uint32_t rva) const {
    for (const Section& s : sections_) {
      if (rva >= s.rva && rva - s.rva < std::max(s.virtualSize, s.fileSize)) {
        if (rva - s.rva >= s.fileSize) return std::nullopt;
        return s.fileOffset + (rva - s.rva);
      }
    }
    return std::nullopt;
  }

  // The string is a 16-bit count followed by UTF-16 units, with no terminator.
  std::string resourceName(uint32_t at) const {
    if (!fits(at, 2)) return {};
    const uint16_t n = u16(at);
    std::string s;
    for (uint16_t i = 0; i < n && fits(at + 2 + 2 * i, 2); ++i) {
      const uint16_t c = u16(at + 2 + 2 * i);
      s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return s;
  }

  // The OffsetToData of the first entry of the directory at `at` whose name matches.
  template <class Match>
  std::optional<uint32_t> findEntry(uint32_t at, Match match) const {
    if (!fits(at, 16)) return std::nullopt;
    // Entries with string names and entries with ids are counted separately but lie in one array.
    const uint32_t count = uint32_t{u16(at + 12)} + u16(at + 14);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t entry = at + 16 + 8 * i;
      if (!fits(entry, 8)) return std::nullopt;
      if (match(u32(entry))) return u32(entry + 4);
    }
    return std::nullopt;
  }

  std::vector<char> image_;
  bool ok_ = false;
  uint32_t pe_ = 0, opt_ = 0, directories_ = 0;
  uint16_t machine_ = 0, characteristics_ = 0, magic_ = 0;
  std::vector<Section> sections_;
};

}  // namespace tarnu::windows
