#pragma once

// The effect entry's interface to its two hosts: commands, error codes, the
// in/out records, parameter definitions, layers, events, callbacks and the
// smart-render records. Field names are ours; numbers are the hosts'.

#include <cstddef>
#include <cstdint>

#define VELMORA_EXPORT __attribute__((visibility("default")))

extern "C" {

// Four-character identifier: first character in the most significant byte.
constexpr std::int32_t vl_fourcc(const char (&c)[5]) noexcept {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) << 24) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 16) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 8) |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(c[3])));
}

// ---------------------------------------------------------------- errors

using PF_Err = std::int32_t;

enum : PF_Err {
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_Err_MISSING_SUITE = 13,        // a suite acquired through the basic suite is missing
    PF_Err_INTERNAL_FAILURE = 512,    // a failure the command does not handle itself
    PF_Err_BAD_CALLBACK_PARAM = 516,  // a suite acquired through the acquisition helpers is missing
    PF_Err_INTERRUPTED = 517,         // the host cancelled a checkout
};

// Return message that goes with the two missing-suite codes.
inline constexpr const char* PF_MISSING_SUITE_MESSAGE = "Not able to acquire AEFX Suite.";
inline constexpr const char* PF_RELEASE_SUITE_MESSAGE = "Not able to release AEFX Suite.";

// ---------------------------------------------------------------- commands

using PF_Cmd = std::int32_t;

enum : PF_Cmd {
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    PF_Cmd_GLOBAL_SETDOWN = 2,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_SEQUENCE_SETUP = 5,
    PF_Cmd_SEQUENCE_RESETUP = 6,
    PF_Cmd_SEQUENCE_FLATTEN = 7,
    PF_Cmd_SEQUENCE_SETDOWN = 8,
    PF_Cmd_RENDER = 11,
    PF_Cmd_USER_CHANGED_PARAM = 13,
    PF_Cmd_UPDATE_PARAMS_UI = 14,
    PF_Cmd_EVENT = 15,
    PF_Cmd_SMART_PRE_RENDER = 23,
    PF_Cmd_SMART_RENDER = 24,
};

// Application identifier of Premiere Pro; any other value is After Effects.
inline constexpr std::int32_t PF_APP_ID_PREMIERE = vl_fourcc("PrMr");
static_assert(PF_APP_ID_PREMIERE == 0x50724D72);

// Version word the effect declares: 1.4.0, release stage, build 1.
inline constexpr std::uint32_t PF_EFFECT_VERSION = 0xA0601;

// ---------------------------------------------------------------- flags

// Out flags (PF_OutData::out_flags).
enum : std::int32_t {
    PF_OutFlag_DISPLAY_ERROR_MESSAGE = 1 << 8,
    PF_OutFlag_CUSTOM_UI = 1 << 15,
    PF_OutFlag_REFRESH_UI = 1 << 17,
    PF_OutFlag_SEND_UPDATE_PARAMS_UI = 1 << 26,
};

// Out flags 2 (PF_OutData::out_flags2).
enum : std::int32_t {
    PF_OutFlag2_SUPPORTS_SMART_RENDER = 1 << 10,
    PF_OutFlag2_FLOAT_COLOR_AWARE = 1 << 12,
};

// Interface flags of a parameter definition (PF_ParamDef::ui_flags).
enum : std::int32_t {
    PF_PUI_CONTROL = 1 << 1,
    PF_PUI_DISABLED = 1 << 5,
    PF_PUI_DONT_ERASE_CONTROL = 1 << 7,
    PF_PUI_INVISIBLE = 1 << 9,
};
static_assert((PF_PUI_CONTROL | PF_PUI_DONT_ERASE_CONTROL) == 0x82);

// Parameter flags (PF_ParamDef::flags).
enum : std::int32_t {
    PF_ParamFlag_CANNOT_TIME_VARY = 1 << 1,
    PF_ParamFlag_SUPERVISE = 1 << 6,
};

// Change flags (PF_ParamDef::change_flags).
enum : std::int32_t {
    PF_ChangeFlag_CHANGED_VALUE = 1,
};

// Display flags of a float slider.
enum : std::uint16_t {
    PF_ValueDisplayFlag_NONE = 0,
    PF_ValueDisplayFlag_PERCENT = 1,
};

