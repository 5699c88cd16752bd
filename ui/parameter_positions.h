#pragma once

// Where each of the effect's 236 parameters sits in the host's parameter
// array, the declared defaults that the panels write back on a reset and the
// choices of the LUT-size popup: a table of constants only, read by the
// plug-in and by the stand-in host alike.
// Indices and defaults are stored in the hosts' projects: changing any of
// them breaks projects saved by an earlier build.

#include <array>
#include <cstdint>
#include <string_view>

#include "pipeline/curves/curve_slots.h"

// Host parameter index of each parameter (0 is the host's input layer).
enum UIParamPosition : std::int32_t {
    INFO_PANEL = 1,
    MISC_GROUP_START = 2,
    COMPATIBILITY_VERSION = 3,
    PLUGIN_VERSION = 4,
    SOURCE_COLOR_PICKER = 5,
    TARGET_COLOR_PICKER = 6,
    SOURCE_CAMERA = 7,
    SOURCE_DATA_RANGE = 8,
    TARGET_CAMERA = 9,
    TARGET_DATA_RANGE = 10,
    CHANNEL_SELECTOR = 11,
    MISC_GROUP_END = 12,
    RGB_CURVES_GROUP_START = 13,
    CURVE_LUMA_X0 = 14,
    CURVE_LUMA_Y0 = 15,
    CURVE_RED_X0 = 16,
    CURVE_RED_Y0 = 17,
    CURVE_GREEN_X0 = 18,
    CURVE_GREEN_Y0 = 19,
    CURVE_BLUE_X0 = 20,
    CURVE_BLUE_Y0 = 21,
    CURVE_LUMA_X1 = 22,
    CURVE_LUMA_Y1 = 23,
    CURVE_RED_X1 = 24,
    CURVE_RED_Y1 = 25,
    CURVE_GREEN_X1 = 26,
    CURVE_GREEN_Y1 = 27,
    CURVE_BLUE_X1 = 28,
    CURVE_BLUE_Y1 = 29,
    CURVE_LUMA_X2 = 30,
    CURVE_LUMA_Y2 = 31,
    CURVE_RED_X2 = 32,
    CURVE_RED_Y2 = 33,
    CURVE_GREEN_X2 = 34,
    CURVE_GREEN_Y2 = 35,
    CURVE_BLUE_X2 = 36,
    CURVE_BLUE_Y2 = 37,
    CURVE_LUMA_X3 = 38,
    CURVE_LUMA_Y3 = 39,
    CURVE_RED_X3 = 40,
    CURVE_RED_Y3 = 41,
    CURVE_GREEN_X3 = 42,
    CURVE_GREEN_Y3 = 43,
    CURVE_BLUE_X3 = 44,
    CURVE_BLUE_Y3 = 45,
    CURVE_LUMA_X4 = 46,
    CURVE_LUMA_Y4 = 47,
    CURVE_RED_X4 = 48,
    CURVE_RED_Y4 = 49,
    CURVE_GREEN_X4 = 50,
    CURVE_GREEN_Y4 = 51,
    CURVE_BLUE_X4 = 52,
    CURVE_BLUE_Y4 = 53,
    CURVE_LUMA_X5 = 54,
    CURVE_LUMA_Y5 = 55,
    CURVE_RED_X5 = 56,
    CURVE_RED_Y5 = 57,
    CURVE_GREEN_X5 = 58,
    CURVE_GREEN_Y5 = 59,
    CURVE_BLUE_X5 = 60,
    CURVE_BLUE_Y5 = 61,
    CURVE_LUMA_X6 = 62,
    CURVE_LUMA_Y6 = 63,
    CURVE_RED_X6 = 64,
    CURVE_RED_Y6 = 65,
    CURVE_GREEN_X6 = 66,
    CURVE_GREEN_Y6 = 67,
    CURVE_BLUE_X6 = 68,
    CURVE_BLUE_Y6 = 69,
    CURVE_LUMA_X7 = 70,
    CURVE_LUMA_Y7 = 71,
    CURVE_RED_X7 = 72,
    CURVE_RED_Y7 = 73,
    CURVE_GREEN_X7 = 74,
    CURVE_GREEN_Y7 = 75,
    CURVE_BLUE_X7 = 76,
    CURVE_BLUE_Y7 = 77,
    CURVE_LUMA_X8 = 78,
    CURVE_LUMA_Y8 = 79,
    CURVE_RED_X8 = 80,
    CURVE_RED_Y8 = 81,
    CURVE_GREEN_X8 = 82,
    CURVE_GREEN_Y8 = 83,
    CURVE_BLUE_X8 = 84,
    CURVE_BLUE_Y8 = 85,
    CURVE_LUMA_X9 = 86,
    CURVE_LUMA_Y9 = 87,
    CURVE_RED_X9 = 88,
    CURVE_RED_Y9 = 89,
    CURVE_GREEN_X9 = 90,
    CURVE_GREEN_Y9 = 91,
    CURVE_BLUE_X9 = 92,
    CURVE_BLUE_Y9 = 93,
    RGB_CURVES_GROUP_END = 94,
    HSL_CURVES_GROUP_START = 95,
    HSL_HUE_X0 = 96,
    HSL_HUE_Y0 = 97,
    HSL_SAT_X0 = 98,
    HSL_SAT_Y0 = 99,
    HSL_LUM_X0 = 100,
    HSL_LUM_Y0 = 101,
    HSL_HUE_X1 = 102,
    HSL_HUE_Y1 = 103,
    HSL_SAT_X1 = 104,
    HSL_SAT_Y1 = 105,
    HSL_LUM_X1 = 106,
    HSL_LUM_Y1 = 107,
    HSL_HUE_X2 = 108,
    HSL_HUE_Y2 = 109,
    HSL_SAT_X2 = 110,
    HSL_SAT_Y2 = 111,
    HSL_LUM_X2 = 112,
    HSL_LUM_Y2 = 113,
    HSL_HUE_X3 = 114,
    HSL_HUE_Y3 = 115,
    HSL_SAT_X3 = 116,
    HSL_SAT_Y3 = 117,
    HSL_LUM_X3 = 118,
    HSL_LUM_Y3 = 119,
    HSL_HUE_X4 = 120,
    HSL_HUE_Y4 = 121,
    HSL_SAT_X4 = 122,
    HSL_SAT_Y4 = 123,
    HSL_LUM_X4 = 124,
    HSL_LUM_Y4 = 125,
    HSL_HUE_X5 = 126,
    HSL_HUE_Y5 = 127,
    HSL_SAT_X5 = 128,
    HSL_SAT_Y5 = 129,
    HSL_LUM_X5 = 130,
    HSL_LUM_Y5 = 131,
    HSL_HUE_X6 = 132,
    HSL_HUE_Y6 = 133,
    HSL_SAT_X6 = 134,
    HSL_SAT_Y6 = 135,
    HSL_LUM_X6 = 136,
    HSL_LUM_Y6 = 137,
    HSL_HUE_X7 = 138,
    HSL_HUE_Y7 = 139,
    HSL_SAT_X7 = 140,
    HSL_SAT_Y7 = 141,
    HSL_LUM_X7 = 142,
    HSL_LUM_Y7 = 143,
    HSL_HUE_X8 = 144,
    HSL_HUE_Y8 = 145,
    HSL_SAT_X8 = 146,
    HSL_SAT_Y8 = 147,
    HSL_LUM_X8 = 148,
    HSL_LUM_Y8 = 149,
    HSL_HUE_X9 = 150,
    HSL_HUE_Y9 = 151,
    HSL_SAT_X9 = 152,
    HSL_SAT_Y9 = 153,
    HSL_LUM_X9 = 154,
    HSL_LUM_Y9 = 155,
    HSL_HUE_X10 = 156,
    HSL_HUE_Y10 = 157,
    HSL_SAT_X10 = 158,
    HSL_SAT_Y10 = 159,
    HSL_LUM_X10 = 160,
    HSL_LUM_Y10 = 161,
    HSL_HUE_X11 = 162,
    HSL_HUE_Y11 = 163,
    HSL_SAT_X11 = 164,
    HSL_SAT_Y11 = 165,
    HSL_LUM_X11 = 166,
    HSL_LUM_Y11 = 167,
    HSL_HUE_X12 = 168,
    HSL_HUE_Y12 = 169,
    HSL_SAT_X12 = 170,
    HSL_SAT_Y12 = 171,
    HSL_LUM_X12 = 172,
    HSL_LUM_Y12 = 173,
    HSL_HUE_X13 = 174,
    HSL_HUE_Y13 = 175,
    HSL_SAT_X13 = 176,
    HSL_SAT_Y13 = 177,
    HSL_LUM_X13 = 178,
    HSL_LUM_Y13 = 179,
    HSL_HUE_X14 = 180,
    HSL_HUE_Y14 = 181,
    HSL_SAT_X14 = 182,
    HSL_SAT_Y14 = 183,
    HSL_LUM_X14 = 184,
    HSL_LUM_Y14 = 185,
    HSL_CURVES_GROUP_END = 186,
    CAMERA_SELECTION_PANEL = 187,
    COLOR_MANAGEMENT_GROUP_START = 188,
    INPUT_COLOR_MANAGEMENT = 189,
    COLOR_MANAGEMENT = 190,
    WORKING_COLOR_SPACE_OLD = 191,
    WORKING_COLOR_SPACE_NEW = 192,
    OUTPUT_COLOR_SPACE = 193,
    HDR_GRAPHICS_WHITE = 194,
    COLOR_MANAGEMENT_GROUP_END = 195,
    ADVANCED_GROUP_START = 196,
    COLOR_SETTINGS_PANEL = 197,
    DATA_RANGE_PANEL = 198,
    ADVANCED_GROUP_END = 199,
    PRIMARY_CONTROLS_PANEL = 200,
    HSL_CURVES_PANEL = 201,
    SECONDARY_GROUP_START = 202,
    COLOR_WHEELS_PANEL = 203,
    RGB_CURVES_PANEL = 204,
    LEVELS_PANEL = 205,
    SECONDARY_GROUP_END = 206,
    GENERATE_3D_LUT = 207,
    RESERVED_208 = 208,
    RESERVED_209 = 209,
    RESERVED_210 = 210,
    RESERVED_211 = 211,
    STANDARD_GROUP_START = 212,
    SENSOR_MATCH = 213,
    COLOR_SPACE_TRANSFORM = 214,
    APPLY_OUTPUT_TRANSFORM = 215,
    EXPOSURE = 216,
    TEMPERATURE = 217,
    TINT = 218,
    FALSE_COLORS = 219,
    FALSE_COLOR_MODE = 220,
    LIFT = 221,
    GAMMA = 222,
    GAIN = 223,
    SATURATION = 224,
    WHEELS_GROUP_START = 225,
    SHADOWS_HUE = 226,
    SHADOWS_SATURATION = 227,
    MIDTONES_HUE = 228,
    MIDTONES_SATURATION = 229,
    HIGHLIGHTS_HUE = 230,
    HIGHLIGHTS_SATURATION = 231,
    BLACK_POINT = 232,
    MID_POINT = 233,
    WHITE_POINT = 234,
    WHEELS_GROUP_END = 235,
    STANDARD_GROUP_END = 236,
};

