/*
 * Runs the delegate's window inside a GTK main loop. open_display must succeed first, since it
 * starts the toolkit and loads the menu style; run_gtk_download_window then blocks until the main
 * queue stops. Pointer and key events go from GTK to the delegate's window model, and a redraw
 * request follows presses, releases and handled keys, so on_draw paints the new state. A custom
 * GLib source runs the dispatch queue on the same thread, and its end is what quits the loop and
 * supplies the exit status.
 */
#include "utilities_app/gtk/gtk_download_window.h"

#include <gtkmm.h>

#include <cmath>
#include <cstdlib>

#include "platform/dispatch.h"
#include "utilities_app/utility_log.h"
#include "utilities_app/window/app_delegate.h"

namespace vlutilities {

namespace pw = platform::windows;
namespace dispatch = velmora::platform::dispatch;

namespace {

// Empty until open_display fills it; being static, the object then lives until the process exits.
std::unique_ptr<Gtk::Main>& toolkit() {
    static std::unique_ptr<Gtk::Main> kit;
    return kit;
}

// The window's one widget: it draws the delegate's views and hands them the
// pointer and keys.
class DownloadArea final : public Gtk::DrawingArea {
public:
    explicit DownloadArea(std::shared_ptr<AppDelegate> delegate) : delegate_(std::move(delegate)) {
        // The parameter has been moved from by now, so the frame is read through the member.
        const pw::rect f = delegate_->downloadWindow().frame();
        set_size_request(static_cast<int>(f.width), static_cast<int>(f.height));
        // A drawing area does not receive button and motion events unless they are asked for here.
        add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK);
        set_can_focus(true);
    }

    GdkEventButton const* pressEvent() const { return press_; }

protected:
    bool on_draw(Cairo::RefPtr<Cairo::Context> const& cr) override {
        delegate_->render(cr->cobj());
        return true;
    }

    bool on_button_press_event(GdkEventButton* e) override {
        // GDK reports a double click as two ordinary presses plus an extra double-press event;
        // dropping the extra one gives the delegate exactly one mouseDown per physical press.
        if (e->type != GDK_BUTTON_PRESS || e->button != 1) return true;
        const pw::point p{e->x, e->y};
        // While the sheet is up, a press over the pop-up goes to mouseDown like any other, so the
        // menu cannot open from beneath it.
        if (!delegate_->sheetShown()) {
            pw::view* hit = delegate_->downloadWindow().content_view().hit_test(p);
            if (auto* popup = dynamic_cast<pw::popup_button*>(hit); popup && popup->enabled()) {
                showMenu(*popup, e);
                return true;
            }
        }
        // GTK owns the event, and the pointer is good only during this callback. It is set just
        // around mouseDown so that the window drag handler, when called from there, can read the
        // button, root position and time.
        press_ = e;
        delegate_->mouseDown(p);
        press_ = nullptr;
        queue_draw();
        return true;
    }

    bool on_button_release_event(GdkEventButton* e) override {
        if (e->button != 1) return true;
        delegate_->mouseUp({e->x, e->y});
        queue_draw();
        return true;
    }