// Event kinds a custom interface registers for (PF_CustomUIInfo::events).
enum : std::int32_t {
    PF_CustomEFlag_COMP = 1 << 0,
    PF_CustomEFlag_LAYER = 1 << 1,
    PF_CustomEFlag_EFFECT = 1 << 2,
    PF_CustomEFlag_PREVIEW = 1 << 3,
    PF_CustomEFlag_ALL = 0xF,
};

// ---------------------------------------------------------------- basic records

using PF_Fixed = std::int32_t;  // 16.16 fixed point

constexpr PF_Fixed PF_FIXED_FROM_INT(std::int32_t v) noexcept {
    return static_cast<PF_Fixed>(static_cast<std::uint32_t>(v) << 16);
}

struct PF_Rect {
    std::int32_t left, top, right, bottom;
};

struct PF_Point {
    std::int32_t h, v;
};

// Host memory handle: relocatable block, locked to reach its bytes.
struct PF_HandleRecord;
using PF_Handle = PF_HandleRecord*;

// The host's reference to one effect instance in one call.
struct PF_EffectRefRecord;
using PF_EffectRef = PF_EffectRefRecord*;

// A picture: the host's layer (also called world). Rows may be stored
// bottom-up, with negative row bytes.
struct PF_LayerDef {
    void* data;
    std::int32_t row_bytes;
    std::int32_t width;
    std::int32_t height;
    std::int32_t world_flags;  // PF_WorldFlag_*
    void* host_private;        // the host's own bookkeeping, never read by the plug-in
};
using PF_EffectWorld = PF_LayerDef;

enum : std::int32_t {
    PF_WorldFlag_DEEP = 1 << 0,   // 16-bit channels
    PF_WorldFlag_FLOAT = 1 << 1,  // 32-bit float channels
};

// ---------------------------------------------------------------- parameters

using PF_ParamType = std::int32_t;

enum : PF_ParamType {
    PF_Param_LAYER = 0,
    PF_Param_FLOAT_SLIDER = 1,
    PF_Param_CHECKBOX = 2,
    PF_Param_POPUP = 3,
    PF_Param_BUTTON = 4,
    PF_Param_ANGLE = 5,
    PF_Param_GROUP_START = 6,
    PF_Param_GROUP_END = 7,
    PF_Param_CUSTOM_UI = 8,
};

struct PF_FloatSliderDef {
    double value;
    double valid_min, valid_max;
    double slider_min, slider_max;
    double default_value;
    double curve_tolerance;
    std::int16_t precision;       // decimal places shown
    std::uint16_t display_flags;  // PF_ValueDisplayFlag_*
};

struct PF_CheckboxDef {
    std::int32_t value;  // 0 or 1
    std::int32_t default_value;
    const char* label;   // text beside the box; the host copies it when the parameter is added
};

struct PF_PopupDef {
    std::int32_t value;  // first choice 1; a fresh popup may hold 0
    std::int16_t num_choices;
    std::int16_t default_value;
    const char* names;   // choices joined with '|'; copied by the host
};

struct PF_ButtonDef {
    std::int32_t value;
    const char* label;   // text on the button; copied by the host
};

struct PF_AngleDef {
    PF_Fixed value;      // degrees, 16.16
    PF_Fixed default_value;
};

struct PF_CustomUIDef {
    std::int32_t value;  // carries nothing; the panel keeps its state in other parameters
};

union PF_ParamDefUnion {
    PF_LayerDef ld;
    PF_FloatSliderDef fs_d;
    PF_CheckboxDef bd;
    PF_PopupDef pd;
    PF_ButtonDef button_d;
    PF_AngleDef ad;
    PF_CustomUIDef cd;
};

inline constexpr std::size_t PF_MAX_PARAM_NAME_LEN = 31;

struct PF_ParamDef {
    std::int32_t id;            // four-character identifier, saved with projects
    std::int32_t change_flags;  // PF_ChangeFlag_*
    std::int32_t ui_flags;      // PF_PUI_*
    std::int16_t ui_width;      // custom-interface parameters only
    std::int16_t ui_height;
    PF_ParamType param_type;
    char name[PF_MAX_PARAM_NAME_LEN + 1];
    std::int32_t flags;         // PF_ParamFlag_*
    PF_ParamDefUnion u;
};

