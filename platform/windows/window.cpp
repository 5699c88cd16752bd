/*
 * Implements windows that exist only in memory: each owns a tree of views, routes pointer and key
 * events into it and paints it through Cairo. Stacking order and the key window live in a
 * process-wide state behind a mutex, which holds plain pointers to windows, so the destructor must
 * take the window out of it. A press remembers the view it hit, and the release goes back to that
 * view. The second half builds windows from named descriptions: it resolves outlets and actions,
 * connects them, then wakes the views and finally the owner.
 */
#include <algorithm>
#include <cmath>

#include "platform/windows/state.h"

namespace platform::windows {

using detail::state;

namespace {

// Searches parent before children, in subview order, so the first match wins. A hidden view rules
// out its whole subtree, while a disabled control is passed over but its subviews are still
// searched.
control* find_key_equivalent(view& v, std::string_view key) {
    if (v.hidden()) return nullptr;
    if (auto* c = dynamic_cast<control*>(&v); c && c->enabled() && c->key_equivalent() == key) return c;
    for (auto& s : v.subviews())
        if (control* c = find_key_equivalent(*s, key)) return c;
    return nullptr;
}

bool offer_key(view& v, const key_event& e) {
    if (v.hidden()) return false;
    if (v.perform_key_equivalent(e)) return true;
    for (auto& s : v.subviews())
        if (offer_key(*s, e)) return true;
    return false;
}

// The last (topmost) cursor rectangle under `p`, in `v`'s coordinates.
const cursor* cursor_under(view& v, point p) {
    if (v.hidden()) return nullptr;
    // Walks backwards because later subviews lie on top; subviews come before the view's own
    // rectangles because they are drawn over it.
    for (auto it = v.subviews().rbegin(); it != v.subviews().rend(); ++it) {
        const rect& f = (*it)->frame();
        if (const cursor* c = cursor_under(**it, {p.x - f.x, p.y - f.y})) return c;
    }
    for (auto it = v.cursor_rects().rbegin(); it != v.cursor_rects().rend(); ++it)
        if (mouse_in_rect(p, it->first, true)) return &it->second;
    return nullptr;
}

void wake(view& v) {
    v.awake_from_nib();
    for (auto& s : v.subviews()) wake(*s);
}

}  // namespace

window::window(rect content_rect, unsigned style_mask)
    : frame_(content_rect), style_mask_(style_mask),
      content_(std::make_unique<view>(rect{0, 0, content_rect.width, content_rect.height})) {
    // Attached in the body, when every member is initialised, so views calling back into the
    // window find it ready.
    content_->attach(this);
}

window::~window() { detail::forget_window(this); }

void window::set_frame(const rect& frame) {
    frame_ = frame;
    content_->set_frame({0, 0, frame.width, frame.height});
    display();
}

void window::set_content_view(std::unique_ptr<view> content) {
    // The old tree is detached while it still exists, and the pressed view is forgotten because it
    // may point into that tree. `content` must not be null.
    content_->attach(nullptr);
    pressed_view_ = nullptr;
    content_ = std::move(content);
    // Sized before attaching, so hooks that run on joining the window see the final frame.
    content_->set_frame({0, 0, frame_.width, frame_.height});
    content_->attach(this);
}

bool window::visible() const {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return std::find(s.on_screen.begin(), s.on_screen.end(), this) != s.on_screen.end();
}

bool window::is_key() const {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.key == this;
}

void window::order_front() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Erasing first keeps each window in the list once; the back of the list is the top. The key
    // window is unchanged.
    std::erase(s.on_screen, this);
    s.on_screen.push_back(this);
}

void window::make_key_and_order_front() {
    // order_front takes the lock itself, so it runs before this function locks.
    order_front();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.key = this;
}

void window::order_out() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::erase(s.on_screen, this);
    if (s.key == this) s.key = nullptr;
}

void window::center() {
    const auto all = screens();
    if (all.empty()) return;
    const rect& m = all.front().frame;
    // On a 1440 x 900 screen at 0, 0, a 400 x 301 window lands at x 520 and y 300 (299.5 rounded
    // up).
    set_frame({std::round(m.x + (m.width - frame_.width) / 2), std::round(m.y + (m.height - frame_.height) / 2),
               frame_.width, frame_.height});
}

void window::perform_close() {
    if (!(style_mask_ & style_closable)) return;  // no close button
    if (should_close && !should_close(*this)) return;
    close();
}

void window::close() {
    // Off the screens first, so `will_close` sees the window as no longer visible. `should_close`
    // is not asked here.
    order_out();
    if (will_close) will_close(*this);
}

int window::add_tracking_area(const rect& area, unsigned options) {
    // Numbers start at 1 and are not reused after a removal, so an old number cannot remove a
    // newer area.
    tracking_areas_.push_back({next_tracking_area_, area, options});
    return next_tracking_area_++;
}

