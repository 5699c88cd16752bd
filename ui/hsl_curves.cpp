/*
 * Runs the HSL curve panel: three toggles choose the current curve, whose points are added,
 * dragged and deleted in the graph, and two pick buttons turn picked colours into points. Point
 * positions live in the parameter array and are read afresh for each event; the object holds the
 * current curve, the dragged slot and the picked colours of each effect instance. click_event sets
 * selected_, drag_event moves that slot until the host reports the last event, and draw() shows
 * the result. draw() also lays the panel out, so the other handlers test against the positions of
 * the last draw.
 */
#include "ui/hsl_curves.h"

#include <algorithm>
#include <cmath>

#include "colorscience/color.h"
#include "ui/adobeui/drawbot_objects.h"
#include "ui/adobeui/parameters.h"
#include "ui/adobeui/suites.h"
#include "ui/curve_edit.h"
#include "ui/curve_params.h"
#include "ui/hsl_pick.h"
#include "ui/parameter_positions.h"

namespace {

// A knob's disc, and how far from it a pointer still takes it.
constexpr float knob_radius = 3.5f;
constexpr float knob_reach = 5.25f;
constexpr float curve_reach = 4.0f;
// The target mark's cross reaches this far from its centre, drawn with this pen.
constexpr float mark_reach = 13, mark_pen = 1;
// The graph and the row above it stand this far in from the frame's left
// edge (whole pixels): a mark, a point or a curve at the graph's left end
// stays inside the frame.
constexpr float left_margin = 14;
static_assert(left_margin >= mark_reach + mark_pen / 2);
// The arrowhead that marks a point beyond the graph reaches this far from
// the point's knob on the edge, out of the graph.
constexpr float beyond_mark_reach = 12;
static_assert(left_margin >= beyond_mark_reach);
// Its base lies this far from the knob's centre, its corners this far to each side.
constexpr float beyond_mark_base = 5, beyond_mark_half = 3;
constexpr std::int32_t handled_and_redraw = PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;
}  // namespace

using curve_edit::distance;
using curve_edit::mouse_of;

// The handlers set here capture this, so the object has to stay at its address for as long as its
// buttons can be clicked.
HslCurveControls::HslCurveControls(const VelmoraCore::Bitmap& icon, const VelmoraCore::Bitmap& cursor)
    : cursor_(cursor), pick_(panel_hooks::screen_picker(cursor_)) {
    badge_.set_text("H");
    badge_.set_font_size(16);
    badge_.set_checked(true);
    badge_.set_enabled(false);
    versus_.set_text("vs.");
    source_label_.set_text("Source");
    target_label_.set_text("Target");
    const char* names[3] = {"H", "S", "L"};
    for (int t = 0; t < 3; ++t) {
        toggles_[static_cast<std::size_t>(t)].set_text(names[t]);
        toggles_[static_cast<std::size_t>(t)].set_font_size(16);
        toggles_[static_cast<std::size_t>(t)].set_on_toggler_handler(
            [this, t](bool, PF_InData* in, PF_OutData* out, PF_ParamDef**, PF_LayerDef*, PF_EventExtra* event) {
                select_curve(t, in, out, event);
            });
    }
    toggles_[0].set_checked(true);
    // Both buttons share one icon, and an icon of width 0 is left out. The stride is width times
    // channels, so the rows have to be packed without padding; it is widened to 64 bits before
    // multiplying.
    for (auto* b : {&source_pick_, &target_pick_})
        if (icon.width() > 0)
            b->set_icon(icon.width(), icon.height(), static_cast<std::uint64_t>(icon.width()) * icon.channels(),
                        icon.pixels(), adobeui::icon_order::rgba);
    target_pick_.set_enabled(false);
    source_pick_.set_on_click_handler([this](PF_InData* in, PF_OutData*, PF_ParamDef** params, PF_LayerDef*,
                                             PF_EventExtra* event) {
        // The inner callback refers to this handler's own arguments, so the picker has to call it
        // before it returns. Without a picker the click does nothing.
        if (pick_) pick_([&](const math::vector3<float>& rgb) { src_color_picked(rgb, in, params, event); });
    });
    target_pick_.set_on_click_handler([this](PF_InData* in, PF_OutData*, PF_ParamDef** params, PF_LayerDef*,
                                             PF_EventExtra* event) {
        if (pick_) pick_([&](const math::vector3<float>& rgb) { tgt_color_picked(rgb, in, params, event); });
    });
}