// ---------------------------------------------------------------- callbacks

struct PF_UtilCallbacks {
    // printf into a buffer of `size` bytes, always terminated; returns the
    // length the full text would have.
    int (*print)(char* buffer, std::size_t size, const char* format, ...);
    // Copies the source rectangle of `src` into the destination rectangle of
    // `dst` (null rectangles mean the whole picture).
    PF_Err (*copy)(PF_EffectRef effect_ref, PF_LayerDef* src, PF_LayerDef* dst,
                   const PF_Rect* src_rect, const PF_Rect* dst_rect);
    PF_Handle (*new_handle)(std::uint64_t size);
    void* (*lock_handle)(PF_Handle handle);
    void (*unlock_handle)(PF_Handle handle);
    void (*dispose_handle)(PF_Handle handle);
    std::uint64_t (*get_handle_size)(PF_Handle handle);
};

struct PF_CustomUIInfo {
    std::int32_t events;  // PF_CustomEFlag_*
};

struct PF_InteractCallbacks {
    // Declares the parameter at an explicit index (parameters setup only).
    PF_Err (*add_param)(PF_EffectRef effect_ref, std::int32_t index, PF_ParamDef* def);
    // Copies the parameter's value at a time into `param`; every successful
    // checkout is followed by one checkin.
    PF_Err (*checkout_param)(PF_EffectRef effect_ref, std::int32_t index, std::int32_t time,
                             std::int32_t time_step, std::uint32_t time_scale, PF_ParamDef* param);
    PF_Err (*checkin_param)(PF_EffectRef effect_ref, PF_ParamDef* param);
    PF_Err (*register_ui)(PF_EffectRef effect_ref, PF_CustomUIInfo* info);
};

// ---------------------------------------------------------------- in/out records

struct PF_BasicSuite;  // suites.h

struct PF_InData {
    std::int32_t appl_id;  // application four-character code
    PF_EffectRef effect_ref;
    PF_UtilCallbacks* utils;
    PF_InteractCallbacks inter;
    std::int32_t current_time;
    std::int32_t time_step;
    std::uint32_t time_scale;
    PF_Point output_origin;
    PF_Handle sequence_data;
    PF_BasicSuite* basic_suite;
};

inline constexpr std::size_t PF_MAX_RETURN_MSG_LEN = 255;

struct PF_OutData {
    std::uint32_t my_version;  // PF_EFFECT_VERSION at global setup
    std::int32_t out_flags;
    std::int32_t out_flags2;
    std::int32_t num_params;
    PF_Handle sequence_data;
    char return_msg[PF_MAX_RETURN_MSG_LEN + 1];
};

// ---------------------------------------------------------------- command extras

struct PF_UserChangedParamExtra {
    std::int32_t param_index;
};

// Events (PF_Cmd_EVENT).
using PF_EventType = std::int32_t;
enum : PF_EventType {
    PF_Event_NONE = 0,
    PF_Event_DO_CLICK = 2,
    PF_Event_DRAG = 3,
    PF_Event_DRAW = 4,
    PF_Event_KEYDOWN = 8,
    PF_Event_ADJUST_CURSOR = 9,
};

using PF_WindowType = std::int32_t;
enum : PF_WindowType {
    PF_Window_NONE = 0,
    PF_Window_COMP = 1,
    PF_Window_EFFECT = 2,  // the effect-controls window
    PF_Window_LAYER = 3,
};

using PF_EffectArea = std::int32_t;
enum : PF_EffectArea {
    PF_EA_NONE = 0,
    PF_EA_TITLE = 1,
    PF_EA_CONTROL = 2,
};

using PF_CursorType = std::int32_t;
enum : PF_CursorType {
    PF_Cursor_NONE = 0,
    PF_Cursor_PEN_ADD_POINT = 16,  // pen with plus
    PF_Cursor_PEN_CLOSE = 18,
    PF_Cursor_FINGER = 23,
};

// Event out flags (PF_EventExtra::evt_out_flags), ORed into what is there.
enum : std::int32_t {
    PF_EO_HANDLED_EVENT = 1,
    PF_EO_UPDATE_NOW = 8,
};

