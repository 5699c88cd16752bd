/*
 * Draws a dark pop-up button and a small rounded button, and runs the pop-up's menu as a
 * borderless modal window. A press on BlackPopupSB builds a BlackPopupMenu on the stack and blocks
 * until the menu ends the modal loop with a row index, or -1 for no choice; only then is the item
 * selected and the action sent. The menu is sized from the pop-up and its screen before its rows
 * exist, and scrolls between two arrow strips when the rows don't fit. Scrolling and highlighting
 * both go through scroll_to, which keeps row positions and arrows in step.
 */
#include "ui/windows/black_widgets.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "ui/adobeui/text_fit.h"

namespace pw = platform::windows;

// The text wraps at the given width, so a caller wanting the height of a single line passes a very
// large one.
float height_for_string_drawing(const std::string& text, const pw::font& f, float width) {
    return static_cast<float>(pw::draw::text_height(text, f, width));
}

// ---- BlackPopupButtonCellSB --------------------------------------------------

void BlackPopupButtonCellSB::draw_with_frame(cairo_t* cr, const pw::rect& frame, pw::control* control_view) {
    // The parts are painted back to front. The darkening comes before the title, so a disabled
    // control's title keeps its full colour. Without a control only the title step runs, with an
    // empty string.
    rightAlign = false;
    if (control_view) {
        DrawFill(cr, frame);
        DrawBorder(cr, frame);
        DrawButton(cr, frame);
        if (!control_view->enabled()) DrawDarkenRect(cr, frame);
    }
    std::string title;
    // A pop-up shows its selected item, not the title of the control itself, so it is tested
    // first.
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

// Only the width of f is used, so the frame is taken to start at the origin. At width 100 the line
// runs from (82, 11) down to (86.5, 16) and up to (91, 11).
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

// Centres by the laid-out height but gives the box the drawn height. In a frame 25 high at y 0, a
// height of 15 gives y 5, while exactly 17 gives 4 and is then raised to 3.
pw::rect BlackPopupButtonCellSB::title_rect(const pw::rect& f, float laid_out, double drawn_height) {
    pw::rect r{f.x, f.y + (f.height - laid_out) / 2, f.width, drawn_height};
    if (laid_out == 17.0f) r.y -= 1;
    return r;
}

// Leaves 8 on the left and 22 on the right, clear of the arrow that starts 18 from the right edge.
// At width 100 the title gets 8 to 78; below width 30 it gets 0 rather than a negative width.
pw::rect BlackPopupButtonCellSB::title_rect_for_bounds(const pw::rect& b) {
    return {b.x + 8, b.y, std::max(0.0, b.width - 30), b.height};
}

// Measures with the same font that draws the title, so the fit matches what appears.
std::string BlackPopupButtonCellSB::shown_title(const std::string& title, const pw::rect& frame, const pw::font& f) {
    return adobeui::fit_text_middle(title, static_cast<float>(frame.width),
                             [&f](const std::string& s) { return static_cast<float>(pw::draw::text_size(s, f).x); });
}

pw::rect BlackPopupButtonCellSB::draw_title(cairo_t* cr, const std::string& title, const pw::rect& frame,
                                            pw::control* control_view) const {
    const pw::font f = control_view ? control_view->font() : pw::font{};
    const pw::color c = textColor.value_or(pw::color::from_rgb(0xB2B2B2));
    const std::string shown = shown_title(title, frame, f);
    // Measured on the shortened title, and at a width of 10000 so that it stays on one line.
    const float laid_out = height_for_string_drawing(shown, f, 10000);
    const double drawn = pw::draw::text_size(shown, f).y;
    pw::draw::text(cr, shown, title_rect(frame, laid_out, drawn), f, c, pw::text_alignment::left);
    return frame;
}

// ---- BlackPopupSB ------------------------------------------------------------

void BlackPopupSB::awake_from_nib() {
    // Adds to the present height, so a second call would make the control 2 taller again.
    const pw::rect f = frame();
    set_frame({f.x, f.y, f.width, f.height + 2});
}

void BlackPopupSB::mouse_down(const pw::mouse_event&) {
    pw::window* owner = owner_window();
    // The menu needs an owner window to find its place on the screen, and at least one item,
    // because the row count may be clamped to 1..n, which is invalid for n = 0.
    if (!enabled() || hidden() || number_of_items() == 0 || !owner) return;
    const bool owner_was_key = owner->is_key();
    BlackPopupMenu menu(*this);
    // menu_ points at a local object, so it must be cleared on both ways out, the normal return
    // and the exception.
    menu_ = &menu;
    long picked = -1;
    try {
        picked = pw::run_modal_for_window(menu);
    } catch (...) {
        menu_ = nullptr;
        throw;
    }
    menu_ = nullptr;
    // Hidden before the action is sent, so the menu is gone while the action's handler runs.
    menu.order_out();
    if (owner_was_key) owner->make_key_and_order_front();  // the menu took the keys while open
    // The item count is read again after the modal loop. Choosing the item already selected still
    // sends the action.
    if (picked >= 0 && picked < number_of_items()) {
        select_item_at(static_cast<int>(picked));
        send_action();
    }
}

// ---- BlackPopupMenu ----------------------------------------------------------

namespace {

// One row of the menu: the item's whole title, a tick when it is selected,
// a lighter face while it is highlighted.
class menu_row : public pw::view {
public:
    menu_row(pw::rect frame, std::string title, bool ticked, pw::font f, pw::color title_color)
        : view(frame), title_(std::move(title)), ticked_(ticked), font_(std::move(f)), color_(title_color) {
        // Reads the member, since the title parameter has already been moved from. Rows with equal
        // titles get equal identifiers.
        set_identifier(title_);
    }
    const std::string& title() const { return title_; }
    void set_highlighted(bool on) {
        highlighted_ = on;
        set_needs_display();
    }

    void draw(cairo_t* cr) override {
        const pw::rect b = bounds();
        const double middle = b.height / 2;
        if (highlighted_) {
            pw::draw::set_color(cr, pw::color::from_rgb(0x3D3D3D));
            // Starts at 1 and ends 1 short of the right edge, which leaves the face's border
            // visible beside the row.
            cairo_rectangle(cr, 1, 0, b.width - 2, b.height);
            cairo_fill(cr);
        }
        if (ticked_) {
            pw::draw::set_color(cr, pw::color::from_rgb(0xC5C5C5));
            cairo_set_line_width(cr, 1.5);
            cairo_move_to(cr, 7, middle);
            cairo_line_to(cr, 10, middle + 3.5);
            cairo_line_to(cr, 16, middle - 4);
            cairo_stroke(cr);
        }
        const double h = pw::draw::text_size(title_, font_).y;
        // Box width 0: one line, never wrapped or cut.
        pw::draw::text(cr, title_, {BlackPopupMenu::title_left, middle - h / 2, 0, h}, font_, color_,
                       pw::text_alignment::left);
    }

private:
    std::string title_;
    bool ticked_;
    bool highlighted_ = false;
    pw::font font_;
    pw::color color_;
};

// A scroll arrow's strip: a small triangle pointing up or down while rows
// lie beyond it.
class menu_arrow : public pw::view {
public:
    menu_arrow(pw::rect frame, bool up, std::string name) : view(frame), up_(up) { set_identifier(std::move(name)); }
    bool active() const { return active_; }
    void set_active(bool on) {
        active_ = on;
        set_needs_display();
    }
    void draw(cairo_t* cr) override {
        // An inactive arrow draws nothing, but its strip stays in place and still takes clicks.
        if (!active_) return;
        const pw::rect b = bounds();
        // y runs downwards, so a negative rise puts the tip above the base: for the up arrow the
        // base lies at cy + 2.5 and the tip at cy - 2.5.
        const double cx = b.width / 2, cy = b.height / 2, half = 4.5, rise = up_ ? -2.5 : 2.5;
        pw::draw::set_color(cr, pw::color::from_rgb(0xC5C5C5));
        cairo_move_to(cr, cx - half, cy - rise);
        cairo_line_to(cr, cx + half, cy - rise);
        cairo_line_to(cr, cx, cy + rise);
        cairo_close_path(cr);
        cairo_fill(cr);
    }

private:
    bool up_;
    bool active_ = false;
};

// The menu's face: the pop-up's border around the rows.
class menu_face : public pw::view {
public:
    using view::view;
    void draw(cairo_t* cr) override {
        const pw::rect b = bounds();
        pw::draw::set_color(cr, pw::color::from_rgb(0x2B2B2B));
        cairo_set_line_width(cr, 1.0);
        cairo_rectangle(cr, 0.5, 0.5, b.width - 1, b.height - 1);
        cairo_stroke(cr);
    }
};

// Measures whole titles, not the shortened ones on the button, and rounds up so the widest still
// fits. The menu is at least as wide as the pop-up.
double menu_width(const BlackPopupSB& popup) {
    double widest = 0;
    for (const auto& t : popup.item_titles()) widest = std::max(widest, pw::draw::text_size(t, popup.font()).x);
    return std::max(popup.frame().width,
                    std::ceil(BlackPopupMenu::title_left + widest + BlackPopupMenu::title_right));
}

// The screen that holds the pop-up's bottom-left corner, if any.
std::optional<pw::rect> popup_screen(const BlackPopupSB& popup) {
    const pw::window& owner = *popup.owner_window();
    const pw::rect f = popup.frame_in_window();
    const pw::point corner = owner.to_screen({f.x, f.y + f.height});  // y up
    for (const auto& sc : pw::screens()) {
        const pw::rect& s = sc.frame;
        // The right edge is left out, so a corner on the line between two side-by-side screens
        // belongs to the right one. Top and bottom edges both count, so for stacked screens the
        // first in the list wins.
        if (corner.x < s.x || corner.x >= s.x + s.width || corner.y < s.y || corner.y > s.y + s.height) continue;
        return s;
    }
    return std::nullopt;
}

// How many rows the menu shows: all of them when they fit the screen's
// height, else as many as fit between the two scroll arrows (one at least).
int menu_shown_rows(const BlackPopupSB& popup) {
    const int n = popup.number_of_items();
    const std::optional<pw::rect> screen = popup_screen(popup);
    // Without a known screen there is no limit, so all rows are shown.
    if (!screen || 2 * BlackPopupMenu::inset + BlackPopupMenu::row_height * n <= screen->height) return n;
    const double room = screen->height - 2 * BlackPopupMenu::arrow_height;
    // Rounded down so that no row is cut. If rows were 20 high and arrows 15, a screen 600 high
    // would leave 570, enough for 28 rows.
    return std::clamp(static_cast<int>(std::floor(room / BlackPopupMenu::row_height)), 1, n);
}

// Must agree with where the rows are put: they start at inset in a plain menu and at arrow_height
// in a scrolling one.
double menu_height(int rows, bool scrolls) {
    return 2 * (scrolls ? BlackPopupMenu::arrow_height : BlackPopupMenu::inset) + BlackPopupMenu::row_height * rows;
}

// Below the pop-up, its left edge on the pop-up's, moved to stay on the
// screen that holds that corner.
pw::rect menu_frame(const BlackPopupSB& popup, double width, double height) {
    const pw::window& owner = *popup.owner_window();
    const pw::rect f = popup.frame_in_window();
    const pw::point corner = owner.to_screen({f.x, f.y + f.height});  // y up
    // With y up, the origin is the menu's bottom edge, so subtracting the height puts its top
    // against the pop-up's bottom.
    pw::rect r{corner.x, corner.y - height, width, height};
    if (const std::optional<pw::rect> screen = popup_screen(popup)) {
        const pw::rect& s = *screen;
        // A menu wider than the screen keeps its left edge visible, because the shift stops at
        // s.x.
        if (r.x + r.width > s.x + s.width) r.x = std::max(s.x, s.x + s.width - r.width);
        // A menu reaching too low is raised and may then cover the pop-up: with the corner at 100,
        // a height of 300 and a screen starting at 0, the origin moves from -200 to 0.
        if (r.y < s.y) r.y = s.y;
    }
    return r;
}

}  // namespace

// The row count is worked out again in each initialiser, since the base window needs its frame
// before shown_rows_ exists.
BlackPopupMenu::BlackPopupMenu(BlackPopupSB& popup)
    : window(menu_frame(popup, menu_width(popup),
                        menu_height(menu_shown_rows(popup), menu_shown_rows(popup) < popup.number_of_items())),
             pw::style_borderless),
      popup_(popup),
      shown_rows_(menu_shown_rows(popup)) {
    set_title((popup.identifier().empty() ? std::string("pop-up") : popup.identifier()) + " menu");
    background_color = pw::color::from_rgb(0x1A1A1A);
    const BlackPopupButtonCellSB* cell = popup.black_cell();
    const pw::color title_color =
        cell && cell->textColor ? *cell->textColor : pw::color::from_rgb(0xB2B2B2);
    const pw::rect b{0, 0, frame().width, frame().height};
    auto face = std::make_unique<menu_face>(b);
    for (int i = 0; i < popup.number_of_items(); ++i) {
        const pw::rect row{0, inset + row_height * i, b.width, row_height};
        // The face owns the rows; rows_ keeps plain pointers to them, in item order, so an index
        // here is also the item's index.
        rows_.push_back(face->add(std::make_unique<menu_row>(row, popup.item_titles()[static_cast<std::size_t>(i)],
                                                             i == popup.index_of_selected_item(), popup.font(),
                                                             title_color)));
    }
    // The arrows are made only for a scrolling menu and otherwise stay null, which is why
    // scroll_to and mouse_down test before using them.
    if (scrolls()) {
        arrow_up_ = face->add(std::make_unique<menu_arrow>(pw::rect{0, 0, b.width, arrow_height}, true, "scroll_up"));
        arrow_down_ = face->add(
            std::make_unique<menu_arrow>(pw::rect{0, b.height - arrow_height, b.width, arrow_height}, false, "scroll_down"));
    }
    set_content_view(std::move(face));
    // Open with the selected item in the middle of the rows shown where it
    // can be; the first arrow key highlights it.
    scroll_to(popup.index_of_selected_item() - shown_rows_ / 2);
}

// at() throws for an index outside the rows, including a negative one, which turns into a huge
// unsigned value.
const std::string& BlackPopupMenu::row_title(int index) const {
    return static_cast<const menu_row*>(rows_.at(static_cast<std::size_t>(index)))->title();
}

void BlackPopupMenu::scroll_to(int first) {
    const int n = static_cast<int>(rows_.size());
    // Callers may pass any number. With 40 rows and 10 shown, 15 stays 15, -3 becomes 0 and 35
    // becomes 30, so the window of rows has no gap at either end.
    first_row_ = std::clamp(first, 0, std::max(0, n - shown_rows_));
    if (!scrolls()) return;
    for (int i = 0; i < n; ++i) {
        pw::view* row = rows_[static_cast<std::size_t>(i)];
        const bool shown = i >= first_row_ && i < first_row_ + shown_rows_;
        // Hiding keeps rows beyond the window from being drawn over the arrow strips, and row_at
        // skips them.
        row->set_hidden(!shown);
        row->set_frame_origin({0, arrow_height + row_height * (i - first_row_)});
    }
    static_cast<menu_arrow*>(arrow_up_)->set_active(first_row_ > 0);
    static_cast<menu_arrow*>(arrow_down_)->set_active(first_row_ + shown_rows_ < n);
}

// The old row is cleared before the new one is set, so at most one is lit. An index out of range
// leaves none lit, stored as -1. The pop-up's own selection is not changed here.
void BlackPopupMenu::highlight(int row) {
    if (highlighted_ >= 0) static_cast<menu_row*>(rows_[static_cast<std::size_t>(highlighted_)])->set_highlighted(false);
    highlighted_ = row >= 0 && row < static_cast<int>(rows_.size()) ? row : -1;
    if (highlighted_ < 0) return;
    static_cast<menu_row*>(rows_[static_cast<std::size_t>(highlighted_)])->set_highlighted(true);
    // Scrolls just far enough to show the row: with rows 0 to 9 visible, row 10 moves the first
    // row to 1.
    if (highlighted_ < first_row_) scroll_to(highlighted_);
    else if (highlighted_ >= first_row_ + shown_rows_) scroll_to(highlighted_ - shown_rows_ + 1);
}

// Takes window coordinates. The right and bottom edges are left out, so a point on the line
// between two rows hits only the lower one.
int BlackPopupMenu::row_at(pw::point p) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i]->hidden()) continue;
        const pw::rect r = rows_[i]->frame_in_window();
        if (p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height) return static_cast<int>(i);
    }
    return -1;
}

