/*
 * Draws the panel's buttons and switches through Drawbot and turns a click on one of them into a
 * new state, a parameter write or a handler call. One shared click_event serves them all, and the
 * constructors pick its branch by setting checkable_ or leaving it false. Each draw builds its
 * paths, pens and brushes afresh from the current position, size, colour and checked_, and returns
 * the err of the call_chain that its shape calls run through. Labels are placed during draw, so
 * drawing changes label_. Between draws toggle_switch keeps its gradient pixels and push_button
 * its copied icon.
 */
#include "ui/adobeui/buttons.h"

#include <cmath>

#include "ui/adobeui/drawbot_objects.h"
#include "ui/adobeui/parameters.h"
#include "ui/adobeui/utils.h"

namespace adobeui {

namespace {

// The same grey as abutton's initial color_, so a check box or radio button looks enabled before
// set_enabled has been called.
constexpr DRAWBOT_ColorRGBA grey_enabled{0.6f, 0.6f, 0.6f, 1};
constexpr DRAWBOT_ColorRGBA grey_disabled{0.35f, 0.35f, 0.35f, 1};
// A disabled push button is drawn this far from the background towards its
// own colours, and its icon at this opacity.
constexpr float disabled_strength = 0.4f;

// Moves each colour channel disabled_strength of the way from the background to the colour. With a
// background of 0.2 and a colour of 0.7 the result is 0.2 + 0.4 * 0.5 = 0.4. Alpha is taken from
// the colour unchanged.
DRAWBOT_ColorRGBA dimmed(DRAWBOT_ColorRGBA const& colour, DRAWBOT_ColorRGBA const& bg) {
    auto toward = [](float from, float to) { return from + disabled_strength * (to - from); };
    return {toward(bg.red, colour.red), toward(bg.green, colour.green), toward(bg.blue, colour.blue), colour.alpha};
}

// Draws the button's label; its result does not count.
void draw_label(label& text, PF_InData* in, PF_OutData* out, DRAWBOT_Suites* s, DRAWBOT_SurfaceRef surface,
                DRAWBOT_SupplierRef supplier) {
    text.draw(in, out, s, surface, supplier);
}

}  // namespace

// ---- abutton

bool abutton::click_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                          PF_EventExtra* event) {
    if (!event) return false;
    const PF_Point p = event->u.do_click.screen_point;
    if (!hits(static_cast<float>(p.h), static_cast<float>(p.v))) return false;
    // The flip comes first, so the handler receives the new state. checked_ is read again for the
    // parameter write after the handler returns, so a handler that calls set_checked has the last
    // word on what is stored.
    if (checkable_) {
        checked_ = !checked_;
        if (on_toggle_) on_toggle_(checked_, in_data, out_data, params, output, event);
        // Index 0 is the effect's input layer and -1 means unbound, so neither is written. An
        // unbound button still flips and calls its handler, but then the out flags are left to
        // that handler.
        if (parameter_index_ > 0) {
            params::write_checkbox(params, parameter_index_, checked_ ? 1 : 0);
            event->evt_out_flags |= PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;
        }
    } else if (on_click_) {
        on_click_(in_data, out_data, params, output, event);
    }
    // A hit counts as taken even when no handler is set.
    return true;
}

// Changes the state without calling the toggle handler, so a handler may use it without calling
// itself again. With null params or an unbound button just checked_ changes.
void abutton::set_checked(bool checked, PF_ParamDef** params) {
    checked_ = checked;
    if (params && parameter_index_ > 0) params::write_checkbox(params, parameter_index_, checked ? 1 : 0);
}

// ---- check box

check_box::check_box() : check_box(-1) {}

// A 14 by 14 box with its text to the right. Index -1, from the default constructor, leaves it
// unbound.
check_box::check_box(int parameter_index) : abutton(parameter_index) {
    checkable_ = true;
    label_.set_alignement(kDRAWBOT_TextAlignment_Left);
    aclickable_component::set_size(14, 14);
}

