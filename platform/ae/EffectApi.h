/*
 * Declares the binary contract between a compositing host and an effect: plain records and tables
 * of function pointers, with almost no executable code. The host calls PF_EffectMainFunc with a
 * command; the effect reads PF_InData and the parameter array, calls back through inter and utils,
 * and answers in PF_OutData, the output world or the command's extra record. A tag beside each of
 * the parameter, event and arbitrary-data unions says which member is live. Field order, width and
 * padding are the interface itself, so inserting, removing or reordering a field moves what
 * follows it and breaks the exchange.
 */
#pragma once

// The compositing host's effect interface as the host lays it out on 64-bit Windows (LLP64; Linux
// x86-64 lays these types out the same way): the entry point's records, callbacks, parameter
// descriptions, pixel worlds and the extra records of the commands the effect answers. Every
// record carries every field at the host's offset, reserved ones included, under the host's
// names; tests/platform/LayoutTest.cpp holds the host's offsets and sizes and checks them.
// Types the records only point to are left incomplete.

#include <cstddef>
#include <cstdint>

using A_long = int32_t;
using A_u_long = uint32_t;
using A_short = int16_t;
using A_u_short = uint16_t;
using A_char = char;
using A_u_char = uint8_t;
using A_Boolean = A_u_char;
using A_intptr_t = long long;
using A_u_longlong = unsigned long long;
using A_HandleSize = A_u_longlong;
using A_FpLong = double;
using A_FpShort = float;
using A_UTF16Char = uint16_t;

using PF_Err = A_long;
using PF_Boolean = A_char;
using PF_FpLong = A_FpLong;
using PF_FpShort = A_FpShort;
using PF_Fixed = A_long;  // 16.16 fixed point
using PF_UFixed = A_u_long;
using PF_ParamIndex = A_long;
using PF_ParamValue = A_long;
using PF_Precision = A_short;
using PF_ValueDisplayFlags = A_short;
using PF_FSliderFlags = A_u_long;
using PF_PathID = A_u_long;
using PF_Quality = A_long;
using A_AppID = A_long;
using PF_Field = A_long;
using PF_InFlags = A_long;
using PF_Modifiers = A_long;
using PF_KeyCode = A_u_long;
using PF_UIAlignment = A_long;
using PF_EventInFlags = A_long;
using PF_ArbPrintFlags = A_long;
using PF_SoundChannels = A_short;
using PF_SoundFormat = A_short;
using PF_SoundSampleSize = A_short;
using PF_ModeFlags = A_long;
using PF_XferMode = A_long;
using PF_KernelFlags = A_u_long;
using PF_NewWorldFlags = A_long;
using PF_CallbackID = A_long;
using PF_PlatDataID = A_long;
using PF_Handle = void**;  // a movable host memory block
using PF_ArbitraryH = PF_Handle;
using SPErr = int32_t;
using SPBoolean = int32_t;  // 4 bytes, unlike PF_Boolean

struct PF_ProgressInfo;
using PF_ProgPtr = PF_ProgressInfo*;  // the host's reference to one effect instance

// The low 16 bits are the fraction, so 1.5 is 0x18000 and whole values run from -32768 to 32767. A
// product of two such numbers needs a 64-bit intermediate before it is shifted back by 16.
inline constexpr PF_Fixed PF_Fixed_ONE = 0x10000;
// Counts characters without the terminator; return_msg adds one and is 256 bytes.
inline constexpr A_long PF_MAX_EFFECT_MSG_LEN = 255;
// Also without the terminator: the name field in PF_ParamDef is 32 bytes, and a longer name has to
// be cut to 31 characters before it is stored.
inline constexpr A_long PF_MAX_EFFECT_PARAM_NAME_LEN = 31;

// --- commands ----------------------------------------------------------------------------------

enum PF_Cmd : A_long {
  // The numbers have gaps (2, 9 and 16 to 21 are not named), so each value is written out instead
  // of being counted up. Because the underlying type is fixed, a PF_Cmd can legally hold an
  // unnamed number, and a switch over it needs a path for that.
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_SEQUENCE_SETUP = 5,
  PF_Cmd_SEQUENCE_RESETUP = 6,
  // Flattening turns the sequence data into one block without pointers, which can be saved;
  // PF_Cmd_SEQUENCE_RESETUP rebuilds the working form from it.
  PF_Cmd_SEQUENCE_FLATTEN = 7,
  PF_Cmd_SEQUENCE_SETDOWN = 8,
  PF_Cmd_FRAME_SETUP = 10,
  PF_Cmd_RENDER = 11,
  PF_Cmd_FRAME_SETDOWN = 12,
  // Sent for parameters that carry PF_ParamFlag_SUPERVISE; the extra pointer is then a
  // PF_UserChangedParamExtra.
  PF_Cmd_USER_CHANGED_PARAM = 13,
  PF_Cmd_UPDATE_PARAMS_UI = 14,
  // The extra pointer is a PF_EventExtra, which is both input and output: the effect writes its
  // answer to evt_out_flags there.
  PF_Cmd_EVENT = 15,
  PF_Cmd_ARBITRARY_CALLBACK = 22,
  PF_Cmd_SMART_PRE_RENDER = 23,
  PF_Cmd_SMART_RENDER = 24,
};

// --- errors ------------------------------------------------------------------------------------

enum : PF_Err {
  // Zero is success, so results can be tested as a plain condition. The enum has no name and
  // PF_Err stays an integer, which lets other codes pass through unchanged.
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  PF_Err_INVALID_INDEX = 513,
  PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
  PF_Err_INVALID_CALLBACK = 515,
  PF_Err_BAD_CALLBACK_PARAM = 516,
  // The user interrupted: inter.abort and inter.progress answer it, and the effect returns it.
  PF_Interrupt_CANCEL = 517,
};

// --- version and global flags ------------------------------------------------------------------

