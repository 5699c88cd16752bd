/*
 * Edits and draws four tone curves whose points are read from the effect parameters again on every
 * event. What is kept between events is the layout, the current channel and the index of the
 * grabbed point. draw lays out the graph and buttons first, and the click, drag and cursor
 * handlers then test the mouse against that layout, so a draw has to come before them. A click
 * picks a channel, or grabs, adds or deletes a point. Drag events then move the grabbed point
 * until the host reports the last one.
 */
#include "ui/rgb_curves.h"

#include <algorithm>
#include <cmath>

#include "ui/adobeui/drawbot_objects.h"
#include "ui/adobeui/parameters.h"
#include "ui/curve_edit.h"
#include "ui/curve_params.h"
#include "ui/parameter_positions.h"

namespace {

// setup_ui holds numbers derived from this size: 125 is half of it, and 260 is the graph's height
// plus a gap of 10. They have to change together.
constexpr float graph_size = 250;
// Equal to the outer radius draw_knobs fills, so the area that grabs is the disc the user sees.
constexpr float knob_reach = 6.0f;
constexpr float curve_reach = 4.0f;
constexpr std::int32_t handled_and_redraw = PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;

}  // namespace

using curve_edit::distance;
using curve_edit::mouse_of;

// A button's index is also its RgbCurveType value and its place in colors_, so the three must keep
// one order. The click handlers hold this object's address, which stays valid because the class
// can't be copied.
RgbCurveControls::RgbCurveControls()
    : colors_{{{1, 1, 1, 1}, {0.71f, 0.067f, 0, 1}, {0, 0.7f, 0, 1}, {0.141f, 0.275f, 1.0f, 1}}} {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i].set_color(colors_[i]);
        buttons_[i].set_size(15, 15);
        buttons_[i].set_corner_radius(1.0f);
        buttons_[i].set_on_click_handler([this, i](PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*,
                                                   PF_EventExtra* event) {
            current_ = static_cast<RgbCurveType>(i);
            if (event) event->evt_out_flags |= PF_EO_UPDATE_NOW;
        });
    }
}

// Clearing selected_ makes drag_event ignore further drags, so a drag under way can't move a point
// of the curves just reset.
void RgbCurveControls::reset(PF_ParamDef** params) {
    for (int curve = 0; curve < RGB_CURVE_COUNT; ++curve) reset_curve(curve, params);
    selected_ = -1;
}

// Writes one default to both x and y of a point, which puts the used ones on the diagonal. The
// selection is left alone.
void RgbCurveControls::reset_curve(int curve, PF_ParamDef** params) const {
    for (int point = 0; point < RGB_CURVE_POINTS; ++point) {
        adobeui::params::write_float(params, rgb_curve_x(curve, point), param_defaults::rgb_point(point));
        adobeui::params::write_float(params, rgb_curve_y(curve, point), param_defaults::rgb_point(point));
    }
}

void RgbCurveControls::setup_ui(PF_ParamDef**, PF_EventExtra* event) {
    if (!event) return;
    const PF_Rect& f = event->effect_win.current_frame;
    // Centres the graph across the frame: a frame from 0 to 400 gives 0 + 200 - 125 = 75, so the
    // graph spans 75 to 325.
    const float x = static_cast<float>(f.left) + static_cast<float>(f.right - f.left) * 0.5f - 125;
    const float y = static_cast<float>(f.top) + 10;
    graph_ = {x, y, graph_size, graph_size};
    // Ten pixels wider than the graph on each side, so knobs on the edge can be grabbed by their
    // outer half. Its bottom edge, y + 260, is where the button row starts.
    hit_ = {x - 10, y - 10, graph_size + 20, graph_size + 20};
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i].set_position(x + 85 + 25.0f * static_cast<float>(i), y + 260);
}

// Screen y grows downwards and curve y upwards, hence the 1 minus. With the graph at (75, 10), the
// mouse at (200, 72.5) gives (0.5, 0.75). Nothing is clamped, so a mouse outside the graph gives
// values below 0 or above 1. The graph must have been laid out, since its width and height are
// divisors.
RgbCurveControls::Point RgbCurveControls::screen_to_curve_position(const Point& p) const {
    return {(p.x - graph_.x) / graph_.width, 1 - (p.y - graph_.y) / graph_.height};
}