// Returns the stored entry itself and creates an empty one on first use, so the pick handlers can
// write through it. Without a look-up or a known instance the key is nullopt.
HslCurveControls::Picks& HslCurveControls::picks_for(PF_InData* in_data) {
    return picks_[instance_of_ ? instance_of_(in_data) : std::nullopt];
}

void HslCurveControls::instance_gone(PF_InData* in_data) {
    if (!in_data || !instance_of_) return;
    // Events without an instance share one entry, which no set-down ends.
    if (const auto key = instance_of_(in_data)) picks_.erase(key);
}

// The reading counterpart of picks_for: it returns a copy and adds no entry, so redrawing an
// instance that never picked leaves the map as it was.
HslCurveControls::Picks HslCurveControls::picks_of(PF_InData* in_data) const {
    const auto it = picks_.find(instance_of_ ? instance_of_(in_data) : std::nullopt);
    return it == picks_.end() ? Picks{} : it->second;
}

void HslCurveControls::select_curve(int curve, PF_InData* in_data, PF_OutData* out_data, PF_EventExtra* event) {
    // The toggles work as one radio group that always has one on.
    for (int t = 0; t < 3; ++t) toggles_[static_cast<std::size_t>(t)].set_checked(t == curve);
    // selected_ would name a slot of the curve left behind, but click_event has already cleared it
    // before it passes a click to the toggles.
    current_ = static_cast<HslCurveType>(curve);
    // The host's application suite is held for the toggle as it always was;
    // no call of it is needed, the redraw comes from the out flags.
    adobeui::optional_suite app(in_data, kPFAEAppSuite, kPFAEAppSuiteVersion);
    if (app.error() != PF_Err_NONE) adobeui::raise_missing_suite(out_data, PF_Err_MISSING_SUITE);
    if (event) event->evt_out_flags |= handled_and_redraw;
}

void HslCurveControls::reset(PF_ParamDef** params, PF_InData* in_data) {
    selected_ = -1;
    if (in_data) picks_.erase(instance_of_ ? instance_of_(in_data) : std::nullopt);
    // One run of indices covers x and y of all three curves, which holds only while the parameters
    // from HSL_HUE_X0 to HSL_LUM_Y14 stay contiguous. The choice of current curve is left as it
    // is.
    for (std::int32_t index = HSL_HUE_X0; index <= HSL_LUM_Y14; ++index)
        adobeui::params::write_float(params, index, param_defaults::hsl_unused_point);
}

void HslCurveControls::setup_ui(PF_EventExtra* event) {
    if (!event) return;
    const PF_Rect& f = event->effect_win.current_frame;
    const float L = static_cast<float>(f.left), T = static_cast<float>(f.top);
    const float W = static_cast<float>(f.right - f.left);
    const float X = L + left_margin;
    badge_.set_size(20, 20);
    badge_.set_position(X, T + 5);
    versus_.set_position(badge_.x() + badge_.width() + 15, badge_.y() + badge_.height() * 0.5f + 4);
    for (std::size_t t = 0; t < toggles_.size(); ++t) {
        toggles_[t].set_size(20, 20);
        toggles_[t].set_position(X + 60 + 25.0f * static_cast<float>(t), T + 5);
    }
    // The picks sit at the right end of the panel, wherever its left edge is.
    const float R = L + W;
    // A label wider than its room ends short of its button; the button's
    // click box still spans the label.
    target_pick_.set_size(24, 22);
    target_pick_.set_position(R - 65, T + 5);
    target_label_.set_position(adobeui::left_of_widget(R - 100, target_label_width_, target_pick_.x(), adobeui::text_gap),
                               T + 19);
    // The click box runs on to R - 20 so that it also takes in the colour swatch, which draw()
    // centres at R - 35 with a radius of 7.5. The source button's box does the same up to R - 120.
    target_pick_.set_clickbox(target_label_.x(), T + 5, R - 20 - target_label_.x(), 22);
    source_pick_.set_size(24, 22);
    source_pick_.set_position(R - 165, T + 5);
    source_label_.set_position(adobeui::left_of_widget(R - 200, source_label_width_, source_pick_.x(), adobeui::text_gap),
                               T + 19);
    source_pick_.set_clickbox(source_label_.x(), T + 5, R - 120 - source_label_.x(), 22);
    // The graph ends 26 pixels short of the frame's right edge (14 + W - 40), which leaves room
    // for marks at that end. In a frame under 40 pixels the width stops at 0, a case
    // mouse_curve_hit_test rules out before it divides.
    graph_ = {X, T + 45, std::max(W - 40, 0.0f), 180};
}

