#pragma once

// The dark widgets the camera chooser's window is built from: pop-up buttons
// drawn by their own cell and small rounded push buttons.

#include <optional>
#include <string>

#include "platform/windows/windows.h"

// Height of `text` in `f` laid out `width` wide (the widgets' text measure).
float height_for_string_drawing(const std::string& text, const platform::windows::font& f, float width);

// The pop-up cell: dark face, rounded border, chevron, left-aligned title.
class BlackPopupButtonCellSB : public platform::windows::cell {
public:
    // Title colour; none means 0xB2B2B2.
    std::optional<platform::windows::color> textColor;
    // Cleared at every draw: titles are drawn left-aligned.
    bool rightAlign = false;

    std::optional<platform::windows::color> text_color() const { return textColor; }
    void set_text_color(std::optional<platform::windows::color> c) { textColor = c; }

    void draw_with_frame(cairo_t* cr, const platform::windows::rect& frame,
                         platform::windows::control* control_view) override;
    void DrawFill(cairo_t* cr, const platform::windows::rect& frame) const;
    void DrawBorder(cairo_t* cr, const platform::windows::rect& frame) const;
    void DrawButton(cairo_t* cr, const platform::windows::rect& frame) const;
    void DrawDarkenRect(cairo_t* cr, const platform::windows::rect& frame) const;
    // The title as drawn in `frame` in `f`: on one line, ending in an
    // ellipsis when it is too wide for the frame.
    static std::string shown_title(const std::string& title, const platform::windows::rect& frame,
                                   const platform::windows::font& f);
    // Draws the cell's own title as shown_title gives it; returns `frame`.
    platform::windows::rect draw_title(cairo_t* cr, const std::string& title, const platform::windows::rect& frame,
                                       platform::windows::control* control_view) const;

    // Where a title of laid-out height `laid_out` and drawn height
    // `drawn_height` goes in `frame`: centred, one point higher when the
    // laid-out height is exactly 17.
    static platform::windows::rect title_rect(const platform::windows::rect& frame, float laid_out, double drawn_height);
    // The title's part of the control's bounds: clear of the edge and the chevron.
    static platform::windows::rect title_rect_for_bounds(const platform::windows::rect& bounds);
};

// A pop-up button whose cell is a BlackPopupButtonCellSB (set by the window
// description).
class BlackPopupSB : public platform::windows::popup_button {
public:
    using popup_button::popup_button;
    // Grows the frame by 2 points in height.
    void awake_from_nib() override;
    BlackPopupButtonCellSB* black_cell() const { return dynamic_cast<BlackPopupButtonCellSB*>(control_cell()); }
};

// A rounded push button in one of two colour sets.
class SmallBlackButtonSB : public platform::windows::button {
public:
    using button::button;
    bool inverted = false;     // the inverted colour set
    bool showPressed = false;  // stored, not read by the drawing
    float textHeight = 0;      // the title's laid-out height, measured on waking

    // Measures the title at the bounds' width less 3.
    void awake_from_nib() override;
    void draw(cairo_t* cr) override;

    struct colors {
        platform::windows::color fill, stroke, title;
    };
    // The colour set for the pressed state and `inverted`.
    static colors colors_for(bool pressed, bool inverted);
};
