/*
 * Lets the user pick a colour from the screen. click_event runs a modal session on a see-through
 * window laid over the display under the pointer; its mouse events average the captured pixels
 * around the pointer and show the result in a swatch. The window hands its result back through two
 * file-level variables, which click_event reads once the session is over. A left click confirms
 * the pick; leaving the window, another button or a failed capture ends it with nothing handed
 * over.
 */
#include "ui/windows/color_picker.h"

#include <stdexcept>

namespace pw = platform::windows;

namespace {

// Shared by all pickers: cleared when click_event starts, set by a left click that could be
// sampled.
bool pick_confirmed = false;
// Holds the latest average even when the pick was abandoned, so it counts as a result only
// together with pick_confirmed.
math::vector3<float> sampled_color{0, 0, 0};

}  // namespace

namespace VelmoraCore {

bool color_picker_pick_confirmed() { return pick_confirmed; }
math::vector3<float> color_picker_sampled_color() { return sampled_color; }

ColorPicker::ColorPicker(const Bitmap& image) {
    const std::uint32_t w = image.width(), h = image.height(), n = image.channels();
    // The size_t factor keeps the product from wrapping at 32 bits. Pixels are read as packed rows
    // with no padding.
    if (image.bits_per_channel() != 8 || (n != 3 && n != 4) || image.pixels().size() < std::size_t{w} * h * n)
        throw std::invalid_argument("The picker cursor needs an 8-bit RGB or RGBA image");
    // Copied into RGBA rows: the image's channel order is honoured rather
    // than assumed, and a three-channel image is opaque.
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
    // A bgr pixel stored as 10, 20, 30 is written out as 30, 20, 10.
    const bool bgr = image.order() == BitmapPixelOrder::bgr;
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        const std::uint8_t* p = &image.pixels()[i * n];
        std::uint8_t* o = &rgba[i * 4];
        o[0] = bgr ? p[2] : p[0];
        o[1] = p[1];
        o[2] = bgr ? p[0] : p[2];
        o[3] = n == 4 ? p[3] : 255;
    }
    // The hot spot is the first pixel of the last row, (0, 23) for an image 24 high. The test for
    // h > 0 keeps the unsigned h - 1 from wrapping on an empty image.
    cursor_ = pw::cursor::from_rgba("color-picker", static_cast<int>(w), static_cast<int>(h), rgba.data(),
                                    std::size_t{w} * 4, {0, h > 0 ? static_cast<double>(h - 1) : 0.0});
}

ColorPicker::~ColorPicker() = default;

void ColorPicker::click_event() {
    pick_confirmed = false;
    {
        // The size is only a start, as the constructor takes over the display's frame. The inner
        // block destroys the overlay before the handler runs.
        ColorPickerWindow overlay({0, 0, 200, 200});
        // The overlay keeps a pointer to the picker's own cursor, so the picker must outlive it.
        overlay.setCursor(&cursor_);
        overlay.make_key_and_order_front();
        overlay.display();
        try {
            pw::run_modal_for_window(overlay);
        } catch (...) {
            overlay.order_out();
            throw;
        }
        overlay.order_out();
    }
    if (pick_confirmed && handler_) handler_(sampled_color);
}

}  // namespace VelmoraCore

void ColorPickerView::update_tracking_areas() {
    pw::window* w = owner_window();
    if (!w) return;
    // The old area goes first; otherwise it would stay registered with its former frame beside the
    // new one.
    if (currentTrackingArea) w->remove_tracking_area(currentTrackingArea);
    currentTrackingArea = w->add_tracking_area(frame_in_window(), pw::tracking_mouse_entered_and_exited |
                                                                      pw::tracking_mouse_moved | pw::tracking_cursor_update |
                                                                      pw::tracking_active_always);
}