// Replaces color_ with one of the two greys, so a colour given through set_color lasts until the
// next call of this method.
void check_box::set_enabled(bool enabled) {
    acomponent::set_enabled(enabled);
    color_ = enabled ? grey_enabled : grey_disabled;
}

// Strokes a rounded outline, fills it and adds a tick when checked, then places the label to the
// right. The outline runs 1 pixel inside the box, because a 2 pixel pen reaches 1 pixel to either
// side of its path and would otherwise spill over the edge.
PF_Err check_box::draw(PF_InData* in, PF_OutData* out, DRAWBOT_Suites* s, DRAWBOT_SurfaceRef surface,
                       DRAWBOT_SupplierRef supplier) {
    const DRAWBOT_ColorRGBA bg = utils::aquire_background_color(in, out);
    const float x = x_, y = y_, w = width_, h = height_;
    pen outline_pen(color_, 2, s, supplier);
    path outline(s, supplier);
    brush fill(color_, s, supplier);
    pen tick_pen(bg, 2, s, supplier);
    path tick(s, supplier);
    const auto* P = s->path_suiteP;
    // Each corner is a curve whose first control point is the point already reached, the second
    // the sharp corner and the third the end, which rounds it by about 1 pixel.
    auto bez = [&](float ax, float ay, float bx, float by, float cx, float cy) {
        const DRAWBOT_PointF32 a{ax, ay}, b{bx, by}, c{cx, cy};
        return P->BezierTo(outline, &a, &b, &c);
    };
    call_chain chain;
    chain([&] { return P->MoveTo(outline, x + 2, y + 1); });
    chain([&] { return P->LineTo(outline, x + w - 2, y + 1); });
    chain([&] { return bez(x + w - 2, y + 1, x + w - 1, y + 1, x + w - 1, y + 2); });
    chain([&] { return P->LineTo(outline, x + w - 1, y + h - 2); });
    chain([&] { return bez(x + w - 1, y + h - 2, x + w - 1, y + h - 1, x + w - 2, y + h - 1); });
    chain([&] { return P->LineTo(outline, x + 2, y + h - 1); });
    chain([&] { return bez(x + 2, y + h - 1, x + 1, y + h - 1, x + 1, y + h - 2); });
    chain([&] { return P->LineTo(outline, x + 1, y + 2); });
    chain([&] { return bez(x + 1, y + 2, x + 1, y + 1, x + 2, y + 1); });
    chain([&] { return P->Close(outline); });
    chain([&] { return s->surface_suiteP->StrokePath(surface, outline_pen, outline); });
    if (checked_) {
        const DRAWBOT_RectF32 inner{x + 1, y + 1, w - 2, h - 2};
        // The rectangle joins the outline path after the stroke, so it takes part in the fill but
        // is not stroked itself.
        chain([&] { return P->AddRect(outline, &inner); });
        chain([&] { return s->surface_suiteP->FillPath(surface, fill, outline, kDRAWBOT_FillType_Winding); });
        // In a 14 by 14 box at the origin the tick runs from (3, 7) down to (6, 10) and up to (11,
        // 4). Its pen has the background colour, so it looks cut out of the fill.
        chain([&] { return P->MoveTo(tick, x + 3, y + h / 2); });
        chain([&] { return P->LineTo(tick, x + w / 2 - 1, y + h - 4); });
        chain([&] { return P->LineTo(tick, x + w - 3, y + 4); });
        chain([&] { return s->surface_suiteP->StrokePath(surface, tick_pen, tick); });
    }
    // The text colour is derived from the background at each draw, which replaces one set through
    // set_font_color.
    label_.set_font_color(utils::lighter(bg, enabled_ ? 0.71f : 0.2f));
    // The text sits a quarter of the font size below the middle of the box: for height 14 and font
    // size 12 that is 7 + 3 = 10 below the top.
    label_.set_position(x + w + 10, y + h / 2 + label_.font_size() / 4);
    draw_label(label_, in, out, s, surface, supplier);
    return chain.err;
}

// ---- radio button

radio_button::radio_button() : radio_button(-1) {}

radio_button::radio_button(int parameter_index) : abutton(parameter_index) {
    checkable_ = true;
    label_.set_alignement(kDRAWBOT_TextAlignment_Left);
}

