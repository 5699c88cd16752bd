/*
 * Checks an effect's declared parameters against expected values, in two complementary ways.
 * Parameters with individual settings have a row in `table`, which a caller walks, passing each
 * declaration and its text to `expect_row`. The two long runs of curve points, 14 to 93 and 96 to
 * 185, have no rows; `expect_curve_points` computes their indices, identifiers and defaults and
 * fetches each declaration through the caller's lookup. Both paths share `expect_slider`, and the
 * checks are non-fatal, so one run reports every mismatch it meets.
 */
#pragma once

// The effect's parameter table written out by hand, row by row, independent
// of the code that declares it: what every declaration is compared with.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/host_sdk/effect.h"

namespace parameter_table {

// Most significant byte first.
inline std::int32_t four_cc(const char* c) {
    // Each character goes through `uint8_t` first so that a negative `char` cannot sign-extend
    // over the other bytes, and through `uint32_t` so that the shift by 24 stays unsigned. "p054"
    // gives 0x70303534. Exactly four characters are read, with no length check.
    return static_cast<std::int32_t>(std::uint32_t(std::uint8_t(c[0])) << 24 | std::uint32_t(std::uint8_t(c[1])) << 16 |
                                     std::uint32_t(std::uint8_t(c[2])) << 8 | std::uint32_t(std::uint8_t(c[3])));
}

// `expect_row` compares these numbers directly with `param_type`, so they have to equal the host's
// own type codes; renumbering them breaks every row.
enum Kind { SLIDER = 1, CHECK = 2, POPUP = 3, BUTTON = 4, ANGLE = 5, START = 6, END = 7, CUSTOM = 8 };
// Flags are compared as a whole, not bit by bit: a row with `S | T` expects exactly 66, and an
// extra flag in the declaration fails.
constexpr std::int32_t S = 1 << 6, T = 1 << 1;

// One row of the table: for sliders min, max, default, decimals; for
// checkboxes and popups the default in `def`, popups' choice count in `n`;
// custom interfaces width x height in min, max.
struct Row {
    int index;
    // Written in reading order and packed by `four_cc`; the curve points use `little_endian`
    // instead.
    const char* id;
    Kind kind;
    const char* name;
    // Expected as `ui_flags` 0x200, or 0 when false. Custom interfaces ignore it, since they have
    // a fixed value of their own.
    bool hidden;
    std::int32_t flags;
    double min = 0, max = 0, def = 0;
    int decimals_or_choices = 0;
    // Required for checkboxes, popups and buttons, because `expect_row` compares it with a
    // `std::string`, which a null pointer cannot be. The other kinds leave it null and their text
    // is not looked at.
    const char* text = nullptr;
};

// Trailing fields left out of a row take the defaults in `Row`, which is why buttons spell out
// four zeros to reach their text. At 213 the expected name stops after 31 characters while the
// label carries the full wording.
inline const std::vector<Row> table = {
    {1, "ui00", CUSTOM, "Info", false, S, 500, 70},
    {2, "gs11", START, "Misc", true, 0},
    {3, "p054", SLIDER, "Compatibility Version", true, 0, -1, 10000, -1, 0},
    {4, "p055", SLIDER, "Plugin Version", true, 0, -1, 1000000, -1, 0},  // holds its stamp, 656897
    {5, "p052", BUTTON, "Src Color Picker", false, S, 0, 0, 0, 0, "Pick"},
    {6, "p053", BUTTON, "Tgt Color Picker", false, S, 0, 0, 0, 0, "Pick"},
    {7, "p000", SLIDER, "Source Camera Settings", true, 0, -1, 5000, 0, 1},
    {8, "p005", CHECK, "Source Camera Data Range", true, S | T, 0, 0, 0, 0, "Source Camera Data Range"},
    {9, "p004", SLIDER, "Target Camera Settings", true, 0, -1, 5000, 0, 1},
    {10, "p006", CHECK, "Target Camera Data Range", true, S | T, 0, 0, 0, 0, "Target Camera Data Range"},
    {11, "p036", POPUP, "Channel Selector", false, S | T, 0, 0, 0, 3, "LUMA|RED|GREEN|BLUE"},
    {12, "ge11", END, "", true, 0},
    {13, "gs00", START, "RGB Curves", true, 0},
    {94, "ge00", END, "", true, 0},
    {95, "gs06", START, "HSL Curves", true, 0},
    {186, "ge06", END, "", true, 0},
    {187, "ui01", CUSTOM, "Step 1: Sensor Match", false, S, 800, 190},
    {188, "gs12", START, "Color Management Section", false, 0},
    {189, "p063", CHECK, "Input Color Management", true, S | T, 0, 0, 1, 0, "Enable"},
    {190, "p066", CHECK, "Color Management", true, S | T, 0, 0, 1, 0, "Enable"},
    {191, "p058", POPUP, "Working Color Space", false, S | T, 0, 0, 0, 3, "Rec.709|Rec.2100 HLG|Rec.2100 PQ"},
    {192, "p064", POPUP, "Working Color Space", false, S | T, 0, 0, 0, 4, "Rec.709|Rec.2100 HLG|Rec.2100 PQ|ACEScct"},
    {193, "p065", POPUP, "Output Color Space", false, S | T, 0, 0, 0, 4, "Rec.709|Rec.2020|Rec.2100 HLG|Rec.2100 PQ"},
    {194, "p061", POPUP, "HDR Graphics White (Nits)", false, S | T, 0, 0, 2, 3,
     "100 (63% HLG, 51% PQ)|203 (75% HLG, 58% PQ)|300 (81% HLG, 62% PQ)"},
    {195, "ge12", END, "", false, 0},
    {196, "gs13", START, "Advanced", false, 0},
    {197, "ui08", CUSTOM, "Color settings", false, S, 500, 90},
    {198, "ui09", CUSTOM, "Data range", false, S, 500, 90},
    {199, "ge13", END, "", false, 0},
    {200, "ui02", CUSTOM, "Step 2: Camera Adjustments", false, S, 800, 230},
    {201, "ui07", CUSTOM, "Step 3: Match Refinements", false, S, 800, 260},
    {202, "gs04", START, "Step 4: Secondary controls", false, 0},
    {203, "ui03", CUSTOM, "Color Wheels", false, S, 800, 280},
    {204, "ui05", CUSTOM, "Curves", false, S, 800, 300},
    {205, "ui04", CUSTOM, "Levels", false, S, 800, 160},
    {206, "ge04", END, "", false, 0},
    {207, "p062", POPUP, "Generate 3D LUT", false, S | T, 0, 0, 0, 7,
     "Select Size|16 cubed|17 cubed|32 cubed|33 cubed|64 cubed|65 cubed"},
    {212, "gs07", START, "Standard Controls", false, 0},
    {213, "p056", CHECK, "Sensor Match + Color Space Tran", true, S | T, 0, 0, 1, 0,
     "Sensor Match + Color Space Transform"},
    {214, "p057", CHECK, "Color Space Transform", true, S | T, 0, 0, 0, 0, "Color Space Transform"},
    {215, "p037", CHECK, "Apply Output Transform", false, S | T, 0, 0, 0, 0, "Apply Output Transform"},
    {216, "p001", SLIDER, "Exposure", false, S, -4, 4, 0, 3},
    {217, "p002", SLIDER, "Temperature", false, S, -4000, 4000, 0, 1},
    {218, "p003", SLIDER, "Tint", false, S, -100, 100, 0, 1},
    {219, "p059", CHECK, "False Colors", false, S | T, 0, 0, 0, 0, "False Colors"},
    {220, "p060", POPUP, "", false, S | T, 0, 0, 0, 4, "Middle Grey|Skintones|Temperature|Tint"},
    {221, "p017", SLIDER, "Lift", false, S, -0.5, 0.5, 0, 3},
    {222, "p018", SLIDER, "Gamma", false, S, -0.5, 0.5, 0, 3},
    {223, "p019", SLIDER, "Gain", false, S, -0.5, 0.5, 0, 3},
    {224, "p016", SLIDER, "Saturation", false, S, 0, 200, 100, 0},
    {225, "gs09", START, "Wheels", false, 0},
    {226, "p020", ANGLE, "Shadows Hue", false, 0},
    {227, "p021", SLIDER, "Shadows Saturation", false, S, 0, 1, 0, 3},
    {228, "p022", ANGLE, "Midtones Hue", false, 0},
    {229, "p023", SLIDER, "Midtones Saturation", false, S, 0, 1, 0, 3},
    {230, "p024", ANGLE, "Highlights Hue", false, 0},
    {231, "p025", SLIDER, "Highlights Saturation", false, S, 0, 1, 0, 3},
    {232, "p026", SLIDER, "Black Point", false, S, 0, 1, 0, 3},
    {233, "p027", SLIDER, "Mid Point", false, S, 0, 1, 0.5, 3},
    {234, "p028", SLIDER, "White Point", false, S, 0, 1, 1, 3},
    {235, "ge09", END, "", false, 0},
    {236, "ge07", END, "", false, 0},
};

// The reverse byte order of `four_cc`: the first character lands in the lowest byte, so "rx03"
// gives 0x33307872. The string must hold at least four characters.
inline std::int32_t little_endian(const std::string& four) {
    return static_cast<std::int32_t>(std::uint32_t(std::uint8_t(four[0])) | std::uint32_t(std::uint8_t(four[1])) << 8 |
                                     std::uint32_t(std::uint8_t(four[2])) << 16 |
                                     std::uint32_t(std::uint8_t(four[3])) << 24);
}

// The valid range and the slider's range must coincide, and the current value must already equal
// the default.
inline void expect_slider(const PF_ParamDef& d, double min, double max, double def, int decimals) {
    EXPECT_EQ(d.u.fs_d.valid_min, min);
    EXPECT_EQ(d.u.fs_d.slider_min, min);
    EXPECT_EQ(d.u.fs_d.valid_max, max);
    EXPECT_EQ(d.u.fs_d.slider_max, max);
    EXPECT_EQ(d.u.fs_d.value, def);
    EXPECT_EQ(d.u.fs_d.default_value, def);
    EXPECT_EQ(d.u.fs_d.precision, decimals);
    // 0.05 has no exact binary form, hence the comparison with a small tolerance; the bounds and
    // defaults used here, such as -0.5 or 10000, are exact.
    EXPECT_DOUBLE_EQ(d.u.fs_d.curve_tolerance, 0.05);
}

// One declaration against its row; `text` is the label or the choices the
// declaration carried.
inline void expect_row(const PF_ParamDef& d, const std::string& text, const Row& row) {
    EXPECT_EQ(d.id, four_cc(row.id));
    EXPECT_EQ(d.param_type, row.kind);
    EXPECT_STREQ(d.name, row.name);
    EXPECT_EQ(d.flags, row.flags);
    if (row.kind == CUSTOM) {
        EXPECT_EQ(d.ui_flags, 0x82);
        EXPECT_EQ(d.ui_width, row.min);
        EXPECT_EQ(d.ui_height, row.max);
    } else {
        EXPECT_EQ(d.ui_flags, row.hidden ? 0x200 : 0);
    }
    switch (row.kind) {
    case SLIDER:
        expect_slider(d, row.min, row.max, row.def, row.decimals_or_choices);
        // Tied to Saturation by its index, so moving that row means changing 224 here as well.
        EXPECT_EQ(d.u.fs_d.display_flags, row.index == 224 ? 1 : 0);
        break;
    case CHECK:
        EXPECT_EQ(d.u.bd.value, row.def);
        EXPECT_EQ(d.u.bd.default_value, row.def);
        EXPECT_EQ(text, row.text);
        break;
    case POPUP:
        EXPECT_EQ(d.u.pd.value, row.def);
        EXPECT_EQ(d.u.pd.default_value, row.def);
        EXPECT_EQ(d.u.pd.num_choices, row.decimals_or_choices);
        EXPECT_EQ(text, row.text);
        break;
    case BUTTON:
        EXPECT_EQ(text, row.text);
        break;
    case ANGLE:
        EXPECT_EQ(d.u.ad.value, 0);
        EXPECT_EQ(d.u.ad.default_value, 0);
        break;
    // Group starts, group ends and custom interfaces have nothing to compare beyond the fields
    // above.
    default:
        break;
    }
}

// The curve points 14 to 93 and 96 to 185 by their rules; `at(index)` is the
// declaration at a parameter index.
inline void expect_curve_points(const std::function<const PF_ParamDef&(int)>& at) {
    // Two identifiers written out as numbers.
    EXPECT_EQ(at(3).id, 0x70303534);  // p054
    // `expect_row` relies on `four_cc` for its expected identifiers; these literals do not, so a
    // byte-order slip in the helper shows up here.
    EXPECT_EQ(at(2).id, 0x67733131);  // gs11

    const char* rgb_x[] = {"lx", "rx", "gx", "bx"};
    const char* rgb_y[] = {"ly", "ry", "gy", "by"};
    std::map<std::int32_t, int> rgb_ids;
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 10; ++i) {
            // Both axes share this default, so a fresh curve has points at (0, 0) and (1, 1), and
            // points 2 to 9 sit at the slider's minimum, -1.
            const double fresh = i == 0 ? 0 : i == 1 ? 1 : -1;
            // One digit after the "0" keeps the identifier at four characters, which holds only
            // while there are at most ten points.
            const std::string number = "0" + std::to_string(i);
            // Points are the outer step: eight parameters each, an x and y pair for each of four
            // curves. Point 3 of curve 1 is at 14 + 24 + 2 = 40, its y at 41; the last y is at 93,
            // just before the group's end at 94.
            const PF_ParamDef& x = at(14 + 8 * i + 2 * k);
            const PF_ParamDef& y = at(15 + 8 * i + 2 * k);
            for (const PF_ParamDef* d : {&x, &y}) {
                SCOPED_TRACE("rgb curve " + std::to_string(k) + " point " + std::to_string(i));
                EXPECT_EQ(d->param_type, SLIDER);
                EXPECT_STREQ(d->name, "");
                EXPECT_EQ(d->ui_flags, 0x200);
                EXPECT_EQ(d->flags, S);
                expect_slider(*d, -1, 1, fresh, 3);
                ++rgb_ids[d->id];
            }
            EXPECT_EQ(x.id, little_endian(std::string(rgb_x[k]) + number));
            EXPECT_EQ(y.id, little_endian(std::string(rgb_y[k]) + number));
        }
    EXPECT_EQ(rgb_ids.size(), 80u);  // every RGB point its own identifier
    // Index 40 again, with the identifier spelled out rather than built from the loop's tables.
    EXPECT_EQ(at(16 + 8 * 3).id, little_endian("rx03"));

    // HSL: thirty parameters per curve share one identifier (kept: projects store it).
    const std::int32_t hsl_ids[] = {0x686C7368 /* hslh */, little_endian("hsls"), little_endian("hsll")};
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 15; ++i)
            for (int axis = 0; axis < 2; ++axis) {
                SCOPED_TRACE("hsl curve " + std::to_string(t) + " point " + std::to_string(i));
                // Six parameters per point, two axes for each of three curves. The last one, point
                // 14 of curve 2 on axis 1, is 96 + 84 + 4 + 1 = 185.
                const PF_ParamDef& d = at(96 + 6 * i + 2 * t + axis);
                EXPECT_EQ(d.id, hsl_ids[t]);
                EXPECT_EQ(d.param_type, SLIDER);
                EXPECT_STREQ(d.name, "");
                EXPECT_EQ(d.ui_flags, 0x200);
                EXPECT_EQ(d.flags, S);
                expect_slider(d, -3, 2, -3, 3);
            }
    // First and last point of the first curve, one axis per line: the identifier tells neither
    // point nor axis, so only the index distinguishes them.
    EXPECT_EQ(at(96).id, at(180).id);
    EXPECT_EQ(at(97).id, at(181).id);
}

}  // namespace parameter_table
