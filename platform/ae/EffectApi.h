#pragma once

// Our own declarations of the compositing host's effect interface: the entry point's records,
// callbacks, parameter descriptions, pixel worlds and the extra records of the commands the
// effect answers. Written from what the effect needs of its host; values the effect relies on
// (command numbers, flags, error codes, selectors, event types) are the host's, the rest are
// chosen here. The module and the standalone host compile against this one header, so they form
// one ABI.

#include <cstddef>
#include <cstdint>

using A_long = int32_t;
using A_u_long = uint32_t;
using A_short = int16_t;
using A_u_short = uint16_t;
using A_char = char;
using A_u_char = uint8_t;
using A_intptr_t = intptr_t;
using A_u_longlong = uint64_t;

using PF_Err = A_long;
using PF_Boolean = A_u_char;
using PF_FpLong = double;
using PF_FpShort = float;
using PF_Fixed = A_long;  // 16.16 fixed point
using PF_ParamIndex = A_long;
using PF_ProgPtr = void*;  // the host's reference to one effect instance
using PF_Handle = void**;  // a movable host memory block
using PF_ArbitraryH = PF_Handle;
using SPErr = A_long;

inline constexpr PF_Fixed PF_Fixed_ONE = 0x10000;
inline constexpr A_long PF_MAX_EFFECT_MSG_LEN = 255;
inline constexpr A_long PF_MAX_EFFECT_PARAM_NAME_LEN = 31;

// --- commands ----------------------------------------------------------------------------------

enum PF_Cmd : A_long {
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_SEQUENCE_SETUP = 5,
  PF_Cmd_SEQUENCE_RESETUP = 6,
  PF_Cmd_SEQUENCE_FLATTEN = 7,
  PF_Cmd_SEQUENCE_SETDOWN = 8,
  PF_Cmd_FRAME_SETUP = 10,
  PF_Cmd_RENDER = 11,
  PF_Cmd_FRAME_SETDOWN = 12,
  PF_Cmd_USER_CHANGED_PARAM = 13,
  PF_Cmd_UPDATE_PARAMS_UI = 14,
  PF_Cmd_EVENT = 15,
  PF_Cmd_ARBITRARY_CALLBACK = 22,
  PF_Cmd_SMART_PRE_RENDER = 23,
  PF_Cmd_SMART_RENDER = 24,
};

// --- errors ------------------------------------------------------------------------------------

enum : PF_Err {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  PF_Err_INVALID_INDEX = 513,
  PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
  PF_Err_INVALID_CALLBACK = 515,
  PF_Err_BAD_CALLBACK_PARAM = 516,
};

// --- version and global flags ------------------------------------------------------------------

enum PF_Stage : A_long {
  PF_Stage_DEVELOP = 0,
  PF_Stage_ALPHA = 1,
  PF_Stage_BETA = 2,
  PF_Stage_RELEASE = 3,
};

// The host's packed effect version: 1.0.0 release build 6 packs to 0x80606.
constexpr A_u_long PF_PackVersion(A_u_long major, A_u_long minor, A_u_long fix, PF_Stage stage,
                                  A_u_long build) {
  return ((major & 0x1FFFu) << 19) | ((minor & 0xFu) << 15) | ((fix & 0xFu) << 11) |
         ((static_cast<A_u_long>(stage) & 0x3u) << 9) | (build & 0x1FFu);
}

using PF_OutFlags = A_long;
enum : PF_OutFlags {
  PF_OutFlag_NONE = 0,
  PF_OutFlag_NON_PARAM_VARY = 1 << 2,
  PF_OutFlag_DISPLAY_ERROR_MESSAGE = 1 << 8,
  PF_OutFlag_CUSTOM_UI = 1 << 15,
  PF_OutFlag_DEEP_COLOR_AWARE = 1 << 25,
  PF_OutFlag_SEND_UPDATE_PARAMS_UI = 1 << 26,
};

using PF_OutFlags2 = A_long;
enum : PF_OutFlags2 {
  PF_OutFlag2_NONE = 0,
  PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 0x08000000,
};

// --- geometry and pixels -----------------------------------------------------------------------

struct PF_Point {
  A_long h;
  A_long v;
};

struct PF_Rect {
  A_long left;
  A_long top;
  A_long right;
  A_long bottom;
};
using PF_UnionableRect = PF_Rect;