// The exact inverse of screen_to_curve_position: (0.5, 0.75) goes back to (200, 72.5) on the same
// graph.
RgbCurveControls::Point RgbCurveControls::curve_to_screen_position(const Point& p) const {
    return {graph_.x + p.x * graph_.width, graph_.y + (1 - p.y) * graph_.height};
}

// Where knobs overlap, the lowest index wins. Callers use the result as a slot number too, so
// points must be in slot order, as rgb_points delivers them.
std::optional<int> RgbCurveControls::mouse_knob_hit_test(const std::vector<Point>& points, const Point& mouse) const {
    // A knob is where it is shown: a point beyond the graph at its edge.
    for (std::size_t i = 0; i < points.size(); ++i)
        if (distance(curve_to_screen_position(curve_edit::rgb_shown(points[i]).at), mouse) < knob_reach)
            return static_cast<int>(i);
    return std::nullopt;
}

std::optional<RgbCurveControls::Point> RgbCurveControls::mouse_curve_hit_test(
    const math::constrained_cubic_spline<float>& spline, const Point& mouse) const {
    // The distance is taken to the point the spline gives for the mouse's x, not to the nearest
    // point of the curve, so a steep stretch has to be hit more exactly from the side.
    const Point r = spline((mouse.x - graph_.x) / graph_.width);
    // Written as a negation so that a NaN is turned away as well. The graph's left and right edges
    // themselves don't count as a hit.
    if (!(r.x > 0 && r.x < 1)) return std::nullopt;
    if (distance(curve_to_screen_position(r), mouse) < curve_reach) return r;
    return std::nullopt;
}

PF_Err RgbCurveControls::click_event(PF_InData* in, PF_OutData* out, PF_ParamDef** params, PF_LayerDef* output,
                                     PF_EventExtra* event) {
    if (!adobeui::in_control_area(event)) return PF_Err_NONE;
    const Point mouse = mouse_of(event->u.do_click.screen_point);
    // Outside the graph's area only the buttons can react, and their handlers may change current_.
    // No point is touched.
    if (!hit_.holds(mouse.x, mouse.y)) {
        for (auto& b : buttons_) b.click_event(in, out, params, output, event);
        return PF_Err_NONE;
    }
    const std::vector<Point> used = curve_params::rgb_points(current_, params);
    const auto knob = mouse_knob_hit_test(used, mouse);
    const auto on_curve = mouse_curve_hit_test(curve_slots::rgb_spline(used), mouse);
    // Exactly two: a third quick click counts as a single one again and grabs the knob under it.
    const bool double_click = event->u.do_click.num_clicks == 2;

    // Knobs are tested before the curve because they lie on it; the other way round, a click on a
    // knob would try to add a point there.
    if (knob) {
        if (double_click) {
            // The ends stay: a curve keeps its first and last point.
            if (*knob == 0 || *knob == static_cast<int>(used.size()) - 1) return PF_Err_NONE;
            // An index into the used points doubles as a slot number, and a new point goes to slot
            // used.size(). That works only while the used slots run from 0 without a gap, so a
            // repack follows each deletion and insertion.
            curve_params::write_rgb_slot(params, current_, *knob, {curve_slots::rgb_unused, curve_slots::rgb_unused});
            curve_params::repack_rgb(params, current_);
            event->u.do_click.send_drag = 0;
        } else {
            selected_ = *knob;
            event->u.do_click.send_drag = 1;
        }
        event->evt_out_flags |= handled_and_redraw;
    } else if (on_curve) {
        // A scratch copy that lets add_point decide whether the point may go in, given the slot
        // limit. The parameters change only through the write below it.
        std::vector<Point> points = used;
        if (curve_edit::add_point(points, *on_curve, curve_slots::rgb_slot_count)) {
            curve_params::write_rgb_slot(params, current_, static_cast<int>(used.size()), *on_curve);
            curve_params::repack_rgb(params, current_);
        }
        // Repacking may give the new point another index than the slot it was written to, so the
        // points are read again and it is found by its x. If nothing was added, a point already at
        // that x is grabbed instead.
        const std::vector<Point> after = curve_params::rgb_points(current_, params);
        for (std::size_t i = 0; i < after.size(); ++i)
            if (std::fabs(static_cast<double>(after[i].x - on_curve->x)) < curve_slots::same_x) {
                selected_ = static_cast<int>(i);
                break;
            }
        event->u.do_click.send_drag = 1;
        event->evt_out_flags |= handled_and_redraw;
    } else if (double_click) {
        // Reached when neither a knob nor the curve is near, which includes the margin around the
        // graph. Only the current channel is reset.
        reset_curve(static_cast<int>(current_), params);
        event->u.do_click.send_drag = 0;
        event->evt_out_flags |= handled_and_redraw;
    }
    return PF_Err_NONE;
}

