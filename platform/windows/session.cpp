/*
 * Runs modal window sessions from a queue of scripted input. Events are parsed from text or built
 * directly, posted to the queue, and taken one at a time by run_modal_for_window, which turns each
 * into calls on its window until the session is stopped. Sessions nest on a stack and share the
 * one queue, so a session opened by a handler uses up events its outer session would otherwise
 * get. Queue, stack, window order and session records sit in one state behind a mutex, which is
 * not held during dispatch because handlers call back into these functions.
 */
#include <algorithm>
#include <charconv>
#include <sstream>

#include "platform/windows/state.h"

namespace platform::windows {

namespace detail {

world& state() {
    static world* w = new world;  // never destroyed: windows may outlive static destruction order
    return *w;
}

// Removes a window from the window order, the key slot and the session stack, so no pointer to it
// stays behind. Its sessions end with the abort response, and their null w tells
// run_modal_for_window not to touch the window again.
void forget_window(window* w) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::erase(s.on_screen, w);
    if (s.key == w) s.key = nullptr;
    // Looks through the whole stack, since the same window may have more than one session on it.
    for (auto& session : s.sessions)
        if (session.w == w) {
            session.w = nullptr;
            session.stopped = true;
            session.response = modal_response_abort;
        }
}

}  // namespace detail

using detail::state;

// ---- events ----------------------------------------------------------------

scripted_event scripted_event::move_to(point global) {
    scripted_event e;
    e.what = kind::move_pointer;
    e.where = global;
    return e;
}
// The target is a view's id; when it is empty the press happens wherever the pointer already is.
// The same holds for click.
scripted_event scripted_event::press(std::string target) {
    scripted_event e;
    e.what = kind::mouse_down;
    e.target = std::move(target);
    return e;
}
scripted_event scripted_event::release() {
    scripted_event e;
    e.what = kind::mouse_up;
    return e;
}
scripted_event scripted_event::click(std::string target) {
    scripted_event e;
    e.what = kind::click;
    e.target = std::move(target);
    return e;
}
scripted_event scripted_event::right_click() {
    scripted_event e;
    e.what = kind::right_click;
    e.button = mouse_button::right;
    return e;
}
// Positive means up: "wheel up 3" in a script arrives here as 3 and "wheel down 3" as -3.
scripted_event scripted_event::wheel(double lines) {
    scripted_event e;
    e.what = kind::scroll_wheel;
    e.delta = lines;
    return e;
}
scripted_event scripted_event::choose(std::string target, std::string title) {
    scripted_event e;
    e.what = kind::choose_item;
    e.target = std::move(target);
    e.text = std::move(title);
    return e;
}
scripted_event scripted_event::key(std::string key) {
    scripted_event e;
    e.what = kind::key;
    // Copied before the string is moved into modifiers; the other order would read a moved-from
    // string.
    e.text = key;
    e.modifiers.key = std::move(key);
    return e;
}
scripted_event scripted_event::key(key_event key) {
    scripted_event e;
    e.what = kind::key;
    // As above, the key's name is copied out before the whole event is moved.
    e.text = key.key;
    e.modifiers = std::move(key);
    return e;
}
scripted_event scripted_event::type(std::string target, std::string text) {
    scripted_event e;
    e.what = kind::type_text;
    e.target = std::move(target);
    e.text = std::move(text);
    return e;
}
scripted_event scripted_event::close() {
    scripted_event e;
    e.what = kind::close_window;
    return e;
}
scripted_event scripted_event::snapshot(std::string path) {
    scripted_event e;
    e.what = kind::snapshot;
    e.text = std::move(path);
    return e;
}
scripted_event scripted_event::screen_snapshot(std::string path) {
    scripted_event e;
    e.what = kind::screen_snapshot;
    e.text = std::move(path);
    return e;
}
// Lets a script run code between two events, with no lock held; an empty function is skipped by
// dispatch.
scripted_event scripted_event::call(std::function<void()> fn) {
    scripted_event e;
    e.what = kind::call;
    e.fn = std::move(fn);
    return e;
}