enum PF_Stage : A_long {
  // The stage takes two bits in the packed version, so these four values fill its range.
  PF_Stage_DEVELOP = 0,
  PF_Stage_ALPHA = 1,
  PF_Stage_BETA = 2,
  PF_Stage_RELEASE = 3,
};

// The host's packed effect version: build in bits 0-8, stage 9-10, fix 11-14, minor 15-18, the
// low three bits of major 19-21 and the rest of major from bit 26.
constexpr A_u_long PF_PackVersion(A_u_long major, A_u_long minor, A_u_long fix, PF_Stage stage,
                                  A_u_long build) {
  // Each part is masked to its width, so an oversized one wraps silently and does not spill into
  // its neighbour: minor 16 becomes 0 and build 512 becomes 0. Major has seven bits in two pieces,
  // up to 127: major 9 gives 1 in the upper piece and 1 in the lower, 0x04000000 | 0x00080000.
  // Bits 22 to 25 stay zero.
  return (((major >> 3) & 0xFu) << 26) | ((major & 0x7u) << 19) | ((minor & 0xFu) << 15) |
         ((fix & 0xFu) << 11) | ((static_cast<A_u_long>(stage) & 0x3u) << 9) | (build & 0x1FFu);
}

using PF_OutFlags = A_long;
enum : PF_OutFlags {
  PF_OutFlag_NONE = 0,
  // The output can change without a parameter changing, so the host must not reuse a frame merely
  // because the parameters are equal.
  PF_OutFlag_NON_PARAM_VARY = 1 << 2,
  // Asks the host to show return_msg as an error message, so the text has to be in place when the
  // call returns.
  PF_OutFlag_DISPLAY_ERROR_MESSAGE = 1 << 8,
  PF_OutFlag_CUSTOM_UI = 1 << 15,
  PF_OutFlag_DEEP_COLOR_AWARE = 1 << 25,
  PF_OutFlag_SEND_UPDATE_PARAMS_UI = 1 << 26,
};

using PF_OutFlags2 = A_long;
enum : PF_OutFlags2 {
  PF_OutFlag2_NONE = 0,
  // This bit belongs in out_flags2. The two flag types are both plain A_long, so the compiler does
  // not notice a flag put in the wrong field.
  PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 0x08000000,
};

// The version of the effect interface a host speaks, in PF_InData::version.
struct PF_SpecVersion {
  A_short major;
  A_short minor;
};

// --- geometry and pixels -----------------------------------------------------------------------

struct PF_Point {
  // Horizontal comes first, so an aggregate initialiser reads {x, y}.
  A_long h;
  A_long v;
};

// The order is left, top, right, bottom; four bare numbers in another order still compile.
struct PF_LRect {
  A_long left;
  A_long top;
  A_long right;
  A_long bottom;
};
using PF_Rect = PF_LRect;
using PF_UnionableRect = PF_LRect;

struct PF_RationalScale {
  // The numerator is signed and the denominator unsigned, so num / den in integers converts num to
  // unsigned: -1 / 2 gives 2147483647. Convert both to double before dividing.
  A_long num;
  A_u_long den;
};

// 8-bit pixel, 255 = full intensity.
struct PF_Pixel {
  // Alpha is the first byte in memory, followed by red, green and blue. Code that treats a pixel
  // as one 32-bit integer must allow for the byte order of the machine.
  A_u_char alpha;
  A_u_char red;
  A_u_char green;
  A_u_char blue;
};
using PF_Pixel8 = PF_Pixel;
using PF_UnionablePixel = PF_Pixel;

// 16-bit pixel, 32768 = full intensity.
struct PF_Pixel16 {
  // Full intensity is 0x8000, not 0xFFFF, so scaling from 8 bits is v * 32768 / 255: 255 gives
  // 32768 and 51 gives 6553 after truncation. Shifting left by 8 would give 65280 for white,
  // almost twice full intensity.
  A_u_short alpha;
  A_u_short red;
  A_u_short green;
  A_u_short blue;
};

using PF_PixelPtr = PF_Pixel*;

struct PF_PixelFloat;
struct PF_FixedPoint;
struct PF_FloatMatrix;
struct PF_SampPB;
struct PF_CompositeMode;
struct PF_MaskWorld;

using PF_WorldFlags = A_long;
enum : PF_WorldFlags {
  PF_WorldFlag_DEEP = 1 << 0,  // 16 bits per channel
  PF_WorldFlag_WRITEABLE = 1 << 1,
};

// A pixel world (the input layer, a layer parameter, the output buffer). Rows are rowbytes
// apart; pixels are PF_Pixel or PF_Pixel16 by PF_WorldFlag_DEEP.
struct PF_LayerDef {
  void* reserved0;
  void* reserved1;
  // Four bytes of padding follow, because data is a pointer and starts at offset 24.
  PF_WorldFlags world_flags;
  // Typed as 8-bit pixels whatever the depth. With PF_WorldFlag_DEEP set it has to be cast to
  // PF_Pixel16, or indexing steps 4 bytes where a pixel takes 8.
  PF_PixelPtr data;
  // Counted in bytes, so row y starts at data + y * rowbytes computed on a byte pointer. It need
  // not equal width times the pixel size: a deep row of 100 pixels uses 800 bytes, and the stride
  // may be larger.
  A_long rowbytes;
  A_long width;
  A_long height;
  PF_UnionableRect extent_hint;
  void* platform_ref;
  A_long reserved_long1;
  void* reserved_long4;
  PF_RationalScale pix_aspect_ratio;
  void* reserved_long2;
  A_long origin_x;
  A_long origin_y;
  A_long reserved_long3;
  A_long dephault;  // layer parameters: PF_LayerDefault_*
};
using PF_EffectWorld = PF_LayerDef;

enum : A_long {
  PF_LayerDefault_NONE = 0,
  // The layer the effect is applied to. It is negative, so it cannot be confused with a parameter
  // index.
  PF_LayerDefault_MYSELF = -1,
};

// --- parameters --------------------------------------------------------------------------------

