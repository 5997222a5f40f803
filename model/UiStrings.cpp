#include "model/UiStrings.h"

namespace tarnu {
namespace {

// A text left out of the table would stay null.
static_assert([] {
  for (const char* s : kUiStrings)
    if (s == nullptr) return false;
  return true;
}());

}  // namespace

const char* uiString(int index) {
  if (static_cast<uint32_t>(index) >= kUiStrings.size()) return kUiStrings[kUiNone];
  return kUiStrings[static_cast<uint32_t>(index)];
}

}  // namespace tarnu