void radio_button::set_enabled(bool enabled) {
    acomponent::set_enabled(enabled);
    color_ = enabled ? grey_enabled : grey_disabled;
}

// The circle is sized by the height alone and sits at the left end of the component, while the
// label starts 10 pixels past the full width. A component wider than it is high therefore has a
// wider gap before its text.
PF_Err radio_button::draw(PF_InData* in, PF_OutData* out, DRAWBOT_Suites* s, DRAWBOT_SurfaceRef surface,
                          DRAWBOT_SupplierRef supplier) {
    const float x = x_, y = y_, w = width_, h = height_;
    pen ring_pen(color_, 2, s, supplier);
    path ring(s, supplier);
    brush fill(color_, s, supplier);
    path dot(s, supplier);
    const DRAWBOT_PointF32 centre{x + h / 2, y + h / 2};
    call_chain chain;
    chain([&] { return s->path_suiteP->AddArc(ring, &centre, h / 2, 0, 360); });
    chain([&] { return s->surface_suiteP->StrokePath(surface, ring_pen, ring); });
    if (checked_) {
        // The dot's radius is 3 less than the ring's. At height 14 the ring's pen covers radii 6
        // to 8 and the dot ends at 4, which leaves a 2 pixel gap.
        chain([&] { return s->path_suiteP->AddArc(dot, &centre, h / 2 - 3, 0, 360); });
        chain([&] { return s->surface_suiteP->FillPath(surface, fill, dot, kDRAWBOT_FillType_Winding); });
    }
    label_.set_position(x + w + 10, y + 0.75f * h);
    draw_label(label_, in, out, s, surface, supplier);
    return chain.err;
}

// ---- toggle button

toggle_button::toggle_button() : toggle_button(-1) {}

toggle_button::toggle_button(int parameter_index) : abutton(parameter_index) {
    checkable_ = true;
    label_.set_alignement(kDRAWBOT_TextAlignment_Center);
}

PF_Err toggle_button::draw(PF_InData* in, PF_OutData* out, DRAWBOT_Suites* s, DRAWBOT_SurfaceRef surface,
                           DRAWBOT_SupplierRef supplier) {
    const float x = x_, y = y_, w = width_, h = height_;
    pen frame_pen(color_, 1, s, supplier);
    brush fill(color_, s, supplier);
    path frame(s, supplier);
    const DRAWBOT_RectF32 r{x, y, w, h};
    call_chain chain;
    // One rectangle path serves both the frame's stroke and, when checked, the fill.
    chain([&] { return s->path_suiteP->AddRect(frame, &r); });
    chain([&] { return s->surface_suiteP->StrokePath(surface, frame_pen, frame); });
    if (checked_) chain([&] { return s->surface_suiteP->FillPath(surface, fill, frame, kDRAWBOT_FillType_Winding); });
    else label_.set_font_color(color_);
    label_.set_position(x + w / 2, y + h / 2 + label_.font_size() / 4);
    draw_label(label_, in, out, s, surface, supplier);
    return chain.err;
}

// ---- toggle switch

toggle_switch::toggle_switch() : toggle_switch(-1) {}

toggle_switch::toggle_switch(int parameter_index) : abutton(parameter_index) { checkable_ = true; }

// The old size is compared before the base class takes the new one. Setting the same size again,
// as a layout pass may do, costs no rebuild.
void toggle_switch::set_size(float w, float h) {
    const bool changed = w != width_ || h != height_;
    aclickable_component::set_size(w, h);
    if (changed) make_toggle_image();
}

void toggle_switch::set_gradient_colors(DRAWBOT_ColorRGBA const& c1, DRAWBOT_ColorRGBA const& c2) {
    // Set before the early return, so passing the colours already held still turns the gradient
    // on. No method of the class turns it off again.
    gradient_ = true;
    if (utils::same_color(c1, gradient1_) && utils::same_color(c2, gradient2_)) return;
    gradient1_ = c1;
    gradient2_ = c2;
    make_toggle_image();
}