// The graph's top edge is 0.25 and its bottom edge -0.25. With the graph at y = 45 and 180 high,
// screen y 90 gives 0.25 - 0.5 * 45 / 180 = 0.125, and curve_to_screen_position takes 0.125 back
// to 45 + 90 - 45 = 90. The two must stay inverses, or a dragged knob would drift from the
// pointer.
HslCurveControls::Point HslCurveControls::screen_to_curve_position(const Point& p) const {
    return {(p.x - graph_.x) / graph_.width, 0.25f - 0.5f * (p.y - graph_.y) / graph_.height};
}

HslCurveControls::Point HslCurveControls::curve_to_screen_position(const Point& p) const {
    return {graph_.x + p.x * graph_.width, graph_.y + graph_.height / 2 - 2 * graph_.height * p.y};
}

std::optional<int> HslCurveControls::mouse_knob_hit_test(const std::vector<Point>& points, const Point& mouse) const {
    // A knob is where it is shown: a turn into the hue axis, a point beyond
    // the graph at its edge with its arrowhead outside the graph, which
    // takes the pointer as the disc does, with the same margin.
    for (std::size_t i = 0; i < points.size(); ++i) {
        const curve_edit::Shown shown = curve_edit::hsl_shown(points[i]);
        const Point at = curve_to_screen_position(shown.at);
        if (distance(at, mouse) < knob_reach) return static_cast<int>(i);
        // beyond() has to be tested first: with no direction the arrowhead shrinks to a single
        // point, and distance_to_triangle then returns 0 for every pointer, so any click would
        // seem to hit this knob.
        if (shown.beyond() &&
            curve_edit::distance_to_triangle(
                mouse, curve_edit::beyond_arrow(at, shown, beyond_mark_reach, beyond_mark_base, beyond_mark_half)) <
                knob_reach - knob_radius)
            return static_cast<int>(i);
    }
    return std::nullopt;
}

std::optional<HslCurveControls::Point> HslCurveControls::mouse_curve_hit_test(const math::pchip_spline<float>& spline,
                                                                            const Point& mouse) const {
    if (!(graph_.width > 0)) return std::nullopt;
    const float cx = (mouse.x - graph_.x) / graph_.width;
    if (!(cx >= 0)) return std::nullopt;
    // The curve is sampled once, at the pointer's place on the hue axis, so what counts is the
    // distance to that one point and not to the nearest part of the curve. The result's x is
    // brought into 0..1 because it may become a new slot value.
    const Point r = spline(cx);
    if (distance(curve_to_screen_position(r), mouse) < curve_reach) return Point{curve_slots::wrap_unit(r.x), r.y};
    return std::nullopt;
}

// Here p.y runs from 0 to 1 up the guide bar, not over the curve's own scale, and 0.5 stands for
// no change: hue shifts by 0.5 * 0.5 - 0.25 = 0, while p.y = 1 shifts it a quarter turn.
// Saturation and lightness go from 0.25 at the bottom to 0.75 at the top.
math::vector3<float> HslCurveControls::color_from_curve_value(HslCurveType curve, const Point& p) const {
    math::vector3<float> hsl{p.x, 0.5f, 0.5f};
    switch (curve) {
    case HslCurveType::hue: hsl.x = p.x + 0.5f * p.y - 0.25f; break;
    case HslCurveType::saturation: hsl.y = std::clamp(0.25f + 0.5f * p.y, 0.25f, 0.75f); break;
    case HslCurveType::luminance: hsl.z = std::clamp(0.25f + 0.5f * p.y, 0.25f, 0.75f); break;
    }
    return colorscience::hsl_to_rgb(hsl);
}