namespace {

// Strips blanks, then one pair of surrounding quotes, so quotes protect blanks at the ends of a
// value. Counting '\r' as blank lets scripts with CRLF line ends be read.
std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    std::string t(s.substr(b, e - b + 1));
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    return t;
}

// First word of `s` and the rest after it.
std::pair<std::string, std::string> split_word(std::string_view s) {
    // The first word ends at the first blank even inside quotes, while the rest loses its own
    // pair. Applied twice, type name "a b" yields type, name and a b, so a target followed by a
    // value cannot hold blanks.
    const std::string t = trim(s);
    const auto space = t.find_first_of(" \t");
    if (space == std::string::npos) return {t, {}};
    return {t.substr(0, space), trim(std::string_view(t).substr(space + 1))};
}

double number(const std::string& word, std::size_t line) {
    double v = 0;
    // Needs the entire word to be consumed, so "12px" is refused, and does not depend on the
    // locale. A leading plus sign is refused as well.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc() || end != word.data() + word.size())
        throw std::invalid_argument("Script line " + std::to_string(line) + ": \"" + word + "\" is not a number");
    return v;
}

}  // namespace

std::vector<scripted_event> parse_script(std::string_view text) {
    std::vector<scripted_event> events;
    std::size_t line_number = 0;
    std::size_t start = 0;
    // The <= lets the last line be read without a newline; start then becomes size + 1 and ends
    // the loop.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++line_number;
        // Cuts at the first '#' even inside quotes, so no value can contain one.
        if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        const auto [verb, rest] = split_word(line);
        // Blank and comment lines were already counted above, so line numbers in errors match the
        // text.
        if (verb.empty()) continue;
        const auto bad = [&](const std::string& why) {
            return std::invalid_argument("Script line " + std::to_string(line_number) + ": " + why);
        };
        if (verb == "move") {
            const auto [x, y] = split_word(rest);
            if (x.empty() || y.empty()) throw bad("move needs X and Y");
            events.push_back(scripted_event::move_to({number(x, line_number), number(y, line_number)}));
        } else if (verb == "press") {
            events.push_back(scripted_event::press(rest));
        } else if (verb == "release" && rest.empty()) {
            // Verbs without arguments match only when nothing follows; "release now" falls through
            // to the final error.
            events.push_back(scripted_event::release());
        } else if (verb == "click") {
            events.push_back(scripted_event::click(rest));
        } else if (verb == "right-click" && rest.empty()) {
            events.push_back(scripted_event::right_click());
        } else if (verb == "wheel") {
            const auto [direction, count] = split_word(rest);
            if (direction != "up" && direction != "down") throw bad("wheel needs up or down");
            const double lines = count.empty() ? 1 : number(count, line_number);
            // Also refuses NaN, which from_chars accepts as a number. The sign comes from the
            // direction word alone.
            if (!(lines > 0)) throw bad("wheel needs a positive number of lines");
            events.push_back(scripted_event::wheel(direction == "up" ? lines : -lines));
        } else if (verb == "choose" || verb == "type") {
            // An empty value is allowed for type, which then enters empty text, but not for
            // choose.
            const auto [target, value] = split_word(rest);
            if (target.empty()) throw bad(verb + " needs a target");
            if (verb == "choose" && value.empty()) throw bad("choose needs an item title");
            events.push_back(verb == "choose" ? scripted_event::choose(target, value) : scripted_event::type(target, value));
        } else if (verb == "key" && !rest.empty()) {
            key_event k;
            std::string_view spec = rest;
            // Repeats until a pass finds no prefix, so their order is free: "shift+cmd+a" loses
            // "shift+" in the first pass and "cmd+" in the second, leaving "a".
            for (bool more = true; more;) {
                more = false;
                for (auto [prefix, flag] : {std::pair<std::string_view, bool key_event::*>{"cmd+", &key_event::command},
                                            {"shift+", &key_event::shift},
                                            {"caps+", &key_event::caps_lock}})
                    if (spec.size() > prefix.size() && spec.substr(0, prefix.size()) == prefix) {
                        k.*flag = true;
                        spec.remove_prefix(prefix.size());
                        more = true;
                    }
            }
            // A prefix is taken off only when something follows it, so "cmd+" alone stays as the
            // key's name.
            k.key = std::string(spec);
            events.push_back(scripted_event::key(std::move(k)));
        } else if (verb == "close" && rest.empty()) {
            events.push_back(scripted_event::close());
        } else if ((verb == "snapshot" || verb == "screen-snapshot") && !rest.empty()) {
            events.push_back(verb == "snapshot" ? scripted_event::snapshot(rest) : scripted_event::screen_snapshot(rest));
        } else {
            throw bad("cannot read \"" + trim(line) + "\"");
        }
    }
    return events;
}

