/*
 * Implements the view tree and the controls built on it: ownership, hit testing, drawing and the
 * step from mouse events to actions. A view owns its subviews, and its frame is relative to its
 * superview with y running down; render draws them first to last, so hit_test searches last to
 * first. Controls turn a press and a release inside their bounds into perform_click, which sends
 * the action. Changes of state ask for a redraw and draw nothing themselves.
 */
#include <algorithm>
#include <cmath>

#include "platform/windows/windows.h"

namespace platform::windows {

// ---- view ------------------------------------------------------------------

view::view(rect frame) : frame_(frame) {}
view::~view() = default;

// Outside a window the tracking areas are left alone, because attach updates them when the view
// joins one.
void view::set_frame(const rect& frame) {
    frame_ = frame;
    set_needs_display();
    if (window_) update_tracking_areas();
}

void view::set_hidden(bool hidden) {
    hidden_ = hidden;
    set_needs_display();
}

// Asking for a layer twice keeps the first with its settings; turning it off discards them.
void view::set_wants_layer(bool wants) {
    if (wants && !layer_) layer_.emplace();
    if (!wants) layer_.reset();
}

// Creates the layer on first use, so reading it also turns it on. The word struct is needed
// because this method hides the type of the same name.
struct layer& view::layer() {
    if (!layer_) layer_.emplace();
    return *layer_;
}

window* view::owner_window() const { return window_; }

// The child must not be null. If this view has no window yet, the child gets its window later,
// when attach comes down the tree.
view* view::add_subview(std::unique_ptr<view> child) {
    view* raw = child.get();
    raw->superview_ = this;
    subviews_.push_back(std::move(child));
    if (window_) raw->attach(window_);
    set_needs_display();
    return raw;
}

// Subviews are finished before their parent updates its own areas. A null window just clears the
// pointers of the whole subtree.
void view::attach(window* w) {
    window_ = w;
    for (auto& s : subviews_) s->attach(w);
    if (w) {
        update_tracking_areas();
        invalidate_cursor_rects();
    }
}

void view::add_cursor_rect(const rect& r, const cursor& c) { cursor_rects_.emplace_back(r, c); }

// Discards first, since add_cursor_rect appends and a repeated reset would otherwise pile up
// duplicates.
void view::invalidate_cursor_rects() {
    discard_cursor_rects();
    reset_cursor_rects();
}

// Searches depth first, starting with this view, so with duplicate identifiers the earliest in
// that order is returned.
view* view::find(std::string_view identifier) {
    if (identifier_ == identifier) return this;
    for (auto& s : subviews_)
        if (view* v = s->find(identifier)) return v;
    return nullptr;
}

// Takes a point in this view's own coordinates. A subview's part outside these bounds cannot be
// hit, just as render clips it away.
view* view::hit_test(point p) {
    if (hidden_ || !bounds().contains(p)) return nullptr;
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        // Moves the point into the subview's coordinates: (20, 60) becomes (10, 10) for a frame at
        // (10, 50).
        const rect& f = (*it)->frame();
        if (view* v = (*it)->hit_test({p.x - f.x, p.y - f.y})) return v;
    }
    return this;
}

// The default passes the event up unchanged, and it ends unused at a view without a superview.
void view::scroll_wheel(const scroll_event& e) {
    if (superview_) superview_->scroll_wheel(e);
}

rect view::frame_in_window() const {
    rect r = frame_;
    for (view* s = superview_; s; s = s->superview_) {
        r.x += s->frame_.x;
        r.y += s->frame_.y;
    }
    return r;
}

point view::convert_from_window(point p) const {
    const rect f = frame_in_window();
    return {p.x - f.x, p.y - f.y};
}

void view::draw(cairo_t*) {}