PF_Err HslCurveControls::click_event(PF_InData* in, PF_OutData* out, PF_ParamDef** params, PF_LayerDef* output,
                                     PF_EventExtra* event) {
    // Cleared before any return, so a click that grabs nothing cannot leave an old slot for
    // drag_event to move.
    selected_ = -1;
    if (!adobeui::in_control_area(event)) return PF_Err_NONE;
    const Point mouse = mouse_of(event->u.do_click.screen_point);
    const std::vector<Point> used = curve_params::hsl_slot_points(current_, params);
    // A knob at the edge is taken also where it is drawn outside the graph.
    const auto knob = mouse_knob_hit_test(used, mouse);
    if (!knob && !graph_.holds(mouse.x, mouse.y)) {
        source_pick_.click_event(in, out, params, output, event);
        target_pick_.click_event(in, out, params, output, event);
        for (auto& t : toggles_) t.click_event(in, out, params, output, event);
        return PF_Err_NONE;
    }
    const auto on_curve =
        mouse_curve_hit_test(curve_slots::hsl_panel_spline(curve_params::hsl_points(current_, params, true)), mouse);
    const bool double_click = event->u.do_click.num_clicks == 2;
    if (knob) {
        if (double_click) {
            // Marking the slot unused leaves a gap, and the repack closes it; hsl_slot_points
            // equates list position with slot and needs that.
            curve_params::write_hsl_slot(params, current_, *knob, {curve_slots::hsl_unused, curve_slots::hsl_unused});
            curve_params::repack_hsl(params, current_);
            event->u.do_click.send_drag = 0;
            event->evt_out_flags |= PF_EO_UPDATE_NOW;
        } else {
            selected_ = *knob;
            event->u.do_click.send_drag = 1;
            event->evt_out_flags |= handled_and_redraw;
        }
    } else if (on_curve) {
        std::vector<Point> points = used;
        if (hsl_pick::add_point(points, *on_curve, curve_slots::hsl_slot_count)) {
            // used.size() is the first free slot because the used ones are packed at the front.
            // When add_point refuses the point, nothing is written.
            curve_params::write_hsl_slot(params, current_, static_cast<int>(used.size()), points.back());
            curve_params::repack_hsl(params, current_);
        }
        // The repack sorts by x, so the new point may have moved: with points at 0.2 and 0.8, one
        // added at 0.5 is written to slot 2 and ends up in slot 1. It is looked up by x again; if
        // that fails, selected_ stays -1 and the drag has no effect.
        const auto at = hsl_pick::slot_at(curve_params::hsl_slot_points(current_, params), on_curve->x);
        if (at) selected_ = *at;
        event->u.do_click.send_drag = 1;
        event->evt_out_flags |= handled_and_redraw;
    } else if (double_click) {
        // A double click on bare graph empties the current curve only; all its slots become
        // unused, so no repack is needed.
        for (int i = 0; i < curve_slots::hsl_slot_count; ++i)
            curve_params::write_hsl_slot(params, current_, i, {curve_slots::hsl_unused, curve_slots::hsl_unused});
        event->u.do_click.send_drag = 0;
        event->evt_out_flags |= handled_and_redraw;
    }
    return PF_Err_NONE;
}

PF_Err HslCurveControls::drag_event(PF_InData*, PF_OutData*, PF_ParamDef** params, PF_LayerDef*,
                                    PF_EventExtra* event) {
    if (!adobeui::in_control_area(event)) return PF_Err_NONE;
    if (selected_ < 0) return PF_Err_NONE;
    // The drag ends wherever the pointer is: the point is let go and the
    // guide bar taken off at once.
    if (event->u.do_click.last_time) {
        selected_ = -1;
        event->evt_out_flags |= handled_and_redraw;
        return PF_Err_NONE;
    }
    const Point mouse = mouse_of(event->u.do_click.screen_point);
    if (!graph_.holds(mouse.x, mouse.y)) return PF_Err_NONE;
    const auto to = curve_edit::hsl_drag(curve_params::hsl_slot_points(current_, params), selected_,
                                         screen_to_curve_position(mouse));
    if (!to) return PF_Err_NONE;
    // The slot is written in place without a repack, which could move the point to another slot
    // and leave selected_ naming a different one.
    curve_params::write_hsl_slot(params, current_, selected_, *to);
    event->evt_out_flags |= handled_and_redraw;
    return PF_Err_NONE;
}