void post_events(std::vector<scripted_event> events) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Goes behind what is already queued, so events posted by a handler run after the rest of the
    // script.
    for (auto& e : events) s.script.push_back(std::move(e));
}

std::size_t pending_events() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Events already taken stay in the vector until the last one is read, so its size alone would
    // count too many.
    return s.script.size() - s.script_next;
}

void clear_events() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.script.clear();
    s.script_next = 0;
}

// ---- dispatch --------------------------------------------------------------

namespace {

std::optional<scripted_event> next_event() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.script_next >= s.script.size()) return std::nullopt;
    // Moved out rather than referenced, because the handler it triggers may post or clear events
    // and so invalidate the element.
    scripted_event e = std::move(s.script[s.script_next++]);
    // Drops the spent entries once all are read, so the vector does not grow from one script to
    // the next.
    if (s.script_next == s.script.size()) {
        s.script.clear();
        s.script_next = 0;
    }
    return e;
}

// True once the innermost session has been asked to stop.
bool top_stopped() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Having no session counts as stopped.
    return s.sessions.empty() || s.sessions.back().stopped;
}

// A view inside a hidden superview is not shown even if its own flag is clear.
bool shown(const view* v) {
    for (; v; v = v->superview())
        if (v->hidden()) return false;
    return true;
}

// Moves the pointer and reports the move to the window's tracking areas.
void move_pointer(window& w, point to) {
    // The old position must be read before it is overwritten, as entering and leaving are found by
    // comparing the two points.
    const point from = mouse_location();
    set_mouse_location(to);
    const point lf = w.from_screen(from), lt = w.from_screen(to);
    const mouse_event e{lt, to, mouse_button::left, 0};
    // Overlapping areas can each ask for moves, yet the window gets at most one per step.
    bool moved_sent = false;
    const auto areas = w.tracking_areas();  // handlers may replace them
    for (const auto& a : areas) {
        // Areas are in window coordinates with y downward, hence the flipped test. Outside then
        // inside is an entry, the reverse an exit, and inside both times a move, so the step that
        // enters an area is not reported as a move within it.
        const bool was = mouse_in_rect(lf, a.area, true), is = mouse_in_rect(lt, a.area, true);
        if ((a.options & tracking_cursor_update) && !was && is) w.cursor_update(e);
        if ((a.options & tracking_mouse_entered_and_exited) && !was && is) w.mouse_entered(e);
        if ((a.options & tracking_mouse_entered_and_exited) && was && !is) w.mouse_exited(e);
        if ((a.options & tracking_mouse_moved) && was && is && !moved_sent) {
            w.mouse_moved(e);
            moved_sent = true;
        }
    }
    // Fallback for a window without tracking areas that asked for moves: it hears of those ending
    // inside its bounds.
    if (!moved_sent && w.accepts_mouse_moved_events && areas.empty() &&
        mouse_in_rect(lt, {0, 0, w.frame().width, w.frame().height}, true))
        w.mouse_moved(e);
    // Cursor rectangles: entering one shows its cursor, leaving the last the arrow.
    const std::optional<cursor> before = w.cursor_at(lf), after = w.cursor_at(lt);
    // Acts only when the cursor under the pointer changes, so one set by a handler survives moves
    // within the same rectangle. It runs after the tracking handlers and so overrides them on a
    // change.
    if (after && after != before) set_current_cursor(*after);
    if (!after && before) set_current_cursor(cursor::arrow());
}

