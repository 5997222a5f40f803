#pragma once

// A small effect written for the hostkit tests: a parameter of each kind, an arbitrary-data
// parameter whose default is a handle, suites used the way an effect uses them, a render by rows
// through iterate_generic that falls back to the pixel iterate where the host has none, and a
// custom control drawn through Drawbot. Knobs make it misbehave on purpose.

#include <atomic>
#include <memory>
#include <vector>

#include "platform/ae/EffectSuites.h"

namespace tarnu::hostkit::fake {

enum Index {
  kInput = 0,
  kAmount = 1,   // float slider 0..100, default 25
  kMode = 2,     // popup of 3, default 2; changing it sets Amount to 75
  kEnable = 3,   // checkbox, default off; Amount is greyed while it is off
  kTint = 4,     // colour, default (255, 10, 20, 30)
  kCentre = 5,   // point, default 50 % / 50 %
  kTexture = 6,  // layer
  kCurve = 7,    // arbitrary data, a Curve in an 8-byte handle, custom control
  kGroupStart = 8,
  kGroupEnd = 9,
  kCount = 10,
};

struct Curve {
  float a;
  float b;
};
inline constexpr Curve kDefaultCurve = {0.25f, 0.75f};
inline void* const kRefcon = reinterpret_cast<void*>(0x7a11);

inline constexpr A_u_long kVersion = 0x00123456;
inline constexpr PF_OutFlags kOutFlags = PF_OutFlag_CUSTOM_UI | PF_OutFlag_DEEP_COLOR_AWARE;

// Background and shapes of the custom control.
inline constexpr DRAWBOT_ColorRGBA kBackground = {0.2f, 0.4f, 0.6f, 1.0f};
inline constexpr DRAWBOT_ColorRGBA kLineColour = {1.0f, 0.0f, 0.0f, 1.0f};
inline constexpr DRAWBOT_ColorRGBA kDotColour = {0.0f, 1.0f, 0.0f, 1.0f};
inline constexpr float kDotRadius = 6.0f;

struct PixelFault {
  A_long x;
  A_long y;
  PF_Err err;
};

struct Knobs {
  bool leakSuiteInAbout = false;    // acquires the ANSI suite and keeps it
  bool leaveLockedInAbout = false;  // locks the curve value and keeps it locked
  bool throwInAbout = false;        // lets an exception out of EffectMain
  bool longAbout = false;           // formats a message longer than return_msg
  bool releaseUnacquired = false;   // releases a suite it never acquired, in ABOUT
  // Per output pixel (y * visitWidth + x), how often the pixel function (or a row of
  // iterate_generic) saw it.
  std::vector<std::atomic<int>>* visits = nullptr;
  A_long visitWidth = 0;
  // Calls of the row function under iterate_generic, and of the pixel functions.
  std::atomic<int>* rowCalls = nullptr;
  std::atomic<int>* pixelCalls = nullptr;
  std::vector<PixelFault> pixelFaults;  // the rows fail at these pixels too
};

Knobs& knobs();
void resetKnobs();

PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                  PF_LayerDef* output, void* extra);

}  // namespace tarnu::hostkit::fake
