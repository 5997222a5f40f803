// Loads an effect module the way the host does on Windows: LoadLibrary, the PiPL resource
// 16000, the entry point named there, then global setup and About with zeroed records and an
// ANSI suite. Prints one line per check and exits 0 only when every check holds.
//
//   aex-loader TarnuInk.aex

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/ae/EffectApi.h"
#include "platform/ae/EffectSuites.h"

namespace {

// Shared by check and main. A failed check only raises this count and the run goes on, so one run
// can report several mismatches; main turns the count into the exit code at the end.
int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

// Assembles the value byte by byte, so p needs no alignment, but four bytes must be readable
// there.
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Keys as written in the resource (reversed four-character codes), mapped to their data.
std::map<std::string, std::vector<uint8_t>> readProperties(const uint8_t* data, size_t size) {
  std::map<std::string, std::vector<uint8_t>> props;
  // The size test comes first so that the header reads stay in bounds: two bytes, a four-byte
  // version and a four-byte count, with the first property at offset 10.
  if (size < 10 || data[0] != 1 || data[1] != 0 || le32(data + 2) != 0) {
    check(false, "PiPL header: word 1 and list version 0");
    return props;
  }
  const uint32_t count = le32(data + 6);
  size_t at = 10;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < 16 || std::memcmp(data + at, "MIB8", 4) != 0) {
      check(false, "PiPL property " + std::to_string(i) + " lies inside the resource");
      return props;
    }
    // A property is four vendor bytes, four key bytes, four bytes not examined here, the data
    // length at offset 12 and the data from 16.
    const uint32_t length = le32(data + at + 12);
    if (length > size - at - 16) {
      check(false, "PiPL property " + std::to_string(i) + " length");
      return props;
    }
    // The data is copied, and a repeated key replaces the earlier entry, which lowers the number
    // of properties main counts.
    props[std::string(reinterpret_cast<const char*>(data + at + 4), 4)] =
        std::vector<uint8_t>(data + at + 16, data + at + 16 + length);
    at += 16 + ((length + 3u) & ~3u);
  }
  check(at == size, "PiPL walk ends at the end of the resource");
  return props;
}

// The first byte is the text length, and bytes after the text are ignored. {3,'a','b','c'} gives
// "abc"; a length byte of 4 there would need five bytes and gives an empty string.
std::string pascalText(const std::vector<uint8_t>& v) {
  if (v.empty() || v[0] + 1u > v.size()) return {};
  return std::string(v.begin() + 1, v.begin() + 1 + v[0]);
}

uint32_t word(const std::vector<uint8_t>& v) { return v.size() >= 4 ? le32(v.data()) : ~0u; }

A_long ansiSprintf(A_char* buffer, const A_char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsprintf(buffer, format, args);
  va_end(args);
  return n;
}

// Only sprintf is set; the other members stay null, so the module can call nothing else from this
// suite here.
const PF_ANSICallbacksSuite1 ansiSuite = [] {
  PF_ANSICallbacksSuite1 s{};
  s.sprintf = &ansiSprintf;
  return s;
}();

// Exactly one name and version is served; any other request gets a null suite and a nonzero
// result. The suite is static, so releasing it has nothing to do.
SPErr acquireSuite(const char* name, A_long version, const void** suite) {
  if (std::strcmp(name, kPFANSISuite) == 0 && version == kPFANSISuiteVersion1) {
    *suite = &ansiSuite;
    return 0;
  }
  *suite = nullptr;
  return 1;
}