enum PF_ParamType : A_long {
  PF_Param_RESERVED = -1,
  PF_Param_LAYER = 0,
  PF_Param_SLIDER = 1,
  PF_Param_FIX_SLIDER = 2,
  PF_Param_ANGLE = 3,
  PF_Param_CHECKBOX = 4,
  PF_Param_COLOR = 5,
  PF_Param_POINT = 6,
  PF_Param_POPUP = 7,
  PF_Param_CUSTOM = 8,
  PF_Param_NO_DATA = 9,
  PF_Param_FLOAT_SLIDER = 10,
  PF_Param_ARBITRARY_DATA = 11,
  PF_Param_PATH = 12,
  PF_Param_GROUP_START = 13,
  PF_Param_GROUP_END = 14,
  PF_Param_BUTTON = 15,
  // The values 16 and 17 are not named here, so this one must keep its explicit number.
  PF_Param_POINT_3D = 18,
};

using PF_ParamFlags = A_long;
enum : PF_ParamFlags {
  PF_ParamFlag_NONE = 0,
  PF_ParamFlag_CANNOT_TIME_VARY = 1 << 1,
  PF_ParamFlag_START_COLLAPSED = 1 << 5,
  // Without this flag the host does not send PF_Cmd_USER_CHANGED_PARAM for the parameter.
  PF_ParamFlag_SUPERVISE = 1 << 6,
};

using PF_ParamUIFlags = A_long;
enum : PF_ParamUIFlags {
  PF_PUI_NONE = 0,
  PF_PUI_TOPIC = 1 << 0,
  PF_PUI_CONTROL = 1 << 1,    // the parameter draws a custom control
  PF_PUI_DISABLED = 1 << 5,   // greyed: visible, not editable
  PF_PUI_INVISIBLE = 1 << 9,  // never shown in the effect controls
};

using PF_ChangeFlags = A_long;
enum : PF_ChangeFlags {
  PF_ChangeFlag_NONE = 0,
  // The effect sets this in uu.change_flags after it has written a new value to a parameter
  // itself, so that the host takes the value over.
  PF_ChangeFlag_CHANGED_VALUE = 1,
};

struct PF_SliderDef {
  PF_ParamValue value;
  A_char value_str[32];
  A_char value_desc[32];
  // The valid range limits the value itself, while slider_min and slider_max are just the span the
  // slider covers. A typed number may therefore lie outside the slider's span.
  PF_ParamValue valid_min;
  PF_ParamValue valid_max;
  PF_ParamValue slider_min;
  PF_ParamValue slider_max;
  PF_ParamValue dephault;
};

struct PF_FixedSliderDef {
  // The value, both ranges and the default are 16.16, so a default of 2.5 is stored as 0x28000.
  // The shorts at the end are ordinary integers.
  PF_Fixed value;
  A_char value_str[32];
  A_char value_desc[32];
  PF_Fixed valid_min;
  PF_Fixed valid_max;
  PF_Fixed slider_min;
  PF_Fixed slider_max;
  PF_Fixed dephault;
  PF_Precision precision;
  PF_ValueDisplayFlags display_flags;
};

struct PF_AngleDef {
  // Degrees in 16.16: 90 degrees is 0x5A0000. An angle may hold several turns, so it is not
  // limited to 0 to 360.
  PF_Fixed value;
  PF_Fixed dephault;
  PF_Fixed valid_min;
  PF_Fixed valid_max;
};

// The value is a double, the range and the default only floats: a host starts the slider at
// value, which the effect sets to the default.
struct PF_FloatSliderDef {
  PF_FpLong value;
  PF_FpLong phase;
  A_char value_desc[32];
  PF_FpShort valid_min;
  PF_FpShort valid_max;
  PF_FpShort slider_min;
  PF_FpShort slider_max;
  // A float rounds most decimal fractions: 0.1 stored here reads back as about 0.1000000015. An
  // exact comparison between value and the double literal 0.1 therefore fails when value was
  // copied from this field.
  PF_FpShort dephault;
  PF_Precision precision;  // decimal places shown
  PF_ValueDisplayFlags display_flags;
  PF_FSliderFlags fs_flags;
  PF_FpShort curve_tolerance;
  // One byte, followed by three bytes of padding before exponent at offset 84.
  PF_Boolean useExponent;
  PF_FpShort exponent;
};

struct PF_PopupDef {
  // For "A|B|C" num_choices is 3 and value 2 means B. To index a C++ array, subtract 1 first; zero
  // names no item.
  PF_ParamValue value;  // 1-based item number
  A_short num_choices;
  A_short dephault;
  union {
    const A_char* namesptr;  // items separated by '|'
  } u;
};

struct PF_CheckBoxDef {
  PF_ParamValue value;  // non-zero = on
  // One byte, whereas value takes four. The two reserved fields after it fill the gap up to offset
  // 8, where the pointer begins.
  PF_Boolean dephault;
  A_char reserved;
  A_short reserved1;
  union {
    const A_char* nameptr;  // label beside the box
  } u;
};

struct PF_ColorDef {
  PF_UnionablePixel value;
  PF_UnionablePixel dephault;
};

struct PF_PointDef {
  // A default of 50 percent is 50 << 16, or 0x320000; on a layer 1920 pixels wide the matching
  // value is 960 << 16, or 0x3C00000. The default therefore cannot be copied into the value as it
  // is.
  PF_Fixed x_value;  // layer pixels, 16.16; defaults are percentages of the layer size
  PF_Fixed y_value;
  // Together with restrict_bounds these bytes make up four, which keeps x_dephault at offset 12.
  A_char reserved[3];
  PF_Boolean restrict_bounds;
  PF_Fixed x_dephault;
  PF_Fixed y_dephault;
};

struct PF_ArbitraryDef {
  A_short id;
  A_short pad;
  // A handle and not the data itself, so copying a PF_ArbitraryDef makes a second reference to the
  // same block. A separate value needs PF_Arbitrary_COPY_FUNC.
  PF_ArbitraryH dephault;
  PF_ArbitraryH value;
  void* refconPV;  // handed back in every arbitrary-data callback
};