void BlackPopupMenu::mouse_down(const pw::mouse_event& e) {
    if (const int row = row_at(e.location); row >= 0) {
        // The row's index is itself the modal result, which the pop-up's mouse_down reads as the
        // item to select.
        pw::stop_modal_with_code(static_cast<long>(row));
        return;
    }
    // A click on a scroll arrow scrolls; on an arrow's strip at its end, nothing.
    for (pw::view* arrow : {arrow_up_, arrow_down_}) {
        if (!arrow) continue;
        const pw::rect r = arrow->frame_in_window();
        if (e.location.x >= r.x && e.location.x < r.x + r.width && e.location.y >= r.y && e.location.y < r.y + r.height) {
            scroll_to(first_row_ + (arrow == arrow_up_ ? -1 : 1));
            return;
        }
    }
    // A click on neither a row nor an arrow, such as on the border, closes the menu without a
    // choice.
    pw::stop_modal_with_code(-1);
}

void BlackPopupMenu::scroll_wheel(const pw::scroll_event& e) {
    const int lines = static_cast<int>(std::lround(e.delta_y));
    // A small movement still scrolls one row: 0.3 rounds to 0 and counts as 1, while 2.6 gives 3.
    // A positive delta moves towards the first row.
    scroll_to(first_row_ - (lines == 0 ? (e.delta_y > 0 ? 1 : e.delta_y < 0 ? -1 : 0) : lines));
}

