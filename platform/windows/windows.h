#pragma once

// Native windows without a window system. One model serves the plug-in's
// dialogs (camera chooser, screen colour picker) and the utility
// application's windows: windows hold a tree of views; controls carry a
// target-action callable and may draw through a cell; window descriptions
// build a window by name and connect its outlets and actions to an owner;
// modal sessions are fed by a script of events and fail when the script runs
// out; screens carry pixel content (also loaded from an image file) that the
// colour picker captures; and everything is drawn with Cairo into PNG files.
//
// Coordinates: screens and window frames are global points with y growing
// upwards (the system's convention, main screen's bottom-left at 0, 0); view
// frames are in their superview's coordinates and every view draws with its
// top-left corner at 0, 0 and y growing downwards (views that draw upwards
// flip themselves with draw::flip).
//
// The process-wide state (screens, pointer, cursor, script, modal sessions,
// windows on screen) lives in this shared library, so that a script a host
// installs drives the windows a plug-in opens.

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::windows {

struct point {
    double x = 0;
    double y = 0;
    friend bool operator==(const point&, const point&) = default;
};

struct rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // Edges included.
    bool contains(point p) const { return p.x >= x && p.x <= x + width && p.y >= y && p.y <= y + height; }
    point center() const { return {x + width / 2, y + height / 2}; }
    rect inset(double dx, double dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
    friend bool operator==(const rect&, const rect&) = default;
};

// The system's mouse-in-rectangle test: in an unflipped rectangle (y up) a
// point on the left or top edge is inside, one on the right or bottom edge is
// not; flipped, the left and top (smallest y) edges are inside.
bool mouse_in_rect(point p, const rect& r, bool flipped);

// Straight-alpha colour, channels 0 to 1 in device RGB.
struct color {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 1;

    // 0xRRGGBB, each channel divided by 255 in single precision.
    static color from_rgb(std::uint32_t rgb, float alpha = 1.0f);
    static color white(float w, float alpha = 1.0f) { return {w, w, w, alpha}; }
    friend bool operator==(const color&, const color&) = default;
};

// Any family the font configuration does not know falls back to DejaVu Sans.
struct font {
    std::string family = "DejaVu Sans";
    double size = 13;
    bool bold = false;
};

enum class text_alignment { left, center, right };

// Drawing helpers over Cairo shared by every view.
namespace draw {
void set_color(cairo_t* cr, const color& c);
// Adds a rounded rectangle to the path (radii clamped to half the sides).
void rounded_rect(cairo_t* cr, const rect& r, double rx, double ry);
// Turns the context so that y grows upwards inside a view `height` high.
void flip(cairo_t* cr, double height);
// Height of `text` laid out in a box `width` wide: lines break at line feeds
// and between words that do not fit; each line is the font's line height.
double text_height(const std::string& text, const font& f, double width);
// Width and height of `text` without wrapping.
point text_size(const std::string& text, const font& f);
// Draws `text` into `box` from its top edge, lines broken as text_height
// breaks them, each aligned within the box width.
void text(cairo_t* cr, const std::string& text, const rect& box, const font& f, const color& c,
          text_alignment alignment, bool underline = false);
}  // namespace draw

struct shadow {
    color shadow_color;
    point offset;  // y up, as the layer's own coordinates
    double blur_radius = 0;
};

// What a layer-backed view's layer draws under the view's own drawing.
struct layer {
    std::optional<color> background;
    double corner_radius = 0;
    double border_width = 0;
    color border_color;
    bool masks_to_bounds = false;
    std::optional<struct shadow> shadow;
};

enum class mouse_button { left, right };

struct mouse_event {
    point location;  // in the receiving window, y down
    point global;    // on the screens, y up
    mouse_button button = mouse_button::left;
    int click_count = 1;
};

// A turn of the scroll wheel over the receiving window.
struct scroll_event {
    point location;  // in the receiving window, y down
    point global;    // on the screens, y up
    double delta_y = 0;  // lines; positive toward the top (the wheel turned up)
};

struct key_event {
    // "return", "escape", the arrow keys "up", "down", "left", "right",
    // "home", "end", or the characters without modifiers
    std::string key;
    bool command = false;
    bool shift = false;
    bool caps_lock = false;
};

// Pointer images. An image cursor copies its pixels (8-bit RGBA rows,
// straight alpha); the hot spot is in the image's top-left pixels.
struct cursor {
    std::string name;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    point hot_spot;

    static cursor arrow();
    static cursor pointing_hand();
    static cursor from_rgba(std::string name, int width, int height, const std::uint8_t* rgba, std::size_t row_bytes,
                            point hot_spot);
    friend bool operator==(const cursor&, const cursor&) = default;
};

class window;
class control;

class view {
public:
    explicit view(rect frame = {});
    virtual ~view();
    view(const view&) = delete;
    view& operator=(const view&) = delete;

    const rect& frame() const { return frame_; }
    void set_frame(const rect& frame);
    void set_frame_origin(point origin) { set_frame({origin.x, origin.y, frame_.width, frame_.height}); }
    rect bounds() const { return {0, 0, frame_.width, frame_.height}; }

    // The name the window description gives the view; outlets and scripts
    // find views by it.
    const std::string& identifier() const { return identifier_; }
    void set_identifier(std::string identifier) { identifier_ = std::move(identifier); }

    bool hidden() const { return hidden_; }
    void set_hidden(bool hidden);

    bool wants_layer() const { return layer_.has_value(); }
    void set_wants_layer(bool wants);
    // The view's layer, made on first use.
    struct layer& layer();

    window* owner_window() const;
    view* superview() const { return superview_; }
    const std::vector<std::unique_ptr<view>>& subviews() const { return subviews_; }
    // Adds on top of the existing subviews; returns the view added.
    view* add_subview(std::unique_ptr<view> child);
    template <typename V>
    V* add(std::unique_ptr<V> child) {
        V* raw = child.get();
        add_subview(std::move(child));
        return raw;
    }
    // Depth-first search of this view and its subviews by identifier.
    view* find(std::string_view identifier);
    // The deepest visible view under `p` (this view's coordinates, y down).
    view* hit_test(point p);
    // `p` in the window (y down) into this view's coordinates.
    point convert_from_window(point p) const;
    rect frame_in_window() const;

    // Drawing requests: counted, and drawn at the next render.
    void set_needs_display() { ++display_requests_; }
    int display_requests() const { return display_requests_; }

    // Draws the view's content (not its layer, not its subviews).
    virtual void draw(cairo_t* cr);
    virtual void mouse_down(const mouse_event&) {}
    virtual void mouse_up(const mouse_event&) {}
    virtual void right_mouse_down(const mouse_event&) {}
    // The wheel over this view: passed on to the superview by default.
    virtual void scroll_wheel(const scroll_event& e);
    // A key with its modifiers offered to every view before the window's
    // own handling; true when the view took it.
    virtual bool perform_key_equivalent(const key_event&) { return false; }
    // Called after a window description has built and connected the window.
    virtual void awake_from_nib() {}
    // Builds the view's cursor rectangles (add_cursor_rect); called when the
    // view joins a window and after invalidate_cursor_rects.
    virtual void reset_cursor_rects() {}

    // Rectangles (view coordinates) over which the pointer shows a cursor.
    void add_cursor_rect(const rect& r, const cursor& c);
    void discard_cursor_rects() { cursor_rects_.clear(); }
    void invalidate_cursor_rects();
    const std::vector<std::pair<rect, cursor>>& cursor_rects() const { return cursor_rects_; }
    // Called when the view joins a window and when its frame changes.
    virtual void update_tracking_areas() {}

    // The layer, the content and the subviews, clipped to the frame.
    void render(cairo_t* cr);

private:
    friend class window;
    void attach(window* w);

    rect frame_;
    std::string identifier_;
    bool hidden_ = false;
    std::optional<struct layer> layer_;
    view* superview_ = nullptr;
    window* window_ = nullptr;
    std::vector<std::unique_ptr<view>> subviews_;
    std::vector<std::pair<rect, cursor>> cursor_rects_;
    int display_requests_ = 0;
};

// Draws a control in place of the control's own drawing (the system's cells).
class cell {
public:
    virtual ~cell() = default;
    // `control_view` is null when the cell is drawn on its own.
    virtual void draw_with_frame(cairo_t* cr, const rect& frame, control* control_view) = 0;
};

class control : public view {
public:
    using action_type = std::function<void(control& sender)>;

    explicit control(rect frame = {});

    bool enabled() const { return enabled_; }
    void set_enabled(bool enabled);
    // Pressed: between a mouse-down on the control and the mouse-up.
    bool highlighted() const { return highlighted_; }
    void set_highlighted(bool highlighted);
    const std::string& title() const { return title_; }
    virtual void set_title(std::string title);
    const struct font& font() const { return font_; }
    void set_font(struct font f) { font_ = std::move(f); set_needs_display(); }
    int tag() const { return tag_; }
    void set_tag(int tag) { tag_ = tag; }

    // Target-action: the connected action, run by send_action.
    void set_action(action_type action) { action_ = std::move(action); }
    bool has_action() const { return static_cast<bool>(action_); }
    void send_action();
    // A click by the user: the action, when enabled.
    virtual void perform_click();

    // "return" or "escape": the key that clicks this control in its window.
    const std::string& key_equivalent() const { return key_equivalent_; }
    void set_key_equivalent(std::string key) { key_equivalent_ = std::move(key); }

    cell* control_cell() const { return cell_.get(); }
    void set_cell(std::unique_ptr<cell> c) { cell_ = std::move(c); set_needs_display(); }

    void draw(cairo_t* cr) override;
    void mouse_down(const mouse_event& e) override;
    void mouse_up(const mouse_event& e) override;

protected:
    // Drawing when no cell is set.
    virtual void draw_plain(cairo_t* cr);

private:
    bool enabled_ = true;
    bool highlighted_ = false;
    bool tracking_ = false;
    std::string title_;
    struct font font_;
    int tag_ = 0;
    action_type action_;
    std::string key_equivalent_;
    std::unique_ptr<cell> cell_;
};

class button : public control {
public:
    explicit button(rect frame = {});
    // Check boxes and toggles flip their state on each click.
    bool toggles() const { return toggles_; }
    void set_toggles(bool toggles) { toggles_ = toggles; }
    bool state() const { return state_; }
    void set_state(bool on) { state_ = on; set_needs_display(); }
    void perform_click() override;

protected:
    void draw_plain(cairo_t* cr) override;

private:
    bool toggles_ = false;
    bool state_ = false;
};

class popup_button : public control {
public:
    explicit popup_button(rect frame = {});

    void add_item(std::string title);
    void add_items(const std::vector<std::string>& titles);
    void remove_all_items();
    int number_of_items() const { return static_cast<int>(items_.size()); }
    const std::vector<std::string>& item_titles() const { return items_; }
    // -1 when no item is selected.
    int index_of_selected_item() const { return selected_; }
    int index_of_item_with_title(std::string_view title) const;
    // Selects the first item of that title; a title not offered selects nothing.
    void select_item_with_title(std::string_view title);
    void select_item_at(int index);
    // The selected item's title; "" when none is selected.
    std::string title_of_selected_item() const;

    // The user picks an item from the menu: selects it and sends the action.
    // False (and nothing changes) when the control is disabled or hidden or
    // offers no such item.
    bool choose(std::string_view title);

    // A pop-up adding its first item selects it, as the system's does.
protected:
    void draw_plain(cairo_t* cr) override;

private:
    std::vector<std::string> items_;
    int selected_ = -1;
};

class text_field : public control {
public:
    explicit text_field(rect frame = {});
    const std::string& string_value() const { return title(); }
    void set_string_value(std::string value) { set_title(std::move(value)); }
    bool editable() const { return editable_; }
    void set_editable(bool editable) { editable_ = editable; }
    color text_color = color::from_rgb(0x000000);
    text_alignment alignment = text_alignment::left;
    // Called after the user changed the text.
    std::function<void(text_field&)> text_did_change;
    // The user replaces the text (scripts): only for an editable, enabled field.
    bool type(std::string text);

protected:
    void draw_plain(cairo_t* cr) override;

private:
    bool editable_ = false;
};

enum tracking_option : unsigned {
    tracking_mouse_entered_and_exited = 1u << 0,
    tracking_mouse_moved = 1u << 1,
    tracking_cursor_update = 1u << 2,
    tracking_active_always = 1u << 3,
};

// Style bits of a window.
enum window_style : unsigned {
    style_borderless = 0,
    style_titled = 1u << 0,
    style_closable = 1u << 1,
};

class window {
public:
    // `content_rect` in global points, y up.
    explicit window(rect content_rect, unsigned style_mask = style_titled | style_closable);
    virtual ~window();
    window(const window&) = delete;
    window& operator=(const window&) = delete;

    const rect& frame() const { return frame_; }
    void set_frame(const rect& frame);
    unsigned style_mask() const { return style_mask_; }
    void set_style_mask(unsigned style_mask) { style_mask_ = style_mask; }
    const std::string& title() const { return title_; }
    void set_title(std::string title) { title_ = std::move(title); }

    view& content_view() { return *content_; }
    void set_content_view(std::unique_ptr<view> content);
    view* find(std::string_view identifier) { return content_->find(identifier); }

    color background_color = color::from_rgb(0xECECEC);
    bool opaque = true;
    bool accepts_mouse_moved_events = false;
    bool ignores_mouse_events = false;

    // On screen: order_front and make_key_and_order_front show the window on
    // top of the others; order_out takes it off the screens.
    bool visible() const;
    bool is_key() const;
    void order_front();
    void make_key_and_order_front();
    void order_out();
    // Moves the window to the middle of the main screen.
    void center();
    // Draws now (counted).
    void display() { ++displays_; }
    int displays() const { return displays_; }

    // The close button (or its key): asks `should_close`, then closes.
    void perform_close();
    // Takes the window off the screens and runs `will_close`.
    void close();
    std::function<bool(window&)> should_close;
    std::function<void(window&)> will_close;

    // Tracking areas in the window's coordinates (y down); each reports to
    // this window. Returns the area's number.
    int add_tracking_area(const rect& area, unsigned options);
    void remove_tracking_area(int id);
    struct tracking_area {
        int id;
        rect area;
        unsigned options;
    };
    const std::vector<tracking_area>& tracking_areas() const { return tracking_areas_; }

    // The window's cursor, shown while the pointer is over it (null: arrow).
    // The window does not own it.
    void set_cursor(const cursor* c) { cursor_ = c; }
    const cursor* window_cursor() const { return cursor_; }

    // The cursor of the topmost cursor rectangle under `local` (window
    // coordinates), if any view has one there.
    std::optional<cursor> cursor_at(point local);

    // Events. The defaults send mouse presses to the view under the pointer;
    // keys go to every view's perform_key_equivalent, then return and escape
    // click the control with that key equivalent.
    virtual void mouse_down(const mouse_event& e);
    virtual void mouse_up(const mouse_event& e);
    virtual void right_mouse_down(const mouse_event& e);
    // The default sends it to the view under the pointer.
    virtual void scroll_wheel(const scroll_event& e);
    virtual void mouse_moved(const mouse_event&) {}
    virtual void mouse_entered(const mouse_event&) {}
    virtual void mouse_exited(const mouse_event&) {}
    virtual void cursor_update(const mouse_event&) {}
    virtual void key_down(const key_event& e);

    // Global point (y up) into window coordinates (y down) and back.
    point from_screen(point global) const;
    point to_screen(point local) const;

    // Background, then the content view, at one pixel per point.
    void render(cairo_t* cr);
    // Writes the window as a PNG file; throws std::runtime_error on failure.
    void write_png(const std::string& path);

private:
    rect frame_;
    unsigned style_mask_;
    std::string title_;
    std::unique_ptr<view> content_;
    std::vector<tracking_area> tracking_areas_;
    int next_tracking_area_ = 1;
    const cursor* cursor_ = nullptr;
    view* pressed_view_ = nullptr;
    int displays_ = 0;
};

// ---- Window descriptions ---------------------------------------------------

// Builds a window by name and connects it to its owner: outlet names to
// views, views to the owner's actions by selector.
struct window_description {
    std::string name;
    std::function<std::unique_ptr<window>()> build;
    // outlet name -> view identifier ("" connects the window itself)
    std::vector<std::pair<std::string, std::string>> outlets;
    // view identifier -> action selector
    std::vector<std::pair<std::string, std::string>> actions;
};

class description_owner {
public:
    virtual ~description_owner() = default;
    // `v` is null for the window outlet. False refuses the connection.
    virtual bool connect_outlet(std::string_view outlet, window& w, view* v) = 0;
    // The owner's action for a selector; empty when it has none.
    virtual control::action_type action_for(std::string_view selector) = 0;
    // After every view has woken.
    virtual void awake_from_nib() {}
};

// A set of window descriptions (a bundle's resources).
class description_bundle {
public:
    void add(window_description description);
    void remove(std::string_view name);
    const window_description* find(std::string_view name) const;

    // Builds the described window and connects it to `owner`: every outlet,
    // every action (a control without the named view or an owner without the
    // action is a failure), then awake_from_nib on each view, depth first, and
    // on the owner. Null when the bundle holds no such description or a
    // connection fails.
    std::unique_ptr<window> load(std::string_view name, description_owner& owner) const;

private:
    std::vector<window_description> descriptions_;
};

// ---- Screens ---------------------------------------------------------------

// One display: its frame in global points (y up), its pixels per point and
// its pixel content, rows from the top, red, green, blue 0 to 1 as the
// display reports them.
struct screen {
    std::uint32_t display_id = 0;
    rect frame;
    double scale = 1;
    int pixel_width = 0;
    int pixel_height = 0;
    std::vector<float> rgb;

    // A screen of one colour; pixel size = frame size x scale.
    static screen filled(std::uint32_t display_id, const rect& frame, double scale, const color& c);
    // A screen whose content is the image file (8- or 16-bit PNG or TIFF,
    // float TIFF or OpenEXR; float values clamped to 0..1, since a display
    // shows nothing beyond). Its frame has the image's size divided by
    // `scale`, placed at `origin`. Throws std::runtime_error when the file
    // cannot be read.
    static screen from_image_file(std::uint32_t display_id, const std::string& path, point origin, double scale);

    color pixel(int x, int y) const;
    void set_pixel(int x, int y, const color& c);
};

// A captured rectangle of a display: its pixels, rows from the top.
struct captured_image {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;
    color pixel(int x, int y) const;
};

// The displays in the system's order (the first is the main screen).
void set_screens(std::vector<screen> screens);
void add_screen(screen s);
void remove_screen(std::uint32_t display_id);
std::vector<screen> screens();
std::optional<screen> find_screen(std::uint32_t display_id);

// Captures the rectangle `r` of a display, in that display's top-left
// coordinates (points): the pixels it covers at the display's scale, clipped
// to the display. Empty when the display does not exist, the rectangle lies
// outside it, or a failure is injected for the display.
std::optional<captured_image> capture_display_rect(std::uint32_t display_id, const rect& r);
void set_capture_fails(std::uint32_t display_id, bool fails);

// The pointer, in global points (y up). Setting it sends no events.
point mouse_location();
void set_mouse_location(point p);

// The cursor shown now.
void set_current_cursor(const cursor& c);
cursor current_cursor();

// Draws one display as it looks: its pixels, the windows on it bottom to
// top, and the cursor at the pointer when the pointer is on it. Throws
// std::runtime_error when the display does not exist or the file cannot be
// written.
void write_screen_png(std::uint32_t display_id, const std::string& path);

// ---- Modal sessions and their script ---------------------------------------

inline constexpr long modal_response_stop = -1000;
inline constexpr long modal_response_abort = -1001;

// One scripted user action. Targets are view identifiers in the window of the
// running modal session; pointer positions are global (y up).
struct scripted_event {
    enum class kind {
        move_pointer,   // to `where`: entered, moved and exited reach the window's tracking areas
        mouse_down,     // at the pointer, or first moves to the middle of `target`
        mouse_up,
        click,          // mouse_down then mouse_up
        right_click,
        scroll_wheel,   // `delta` lines at the pointer, positive toward the top
        choose_item,    // picks `text` from the pop-up `target`
        key,            // `text` is the key, `modifiers` its modifier keys
        type_text,      // replaces the text of the field `target`
        close_window,   // the window's close button
        snapshot,       // writes the window to the PNG file `text`
        screen_snapshot,  // writes the display under the pointer to `text`
        call,           // runs `fn` (tests look inside a running session)
    };
    kind what = kind::click;
    point where;
    std::string target;
    std::string text;
    mouse_button button = mouse_button::left;
    double delta = 0;
    key_event modifiers;
    std::function<void()> fn;

    static scripted_event move_to(point global);
    static scripted_event press(std::string target = {});
    static scripted_event release();
    static scripted_event click(std::string target = {});
    static scripted_event right_click();
    static scripted_event wheel(double lines);
    static scripted_event choose(std::string target, std::string title);
    static scripted_event key(std::string key);
    static scripted_event key(key_event key);
    static scripted_event type(std::string target, std::string text);
    static scripted_event close();
    static scripted_event snapshot(std::string path);
    static scripted_event screen_snapshot(std::string path);
    static scripted_event call(std::function<void()> fn);
};

// A script in text form, one event a line ('#' starts a comment):
//   move X Y | press [TARGET] | release | click [TARGET] | right-click |
//   wheel up|down [LINES] | choose TARGET TITLE... | key [cmd+][shift+][caps+]KEY |
//   type TARGET TEXT... | close | snapshot FILE | screen-snapshot FILE
// (LINES a positive number, 1 when left out).
// Throws std::invalid_argument naming the line for anything else.
std::vector<scripted_event> parse_script(std::string_view text);

// Appends events to the script that modal sessions consume.
void post_events(std::vector<scripted_event> events);
std::size_t pending_events();
void clear_events();

// Thrown when a modal session needs an event and the script has none left:
// a real session would wait for the user forever.
class script_exhausted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs a modal session for `w`: shows it as key window (a tracking area
// with cursor updates under the pointer gets one) and hands it scripted
// events until stop_modal or stop_modal_with_code; returns the response.
// Throws script_exhausted when the script runs dry, std::runtime_error when
// an event cannot be carried out (unknown target, no such item), and
// whatever an action throws; the session is ended in every case.
long run_modal_for_window(window& w);
void stop_modal();
void stop_modal_with_code(long code);
bool in_modal_session();
window* modal_window();

// Every session run so far, oldest first.
struct session_record {
    std::string title;
    long response = 0;
    std::size_t events = 0;
};
std::vector<session_record> modal_sessions();

// Windows on screen, bottom to top.
std::vector<window*> ordered_windows();

// Back to no screens, pointer at 0, 0, arrow cursor, empty script, no
// recorded sessions, no injected failures (tests).
void reset();

}  // namespace platform::windows