inline constexpr std::int32_t UI_PARAM_FIRST = INFO_PANEL;
inline constexpr std::int32_t UI_PARAM_LAST = STANDARD_GROUP_END;
// What the host counts: the input layer and the 236 parameters.
inline constexpr std::int32_t UI_PARAM_COUNT = UI_PARAM_LAST + 1;

// Curve control points: the slot rule shared with the render side. RGB
// curve k (0 luma, 1 red, 2 green, 3 blue) has points 0..9 in x, y pairs; HSL
// curve t (0 hue, 1 saturation, 2 luminance, each against hue) has points 0..14.
inline constexpr int RGB_CURVE_COUNT = curve_slots::rgb_curve_count;
inline constexpr int RGB_CURVE_POINTS = curve_slots::rgb_slot_count;
inline constexpr int HSL_CURVE_COUNT = curve_slots::hsl_curve_count;
inline constexpr int HSL_CURVE_POINTS = curve_slots::hsl_slot_count;

constexpr UIParamPosition rgb_curve_x(int curve, int point) noexcept {
    return static_cast<UIParamPosition>(curve_slots::rgb_x_index(curve, point));
}
constexpr UIParamPosition rgb_curve_y(int curve, int point) noexcept {
    return static_cast<UIParamPosition>(curve_slots::rgb_y_index(curve, point));
}
constexpr UIParamPosition hsl_curve_x(int curve, int point) noexcept {
    return static_cast<UIParamPosition>(curve_slots::hsl_x_index(curve, point));
}
constexpr UIParamPosition hsl_curve_y(int curve, int point) noexcept {
    return static_cast<UIParamPosition>(curve_slots::hsl_y_index(curve, point));
}
static_assert(rgb_curve_x(0, 0) == CURVE_LUMA_X0 && rgb_curve_y(3, 9) == CURVE_BLUE_Y9);
static_assert(hsl_curve_x(0, 0) == HSL_HUE_X0 && hsl_curve_y(2, 14) == HSL_LUM_Y14);