struct PF_ContextRecord {
    PF_WindowType w_type;
    void* host_private;  // the host's drawing target for this window
};
using PF_ContextH = PF_ContextRecord*;

struct PF_EffectWindowInfo {
    std::int32_t index;  // parameter index of the custom interface
    PF_EffectArea area;
    PF_Rect current_frame;
};

struct PF_DoClickEventInfo {
    PF_Point screen_point;  // panel coordinates
    std::int32_t num_clicks;
    std::int32_t send_drag;  // set to 1 to receive drag events for this click
    std::int32_t last_time;  // non-zero on the drag event that ends a drag
};

struct PF_AdjustCursorEventInfo {
    PF_Point screen_point;
    PF_CursorType set_cursor;
};

struct PF_KeyDownEventInfo {
    PF_Point screen_point;
    std::int32_t char_code;  // the key's character (Unicode code point)
};

struct PF_DrawEventInfo {
    std::int32_t reserved;
};

union PF_EventUnion {
    PF_DoClickEventInfo do_click;  // also drag
    PF_DrawEventInfo draw;
    PF_AdjustCursorEventInfo adjust_cursor;
    PF_KeyDownEventInfo key_down;
};

struct PF_EventExtra {
    PF_ContextH contextH;
    PF_EventType e_type;
    PF_EventUnion u;
    PF_EffectWindowInfo effect_win;
    std::int32_t evt_out_flags;
};

// Smart pre-render (PF_Cmd_SMART_PRE_RENDER).
struct PF_RenderRequest {
    PF_Rect rect;
    std::int32_t field;
    std::int32_t channel_mask;
    std::int32_t preserve_rgb_of_zero_alpha;
};

struct PF_CheckoutResult {
    PF_Rect result_rect;
    PF_Rect max_result_rect;
    std::int32_t solid;
};

struct PF_PreRenderInput {
    PF_RenderRequest output_request;
    std::int16_t bitdepth;
};

struct PF_PreRenderOutput {
    PF_Rect result_rect;
    PF_Rect max_result_rect;
    std::int32_t solid;
    std::int32_t flags;
    void* pre_render_data;
    void (*delete_pre_render_data)(void* data);
};

struct PF_PreRenderCallbacks {
    // Asks for `index` (0 = the input layer) under a checkout identifier.
    PF_Err (*checkout_layer)(PF_EffectRef effect_ref, std::int32_t index, std::int32_t checkout_id,
                             const PF_RenderRequest* request, std::int32_t time, std::int32_t time_step,
                             std::uint32_t time_scale, PF_CheckoutResult* result);
};

struct PF_PreRenderExtra {
    PF_PreRenderInput* input;
    PF_PreRenderOutput* output;
    PF_PreRenderCallbacks* cb;
};

// Smart render (PF_Cmd_SMART_RENDER).
struct PF_SmartRenderInput {
    PF_RenderRequest output_request;
    std::int16_t bitdepth;  // bits per channel: 8, 16 or 32
    void* pre_render_data;
};

struct PF_SmartRenderCallbacks {
    PF_Err (*checkout_layer_pixels)(PF_EffectRef effect_ref, std::int32_t checkout_id, PF_EffectWorld** pixels);
    PF_Err (*checkin_layer_pixels)(PF_EffectRef effect_ref, std::int32_t checkout_id);
    PF_Err (*checkout_output)(PF_EffectRef effect_ref, PF_EffectWorld** output);
};

struct PF_SmartRenderExtra {
    PF_SmartRenderInput* input;
    PF_SmartRenderCallbacks* cb;
};

// ---------------------------------------------------------------- entry

// The effect entry. `extra` is the command's extra record (PF_EventExtra,
// PF_PreRenderExtra, PF_SmartRenderExtra, PF_UserChangedParamExtra) or null.
using PF_EntryPointFunc = PF_Err (*)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                     PF_ParamDef* params[], PF_LayerDef* output, void* extra);

VELMORA_EXPORT PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                     PF_ParamDef* params[], PF_LayerDef* output, void* extra);

inline constexpr const char* PF_ENTRY_POINT_NAME = "EntryPointFunc";

}  // extern "C"
