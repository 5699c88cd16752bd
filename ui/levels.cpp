/*
 * Draws a histogram panel with three knobs and turns pointer events into writes of the levels
 * parameters. Drawing measures the frame into layout_, and the pointer handlers test and convert
 * positions against that stored geometry, so setup_ui has to run before them. A click picks a
 * knob, writes its first move and fixes the rule for the drag in follows_; each drag event rereads
 * the points and applies that rule. The points stay in the host's parameters and are not cached
 * here.
 */
#include "ui/levels.h"

#include <algorithm>

#include "logging/debug_log.h"
#include "ui/adobeui/drawbot_objects.h"
#include "ui/adobeui/parameters.h"
#include "ui/panel_values.h"
#include "ui/parameter_positions.h"

namespace {

using levels_model::Knob;

// The order black, mid, white is what lets write_points pair each parameter with its slot in was
// and now.
constexpr std::int32_t knob_params[3] = {BLACK_POINT, MID_POINT, WHITE_POINT};

// Any index other than black or mid counts as white, even -1, so callers must rule out an empty
// selection first.
Knob knob_of(int index) { return index == BLACK_POINT ? Knob::black : index == MID_POINT ? Knob::mid : Knob::white; }
int index_of(Knob k) { return k == Knob::black ? BLACK_POINT : k == Knob::mid ? MID_POINT : WHITE_POINT; }

levels_model::Points points_of(PF_ParamDef** params) {
    return {static_cast<float>(panel_values::number(params, BLACK_POINT)),
            static_cast<float>(panel_values::number(params, MID_POINT)),
            static_cast<float>(panel_values::number(params, WHITE_POINT))};
}

PF_Point click_point(const PF_EventExtra* event) { return event->u.do_click.screen_point; }

}  // namespace

Levels::Levels() = default;

void Levels::reset(PF_ParamDef** params) {
    selected_ = -1;
    dragging_ = false;
    namespace p = adobeui::params;
    p::write_float(params, BLACK_POINT, param_defaults::black_point);
    p::write_float(params, MID_POINT, param_defaults::mid_point);
    p::write_float(params, WHITE_POINT, param_defaults::white_point);
}

void Levels::setup_ui(PF_ParamDef**, PF_EventExtra* event) {
    if (!event) return;
    const PF_Rect& f = event->effect_win.current_frame;
    layout_ = levels_model::layout(static_cast<float>(f.left), static_cast<float>(f.top), static_cast<float>(f.right),
                                   static_cast<float>(f.bottom));
}

void Levels::write_points(int index, const levels_model::Points& before, const levels_model::Points& after,
                          PF_ParamDef** params) const {
    // The point changed and each one that moved, in the order black, mid, white.
    const float was[3] = {before.black, before.mid, before.white}, now[3] = {after.black, after.mid, after.white};
    // The changed point is written even at its old value, the others only when they differ. With
    // mid at 0.5 and white at 1, a click that moves black to 0.6 pushes mid to 0.61: black and mid
    // are written, white is not. The negated comparison also counts a NaN as moved.
    for (int i = 0; i < 3; ++i)
        if (knob_params[i] == index || !(now[i] == was[i])) adobeui::params::write_float(params, knob_params[i], now[i]);
}

// From 0, 0.5, 1, dragging black to 0.2 keeps mid halfway, at 0.6; a plain move would leave mid at
// 0.5.
void Levels::set_levels_values(int index, float value, PF_ParamDef** params) const {
    const levels_model::Points before = points_of(params);
    // The proportional move divides by white - black and stays in 0..1 only
    // for points in order with their gaps.
    const levels_model::Points after = levels_model::in_order(before)
                                           ? levels_model::follow(before, knob_of(index), value)
                                           : levels_model::move(before, knob_of(index), value);
    write_points(index, before, after, params);
}