// Throws for a missing or hidden view, which ends the session at the step that no longer fits the
// window.
view& target_view(window& w, const std::string& id) {
    view* v = w.find(id);
    if (!v) throw std::runtime_error("No view \"" + id + "\" in the window \"" + w.title() + "\"");
    if (!shown(v)) throw std::runtime_error("The view \"" + id + "\" is hidden");
    return *v;
}

void move_to_target(window& w, const std::string& id) {
    if (id.empty()) return;
    view& v = target_view(w, id);
    // Goes through move_pointer, so entry and cursor handlers run before the press that follows,
    // as with a real pointer.
    move_pointer(w, w.to_screen(v.frame_in_window().center()));
}

// Reads the pointer afresh each time, since a handler for the move or the press may have moved it
// or the window.
mouse_event event_at_pointer(window& w, mouse_button button) {
    const point p = mouse_location();
    return {w.from_screen(p), p, button, 1};
}

void dispatch(window& w, const scripted_event& e) {
    using k = scripted_event::kind;
    switch (e.what) {
        case k::move_pointer: move_pointer(w, e.where); break;
        case k::mouse_down:
            move_to_target(w, e.target);
            w.mouse_down(event_at_pointer(w, mouse_button::left));
            break;
        case k::mouse_up: w.mouse_up(event_at_pointer(w, mouse_button::left)); break;
        case k::click:
            move_to_target(w, e.target);
            // forget_window also stops the session, so a window forgotten during its own press is
            // not sent the release below.
            w.mouse_down(event_at_pointer(w, mouse_button::left));
            // A press that ends the session is its last event.
            if (!top_stopped()) w.mouse_up(event_at_pointer(w, mouse_button::left));
            break;
        case k::right_click: w.right_mouse_down(event_at_pointer(w, mouse_button::right)); break;
        case k::scroll_wheel: {
            const point p = mouse_location();
            w.scroll_wheel({w.from_screen(p), p, e.delta});
            break;
        }
        case k::choose_item: {
            auto* popup = dynamic_cast<popup_button*>(&target_view(w, e.target));
            if (!popup) throw std::runtime_error("The view \"" + e.target + "\" is not a pop-up button");
            if (!popup->enabled()) break;  // a disabled pop-up opens no menu
            // Tested before the pointer moves, so a wrong title triggers no hover handlers.
            if (popup->index_of_item_with_title(e.text) < 0)
                throw std::runtime_error("The pop-up \"" + e.target + "\" offers no item \"" + e.text + "\"");
            move_to_target(w, e.target);
            popup->choose(e.text);
            break;
        }
        case k::key: w.key_down(e.modifiers); break;
        case k::type_text: {
            auto* field = dynamic_cast<text_field*>(&target_view(w, e.target));
            if (!field) throw std::runtime_error("The view \"" + e.target + "\" is not a text field");
            // Types straight into the field; unlike choose, the pointer stays where it is.
            field->type(e.text);
            break;
        }
        case k::close_window: w.perform_close(); break;
        case k::snapshot: w.write_png(e.text); break;
        case k::screen_snapshot: {
            const point p = mouse_location();
            // Picks the first display whose frame holds the pointer, whichever display the window
            // is on.
            for (const auto& sc : screens())
                if (mouse_in_rect(p, sc.frame, false)) {
                    write_screen_png(sc.display_id, e.text);
                    // Leaves the function; a break would only leave the loop and run into the
                    // throw below.
                    return;
                }
            throw std::runtime_error("No display under the pointer");
        }
        case k::call:
            if (e.fn) e.fn();
            break;
    }
}

}  // namespace