// Fills pixels_ from the current size, colours and layout, so those must be set before the call.
void toggle_switch::make_toggle_image() {
    utils::make_horizontal_gradient(pixels_, width_, height_, gradient1_, gradient2_, pixel_layout_);
    ++image_builds_;
}

// Draws the pill, then the knob over it. When off, the pill is just a grey rim; when on, it is the
// gradient if one was set, else a plain fill with color_. No label is drawn.
PF_Err toggle_switch::draw(PF_InData* in, PF_OutData* out, DRAWBOT_Suites* s, DRAWBOT_SurfaceRef surface,
                           DRAWBOT_SupplierRef supplier) {
    const DRAWBOT_ColorRGBA bg = utils::aquire_background_color(in, out);
    const float x = x_, y = y_, w = width_, h = height_, r = h / 2;
    const auto* P = s->path_suiteP;
    const auto* S = s->surface_suiteP;
    const DRAWBOT_PointF32 left{x + r, y + r}, right{x + w - r, y + r};
    path pill(s, supplier);
    call_chain chain;
    // The arcs start at the bottom of the left end and the top of the right end, each turning 180
    // degrees clockwise. At 40 by 20 the radius is 10 and the centres are (10, 10) and (30, 10),
    // so the two lines join the ends along the top and bottom edges.
    chain([&] { return P->AddArc(pill, &left, r, 90, 180); });
    chain([&] { return P->LineTo(pill, x + w - r, y); });
    chain([&] { return P->AddArc(pill, &right, r, 270, 180); });
    chain([&] { return P->LineTo(pill, x + r, y + h); });
    if (!checked_) {
        pen rim({0.6f, 0.6f, 0.6f, 1}, 1.2f, s, supplier);
        chain([&] { return S->StrokePath(surface, rim, pill); });
    } else if (gradient_) {
        const int layout = utils::preferred_pixel_layout(s, supplier);
        // The byte order the supplier prefers is known only while drawing, so pixels built for
        // another order are rebuilt here before use.
        if (layout != pixel_layout_) {
            pixel_layout_ = layout;
            make_toggle_image();
        }
        // The image takes whole pixels: a width of 40.7 gives 40 pixels and rows of 160 bytes.
        const int W = static_cast<int>(std::floor(w)), H = static_cast<int>(std::floor(h));
        if (!pixels_.empty()) {
            image pic(W, H, 4 * W, pixel_layout_, pixels_.data(), s, supplier);
            const DRAWBOT_PointF32 at{x, y};
            chain([&] { return S->DrawImage(surface, pic, &at, 1.0f); });
        }
        // The gradient image is a plain rectangle, so its corners are painted over with the
        // background colour. This must follow DrawImage, or the image would cover the mask.
        brush mask(bg, s, supplier);
        path corners_left(s, supplier), corners_right(s, supplier);
        // The path goes up along the round end and back down the straight side, so it encloses
        // just the two corner pieces between them. The right side mirrors this.
        chain([&] { return P->AddArc(corners_left, &left, r, 90, 180); });
        chain([&] { return P->LineTo(corners_left, x, y); });
        chain([&] { return P->LineTo(corners_left, x, y + h); });
        chain([&] { return S->FillPath(surface, mask, corners_left, kDRAWBOT_FillType_Winding); });
        chain([&] { return P->AddArc(corners_right, &right, r, 270, 180); });
        chain([&] { return P->LineTo(corners_right, x + w, y + h); });
        chain([&] { return P->LineTo(corners_right, x + w, y); });
        chain([&] { return S->FillPath(surface, mask, corners_right, kDRAWBOT_FillType_Winding); });
    } else {
        brush fill(color_, s, supplier);
        chain([&] { return S->FillPath(surface, fill, pill, kDRAWBOT_FillType_Winding); });
    }
    // When on, the knob takes the background colour and looks like a hole in the pill. When off,
    // it shows color_ or a neutral grey, as use_color_when_unchecked_ says.
    const DRAWBOT_ColorRGBA knob_colour = checked_                    ? bg
                                          : use_color_when_unchecked_ ? color_
                                                                      : DRAWBOT_ColorRGBA{0.6f, 0.6f, 0.6f, 1};
    brush knob_brush(knob_colour, s, supplier);
    path knob(s, supplier);
    const DRAWBOT_PointF32 knob_centre = checked_ ? right : left;
    // The knob's radius is 2 less than the pill's, which leaves a rim around it: 8 against 10 at
    // height 20.
    chain([&] { return P->AddArc(knob, &knob_centre, r - 2, 0, 360); });
    chain([&] { return S->FillPath(surface, knob_brush, knob, kDRAWBOT_FillType_Winding); });
    return chain.err;
}

