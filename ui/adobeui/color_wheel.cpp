/*
 * Shows a hue disc with a crosshair and turns mouse drags into a distance and an angle, which it
 * writes to two parameters. click_event decides whether a drag begins and of which kind, and saves
 * the starting points; drag_event then computes distance_ and hue_ from them, and draw places the
 * crosshair from those two values. The disc is a pixel image kept between draws and rebuilt when
 * the size or the supplier's byte order changes. The centre is stored separately from the position
 * and size, so both setters recompute it.
 */
#include "ui/adobeui/color_wheel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/adobeui/drawbot_objects.h"
#include "ui/adobeui/parameters.h"
#include "ui/adobeui/utils.h"

namespace adobeui {

namespace {

// Standard HSV to RGB, hue in degrees 0..360.
std::array<float, 3> hsv_to_rgb(float h, float s, float v) {
    // Limits the sector to 5 so that a hue of exactly 360 gives the same red as 0. The hue must
    // not be negative, so callers wrap it first.
    const int k = std::min(static_cast<int>(h / 60), 5);
    const float f = h / 60 - k;
    const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (k) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
    }
}

// The clamp has to come before the cast, since converting a float outside the byte's range is
// undefined. Fractions are cut off: 0.5 gives 127.
unsigned char to_byte(float v) { return static_cast<unsigned char>(std::clamp(v, 0.0f, 1.0f) * 255); }

}  // namespace

color_wheel::color_wheel() : color_wheel(-1, -1) {}

color_wheel::color_wheel(int distance_parameter, int hue_parameter)
    : aclickable_component(distance_parameter), hue_parameter_(hue_parameter) {
    // Matches what set_size computes for a side of 40, and must be set before make_image reads it.
    radius_ = 18;
    aclickable_component::set_size(40, 40);
    make_image();
    centre_x_ = x_ + width_ / 2;
    centre_y_ = y_ + height_ / 2;
    margin_ = 1.05f;
}

// The disc's radius is 90 % of half the side, 18 for a side of 40, which leaves room for the soft
// edge that make_image adds. The radius is set before the rebuild because the pixels depend on it.
void color_wheel::set_size(float s, float) {
    radius_ = 0.5f * s * 0.9f;
    const bool changed = s != width_ || s != height_;
    aclickable_component::set_size(s, s);
    if (changed) make_image();
    centre_x_ = x_ + s / 2;
    centre_y_ = y_ + s / 2;
}

void color_wheel::set_position(float x, float y) {
    aclickable_component::set_position(x, y);
    centre_x_ = x + width_ / 2;
    centre_y_ = y + height_ / 2;
}

// Turns distance and angle into a point. For a 40 pixel wheel at the origin, distance 0.5 and hue
// 0 give (20 + 0.5 * 18, 20) = (29, 20). Since y grows downwards, a positive hue lies below the
// centre.
color_wheel::point color_wheel::get_crosshair_position() const {
    return {centre_x_ + distance_ * radius_ * std::cos(hue_), centre_y_ + distance_ * radius_ * std::sin(hue_)};
}

std::array<float, 3> color_wheel::hsv_to_bgr(float hue_degrees, float saturation, float value) const {
    // A hue of 10 becomes -20 and wraps to 340. It wraps just once, so the hue should be within 0
    // to 360.
    float h = hue_degrees - 30;
    if (h < 0) h += 360;
    const auto rgb = hsv_to_rgb(h, saturation, value);
    return {rgb[2], rgb[1], rgb[0]};
}