long run_modal_for_window(window& w) {
    auto& s = state();
    std::size_t depth;
    {
        std::lock_guard lock(s.mutex);
        // The response starts as the plain stop code and stands unless a stop call or
        // forget_window replaces it.
        s.sessions.push_back({&w, false, modal_response_stop});
        // The session is later found by its depth, not by reference, because nested sessions push
        // onto the same vector and may reallocate it.
        depth = s.sessions.size();
    }
    std::size_t consumed = 0;
    // Pops this session, records it and returns its response. The entry is copied first because
    // the resize destroys it, and a forgotten window is recorded with an empty title. The count
    // covers this session's own events, not those of sessions nested in it.
    const auto finish = [&]() {
        std::lock_guard lock(s.mutex);
        const detail::modal_session session = s.sessions[depth - 1];
        s.sessions.resize(depth - 1);
        s.records.push_back({session.w ? session.w->title() : std::string(), session.response, consumed});
        return session.response;
    };
    try {
        // Inside the try, so that an exception from showing the window also pops the session.
        w.make_key_and_order_front();
        // The window now under the pointer sets its cursor.
        const point p = mouse_location();
        const point local = w.from_screen(p);
        // The pointer may already be inside an area, where no move would report an entry. Leaving
        // right after the first match also avoids walking a list that the handler may have
        // replaced.
        for (const auto& a : w.tracking_areas())
            if ((a.options & tracking_cursor_update) && mouse_in_rect(local, a.area, true)) {
                w.cursor_update({local, p, mouse_button::left, 0});
                break;
            }
        while (true) {
            {
                // Checked before an event is taken, so those after the stop stay queued for the
                // outer or the next session. The lock ends with this block, before any handler
                // runs.
                std::lock_guard lock(s.mutex);
                if (s.sessions[depth - 1].stopped) break;
            }
            std::optional<scripted_event> e = next_event();
            // With the queue empty nothing could stop the loop any more, so running out is an
            // error and not a wait.
            if (!e)
                throw script_exhausted("The modal session of the window \"" + w.title() +
                                       "\" ran out of scripted events");
            // Counted before the dispatch, so an event whose handler throws is included in the
            // record.
            ++consumed;
            dispatch(w, *e);
        }
    } catch (...) {
        // Must be read before finish removes the entry. A null w means the window was forgotten,
        // and order_out would then use a dead object.
        const bool alive = [&] {
            std::lock_guard lock(s.mutex);
            return s.sessions[depth - 1].w != nullptr;
        }();
        finish();
        // Only a failed session takes its window off the screen here; after a normal end that is
        // left to others.
        if (alive) w.order_out();
        throw;
    }
    return finish();
}

void stop_modal() { stop_modal_with_code(modal_response_stop); }

// Marks the innermost session only, and its loop ends once the current handler returns. A second
// call before then replaces the code; outside any session the call does nothing.
void stop_modal_with_code(long code) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.sessions.empty()) return;
    s.sessions.back().stopped = true;
    s.sessions.back().response = code;
}

bool in_modal_session() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return !s.sessions.empty();
}

window* modal_window() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Also null when the innermost session's window has been forgotten, so null does not prove
    // that no session runs; in_modal_session tells that.
    return s.sessions.empty() ? nullptr : s.sessions.back().w;
}

// Records are added as sessions end, so a nested session comes before the one that contains it.
std::vector<session_record> modal_sessions() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.records;
}

// The list is a copy but its pointers own nothing, so they are good only while the windows live.
std::vector<window*> ordered_windows() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.on_screen;
}

// Clears displays, input and records but leaves the session stack alone, because a running
// run_modal_for_window indexes it by depth. Windows are dropped from the order without being
// destroyed.
void reset() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.screens.clear();
    s.failing_captures.clear();
    s.pointer = {};
    s.current_cursor = cursor::arrow();
    s.script.clear();
    s.script_next = 0;
    s.records.clear();
    s.on_screen.clear();
    s.key = nullptr;
}

}  // namespace platform::windows