// Declared defaults that the panels write back when they are reset.
namespace param_defaults {
inline constexpr bool sensor_match = true;
inline constexpr bool color_space_transform = false;
inline constexpr bool apply_output_transform = false;
inline constexpr double exposure = 0;     // stops
inline constexpr double temperature = 0;  // Kelvin offset
inline constexpr double tint = 0;
inline constexpr bool false_colors = false;
inline constexpr std::int32_t false_color_mode = 0;  // popups are declared at 0, read as the first choice
inline constexpr double lift = 0, gamma = 0, gain = 0;
inline constexpr double saturation = 100;  // percent
inline constexpr double wheel_hue = 0;     // degrees
inline constexpr double wheel_saturation = 0;
inline constexpr double black_point = 0, mid_point = 0.5, white_point = 1;
// A fresh RGB curve is the identity through (0, 0) and (1, 1); further slots
// hold the unused point (-1, -1). HSL slots start unused at (-3, -3).
inline constexpr double rgb_unused_point = curve_slots::rgb_unused;
inline constexpr double hsl_unused_point = curve_slots::hsl_unused;
constexpr double rgb_point(int point) noexcept { return curve_slots::rgb_default(point); }
}  // namespace param_defaults

// Choices of the "Generate 3D LUT" popup (choice number = position + 1) and
// the lattice size each exports; 0 exports nothing.
struct LutSizeChoice {
    std::string_view text;
    int size;
};
inline constexpr std::array<LutSizeChoice, 7> LUT_SIZE_CHOICES{{{"Select Size", 0},
                                                                {"16 cubed", 16},
                                                                {"17 cubed", 17},
                                                                {"32 cubed", 32},
                                                                {"33 cubed", 33},
                                                                {"64 cubed", 64},
                                                                {"65 cubed", 65}}};