struct PF_RationalScale {
  A_long num;
  A_u_long den;
};

// 8-bit pixel, 255 = full intensity.
struct PF_Pixel {
  A_u_char alpha;
  A_u_char red;
  A_u_char green;
  A_u_char blue;
};
using PF_Pixel8 = PF_Pixel;

// 16-bit pixel, 32768 = full intensity.
struct PF_Pixel16 {
  A_u_short alpha;
  A_u_short red;
  A_u_short green;
  A_u_short blue;
};

using PF_WorldFlags = A_long;
enum : PF_WorldFlags {
  PF_WorldFlag_DEEP = 1 << 0,  // 16 bits per channel
  PF_WorldFlag_WRITEABLE = 1 << 1,
};

// A pixel world (the input layer, a layer parameter, the output buffer). Rows are rowbytes
// apart; pixels are PF_Pixel or PF_Pixel16 by PF_WorldFlag_DEEP.
struct PF_LayerDef {
  void* reserved0;
  PF_WorldFlags world_flags;
  void* data;
  A_long rowbytes;
  A_long width;
  A_long height;
  PF_UnionableRect extent_hint;
  PF_RationalScale pix_aspect_ratio;
  A_long origin_x;
  A_long origin_y;
  A_long dephault;  // layer parameters: PF_LayerDefault_*
};
using PF_EffectWorld = PF_LayerDef;

enum : A_long {
  PF_LayerDefault_NONE = 0,
  PF_LayerDefault_MYSELF = -1,
};

// --- parameters --------------------------------------------------------------------------------

enum PF_ParamType : A_long {
  PF_Param_RESERVED = -1,
  PF_Param_LAYER = 0,
  PF_Param_CHECKBOX = 4,
  PF_Param_COLOR = 5,
  PF_Param_POINT = 6,
  PF_Param_POPUP = 7,
  PF_Param_GROUP_START = 13,
  PF_Param_GROUP_END = 14,
  PF_Param_ARBITRARY_DATA = 15,
  PF_Param_FLOAT_SLIDER = 16,
};

using PF_ParamFlags = A_long;
enum : PF_ParamFlags {
  PF_ParamFlag_NONE = 0,
  PF_ParamFlag_CANNOT_TIME_VARY = 1 << 1,
  PF_ParamFlag_SUPERVISE = 1 << 6,
  PF_ParamFlag_START_COLLAPSED = 1 << 7,
};

using PF_ParamUIFlags = A_long;
enum : PF_ParamUIFlags {
  PF_PUI_NONE = 0,
  PF_PUI_TOPIC = 1 << 0,
  PF_PUI_CONTROL = 1 << 1,    // the parameter draws a custom control
  PF_PUI_DISABLED = 1 << 5,   // greyed: visible, not editable
  PF_PUI_INVISIBLE = 1 << 8,  // never shown in the effect controls
};

using PF_ChangeFlags = A_long;
enum : PF_ChangeFlags {
  PF_ChangeFlag_NONE = 0,
  PF_ChangeFlag_CHANGED_VALUE = 1,
};

struct PF_FloatSliderDef {
  PF_FpLong value;
  PF_FpLong phase;
  PF_FpLong valid_min;
  PF_FpLong valid_max;
  PF_FpLong slider_min;
  PF_FpLong slider_max;
  PF_FpLong dephault;
  A_short precision;  // decimal places shown
  A_short display_flags;
  A_long fs_flags;
  PF_FpShort curve_tolerance;
  PF_Boolean useExponent;
  PF_FpShort exponent;
};

struct PF_PopupDef {
  A_long value;  // 1-based item number
  A_short num_choices;
  A_short dephault;
  const A_char* namesptr;  // items separated by '|'
};

struct PF_CheckBoxDef {
  A_long value;  // non-zero = on
  A_long dephault;
  const A_char* namesptr;  // label beside the box
};

struct PF_ColorDef {
  PF_Pixel value;
  PF_Pixel dephault;
};

struct PF_PointDef {
  PF_Fixed x_value;  // layer pixels, 16.16; defaults are percentages of the layer size
  PF_Fixed y_value;
  A_char reserved[3];
  PF_Boolean restrict_bounds;
  PF_Fixed x_dephault;
  PF_Fixed y_dephault;
};

struct PF_ArbitraryDef {
  A_short id;
  A_short pad;
  PF_ArbitraryH dephault;
  PF_ArbitraryH value;
  void* refconPV;  // handed back in every arbitrary-data callback
};

