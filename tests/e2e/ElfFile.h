/*
 * Reads a shared object as plain bytes, without loading it, and walks its section headers to
 * collect the names it defines and the libraries it needs.
 */
#pragma once

// What the dynamic section of a 64-bit ELF shared object declares, read from the file.

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace tarnu::e2e {

struct DynamicInfo {
  std::set<std::string> definedSymbols;  // defined in .dynsym, whatever their binding
  std::set<std::string> needed;          // DT_NEEDED libraries
};

inline DynamicInfo readDynamicInfo(const char* path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> image{std::istreambuf_iterator<char>(file), {}};
  DynamicInfo info;
  Elf64_Ehdr header;
  // A file that cannot be opened gives an empty image and ends here: the test is marked failed,
  // and the caller gets empty sets.
  if (image.size() < sizeof header) {
    ADD_FAILURE() << path << " is too short for an ELF header";
    return info;
  }
  std::memcpy(&header, image.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    ADD_FAILURE() << path << " is not a 64-bit ELF file";
    return info;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  // Copied out because the byte buffer promises no alignment for ELF structures.
  for (std::size_t i = 0; i < sections.size(); ++i)
    std::memcpy(&sections[i], image.data() + header.e_shoff + i * header.e_shentsize,
                sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& section : sections) {
    // For both section types read below, sh_link is the index of the string table their name
    // offsets point into.
    const char* strings = image.data() + sections.at(section.sh_link).sh_offset;
    if (section.sh_type == SHT_DYNSYM) {
      // Entry 0 is the reserved null symbol: a 72-byte section holds three 24-byte entries, of
      // which 1 and 2 are read.
      for (std::size_t k = 1; k < section.sh_size / sizeof(Elf64_Sym); ++k) {
        Elf64_Sym symbol;
        std::memcpy(&symbol, image.data() + section.sh_offset + k * sizeof symbol, sizeof symbol);
        if (symbol.st_shndx != SHN_UNDEF) info.definedSymbols.insert(strings + symbol.st_name);
      }
    } else if (section.sh_type == SHT_DYNAMIC) {
      for (std::size_t k = 0; k < section.sh_size / sizeof(Elf64_Dyn); ++k) {
        Elf64_Dyn entry;
        std::memcpy(&entry, image.data() + section.sh_offset + k * sizeof entry, sizeof entry);
        // DT_NULL ends the array, even if the section has room for more entries.
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_NEEDED) info.needed.insert(strings + entry.d_un.d_val);
      }
    }
  }
  return info;
}

}  // namespace tarnu::e2e
