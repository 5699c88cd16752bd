/*
 * Translates between curve slots in the host's parameter array and lists of points, leaving index
 * arithmetic and the unused-slot rule to curve_slots. Panels read a list, change single slots
 * through the write functions and then call a repack, which restores sorted slots without gaps.
 * Nothing is cached, so each call sees the array as it stands.
 */
#include "ui/curve_params.h"

#include "ui/adobeui/parameters.h"
#include "ui/panel_values.h"

namespace curve_params {

// The reader holds the array pointer, not a copy, so it must not outlive the event the array came
// with. Its second argument goes unused because a missing entry throws.
curve_slots::SlotReader reader(PF_ParamDef** params) {
    return [params](std::int32_t index, double) { return panel_values::number(params, index); };
}

std::vector<Point> rgb_points(RgbCurveType curve, PF_ParamDef** params) {
    return curve_slots::rgb_points(curve, reader(params));
}

std::vector<Point> hsl_points(HslCurveType curve, PF_ParamDef** params, bool wrap) {
    return curve_slots::hsl_points(curve, reader(params), wrap);
}

std::vector<Point> hsl_slot_points(HslCurveType curve, PF_ParamDef** params) {
    const int t = static_cast<int>(curve);
    std::vector<Point> used;
    for (int i = 0; i < curve_slots::hsl_slot_count; ++i) {
        const float x = static_cast<float>(panel_values::number(params, curve_slots::hsl_x_index(t, i)));
        // A gap would give later points a list position below their slot, so writing back by
        // position relies on an earlier repack.
        if (!curve_slots::hsl_used(x)) continue;
        used.push_back({x, static_cast<float>(panel_values::number(params, curve_slots::hsl_y_index(t, i)))});
    }
    return used;
}

void write_rgb_slot(PF_ParamDef** params, RgbCurveType curve, int slot, Point p) {
    const int c = static_cast<int>(curve);
    adobeui::params::write_float(params, curve_slots::rgb_x_index(c, slot), p.x);
    adobeui::params::write_float(params, curve_slots::rgb_y_index(c, slot), p.y);
}

void write_hsl_slot(PF_ParamDef** params, HslCurveType curve, int slot, Point p) {
    const int t = static_cast<int>(curve);
    adobeui::params::write_float(params, curve_slots::hsl_x_index(t, slot), p.x);
    adobeui::params::write_float(params, curve_slots::hsl_y_index(t, slot), p.y);
}

void repack_rgb(PF_ParamDef** params, RgbCurveType curve) {
    const int c = static_cast<int>(curve);
    std::vector<Point> used;
    for (int i = 0; i < curve_slots::rgb_slot_count; ++i) {
        const float x = static_cast<float>(panel_values::number(params, curve_slots::rgb_x_index(c, i)));
        const float y = static_cast<float>(panel_values::number(params, curve_slots::rgb_y_index(c, i)));
        if (x > curve_slots::rgb_unused) used.push_back({x, y});
    }
    // Reading ends before writing begins, since a sorted point may land in a slot not yet read.
    // Slots left over get the unused marker: x values 0.6, unused, 0.2 become 0.2, 0.6, unused.
    const auto slots = curve_slots::repack(used, curve_slots::rgb_slot_count, curve_slots::rgb_unused);
    for (int i = 0; i < curve_slots::rgb_slot_count; ++i) write_rgb_slot(params, curve, i, slots[static_cast<std::size_t>(i)]);
}

void repack_hsl(PF_ParamDef** params, HslCurveType curve) {
    const int t = static_cast<int>(curve);
    std::vector<Point> used;
    for (int i = 0; i < curve_slots::hsl_slot_count; ++i) {
        const float x = static_cast<float>(panel_values::number(params, curve_slots::hsl_x_index(t, i)));
        const float y = static_cast<float>(panel_values::number(params, curve_slots::hsl_y_index(t, i)));
        // Used slots are told by hsl_used here, whereas the RGB version compares x with its own
        // marker; y plays no part in either.
        if (curve_slots::hsl_used(x)) used.push_back({x, y});
    }
    const auto slots = curve_slots::repack(used, curve_slots::hsl_slot_count, curve_slots::hsl_unused);
    for (int i = 0; i < curve_slots::hsl_slot_count; ++i) write_hsl_slot(params, curve, i, slots[static_cast<std::size_t>(i)]);
}

}  // namespace curve_params