union PF_ParamDefUnion {
  PF_LayerDef ld;
  PF_FloatSliderDef fs_d;
  PF_PopupDef pd;
  PF_CheckBoxDef bd;
  PF_ColorDef cd;
  PF_PointDef td;
  PF_ArbitraryDef arb_d;
};

// One parameter. At PF_Cmd_PARAMS_SETUP uu.id carries the disk id; afterwards the host and the
// effect exchange uu.change_flags. They are kept apart here so neither clobbers the other.
struct PF_ParamDef {
  PF_ParamDefUnion u;
  PF_ParamUIFlags ui_flags;
  A_short ui_width;
  A_short ui_height;
  PF_ParamType param_type;
  A_char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
  PF_ParamFlags flags;
  struct {
    A_long id;
    PF_ChangeFlags change_flags;
  } uu;
};
using PF_ParamDefPtr = PF_ParamDef*;
using PF_ParamList = PF_ParamDef**;

// --- custom UI and events ----------------------------------------------------------------------

using PF_CustomEventFlags = A_long;
enum : PF_CustomEventFlags {
  PF_CustomEFlag_NONE = 0,
  PF_CustomEFlag_COMP = 1 << 0,
  PF_CustomEFlag_LAYER = 1 << 1,
  PF_CustomEFlag_EFFECT = 1 << 2,
  PF_CustomEFlag_PREVIEW = 1 << 3,
};

struct PF_CustomUIInfo {
  A_long reserved;
  PF_CustomEventFlags events;
  A_long comp_ui_width;
  A_long comp_ui_height;
  A_long layer_ui_width;
  A_long layer_ui_height;
  A_long preview_ui_width;
  A_long preview_ui_height;
};

struct PF_Context;
using PF_ContextH = PF_Context*;

enum PF_EventType : A_long {
  PF_Event_NEW_CONTEXT = 0,
  PF_Event_ACTIVATE = 1,
  PF_Event_DO_CLICK = 2,
  PF_Event_DRAG = 3,
  PF_Event_DRAW = 4,
  PF_Event_DEACTIVATE = 5,
  PF_Event_CLOSE_CONTEXT = 6,
  PF_Event_IDLE = 7,
  PF_Event_KEYDOWN = 8,
  PF_Event_ADJUST_CURSOR = 9,
};

enum PF_EffectArea : A_long {
  PF_EA_NONE = 0,
  PF_EA_PARAM_TITLE = 1,
  PF_EA_CONTROL = 2,
};

using PF_CursorType = A_long;
enum : PF_CursorType {
  PF_Cursor_NONE = 0,
  PF_Cursor_ARROW = 1,
  PF_Cursor_CROSSHAIRS = 8,
};

using PF_EventOutFlags = A_long;
enum : PF_EventOutFlags {
  PF_EO_NONE = 0,
  PF_EO_HANDLED_EVENT = 1 << 0,
  PF_EO_ALWAYS_UPDATE = 1 << 1,
  PF_EO_NEVER_UPDATE = 1 << 2,
  PF_EO_UPDATE_NOW = 1 << 3,
};

struct PF_DoClickEventInfo {
  A_u_long when;
  PF_Point screen_point;
  A_long num_clicks;
  A_long modifiers;
  A_intptr_t continue_refcon[4];  // carried by the host from a click to its drags
  PF_Boolean send_drag;           // the effect asks for drag events
  PF_Boolean last_time;
};

struct PF_DrawEventInfo {
  PF_Rect update_rect;
  A_long depth;
};

struct PF_AdjustCursorEventInfo {
  PF_Point screen_point;
  A_long modifiers;
  PF_CursorType set_cursor;
};

union PF_EventUnion {
  PF_DoClickEventInfo do_click;
  PF_DoClickEventInfo drag;
  PF_DrawEventInfo draw;
  PF_AdjustCursorEventInfo adjust_cursor;
};

struct PF_EffectWindowInfo {
  PF_ParamIndex index;
  PF_EffectArea area;
  PF_Rect current_frame;  // the control's rectangle
  PF_Rect param_title_frame;
  A_long horiz_offset;
};

struct PF_EventExtra {
  PF_ContextH contextH;
  PF_EventType e_type;
  PF_EventUnion u;
  PF_EffectWindowInfo effect_win;
  PF_EventOutFlags evt_out_flags;
};