struct PF_PathDef {
  PF_PathID path_id;
  A_long reserved0;
  A_long dephault;
};

struct PF_ButtonDef {
  PF_ParamValue value;
  union {
    const A_char* namesptr;
  } u;
};

struct PF_Point3DDef {
  // Doubles, unlike the 16.16 coordinates of PF_PointDef, so the two kinds of point need different
  // conversions.
  PF_FpLong x_value;
  PF_FpLong y_value;
  PF_FpLong z_value;
  PF_FpLong x_dephault;
  PF_FpLong y_dephault;
  PF_FpLong z_dephault;
  char reserved[16];
};

union PF_ParamDefUnion {
  // param_type in PF_ParamDef tells which member to use. PF_LayerDef is the largest at 120 bytes
  // and sets the size of the union, so growing it would change the size of every parameter.
  PF_LayerDef ld;
  PF_SliderDef sd;
  PF_FixedSliderDef fd;
  PF_AngleDef ad;
  PF_CheckBoxDef bd;
  PF_ColorDef cd;
  PF_PointDef td;
  PF_PopupDef pd;
  PF_FloatSliderDef fs_d;
  PF_ArbitraryDef arb_d;
  PF_PathDef path_d;
  PF_ButtonDef button_d;
  PF_Point3DDef point3d_d;
};

