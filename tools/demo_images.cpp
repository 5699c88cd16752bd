/*
 * Draws the interface images with Cairo and returns each as unpadded rows of RGBA bytes with
 * straight alpha. The public functions only describe a picture: each passes a lambda to
 * draw_image, which creates the surface and context, runs the lambda and converts Cairo's
 * premultiplied pixels. The helpers change the colour, line width and path of the context they are
 * given, so the order of calls in a lambda decides what covers what.
 */
#include "tools/demo_images.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <cairo.h>

namespace testdata::demo {

namespace {

using surface_ptr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using context_ptr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// Draws on a transparent ARGB surface and returns straight-alpha RGBA bytes.
template <typename Draw>
image draw_image(std::int32_t pixel_format, int width, int height, Draw&& draw) {
    surface_ptr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy);
    // Cairo reports a failed creation through the status of an error surface, not through a null
    // pointer, so the status is what gets tested.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cairo surface failed");
    {
        context_ptr cr(cairo_create(surface.get()), cairo_destroy);
        draw(cr.get());
    }
    // Cairo may still hold drawing back; the flush completes it before the pixels are read
    // directly.
    cairo_surface_flush(surface.get());

    image img;
    img.pixel_format = pixel_format;
    img.width = static_cast<std::uint32_t>(width);
    img.height = static_cast<std::uint32_t>(height);
    img.pixels.resize(std::size_t(width) * height * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint32_t argb;
            // Cairo stores a pixel as a native-endian 32-bit word with alpha on top, so reading
            // the whole word keeps the shifts below right on either byte order. Rows are stepped
            // by stride because Cairo may pad them.
            std::memcpy(&argb, data + y * stride + 4 * x, 4);
            const unsigned a = argb >> 24;
            // Undoes the premultiplication, rounding to nearest: with a = 128 a stored 64 gives
            // (64 * 255 + 64) / 128 = 128. Zero alpha has no colour to recover and must skip the
            // division.
            auto straight = [a](unsigned premultiplied) {
                return static_cast<unsigned char>(a == 0 ? 0 : std::min(255u, (premultiplied * 255 + a / 2) / a));
            };
            unsigned char* out = img.pixels.data() + (std::size_t(y) * width + x) * 4;
            out[0] = straight((argb >> 16) & 0xFF);
            out[1] = straight((argb >> 8) & 0xFF);
            out[2] = straight(argb & 0xFF);
            out[3] = static_cast<unsigned char>(a);
        }
    }
    return img;
}

// A pipette from its tip (tx, ty) towards its bulb at (bx, by).
void pipette(cairo_t* cr, double tx, double ty, double bx, double by, double width, double outline,
             double grey) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // The dark pass goes first and is wider by outline on each side, so the grey pass leaves a
    // rim: width 3 with outline 1 strokes 5 pixels, then 3.
    for (int pass = 0; pass < 2; ++pass) {
        const double extra = pass == 0 ? outline : 0.0;
        if (pass == 0)
            cairo_set_source_rgba(cr, 0.05, 0.05, 0.05, 1.0);
        else
            cairo_set_source_rgba(cr, grey, grey, grey, 1.0);
        cairo_set_line_width(cr, width + 2 * extra);
        cairo_move_to(cr, tx, ty);
        cairo_line_to(cr, tx + (bx - tx) * 0.72, ty + (by - ty) * 0.72);
        cairo_stroke(cr);
        cairo_arc(cr, bx, by, width * 0.9 + extra, 0, 2 * M_PI);
        cairo_fill(cr);
    }
}

void centred_text(cairo_t* cr, const char* text, double cx, double baseline) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text, &extents);
    // Subtracting x_bearing centres the ink, not the pen position: for width 100, bearing 4 and cx
    // 500 the pen starts at 446 and the ink spans 450 to 550.
    cairo_move_to(cr, cx - extents.width / 2 - extents.x_bearing, baseline);
    cairo_show_text(cr, text);
}

void rounded_rectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
    // Without a new sub-path Cairo would draw a line from an existing current point to the first
    // arc. Cairo adds the straight edges between the arcs itself.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

}  // namespace

image eyedropper_icon() {
    return draw_image(5, 20, 20, [](cairo_t* cr) { pipette(cr, 3.0, 17.0, 15.0, 5.0, 3.0, 1.0, 0.85); });
}

image picker_cursor() {
    return draw_image(3, 32, 32, [](cairo_t* cr) {
        pipette(cr, 1.5, 30.5, 25.0, 7.0, 4.0, 1.5, 1.0);
        // The tip marks the hot spot.
        cairo_set_source_rgba(cr, 0.9, 0.1, 0.1, 1.0);
        // Radius 1.5 around (1.5, 30.5) just touches the left and bottom edges of the 32-pixel
        // square.
        cairo_arc(cr, 1.5, 30.5, 1.5, 0, 2 * M_PI);
        cairo_fill(cr);
    });
}

image profile_overlay() {
    return draw_image(3, 1000, 500, [](cairo_t* cr) {
        rounded_rectangle(cr, 60, 150, 880, 200, 24);
        cairo_set_source_rgba(cr, 0.08, 0.08, 0.1, 0.78);
        // Keeps the path so that the stroke below follows the same outline.
        cairo_fill_preserve(cr);
        cairo_set_source_rgba(cr, 0.95, 0.65, 0.1, 0.95);
        cairo_set_line_width(cr, 4);
        cairo_stroke(cr);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 54);
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        centred_text(cr, "CAMERA PROFILE", 500, 240);
        centred_text(cr, "NOT INSTALLED", 500, 305);
    });
}

image header_logo() {
    return draw_image(3, 320, 64, [](cairo_t* cr) {
        cairo_pattern_t* bar = cairo_pattern_create_linear(16, 0, 304, 0);
        cairo_pattern_add_color_stop_rgba(bar, 0.0, 0.90, 0.20, 0.20, 1);
        cairo_pattern_add_color_stop_rgba(bar, 0.5, 0.20, 0.80, 0.30, 1);
        cairo_pattern_add_color_stop_rgba(bar, 1.0, 0.20, 0.40, 0.95, 1);
        cairo_rectangle(cr, 16, 52, 288, 4);
        cairo_set_source(cr, bar);
        cairo_fill(cr);
        // The context holds its own reference to the pattern, so this one can go.
        cairo_pattern_destroy(bar);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 34);
        cairo_set_source_rgba(cr, 0.92, 0.92, 0.92, 1);
        centred_text(cr, "VELMORA", 160, 42);
    });
}

}  // namespace testdata::demo