PF_Err HslCurveControls::cursor_event(PF_InData* in, PF_OutData* out, PF_ParamDef** params, PF_LayerDef* output,
                                      PF_EventExtra* event) {
    if (!adobeui::in_control_area(event)) return PF_Err_NONE;
    const Point mouse = mouse_of(event->u.adjust_cursor.screen_point);
    // Over a knob a click grabs: the used points, where they are drawn.
    const bool on_knob = mouse_knob_hit_test(curve_params::hsl_slot_points(current_, params), mouse).has_value();
    // The tests follow the order of click_event, so the cursor shows what a click would do: close
    // over a knob, add over the curve, unchanged elsewhere in the graph.
    if (!on_knob && !graph_.holds(mouse.x, mouse.y)) {
        source_pick_.cursor_event(in, out, params, output, event);
        target_pick_.cursor_event(in, out, params, output, event);
        for (auto& t : toggles_) t.cursor_event(in, out, params, output, event);
        return PF_Err_NONE;
    }
    const std::vector<Point> wrapped = curve_params::hsl_points(current_, params, true);
    if (on_knob)
        event->u.adjust_cursor.set_cursor = PF_Cursor_PEN_CLOSE;
    else if (mouse_curve_hit_test(curve_slots::hsl_panel_spline(wrapped), mouse))
        event->u.adjust_cursor.set_cursor = PF_Cursor_PEN_ADD_POINT;
    return PF_Err_NONE;
}

void HslCurveControls::src_color_picked(const math::vector3<float>& rgb, PF_InData* in_data, PF_ParamDef** params,
                                        PF_EventExtra* event) {
    Picks& picks = picks_for(in_data);
    const double hue = hsl_pick::hsl_of(rgb).h;
    picks.source_picked = true;
    picks.source = rgb;
    // The picked hue goes to all three curves, since tgt_color_picked later looks for a point at
    // that hue in each.
    for (int t = 0; t < curve_slots::hsl_curve_count; ++t) {
        const auto curve = static_cast<HslCurveType>(t);
        std::vector<Point> used = curve_params::hsl_slot_points(curve, params);
        const std::size_t before = used.size();
        // The proposed points are worked out from the curve as stored, before any are added. Ones
        // that add_point refuses are skipped, and before tells which entries of used are new and
        // still have to be written.
        for (const Point& p : hsl_pick::source_points(curve_params::hsl_points(curve, params, true), hue))
            hsl_pick::add_point(used, p, curve_slots::hsl_slot_count);
        // The used slots are packed: new points go into the next free slots.
        for (std::size_t i = before; i < used.size(); ++i)
            curve_params::write_hsl_slot(params, curve, static_cast<int>(i), used[i]);
        curve_params::repack_hsl(params, curve);
    }
    if (event) event->evt_out_flags |= handled_and_redraw;
}