// One parameter. uu.id carries the disk id when the effect adds the parameter; afterwards the
// same four bytes carry uu.change_flags, so a host keeps the id itself.
struct PF_ParamDef {
  // The effect's id is overwritten as soon as change flags are stored. Clearing the flags also
  // clears these four bytes, so nothing may look for the id here later.
  union {
    A_long id;
    PF_ChangeFlags change_flags;
  } uu;
  PF_ParamUIFlags ui_flags;
  A_short ui_width;
  A_short ui_height;
  PF_ParamType param_type;
  // Holds at most 31 characters and the terminator. Writers must bound the copy, because flags
  // follows directly at offset 48.
  A_char name_do_not_use_directly[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
  PF_ParamFlags flags;
  A_long unused;
  // Starts at offset 56, aligned for the pointers and doubles inside, which makes the whole record
  // 176 bytes. Clear the record before filling it in, so that reserved and unused fields do not
  // carry old stack contents.
  PF_ParamDefUnion u;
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

// Passed to inter.register_ui while the parameters are set up. The events mask names the areas
// that send events, and the three groups below describe the composition, layer and preview areas
// in the same order: width, height, alignment.
struct _PF_CustomUIInfo {
  A_long reserved;
  PF_CustomEventFlags events;
  A_long comp_ui_width;
  A_long comp_ui_height;
  PF_UIAlignment comp_ui_alignment;
  A_long layer_ui_width;
  A_long layer_ui_height;
  PF_UIAlignment layer_ui_alignment;
  A_long preview_ui_width;
  A_long preview_ui_height;
  PF_UIAlignment preview_ui_alignment;
};
using PF_CustomUIInfo = _PF_CustomUIInfo;

struct PF_Context;
using PF_ContextH = PF_Context**;

enum PF_EventType : A_long {
  // Negative, because zero is a real event, PF_Event_NEW_CONTEXT. A zeroed record therefore reads
  // as a new context and not as no event.
  PF_Event_NONE = -1,
  PF_Event_NEW_CONTEXT = 0,
  PF_Event_ACTIVATE = 1,
  PF_Event_DO_CLICK = 2,
  PF_Event_DRAG = 3,
  PF_Event_DRAW = 4,
  PF_Event_DEACTIVATE = 5,
  PF_Event_CLOSE_CONTEXT = 6,
  PF_Event_IDLE = 7,
  PF_Event_ADJUST_CURSOR = 9,
  PF_Event_KEYDOWN = 10,
  PF_Event_MOUSE_EXITED = 11,
};

enum PF_EffectArea : A_long {
  PF_EA_NONE = 0,
  PF_EA_PARAM_TITLE = 1,
  PF_EA_CONTROL = 2,
};

using PF_CursorType = A_long;
enum : PF_CursorType {
  PF_Cursor_NONE = 0,
  PF_Cursor_ARROW = 2,
  PF_Cursor_CROSSHAIRS = 8,
};

using PF_EventOutFlags = A_long;
enum : PF_EventOutFlags {
  PF_EO_NONE = 0,
  // Combined by OR with the update bits: a handled click that needs an immediate redraw returns 1
  // | 8 = 9.
  PF_EO_HANDLED_EVENT = 1 << 0,
  PF_EO_ALWAYS_UPDATE = 1 << 1,
  PF_EO_NEVER_UPDATE = 1 << 2,
  PF_EO_UPDATE_NOW = 1 << 3,
};

// A click, and every drag that follows it.
struct PF_DoClickEventInfo {
  A_u_long when;
  PF_Point screen_point;
  A_long num_clicks;
  PF_Modifiers modifiers;
  // Each slot has 64 bits and can hold a pointer or an integer. State for a drag, such as its
  // starting point, goes here on the click and is read back on later drags, so it needs no global
  // variable.
  A_intptr_t continue_refcon[4];  // carried by the host from a click to its drags
  PF_Boolean send_drag;           // the effect asks for drag events
  // True on the final drag of a gesture, which is the place to finish what the click began.
  PF_Boolean last_time;
};

struct PF_DrawEventInfo {
  // The area that needs redrawing.
  PF_UnionableRect update_rect;
  A_long depth;
};

struct PF_KeyDownEvent {
  A_u_long when;
  PF_Point screen_point;
  PF_KeyCode keycode;
  PF_Modifiers modifiers;
};

struct PF_AdjustCursorEventInfo {
  PF_Point screen_point;
  PF_Modifiers modifiers;
  // Output: the effect writes the cursor it wants here.
  PF_CursorType set_cursor;
};

union PF_EventUnion {
  // Serves both PF_Event_DO_CLICK and PF_Event_DRAG. Reading a member that does not match e_type
  // gives another event's bytes, so test e_type first.
  PF_DoClickEventInfo do_click;
  PF_DrawEventInfo draw;
  PF_KeyDownEvent key_down;
  PF_AdjustCursorEventInfo adjust_cursor;
};

struct PF_EffectWindowInfo {
  // Tells which parameter the event concerns; an effect with several custom controls uses it to
  // pick the one to draw or to hit-test.
  PF_ParamIndex index;
  PF_EffectArea area;
  PF_UnionableRect current_frame;  // the control's rectangle
  PF_UnionableRect param_title_frame;
  A_long horiz_offset;
};

struct PF_EventCallbacks {
  // The host's own value; pass it back unchanged as the first argument of the callbacks in this
  // table.
  void* refcon;
  // The point is converted in place: pt holds layer coordinates on entry and composition
  // coordinates on return. Keep a copy if the original is still needed.
  PF_Err (*layer_to_comp)(void* refcon, PF_ContextH context, A_long curr_time, A_long time_scale,
                          PF_FixedPoint* pt);
  PF_Err (*comp_to_layer)(void* refcon, PF_ContextH context, A_long curr_time, A_long time_scale,
                          PF_FixedPoint* pt);
  PF_Err (*get_comp2layer_xform)(void* refcon, PF_ContextH context, A_long curr_time,
                                 A_long time_scale, A_long* exists, PF_FloatMatrix* comp2layer);
  PF_Err (*get_layer2comp_xform)(void* refcon, PF_ContextH context, A_long curr_time,
                                 A_long time_scale, PF_FloatMatrix* layer2comp);
  PF_Err (*source_to_frame)(void* refcon, PF_ContextH context, PF_FixedPoint* pt);
  PF_Err (*frame_to_source)(void* refcon, PF_ContextH context, PF_FixedPoint* pt);
  PF_Err (*info_draw_color)(void* refcon, PF_Pixel color);
  PF_Err (*info_draw_text)(void* refcon, const A_char* text1, const A_char* text2);
};

struct PF_EventExtra {
  PF_ContextH contextH;
  PF_EventType e_type;
  PF_EventUnion u;
  PF_EffectWindowInfo effect_win;
  PF_EventCallbacks cbs;
  PF_EventInFlags evt_in_flags;
  // Left at PF_EO_NONE, it tells the host that the effect did not handle the event.
  PF_EventOutFlags evt_out_flags;
};

// --- extra records of PF_Cmd_USER_CHANGED_PARAM and PF_Cmd_ARBITRARY_CALLBACK ------------------

struct PF_UserChangedParamExtra {
  PF_ParamIndex param_index;
};

enum PF_FunctionSelector : A_long {
  // Each selector has its own member of the union in PF_ArbParamsExtra. Several come in pairs: the
  // size functions report how many bytes are needed, and the matching flatten or print call then
  // receives a buffer and its size.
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
  // The result goes through compareP, while the function's return value remains an error code.
  // PF_ArbCompare_NOT_EQUAL suits data that has no natural order.
  PF_ArbCompare_EQUAL = 0,
  PF_ArbCompare_LESS = 1,
  PF_ArbCompare_MORE = 2,
  PF_ArbCompare_NOT_EQUAL = 3,
};

struct PF_ArbParamsExtra {
  PF_FunctionSelector which_function;
  A_short id;
  // Fills the header to eight bytes, so the union that follows is aligned for its pointers.
  A_short padding;
  union {
    // refconPV is the first field of all eleven members, so it sits at the same offset whichever
    // selector is in use. The fields after it differ and must be read through the matching member.
    struct {
      void* refconPV;
      // The address of a handle for the effect to fill in, as with dst_arbPH, interpPH and the
      // arbPH fields of unflatten and scan. A single PF_ArbitraryH, by contrast, is an existing
      // value.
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
      // The capacity of the buffer behind flat_dataPV; the effect must not write beyond it.
      A_u_long buf_sizeLu;
      void* flat_dataPV;
    } flatten_func_params;
    struct {
      void* refconPV;
      // The number of flat bytes available. Check it before reading, since the data may come from
      // a saved project and be shorter than expected.
      A_u_long buf_sizeLu;
      const void* flat_dataPV;
      PF_ArbitraryH* arbPH;
    } unflatten_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH left_arbH;
      PF_ArbitraryH right_arbH;
      // The position between the two values: at 0.25 a number going from 10 on the left to 20 on
      // the right becomes 12.5.
      PF_FpLong tF;
      PF_ArbitraryH* interpPH;
    } interp_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH a_arbH;
      PF_ArbitraryH b_arbH;
      PF_ArbCompareResult* compareP;
    } compare_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH arbH;
      A_u_long* print_sizePLu;
    } print_size_func_params;
    struct {
      void* refconPV;
      PF_ArbPrintFlags print_flags;
      PF_ArbitraryH arbH;
      A_u_long print_sizeLu;
      A_char* print_bufferPC;
    } print_func_params;
    struct {
      void* refconPV;
      const A_char* bufPC;
      // The limit for reading bufPC; the scan should stop there instead of relying on a
      // terminator.
      A_u_long bytes_to_scanLu;
      PF_ArbitraryH* arbPH;
    } scan_func_params;
  } u;
};

// --- the basic suite and the callbacks of PF_InData --------------------------------------------

struct SPBasicSuite {
  // Hands out a suite through the last argument and is to be balanced by ReleaseSuite with the
  // same name and version. The suite arrives as an untyped pointer, so a wrong version would be
  // read with the wrong table layout.
  SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
  SPErr (*ReleaseSuite)(const char* name, int32_t version);
  SPBoolean (*IsEqual)(const char* token1, const char* token2);
  SPErr (*AllocateBlock)(size_t size, void** block);
  SPErr (*FreeBlock)(void* block);
  // The block may move, so continue with the pointer from new_block and drop the old one after
  // success.
  SPErr (*ReallocateBlock)(void* block, size_t new_size, void** new_block);
  SPErr (*Undefined)();
};