ColorPickerWindow::ColorPickerWindow(const pw::rect& content_rect) : window(content_rect, pw::style_borderless) {
    auto content = std::make_unique<ColorPickerView>(pw::rect{0, 0, content_rect.width, content_rect.height});
    content->set_wants_layer(true);
    auto swatch = std::make_unique<pw::view>(pw::rect{0, 0, 25, 25});
    pw::layer& l = swatch->layer();
    l.corner_radius = 5;
    l.masks_to_bounds = false;
    l.shadow = pw::shadow{pw::color::white(0.1f, 0.3f), {0, -2}, 2};
    // The content view owns the swatch; the pointer kept here is valid as long as that view.
    swatch_ = content->add_subview(std::move(swatch));
    set_content_view(std::move(content));
    opaque = false;
    background_color = pw::color{0, 0, 0, 0};
    ignores_mouse_events = false;
    accepts_mouse_moved_events = true;

    const pw::point p = pw::mouse_location();
    // The first screen holding the pointer is covered whole. If none does, current_display_ stays
    // empty and the frame stays as given.
    for (const auto& s : pw::screens())
        if (pw::mouse_in_rect(p, s.frame, false)) {
            current_display_ = s.display_id;
            screen_frame_ = s.frame;
            set_frame(s.frame);
            break;
        }
}

void ColorPickerWindow::setCursor(const pw::cursor* c) { cursor_ = c; }

void ColorPickerWindow::cursor_update(const pw::mouse_event&) {
    if (cursor_) pw::set_current_cursor(*cursor_);
}

void ColorPickerWindow::mouse_entered(const pw::mouse_event& e) {
    if (cursor_) pw::set_current_cursor(*cursor_);
    // Sampling on entry gives the swatch a colour before the first movement.
    sample(e.global);
}

// The window covers one display, so moving to another ends the session unconfirmed.
void ColorPickerWindow::mouse_exited(const pw::mouse_event&) {
    pw::set_current_cursor(pw::cursor::arrow());
    pw::stop_modal();
}

void ColorPickerWindow::mouse_moved(const pw::mouse_event& e) { sample(e.global); }

void ColorPickerWindow::mouse_down(const pw::mouse_event& e) {
    // The colour is taken where the click is, so a click with no movement
    // before it hands over nothing left from an earlier pick.
    if (e.button == pw::mouse_button::left && sample(e.global)) pick_confirmed = true;
    // Any button that arrives here ends the session; one other than the left neither samples nor
    // confirms.
    pw::stop_modal();
}

void ColorPickerWindow::right_mouse_down(const pw::mouse_event&) { pw::stop_modal(); }

// Updates sampled_color and the swatch for a global point with y up. A failed or empty capture
// stops the session, returns false and leaves the last colour as it was.
bool ColorPickerWindow::sample(pw::point p) {
    const pw::rect s = current_display_ ? screen_frame_ : pw::rect{};
    const double lx = p.x - s.x, ly = p.y - s.y;
    // Flips y to count from the top. On a display 1000 high, ly = 700 gives fy = 300; the
    // pointer's pixel is then row 299, and the capture from fy - 3 takes rows 297 to 301 around
    // it.
    const double fy = current_display_ ? s.height - ly : -p.y;
    const std::uint32_t display = current_display_.value_or(0);
    // The 5 x 5 points centred on the pointer's pixel, in the display's
    // top-left coordinates.
    const std::optional<pw::captured_image> capture = pw::capture_display_rect(display, {lx - 2, fy - 3, 5, 5});
    if (!capture || capture->width == 0 || capture->height == 0) {
        pw::stop_modal();
        return false;
    }
    // Every pixel of the capture: at two pixels per point the 5 x 5 points
    // are 10 x 10 pixels, all of them under the swatch's square.
    float r = 0, g = 0, b = 0;
    for (int y = 0; y < capture->height; ++y)
        for (int x = 0; x < capture->width; ++x) {
            const pw::color c = capture->pixel(x, y);
            r += c.red;
            g += c.green;
            b += c.blue;
        }
    const float n = static_cast<float>(capture->width * capture->height);
    sampled_color = {r / n, g / n, b / n};
    // Bottom-left corner 35 points right of the pointer at its height (y up).
    swatch_->set_frame_origin({lx + 35, frame().height - ly - 25});
    swatch_->layer().background = pw::color{sampled_color.x, sampled_color.y, sampled_color.z, 1};
    return true;
}