void HslCurveControls::tgt_color_picked(const math::vector3<float>& rgb, PF_InData* in_data, PF_ParamDef** params,
                                        PF_EventExtra* event) {
    Picks& picks = picks_for(in_data);
    // A target means nothing without a source, so the pick is dropped and nothing changes.
    if (!picks.source_picked) return;
    picks.target = rgb;
    picks.target_picked = true;
    const hsl_pick::Match m = hsl_pick::match(picks.source, rgb);
    // The target colour changes the points at the source's hue, and xs is that hue's place on the
    // axis. Each curve is searched by itself, as the same x can sit in different slots, and a
    // curve without a point there is passed over.
    const float xs = hsl_pick::position_of_hue(hsl_pick::hsl_of(picks.source).h);

    auto slot_at = [&](HslCurveType curve) { return hsl_pick::slot_at(curve_params::hsl_slot_points(curve, params), xs); };
    const int hue = static_cast<int>(HslCurveType::hue), sat = static_cast<int>(HslCurveType::saturation);
    const int lum = static_cast<int>(HslCurveType::luminance);
    if (const auto s = slot_at(HslCurveType::hue))
        adobeui::params::write_float(params, curve_slots::hsl_y_index(hue, *s), m.hue_value());
    if (const auto s = slot_at(HslCurveType::saturation))
        adobeui::params::write_float(params, curve_slots::hsl_y_index(sat, *s), m.saturation_value());
    if (const auto s = slot_at(HslCurveType::luminance)) {
        const std::int32_t y = curve_slots::hsl_y_index(lum, *s);
        picks.target_mark = {static_cast<float>(curve_params::reader(params)(curve_slots::hsl_x_index(lum, *s), 0)),
                             m.luminance_value()};
        // Suggested, not applied: the value stays, the host hears of the parameter.
        adobeui::params::write_float(params, y, curve_params::reader(params)(y, 0));
    }
    // draw_curve shows the target mark only while the luminance curve is current, so the panel
    // switches to it here.
    current_ = HslCurveType::luminance;
    for (int t = 0; t < 3; ++t) toggles_[static_cast<std::size_t>(t)].set_checked(t == lum);
    if (event) event->evt_out_flags |= handled_and_redraw;
}

PF_Err HslCurveControls::draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef*,
                              PF_EventExtra* event) {
    // A first layout, done before the early return below, keeps the widgets in line with the frame
    // even when drawing cannot start.
    setup_ui(event);
    const Picks picks = picks_of(in_data);
    target_pick_.set_enabled(picks.source_picked);

    adobeui::panel_drawing drawing(in_data, out_data, event);
    if (drawing.error() != PF_Err_NONE) return drawing.error();
    source_label_width_ = drawing.text_width(source_label_.text(), drawing.font_size());
    target_label_width_ = drawing.text_width(target_label_.text(), drawing.font_size());
    // Text can be measured only once drawing exists, and the label positions depend on the widths
    // just taken, so the layout is done again.
    setup_ui(event);
    const DRAWBOT_ColorRGBA& bg = drawing.background();
    const DRAWBOT_ColorRGBA text = drawing.text_color(0.6f);
    source_pick_.set_color(bg);
    target_pick_.set_color(bg);
    for (auto* l : {&versus_, &source_label_, &target_label_}) {
        l->set_font_size(drawing.font_size());
        l->set_font_color(text);
    }
    // The target pick's label reads as off with its button.
    if (!target_pick_.enabled()) target_label_.set_font_color(drawing.text_color(0.2f));
    for (adobeui::abutton* b : {static_cast<adobeui::abutton*>(&badge_), static_cast<adobeui::abutton*>(&source_pick_),
                                static_cast<adobeui::abutton*>(&target_pick_), static_cast<adobeui::abutton*>(&toggles_[0]),
                                static_cast<adobeui::abutton*>(&toggles_[1]), static_cast<adobeui::abutton*>(&toggles_[2])})
        b->set_font_color(bg);

    drawing.draw(badge_, in_data, out_data);
    drawing.draw(versus_, in_data, out_data);
    for (auto& t : toggles_) drawing.draw(t, in_data, out_data);
    drawing.draw(source_label_, in_data, out_data);
    drawing.draw(target_label_, in_data, out_data);
    drawing.draw(source_pick_, in_data, out_data);
    drawing.draw(target_pick_, in_data, out_data);

    DRAWBOT_Suites* s = drawing.suites();
    const auto surface = drawing.surface();
    const auto supplier = drawing.supplier();
    adobeui::call_chain chain;
    // The swatch starts 22.5 pixels from the button's left edge (30 - 7.5) and the button is 24
    // wide, so the two overlap slightly and the swatch is painted after the buttons.
    auto swatch = [&](const adobeui::push_button& button, const math::vector3<float>& c) {
        adobeui::brush fill({c.x, c.y, c.z, 1}, s, supplier);
        adobeui::path disc(s, supplier);
        const DRAWBOT_PointF32 centre{button.x() + 30, button.y() + button.height() * 0.5f};
        chain([&] { return s->path_suiteP->AddArc(disc, &centre, 7.5f, 0, 360); });
        chain([&] { return s->surface_suiteP->FillPath(surface, fill, disc, kDRAWBOT_FillType_Winding); });
    };
    if (picks.source_picked) swatch(source_pick_, picks.source);
    if (picks.target_picked) swatch(target_pick_, picks.target);
    {
        adobeui::brush black({0, 0, 0, 1}, s, supplier);
        adobeui::path box(s, supplier);
        const DRAWBOT_RectF32 r{graph_.x, graph_.y, graph_.width, graph_.height};
        chain([&] { return s->path_suiteP->AddRect(box, &r); });
        chain([&] { return s->surface_suiteP->FillPath(surface, black, box, kDRAWBOT_FillType_Winding); });
    }
    for (int t = 0; t < 3; ++t) draw_curve(static_cast<HslCurveType>(t), picks, params, s, surface, supplier);
    draw_knobs(current_, params, s, surface, supplier);
    if (selected_ >= 0) draw_helper(current_, params, s, surface, supplier);
    return chain.err;
}

