#pragma once

// The named host suites the effect acquires through SPBasicSuite::AcquireSuite, with the names
// and versions the host publishes them under.

#include "platform/ae/Drawbot.h"
#include "platform/ae/EffectApi.h"

inline constexpr const char* kPFParamUtilsSuite = "PF Param Utils Suite";
inline constexpr A_long kPFParamUtilsSuiteVersion3 = 3;

inline constexpr const char* kPFANSISuite = "PF ANSI Suite";
inline constexpr A_long kPFANSISuiteVersion1 = 1;

inline constexpr const char* kPFHandleSuite = "PF Handle Suite";
inline constexpr A_long kPFHandleSuiteVersion2 = 2;

inline constexpr const char* kPFIterate8Suite = "PF Iterate8 Suite";
inline constexpr A_long kPFIterate8SuiteVersion2 = 2;

inline constexpr const char* kPFIterate16Suite = "PF iterate16 Suite";
inline constexpr A_long kPFIterate16SuiteVersion2 = 2;

inline constexpr const char* kPFEffectCustomUISuite = "PF Effect Custom UI Suite";
inline constexpr A_long kPFEffectCustomUISuiteVersion2 = 2;

inline constexpr const char* kPFAppSuite = "PF AE App Suite";
inline constexpr A_long kPFAppSuiteVersion6 = 6;

struct PF_ParamUtilsSuite3 {
  PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                             const PF_ParamDef* def);
};

struct PF_ANSICallbacksSuite1 {
  // Formats into buffer like the C library's sprintf; the host bounds nothing, so callers pass
  // a format whose result fits.
  A_long (*sprintf)(A_char* buffer, const A_char* format, ...);
};

struct PF_HandleSuite2 {
  PF_Handle (*host_new_handle)(A_u_longlong size);
  void* (*host_lock_handle)(PF_Handle handle);
  void (*host_unlock_handle)(PF_Handle handle);
  void (*host_dispose_handle)(PF_Handle handle);
  A_u_longlong (*host_get_handle_size)(PF_Handle handle);
};

using PF_IteratePixel8Func = PF_Err (*)(void* refcon, A_long x, A_long y, PF_Pixel* in,
                                        PF_Pixel* out);
using PF_IteratePixel16Func = PF_Err (*)(void* refcon, A_long x, A_long y, PF_Pixel16* in,
                                         PF_Pixel16* out);

// Calls the pixel function once for every pixel of area in dst, handing it the src pixel at the
// same place (or a transparent pixel where src has none). The host may run rows on several
// threads.
struct PF_Iterate8Suite2 {
  PF_Err (*iterate)(PF_InData* in_data, A_long progress_base, A_long progress_final,
                    PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                    PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst);
};

struct PF_iterate16Suite2 {
  PF_Err (*iterate)(PF_InData* in_data, A_long progress_base, A_long progress_final,
                    PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                    PF_IteratePixel16Func pix_fn, PF_EffectWorld* dst);
};

struct PF_EffectCustomUISuite2 {
  PF_Err (*PF_GetDrawingReference)(PF_ContextH context, DRAWBOT_DrawRef* reference);
};

struct PF_AppSuite6 {
  PF_Err (*PF_InvalidateRect)(PF_ContextH context, const PF_Rect* rect);
};
