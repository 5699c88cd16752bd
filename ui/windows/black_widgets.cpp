#include "ui/windows/black_widgets.h"

#include <cmath>

#include "ui/adobeui/text_fit.h"

namespace pw = platform::windows;

float height_for_string_drawing(const std::string& text, const pw::font& f, float width) {
    return static_cast<float>(pw::draw::text_height(text, f, width));
}

// ---- BlackPopupButtonCellSB --------------------------------------------------

void BlackPopupButtonCellSB::draw_with_frame(cairo_t* cr, const pw::rect& frame, pw::control* control_view) {
    rightAlign = false;
    if (control_view) {
        DrawFill(cr, frame);
        DrawBorder(cr, frame);
        DrawButton(cr, frame);
        if (!control_view->enabled()) DrawDarkenRect(cr, frame);
    }
    std::string title;
    if (auto* popup = dynamic_cast<pw::popup_button*>(control_view))
        title = popup->title_of_selected_item();
    else if (control_view)
        title = control_view->title();
    draw_title(cr, title, title_rect_for_bounds(frame), control_view);
}

void BlackPopupButtonCellSB::DrawFill(cairo_t* cr, const pw::rect& f) const {
    pw::draw::set_color(cr, pw::color::from_rgb(0x1A1A1A));
    cairo_rectangle(cr, f.x, f.y, f.width, f.height);
    cairo_fill(cr);
}

void BlackPopupButtonCellSB::DrawBorder(cairo_t* cr, const pw::rect& f) const {
    pw::draw::set_color(cr, pw::color::from_rgb(0x2B2B2B));
    cairo_set_line_width(cr, 1.0);
    pw::draw::rounded_rect(cr, f, 5, 5);
    cairo_stroke(cr);
}

void BlackPopupButtonCellSB::DrawButton(cairo_t* cr, const pw::rect& f) const {
    pw::draw::set_color(cr, pw::color::from_rgb(0xC5C5C5));
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, f.width - 18, 11);
    cairo_line_to(cr, f.width - 13.5, 16);
    cairo_line_to(cr, f.width - 9, 11);
    cairo_stroke(cr);
}

void BlackPopupButtonCellSB::DrawDarkenRect(cairo_t* cr, const pw::rect& f) const {
    pw::draw::set_color(cr, pw::color::white(0, 0.5f));
    cairo_rectangle(cr, f.x, f.y, f.width, f.height);
    cairo_fill(cr);
}

pw::rect BlackPopupButtonCellSB::title_rect(const pw::rect& f, float laid_out, double drawn_height) {
    pw::rect r{f.x, f.y + (f.height - laid_out) / 2, f.width, drawn_height};
    if (laid_out == 17.0f) r.y -= 1;
    return r;
}

pw::rect BlackPopupButtonCellSB::title_rect_for_bounds(const pw::rect& b) {
    return {b.x + 8, b.y, std::max(0.0, b.width - 30), b.height};
}

std::string BlackPopupButtonCellSB::shown_title(const std::string& title, const pw::rect& frame, const pw::font& f) {
    return adobeui::fit_text(title, static_cast<float>(frame.width),
                             [&f](const std::string& s) { return static_cast<float>(pw::draw::text_size(s, f).x); });
}

pw::rect BlackPopupButtonCellSB::draw_title(cairo_t* cr, const std::string& title, const pw::rect& frame,
                                            pw::control* control_view) const {
    const pw::font f = control_view ? control_view->font() : pw::font{};
    const pw::color c = textColor.value_or(pw::color::from_rgb(0xB2B2B2));
    const std::string shown = shown_title(title, frame, f);
    const float laid_out = height_for_string_drawing(shown, f, 10000);
    const double drawn = pw::draw::text_size(shown, f).y;
    pw::draw::text(cr, shown, title_rect(frame, laid_out, drawn), f, c, pw::text_alignment::left);
    return frame;
}

// ---- BlackPopupSB ------------------------------------------------------------

void BlackPopupSB::awake_from_nib() {
    const pw::rect f = frame();
    set_frame({f.x, f.y, f.width, f.height + 2});
}

// ---- SmallBlackButtonSB ------------------------------------------------------

SmallBlackButtonSB::colors SmallBlackButtonSB::colors_for(bool pressed, bool inverted) {
    using pw::color;
    if (!inverted)
        return pressed ? colors{color::from_rgb(0x5E5E5E), color::from_rgb(0x1A1A1A), color::from_rgb(0x1A1A1A)}
                       : colors{color::from_rgb(0x707070), color::from_rgb(0x151515), color::from_rgb(0x1A1A1A)};
    return pressed ? colors{color::from_rgb(0x151515), color::from_rgb(0x707070), color::from_rgb(0x707070)}
                   : colors{color::from_rgb(0x1A1A1A), color::from_rgb(0x5E5E5E), color::from_rgb(0x707070)};
}

void SmallBlackButtonSB::awake_from_nib() {
    textHeight = height_for_string_drawing(title(), font(), static_cast<float>(bounds().width - 3));
}

void SmallBlackButtonSB::draw(cairo_t* cr) {
    // Drawn with y up, as the button is not flipped.
    const pw::rect b = bounds();
    cairo_save(cr);
    pw::draw::flip(cr, b.height);
    pw::draw::set_color(cr, pw::color::white(0, 0.5f));
    pw::draw::rounded_rect(cr, b, 15, 15);
    cairo_fill(cr);
    const colors c = colors_for(highlighted(), inverted);
    pw::draw::rounded_rect(cr, {b.x + 1, b.y + 1, b.width - 2, b.height - 2}, 15, 15);
    pw::draw::set_color(cr, c.fill);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    pw::draw::set_color(cr, c.stroke);
    cairo_stroke(cr);
    cairo_restore(cr);
    // The title box (B.x, B.y + (B.height - textHeight) / 2, B.width, title
    // height) in y-up terms; text runs down from the box's top edge.
    const double title_height = pw::draw::text_size(title(), font()).y;
    const double box_bottom_up = b.y + (b.height - textHeight) / 2;
    const double top_down = b.height - (box_bottom_up + title_height);
    pw::draw::text(cr, title(), {b.x, top_down, b.width, title_height}, font(), c.title, pw::text_alignment::center);
}