void window::remove_tracking_area(int id) {
    std::erase_if(tracking_areas_, [id](const tracking_area& a) { return a.id == id; });
}

void window::mouse_down(const mouse_event& e) {
    if (ignores_mouse_events) return;
    pressed_view_ = content_->hit_test(e.location);
    if (pressed_view_) pressed_view_->mouse_down(e);
}

void window::mouse_up(const mouse_event& e) {
    view* v = pressed_view_;
    // Cleared before the call, since the handler may start another press or replace the content
    // view. `ignores_mouse_events` is not consulted, so a press already begun still gets its
    // release.
    pressed_view_ = nullptr;
    if (v) v->mouse_up(e);
}

void window::right_mouse_down(const mouse_event& e) {
    if (ignores_mouse_events) return;
    if (view* v = content_->hit_test(e.location)) v->right_mouse_down(e);
}

void window::scroll_wheel(const scroll_event& e) {
    if (ignores_mouse_events) return;
    if (view* v = content_->hit_test(e.location)) v->scroll_wheel(e);
}

std::optional<cursor> window::cursor_at(point local) {
    // Returns a copy, because the pointer leads into a view's list of rectangles, which can be
    // rebuilt.
    if (const cursor* c = cursor_under(*content_, local)) return *c;
    return std::nullopt;
}

void window::key_down(const key_event& e) {
    if (offer_key(*content_, e)) return;
    // Other keys stop here, even if some control has them as its key equivalent.
    if (e.key != "return" && e.key != "escape") return;
    if (control* c = find_key_equivalent(*content_, e.key)) c->perform_click();
}

// With a frame at 100, 200 sized 400 x 300, global 150, 450 becomes 50, 50 (200 + 300 - 450);
// to_screen turns it back.
point window::from_screen(point global) const { return {global.x - frame_.x, frame_.y + frame_.height - global.y}; }

point window::to_screen(point local) const { return {local.x + frame_.x, frame_.y + frame_.height - local.y}; }

void window::render(cairo_t* cr) {
    cairo_save(cr);
    draw::set_color(cr, background_color);
    cairo_rectangle(cr, 0, 0, frame_.width, frame_.height);
    cairo_fill(cr);
    content_->render(cr);
    cairo_restore(cr);
}

void window::write_png(const std::string& path) {
    // Rounded up so a fractional edge keeps its pixel (400.5 gives 401), and at least 1 so an
    // empty window still yields an image.
    const int w = std::max(1, static_cast<int>(std::ceil(frame_.width)));
    const int h = std::max(1, static_cast<int>(std::ceil(frame_.height)));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    render(cr);
    cairo_destroy(cr);
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    // Released before the status is examined, so the throw does not leak the surface.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("Cannot write window image " + path + ": " + cairo_status_to_string(status));
}

// ---- window descriptions ---------------------------------------------------

void description_bundle::add(window_description description) {
    // A description replaces an earlier one of the same name, keeping names unique for find.
    remove(description.name);
    descriptions_.push_back(std::move(description));
}

void description_bundle::remove(std::string_view name) {
    std::erase_if(descriptions_, [name](const window_description& d) { return d.name == name; });
}

// The pointer leads into the bundle's own storage; adding or removing descriptions can invalidate
// it.
const window_description* description_bundle::find(std::string_view name) const {
    for (const auto& d : descriptions_)
        if (d.name == name) return &d;
    return nullptr;
}

std::unique_ptr<window> description_bundle::load(std::string_view name, description_owner& owner) const {
    const window_description* d = find(name);
    if (!d || !d->build) return nullptr;
    std::unique_ptr<window> w = d->build();
    if (!w) return nullptr;
    // Every connection is checked before the first is made, so a failed load
    // leaves the owner holding nothing of the discarded window.
    std::vector<std::pair<std::string_view, view*>> outlets;
    for (const auto& [outlet, id] : d->outlets) {
        // An empty identifier stands for the window itself and is passed on as a null view; a
        // named view that is not found fails the load.
        view* v = id.empty() ? nullptr : w->find(id);
        if (!id.empty() && !v) return nullptr;
        outlets.emplace_back(outlet, v);
    }
    std::vector<std::pair<control*, control::action_type>> actions;
    for (const auto& [id, selector] : d->actions) {
        // The cast yields null both for a missing view and for one that is not a control, so one
        // test below covers both.
        auto* c = dynamic_cast<control*>(w->find(id));
        control::action_type action = owner.action_for(selector);
        if (!c || !action) return nullptr;
        actions.emplace_back(c, std::move(action));
    }
    for (auto& [c, action] : actions) c->set_action(std::move(action));
    for (const auto& [outlet, v] : outlets)
        if (!owner.connect_outlet(outlet, *w, v)) return nullptr;
    // Waking comes last so that awake_from_nib can rely on the connections being in place.
    wake(w->content_view());
    owner.awake_from_nib();
    return w;
}

}  // namespace platform::windows
