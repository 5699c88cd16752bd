#pragma once

// The dark widgets the camera chooser's window is built from: pop-up buttons
// drawn by their own cell and small rounded push buttons.

#include <optional>
#include <string>
#include <vector>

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
    // The title as drawn in `frame` in `f`: on one line, its middle given
    // up to an ellipsis when it is too wide for the frame, so that its start
    // and its end show.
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

class BlackPopupMenu;

// A pop-up button whose cell is a BlackPopupButtonCellSB (set by the window
// description).
class BlackPopupSB : public platform::windows::popup_button {
public:
    using popup_button::popup_button;
    // Grows the frame by 2 points in height.
    void awake_from_nib() override;
    BlackPopupButtonCellSB* black_cell() const { return dynamic_cast<BlackPopupButtonCellSB*>(control_cell()); }

    // A press opens the menu (enabled, shown, with items, in a window) and
    // tracks it until it closes: the item picked there is selected and the
    // action sent, as choose does.
    void mouse_down(const platform::windows::mouse_event& e) override;
    // The menu while it is open; null otherwise.
    BlackPopupMenu* open_menu() const { return menu_; }

private:
    BlackPopupMenu* menu_ = nullptr;
};

// The open menu of a BlackPopupSB: every item's whole title, one a row, in a
// borderless window of its own just below the pop-up, as wide as the pop-up
// or as its longest title needs (moved left to stay on its screen), dark as
// the pop-up, the selected item ticked. It runs a modal session of its own,
// as the system's menu tracking does: a click on a row picks that item
// (response: its index); Escape or a click beside the rows picks nothing
// (response -1). Each row's view is named by its title, so a script clicks
// an item by its title ("click Sony"); "snapshot FILE" writes the menu.
//
// A menu taller than its screen is as high as the screen (moved up, as a
// menu too long to fit below its pop-up is) and shows the rows that fit
// between two scroll arrows; the rows scrolled out of view are hidden. It
// scrolls a row at a time with the wheel and with a click on an arrow
// ("scroll_up", "scroll_down", each shown while rows lie beyond it), and
// opens with the selected item in view. The keys move a highlight, scrolling
// it into view: the first up or down puts it on the selected item (with none
// selected, on the first or the last row shown), the next ones a row up or
// down; home and end to the first and the last row. Return or Enter picks
// the highlighted item (nothing while none is).
class BlackPopupMenu : public platform::windows::window {
public:
    static constexpr double row_height = 20;
    static constexpr double inset = 4;         // above the first row and below the last
    static constexpr double arrow_height = 20; // a scroll arrow's strip, in place of the inset
    static constexpr double title_left = 22;   // the tick's column before it
    static constexpr double title_right = 12;  // kept free after the longest title

    explicit BlackPopupMenu(BlackPopupSB& popup);

    BlackPopupSB& popup() const { return popup_; }
    // The rows' views, in item order; each frame in the menu's coordinates.
    const std::vector<platform::windows::view*>& rows() const { return rows_; }
    // The title row `index` shows: the item's whole title.
    const std::string& row_title(int index) const;

    // Whether the rows are more than the menu shows; the first row shown and
    // how many rows are shown.
    bool scrolls() const { return shown_rows_ < static_cast<int>(rows_.size()); }
    int first_shown_row() const { return first_row_; }
    int shown_rows() const { return shown_rows_; }
    // The highlighted row; -1 for none.
    int highlighted_row() const { return highlighted_; }
    // Shows the rows from `first` on (kept within the rows).
    void scroll_to(int first);

    void mouse_down(const platform::windows::mouse_event& e) override;
    void scroll_wheel(const platform::windows::scroll_event& e) override;
    void key_down(const platform::windows::key_event& e) override;

private:
    void highlight(int row);
    int row_at(platform::windows::point p) const;

    BlackPopupSB& popup_;
    std::vector<platform::windows::view*> rows_;
    platform::windows::view* arrow_up_ = nullptr;
    platform::windows::view* arrow_down_ = nullptr;
    int first_row_ = 0;
    int shown_rows_ = 0;
    int highlighted_ = -1;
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