// The order matters: shadow and background come before the clip, so the shadow can reach past the
// bounds, and the border comes after the subviews, so they cannot cover it.
void view::render(cairo_t* cr) {
    if (hidden_) return;
    cairo_save(cr);
    cairo_translate(cr, frame_.x, frame_.y);
    const rect b = bounds();
    if (layer_) {
        const struct layer& l = *layer_;
        if (l.shadow && l.background) {
            // A blurred shadow as a few widening translucent outlines; its
            // offset is given upwards, as the layer's own.
            const struct shadow& sh = *l.shadow;
            // A blur radius of 3 gives 6 steps that grow by 3 down to 0.5, each with a sixth of
            // the alpha; they overlap most near the middle, which makes the edge fade. A radius of
            // 0 gives one plain copy.
            const int steps = std::max(1, static_cast<int>(std::ceil(sh.blur_radius)) * 2);
            for (int i = steps; i >= 1; --i) {
                const double grow = sh.blur_radius * i / steps;
                color c = sh.shadow_color;
                c.alpha = sh.shadow_color.alpha / static_cast<float>(steps);
                draw::set_color(cr, c);
                draw::rounded_rect(cr, {sh.offset.x - grow, -sh.offset.y - grow, b.width + 2 * grow, b.height + 2 * grow},
                                   l.corner_radius + grow, l.corner_radius + grow);
                cairo_fill(cr);
            }
        }
        if (l.background) {
            draw::set_color(cr, *l.background);
            draw::rounded_rect(cr, b, l.corner_radius, l.corner_radius);
            cairo_fill(cr);
        }
    }
    cairo_save(cr);
    if (layer_ && layer_->masks_to_bounds)
        draw::rounded_rect(cr, b, layer_->corner_radius, layer_->corner_radius);
    else
        cairo_rectangle(cr, 0, 0, b.width, b.height);
    cairo_clip(cr);
    // Keeps changes that draw makes to the context away from the subviews, while the clip stays in
    // force for them.
    cairo_save(cr);
    draw(cr);
    cairo_restore(cr);
    for (auto& s : subviews_) s->render(cr);
    cairo_restore(cr);
    if (layer_ && layer_->border_width > 0) {
        const double w = layer_->border_width;
        draw::set_color(cr, layer_->border_color);
        cairo_set_line_width(cr, w);
        // A stroke lies half on each side of its path, so the inset keeps it within the bounds. A
        // radius of 1 with a width of 4 would give -1, hence the limit at 0.
        draw::rounded_rect(cr, b.inset(w / 2, w / 2), std::max(0.0, layer_->corner_radius - w / 2),
                           std::max(0.0, layer_->corner_radius - w / 2));
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// ---- control ---------------------------------------------------------------

control::control(rect frame) : view(frame) {}

// Disabling during a press also ends the tracking, so the later release does not click even if the
// control is enabled again by then.
void control::set_enabled(bool enabled) {
    enabled_ = enabled;
    if (!enabled) {
        highlighted_ = false;
        tracking_ = false;
    }
    set_needs_display();
}

void control::set_highlighted(bool highlighted) {
    highlighted_ = highlighted;
    set_needs_display();
}

void control::set_title(std::string title) {
    title_ = std::move(title);
    set_needs_display();
}

void control::send_action() {
    if (action_) {
        action_type action = action_;  // the action may replace itself
        action(*this);
    }
}

void control::perform_click() {
    if (enabled_ && !hidden()) send_action();
}

void control::draw(cairo_t* cr) {
    if (cell_)
        cell_->draw_with_frame(cr, bounds(), this);
    else
        draw_plain(cr);
}

void control::draw_plain(cairo_t*) {}

void control::mouse_down(const mouse_event&) {
    if (!enabled_) return;
    tracking_ = true;
    set_highlighted(true);
}

void control::mouse_up(const mouse_event& e) {
    // Without a press that began on this enabled control, the release means nothing to it.
    if (!tracking_) return;
    tracking_ = false;
    set_highlighted(false);
    // The state is already cleared here, so an action that starts a nested session finds the
    // control neither tracking nor highlighted.
    if (bounds().contains(convert_from_window(e.location))) perform_click();
}

// ---- button ----------------------------------------------------------------

button::button(rect frame) : control(frame) {}

// The state flips before the action goes out, so the action reads the new value.
void button::perform_click() {
    if (!enabled() || hidden()) return;
    if (toggles_) set_state(!state_);
    send_action();
}

void button::draw_plain(cairo_t* cr) {
    const rect b = bounds();
    // Half a unit inwards, a line of width 1 covers whole pixels at scale 1 and stays sharp.
    draw::rounded_rect(cr, b.inset(0.5, 0.5), 4, 4);
    draw::set_color(cr, color::white(highlighted() ? 0.7f : 0.95f));
    cairo_fill_preserve(cr);
    draw::set_color(cr, color::white(0.5f));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    const double h = draw::text_height(title(), font(), b.width);
    draw::text(cr, title(), {0, (b.height - h) / 2, b.width, h}, font(),
               color::white(enabled() ? 0.1f : 0.6f), text_alignment::center);
}

// ---- popup_button ----------------------------------------------------------

popup_button::popup_button(rect frame) : control(frame) {}

void popup_button::add_item(std::string title) {
    items_.push_back(std::move(title));
    // Also holds after the selection was cleared: the next item added selects index 0, not the new
    // item.
    if (selected_ < 0) selected_ = 0;
    set_needs_display();
}

void popup_button::add_items(const std::vector<std::string>& titles) {
    for (const auto& t : titles) add_item(t);
}

void popup_button::remove_all_items() {
    items_.clear();
    selected_ = -1;
    set_needs_display();
}

int popup_button::index_of_item_with_title(std::string_view title) const {
    const auto it = std::find(items_.begin(), items_.end(), title);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void popup_button::select_item_with_title(std::string_view title) { select_item_at(index_of_item_with_title(title)); }

// An index out of range clears the selection. No action is sent; that is left to choose.
void popup_button::select_item_at(int index) {
    selected_ = index >= 0 && index < number_of_items() ? index : -1;
    set_needs_display();
}

std::string popup_button::title_of_selected_item() const {
    return selected_ >= 0 ? items_[static_cast<std::size_t>(selected_)] : std::string();
}

bool popup_button::choose(std::string_view title) {
    const int index = index_of_item_with_title(title);
    // Checked before anything changes, so a refused choice keeps the old selection. Choosing the
    // item already selected still sends the action.
    if (!enabled() || hidden() || index < 0) return false;
    select_item_at(index);
    send_action();
    return true;
}

void popup_button::draw_plain(cairo_t* cr) {
    const rect b = bounds();
    draw::rounded_rect(cr, b.inset(0.5, 0.5), 4, 4);
    draw::set_color(cr, color::white(0.97f));
    cairo_fill_preserve(cr);
    draw::set_color(cr, color::white(0.5f));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    const std::string t = title_of_selected_item();
    const double h = draw::text_height(t, font(), 0);
    // The text starts at 8 and ends 22 before the right edge, clear of the arrow mark, which
    // starts at 18.
    draw::text(cr, t, {8, (b.height - h) / 2, b.width - 30, h}, font(), color::white(enabled() ? 0.1f : 0.6f),
               text_alignment::left);
    cairo_move_to(cr, b.width - 18, b.height / 2 - 2);
    cairo_line_to(cr, b.width - 13.5, b.height / 2 + 3);
    cairo_line_to(cr, b.width - 9, b.height / 2 - 2);
    cairo_stroke(cr);
}

// ---- text_field ------------------------------------------------------------

text_field::text_field(rect frame) : control(frame) {}

// Acts as a user's typing: it replaces the whole text and reports a change even when the new text
// equals the old.
bool text_field::type(std::string text) {
    if (!editable_ || !enabled() || hidden()) return false;
    set_string_value(std::move(text));
    if (text_did_change) text_did_change(*this);
    return true;
}

void text_field::draw_plain(cairo_t* cr) {
    const rect b = bounds();
    draw::text(cr, string_value(), {2, 1, b.width - 4, b.height - 2}, font(), text_color, alignment);
}

}  // namespace platform::windows