    bool on_motion_notify_event(GdkEventMotion* e) override {
        const auto c = delegate_->cursorAt({e->x, e->y});
        const bool hand = c && c->name == "pointing-hand";
        // The cursor is touched only when the shape changes. Before the widget has a GDK window
        // hand_ stays as it was, so a later motion still applies the change.
        if (hand != hand_ && get_window()) {
            hand_ = hand;
            if (hand)
                get_window()->set_cursor(Gdk::Cursor::create(get_display(), Gdk::HAND2));
            else
                get_window()->set_cursor();
        }
        return true;
    }

private:
    // The pop-up's menu, dark as the window ("region-menu" in the style
    // sheet), with a tick before the chosen item.
    void showMenu(pw::popup_button& popup, GdkEventButton* e) {
        // popup_at_rect returns at once, so the menu has to outlive this call; the member keeps it
        // until the next opening replaces it.
        menu_ = std::make_unique<Gtk::Menu>();
        menu_->get_style_context()->add_class("region-menu");
        menu_->set_reserve_toggle_size(false);  // the tick has a column of its own
        const int chosen = popup.index_of_selected_item();
        int index = 0;
        for (auto const& title : popup.item_titles()) {
            auto* item = Gtk::manage(new Gtk::MenuItem());
            auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
            auto* mark = Gtk::manage(new Gtk::Label(index == chosen ? "\u2713" : ""));
            mark->get_style_context()->add_class("mark");
            mark->set_size_request(22, -1);
            mark->set_xalign(0);
            auto* label = Gtk::manage(new Gtk::Label(title));
            label->set_xalign(0);
            row->pack_start(*mark, Gtk::PACK_SHRINK);
            row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
            item->add(*row);
            if (index == chosen) item->get_style_context()->add_class("chosen");
            // The index is captured by value because the loop goes on counting: activating the
            // third title calls chooseServer(2).
            item->signal_activate().connect([this, index] {
                delegate_->chooseServer(index);
                queue_draw();
            });
            menu_->append(*item);
            ++index;
        }
        menu_->show_all();
        // Under the pop-up, its width.
        const pw::rect r = popup.frame_in_window();
        menu_->set_size_request(static_cast<int>(r.width), -1);
        // The menu's top left corner is anchored to the pop-up's bottom left: a pop-up at 110,310
        // of 200x50 puts the menu at 110,360. The event gives GTK the device and time for its
        // grab.
        menu_->popup_at_rect(get_window(), Gdk::Rectangle(static_cast<int>(r.x), static_cast<int>(r.y),
                                                          static_cast<int>(r.width), static_cast<int>(r.height)),
                             Gdk::GRAVITY_SOUTH_WEST, Gdk::GRAVITY_NORTH_WEST, reinterpret_cast<GdkEvent*>(e));
    }