void BlackPopupMenu::key_down(const pw::key_event& e) {
    const int n = static_cast<int>(rows_.size());
    if (e.key == "escape") {
        pw::stop_modal_with_code(-1);
    } else if (e.key == "return" || e.key == "enter") {
        // With nothing highlighted this passes -1, the same result as escape.
        pw::stop_modal_with_code(highlighted_);
    } else if ((e.key == "down" || e.key == "up") && highlighted_ < 0) {
        const int selected = popup_.index_of_selected_item();
        // The first arrow key lands on the selected item itself, not its neighbour. With no
        // selection, down takes the first visible row and up the last.
        highlight(selected >= 0 ? selected : e.key == "down" ? first_row_ : first_row_ + shown_rows_ - 1);
    } else if (e.key == "down") {
        // Stops at the ends instead of wrapping round. If the wheel has moved the highlighted row
        // out of view, highlight brings the new one back into it.
        highlight(std::min(n - 1, highlighted_ + 1));
    } else if (e.key == "up") {
        highlight(std::max(0, highlighted_ - 1));
    } else if (e.key == "home") {
        highlight(0);
    } else if (e.key == "end") {
        highlight(n - 1);
    }
}

// ---- SmallBlackButtonSB ------------------------------------------------------

SmallBlackButtonSB::colors SmallBlackButtonSB::colors_for(bool pressed, bool inverted) {
    using pw::color;
    // The three colours share one type, so their order in the braces must follow the struct's
    // members; a swap would still compile.
    if (!inverted)
        return pressed ? colors{color::from_rgb(0x5E5E5E), color::from_rgb(0x1A1A1A), color::from_rgb(0x1A1A1A)}
                       : colors{color::from_rgb(0x707070), color::from_rgb(0x151515), color::from_rgb(0x1A1A1A)};
    return pressed ? colors{color::from_rgb(0x151515), color::from_rgb(0x707070), color::from_rgb(0x707070)}
                   : colors{color::from_rgb(0x1A1A1A), color::from_rgb(0x5E5E5E), color::from_rgb(0x707070)};
}