PF_Err RgbCurveControls::drag_event(PF_InData*, PF_OutData*, PF_ParamDef** params, PF_LayerDef*,
                                    PF_EventExtra* event) {
    if (!adobeui::in_control_area(event) || selected_ < 0) return PF_Err_NONE;
    // The last event of a drag only releases the point; its mouse position is not written.
    if (event->u.do_click.last_time) {
        selected_ = -1;
        return PF_Err_NONE;
    }
    const std::vector<Point> used = curve_params::rgb_points(current_, params);
    // The mouse position goes in unclamped, and rgb_drag decides where the point lands. With no
    // result the parameters stay as they are and the drag goes on. No repack follows, so selected_
    // keeps naming the same slot throughout the drag.
    const auto to = curve_edit::rgb_drag(used, selected_,
                                         screen_to_curve_position(mouse_of(event->u.do_click.screen_point)));
    if (!to) return PF_Err_NONE;
    curve_params::write_rgb_slot(params, current_, selected_, *to);
    event->evt_out_flags |= PF_EO_UPDATE_NOW;
    return PF_Err_NONE;
}

// Tests in the same order as click_event, so the cursor announces what a click at that place would
// act on.
PF_Err RgbCurveControls::cursor_event(PF_InData* in, PF_OutData* out, PF_ParamDef** params, PF_LayerDef* output,
                                      PF_EventExtra* event) {
    if (!adobeui::in_control_area(event)) return PF_Err_NONE;
    const Point mouse = mouse_of(event->u.adjust_cursor.screen_point);
    if (!hit_.holds(mouse.x, mouse.y)) {
        for (auto& b : buttons_) b.cursor_event(in, out, params, output, event);
        return PF_Err_NONE;
    }
    // Over a knob a click grabs: the used points, where they are shown.
    const std::vector<Point> used = curve_params::rgb_points(current_, params);
    if (mouse_knob_hit_test(used, mouse))
        event->u.adjust_cursor.set_cursor = PF_Cursor_PEN_CLOSE;
    else if (mouse_curve_hit_test(curve_slots::rgb_spline(used), mouse))
        event->u.adjust_cursor.set_cursor = PF_Cursor_PEN_ADD_POINT;
    return PF_Err_NONE;
}