PF_Err HslCurveControls::draw_curve(HslCurveType curve, const Picks& picks, PF_ParamDef** params, DRAWBOT_Suites* s,
                                    DRAWBOT_SurfaceRef surface, DRAWBOT_SupplierRef supplier) const {
    adobeui::call_chain chain;
    if (current_ == HslCurveType::luminance && picks.target_picked) {
        const DRAWBOT_ColorRGBA grey{0.8f, 0.8f, 0.8f, 0.8f};
        adobeui::brush fill(grey, s, supplier);
        adobeui::pen pen(grey, mark_pen, s, supplier);
        adobeui::path mark(s, supplier);
        const Point c = curve_to_screen_position(picks.target_mark);
        const DRAWBOT_PointF32 centre{c.x, c.y};
        const auto* ps = s->path_suiteP;
        chain([&] { return ps->AddArc(mark, &centre, 2.0f, 0, 360); });
        chain([&] { return s->surface_suiteP->FillPath(surface, fill, mark, kDRAWBOT_FillType_EvenOdd); });
        // The inner disc has been filled already; the ring and the cross join the same path and
        // are only stroked, together with the disc's outline.
        chain([&] { return ps->AddArc(mark, &centre, 6.5f, 0, 360); });
        chain([&] { return ps->MoveTo(mark, c.x - mark_reach, c.y); });
        chain([&] { return ps->LineTo(mark, c.x + mark_reach, c.y); });
        chain([&] { return ps->MoveTo(mark, c.x, c.y - mark_reach); });
        chain([&] { return ps->LineTo(mark, c.x, c.y + mark_reach); });
        chain([&] { return s->surface_suiteP->StrokePath(surface, pen, mark); });
    }
    auto spline = curve_slots::hsl_panel_spline(curve_params::hsl_points(curve, params, true));
    spline.set_boundaries(0, 1);
    spline.normalized = true;
    const float alpha = curve == current_ ? 1.0f : 0.25f;
    // Where the curve runs beyond the graph it is drawn along the edge.
    auto sample = [&](int i) {
        Point p = spline(static_cast<float>(i) / 499);
        p.y = std::clamp(p.y, curve_edit::hsl_graph_low, curve_edit::hsl_graph_high);
        return p;
    };
    // 500 samples make 499 segments, with i / 499 reaching both 0 and 1. Each segment has its own
    // pen because the colour changes along the hue axis.
    for (int i = 1; i <= 499 && chain.err == PF_Err_NONE; ++i) {
        const Point p0 = sample(i - 1), p1 = sample(i);
        // Position 0.1 on the axis is hue 0, red; positions left of it pass a negative hue, down
        // to -0.1, which hsl_to_rgb has to take as a turn round the circle. draw_knobs and
        // draw_helper use the same shift, so their colours agree with the curve's.
        const auto c = colorscience::hsl_to_rgb({p0.x - 0.1f, 1.0f, 0.5f});
        adobeui::pen pen({c.x, c.y, c.z, alpha}, 2.0f, s, supplier);
        adobeui::path segment(s, supplier);
        const Point a = curve_to_screen_position(p0), b = curve_to_screen_position(p1);
        // Starting a pixel early makes neighbouring segments overlap and hides the seams.
        chain([&] { return s->path_suiteP->MoveTo(segment, a.x - 1, a.y); });
        chain([&] { return s->path_suiteP->LineTo(segment, b.x, b.y); });
        chain([&] { return s->surface_suiteP->StrokePath(surface, pen, segment); });
    }
    return chain.err;
}