void SmallBlackButtonSB::awake_from_nib() {
    // Measured once and kept for draw, so a change of title, font or width needs this call again
    // for the text to stay centred.
    textHeight = height_for_string_drawing(title(), font(), static_cast<float>(bounds().width - 3));
}

void SmallBlackButtonSB::draw(cairo_t* cr) {
    // Drawn with y up, as the button is not flipped.
    const pw::rect b = bounds();
    cairo_save(cr);
    // The flip holds only until the restore. The title is drawn after that, with y down, or it
    // would come out upside down.
    pw::draw::flip(cr, b.height);
    pw::draw::set_color(cr, pw::color::white(0, 0.5f));
    pw::draw::rounded_rect(cr, b, 15, 15);
    cairo_fill(cr);
    const colors c = colors_for(highlighted(), inverted);
    // Inset by 1 on each side, so the half-transparent shape behind shows as a thin rim.
    pw::draw::rounded_rect(cr, {b.x + 1, b.y + 1, b.width - 2, b.height - 2}, 15, 15);
    pw::draw::set_color(cr, c.fill);
    // Keeps the path, which the stroke below uses again for the outline.
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    pw::draw::set_color(cr, c.stroke);
    cairo_stroke(cr);
    cairo_restore(cr);
    // The title box (B.x, B.y + (B.height - textHeight) / 2, B.width, title
    // height) in y-up terms; text runs down from the box's top edge.
    const double title_height = pw::draw::text_size(title(), font()).y;
    const double box_bottom_up = b.y + (b.height - textHeight) / 2;
    // Turns the box's top edge from y up to y down. With height 30, textHeight 16 and title height
    // 14, the bottom lies at 7 and the top at 21, so the text starts 9 from the top.
    const double top_down = b.height - (box_bottom_up + title_height);
    pw::draw::text(cr, title(), {b.x, top_down, b.width, title_height}, font(), c.title, pw::text_alignment::center);
}