// Computes each pixel's colour from its angle and distance to the centre. Hue follows the angle
// less 30 degrees; towards the centre the colour fades into light grey.
void color_wheel::make_image() {
    const int W = static_cast<int>(std::floor(width_)), H = static_cast<int>(std::floor(height_));
    ++image_builds_;
    // Empty pixels tell draw that there is no image to show.
    if (W <= 0 || H <= 0) {
        pixels_.clear();
        return;
    }
    pixels_.assign(static_cast<std::size_t>(W) * H * 4, 0);
    const float o = width_ / 2;
    const bool argb = pixel_layout_ == kDRAWBOT_PixelLayout_32ARGB_Straight;
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < W; ++j) {
            const float dx = j - o, dy = i - o;
            const float d = std::sqrt(dx * dx + dy * dy);
            const double theta = std::atan2(static_cast<double>(dy), static_cast<double>(dx)) * 180.0 / std::numbers::pi;
            float h = static_cast<float>(theta) - 30;
            if (h < 0) h += 360;
            // A tiny negative hue plus 360 can round to exactly 360, which is brought back to 0
            // here.
            if (h >= 360) h -= 360;
            // V runs from 0 at the centre to 1 at the outer end of the soft edge. The grey added
            // below falls from 0.75 to 0 over the same distance, so within the disc the sum stays
            // at or below 1.
            const float V = d / (radius_ + 1.5f);
            const auto rgb0 = hsv_to_rgb(h, 1, V);
            const float g = 0.75f * (1 - V);
            // Red and blue of the standard conversion exchanged; outside the
            // disc V exceeds 1, so every channel is clamped to 0..1.
            const unsigned char R = to_byte(rgb0[2] + g), G = to_byte(rgb0[1] + g), B = to_byte(rgb0[0] + g);
            // Opaque up to the radius, then fading to 0 over 1.5 pixels to smooth the edge.
            // Halfway, 0.75 pixels out, alpha is 0.5 * 255, cut to 127.
            unsigned char A = 0;
            if (d <= radius_) A = 255;
            else if (d <= radius_ + 1.5f) A = static_cast<unsigned char>(((d - radius_) / -1.5f + 1) * 255);
            unsigned char* p = &pixels_[(static_cast<std::size_t>(i) * W + j) * 4];
            if (argb) p[0] = A, p[1] = R, p[2] = G, p[3] = B;
            else p[0] = B, p[1] = G, p[2] = R, p[3] = A;
        }
}

// Tests a circle, not the box, a little larger than the clickbox: with width 40 it reaches 40 *
// 0.5 * 1.05 = 21 pixels from the centre. A disabled wheel is not hit.
bool color_wheel::hits(float h, float v) const {
    if (!enabled_) return false;
    const float dx = h - centre_x_, dy = v - centre_y_;
    return std::sqrt(dx * dx + dy * dy) < clickbox_.width * 0.5f * margin_;
}

void color_wheel::cursor_event(PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, PF_EventExtra* event) {
    if (!event) return;
    const PF_Point p = event->u.adjust_cursor.screen_point;
    if (hits(static_cast<float>(p.h), static_cast<float>(p.v))) event->u.adjust_cursor.set_cursor = PF_Cursor_FINGER;
}

bool color_wheel::click_event(PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, PF_EventExtra* event) {
    if (!enabled_ || !event) return false;
    // Both flags are cleared before the hit test, so a click that misses cannot leave an earlier
    // drag active.
    dragging_ = false;
    absolute_ = false;
    const float h = static_cast<float>(event->u.do_click.screen_point.h);
    const float v = static_cast<float>(event->u.do_click.screen_point.v);
    if (!hits(h, v)) return false;
    dragging_ = true;
    // The crosshair and the pointer are saved as they were at the click, because a fine drag
    // measures from them and not from the previous step.
    const point cross = get_crosshair_position();
    if (std::hypot(h - cross.x, v - cross.y) < 12) absolute_ = true;
    crosshair_at_click_x_ = cross.x;
    crosshair_at_click_y_ = cross.y;
    click_x_ = h;
    click_y_ = v;
    // Asks the host to send drag events. The click itself writes no parameter; that happens in
    // drag_event.
    event->u.do_click.send_drag = 1;
    event->evt_out_flags |= PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;
    return true;
}