PF_Err HslCurveControls::draw_knobs(HslCurveType curve, PF_ParamDef** params, DRAWBOT_Suites* s,
                                    DRAWBOT_SurfaceRef surface, DRAWBOT_SupplierRef supplier) const {
    adobeui::call_chain chain;
    for (const Point& p : curve_params::hsl_points(curve, params, false)) {
        const curve_edit::Shown shown = curve_edit::hsl_shown(p);
        const auto c = colorscience::hsl_to_rgb({shown.at.x - 0.1f, 1.0f, 0.5f});
        adobeui::brush fill({c.x, c.y, c.z, 1}, s, supplier);
        adobeui::path disc(s, supplier);
        const Point at = curve_to_screen_position(shown.at);
        const DRAWBOT_PointF32 centre{at.x, at.y};
        chain([&] { return s->path_suiteP->AddArc(disc, &centre, knob_radius, 0, 360); });
        chain([&] { return s->surface_suiteP->FillPath(surface, fill, disc, kDRAWBOT_FillType_EvenOdd); });
        if (!shown.beyond()) continue;
        // A point beyond the graph: an arrowhead just outside the edge
        // points the way it lies.
        adobeui::path arrow(s, supplier);
        // The constants are those of mouse_knob_hit_test, so the arrowhead that is drawn is also
        // the one that can be grabbed.
        const auto corners = curve_edit::beyond_arrow(at, shown, beyond_mark_reach, beyond_mark_base, beyond_mark_half);
        chain([&] { return s->path_suiteP->MoveTo(arrow, corners[0].x, corners[0].y); });
        chain([&] { return s->path_suiteP->LineTo(arrow, corners[1].x, corners[1].y); });
        chain([&] { return s->path_suiteP->LineTo(arrow, corners[2].x, corners[2].y); });
        chain([&] { return s->path_suiteP->Close(arrow); });
        chain([&] { return s->surface_suiteP->FillPath(surface, fill, arrow, kDRAWBOT_FillType_Winding); });
    }
    return chain.err;
}

PF_Err HslCurveControls::draw_helper(HslCurveType curve, PF_ParamDef** params, DRAWBOT_Suites* s,
                                     DRAWBOT_SurfaceRef surface, DRAWBOT_SupplierRef supplier) const {
    const std::vector<Point> used = curve_params::hsl_slot_points(curve, params);
    // The parameters can change between events, so the slot is checked against the points in use
    // now.
    if (selected_ < 0 || selected_ >= static_cast<int>(used.size())) return PF_Err_NONE;
    // The bar stands where the point is shown.
    const float px = curve_edit::hsl_shown(used[static_cast<std::size_t>(selected_)]).at.x;
    const float h0 = px - 0.1f;
    const float x = graph_.x + px * graph_.width;
    const float bottom = graph_.y + graph_.height;
    adobeui::call_chain chain;
    // One hundred strips climb from the bottom edge, each in the colour for its height. With a
    // height of 180, strip 0 runs from the bottom to 178 / 99 + 1 = 2.8 pixels above it and strip
    // 1 starts at 1.8, so each overlaps the next by a pixel and no gap shows.
    for (int i = 0; i < 100 && chain.err == PF_Err_NONE; ++i) {
        const float f = static_cast<float>(i) / 99;
        const auto c = color_from_curve_value(curve, {h0, f});
        adobeui::pen pen({c.x, c.y, c.z, 1}, 2.0f, s, supplier);
        adobeui::path line(s, supplier);
        chain([&] { return s->path_suiteP->MoveTo(line, x, bottom - f * (graph_.height - 2)); });
        chain([&] {
            return s->path_suiteP->LineTo(line, x, bottom - (graph_.height - 2) * static_cast<float>(i + 1) / 99 - 1);
        });
        chain([&] { return s->surface_suiteP->StrokePath(surface, pen, line); });
    }
    return chain.err;
}