struct PF_LayerAudioRecord;
using PF_LayerAudio = PF_LayerAudioRecord*;
using PF_SndSamplePtr = void*;

struct PF_InteractCallbacks {
  // Fetches a parameter at a given time into the caller's record. Each successful checkout needs a
  // checkin_param with that same record, on error paths too, or the host keeps its resources held.
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                           A_long time_step, A_u_long time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  // Used during PF_Cmd_PARAMS_SETUP. The number of parameters added, plus one for the input layer,
  // is what the effect then reports in num_params of PF_OutData.
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
  PF_Err (*abort)(PF_ProgPtr effect_ref);
  // Takes current out of total, so 25 of 100 is a quarter done. A non-zero result must stop the
  // work and be returned.
  PF_Err (*progress)(PF_ProgPtr effect_ref, A_long current, A_long total);
  PF_Err (*register_ui)(PF_ProgPtr effect_ref, PF_CustomUIInfo* info);
  PF_Err (*checkout_layer_audio)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long start_time,
                                 A_long duration, A_u_long time_scale, PF_UFixed rate,
                                 A_long bytes_per_sample, A_long num_channels, A_long fmt_signed,
                                 PF_LayerAudio* audio);
  PF_Err (*checkin_layer_audio)(PF_ProgPtr effect_ref, PF_LayerAudio audio);
  PF_Err (*get_audio_data)(PF_ProgPtr effect_ref, PF_LayerAudio audio, PF_SndSamplePtr* data,
                           A_long* num_samples, PF_UFixed* rate, A_long* bytes_per_sample,
                           A_long* num_channels, A_long* fmt_signed);
  // With the nine callbacks above, these thirteen pointers bring the table to 22 slots or 176
  // bytes, which places utils in PF_InData.
  void* reserved_str[3];
  void* reserved[10];
};

using PF_IteratePixel8Func = PF_Err (*)(void* refcon, A_long x, A_long y, PF_Pixel* in,
                                        PF_Pixel* out);
using PF_IteratePixel16Func = PF_Err (*)(void* refcon, A_long x, A_long y, PF_Pixel16* in,
                                         PF_Pixel16* out);
using PF_IterateGenericFunc = PF_Err (*)(void* refcon, A_long thread_index, A_long i,
                                         A_long iterations);
using PF_CallbackFunc = void (*)();

struct PF_InData;

// The iterate functions, each served twice: in the util callbacks and in an iterate suite.
template <class Pixel>
using IterateSlot = PF_Err (*)(PF_InData* in_data, A_long progress_base, A_long progress_final,
                               PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                               PF_Err (*pix_fn)(void* refcon, A_long x, A_long y, Pixel* in,
                                                Pixel* out),
                               PF_EffectWorld* dst);
// Differs from IterateSlot by the origin argument between area and refcon, so a function of one
// type does not fit a slot of the other. Pixel is the type pix_fn receives, and it has to match
// the depth of both worlds.
template <class Pixel>
using IterateOriginSlot = PF_Err (*)(
    PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
    const PF_Rect* area, const PF_Point* origin, void* refcon,
    PF_Err (*pix_fn)(void* refcon, A_long x, A_long y, Pixel* in, Pixel* out), PF_EffectWorld* dst);
using IterateLutSlot = PF_Err (*)(PF_InData* in_data, A_long progress_base, A_long progress_final,
                                  PF_EffectWorld* src, const PF_Rect* area, A_u_char* a_lut0,
                                  A_u_char* r_lut0, A_u_char* g_lut0, A_u_char* b_lut0,
                                  PF_EffectWorld* dst);
// iterate_generic calls fn(refcon, thread_index, i, iterations) for every i in [0, iterations) on
// the host's threads; only the call with thread_index 0 may use inter.abort and inter.progress.
using IterateGenericSlot = PF_Err (*)(A_long iterations, void* refcon, PF_IterateGenericFunc fn);
// As iterations: one call per processor.
inline constexpr A_long PF_Iterations_ONCE_PER_PROCESSOR = -1;

// The C library's maths and string functions in the host's order, shared by the ANSI block of
// the util callbacks and the ANSI suite. sprintf formats like the C library's; the host bounds
// nothing, so callers pass a format whose result fits.
#define TARNU_PF_ANSI_FUNCTIONS                               \
  A_FpLong (*atan)(A_FpLong);                                 \
  A_FpLong (*atan2)(A_FpLong y, A_FpLong x);                  \
  A_FpLong (*ceil)(A_FpLong);                                 \
  A_FpLong (*cos)(A_FpLong);                                  \
  A_FpLong (*exp)(A_FpLong);                                  \
  A_FpLong (*fabs)(A_FpLong);                                 \
  A_FpLong (*floor)(A_FpLong);                                \
  A_FpLong (*fmod)(A_FpLong x, A_FpLong y);                   \
  A_FpLong (*hypot)(A_FpLong x, A_FpLong y);                  \
  A_FpLong (*log)(A_FpLong);                                  \
  A_FpLong (*log10)(A_FpLong);                                \
  A_FpLong (*pow)(A_FpLong x, A_FpLong y);                    \
  A_FpLong (*sin)(A_FpLong);                                  \
  A_FpLong (*sqrt)(A_FpLong);                                 \
  A_FpLong (*tan)(A_FpLong);                                  \
  int (*sprintf)(A_char * buffer, const A_char* format, ...); \
  A_char* (*strcpy)(A_char * dst, const A_char* src);         \
  A_FpLong (*asin)(A_FpLong);                                 \
  A_FpLong (*acos)(A_FpLong);

