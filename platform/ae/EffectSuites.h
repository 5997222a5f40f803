#pragma once

// The named host suites the effect acquires through SPBasicSuite::AcquireSuite, with the names
// and version numbers the host publishes them under and the structs it serves for them, in the
// host's Windows x64 layout. A version constant's name does not always match the struct served
// for it: ("PF AE App Suite", 6) is PFAppSuite4, ("PF Handle Suite", 2) is PF_HandleSuite1.

#include "platform/ae/Drawbot.h"
#include "platform/ae/EffectApi.h"

inline constexpr const char* kPFParamUtilsSuite = "PF Param Utils Suite";
inline constexpr int32_t kPFParamUtilsSuiteVersion1 = 2;
inline constexpr int32_t kPFParamUtilsSuiteVersion3 = 3;

inline constexpr const char* kPFANSISuite = "PF ANSI Suite";
inline constexpr int32_t kPFANSISuiteVersion1 = 1;

inline constexpr const char* kPFHandleSuite = "PF Handle Suite";
inline constexpr int32_t kPFHandleSuiteVersion1 = 2;

inline constexpr const char* kPFIterate8Suite = "PF Iterate8 Suite";
inline constexpr int32_t kPFIterate8SuiteVersion1 = 1;
inline constexpr int32_t kPFIterate8SuiteVersion2 = 2;

inline constexpr const char* kPFIterate16Suite = "PF iterate16 Suite";
inline constexpr int32_t kPFIterate16SuiteVersion1 = 1;
inline constexpr int32_t kPFIterate16SuiteVersion2 = 2;

inline constexpr const char* kPFEffectCustomUISuite = "PF Effect Custom UI Suite";
inline constexpr int32_t kPFEffectCustomUISuiteVersion1 = 1;
inline constexpr int32_t kPFEffectCustomUISuiteVersion2 = 2;

inline constexpr const char* kPFAppSuite = "PF AE App Suite";
inline constexpr int32_t kPFAppSuiteVersion6 = 1;
inline constexpr int32_t kPFAppSuiteVersion4 = 6;
inline constexpr int32_t kPFAppSuiteVersion5 = 7;

struct A_Time;
struct PF_State;
using PF_TimeDir = A_long;
using PF_KeyIndex = A_long;

struct PF_ParamUtilsSuite3 {
  PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                             const PF_ParamDef* def);
  PF_Err (*PF_GetCurrentState)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                               const A_Time* start, const A_Time* duration, PF_State* state);
  PF_Err (*PF_AreStatesIdentical)(PF_ProgPtr effect_ref, const PF_State* state1,
                                  const PF_State* state2, A_Boolean* identical);
  PF_Err (*PF_IsIdenticalCheckout)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                                   A_long what_time1, A_long time_step1, A_u_long time_scale1,
                                   A_long what_time2, A_long time_step2, A_u_long time_scale2,
                                   PF_Boolean* identical);
  PF_Err (*PF_FindKeyframeTime)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, A_long what_time,
                                A_u_long time_scale, PF_TimeDir time_dir, PF_Boolean* found,
                                PF_KeyIndex* key_index, A_long* key_time, A_u_long* key_time_scale);
  PF_Err (*PF_GetKeyframeCount)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                                PF_KeyIndex* key_count);
  PF_Err (*PF_CheckoutKeyframe)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                                PF_KeyIndex key_index, A_long* key_time, A_u_long* key_time_scale,
                                PF_ParamDef* param);
  PF_Err (*PF_CheckinKeyframe)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  PF_Err (*PF_KeyIndexToTime)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                              PF_KeyIndex key_index, A_long* key_time, A_u_long* key_time_scale);
};

struct PF_ANSICallbacksSuite1 {
  TARNU_PF_ANSI_FUNCTIONS
};

struct PF_HandleSuite1 {
  PF_Handle (*host_new_handle)(A_HandleSize size);
  void* (*host_lock_handle)(PF_Handle handle);
  void (*host_unlock_handle)(PF_Handle handle);
  void (*host_dispose_handle)(PF_Handle handle);
  A_HandleSize (*host_get_handle_size)(PF_Handle handle);
  PF_Err (*host_resize_handle)(A_HandleSize new_size, PF_Handle* handle);
};

// iterate calls the pixel function once for every pixel of area in dst, handing it the src
// pixel at the same place (or a transparent pixel where src has none). The host may run rows on
// several threads.
struct PF_Iterate8Suite2 {
  IterateSlot<PF_Pixel> iterate;
  IterateOriginSlot<PF_Pixel> iterate_origin;
  IterateLutSlot iterate_lut;
  IterateOriginSlot<PF_Pixel> iterate_origin_non_clip_src;
  IterateGenericSlot iterate_generic;
};

struct PF_iterate16Suite2 {
  IterateSlot<PF_Pixel16> iterate;
  IterateOriginSlot<PF_Pixel16> iterate_origin;
  IterateOriginSlot<PF_Pixel16> iterate_origin_non_clip_src;
};
using PF_Iterate16Suite2 = PF_iterate16Suite2;

struct PF_AsyncManager;
using PF_AsyncManagerP = PF_AsyncManager*;

struct PF_EffectCustomUISuite2 {
  PF_Err (*PF_GetDrawingReference)(PF_ContextH context, DRAWBOT_DrawRef* reference);
  PF_Err (*PF_GetContextAsyncManager)(PF_InData* in_data, PF_EventExtra* extra,
                                      PF_AsyncManagerP* manager);
};

struct PF_App_Color;
struct PF_AppPersonalTextInfo;
struct PF_FontName;
struct PF_AppProgressDialog;
using PF_App_ColorType = A_short;
using PF_FontStyleSheet = A_long;
using PF_EyeDropperSampleMode = A_short;
using PF_AppProgressDialogP = PF_AppProgressDialog*;

// What the host serves for ("PF AE App Suite", kPFAppSuiteVersion4 = 6). (kPFAppSuiteVersion6
// = 1 names a later struct of 15 slots, with PF_InvalidateRect at 9, that nothing here uses.)
struct PFAppSuite4 {
  PF_Err (*PF_AppGetBgColor)(PF_App_Color* bg_color);
  PF_Err (*PF_AppGetColor)(PF_App_ColorType color_type, PF_App_Color* app_color);
  PF_Err (*PF_GetPersonalInfo)(PF_AppPersonalTextInfo* info);
  PF_Err (*PF_GetFontStyleSheet)(PF_FontStyleSheet sheet, PF_FontName* font_name, A_short* font_num,
                                 A_short* size, A_short* style);
  PF_Err (*PF_SetCursor)(PF_CursorType cursor);
  PF_Err (*PF_IsRenderEngine)(PF_Boolean* render_only);
  PF_Err (*PF_AppColorPickerDialog)(const A_char* dialog_title, const PF_PixelFloat* sample,
                                    PF_Boolean use_ae_color_space, PF_PixelFloat* result);
  PF_Err (*PF_GetMouse)(PF_Point* point);
  PF_Err (*PF_InvalidateRect)(PF_ContextH context, const PF_Rect* rect);
  PF_Err (*PF_ConvertLocalToGlobal)(const PF_Point* local, PF_Point* global);
  PF_Err (*PF_GetColorAtGlobalPoint)(const PF_Point* global, A_short eye_size,
                                     PF_EyeDropperSampleMode mode, PF_PixelFloat* color);
};