// ---- push button

push_button::push_button() : push_button(-1) {}

push_button::push_button(int parameter_index) : abutton(parameter_index) {
    label_.set_alignement(kDRAWBOT_TextAlignment_Center);
}

// Takes over size, row length and pixels together. An empty vector removes the icon, and draw goes
// back to the label.
void push_button::set_icon(std::uint64_t width, std::uint64_t height, std::uint64_t row_bytes,
                           std::vector<unsigned char> const& pixels, icon_order order) {
    icon_width_ = width;
    icon_height_ = height;
    icon_row_bytes_ = row_bytes;
    icon_ = pixels;
    if (order == icon_order::rgba)
        for (std::uint64_t row = 0; row < height; ++row)
            for (std::uint64_t col = 0; col < width; ++col) {
                // Rows may be padded, so the offset uses row_bytes and not width * 4. With
                // row_bytes 12, row 1 and column 1 start at 12 + 4 = 16, and bytes 16 and 18
                // change places. Pixels that would run past the end of the data are skipped.
                const std::uint64_t i = row * row_bytes + col * 4;
                if (i + 3 < icon_.size()) std::swap(icon_[i], icon_[i + 2]);
            }
}

// Draws the face, then either the icon or the label; an icon takes the label's place. The
// background is looked up just for a disabled button, since an enabled one does not use bg.
PF_Err push_button::draw(PF_InData* in, PF_OutData* out, DRAWBOT_Suites* s, DRAWBOT_SurfaceRef surface,
                         DRAWBOT_SupplierRef supplier) {
    const float x = x_, y = y_, w = width_, h = height_;
    const auto* P = s->path_suiteP;
    const auto* S = s->surface_suiteP;
    // Off: the same face dimmed towards the panel's background.
    const DRAWBOT_ColorRGBA bg = enabled_ ? DRAWBOT_ColorRGBA{} : utils::aquire_background_color(in, out);
    const DRAWBOT_ColorRGBA face = enabled_ ? color_ : dimmed(color_, bg);
    brush fill(face, s, supplier);
    path left_end(s, supplier), right_end(s, supplier), middle(s, supplier);
    call_chain chain;
    // Any positive radius gives half-circle ends of radius h / 2; its size makes no further
    // difference.
    if (corner_radius_ > 0) {
        const DRAWBOT_PointF32 lc{x + h / 2, y + h / 2}, rc{x + w - h / 2, y + h / 2};
        // The middle overlaps each end by 1 pixel so that no seam shows. At 100 by 20 the ends are
        // centred on 10 and 90, and the middle runs from 9 to 91.
        const DRAWBOT_RectF32 mid{x + h / 2 - 1, y, w - h + 2, h};
        chain([&] { return P->AddArc(left_end, &lc, h / 2, 90, 180); });
        chain([&] { return S->FillPath(surface, fill, left_end, kDRAWBOT_FillType_Winding); });
        chain([&] { return P->AddArc(right_end, &rc, h / 2, 270, 180); });
        chain([&] { return S->FillPath(surface, fill, right_end, kDRAWBOT_FillType_Winding); });
        chain([&] { return P->AddRect(middle, &mid); });
        chain([&] { return S->FillPath(surface, fill, middle, kDRAWBOT_FillType_Winding); });
    } else {
        const DRAWBOT_RectF32 all{x, y, w, h};
        chain([&] { return P->AddRect(middle, &all); });
        chain([&] { return S->FillPath(surface, fill, middle, kDRAWBOT_FillType_Winding); });
    }
    if (icon_.empty()) {
        const float fs = label_.font_size();
        if (label_.alignement() == kDRAWBOT_TextAlignment_Left) label_.set_position(x, y + h / 2 + fs / 4);
        else label_.set_position(x + w / 2, y + h / 2 + fs / 4);
        // The label's own colour is kept aside and put back after drawing. Without that, each
        // redraw of a disabled button would dim it again: on a black background 1.0 would become
        // 0.4, then 0.16.
        const DRAWBOT_ColorRGBA text_colour = label_.font_color();
        if (!enabled_) label_.set_font_color(dimmed(text_colour, bg));
        draw_label(label_, in, out, s, surface, supplier);
        label_.set_font_color(text_colour);
    } else {
        image pic(static_cast<int>(icon_width_), static_cast<int>(icon_height_), static_cast<int>(icon_row_bytes_),
                  kDRAWBOT_PixelLayout_32BGRA_Straight, icon_.data(), s, supplier);
        // Centres the icon at its own size, without scaling. One larger than the button gets a
        // negative offset and hangs over evenly on both sides.
        const DRAWBOT_PointF32 at{x + (w - static_cast<float>(icon_width_)) / 2,
                                  y + (h - static_cast<float>(icon_height_)) / 2};
        chain([&] { return S->DrawImage(surface, pic, &at, enabled_ ? 1.0f : disabled_strength); });
    }
    return chain.err;
}