PF_Err RgbCurveControls::draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef*,
                              PF_EventExtra* event) {
    // Has to come first: everything drawn below uses this layout, and so do the mouse events until
    // the next draw.
    setup_ui(params, event);
    adobeui::panel_drawing drawing(in_data, out_data, event);
    if (drawing.error() != PF_Err_NONE) return drawing.error();
    DRAWBOT_Suites* s = drawing.suites();
    const DRAWBOT_ColorRGBA black{0, 0, 0, 1};
    const DRAWBOT_RectF32 g{graph_.x, graph_.y, graph_.width, graph_.height};
    const PF_Err err = s->surface_suiteP->PaintRect(drawing.surface(), &black, &g);

    draw_grid(s, drawing.surface(), drawing.supplier());
    // The other curves go first, so the current one and its knobs lie on top where curves cross.
    for (int c = 0; c < RGB_CURVE_COUNT; ++c)
        if (static_cast<RgbCurveType>(c) != current_)
            draw_curve(static_cast<RgbCurveType>(c), params, s, drawing.surface(), drawing.supplier());
    draw_curve(current_, params, s, drawing.surface(), drawing.supplier());
    draw_knobs(current_, params, s, drawing.surface(), drawing.supplier());

    // The current channel's button sits on a darker disc.
    const auto& button = buttons_[static_cast<std::size_t>(current_)];
    DRAWBOT_ColorRGBA mark = colors_[static_cast<std::size_t>(current_)];
    // Red's (0.71, 0.067, 0) becomes (0.51, 0, 0); the clamp keeps the small parts from going
    // negative. Alpha is unchanged.
    for (float* ch : {&mark.red, &mark.green, &mark.blue}) *ch = std::clamp(*ch - 0.2f, 0.0f, 1.0f);
    {
        adobeui::brush fill(mark, s, drawing.supplier());
        adobeui::path disc(s, drawing.supplier());
        const DRAWBOT_PointF32 centre{button.x() + button.width() * 0.5f, button.y() + button.height() * 0.5f};
        adobeui::call_chain chain;
        // For a 15 pixel button the radius is 7.5 + 2 = 9.5. The buttons are drawn afterwards, so
        // only a rim of the disc stays visible, 2 pixels at the middle of each side.
        chain([&] { return s->path_suiteP->AddArc(disc, &centre, button.width() * 0.5f + 2, 0, 360); });
        chain([&] { return s->surface_suiteP->FillPath(drawing.surface(), fill, disc, kDRAWBOT_FillType_Winding); });
    }
    for (auto& b : buttons_) drawing.draw(b, in_data, out_data);
    return err;
}

PF_Err RgbCurveControls::draw_grid(DRAWBOT_Suites* s, DRAWBOT_SurfaceRef surface, DRAWBOT_SupplierRef supplier) const {
    adobeui::pen pen({0.1f, 0.1f, 0.1f, 1}, 0.5f, s, supplier);
    adobeui::path path(s, supplier);
    const auto* ps = s->path_suiteP;
    adobeui::call_chain chain;
    // Each pass adds one vertical and one horizontal line to the same path, so a single stroke
    // draws all six.
    for (const float f : {0.25f, 0.5f, 0.75f}) {
        const float x = graph_.x + f * graph_.width, y = graph_.y + f * graph_.height;
        chain([&] { return ps->MoveTo(path, x, graph_.y); });
        chain([&] { return ps->LineTo(path, x, graph_.y + graph_.height); });
        chain([&] { return ps->MoveTo(path, graph_.x, y); });
        chain([&] { return ps->LineTo(path, graph_.x + graph_.width, y); });
    }
    // The policy is set on the surface, not on this path, and draw calls draw_grid before the
    // curves and knobs, which set none themselves.
    chain([&] { return s->surface_suiteP->SetAntiAliasPolicy(surface, kDRAWBOT_AntiAliasPolicy_High); });
    chain([&] { return s->surface_suiteP->StrokePath(surface, pen, path); });
    return chain.err;
}

