/*
 * Drives the window model with scripted events and checks what comes of them: modal results,
 * control state, callbacks, captures and drawn pixels. A typical test builds a window, posts
 * events and runs a modal session, which takes events from one shared queue until an action stops
 * it or an exception ends it. Queue, screens, pointer and session records are process-wide, so the
 * fixture resets them around each test. Global coordinates run upwards while those inside a window
 * run downwards from its top, and many expected values depend on that flip.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/windows/windows.h"

namespace pw = platform::windows;
using ev = pw::scripted_event;

namespace {

std::filesystem::path out_dir() {
    auto d = std::filesystem::path(VELMORA_BINARY_DIR) / "test-out" / "windows";
    std::filesystem::create_directories(d);
    return d;
}

// Gives each test one screen, number 1, of 400 x 300 points at scale 1 with its corner at the
// global origin. Its 0.3 grey reads back from an 8-bit image as 77 (0.3 x 255 = 76.5, rounded).
class WindowModel : public ::testing::Test {
protected:
    void SetUp() override {
        pw::reset();
        pw::add_screen(pw::screen::filled(1, {0, 0, 400, 300}, 1, pw::color::white(0.3f)));
    }
    void TearDown() override { pw::reset(); }
};

// A window with OK and Cancel buttons and a pop-up, each stopping or logging.
struct Dialog {
    // Global frame: the top edge is at y 50 + 120 = 170, so a global point (x, y) is (x - 50, 170
    // - y) in the window. The control frames below are already in window coordinates.
    pw::window w{{50, 50, 240, 120}};
    // The window's view tree owns the controls, so these pointers last as long as w and must not
    // be deleted.
    pw::button* ok;
    pw::button* cancel;
    pw::popup_button* popup;
    std::vector<std::string> log;

    Dialog() {
        w.set_title("Dialog");
        ok = w.content_view().add(std::make_unique<pw::button>(pw::rect{140, 80, 80, 24}));
        ok->set_identifier("ok");
        ok->set_title("OK");
        ok->set_key_equivalent("return");
        ok->set_action([](pw::control&) { pw::stop_modal_with_code(1); });
        cancel = w.content_view().add(std::make_unique<pw::button>(pw::rect{40, 80, 80, 24}));
        cancel->set_identifier("cancel");
        cancel->set_title("Cancel");
        cancel->set_key_equivalent("escape");
        cancel->set_action([](pw::control&) { pw::stop_modal_with_code(0); });
        popup = w.content_view().add(std::make_unique<pw::popup_button>(pw::rect{20, 20, 200, 26}));
        popup->set_identifier("popup");
        popup->add_items({"Alpha", "Beta", "Gamma"});
        // Captures this, so the Dialog must stay at its address for as long as the pop-up can send
        // its action.
        popup->set_action([this](pw::control& c) { log.push_back(static_cast<pw::popup_button&>(c).title_of_selected_item()); });
    }
};

}  // namespace

TEST_F(WindowModel, SessionFailsWhenTheScriptRunsOut) {
    Dialog d;
    // Choosing an item sends the pop-up's action, which logs but stops nothing, so the session
    // asks for a second event and finds none.
    pw::post_events({ev::choose("popup", "Beta")});
    EXPECT_THROW(pw::run_modal_for_window(d.w), pw::script_exhausted);
    EXPECT_FALSE(pw::in_modal_session());
    EXPECT_FALSE(d.w.visible());
    EXPECT_EQ(d.log, std::vector<std::string>{"Beta"});
    // A session that ends by an exception still leaves a record, with the one event it took.
    ASSERT_EQ(pw::modal_sessions().size(), 1u);
    EXPECT_EQ(pw::modal_sessions()[0].events, 1u);
}

TEST_F(WindowModel, ButtonsEndTheSessionWithTheirCodes) {
    struct Case {
        std::vector<ev> script;
        // The code passed to stop_modal_with_code comes back as the result of
        // run_modal_for_window.
        long response;
        std::size_t consumed;
    };
    // The keys work through the key equivalents set in Dialog. In the last case the release lands
    // at global (0, 0), outside the button, so mouse_up clears the highlight without a click, and
    // it takes the fourth event to end the session.
    const std::vector<Case> cases = {
        {{ev::click("ok")}, 1, 1},
        {{ev::click("cancel")}, 0, 1},
        {{ev::key("return")}, 1, 1},
        {{ev::key("escape")}, 0, 1},
        // Released away from the button: no click, the session goes on.
        {{ev::press("ok"), ev::move_to({0, 0}), ev::release(), ev::click("cancel")}, 0, 4},
    };
    for (const auto& c : cases) {
        Dialog d;
        // An earlier case that failed could leave events behind, which this case would then take
        // first.
        pw::clear_events();
        pw::post_events(c.script);
        EXPECT_EQ(pw::run_modal_for_window(d.w), c.response);
        EXPECT_EQ(pw::modal_sessions().back().events, c.consumed);
        EXPECT_EQ(pw::pending_events(), 0u);
    }
}

TEST_F(WindowModel, DisabledAndHiddenControlsTakeNoClicks) {
    Dialog d;
    d.ok->set_enabled(false);
    d.popup->set_enabled(false);
    // Starts true so that the later check for false also proves that the scripted call ran.
    bool highlighted = true;
    // All six events are taken without any effect: a disabled control ignores the click, the
    // press, its key equivalent and the choice. Nothing stops the session, so it ends when the
    // script runs out.
    pw::post_events({ev::click("ok"), ev::press("ok"), ev::call([&] { highlighted = d.ok->highlighted(); }),
                     ev::release(), ev::key("return"), ev::choose("popup", "Gamma")});
    EXPECT_THROW(pw::run_modal_for_window(d.w), pw::script_exhausted);
    EXPECT_FALSE(highlighted);
    EXPECT_EQ(d.popup->title_of_selected_item(), "Alpha");
    EXPECT_TRUE(d.log.empty());

    // A second dialog, because hiding is tested on an enabled button: here the session must throw
    // instead of returning the button's code 1.
    Dialog h;
    h.ok->set_hidden(true);
    pw::post_events({ev::click("ok")});
    EXPECT_THROW(pw::run_modal_for_window(h.w), std::runtime_error);
}

TEST_F(WindowModel, PressHighlightsUntilRelease) {
    Dialog d;
    std::vector<bool> seen;
    // Runs from inside the session through a call event, the way to read state between two events
    // while run_modal_for_window has not yet returned.
    const auto look = [&] { seen.push_back(d.ok->highlighted()); };
    // The first look comes before the press and the second between press and release, hence false,
    // then true. The release is still over the button, so it also clicks and ends the session with
    // 1.
    pw::post_events({ev::call(look), ev::press("ok"), ev::call(look), ev::release()});
    EXPECT_EQ(pw::run_modal_for_window(d.w), 1);
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    EXPECT_FALSE(d.ok->highlighted());
}

TEST_F(WindowModel, PopUpsSelectAndReportChoices) {
    pw::popup_button p;
    EXPECT_EQ(p.index_of_selected_item(), -1);
    p.add_item("One");
    EXPECT_EQ(p.title_of_selected_item(), "One");  // the first item added is selected
    p.add_items({"Two", "Two", "Three"});
    p.select_item_with_title("Two");
    // With two items of the same title the first one wins: index 1, not 2.
    EXPECT_EQ(p.index_of_selected_item(), 1);
    // An unknown title clears the selection instead of keeping the old one.
    p.select_item_with_title("Missing");
    EXPECT_EQ(p.index_of_selected_item(), -1);
    EXPECT_EQ(p.title_of_selected_item(), "");
    EXPECT_FALSE(p.choose("Missing"));
    p.remove_all_items();
    EXPECT_EQ(p.number_of_items(), 0);

    Dialog d;
    // The first choice is carried out and logged before the second one fails, so events that
    // precede a bad one keep their effect.
    pw::post_events({ev::choose("popup", "Gamma"), ev::choose("popup", "Nothing")});
    EXPECT_THROW(pw::run_modal_for_window(d.w), std::runtime_error);
    EXPECT_EQ(d.log, std::vector<std::string>{"Gamma"});
    // The exception may leave events in the queue, and the next session must start from its own.
    pw::clear_events();
    pw::post_events({ev::click("nowhere")});
    EXPECT_THROW(pw::run_modal_for_window(d.w), std::runtime_error);
}

TEST_F(WindowModel, CloseButtonAsksTheWindowFirst) {
    Dialog d;
    int asked = 0;
    // Refuses the first request (1 > 1 is false) and agrees to the second (2 > 1), so the window
    // has to survive one close event before it goes.
    d.w.should_close = [&](pw::window&) { return ++asked > 1; };
    // Closing does not end the session by itself here: this callback supplies the response, 5.
    d.w.will_close = [](pw::window&) { pw::stop_modal_with_code(5); };
    pw::post_events({ev::close(), ev::close()});
    EXPECT_EQ(pw::run_modal_for_window(d.w), 5);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(d.w.visible());

    // Without a close button the request does nothing.
    pw::window plain({0, 0, 50, 50}, pw::style_titled);
    // Only a change to true would show that the close went through, since perform_close returns
    // nothing that is checked.
    bool closed = false;
    plain.will_close = [&](pw::window&) { closed = true; };
    plain.perform_close();
    EXPECT_FALSE(closed);
}

TEST_F(WindowModel, NestedSessionsTakeTheEventsInOrder) {
    Dialog outer, inner;
    inner.w.set_title("Inner");
    long inner_response = -1;
    // Starts the inner session from within an action of the outer one, so the outer run is
    // suspended in the middle of its first event until the inner run returns.
    outer.popup->set_action([&](pw::control&) { inner_response = pw::run_modal_for_window(inner.w); });
    // Both dialogs have a "cancel" and an "ok". The outer session takes the choice, the inner one
    // takes "cancel" and returns 0, and the outer one resumes with "ok" and returns 1.
    pw::post_events({ev::choose("popup", "Beta"), ev::click("cancel"), ev::click("ok")});
    EXPECT_EQ(pw::run_modal_for_window(outer.w), 1);
    EXPECT_EQ(inner_response, 0);
    const auto sessions = pw::modal_sessions();
    ASSERT_EQ(sessions.size(), 2u);
    // Records are added as sessions end, so the inner session comes before the outer one that
    // started it.
    EXPECT_EQ(sessions[0].title, "Inner");
    EXPECT_EQ(sessions[1].title, "Dialog");
}

TEST_F(WindowModel, TrackingAreasReportEnteringMovingAndLeaving) {
    // Logs each callback with its window position, cut to whole numbers, so that one list checks
    // both the order of the calls and the coordinates they carry.
    struct Tracker : pw::window {
        using pw::window::window;
        std::vector<std::string> log;
        void mouse_entered(const pw::mouse_event& e) override { log.push_back("entered " + pos(e)); }
        void mouse_exited(const pw::mouse_event& e) override { log.push_back("exited " + pos(e)); }
        void mouse_moved(const pw::mouse_event& e) override { log.push_back("moved " + pos(e)); }
        void cursor_update(const pw::mouse_event&) override { log.push_back("cursor"); }
        void right_mouse_down(const pw::mouse_event&) override { pw::stop_modal(); }
        static std::string pos(const pw::mouse_event& e) {
            return std::to_string(static_cast<int>(e.location.x)) + "," + std::to_string(static_cast<int>(e.location.y));
        }
    };
    Tracker t({100, 100, 100, 50}, pw::style_borderless);
    // The area is in window coordinates and covers the whole 100 x 50 window.
    t.add_tracking_area({0, 0, 100, 50}, pw::tracking_mouse_entered_and_exited | pw::tracking_mouse_moved |
                                             pw::tracking_cursor_update);
    // The window's left edge is at x 100 and its top at y 150, so (150, 120) becomes (50, 30) and
    // (160, 140) becomes (60, 10). The move that enters the area reports the cursor update and the
    // entering but no movement. The right click reaches the window even though the pointer has
    // left it, and ends the session.
    pw::post_events({ev::move_to({150, 120}), ev::move_to({160, 140}), ev::move_to({50, 50}), ev::right_click()});
    EXPECT_EQ(pw::run_modal_for_window(t), pw::modal_response_stop);
    // Window coordinates run downwards from the window's top (global y 150).
    EXPECT_EQ(t.log, (std::vector<std::string>{"cursor", "entered 50,30", "moved 60,10", "exited -50,100"}));
    // The pointer is kept in global coordinates, unlike the positions in the log.
    EXPECT_EQ(pw::mouse_location(), (pw::point{50, 50}));
}

TEST_F(WindowModel, MouseInRectFollowsTheSystemsEdgeRule) {
    // Spans x 10 to 40 and y 20 to 60.
    const pw::rect r{10, 20, 30, 40};
    struct Case {
        pw::point p;
        bool flipped;
        bool inside;
    };
    // The left edge counts as inside and the right edge as outside. Unflipped, the low y edge (20)
    // is outside and the high one (60) inside; flipped, it is the other way round, so rectangles
    // that share an edge never both claim a point on it.
    const Case cases[] = {
        {{10, 30}, false, true},  {{40, 30}, false, false}, {{20, 20}, false, false}, {{20, 60}, false, true},
        {{10, 20}, true, true},   {{20, 60}, true, false},  {{39.9, 59.9}, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pw::mouse_in_rect(c.p, r, c.flipped), c.inside) << c.p.x << "," << c.p.y << " flipped " << c.flipped;
}

TEST_F(WindowModel, CapturesCoverThePixelsOfTheRectangleAtTheDisplaysScale) {
    // 20 x 10 points at scale 2 make 40 x 20 pixels. The screen starts at global x 400, while the
    // captures below use coordinates that start at the display's own corner.
    pw::screen s = pw::screen::filled(2, {400, 0, 20, 10}, 2, pw::color{0, 0, 0, 1});
    // Each pixel holds its own column in red and its row in green, in hundredths, so a captured
    // colour tells where it came from.
    for (int y = 0; y < s.pixel_height; ++y)
        for (int x = 0; x < s.pixel_width; ++x) s.set_pixel(x, y, {x / 100.0f, y / 100.0f, 0.5f, 1});
    pw::add_screen(s);
    // Doubled, the rectangle starts at pixel (6, 2) and is 10 x 10. Its first pixel has red 0.06
    // and its last lies in row 2 + 9 = 11, giving green 0.11, which also shows that y is counted
    // from the top row.
    const auto c = pw::capture_display_rect(2, {3, 1, 5, 5});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->width, 10);
    EXPECT_EQ(c->height, 10);
    EXPECT_FLOAT_EQ(c->pixel(0, 0).red, 0.06f);
    EXPECT_FLOAT_EQ(c->pixel(9, 9).green, 0.11f);
    // Clipped at the display's edge.
    const auto edge = pw::capture_display_rect(2, {18, -2, 5, 5});
    ASSERT_TRUE(edge);
    // Of x 18 to 23 only 18 to 20 is on the display, 2 points or 4 pixels; of y -2 to 3 only 0 to
    // 3, which is 6 pixels.
    EXPECT_EQ(edge->width, 4);
    EXPECT_EQ(edge->height, 6);
    EXPECT_FALSE(pw::capture_display_rect(2, {30, 0, 5, 5}));  // outside
    EXPECT_FALSE(pw::capture_display_rect(0, {0, 0, 5, 5}));   // no such display
    // The same rectangle succeeded above, so an empty result can come only from this switch.
    pw::set_capture_fails(2, true);
    EXPECT_FALSE(pw::capture_display_rect(2, {3, 1, 5, 5}));
}

TEST_F(WindowModel, ScreensLoadFromImageFiles) {
    // 8-bit and 16-bit PNG and float OpenEXR, with values from the file's bytes.
    const auto dir = out_dir();
    cv::Mat m8(2, 3, CV_8UC3, cv::Scalar(10, 20, 30));  // blue, green, red
    // OpenCV indexes by row, then column, so this is the pixel read below as (2, 1), in the order
    // blue, green, red.
    m8.at<cv::Vec3b>(1, 2) = cv::Vec3b(255, 128, 0);
    cv::imwrite((dir / "screen8.png").string(), m8);
    cv::Mat m16(2, 3, CV_16UC4, cv::Scalar(0, 32768, 65535, 65535));
    cv::imwrite((dir / "screen16.png").string(), m16);
    // The blue and red values lie outside 0 to 1 on purpose, to show the clamping at both ends.
    cv::Mat mf(2, 3, CV_32FC3, cv::Scalar(-0.5, 0.25, 4.0));
    ::setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 1);
    // OpenCV keeps its OpenEXR support off unless the variable set above turns it on. The check
    // stops the test here because the load further down needs the file.
    ASSERT_TRUE(cv::imwrite((dir / "screenf.exr").string(), mf));

    const auto s8 = pw::screen::from_image_file(3, (dir / "screen8.png").string(), {0, 300}, 1);
    EXPECT_EQ(s8.frame, (pw::rect{0, 300, 3, 2}));
    EXPECT_FLOAT_EQ(s8.pixel(0, 0).red, 30 / 255.0f);
    EXPECT_FLOAT_EQ(s8.pixel(0, 0).blue, 10 / 255.0f);
    EXPECT_FLOAT_EQ(s8.pixel(2, 1).red, 0.0f);
    EXPECT_FLOAT_EQ(s8.pixel(2, 1).green, 128 / 255.0f);
    const auto s16 = pw::screen::from_image_file(4, (dir / "screen16.png").string(), {0, 0}, 2);
    // Three by two pixels at scale 2 give a frame of 1.5 x 1 points; fractions are kept.
    EXPECT_EQ(s16.frame, (pw::rect{0, 0, 1.5, 1}));
    EXPECT_FLOAT_EQ(s16.pixel(1, 1).red, 1.0f);
    EXPECT_FLOAT_EQ(s16.pixel(1, 1).green, 32768 / 65535.0f);
    const auto sf = pw::screen::from_image_file(5, (dir / "screenf.exr").string(), {0, 0}, 1);
    EXPECT_FLOAT_EQ(sf.pixel(0, 0).red, 1.0f);  // clamped
    EXPECT_FLOAT_EQ(sf.pixel(0, 0).green, 0.25f);
    EXPECT_FLOAT_EQ(sf.pixel(0, 0).blue, 0.0f);
    EXPECT_THROW(pw::screen::from_image_file(6, (dir / "missing.png").string(), {0, 0}, 1), std::runtime_error);
}

TEST_F(WindowModel, DescriptionsConnectOutletsAndActionsThenWake) {
    // Writes to the same log as the owner, so the order of the wake-up calls can be compared.
    struct Woken : pw::button {
        std::vector<std::string>* log;
        explicit Woken(std::vector<std::string>* l) : log(l) {}
        void awake_from_nib() override { log->push_back("view " + identifier()); }
    };
    std::vector<std::string> log;
    pw::description_bundle bundle;
    // The build function makes a new window for each load. Outlets pair an owner's name with a
    // view's identifier, and actions pair an identifier with a selector.
    bundle.add({"Panel",
                [&log] {
                    auto w = std::make_unique<pw::window>(pw::rect{0, 0, 100, 60});
                    auto* b = w->content_view().add(std::make_unique<Woken>(&log));
                    b->set_identifier("go");
                    return w;
                },
                {{"window", ""}, {"go_button", "go"}},
                {{"go", "go_pressed:"}}});
    // Receives the connections of a load. The pointers it stores are not owned and end with the
    // window that load returns.
    struct Owner : pw::description_owner {
        std::vector<std::string>* log;
        pw::window* window = nullptr;
        pw::view* go = nullptr;
        bool connect_outlet(std::string_view outlet, pw::window& w, pw::view* v) override {
            if (outlet == "window") window = &w;
            else if (outlet == "go_button") go = v;
            else return false;
            return true;
        }
        pw::control::action_type action_for(std::string_view selector) override {
            // An empty action is how the owner says that it has no such selector.
            if (selector != "go_pressed:") return {};
            return [this](pw::control&) { log->push_back("go pressed"); };
        }
        void awake_from_nib() override { log->push_back("owner"); }
    };
    Owner owner;
    owner.log = &log;
    auto w = bundle.load("Panel", owner);
    ASSERT_TRUE(w);
    EXPECT_EQ(owner.window, w.get());
    ASSERT_EQ(owner.go, w->find("go"));
    // The cast holds because "go" is a Woken, which derives from button. The click shows that the
    // owner's action was attached to it.
    static_cast<pw::control*>(owner.go)->perform_click();
    // Views wake before the owner, so an owner can count on finished views when its own turn
    // comes.
    EXPECT_EQ(log, (std::vector<std::string>{"view go", "owner", "go pressed"}));

    // A new owner with null pointers, so the last check can tell that no outlet was connected.
    Owner other;
    other.log = &log;
    EXPECT_FALSE(bundle.load("Missing", other));
    // An action the owner lacks fails the load before any outlet is made.
    bundle.add({"Broken", bundle.find("Panel")->build, {{"window", ""}}, {{"go", "stop:"}}});
    EXPECT_FALSE(bundle.load("Broken", other));
    EXPECT_EQ(other.window, nullptr);
}

TEST_F(WindowModel, ScriptsReadFromText) {
    const auto events = pw::parse_script(
        "# a chooser session\n"
        "move 10 20.5\n"
        "choose model_popup \"FX6 (Full Frame)\"\n"
        "press ok_button\n"
        "release\n"
        "click\n"
        "right-click\n"
        "key escape\n"
        "type name  Some text \n"
        "close\n"
        "snapshot /tmp/a.png\n"
        "screen-snapshot /tmp/b.png\n");
    using k = ev::kind;
    const std::vector<k> kinds = {k::move_pointer, k::choose_item, k::mouse_down, k::mouse_up, k::click,      k::right_click,
                                  k::key,          k::type_text,   k::close_window, k::snapshot, k::screen_snapshot};
    // Twelve lines give eleven events, since the comment line yields none. The assert guards the
    // indexing below.
    ASSERT_EQ(events.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(events[i].what, kinds[i]) << i;
    EXPECT_EQ(events[0].where, (pw::point{10, 20.5}));
    EXPECT_EQ(events[1].target, "model_popup");
    // The quotes hold the title together across its spaces and are not part of the text.
    EXPECT_EQ(events[1].text, "FX6 (Full Frame)");
    EXPECT_EQ(events[2].target, "ok_button");
    // Spaces at both ends are dropped, those between the words stay.
    EXPECT_EQ(events[7].text, "Some text");
    // Covers missing and surplus words, an unknown command, a wrong direction and wheel amounts
    // that are not positive numbers.
    for (const char* bad : {"move 1", "move a b", "choose popup", "wiggle", "release now", "key", "wheel",
                            "wheel left 2", "wheel down 0", "wheel up -1", "wheel down x", "wheel down 2 3"}) {
        try {
            // A valid line comes first, so the message must count lines from 1 and name the
            // second.
            pw::parse_script(std::string("click\n") + bad);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
        }
    }
}

TEST_F(WindowModel, TextHeightCountsBrokenLines) {
    const pw::font f{"DejaVu Sans", 13, false};
    const double one = pw::draw::text_height("Camera", f, 10000);
    EXPECT_GT(one, 13);
    EXPECT_LT(one, 20);
    // A line feed breaks the text even where the width would hold it all, and lines add up with no
    // extra space between them.
    EXPECT_DOUBLE_EQ(pw::draw::text_height("Download the full\nCamera Pack?", f, 10000), 2 * one);
    // At width 40 no two of these words fit on one line, so four words take four lines.
    EXPECT_DOUBLE_EQ(pw::draw::text_height("one two three four", f, 40), 4 * one);
    EXPECT_GT(pw::draw::text_size("wide text", f).x, pw::draw::text_size("wide", f).x);
}

TEST_F(WindowModel, WindowsAndScreensDrawToPng) {
    Dialog d;
    d.w.background_color = pw::color::from_rgb(0x204060);
    auto* swatch = d.w.content_view().add(std::make_unique<pw::view>(pw::rect{20, 60, 20, 20}));
    swatch->layer().background = pw::color::from_rgb(0xFF0000);
    swatch->layer().corner_radius = 5;
    d.ok->set_highlighted(true);
    const auto path = (out_dir() / "dialog.png").string();
    d.w.write_png(path);
    const cv::Mat m = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_EQ(m.cols, 240);
    ASSERT_EQ(m.rows, 120);
    // Read as row, column and in the order blue, green, red, so 0x204060 appears with its bytes
    // reversed.
    EXPECT_EQ(m.at<cv::Vec3b>(2, 2), cv::Vec3b(0x60, 0x40, 0x20));
    // The middle of the swatch, which starts at (20, 60) and is 20 wide and high.
    EXPECT_EQ(m.at<cv::Vec3b>(70, 30), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(m.at<cv::Vec3b>(60, 20), cv::Vec3b(0x60, 0x40, 0x20));  // the rounded corner leaves the background

    // The screen shows the window where its frame puts it (global y up) and
    // the cursor at the pointer.
    d.w.order_front();
    pw::set_mouse_location({300, 200});
    const auto screen_path = (out_dir() / "screen.png").string();
    pw::write_screen_png(1, screen_path);
    const cv::Mat s = cv::imread(screen_path, cv::IMREAD_COLOR);
    ASSERT_EQ(s.cols, 400);
    // The window's top is at global y 170 on a screen 300 high, which is image row 130. Two rows
    // and two columns further in gives row 132, column 52, the same spot as (2, 2) in the window's
    // own image.
    EXPECT_EQ(s.at<cv::Vec3b>(300 - 170 + 2, 52), cv::Vec3b(0x60, 0x40, 0x20));
    EXPECT_EQ(s.at<cv::Vec3b>(10, 10), cv::Vec3b(77, 77, 77));
    // The pointer at global (300, 200) is at image row 300 - 200 = 100, column 300; the probe is a
    // little inside the arrow's tip.
    EXPECT_EQ(s.at<cv::Vec3b>(100 + 3, 300 + 1), cv::Vec3b(0, 0, 0));  // the arrow's body
    EXPECT_THROW(pw::write_screen_png(9, screen_path), std::runtime_error);
}

TEST_F(WindowModel, CursorRectanglesSetTheCursorUnderThePointer) {
    struct Link : pw::button {
        using pw::button::button;
        // Offers the hand only while enabled, so the rectangles depend on state and must be
        // rebuilt when that state changes.
        void reset_cursor_rects() override {
            if (enabled()) add_cursor_rect(bounds(), pw::cursor::pointing_hand());
        }
    };
    Dialog d;  // window at global (50, 50), 240 x 120
    auto* link = d.w.content_view().add(std::make_unique<Link>(pw::rect{20, 60, 60, 16}));
    link->set_identifier("link");
    std::vector<std::string> seen;
    const auto look = [&] { seen.push_back(pw::current_cursor().name); };
    pw::post_events({ev::move_to({80, 100}), ev::call(look),  // over the link: (30, 70) in the window
                     ev::move_to({200, 60}), ev::call(look),  // away
                     ev::call([&] {
                         // Disabling alone leaves the old rectangle in place. The next call
                         // discards it, and the reset adds none, so the same position that showed
                         // the hand now shows the arrow.
                         link->set_enabled(false);
                         link->invalidate_cursor_rects();
                     }),
                     ev::move_to({80, 100}), ev::call(look), ev::click("cancel")});
    EXPECT_EQ(pw::run_modal_for_window(d.w), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"pointing-hand", "arrow", "arrow"}));
}

TEST_F(WindowModel, KeysReachViewsWithTheirModifiers) {
    struct Field : pw::text_field {
        std::vector<std::string> log;
        bool perform_key_equivalent(const pw::key_event& e) override {
            // Takes command keys without shift and returns false for the rest, which leaves them
            // for others to handle.
            if (!e.command || e.shift) return false;
            log.push_back(e.key + (e.caps_lock ? " caps" : ""));
            return true;
        }
    };
    Dialog d;
    auto* field = d.w.content_view().add(std::make_unique<Field>());
    // The field takes the first two keys. It declines the shifted one and the plain "c", which
    // then do nothing, and it declines escape, which goes on to the Cancel button and ends the
    // session with 0.
    pw::post_events(pw::parse_script("key cmd+c\nkey cmd+caps+v\nkey cmd+shift+c\nkey c\nkey escape\n"));
    EXPECT_EQ(pw::run_modal_for_window(d.w), 0);
    EXPECT_EQ(field->log, (std::vector<std::string>{"c", "v caps"}));
}

// The wheel reads as lines up (positive) or down and reaches the view under
// the pointer, or the nearest superview that takes it.
TEST_F(WindowModel, TheWheelReachesTheViewUnderThePointer) {
    const auto events = pw::parse_script("wheel up\nwheel down 3\nwheel up 2.5\n");
    ASSERT_EQ(events.size(), 3u);
    for (const auto& e : events) EXPECT_EQ(e.what, ev::kind::scroll_wheel);
    EXPECT_EQ(events[0].delta, 1);
    // Down is negative; a count left out means one line.
    EXPECT_EQ(events[1].delta, -3);
    EXPECT_EQ(events[2].delta, 2.5);

    struct Pane : pw::view {
        using view::view;
        std::vector<std::pair<double, pw::point>> log;
        void scroll_wheel(const pw::scroll_event& e) override { log.push_back({e.delta_y, e.location}); }
    };
    Dialog d;
    auto* pane = d.w.content_view().add(std::make_unique<Pane>(pw::rect{10, 50, 100, 20}));
    // Lies on top of the pane's left half, so the hit test finds this view first and its default
    // handler passes the event up to the pane.
    pane->add(std::make_unique<pw::view>(pw::rect{0, 0, 50, 20}));  // takes no wheel of its own
    // Window (50, 50, 240 x 120): the pane's child at window (20, 60) is
    // global (70, 110); the window's empty corner takes nothing.
    pw::post_events({ev::move_to({70, 110})});
    // After the first wheel the pointer moves to window (230, 10), where there is no control. That
    // event climbs to a view without a superview and is dropped, so the pane logs one entry.
    pw::post_events(pw::parse_script("wheel down 3\nmove 280 160\nwheel up\nclick cancel"));
    EXPECT_EQ(pw::run_modal_for_window(d.w), 0);
    ASSERT_EQ(pane->log.size(), 1u);
    EXPECT_EQ(pane->log[0].first, -3);
    // Still in window coordinates, not the pane's own (10, 10): passing the event up does not
    // convert it.
    EXPECT_EQ(pane->log[0].second, (pw::point{20, 60}));
}