// --- extra records of PF_Cmd_USER_CHANGED_PARAM and PF_Cmd_ARBITRARY_CALLBACK ------------------

struct PF_UserChangedParamExtra {
  PF_ParamIndex param_index;
};

enum PF_FunctionSelector : A_long {
  PF_Arbitrary_NEW_FUNC = 0,
  PF_Arbitrary_DISPOSE_FUNC = 1,
  PF_Arbitrary_COPY_FUNC = 2,
  PF_Arbitrary_FLAT_SIZE_FUNC = 3,
  PF_Arbitrary_FLATTEN_FUNC = 4,
  PF_Arbitrary_UNFLATTEN_FUNC = 5,
  PF_Arbitrary_INTERP_FUNC = 6,
  PF_Arbitrary_COMPARE_FUNC = 7,
  PF_Arbitrary_PRINT_SIZE_FUNC = 8,
  PF_Arbitrary_PRINT_FUNC = 9,
  PF_Arbitrary_SCAN_FUNC = 10,
};

enum PF_ArbCompareResult : A_long {
  PF_ArbCompare_EQUAL = 0,
  PF_ArbCompare_LESS = 1,
  PF_ArbCompare_MORE = 2,
  PF_ArbCompare_NOT_EQUAL = 3,
};

struct PF_ArbParamsExtra {
  PF_FunctionSelector which_function;
  A_short id;
  A_short padding;
  union {
    struct {
      void* refconPV;
      PF_ArbitraryH* arbPH;
    } new_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH arbH;
    } dispose_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH src_arbH;
      PF_ArbitraryH* dst_arbPH;
    } copy_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH arbH;
      A_u_long* flat_data_sizePLu;
    } flat_size_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH arbH;
      A_u_long buf_sizeLu;
      void* flat_dataPV;
    } flatten_func_params;
    struct {
      void* refconPV;
      A_u_long buf_sizeLu;
      const void* flat_dataPV;
      PF_ArbitraryH* arbPH;
    } unflatten_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH left_arbH;
      PF_ArbitraryH right_arbH;
      PF_FpLong tF;
      PF_ArbitraryH* interpPH;
    } interp_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH a_arbH;
      PF_ArbitraryH b_arbH;
      PF_ArbCompareResult* compareP;
    } compare_func_params;
  } u;
};

// --- input and output records ------------------------------------------------------------------

struct SPBasicSuite {
  SPErr (*AcquireSuite)(const char* name, A_long version, const void** suite);
  SPErr (*ReleaseSuite)(const char* name, A_long version);
};

struct PF_InteractCallbacks {
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
  PF_Err (*register_ui)(PF_ProgPtr effect_ref, PF_CustomUIInfo* info);
};

struct PF_UtilCallbacks {
  PF_Handle (*host_new_handle)(A_u_longlong size);
  void* (*host_lock_handle)(PF_Handle handle);
  void (*host_unlock_handle)(PF_Handle handle);
  void (*host_dispose_handle)(PF_Handle handle);
};

struct PF_InData {
  PF_InteractCallbacks inter;
  PF_UtilCallbacks* utils;
  PF_ProgPtr effect_ref;
  A_long version;
  A_long num_params;
  A_long current_time;  // in time_scale units
  A_long time_step;
  A_long total_time;
  A_long local_time_step;
  A_u_long time_scale;
  A_long width;
  A_long height;
  PF_UnionableRect extent_hint;
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  SPBasicSuite* pica_basicP;
};

struct PF_OutData {
  A_u_long my_version;
  A_char name[32];
  PF_OutFlags out_flags;
  PF_OutFlags2 out_flags2;
  A_long num_params;
  A_char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
};

// The module's one entry point.
using PF_EffectMainFunc = PF_Err (*)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                     PF_ParamDef* params[], PF_LayerDef* output, void* extra);

static_assert(PF_PackVersion(1, 0, 0, PF_Stage_RELEASE, 6) == 0x80606);
static_assert((PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_CUSTOM_UI | PF_OutFlag_DEEP_COLOR_AWARE |
               PF_OutFlag_SEND_UPDATE_PARAMS_UI) == 0x06008004);
static_assert((PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW) == 9);
static_assert(sizeof(PF_Pixel) == 4 && sizeof(PF_Pixel16) == 8);
