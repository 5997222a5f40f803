#pragma once

namespace tarnu {

inline constexpr int kUiStringCount = 69;

// The effect's user-interface text at index (display name, description, parameter names and
// popup item lists). An index outside 0..68, negative ones included, gives the empty string.
const char* uiString(int index);

}  // namespace tarnu