PF_Err RgbCurveControls::draw_curve(RgbCurveType curve, PF_ParamDef** params, DRAWBOT_Suites* s,
                                    DRAWBOT_SurfaceRef surface, DRAWBOT_SupplierRef supplier) const {
    const bool current = curve == current_;
    DRAWBOT_ColorRGBA colour = colors_[static_cast<std::size_t>(curve)];
    if (!current) colour.alpha = 0.8f;
    adobeui::pen pen(colour, current ? 2.0f : 1.2f, s, supplier);
    adobeui::path path(s, supplier);

    const std::vector<Point> used = curve_params::rgb_points(curve, params);
    const auto spline = curve_slots::rgb_spline(used);
    // The curve is drawn between its first and last point; a curve of
    // fewer than two points is drawn as the identity it renders as.
    std::vector<float> xs;
    for (const Point& p : used) xs.push_back(p.x);
    // Sorted so that front and back are the smallest and largest x whatever the slot order. This
    // also keeps lo from exceeding hi, which std::clamp requires.
    std::sort(xs.begin(), xs.end());
    // A single point at x 0.4 would make lo and hi both 0.4 and shrink the whole line to one spot;
    // the flag widens the range to 0 to 1.
    const bool drawn_as_identity = curve_slots::rgb_render_points(used).size() == 4 && used.size() < 2;
    const float lo = drawn_as_identity || xs.empty() ? 0.0f : std::clamp(xs.front(), 0.0f, 1.0f);
    const float hi = drawn_as_identity || xs.empty() ? 1.0f : std::clamp(xs.back(), 0.0f, 1.0f);
    auto sample = [&](float x) {
        // With points at 0.2 and 0.9, samples 1 to 19 fall below 0.2 and repeat the start, and
        // samples 90 to 99 repeat the end. The line therefore stops at the outer points. Clamping
        // y makes an overshooting spline run along the graph's edge.
        const float cx = std::clamp(x, lo, hi);
        return curve_to_screen_position({cx, std::clamp(spline(cx).y, 0.0f, 1.0f)});
    };
    const auto* ps = s->path_suiteP;
    adobeui::call_chain chain;
    const Point start = sample(lo);
    chain([&] { return ps->MoveTo(path, start.x, start.y); });
    // The last step gives x = 1, which clamps to hi, so the line reaches its end point exactly.
    for (int i = 1; i <= 99; ++i) {
        const Point p = sample(static_cast<float>(i) / 99);
        chain([&] { return ps->LineTo(path, p.x, p.y); });
    }
    chain([&] { return s->surface_suiteP->StrokePath(surface, pen, path); });
    return chain.err;
}

PF_Err RgbCurveControls::draw_knobs(RgbCurveType curve, PF_ParamDef** params, DRAWBOT_Suites* s,
                                    DRAWBOT_SurfaceRef surface, DRAWBOT_SupplierRef supplier) const {
    adobeui::brush ring(colors_[static_cast<std::size_t>(curve)], s, supplier);
    adobeui::brush hole({0, 0, 0, 1}, s, supplier);
    adobeui::call_chain chain;
    for (const Point& p : curve_params::rgb_points(curve, params)) {
        const curve_edit::Shown shown = curve_edit::rgb_shown(p);
        const Point c = curve_to_screen_position(shown.at);
        const DRAWBOT_PointF32 centre{c.x, c.y};
        // Fresh paths for each point; with shared ones every fill would paint the earlier arcs
        // again.
        adobeui::path outer(s, supplier), inner(s, supplier);
        chain([&] { return s->path_suiteP->AddArc(outer, &centre, 6.0f, 0, 360); });
        chain([&] { return s->surface_suiteP->FillPath(surface, ring, outer, kDRAWBOT_FillType_Winding); });
        if (!shown.beyond()) {
            // A black disc of radius 4.5 over the coloured one of radius 6 leaves a ring 1.5
            // pixels wide.
            chain([&] { return s->path_suiteP->AddArc(inner, &centre, 4.5f, 0, 360); });
            chain([&] { return s->surface_suiteP->FillPath(surface, hole, inner, kDRAWBOT_FillType_Winding); });
            continue;
        }
        // A point beyond the graph: a full knob with a black arrowhead
        // pointing the way it lies.
        adobeui::path arrow(s, supplier);
        const auto corners = curve_edit::beyond_arrow(c, shown, 4.5f, -3.0f, 3.0f);
        chain([&] { return s->path_suiteP->MoveTo(arrow, corners[0].x, corners[0].y); });
        chain([&] { return s->path_suiteP->LineTo(arrow, corners[1].x, corners[1].y); });
        chain([&] { return s->path_suiteP->LineTo(arrow, corners[2].x, corners[2].y); });
        chain([&] { return s->path_suiteP->Close(arrow); });
        chain([&] { return s->surface_suiteP->FillPath(surface, hole, arrow, kDRAWBOT_FillType_Winding); });
    }
    return chain.err;
}