SPErr releaseSuite(const char*, A_long) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: aex-loader MODULE.aex\n");
    return 2;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  if (module == nullptr) {
    std::printf("FAIL LoadLibrary(%s): error %lu\n", argv[1], GetLastError());
    return 1;
  }
  HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(16000), "PiPL");
  HGLOBAL loaded = info ? LoadResource(module, info) : nullptr;
  const auto* pipl = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
  check(pipl != nullptr, "PiPL resource 16000 found");
  if (pipl == nullptr) return 1;
  auto props = readProperties(pipl, SizeofResource(module, info));
  // Must run before the props[...] lookups below, because operator[] inserts an empty entry for a
  // missing key and would change the size.
  check(props.size() == 12, "PiPL holds 12 properties");

  // The key is 8664 reversed. The data is zero-padded, so the name stops at the first zero:
  // "EffectMain" plus two zeros yields ten characters.
  const std::vector<uint8_t> entry = props["4668"];
  const std::string entryName(entry.begin(), std::find(entry.begin(), entry.end(), uint8_t{0}));
  auto effectMain = reinterpret_cast<PF_EffectMainFunc>(
      reinterpret_cast<void*>(GetProcAddress(module, entryName.c_str())));
  check(effectMain != nullptr, "entry point '" + entryName + "' named by the PiPL is exported");
  // This export is a variable, not a function, so its address is read as an integer, after the
  // null test.
  const auto* optimus = reinterpret_cast<const int32_t*>(
      reinterpret_cast<void*>(GetProcAddress(module, "NvOptimusEnablementCuda")));
  check(optimus != nullptr && *optimus == 1, "NvOptimusEnablementCuda is exported and holds 1");
  if (effectMain == nullptr) return 1;

  PF_InData in{};
  PF_OutData out{};
  check(effectMain(PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr, nullptr, nullptr) == PF_Err_NONE,
        "global setup succeeds");
  char line[160];
  std::snprintf(line, sizeof line, "my_version 0x%X equals the PiPL's eVER 0x%X",
                static_cast<unsigned>(out.my_version), static_cast<unsigned>(word(props["REVe"])));
  // A missing property reads as 0xFFFFFFFF through word, so it fails here unless the module
  // reports that same value.
  check(out.my_version == word(props["REVe"]), line);
  std::snprintf(line, sizeof line, "out_flags 0x%08X equal the PiPL's eGLO 0x%08X",
                static_cast<unsigned>(out.out_flags), static_cast<unsigned>(word(props["OLGe"])));
  check(static_cast<uint32_t>(out.out_flags) == word(props["OLGe"]), line);
  std::snprintf(line, sizeof line, "out_flags2 0x%08X equal the PiPL's eGL2 0x%08X",
                static_cast<unsigned>(out.out_flags2), static_cast<unsigned>(word(props["2LGe"])));
  check(static_cast<uint32_t>(out.out_flags2) == word(props["2LGe"]), line);

  SPBasicSuite basic{};
  basic.AcquireSuite = &acquireSuite;
  basic.ReleaseSuite = &releaseSuite;
  in = PF_InData{};
  // Global setup ran without this pointer; About gets it so that the module can acquire the ANSI
  // suite.
  in.pica_basicP = &basic;
  out = PF_OutData{};
  check(effectMain(PF_Cmd_ABOUT, &in, &out, nullptr, nullptr, nullptr) == PF_Err_NONE,
        "About succeeds");
  const std::string about(out.return_msg);
  std::printf("     About: %s\n", about.c_str());
  const std::string name = pascalText(props["eman"]);
  check(!name.empty() && about.rfind(name + " v", 0) == 0,
        "About starts with the PiPL's name '" + name + "'");
  // No NVIDIA library here: the CPU fallback, with the reason in parentheses.
  const size_t fallback = about.find("CPU (CUDA unavailable: ");
  // The searched text is 23 characters long and the closing parenthesis makes 24, so a size beyond
  // fallback + 24 means at least one character of reason.
  check(fallback != std::string::npos && about.size() > fallback + 24 && about.back() == ')',
        "About reports the CPU fallback with a reason");

  // Comes last because effectMain, optimus and pipl all point into the module.
  check(FreeLibrary(module) != 0, "FreeLibrary");
  std::printf("%d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}