struct PF_ANSICallbacksBlock {
  // No semicolon, because the macro's last line supplies one. It yields 19 pointers, so editing
  // the list also changes the ANSI suite and shifts whatever follows this block in the util
  // callbacks.
  TARNU_PF_ANSI_FUNCTIONS
  A_long unused_longA[1];
};

struct PF_ColorCallbacks {
  // Works on a single 8-bit pixel; hls points to three consecutive PF_Fixed values, not to one.
  PF_Err (*RGBtoHLS)(PF_ProgPtr effect_ref, PF_Pixel* rgb, PF_Fixed* hls);
  PF_Err (*HLStoRGB)(PF_ProgPtr effect_ref, PF_Fixed* hls, PF_Pixel* rgb);
  PF_Err (*RGBtoYIQ)(PF_ProgPtr effect_ref, PF_Pixel* rgb, PF_Fixed* yiq);
  PF_Err (*YIQtoRGB)(PF_ProgPtr effect_ref, PF_Fixed* yiq, PF_Pixel* rgb);
  PF_Err (*Luminance)(PF_ProgPtr effect_ref, PF_Pixel* rgb, A_long* lum100);
  PF_Err (*Hue)(PF_ProgPtr effect_ref, PF_Pixel* rgb, A_long* hue);
  PF_Err (*Lightness)(PF_ProgPtr effect_ref, PF_Pixel* rgb, A_long* lightness);
  PF_Err (*Saturation)(PF_ProgPtr effect_ref, PF_Pixel* rgb, A_long* saturation);
};

struct _PF_UtilCallbacks {
  // Prepares the sampling described by params and is closed by end_sampling with the same quality,
  // mode flags and params.
  PF_Err (*begin_sampling)(PF_ProgPtr effect_ref, PF_Quality qual, PF_ModeFlags mf,
                           PF_SampPB* params);
  PF_Err (*subpixel_sample)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                            PF_Pixel* dst_pixel);
  PF_Err (*area_sample)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                        PF_Pixel* dst_pixel);
  // Holds its place as a pointer so that the slots after it keep their offsets.
  void* get_batch_func_is_deprecated;
  PF_Err (*end_sampling)(PF_ProgPtr effect_ref, PF_Quality qual, PF_ModeFlags mf,
                         PF_SampPB* params);
  PF_Err (*composite_rect)(PF_ProgPtr effect_ref, PF_Rect* src_rect, A_long src_opacity,
                           PF_EffectWorld* source_wld, A_long dest_x, A_long dest_y,
                           PF_Field field_rdr, PF_XferMode xfer_mode, PF_EffectWorld* dest_wld);
  PF_Err (*blend)(PF_ProgPtr effect_ref, const PF_EffectWorld* src1, const PF_EffectWorld* src2,
                  PF_Fixed ratio, PF_EffectWorld* dst);
  PF_Err (*convolve)(PF_ProgPtr effect_ref, PF_EffectWorld* src, const PF_Rect* area,
                     PF_KernelFlags flags, A_long kernel_size, void* a_kernel, void* r_kernel,
                     void* g_kernel, void* b_kernel, PF_EffectWorld* dst);
  PF_Err (*copy)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                 PF_Rect* dst_r);
  PF_Err (*fill)(PF_ProgPtr effect_ref, const PF_Pixel* color, const PF_Rect* dst_rect,
                 PF_EffectWorld* world);
  PF_Err (*gaussian_kernel)(PF_ProgPtr effect_ref, A_FpLong k_radius, PF_KernelFlags flags,
                            A_FpLong multiplier, A_long* diameter, void* kernel);
  IterateSlot<PF_Pixel> iterate;
  PF_Err (*premultiply)(PF_ProgPtr effect_ref, A_long forward, PF_EffectWorld* dst);
  PF_Err (*premultiply_color)(PF_ProgPtr effect_ref, PF_EffectWorld* src, const PF_Pixel* color,
                              A_long forward, PF_EffectWorld* dst);
  // Fills in a world supplied by the caller and allocates its pixels; dispose_world frees them.
  // The PF_EffectWorld record itself stays the caller's.
  PF_Err (*new_world)(PF_ProgPtr effect_ref, A_long width, A_long height, PF_NewWorldFlags flags,
                      PF_EffectWorld* world);
  PF_Err (*dispose_world)(PF_ProgPtr effect_ref, PF_EffectWorld* world);
  IterateOriginSlot<PF_Pixel> iterate_origin;
  IterateLutSlot iterate_lut;
  PF_Err (*transfer_rect)(PF_ProgPtr effect_ref, PF_Quality quality, PF_ModeFlags m_flags,
                          PF_Field field, const PF_Rect* src_rec, const PF_EffectWorld* src_world,
                          const PF_CompositeMode* comp_mode, const PF_MaskWorld* mask_world0,
                          A_long dest_x, A_long dest_y, PF_EffectWorld* dst_world);
  PF_Err (*transform_world)(PF_ProgPtr effect_ref, PF_Quality quality, PF_ModeFlags m_flags,
                            PF_Field field, const PF_EffectWorld* src_world,
                            const PF_CompositeMode* comp_mode, const PF_MaskWorld* mask_world0,
                            const PF_FloatMatrix* matrices, A_long num_matrices,
                            PF_Boolean src2dst_matrix, const PF_Rect* dest_rect,
                            PF_EffectWorld* dst_world);
  // Creates a movable block. Call host_lock_handle to get a usable address, host_unlock_handle
  // when finished with it, and host_dispose_handle to free the block. An address kept after
  // unlocking may go stale.
  PF_Handle (*host_new_handle)(A_u_longlong size);
  void* (*host_lock_handle)(PF_Handle handle);
  void (*host_unlock_handle)(PF_Handle handle);
  void (*host_dispose_handle)(PF_Handle handle);
  PF_Err (*get_callback_addr)(PF_ProgPtr effect_ref, PF_Quality quality, PF_ModeFlags mode_flags,
                              PF_CallbackID which_callback, PF_CallbackFunc* fn_ptr);
  PF_Err (*app)(PF_ProgPtr effect_ref, A_long selector, ...);
  PF_ANSICallbacksBlock ansi;
  PF_ColorCallbacks colorCB;
  PF_Err (*get_platform_data)(PF_ProgPtr effect_ref, PF_PlatDataID which, void* data);
  A_u_longlong (*host_get_handle_size)(PF_Handle handle);
  IterateOriginSlot<PF_Pixel> iterate_origin_non_clip_src;
  IterateGenericSlot iterate_generic;
  // Takes the address of the handle, since resizing may replace it; other copies of the old handle
  // must then no longer be used. The size comes first here, unlike in most of the handle calls.
  PF_Err (*host_resize_handle)(A_u_longlong new_size, PF_Handle* handle);
  PF_Err (*subpixel_sample16)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y,
                              const PF_SampPB* params, PF_Pixel16* dst_pixel);
  PF_Err (*area_sample16)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                          PF_Pixel16* dst_pixel);
  PF_Err (*fill16)(PF_ProgPtr effect_ref, const PF_Pixel16* color, const PF_Rect* dst_rect,
                   PF_EffectWorld* world);
  PF_Err (*premultiply_color16)(PF_ProgPtr effect_ref, PF_EffectWorld* src, const PF_Pixel16* color,
                                A_long forward, PF_EffectWorld* dst);
  // The 16-bit counterpart of iterate. It sits apart from the 8-bit slot, and grouping the two
  // would move the slots between them.
  IterateSlot<PF_Pixel16> iterate16;
  IterateOriginSlot<PF_Pixel16> iterate_origin16;
  IterateOriginSlot<PF_Pixel16> iterate_origin_non_clip_src16;
  PF_Err (*get_pixel_data8)(PF_EffectWorld* world, PF_PixelPtr pixels, PF_Pixel8** pixel_data);
  PF_Err (*get_pixel_data16)(PF_EffectWorld* world, PF_PixelPtr pixels, PF_Pixel16** pixel_data);
  A_long reserved[1];
};
using PF_UtilCallbacks = _PF_UtilCallbacks;

