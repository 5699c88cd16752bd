/*
 * Draws text, rounded boxes and cursor images with cairo, and tests points against rectangles in
 * either y direction. Drawing calls work on the caller's context, while measuring calls use a
 * hidden one-pixel context of their own. Both share the same font selection and line breaking, so
 * a height measured for some width agrees with the lines later drawn in a box of that width.
 * Cursor images are tightly packed rows of RGBA bytes whose colours are not premultiplied.
 */
#include <cmath>
#include <cstring>
#include <algorithm>

#include "platform/windows/windows.h"

namespace platform::windows {

bool mouse_in_rect(point p, const rect& r, bool flipped) {
    const bool in_x = p.x >= r.x && p.x < r.x + r.width;
    if (flipped) return in_x && p.y >= r.y && p.y < r.y + r.height;
    return in_x && p.y > r.y && p.y <= r.y + r.height;
}

// 0xFF8000 gives red 1, green 128 / 255 (about 0.502) and blue 0; bits above the lowest 24 are
// ignored.
color color::from_rgb(std::uint32_t rgb, float alpha) {
    return {static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
            static_cast<float>(rgb & 0xFF) / 255.0f, alpha};
}

namespace draw {

namespace {

// Must run before advance or line_height, which measure with whatever font the context holds at
// that moment.
void select_font(cairo_t* cr, const font& f) {
    cairo_select_font_face(cr, f.family.empty() ? "DejaVu Sans" : f.family.c_str(), CAIRO_FONT_SLANT_NORMAL,
                           f.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, f.size);
}

// A context for measuring text outside a draw.
cairo_t* measuring_context() {
    struct holder {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(surface);
        ~holder() {
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        }
    };
    // One context per thread, since a cairo context must not be used by two threads at once. Its
    // font carries over between calls, so callers select theirs first.
    thread_local holder h;
    return h.cr;
}

// Uses the pen advance and not the inked width, so spaces at the ends of a line count.
double advance(cairo_t* cr, const std::string& s) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    return e.x_advance;
}

// Lines of `text` in a box `width` wide (width <= 0: no wrapping).
std::vector<std::string> layout_lines(cairo_t* cr, const std::string& text, double width) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Newlines split first. An empty text gives one empty line, and "a\n" gives "a" and an empty
    // line.
    while (true) {
        const std::size_t end = text.find('\n', start);
        const std::string paragraph = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (width <= 0 || advance(cr, paragraph) <= width) {
            lines.push_back(paragraph);
        } else {
            std::string line;
            std::size_t pos = 0;
            // Greedy filling: a box with room for "aa bb" and no more turns "aa bb cc" into "aa
            // bb" and "cc". After the last word pos becomes size + 1, which ends the loop.
            while (pos <= paragraph.size()) {
                std::size_t space = paragraph.find(' ', pos);
                if (space == std::string::npos) space = paragraph.size();
                const std::string word = paragraph.substr(pos, space - pos);
                const std::string candidate = line.empty() ? word : line + " " + word;
                // With an empty line the word is taken even if too wide, so a long word sticks out
                // on its own line and no empty line is pushed.
                if (!line.empty() && advance(cr, candidate) > width) {
                    lines.push_back(line);
                    line = word;
                } else {
                    line = candidate;
                }
                pos = space + 1;
            }
            lines.push_back(line);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

double line_height(cairo_t* cr) {
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    return fe.height;
}

}  // namespace

void set_color(cairo_t* cr, const color& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

void rounded_rect(cairo_t* cr, const rect& r, double rx, double ry) {
    // Radii stop at half a side, so corners meet but never overlap: rx 8 in a box 10 wide becomes
    // 5. Width and height must not be negative, because std::clamp needs its bounds in order.
    rx = std::clamp(rx, 0.0, r.width / 2);
    ry = std::clamp(ry, 0.0, r.height / 2);
    // A zero radius would make the scale below singular and put the context into an error state.
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        return;
    }
    // Elliptical corners: each drawn as a unit arc scaled by the radii.
    auto corner = [&](double cx, double cy, double from, double to) {
        // The restore undoes the scale but keeps the path, which is not part of cairo's saved
        // state, so a later stroke has an even width.
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, from, to);
        cairo_restore(cr);
    };
    // Without this a line would run from the caller's current point to the first corner. Between
    // corners cairo_arc adds the straight sides itself.
    cairo_new_sub_path(cr);
    corner(r.x + r.width - rx, r.y + ry, -M_PI / 2, 0);
    corner(r.x + r.width - rx, r.y + r.height - ry, 0, M_PI / 2);
    corner(r.x + rx, r.y + r.height - ry, M_PI / 2, M_PI);
    corner(r.x + rx, r.y + ry, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void flip(cairo_t* cr, double height) {
    // Maps y to height - y, so with height 100 a point at 10 lands at 90. Scaling first would move
    // the origin the wrong way.
    cairo_translate(cr, 0, height);
    cairo_scale(cr, 1, -1);
}

double text_height(const std::string& text, const font& f, double width) {
    cairo_t* cr = measuring_context();
    select_font(cr, f);
    return static_cast<double>(layout_lines(cr, text, width).size()) * line_height(cr);
}

point text_size(const std::string& text, const font& f) {
    cairo_t* cr = measuring_context();
    select_font(cr, f);
    // Width 0 turns wrapping off, so only newlines break lines and the widest line sets the width.
    const auto lines = layout_lines(cr, text, 0);
    double w = 0;
    for (const auto& l : lines) w = std::max(w, advance(cr, l));
    return {w, static_cast<double>(lines.size()) * line_height(cr)};
}

void text(cairo_t* cr, const std::string& s, const rect& box, const font& f, const color& c, text_alignment alignment,
          bool underline) {
    cairo_save(cr);
    select_font(cr, f);
    set_color(cr, c);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    // Top of the current line; cairo places text by its baseline, hence the ascent added below.
    // The box height is not consulted, so a caller wanting a cut must clip.
    double y = box.y;
    for (const auto& line : layout_lines(cr, s, box.width)) {
        const double w = advance(cr, line);
        double x = box.x;
        if (alignment == text_alignment::center) x = box.x + (box.width - w) / 2;
        if (alignment == text_alignment::right) x = box.x + box.width - w;
        cairo_move_to(cr, x, y + fe.ascent);
        cairo_show_text(cr, line.c_str());
        if (underline && w > 0) {
            // The half puts a one-unit line in the middle of a pixel row on an unscaled context,
            // keeping it sharp. Baseline 12.3 with size 13 gives 13.6, rounded to 14, so 14.5.
            const double uy = std::round(y + fe.ascent + std::max(1.0, f.size / 10)) + 0.5;
            cairo_set_line_width(cr, 1);
            cairo_move_to(cr, x, uy);
            cairo_line_to(cr, x + w, uy);
            cairo_stroke(cr);
        }
        y += fe.height;
    }
    cairo_restore(cr);
}

}  // namespace draw

namespace {

// A small black arrow with a white rim, 12 x 19, hot spot at its tip.
cursor make_arrow() {
    cursor c;
    c.name = "arrow";
    c.width = 12;
    c.height = 19;
    c.hot_spot = {0, 0};
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, c.width, c.height);
    cairo_t* cr = cairo_create(s);
    cairo_move_to(cr, 0.5, 0.5);
    cairo_line_to(cr, 0.5, 16);
    cairo_line_to(cr, 4.5, 12);
    cairo_line_to(cr, 7.5, 18);
    cairo_line_to(cr, 9.5, 17);
    cairo_line_to(cr, 6.5, 11.5);
    cairo_line_to(cr, 11.5, 11.5);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // Keeps the path so that the same outline can be stroked in white over the black fill.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    c.rgba.resize(static_cast<std::size_t>(c.width) * c.height * 4);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            // Read as a native 32-bit word, the order cairo uses for ARGB32, so the shifts find
            // the channels on either byte order.
            std::uint32_t px;
            std::memcpy(&px, data + y * stride + x * 4, 4);
            const std::uint8_t a = px >> 24;
            std::uint8_t* o = &c.rgba[(static_cast<std::size_t>(y) * c.width + x) * 4];
            for (int k = 0; k < 3; ++k) {
                const std::uint8_t pre = (px >> (16 - 8 * k)) & 0xFF;  // red, green, blue premultiplied
                // Undoes the premultiplication: 64 at alpha 128 becomes 127. Alpha 0 would divide
                // by zero, so it gives black.
                o[k] = a ? static_cast<std::uint8_t>(std::min(255, pre * 255 / a)) : 0;
            }
            o[3] = a;
        }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return c;
}

}  // namespace

cursor cursor::arrow() {
    // Drawn on the first call only; callers get copies, which is why pointing_hand can rename its
    // own.
    static const cursor c = make_arrow();
    return c;
}

cursor cursor::pointing_hand() {
    cursor c = arrow();
    c.name = "pointing-hand";
    return c;
}

cursor cursor::from_rgba(std::string name, int width, int height, const std::uint8_t* rgba, std::size_t row_bytes,
                         point hot_spot) {
    // Checked before the size arithmetic, where a negative number would turn into a huge unsigned
    // one.
    if (width < 0 || height < 0 || (width > 0 && row_bytes < static_cast<std::size_t>(width) * 4))
        throw std::invalid_argument("Cursor image rows are shorter than its width");
    cursor c;
    c.name = std::move(name);
    c.width = width;
    c.height = height;
    c.hot_spot = hot_spot;
    c.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    // The source steps by row_bytes and the copy by width * 4: at width 10 and row_bytes 64, each
    // row copies 40 bytes and skips 24.
    for (int y = 0; y < height; ++y)
        std::memcpy(&c.rgba[static_cast<std::size_t>(y) * width * 4], rgba + y * row_bytes,
                    static_cast<std::size_t>(width) * 4);
    return c;
}

}  // namespace platform::windows