void color_wheel::drag_event(PF_InData*, PF_OutData*, PF_ParamDef** params, PF_LayerDef*, PF_EventExtra* event) {
    if (!enabled_ || !dragging_ || !event) return;
    const float h = static_cast<float>(event->u.do_click.screen_point.h);
    const float v = static_cast<float>(event->u.do_click.screen_point.v);
    float dx, dy;
    // An absolute drag puts the crosshair under the pointer. In a fine one, with the centre at 20,
    // the crosshair at 29 and the pointer moved from 10 to 25, dx is 15 / 15 + 29 - 20 = 10.
    if (absolute_) {
        dx = h - centre_x_;
        dy = v - centre_y_;
    } else {
        // A fine drag moves the crosshair a fifteenth of the pointer's
        // movement; without movement it stays where it was.
        dx = (h - click_x_) / 15 + crosshair_at_click_x_ - centre_x_;
        dy = (v - click_y_) / 15 + crosshair_at_click_y_ - centre_y_;
    }
    const double angle = std::atan2(static_cast<double>(dy), static_cast<double>(dx));
    // Beyond the disc the distance stays at 1 while the angle still follows the pointer, so the
    // crosshair slides along the rim.
    distance_ = std::min(std::sqrt(dx * dx + dy * dy) / radius_, 1.0f);
    hue_ = static_cast<float>(angle);
    const double degrees = angle * 180.0 / std::numbers::pi;
    // Both parameters must be bound, or neither is written. The angle parameter loses its
    // fraction, -45.7 degrees being stored as -45 * 65536, while hue_ keeps the exact angle in
    // radians.
    if (params && parameter_index_ > 0 && hue_parameter_ > 0) {
        params::write_float(params, parameter_index_, distance_);
        // Whole degrees in 16.16 fixed point, by multiplication so that
        // negative angles stay defined.
        params::write_angle_fixed(params, hue_parameter_, static_cast<PF_Fixed>(std::trunc(degrees)) * 65536);
    }
    // Redrawn at each step, as a slider's drag is, so the crosshair follows the pointer.
    event->evt_out_flags |= PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;
}

PF_Err color_wheel::draw(PF_InData*, PF_OutData*, DRAWBOT_Suites* s, DRAWBOT_SurfaceRef surface,
                         DRAWBOT_SupplierRef supplier) {
    const int layout = utils::preferred_pixel_layout(s, supplier);
    // The supplier's preferred byte order is first known here, so the image is rebuilt before it
    // is wrapped and drawn.
    if (layout != pixel_layout_) {
        pixel_layout_ = layout;
        make_image();
    }
    const int W = static_cast<int>(std::floor(width_)), H = static_cast<int>(std::floor(height_));
    image wheel;
    if (!pixels_.empty()) wheel = image(W, H, 4 * W, pixel_layout_, pixels_.data(), s, supplier);
    brush dim({0.5f, 0.5f, 0.5f, 0.6f}, s, supplier);
    pen cross_pen(enabled_ ? DRAWBOT_ColorRGBA{1, 1, 1, 0.5f} : DRAWBOT_ColorRGBA{0.3f, 0.3f, 0.3f, 1}, 2, s, supplier);
    path disc(s, supplier), cross(s, supplier);
    const auto* P = s->path_suiteP;
    const auto* S = s->surface_suiteP;
    call_chain chain;
    const DRAWBOT_PointF32 at{x_, y_};
    if (wheel.get()) chain([&] { return S->DrawImage(surface, wheel, &at, 1.0f); });
    // A disabled wheel gets a half-transparent grey disc over the image. It is drawn before the
    // crosshair, which stays visible in a darker grey.
    if (!enabled_) {
        const DRAWBOT_PointF32 c{x_ + width_ / 2, y_ + width_ / 2};
        chain([&] { return P->AddArc(disc, &c, width_ / 2 - 4, 0, 360); });
        chain([&] { return S->FillPath(surface, dim, disc, kDRAWBOT_FillType_Winding); });
    }
    const point p = get_crosshair_position();
    // Two separate 12 pixel lines in one path, so a single stroke draws the whole cross.
    chain([&] { return P->MoveTo(cross, p.x - 6, p.y); });
    chain([&] { return P->LineTo(cross, p.x + 6, p.y); });
    chain([&] { return P->MoveTo(cross, p.x, p.y - 6); });
    chain([&] { return P->LineTo(cross, p.x, p.y + 6); });
    chain([&] { return S->StrokePath(surface, cross_pen, cross); });
    return chain.err;
}

// Shows the click area as a faint white disc; a disabled wheel draws nothing and reports no error.
PF_Err color_wheel::draw_click_box(DRAWBOT_Suites* s, DRAWBOT_SurfaceRef surface, DRAWBOT_SupplierRef supplier) const {
    if (!enabled_) return PF_Err_NONE;
    brush white({1, 1, 1, 0.1f}, s, supplier);
    path disc(s, supplier);
    const DRAWBOT_PointF32 c{clickbox_.x + clickbox_.width / 2, clickbox_.y + clickbox_.height / 2};
    call_chain chain;
    chain([&] { return s->path_suiteP->AddArc(disc, &c, height_ / 2, 0, 360); });
    chain([&] { return s->surface_suiteP->FillPath(surface, white, disc, kDRAWBOT_FillType_Winding); });
    return chain.err;
}

}  // namespace adobeui
