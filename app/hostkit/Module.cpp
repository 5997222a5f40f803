#include "app/hostkit/Module.h"

#ifdef _WIN32
#include <windows.h>

#include "app/hostkit/Pipl.h"
#else
#include <dlfcn.h>
#endif

#include <cstddef>

#include "app/hostkit/HostError.h"

namespace tarnu::hostkit {

#ifdef _WIN32

namespace {

constexpr int kPiplResourceId = 16000;

std::string windowsErrorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result;
  if (length > 0 && text) {
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    result.resize(std::size_t(bytes));
    WideCharToMultiByte(CP_UTF8, 0, text, int(length), result.data(), bytes, nullptr, nullptr);
    // Some system texts name the file as an unfilled "%1".
    for (std::size_t at; (at = result.find("%1")) != std::string::npos;)
      result.replace(at, 2, "the file");
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                               result.back() == ' ' || result.back() == '.'))
      result.pop_back();
  }
  if (text) LocalFree(text);
  return "error " + std::to_string(code) + (result.empty() ? "" : ": " + result);
}

// The entry point's name as the host finds it: from the module's PiPL resource, not a fixed one.
std::string entryPointName(HMODULE library, const std::string& where) {
  HRSRC resource = FindResourceW(library, MAKEINTRESOURCEW(kPiplResourceId), L"PiPL");
  HGLOBAL loaded = resource ? LoadResource(library, resource) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) throw HostError("module " + where + " has no PiPL resource");
  try {
    return piplEntryPoint(static_cast<const unsigned char*>(bytes),
                          SizeofResource(library, resource));
  } catch (const HostError& e) {
    throw HostError("module " + where + ": " + e.what());
  }
}

}  // namespace

Module Module::load(const std::filesystem::path& path) {
  // Appended rather than concatenated: GCC 12 for mingw sees a false overlap in the inlined
  // operator+ and fails the build with -Werror=restrict.
  std::string where(1, '"');
  where += path.string();
  where += '"';
  // Made absolute so that the file is taken from the working directory, not searched for.
  std::error_code ignored;
  const std::filesystem::path file = std::filesystem::absolute(path, ignored);
  // A tool without a window must not stop at a system dialog about a bad image.
  DWORD previousMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  HMODULE library = LoadLibraryW(file.empty() ? path.c_str() : file.c_str());
  const DWORD loadError = library ? 0 : GetLastError();
  SetThreadErrorMode(previousMode, nullptr);
  if (!library) {
    const std::string text = windowsErrorText(loadError);
    if (loadError == ERROR_BAD_EXE_FORMAT)
      throw HostError("cannot load module " + where + ": not a 64-bit Windows DLL (" + text + ")");
    throw HostError("cannot load module " + where + ": " + text);
  }
  FARPROC symbol = nullptr;
  try {
    const std::string name = entryPointName(library, where);
    symbol = GetProcAddress(library, name.c_str());
    if (!symbol) throw HostError("module " + where + " does not export its entry point " + name);
  } catch (...) {
    FreeLibrary(library);
    throw;
  }
  // Pinned, as a host keeps its plug-ins: OpenMP worker threads of the module may still be idle
  // in its code after the last reference is gone, and unloading it under them crashes.
  HMODULE pinned = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(symbol), &pinned);
  Module module;
  module.library_ = std::shared_ptr<void>(
      library, [](void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); });
  module.entry_ = reinterpret_cast<PF_EffectMainFunc>(reinterpret_cast<void*>(symbol));
  module.name_ = path.string();
  return module;
}

#else

Module Module::load(const std::filesystem::path& path) {
  std::filesystem::path where = path;
  if (!path.has_parent_path()) where = std::filesystem::path(".") / path;
  dlerror();
  // Kept mapped after the last close, as a host keeps its plug-ins: the OpenMP runtime the module
  // brings in may still have idle worker threads, and unmapping it under them crashes.
  void* library = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library) {
    const char* text = dlerror();
    throw HostError("cannot load module \"" + path.string() +
                    "\": " + (text ? text : "unknown loader error"));
  }
  dlerror();
  void* symbol = dlsym(library, "EffectMain");
  const char* text = dlerror();
  if (text || !symbol) {
    const std::string reason = text ? text : "EffectMain is null";
    dlclose(library);
    throw HostError("module \"" + path.string() + "\" has no EffectMain: " + reason);
  }
  Module module;
  module.library_ = std::shared_ptr<void>(library, [](void* handle) { dlclose(handle); });
  module.entry_ = reinterpret_cast<PF_EffectMainFunc>(symbol);
  module.name_ = path.string();
  return module;
}

#endif

Module Module::fromEntry(PF_EffectMainFunc entry, std::string name) {
  if (!entry) throw HostError("a module needs an entry point");
  Module module;
  module.entry_ = entry;
  module.name_ = std::move(name);
  return module;
}

void Module::unload() {
  entry_ = nullptr;
  library_.reset();
}

}  // namespace tarnu::hostkit