PF_Err Levels::click_event(PF_InData*, PF_OutData*, PF_ParamDef** params, PF_LayerDef*, PF_EventExtra* event) {
    // Cleared before any early return, so a click that misses the knobs leaves no earlier drag
    // running.
    dragging_ = false;
    selected_ = -1;
    if (!adobeui::in_control_area(event)) return PF_Err_NONE;
    const PF_Point p = click_point(event);
    const auto knob = levels_model::hit(layout_, points_of(params), static_cast<float>(p.h), static_cast<float>(p.v));
    if (!knob) return PF_Err_NONE;
    selected_ = index_of(*knob);
    const float v = levels_model::value_at(layout_, static_cast<float>(p.h), panel_values::slider_min(params, selected_),
                                           panel_values::slider_max(params, selected_));
    // The knob jumps to the pointer as far as its neighbours let it, the
    // others making room; points out of order are in order afterwards.
    const levels_model::Points before = points_of(params);
    // Judged on the points from before the click: the move below puts them in order, so a later
    // test would no longer tell the two cases apart.
    follows_ = levels_model::in_order(before);
    write_points(selected_, before, levels_model::move(before, knob_of(selected_), v), params);
    event->u.do_click.send_drag = 1;
    event->evt_out_flags |= PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;
    dragging_ = true;
    return PF_Err_NONE;
}

PF_Err Levels::drag_event(PF_InData*, PF_OutData*, PF_ParamDef** params, PF_LayerDef*, PF_EventExtra* event) {
    if (!adobeui::in_control_area(event)) return PF_Err_NONE;
    if (event->u.do_click.last_time) {
        selected_ = -1;
        dragging_ = false;
        return PF_Err_NONE;
    }
    // Without a selection, index -1 would read ahead of the parameter array.
    if (!dragging_ || selected_ < 0) return PF_Err_NONE;
    const PF_Point p = click_point(event);
    const float v = levels_model::value_at(layout_, static_cast<float>(p.h), panel_values::slider_min(params, selected_),
                                           panel_values::slider_max(params, selected_));
    if (follows_) {
        set_levels_values(selected_, v, params);
    } else {
        const levels_model::Points before = points_of(params);
        write_points(selected_, before, levels_model::move(before, knob_of(selected_), v), params);
    }
    event->evt_out_flags |= PF_EO_UPDATE_NOW;
    return PF_Err_NONE;
}

PF_Err Levels::cursor_event(PF_InData*, PF_OutData*, PF_ParamDef** params, PF_LayerDef*, PF_EventExtra* event) {
    if (!adobeui::in_control_area(event)) return PF_Err_NONE;
    const PF_Point p = event->u.adjust_cursor.screen_point;
    // The same test as the click, so the finger shows where a knob can be grabbed.
    if (levels_model::hit(layout_, points_of(params), static_cast<float>(p.h), static_cast<float>(p.v)))
        event->u.adjust_cursor.set_cursor = PF_Cursor_FINGER;
    return PF_Err_NONE;
}

PF_Err Levels::draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef*,
                    PF_EventExtra* event) {
    drawing_ = true;
    setup_ui(params, event);
    std::optional<LevelsHistogram> histogram;
    if (histogram_of_) histogram = histogram_of_(in_data);
    if (histogram) {
        warned_ = false;
    } else if (!warned_) {
        LOG_MESSAGE(WRN, Levels, "No histogram available");
        warned_ = true;
    }

    adobeui::panel_drawing drawing(in_data, out_data, event);
    if (drawing.error() != PF_Err_NONE) return drawing.error();
    DRAWBOT_Suites* s = drawing.suites();
    const DRAWBOT_ColorRGBA black{0, 0, 0, 1};
    const DRAWBOT_RectF32 box{layout_.box.x, layout_.box.y, layout_.box.width, layout_.box.height};
    PF_Err err = s->surface_suiteP->PaintRect(drawing.surface(), &black, &box);
    // Three channels of 256 bins each; draw_histogram reads all 768 without checking.
    if (histogram && histogram->bins.size() >= 768) {
        const PF_Err e = draw_histogram(*histogram, s, drawing.surface(), drawing.supplier());
        if (err == PF_Err_NONE) err = e;
    }
    // The knobs are drawn even when an earlier step failed; the first error is the one returned.
    const PF_Err e = draw_knobs(params, s, drawing.surface(), drawing.supplier());
    return err != PF_Err_NONE ? err : e;
}