// --- input and output records ------------------------------------------------------------------

struct PF_SoundFormatInfo {
  // A double first, then three shorts and two bytes of padding, so the sample count in
  // PF_SoundWorld starts at offset 16.
  PF_FpLong rateF;
  PF_SoundChannels num_channels;
  PF_SoundFormat format;
  PF_SoundSampleSize sample_size;
};

struct PF_SoundWorld {
  PF_SoundFormatInfo fi;
  A_long num_samples;
  void* dataP;
};

struct PF_InData {
  PF_InteractCallbacks inter;
  _PF_UtilCallbacks* utils;
  PF_ProgPtr effect_ref;
  PF_Quality quality;
  PF_SpecVersion version;
  A_long serial_num;
  A_AppID appl_id;
  A_long num_params;
  A_long reserved;
  A_long what_cpu;
  A_long what_fpu;
  // Seconds are current_time divided by time_scale: 50 at a scale of 25 is 2 seconds. The time is
  // signed and the scale unsigned, so convert to double first, or a negative time turns into a
  // huge one.
  A_long current_time;  // in time_scale units
  A_long time_step;
  A_long total_time;
  A_long local_time_step;
  A_u_long time_scale;
  PF_Field field;
  PF_Fixed shutter_angle;
  A_long width;
  A_long height;
  PF_Rect extent_hint;
  A_long output_origin_x;
  A_long output_origin_y;
  // At half resolution this is 1/2, so a distance of 100 full-size pixels covers 50 in the buffer.
  // Lengths given in layer pixels need this factor, horizontally and vertically each with their
  // own.
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  PF_InFlags in_flags;
  // This and the next two handles hold the effect's data for the whole module, for one instance
  // and for one frame. The effect creates them and returns them through the fields of the same
  // names in PF_OutData.
  PF_Handle global_data;
  PF_Handle sequence_data;
  PF_Handle frame_data;
  A_long start_sampL;
  A_long dur_sampL;
  A_long total_sampL;
  PF_SoundWorld src_snd;
  // The way to suites beyond the callbacks in this record; see AcquireSuite in SPBasicSuite.
  SPBasicSuite* pica_basicP;
  A_long pre_effect_source_origin_x;
  A_long pre_effect_source_origin_y;
  PF_Fixed shutter_phase;
};

struct PF_OutData {
  // Filled with a PF_PackVersion value during PF_Cmd_GLOBAL_SETUP.
  A_u_long my_version;
  A_char name[32];
  PF_Handle global_data;
  // Includes the input layer at index 0, so an effect that adds five parameters reports 6.
  A_long num_params;
  PF_Handle sequence_data;
  A_long flat_sdata_size;
  PF_Handle frame_data;
  A_long width;
  A_long height;
  PF_Point origin;
  PF_OutFlags out_flags;
  // Room for 255 characters and the terminator. Text formatted with the host's sprintf is not
  // bounded, so its longest result has to fit in these 256 bytes.
  A_char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
  A_long start_sampL;
  A_long dur_sampL;
  PF_SoundWorld dest_snd;
  PF_OutFlags2 out_flags2;
};

// The module's one entry point.
using PF_EffectMainFunc = PF_Err (*)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                     PF_ParamDef* params[], PF_LayerDef* output, void* extra);

// Traced: major 1 gives 0x80000, release stage 3 << 9 gives 0x600 and build 6 gives 6, together
// 0x80606.
static_assert(PF_PackVersion(1, 0, 0, PF_Stage_RELEASE, 6) == 0x80606);
// The four bits are 0x4, 0x8000, 0x2000000 and 0x4000000. The check stops the build if one of
// these flags is moved to another bit.
static_assert((PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_CUSTOM_UI | PF_OutFlag_DEEP_COLOR_AWARE |
               PF_OutFlag_SEND_UPDATE_PARAMS_UI) == 0x06008004);
static_assert((PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW) == 9);
