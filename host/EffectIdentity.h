#pragma once

// What the host learns of the effect before it runs it: the values global setup writes and the
// PiPL resource carries. Both are made from these constants alone, so they cannot disagree.

#include "model/UiStrings.h"
#include "platform/ae/EffectApi.h"

namespace tarnu {

inline constexpr A_u_long kMajorVersion = 1;
inline constexpr A_u_long kMinorVersion = 0;
inline constexpr A_u_long kBuildVersion = 6;
inline constexpr A_u_long kEffectVersion =
    PF_PackVersion(kMajorVersion, kMinorVersion, 0, PF_Stage_RELEASE, kBuildVersion);
inline constexpr PF_OutFlags kGlobalOutFlags = PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_CUSTOM_UI |
                                               PF_OutFlag_DEEP_COLOR_AWARE |
                                               PF_OutFlag_SEND_UPDATE_PARAMS_UI;
inline constexpr PF_OutFlags2 kGlobalOutFlags2 = PF_OutFlag2_SUPPORTS_THREADED_RENDERING;

// The menu shows the About text's name; the match name, the effect's identity in saved projects,
// is the same text.
inline constexpr const char* kEffectDisplayName = kUiStrings[kUiEffectName];
inline constexpr const char* kEffectMatchName = kUiStrings[kUiEffectName];
inline constexpr const char* kEffectCategory = "Tarnu Tools";
inline constexpr const char* kEntryPointName = "EffectMain";

// The effect interface version declared in the PiPL: 13.28, the version whose records and suites
// platform/ae lays out. 13.29 only adds an entry point and resource fields the module does not
// use, and is said to keep hosts older than 2025 from loading the effect.
inline constexpr A_u_short kSpecMajorVersion = 13;
inline constexpr A_u_short kSpecMinorVersion = 28;

}  // namespace tarnu