// ---- reset button

reset_button::reset_button() : reset_button(-1) {}

// Not checkable, so a click runs the on-click handler.
reset_button::reset_button(int parameter_index) : abutton(parameter_index) {
    color_ = {0.7f, 0.7f, 0.7f, 1};
    aclickable_component::set_size(9, 9);
}

void reset_button::set_enabled(bool enabled) {
    acomponent::set_enabled(enabled);
    color_ = enabled ? DRAWBOT_ColorRGBA{0.7f, 0.7f, 0.7f, 1} : grey_disabled;
}

// Draws a circular arrow with a bar beneath, all scaled by r, half the height. Parts lie outside
// the component's box: at 9 by 9, r is 4.5 and the bar is about 10.6 below the top.
PF_Err reset_button::draw(PF_InData*, PF_OutData*, DRAWBOT_Suites* s, DRAWBOT_SurfaceRef surface,
                          DRAWBOT_SupplierRef supplier) {
    const float r = height_ / 2, cx = x_ + width_ / 2, cy = y_ + height_ / 2;
    const auto* P = s->path_suiteP;
    pen arrow_pen(color_, 1.8f, s, supplier);
    pen bar_pen(color_, 1.2f, s, supplier);
    path arrow(s, supplier), bar(s, supplier);
    const DRAWBOT_PointF32 centre{cx, cy};
    call_chain chain;
    // Starts at the left of the circle and turns 235 degrees clockwise, ending at the lower right.
    chain([&] { return P->AddArc(arrow, &centre, r, 180, 235); });
    // The arrowhead is a triangle at the arc's start, pointing down. The last line repeats its
    // first edge, so the starting corner is joined like the others.
    chain([&] { return P->MoveTo(arrow, cx - 1.5f * r, cy); });
    chain([&] { return P->LineTo(arrow, cx - 0.5f * r, cy); });
    chain([&] { return P->LineTo(arrow, cx - r, cy + 0.5f * r); });
    chain([&] { return P->LineTo(arrow, cx - 1.5f * r, cy); });
    chain([&] { return P->LineTo(arrow, cx - 0.5f * r, cy); });
    chain([&] { return s->surface_suiteP->StrokePath(surface, arrow_pen, arrow); });
    chain([&] { return P->MoveTo(bar, cx - 1.3f * r, cy + 1.35f * r); });
    chain([&] { return P->LineTo(bar, cx + 1.2f * r, cy + 1.35f * r); });
    chain([&] { return s->surface_suiteP->StrokePath(surface, bar_pen, bar); });
    return chain.err;
}

}  // namespace adobeui
