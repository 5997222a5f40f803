// The kernel image embedded in the module: the ELF section .nv_fatbin holds fat-binary
// containers (magic 0xBA55ED50, 16-byte header, then the size of its entries), and each entry
// starts with a header giving its kind (1 PTX, 2 ELF), the header size, the payload size and
// the sm number of the code.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct FatbinEntry {
  int kind;  // 1 PTX, 2 ELF
  int arch;  // 75 for sm_75 / compute_75
  bool compressed;
  bool operator==(const FatbinEntry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const FatbinEntry& e) {
  return os << (e.kind == 1   ? "PTX "
                : e.kind == 2 ? "ELF "
                              : "kind? ")
            << e.arch << (e.compressed ? " compressed" : "");
}

template <class T>
T read_at(const std::vector<unsigned char>& b, std::size_t at) {
  T v{};
  if (at + sizeof(T) <= b.size()) std::memcpy(&v, b.data() + at, sizeof(T));
  return v;
}

// The bytes of one section of a 64-bit little-endian ELF file, empty when it has none.
std::vector<unsigned char> elf_section(const std::vector<unsigned char>& file,
                                       const std::string& wanted) {
  if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
      file[EI_CLASS] != ELFCLASS64)
    return {};
  const auto eh = read_at<Elf64_Ehdr>(file, 0);
  const auto names = read_at<Elf64_Shdr>(file, eh.e_shoff + eh.e_shstrndx * eh.e_shentsize);
  for (int i = 0; i < eh.e_shnum; ++i) {
    const auto sh = read_at<Elf64_Shdr>(file, eh.e_shoff + i * eh.e_shentsize);
    const std::size_t name_at = names.sh_offset + sh.sh_name;
    if (name_at >= file.size()) continue;
    const char* name = reinterpret_cast<const char*>(file.data() + name_at);
    if (wanted == std::string(name, strnlen(name, file.size() - name_at)) &&
        sh.sh_offset + sh.sh_size <= file.size())
      return std::vector<unsigned char>(file.begin() + sh.sh_offset,
                                        file.begin() + sh.sh_offset + sh.sh_size);
  }
  return {};
}

std::vector<FatbinEntry> fatbin_entries(const std::vector<unsigned char>& section) {
  constexpr uint32_t kMagic = 0xBA55ED50;
  std::vector<FatbinEntry> entries;
  std::size_t at = 0;
  while (at + 16 <= section.size() && read_at<uint32_t>(section, at) == kMagic) {
    const std::size_t header = read_at<uint16_t>(section, at + 6);
    const std::size_t end = at + header + read_at<uint64_t>(section, at + 8);
    std::size_t e = at + header;
    while (e + 64 <= end && e + 64 <= section.size()) {
      const int kind = read_at<uint16_t>(section, e);
      const std::size_t entry_header = read_at<uint32_t>(section, e + 4);
      const std::size_t payload = read_at<uint64_t>(section, e + 8);
      const int arch = static_cast<int>(read_at<uint32_t>(section, e + 28));
      // The size before compression; zero for a payload stored as it is.
      const uint64_t uncompressed = read_at<uint64_t>(section, e + 56);
      entries.push_back({kind, arch, uncompressed != 0});
      if (entry_header == 0) break;
      e += entry_header + payload;
    }
    at = (end + 7) & ~std::size_t{7};
  }
  return entries;
}

std::vector<unsigned char> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

TEST(Fatbin, HoldsMachineCodeForThreeArchitecturesAndPtxForNewerDevices) {
  const std::vector<unsigned char> file = read_file(TARNU_FATBIN_MODULE);
  ASSERT_FALSE(file.empty()) << TARNU_FATBIN_MODULE;
  const std::vector<unsigned char> section = elf_section(file, ".nv_fatbin");
  ASSERT_FALSE(section.empty()) << "no .nv_fatbin section";
#if defined(TARNU_FATBIN_FROM_NVCC)
  const bool ptx_compressed = true;
#else
  const bool ptx_compressed = false;  // the stand-in image of a build without nvcc
#endif
  const std::vector<FatbinEntry> expected = {
      {2, 75, false}, {2, 86, false}, {1, 89, ptx_compressed}, {2, 89, false}};
  EXPECT_EQ(fatbin_entries(section), expected);
}

// The module loads on a machine without CUDA: it needs no CUDA library, and opens the driver
// only when a render or the About command probes for it.
TEST(Fatbin, TheModuleLinksNoCudaLibrary) {
  void* module = dlopen(TARNU_FATBIN_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  std::vector<std::string> cuda_objects;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.find("libcuda") != std::string::npos || name.find("libnv") != std::string::npos)
          static_cast<std::vector<std::string>*>(out)->push_back(name);
        return 0;
      },
      &cuda_objects);
  EXPECT_EQ(cuda_objects, std::vector<std::string>{});
  const auto* value = static_cast<const int*>(dlsym(module, "NvOptimusEnablementCuda"));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 1);
  // The image and the driver's names stay inside the module.
  EXPECT_EQ(dlsym(module, "tarnu_kernel_image"), nullptr);
  EXPECT_EQ(dlsym(module, "cuLaunchKernel"), nullptr);
  // Left loaded, as a host keeps it: its OpenMP runtime is not made to be unloaded.
}

// The walker itself, on a container built by hand.
TEST(Fatbin, WalksEveryEntryOfEveryContainer) {
  std::vector<unsigned char> s;
  auto put = [&s](auto v) {
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    s.insert(s.end(), p, p + sizeof v);
  };
  auto entry = [&](uint16_t kind, uint32_t arch, uint64_t payload, uint64_t uncompressed) {
    const std::size_t start = s.size();
    put(kind);
    put(uint16_t{0x0101});
    put(uint32_t{72});
    put(payload);
    s.resize(start + 28, 0);
    put(arch);
    s.resize(start + 56, 0);
    put(uncompressed);
    s.resize(start + 72 + payload, 0xAB);
  };
  for (int container = 0; container < 2; ++container) {
    const std::size_t start = s.size();
    put(uint32_t{0xBA55ED50});
    put(uint16_t{1});
    put(uint16_t{16});
    put(uint64_t{0});
    entry(2, 61 + container, 13, 0);
    entry(1, 70, 40, 300);
    const uint64_t size = s.size() - start - 16;
    std::memcpy(s.data() + start + 8, &size, sizeof size);
    s.resize((s.size() + 7) & ~std::size_t{7}, 0);
  }
  const std::vector<FatbinEntry> expected = {
      {2, 61, false}, {1, 70, true}, {2, 62, false}, {1, 70, true}};
  EXPECT_EQ(fatbin_entries(s), expected);
}

}  // namespace
