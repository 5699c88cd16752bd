/*
 * Draws a gradient track with a round knob and turns clicks and drags on it into parameter values.
 * The track is a cached pixel buffer, rebuilt when size, colours or the host's pixel layout
 * change, while the knob is placed anew from the value on each draw. A click that hits opens the
 * way for drag events, which then keep writing the parameter until a later click misses.
 */
#include "ui/adobeui/slider.h"

#include <algorithm>
#include <cmath>

#include "ui/adobeui/drawbot_objects.h"
#include "ui/adobeui/parameters.h"
#include "ui/adobeui/utils.h"

namespace adobeui {

slider::slider() : slider(-1) {}

slider::slider(int parameter_index) : aclickable_component(parameter_index) {
    // The base setter is used so that the image is built once, by the next line; slider::set_size
    // would already build it, as the width changes from 0.
    aclickable_component::set_size(100, 3);
    make_slider_image();
}

void slider::set_size(float w, float h) {
    // Layout may set the same size again and again, so the pixels are rebuilt only for a real
    // change; the clickbox is refreshed either way.
    const bool changed = w != width_ || h != height_;
    aclickable_component::set_size(w, h);
    if (changed) make_slider_image();
}

void slider::set_color(DRAWBOT_ColorRGBA const& colour) {
    gradient1_ = gradient2_ = colour;
    make_slider_image();
}

void slider::set_gradient_colors(DRAWBOT_ColorRGBA const& c1, DRAWBOT_ColorRGBA const& c2) {
    if (utils::same_color(c1, gradient1_) && utils::same_color(c2, gradient2_)) return;
    gradient1_ = c1;
    gradient2_ = c2;
    make_slider_image();
}

void slider::make_slider_image() {
    // The buffer depends on size, both colours and layout, so whoever changes one of these has to
    // call this again.
    utils::make_horizontal_gradient(pixels_, width_, height_, gradient1_, gradient2_, pixel_layout_);
    ++image_builds_;
}

void slider::set_knob_position() {
    // Linear from range to track: value 50 in 0 to 200, on a track at x 10 and 100 wide, gives 10
    // + 0.25 * 100 = 35. The value is not clamped here.
    knob_x_ = x_ + (value_ - minimum_) / (maximum_ - minimum_) * width_;
    knob_y_ = y_ + height_ / 2;
}

float slider::position_to_value(float h, float minimum, float maximum) const {
    // Reverses set_knob_position. Clamping matters because the clickbox reaches past the track and
    // a drag can go further: on that same track h 60 gives 100, while h 7 gives the minimum.
    const float t = std::clamp((h - x_) / width_, 0.0f, 1.0f);
    return minimum + t * (maximum - minimum);
}

bool slider::click_event(PF_InData*, PF_OutData*, PF_ParamDef** params, PF_LayerDef*, PF_EventExtra* event) {
    // Cleared before any test, so a click elsewhere ends the permission to drag.
    dragging_ = false;
    if (!event) return false;
    const PF_Point p = event->u.do_click.screen_point;
    if (!hits(static_cast<float>(p.h), static_cast<float>(p.v))) return false;
    dragging_ = true;
    if (params && parameter_index_ >= 1 && params[parameter_index_]) {
        const PF_FloatSliderDef& def = params[parameter_index_]->u.fs_d;
        // The range comes from the parameter's own definition, whereas drag_event uses the stored
        // minimum_ and maximum_. value_ is not touched here.
        const float v = position_to_value(static_cast<float>(p.h), static_cast<float>(def.slider_min),
                                          static_cast<float>(def.slider_max));
        params::write_float(params, parameter_index_, v);
        // Asks the host to send the drag events that drag_event handles.
        event->u.do_click.send_drag = 1;
        event->evt_out_flags |= PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;
    }
    return true;
}

void slider::drag_event(PF_InData*, PF_OutData*, PF_ParamDef** params, PF_LayerDef*, PF_EventExtra* event) {
    // No hit test here: once started, a drag goes on when the pointer leaves the clickbox.
    if (!enabled_ || !dragging_ || !params || parameter_index_ <= 0 || !event) return;
    value_ = position_to_value(static_cast<float>(event->u.do_click.screen_point.h), minimum_, maximum_);
    params::write_float(params, parameter_index_, value_);
    event->evt_out_flags |= PF_EO_UPDATE_NOW;
}

PF_Err slider::draw(PF_InData* in, PF_OutData* out, DRAWBOT_Suites* s, DRAWBOT_SurfaceRef surface,
                    DRAWBOT_SupplierRef supplier) {
    set_knob_position();
    const int layout = utils::preferred_pixel_layout(s, supplier);
    // Must precede the creation of the track image, which is given both the layout and the address
    // of the pixels.
    if (layout != pixel_layout_) {
        pixel_layout_ = layout;
        make_slider_image();
    }
    const DRAWBOT_ColorRGBA bg = utils::aquire_background_color(in, out);
    const int W = static_cast<int>(std::floor(width_)), H = static_cast<int>(std::floor(height_));
    image track;
    // Four bytes per pixel: a width of 100.7 gives 100 pixels and rows of 400 bytes.
    if (enabled_ && !pixels_.empty()) track = image(W, H, 4 * W, pixel_layout_, pixels_.data(), s, supplier);
    brush disabled_fill({0.15f, 0.15f, 0.15f, 1}, s, supplier);
    brush knob_fill(bg, s, supplier);
    pen knob_ring(utils::lighter(bg, enabled_ ? 0.35f : 0.15f), 1.5f, s, supplier);
    // All objects exist before the first drawing call, so a refused creation throws with nothing
    // drawn yet.
    path bar(s, supplier), disc(s, supplier), ring(s, supplier);
    const auto* P = s->path_suiteP;
    const auto* S = s->surface_suiteP;
    const DRAWBOT_PointF32 knob{knob_x_, knob_y_};
    call_chain chain;
    if (enabled_) {
        const DRAWBOT_PointF32 at{x_, y_};
        if (track.get()) chain([&] { return S->DrawImage(surface, track, &at, 1.0f); });
    } else {
        const DRAWBOT_RectF32 r{x_, y_, width_, height_};
        chain([&] { return P->AddRect(bar, &r); });
        chain([&] { return S->FillPath(surface, disabled_fill, bar, kDRAWBOT_FillType_Winding); });
    }
    // The disc in the panel's colour covers the track beneath the knob, so it has to be filled
    // after the track and before the ring is stroked.
    chain([&] { return P->AddArc(disc, &knob, knob_radius, 0, 360); });
    chain([&] { return S->FillPath(surface, knob_fill, disc, kDRAWBOT_FillType_Winding); });
    chain([&] { return P->AddArc(ring, &knob, 5, 0, 360); });
    chain([&] { return S->StrokePath(surface, knob_ring, ring); });
    return chain.err;
}

}  // namespace adobeui