PF_Err Levels::draw_histogram(const LevelsHistogram& h, DRAWBOT_Suites* s, DRAWBOT_SurfaceRef surface,
                              DRAWBOT_SupplierRef supplier) const {
    const auto& t = layout_.track;
    const float yb = layout_.bottom();
    const float n = static_cast<float>(h.reference_width * h.reference_height);
    const float per_channel = static_cast<float>(h.pixel_per_channel);
    const DRAWBOT_ColorRGBA colours[3] = {{1, 0, 0, 0.5f}, {0, 1, 0, 0.5f}, {0, 0, 1, 0.5f}};
    adobeui::call_chain chain;
    for (int c = 0; c < 3; ++c) {
        const std::uint32_t* bins = h.bins.data() + 256 * c;
        adobeui::brush brush(colours[c], s, supplier);
        adobeui::path path(s, supplier);
        const auto* ps = s->path_suiteP;
        chain([&] { return ps->MoveTo(path, t.x, yb); });
        for (int j = 0; j < 256; ++j) {
            // A bin holding 1 percent of the reference pixels already fills the track: of 20000
            // pixels, a count of 50 reaches a quarter of the height, and 200 or more the top. A
            // frame of no pixels gives a flat line instead of a division by zero.
            const float height = n > 0 ? 100.0f * static_cast<float>(bins[j]) * t.height / n : 0.0f;
            chain([&] { return ps->LineTo(path, t.x + j * t.width / 256, std::max(t.y, yb - height)); });
        }
        chain([&] { return ps->LineTo(path, t.x + t.width, yb); });
        chain([&] { return ps->Close(path); });
        chain([&] { return s->surface_suiteP->FillPath(surface, brush, path, kDRAWBOT_FillType_EvenOdd); });

        // Unlike the outline, a bar shows the plain share: 100 of 400 pixels per channel is a
        // quarter of the height.
        auto bar = [&](std::uint32_t count) {
            const float v = per_channel > 0 ? t.height * static_cast<float>(count) / per_channel : 0.0f;
            return std::clamp(v, 0.0f, t.height);
        };
        const float crushed = bar(bins[0]), clipped = bar(bins[255]);
        const auto& b = layout_.box;
        // Three bars of 10 pixels take up 30 of the 32 that layout() leaves beside the track at
        // either end. The right-hand ones count inward from the edge, so red is outermost on both
        // sides.
        const DRAWBOT_RectF32 left{b.x + 10.0f * c, b.y + b.height - crushed, 10, crushed};
        const DRAWBOT_RectF32 right{b.x + b.width - 10.0f * (c + 1), b.y + b.height - clipped, 10, clipped};
        chain([&] { return s->surface_suiteP->PaintRect(surface, &colours[c], &left); });
        chain([&] { return s->surface_suiteP->PaintRect(surface, &colours[c], &right); });
    }
    return chain.err;
}

PF_Err Levels::draw_knobs(PF_ParamDef** params, DRAWBOT_Suites* s, DRAWBOT_SurfaceRef surface,
                          DRAWBOT_SupplierRef supplier) const {
    adobeui::brush brush({0.7f, 0.7f, 0.7f, 1}, s, supplier);
    adobeui::path path(s, supplier);
    const auto* ps = s->path_suiteP;
    adobeui::call_chain chain;
    const float py = layout_.bottom();
    for (const std::int32_t index : knob_params) {
        // The value is taken as a share of the track, as in levels_model::hit, so the drawn tip
        // and the grab area coincide.
        const float px = static_cast<float>(panel_values::number(params, index)) * layout_.track.width + layout_.track.x;
        chain([&] { return ps->MoveTo(path, px, py); });
        chain([&] { return ps->LineTo(path, px + 6, py + 6); });
        chain([&] { return ps->LineTo(path, px + 6, py + 12); });
        chain([&] { return ps->LineTo(path, px - 6, py + 12); });
        chain([&] { return ps->LineTo(path, px - 6, py + 6); });
        chain([&] { return ps->LineTo(path, px, py); });
    }
    // One path holds all three knobs, traced in the same direction, so the winding rule keeps
    // overlapping knobs solid where even-odd would leave holes.
    chain([&] { return s->surface_suiteP->FillPath(surface, brush, path, kDRAWBOT_FillType_Winding); });
    return chain.err;
}