    std::shared_ptr<AppDelegate> delegate_;
    std::unique_ptr<Gtk::Menu> menu_;
    GdkEventButton const* press_ = nullptr;
    bool hand_ = false;
};

// The region menu in the window's palette: the pop-up's face and border,
// grey text, the heading band under the pointer, an orange tick.
void styleMenus() {
    static const char* css = R"(
        menu.region-menu, .region-menu.menu {
            background-color: #060606;
            border: 2px solid #2E2E2E;
            border-radius: 0;
            padding: 4px 0;
            margin: 0;
        }
        menu.region-menu menuitem {
            color: #9C9C9C;
            background-color: transparent;
            padding: 4px 8px;
            font-family: "DejaVu Sans";
            font-size: 13px;
        }
        menu.region-menu menuitem label { color: #9C9C9C; }
        menu.region-menu menuitem:hover { background-color: #2B2B2B; }
        menu.region-menu menuitem:hover label { color: #C8C8C8; }
        menu.region-menu menuitem label.mark { color: #D47146; font-weight: bold; }
    )";
    // Needs an open display, because the provider is attached to the default screen. From there it
    // reaches menus created later, which are matched by their style class.
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(css);
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// A GLib source that serves the main queue when its next job falls due.
struct QueueSource {
    // Must stay the first member: GLib allocates the whole struct and passes it around as a
    // GSource*. No constructor runs, so the other fields are assigned by hand after g_source_new.
    GSource source;
    DownloadArea* area;
    bool stopped;
};

// Called before the loop sleeps: TRUE means dispatch now, otherwise timeout limits the sleep.
gboolean queue_prepare(GSource*, gint* timeout) {
    const auto due = dispatch::main_queue().next_due();
    const auto now = dispatch::clock::now();
    if (due <= now) {
        *timeout = 0;
        return TRUE;
    }
    // Nothing is scheduled, so -1 sets no time limit; another source or the wake handler has to
    // end the sleep.
    if (due == dispatch::clock::time_point::max()) {
        *timeout = -1;
        return FALSE;
    }
    // Rounded up, so a job 0.4 ms away waits 1 ms instead of spinning on a zero timeout. A job 90
    // s away sleeps 60000 ms first, finds nothing due, and is then measured again.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
    *timeout = static_cast<gint>(std::min<long long>(ms, 60000));
    return FALSE;
}

gboolean queue_check(GSource*) { return dispatch::main_queue().next_due() <= dispatch::clock::now(); }

gboolean queue_dispatch(GSource* source, GSourceFunc, gpointer) {
    auto* s = reinterpret_cast<QueueSource*>(source);
    // A true result is taken as the end of the queue. The flag is kept besides quit() because
    // quit() cannot stop a loop that has not started yet.
    if (dispatch::main_queue().run_for(std::chrono::milliseconds(0))) {
        s->stopped = true;
        Gtk::Main::quit();
        return G_SOURCE_REMOVE;
    }
    s->area->queue_draw();
    return G_SOURCE_CONTINUE;
}

// GLib keeps a pointer to this table, hence the static storage. There is no finalize function, as
// the source only borrows the area.
GSourceFuncs queue_funcs = {queue_prepare, queue_check, queue_dispatch, nullptr, nullptr, nullptr};

}  // namespace

bool open_display() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable set to an empty string counts as unset.
    if ((!x || !*x) && (!wayland || !*wayland)) return false;
    // The program keeps the C locale (its logs and settings); the toolkit
    // must hear so before it starts.
    gtk_disable_setlocale();
    // Unlike gtk_init, this returns false on failure instead of ending the process, so the caller
    // can go on without a window.
    if (!gtk_init_check(nullptr, nullptr)) return false;
    static char name[] = "VLUtilities";
    static char* args[] = {name, nullptr};
    int argc = 1;
    char** argv = args;
    // Already started above: this only sets up gtkmm.
    toolkit() = std::make_unique<Gtk::Main>(argc, argv, true);
    styleMenus();
    return true;
}

// The handlers below capture locals by reference; this holds because the function stays in the
// loop while they are in use and detaches the outside ones before returning.
int run_gtk_download_window(std::shared_ptr<AppDelegate> const& delegate) {
    Gtk::Window window;
    window.set_title("VLUtilities");
    // The title bar is hidden; the heading moves the window.
    window.set_decorated(false);
    window.set_resizable(false);
    window.set_keep_above(true);
    window.set_position(Gtk::WIN_POS_CENTER);
    DownloadArea area(delegate);
    window.add(area);

    ui::HeadingView::windowDragHandler() = [&](pw::window&, pw::mouse_event const&) {
        if (GdkEventButton const* e = area.pressEvent())
            window.begin_move_drag(static_cast<int>(e->button), static_cast<int>(e->x_root),
                                   static_cast<int>(e->y_root), e->time);
    };
    // Returning true keeps GTK from destroying the window, which is still a local here. Hiding it
    // does not end the loop; that is left to the queue.
    window.signal_delete_event().connect([&](GdkEventAny*) {
        window.hide();
        delegate->windowWillClose();
        return true;
    });
    window.signal_key_press_event().connect([&](GdkEventKey* e) {
        std::string key;
        if (e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter) key = "return";
        if (e->keyval == GDK_KEY_Escape) key = "escape";
        // Other keys return false and continue to GTK's own handling.
        if (key.empty()) return false;
        pw::window& target = delegate->sheetShown() ? delegate->failedWindow() : delegate->downloadWindow();
        target.key_down(pw::key_event{key});
        area.queue_draw();
        return true;
    }, false);
    // The earlier callback is chained, not replaced, and put back at the end, since the new one
    // refers to the local area.
    auto previous_change = delegate->on_change;
    delegate->on_change = [&, previous_change] {
        if (previous_change) previous_change();
        area.queue_draw();
    };

    GSource* source = g_source_new(&queue_funcs, sizeof(QueueSource));
    auto* qs = reinterpret_cast<QueueSource*>(source);
    qs->area = &area;
    qs->stopped = false;
    g_source_attach(source, nullptr);
    // g_main_context_wakeup may be called from any thread; it interrupts the sleep so that
    // queue_prepare reads the next due time afresh.
    dispatch::main_queue().set_wake_handler([] { g_main_context_wakeup(nullptr); });

    window.show_all();
    window.present();
    vl_log("Download window shown");
    // The source is already attached while the window is being shown, so the queue may have
    // stopped by now; running the loop then would wait for a quit that has already happened.
    if (!qs->stopped) Gtk::Main::run();

    dispatch::main_queue().set_wake_handler({});
    // Destroying is harmless if the source has already removed itself. The unref drops the
    // reference from g_source_new, which kept qs readable until here.
    g_source_destroy(source);
    g_source_unref(source);
    delegate->on_change = previous_change;
    ui::HeadingView::windowDragHandler() = {};
    return dispatch::main_queue().exit_status();
}

}  // namespace vlutilities
