#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/system_log.h"
#include "tools/demo_reference.h"
#include "ui/windows/camera_chooser.h"

namespace pw = platform::windows;
using ev = pw::scripted_event;
using VelmoraCore::Profile;

namespace {

Profile profile(std::uint32_t id, std::string make, std::string model, std::string name, std::int32_t range = 0) {
    Profile p;
    p.id = id;
    p.manufacturer = std::move(make);
    p.model = std::move(model);
    p.name = std::move(name);
    p.data_range = range;
    return p;
}

// Grouped by manufacturer and model as a camera list is, with a repeated
// name next to itself and a manufacturer in two stretches.
const std::vector<Profile>& camera_list() {
    static const std::vector<Profile> list = {
        profile(1, "None", "None", "No camera", 2),
        profile(100, "Sony", "FX6", "S-Log3 S-Gamut3.Cine"),
        profile(101, "Sony", "FX6", "S-Log3 S-Gamut3", 1),
        profile(102, "Sony", "FX6", "S-Log3 S-Gamut3"),
        profile(103, "Sony", "VENICE 2", "S-Log3"),
        profile(200, "ARRI", "ALEXA Mini LF", "LogC3", 1),
        profile(201, "ARRI", "ALEXA 35", "LogC4"),
        profile(300, "Sony", "A7S III", "S-Log3"),
    };
    return list;
}

const Profile& by_id(std::uint32_t id) {
    for (const auto& p : camera_list())
        if (p.id == id) return p;
    throw std::out_of_range("no such test profile");
}

std::filesystem::path out_dir() {
    auto d = std::filesystem::path(VELMORA_BINARY_DIR) / "test-out" / "camera_chooser";
    std::filesystem::create_directories(d);
    return d;
}

class CameraChooser : public ::testing::Test {
protected:
    void SetUp() override {
        pw::reset();
        pw::add_screen(pw::screen::filled(1, {0, 0, 1280, 800}, 1, pw::color::from_rgb(0x3A4A5A)));
    }
    void TearDown() override { pw::reset(); }
};

}  // namespace

TEST_F(CameraChooser, OpensOnTheCurrentProfile) {
    VelmoraController* c = initialize_dialog(by_id(103), camera_list());
    ASSERT_EQ(VelmoraController::velmora_controller(), c);
    // Neighbouring repeats are dropped, nothing is sorted.
    EXPECT_EQ(c->manufacturer_popup->item_titles(), (std::vector<std::string>{"None", "Sony", "ARRI", "Sony"}));
    EXPECT_EQ(c->manufacturer_popup->title_of_selected_item(), "Sony");
    EXPECT_EQ(c->model_popup->item_titles(), (std::vector<std::string>{"FX6", "VENICE 2", "A7S III"}));
    EXPECT_EQ(c->model_popup->title_of_selected_item(), "VENICE 2");
    EXPECT_EQ(c->profile_popup->item_titles(), std::vector<std::string>{"S-Log3"});
    EXPECT_EQ(c->selected_profile().id, 103u);
    // The window description's widgets, grown and coloured on waking.
    EXPECT_DOUBLE_EQ(c->model_popup->frame().height, 28);
    EXPECT_TRUE(c->cancel_button->inverted);
    EXPECT_FALSE(c->ok_button->inverted);
    EXPECT_GT(c->ok_button->textHeight, 10);
    EXPECT_EQ(c->window->background_color, pw::color::white(0.113f));
    EXPECT_FALSE(c->window->visible());
}

TEST_F(CameraChooser, ScriptedSessionsChooseOrCancel) {
    struct Case {
        const char* what;
        std::vector<ev> script;
        long response;
        std::uint32_t selected;  // the controller's profile afterwards
    };
    const std::vector<Case> cases = {
        {"OK at once", {ev::click("ok_button")}, 1, 103},
        {"Return", {ev::key("return")}, 1, 103},
        {"another manufacturer: its first profile", {ev::choose("manufacturer_popup", "ARRI"), ev::click("ok_button")}, 1, 200},
        {"another model: its first profile",
         {ev::choose("manufacturer_popup", "ARRI"), ev::choose("model_popup", "ALEXA 35"), ev::click("ok_button")}, 1, 201},
        {"a repeated name selects the first of them",
         {ev::choose("model_popup", "FX6"), ev::choose("profile_popup", "S-Log3 S-Gamut3"), ev::click("ok_button")}, 1, 101},
        {"the second Sony stretch lists all Sony models",
         {ev::choose("manufacturer_popup", "ARRI"), ev::choose("manufacturer_popup", "Sony"),
          ev::choose("model_popup", "A7S III"), ev::click("ok_button")}, 1, 300},
        {"Cancel after a choice", {ev::choose("manufacturer_popup", "ARRI"), ev::click("cancel_button")}, 0, 200},
        {"Escape", {ev::key("escape")}, 0, 103},
        {"the close button is Cancel", {ev::choose("manufacturer_popup", "ARRI"), ev::close()}, 0, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pw::clear_events();
        initialize_dialog(by_id(103), camera_list());
        pw::post_events(c.script);
        EXPECT_EQ(show_window(), c.response);
        EXPECT_EQ(pw::pending_events(), 0u);
        EXPECT_EQ(VelmoraController::velmora_controller()->selected_profile().id, c.selected);
        EXPECT_FALSE(VelmoraController::velmora_controller()->window->visible());
    }
}

TEST_F(CameraChooser, CancelHandsBackNothing) {
    for (const ev& end : {ev::click("cancel_button"), ev::key("escape"), ev::close()}) {
        pw::post_events({ev::choose("manufacturer_popup", "ARRI"), end});
        EXPECT_FALSE(choose_camera(103, camera_list()).has_value());
    }
    pw::post_events({ev::choose("manufacturer_popup", "ARRI"), ev::click("ok_button")});
    const auto chosen = choose_camera(103, camera_list());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, 200u);
    EXPECT_EQ(chosen->data_range, 1);
}

TEST_F(CameraChooser, AnUnlistedIdentifierIsTheListsFirstProfileAndZeroNoCamera) {
    // The list's first profile, here its own entry for no camera.
    pw::post_events({ev::click("ok_button")});
    auto chosen = choose_camera(999, camera_list());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, 1u);

    // A list without one: its first profile, whether asked for by identifier
    // or handed in directly.
    std::vector<Profile> list(camera_list().begin() + 1, camera_list().end());
    pw::post_events({ev::click("ok_button")});
    EXPECT_EQ(choose_camera(999, list)->id, 100u);
    VelmoraController* c = initialize_dialog(profile(999, "Sony", "FX6", "Gone"), list);
    EXPECT_EQ(c->selected_profile().id, 100u);
    EXPECT_EQ(c->profile_popup->title_of_selected_item(), "S-Log3 S-Gamut3.Cine");

    // No camera (0) in a list without an entry for it: an empty profile,
    // nothing selected in the pop-ups.
    c = initialize_dialog(profile(0, "", "", ""), list);
    EXPECT_EQ(c->selected_profile().id, 0u);
    EXPECT_EQ(c->manufacturer_popup->index_of_selected_item(), -1);
    EXPECT_EQ(c->model_popup->number_of_items(), 0);
    EXPECT_EQ(c->profile_popup->number_of_items(), 0);
    pw::post_events({ev::click("ok_button")});
    EXPECT_EQ(show_window(), 1);
    EXPECT_EQ(c->selected_profile().id, 0u);
    // Choosing a manufacturer from there works as usual.
    pw::post_events({ev::choose("manufacturer_popup", "ARRI"), ev::click("ok_button")});
    EXPECT_EQ(choose_camera(0, list)->id, 200u);
}

// Only 0 and 1 are no camera: every other identifier the list does not hold,
// the smallest ones included, opens on the list's first profile, whether the
// list has an entry for no camera (not first) or none.
TEST_F(CameraChooser, UnlistedIdentifiersFromTwoUpOpenOnTheListsFirstProfile) {
    std::vector<Profile> without_none(camera_list().begin() + 1, camera_list().end());
    std::vector<Profile> none_last = without_none;
    none_last.push_back(by_id(1));
    for (const auto* list : {&without_none, &none_last}) {
        for (std::uint32_t id : {2u, 3u, 99u, 999u}) {
            SCOPED_TRACE("identifier " + std::to_string(id) + ", list of " + std::to_string(list->size()));
            EXPECT_EQ(camera_profile(id, *list).id, 100u);
            pw::post_events({ev::click("ok_button")});
            const auto chosen = choose_camera(id, *list);
            ASSERT_TRUE(chosen);
            EXPECT_EQ(chosen->id, 100u);
            VelmoraController* c = VelmoraController::velmora_controller();
            EXPECT_EQ(c->manufacturer_popup->title_of_selected_item(), "Sony");
            EXPECT_EQ(c->model_popup->title_of_selected_item(), "FX6");
            EXPECT_EQ(c->profile_popup->title_of_selected_item(), "S-Log3 S-Gamut3.Cine");
        }
        // 0 and 1 stay no camera: the list's entry for it, else nothing.
        for (std::uint32_t id : {0u, 1u})
            EXPECT_EQ(camera_profile(id, *list).id, list == &none_last ? 1u : 0u) << id;
    }
}

TEST_F(CameraChooser, RefillsRefuseNamesWithoutProfiles) {
    VelmoraController* c = initialize_dialog(by_id(103), camera_list());
    try {
        c->populate_mopdels("Canon");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid camera model name.");
    }
    try {
        c->populate_profiles("Sony", "F55");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid camera profile name.");
    }
}

TEST_F(CameraChooser, AMissingWindowDescriptionIsLoggedAndThrown) {
    platform::system_log::recording_sink sink;
    platform::system_log::scoped_sink installed(sink);
    const pw::window_description kept = *velmora_bundle().find("CameraSelectWindow");
    velmora_bundle().remove("CameraSelectWindow");
    try {
        initialize_dialog(by_id(103), camera_list());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to load camera dialog nib");
    }
    velmora_bundle().add(kept);
    // The shared controller is the new, windowless one: its dialog answers Cancel.
    ASSERT_NE(VelmoraController::velmora_controller(), nullptr);
    EXPECT_EQ(VelmoraController::velmora_controller()->window, nullptr);
    EXPECT_EQ(show_window(), 0);
    bool logged = false;
    for (const auto& e : sink.entries())
        logged |= e.line.find("VelmoraController") != std::string::npos &&
                  e.line.find("Failed to load CameraSelectWindow nib!") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(CameraChooser, ASessionWithoutEnoughEventsFailsAndTakesTheWindowDown) {
    initialize_dialog(by_id(103), camera_list());
    pw::post_events({ev::choose("manufacturer_popup", "ARRI")});
    EXPECT_THROW(show_window(), pw::script_exhausted);
    EXPECT_FALSE(VelmoraController::velmora_controller()->window->visible());
    EXPECT_FALSE(pw::in_modal_session());
}

TEST_F(CameraChooser, WidgetColoursFollowTheirStates) {
    using C = SmallBlackButtonSB;
    EXPECT_EQ(C::colors_for(false, false).fill, pw::color::from_rgb(0x707070));
    EXPECT_EQ(C::colors_for(true, false).stroke, pw::color::from_rgb(0x1A1A1A));
    EXPECT_EQ(C::colors_for(false, true).title, pw::color::from_rgb(0x707070));
    EXPECT_EQ(C::colors_for(true, true).fill, pw::color::from_rgb(0x151515));
    EXPECT_FLOAT_EQ(pw::color::from_rgb(0x80FF01).red, 128.0f / 255.0f);
    // A title laid out exactly 17 high sits one point above the centre.
    const pw::rect f{0, 0, 200, 28};
    EXPECT_DOUBLE_EQ(BlackPopupButtonCellSB::title_rect(f, 15, 15).y, 6.5);
    EXPECT_DOUBLE_EQ(BlackPopupButtonCellSB::title_rect(f, 17, 17).y, 4.5);
    BlackPopupButtonCellSB cell;
    cell.rightAlign = true;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
    cairo_t* cr = cairo_create(s);
    cell.draw_with_frame(cr, {0, 0, 10, 10}, nullptr);  // without a control: the title only
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    EXPECT_FALSE(cell.rightAlign);
}

// Each state as a PNG, with the colours each state must show.
TEST_F(CameraChooser, EachStateDrawsAsAPicture) {
    const auto dir = out_dir();
    const auto px = [](const std::string& path, int x, int y) {
        const cv::Mat m = cv::imread(path, cv::IMREAD_COLOR);
        const cv::Vec3b v = m.at<cv::Vec3b>(y, x);
        return (static_cast<std::uint32_t>(v[2]) << 16) | (v[1] << 8) | v[0];
    };
    VelmoraController* c = initialize_dialog(by_id(103), camera_list());
    const pw::rect ok = c->ok_button->frame(), cancel = c->cancel_button->frame(), model = c->model_popup->frame();
    pw::post_events({
        ev::snapshot((dir / "1-opened.png").string()),
        ev::choose("manufacturer_popup", "ARRI"),
        ev::snapshot((dir / "2-arri-chosen.png").string()),
        ev::press("ok_button"),
        ev::snapshot((dir / "3-ok-pressed.png").string()),
        ev::move_to({5, 5}),
        ev::release(),
        ev::press("cancel_button"),
        ev::snapshot((dir / "4-cancel-pressed.png").string()),
        ev::move_to({5, 5}),
        ev::release(),
        ev::call([c] { c->model_popup->set_enabled(false); }),
        ev::snapshot((dir / "5-model-disabled.png").string()),
        ev::screen_snapshot((dir / "6-on-screen.png").string()),
        ev::click("ok_button"),
    });
    EXPECT_EQ(show_window(), 1);
    const auto file = [&](const char* name) { return (dir / name).string(); };
    // Window background: device white 0.113, 28.8 of 255, which Cairo's
    // conversion to 8 bits truncates.
    EXPECT_EQ(px(file("1-opened.png"), 4, 4), 0x1C1C1Cu);
    // OK in the normal set, Cancel in the inverted set, each face at its middle left.
    const int okx = static_cast<int>(ok.x + 18), oky = static_cast<int>(ok.y + 3);
    const int cx = static_cast<int>(cancel.x + 18), cy = static_cast<int>(cancel.y + 3);
    EXPECT_EQ(px(file("1-opened.png"), okx, oky), 0x707070u);
    EXPECT_EQ(px(file("1-opened.png"), cx, cy), 0x1A1A1Au);
    EXPECT_EQ(px(file("3-ok-pressed.png"), okx, oky), 0x5E5E5Eu);
    EXPECT_EQ(px(file("4-cancel-pressed.png"), cx, cy), 0x151515u);
    // The pop-up's face, then under the disabled veil (half black).
    const int mx = static_cast<int>(model.x + model.width - 40), my = static_cast<int>(model.y + 4);
    EXPECT_EQ(px(file("2-arri-chosen.png"), mx, my), 0x1A1A1Au);
    EXPECT_EQ(px(file("5-model-disabled.png"), mx, my), 0x0D0D0Du);
}

// The demo camera set's profiles, in the order its camera list holds them.
TEST_F(CameraChooser, ChoosesFromTheDemoCameraSet) {
    std::vector<Profile> demo;
    for (const auto& d : testdata::demo::cameras())
        demo.push_back(profile(d.profile_id, d.manufacturer, d.model, d.profile_name,
                               VelmoraCore::parse_data_range(d.range_text)));
    const auto picture = (out_dir() / "demo-red-chosen.png").string();
    pw::post_events({ev::choose("manufacturer_popup", "RED"), ev::snapshot(picture), ev::click("ok_button")});
    const auto chosen = choose_camera(10, demo);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, 40u);
    EXPECT_EQ(chosen->name, "Log3G10 / REDWideGamutRGB");
    EXPECT_EQ(chosen->data_range, 1);
    VelmoraController* c = VelmoraController::velmora_controller();
    EXPECT_EQ(c->manufacturer_popup->item_titles(),
              (std::vector<std::string>{"Sony", "ARRI", "Panasonic", "RED", "Generic"}));
    EXPECT_EQ(c->model_popup->item_titles(), std::vector<std::string>{"KOMODO 6K"});
    pw::post_events({ev::choose("manufacturer_popup", "Generic"), ev::click("cancel_button")});
    EXPECT_FALSE(choose_camera(40, demo));
}

// Names as long as real camera lists hold lose their middle to an ellipsis
// on the pop-up's one line, clear of its arrow; a short name is shown whole.
TEST_F(CameraChooser, LongNamesLoseTheirMiddleOnOneLineClearOfTheArrow) {
    const std::vector<Profile> list = {
        profile(70, "Blackmagic Design Professional Cinema Cameras and Broadcast Division",
                "Cinema Line FX6 Full-Frame Professional with Extended Body",
                "S-Log3 / S-Gamut3.Cine (Cine EI, Extended Latitude, High Base ISO)"),
        profile(72, "ARRI", "ALEXA 35", "LogC4"),
    };
    const auto picture = (out_dir() / "long-names.png").string();
    initialize_dialog(list[0], list);
    VelmoraController* c = VelmoraController::velmora_controller();
    pw::post_events({ev::snapshot(picture), ev::click("cancel_button")});
    EXPECT_EQ(show_window(), 0);
    for (pw::popup_button* popup : {c->manufacturer_popup, c->model_popup, c->profile_popup}) {
        const std::string title = popup->title_of_selected_item();
        SCOPED_TRACE(title);
        auto* cell = dynamic_cast<BlackPopupButtonCellSB*>(popup->control_cell());
        ASSERT_NE(cell, nullptr);
        const pw::rect bounds{0, 0, popup->frame().width, popup->frame().height};
        const pw::rect space = BlackPopupButtonCellSB::title_rect_for_bounds(bounds);
        // The ink of the title as the cell draws it, recorded.
        cairo_surface_t* rec = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
        cairo_t* cr = cairo_create(rec);
        cell->draw_title(cr, title, space, popup);
        cairo_destroy(cr);
        double x, y, w, h;
        cairo_recording_surface_ink_extents(rec, &x, &y, &w, &h);
        cairo_surface_destroy(rec);
        const double line = pw::draw::text_size("Xg", popup->font()).y;
        EXPECT_GE(x, space.x - 1);
        EXPECT_LE(x + w, space.x + space.width + 1);
        EXPECT_LE(space.x + space.width, bounds.width - 18);  // the arrow starts beyond the space
        EXPECT_LE(h, line);
        EXPECT_GE(y, bounds.y);
        EXPECT_LE(y + h, bounds.y + bounds.height);
        // The shown title: a start and an end of the name around an ellipsis.
        const std::string shown = BlackPopupButtonCellSB::shown_title(title, space, popup->font());
        const std::size_t cut = shown.find("\u2026");
        ASSERT_NE(cut, std::string::npos) << shown;
        ASSERT_GT(cut, 0u) << shown;
        ASSERT_LT(cut + 3, shown.size()) << shown;
        EXPECT_EQ(title.rfind(shown.substr(0, cut), 0), 0u) << shown;
        const std::string tail = shown.substr(cut + 3);
        EXPECT_EQ(title.substr(title.size() - tail.size()), tail) << shown;
        EXPECT_LE(pw::draw::text_size(shown, popup->font()).x, space.width);
    }
    const pw::rect space = BlackPopupButtonCellSB::title_rect_for_bounds({0, 0, 300, 28});
    EXPECT_EQ(BlackPopupButtonCellSB::shown_title("ALEXA 35", space, c->model_popup->font()), "ALEXA 35");
}

namespace {

// The right end of the ink in rows [top, top + height) and columns
// [from_x, to_x) of a picture: the last column with a pixel unlike
// `background`; -1 when there is none.
int ink_right(const cv::Mat& m, int top, int height, int from_x, int to_x, std::uint32_t background) {
    int right = -1;
    for (int y = std::max(0, top); y < std::min(m.rows, top + height); ++y)
        for (int x = std::max(0, from_x); x < std::min(m.cols, to_x); ++x) {
            const cv::Vec3b v = m.at<cv::Vec3b>(y, x);
            const std::uint32_t rgb = (static_cast<std::uint32_t>(v[2]) << 16) | (v[1] << 8) | v[0];
            if (rgb != background) right = std::max(right, x);
        }
    return right;
}

}  // namespace

// Names too long for a pop-up's face lose their middle there, so two that
// differ only at their end still look apart; the open pop-up list shows them
// whole, in a menu wider than the pop-up, below it and on top of the dialog,
// and picks the one clicked.
TEST_F(CameraChooser, TheOpenPopUpListShowsWholeNamesThatDifferOnlyAtTheirEnd) {
    const std::string model = "Cinema Line FX6 Full-Frame Professional with Extended Body";
    const std::string stem = "S-Log3 / S-Gamut3.Cine (Cine EI, Extended Latitude, Base ISO ";
    const std::vector<Profile> list = {
        profile(80, "Sony", model, stem + "800)"),
        profile(81, "Sony", model, stem + "12800)"),
        profile(82, "ARRI", "ALEXA 35", "LogC4"),
    };
    VelmoraController* c = initialize_dialog(list[0], list);
    auto* popup = dynamic_cast<BlackPopupSB*>(c->profile_popup);
    ASSERT_NE(popup, nullptr);
    const pw::rect face = BlackPopupButtonCellSB::title_rect_for_bounds(popup->bounds());
    // On the pop-up's face the two names look apart.
    EXPECT_NE(BlackPopupButtonCellSB::shown_title(list[0].name, face, popup->font()),
              BlackPopupButtonCellSB::shown_title(list[1].name, face, popup->font()));

    const auto dir = out_dir();
    const std::string menu_png = (dir / "7-profile-menu.png").string(), screen_png = (dir / "8-profile-menu-on-screen.png").string();
    BlackPopupMenu* seen = nullptr;
    pw::post_events({
        ev::click("profile_popup"),
        ev::snapshot(menu_png),
        ev::screen_snapshot(screen_png),
        ev::call([&] {
            seen = popup->open_menu();
            ASSERT_NE(seen, nullptr);
            EXPECT_TRUE(seen->visible());
            EXPECT_EQ(pw::ordered_windows().back(), seen);  // over the dialog
            EXPECT_TRUE(c->window->visible());
            ASSERT_EQ(seen->rows().size(), 2u);
            for (int i = 0; i < 2; ++i) EXPECT_EQ(seen->row_title(i), list[static_cast<std::size_t>(i)].name);
            // Wider than the pop-up, room for the longest name whole.
            const pw::rect m = seen->frame();
            EXPECT_GT(m.width, popup->frame().width);
            EXPECT_GE(m.width, BlackPopupMenu::title_left + pw::draw::text_size(list[1].name, popup->font()).x +
                                   BlackPopupMenu::title_right - 1);
            // Its top-left corner at the pop-up's bottom-left one.
            const pw::rect p = popup->frame_in_window();
            const pw::point corner = c->window->to_screen({p.x, p.y + p.height});
            EXPECT_DOUBLE_EQ(m.x, corner.x);
            EXPECT_DOUBLE_EQ(m.y + m.height, corner.y);
        }),
        ev::click(list[1].name),
        ev::snapshot((dir / "9-profile-picked-from-menu.png").string()),
        ev::click("ok_button"),
    });
    EXPECT_EQ(show_window(), 1);
    EXPECT_EQ(pw::pending_events(), 0u);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(popup->open_menu(), nullptr);
    EXPECT_EQ(popup->title_of_selected_item(), list[1].name);
    EXPECT_EQ(c->selected_profile().id, 81u);
    const auto sessions = pw::modal_sessions();
    ASSERT_GE(sessions.size(), 2u);
    EXPECT_EQ(sessions[sessions.size() - 2].title, "profile_popup menu");
    EXPECT_EQ(sessions[sessions.size() - 2].response, 1);

    // The picture of the open menu: each name drawn whole, the ink of its row
    // ending where its whole width ends, the two rows ending apart; the tick
    // on the selected (first) row only.
    const cv::Mat m = cv::imread(menu_png, cv::IMREAD_COLOR);
    ASSERT_FALSE(m.empty());
    int ends[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const int top = static_cast<int>(BlackPopupMenu::inset + BlackPopupMenu::row_height * i);
        const int h = static_cast<int>(BlackPopupMenu::row_height);
        const double whole = pw::draw::text_size(list[static_cast<std::size_t>(i)].name, popup->font()).x;
        // Inside the menu's one-pixel border.
        ends[i] = ink_right(m, top + 1, h - 2, static_cast<int>(BlackPopupMenu::title_left), m.cols - 1, 0x1A1A1Au);
        EXPECT_GE(ends[i], BlackPopupMenu::title_left + whole - 3);
        EXPECT_LE(ends[i], BlackPopupMenu::title_left + whole + 1);
        EXPECT_LT(ends[i], m.cols - BlackPopupMenu::title_right);
        EXPECT_GT(ends[i], popup->frame().width);  // beyond where the pop-up's face ends
        const int tick = ink_right(m, top + 1, h - 2, 1, static_cast<int>(BlackPopupMenu::title_left) - 2, 0x1A1A1Au);
        if (i == 0) EXPECT_GE(tick, 0);
        else EXPECT_EQ(tick, -1);
    }
    EXPECT_GE(ends[1] - ends[0], 5);
}

// Escape, a click beside the rows, or a disabled pop-up pick nothing; the
// menu stays on its screen.
TEST_F(CameraChooser, AMenuClosedWithoutAPickChangesNothing) {
    const std::vector<Profile> list = {
        profile(90, "Sony", "FX6", "S-Log3"),
        profile(91, "ARRI", "ALEXA 35 with a name reaching past the screen's edge", "LogC4"),
    };
    // A screen only a little wider than the dialog: the wide menu moves left.
    pw::reset();
    pw::add_screen(pw::screen::filled(1, {0, 0, 520, 400}, 1, pw::color::from_rgb(0x3A4A5A)));
    VelmoraController* c = initialize_dialog(list[0], list);
    auto* manufacturers = dynamic_cast<BlackPopupSB*>(c->manufacturer_popup);
    ASSERT_NE(manufacturers, nullptr);
    pw::rect seen_frame{};
    double popup_left = 0;  // the model pop-up's left edge on the screen
    pw::post_events({
        ev::click("manufacturer_popup"),
        ev::key("escape"),
        ev::click("manufacturer_popup"),
        ev::move_to({2, 2}),
        ev::click(),
        ev::choose("manufacturer_popup", "ARRI"),
        ev::click("model_popup"),
        ev::call([&] {
            auto* models = dynamic_cast<BlackPopupSB*>(c->model_popup);
            ASSERT_TRUE(models && models->open_menu());
            seen_frame = models->open_menu()->frame();
            popup_left = c->window->to_screen({models->frame_in_window().x, 0}).x;
        }),
        ev::screen_snapshot((out_dir() / "10-menu-moved-onto-its-screen.png").string()),
        ev::key("escape"),
        ev::call([&] { c->model_popup->set_enabled(false); }),
        ev::click("model_popup"),  // opens nothing
        ev::click("cancel_button"),
    });
    EXPECT_EQ(show_window(), 0);
    EXPECT_EQ(pw::pending_events(), 0u);
    EXPECT_EQ(c->selected_profile().id, 91u);  // the choose, not the closed menus
    const auto sessions = pw::modal_sessions();
    ASSERT_EQ(sessions.size(), 4u);  // three menus and the dialog
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(sessions[i].response, -1) << i;
    EXPECT_EQ(sessions[0].title, "manufacturer_popup menu");
    EXPECT_EQ(sessions[2].title, "model_popup menu");
    EXPECT_EQ(sessions[3].title, "Choose your camera");
    // Moved left from the pop-up's edge, just far enough to end on the screen.
    EXPECT_LT(seen_frame.x, popup_left);
    EXPECT_DOUBLE_EQ(seen_frame.x + seen_frame.width, 520);
    EXPECT_GT(seen_frame.width, c->model_popup->frame().width);
}

// Two names that differ only at their end: the closed pop-ups show each
// one's end, so the dialog looks different after picking the other one.
TEST_F(CameraChooser, TheClosedPopUpsShowTheEndsOfTwoNamesThatDifferOnlyThere) {
    const std::string make = "Extraordinarily Long Manufacturer Holdings Ltd Asia";
    const std::string name = "Wide Gamut Cine - Extended (Experimental Build) Asia";
    const std::vector<Profile> list = {
        profile(80, make, "Log3", name),
        profile(81, make, "Log3", name + " HDR", 1),
    };
    const auto dir = out_dir();
    const std::string before = (dir / "11-end-apart-before.png").string(), after = (dir / "12-end-apart-after.png").string();
    VelmoraController* c = initialize_dialog(list[0], list);
    pw::post_events({ev::snapshot(before), ev::choose("profile_popup", list[1].name), ev::snapshot(after),
                     ev::click("ok_button")});
    EXPECT_EQ(show_window(), 1);
    EXPECT_EQ(c->selected_profile().id, 81u);
    const pw::rect space = BlackPopupButtonCellSB::title_rect_for_bounds(c->profile_popup->bounds());
    const pw::font& f = c->profile_popup->font();
    std::vector<std::string> shown;
    for (const std::string& n : {make, list[0].name, list[1].name}) {
        const std::string s = BlackPopupButtonCellSB::shown_title(n, space, f);
        SCOPED_TRACE(s);
        EXPECT_NE(s, n);  // too long for the face
        const std::size_t cut = s.find("\u2026");
        ASSERT_NE(cut, std::string::npos);
        EXPECT_EQ(n.rfind(s.substr(0, cut), 0), 0u);
        const std::string tail = s.substr(cut + 3);
        EXPECT_EQ(n.substr(n.size() - tail.size()), tail);
        shown.push_back(s);
    }
    EXPECT_NE(shown[1], shown[2]);
    EXPECT_EQ(shown[2].substr(shown[2].size() - 8), "Asia HDR");
    // The pictures: the profile pop-up's face differs, the others do not.
    const cv::Mat a = cv::imread(before, cv::IMREAD_COLOR), b = cv::imread(after, cv::IMREAD_COLOR);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const auto region = [](const pw::rect& r) {
        return cv::Rect(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width), static_cast<int>(r.height));
    };
    const auto differs = [&](const pw::rect& r) {
        cv::Mat d;
        cv::absdiff(a(region(r)), b(region(r)), d);
        return cv::sum(d) != cv::Scalar(0, 0, 0, 0);
    };
    EXPECT_TRUE(differs(c->profile_popup->frame()));
    EXPECT_FALSE(differs(c->manufacturer_popup->frame()));
}

namespace {

// 45 makers (the demo set's five first), Sony with 60 models, its 30th with
// 60 profiles: menus taller than the screens.
std::vector<Profile> long_menus_list() {
    std::vector<Profile> list;
    std::uint32_t id = 1000;
    const auto two = [](int i) { return (i < 10 ? "0" : "") + std::to_string(i); };
    for (int m = 1; m <= 60; ++m) {
        const std::string model = "Sony Model " + two(m);
        for (int p = 1; p <= (m == 30 ? 60 : 1); ++p) list.push_back(profile(id++, "Sony", model, "Profile " + two(p)));
    }
    const std::vector<std::string> named = {"ARRI", "Panasonic", "RED", "Generic"};
    for (int k = 2; k <= 45; ++k) {
        const std::string maker = k <= 5 ? named[static_cast<std::size_t>(k - 2)] : "Maker " + two(k);
        list.push_back(profile(id++, maker, maker + " Camera", "Log"));
    }
    return list;
}

}  // namespace

// A menu taller than its screen is held to the screen and scrolls: every
// item, first, middle and last, of the makers', models' and profiles' menus,
// on screens 800 and 480 points high and on screens that hold no whole
// number of rows, is reached and picked with the pointer (wheel and scroll
// arrows, then a click on its row, which lies on the screen) and with the
// keys, and the pick is what OK hands back. The wheel turned up shows the
// first rows, turned down the last ones.
TEST_F(CameraChooser, MenusTallerThanTheScreenScrollAndEveryItemIsPicked) {
    const std::vector<Profile> list = long_menus_list();
    const Profile current = list[29 + 29];  // Sony, Sony Model 30, Profile 30
    ASSERT_EQ(current.model, "Sony Model 30");
    ASSERT_EQ(current.name, "Profile 30");
    const auto saved = [&](const std::string& make, const std::string& model, const std::string& name) {
        for (const auto& p : list)
            if (p.manufacturer == make && (model.empty() || p.model == model) && (name.empty() || p.name == name)) return p.id;
        return 0u;
    };
    const struct {
        const char* popup;
        // The profile a pick of an item leaves chosen.
        std::function<std::uint32_t(const std::string&)> chosen;
    } menus[] = {
        {"manufacturer_popup", [&](const std::string& t) { return saved(t, "", ""); }},
        {"model_popup", [&](const std::string& t) { return saved("Sony", t, ""); }},
        {"profile_popup", [&](const std::string& t) { return saved("Sony", "Sony Model 30", t); }},
    };
    const auto dir = out_dir();
    for (double screen_height : {800.0, 790.0, 768.0, 480.0, 470.0}) {
        pw::reset();
        pw::add_screen(pw::screen::filled(1, {0, 0, 1280, screen_height}, 1, pw::color::from_rgb(0x3A4A5A)));
        for (const auto& menu : menus) {
            VelmoraController* opened = initialize_dialog(current, list);
            auto* popup = dynamic_cast<BlackPopupSB*>(opened->window->find(menu.popup));
            ASSERT_NE(popup, nullptr);
            const std::vector<std::string> items = popup->item_titles();
            ASSERT_GE(items.size(), 45u);
            const int n = static_cast<int>(items.size());
            for (int index : {0, n / 2, n - 1}) {
                for (bool keys : {false, true}) {
                    const std::string item = items[static_cast<std::size_t>(index)];
                    SCOPED_TRACE(std::to_string(static_cast<int>(screen_height)) + " points, " + menu.popup + ", " +
                                 item + (keys ? ", keys" : ", pointer"));
                    pw::clear_events();
                    VelmoraController* c = initialize_dialog(current, list);
                    auto* p = dynamic_cast<BlackPopupSB*>(c->window->find(menu.popup));
                    ASSERT_NE(p, nullptr);
                    const std::string picture = (dir / ("menu-" + std::to_string(static_cast<int>(screen_height)) + "-" +
                                                        menu.popup + "-" + std::to_string(index) + ".png"))
                                                    .string();
                    // The open menu: on the screen, no taller than it, and
                    // opened with the selected item in view.
                    const auto look = [&, p] {
                        BlackPopupMenu* m = p->open_menu();
                        ASSERT_NE(m, nullptr);
                        const pw::rect f = m->frame();
                        EXPECT_GE(f.y, 0);
                        EXPECT_LE(f.y + f.height, screen_height);
                        EXPECT_TRUE(m->scrolls());
                        EXPECT_EQ(m->rows().size(), items.size());
                        EXPECT_FALSE(m->rows()[static_cast<std::size_t>(p->index_of_selected_item())]->hidden());
                    };
                    std::vector<ev> script = {ev::click(menu.popup), ev::call(look)};
                    if (keys) {
                        if (index == 0) {
                            script.push_back(ev::key("home"));
                        } else if (index == n - 1) {
                            script.push_back(ev::key("end"));
                        } else {
                            // From the selected item, a row at a time.
                            const int from = p->index_of_selected_item();
                            script.push_back(ev::key(index < from ? "up" : "down"));
                            for (int k = 0; k < std::abs(index - from); ++k) script.push_back(ev::key(index < from ? "up" : "down"));
                        }
                        script.push_back(ev::call([&, p, index] {
                            ASSERT_NE(p->open_menu(), nullptr);
                            EXPECT_EQ(p->open_menu()->highlighted_row(), index);
                            EXPECT_FALSE(p->open_menu()->rows()[static_cast<std::size_t>(index)]->hidden());
                        }));
                        script.push_back(ev::screen_snapshot(picture.substr(0, picture.size() - 4) + "-keys.png"));
                        script.push_back(ev::key("return"));
                    } else {
                        // The first by the wheel turned up, the last by the
                        // wheel turned down, the middle one by the arrows.
                        const bool down = index == n - 1;
                        script.push_back(ev::wheel(down ? -100 : 100));
                        script.push_back(ev::call([&, p, down] {
                            BlackPopupMenu* m = p->open_menu();
                            ASSERT_NE(m, nullptr);
                            if (down) {
                                EXPECT_EQ(m->first_shown_row() + m->shown_rows(), n) << "the wheel turned down";
                            } else {
                                EXPECT_EQ(m->first_shown_row(), 0) << "the wheel turned up";
                            }
                        }));
                    }
                    // The rest is posted once the row can be reached: a
                    // click on the down arrow at a time, as many as the menu
                    // has rows at most.
                    int scrolled = 0;
                    std::function<void()> reach = [&, p, index, keys] {
                        BlackPopupMenu* m = p->open_menu();
                        if (!keys && m && m->rows()[static_cast<std::size_t>(index)]->hidden()) {
                            if (scrolled++ < n) {
                                pw::post_events({ev::click("scroll_down"), ev::call(reach)});
                            } else {
                                ADD_FAILURE() << "row " << index << " (" << item << ") not shown after " << n
                                              << " clicks on scroll_down; rows " << m->first_shown_row() << " to "
                                              << m->first_shown_row() + m->shown_rows() - 1 << " shown";
                                pw::post_events({ev::key("escape"), ev::click("ok_button")});
                            }
                            return;
                        }
                        if (!keys && m) {
                            // The row lies on the screen and inside the menu.
                            const pw::rect r = m->rows()[static_cast<std::size_t>(index)]->frame_in_window();
                            const pw::point top = m->to_screen({r.x, r.y}), bottom = m->to_screen({r.x, r.y + r.height});
                            EXPECT_LE(top.y, screen_height);
                            EXPECT_GE(bottom.y, 0);
                            EXPECT_GE(r.y, 0);
                            EXPECT_LE(r.y + r.height, m->frame().height);
                            pw::post_events({ev::screen_snapshot(picture), ev::click(item), ev::click("ok_button")});
                        } else {
                            pw::post_events({ev::click("ok_button")});
                        }
                    };
                    script.push_back(ev::call(reach));
                    pw::post_events(script);
                    EXPECT_EQ(show_window(), 1);
                    EXPECT_EQ(pw::pending_events(), 0u);
                    EXPECT_EQ(p->open_menu(), nullptr);
                    EXPECT_EQ(p->title_of_selected_item(), item);
                    EXPECT_EQ(c->selected_profile().id, menu.chosen(item));
                }
            }
        }
    }
}

namespace {

// Whether the menu draws a light mark (a scroll arrow's triangle) between
// rows `top` and `top + height` of its window.
bool light_mark_in(BlackPopupMenu& m, double top, double height) {
    const int w = static_cast<int>(m.frame().width), h = static_cast<int>(m.frame().height);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    m.render(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    bool found = false;
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = std::max(0, static_cast<int>(top)); y < std::min(h, static_cast<int>(top + height)) && !found; ++y)
        for (int x = 0; x < w && !found; ++x) {
            const auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + 4 * x);
            found = ((pixel >> 8) & 0xFF) > 0x80;  // green of the light grey; the menu is darker
        }
    cairo_surface_destroy(s);
    return found;
}

}  // namespace

// The arrow keys stop at the ends of a menu: Down on the last row keeps it
// highlighted and Return picks it; Up on the first row the same. In a menu
// that scrolls and in one that does not.
TEST_F(CameraChooser, TheArrowKeysStopAtTheFirstAndTheLastRow) {
    const std::vector<Profile> long_list = long_menus_list();
    const struct {
        const char* name;
        const std::vector<Profile>* list;
        Profile current;
    } lists[] = {{"taller than the screen", &long_list, long_list[29 + 29]},
                 {"a short menu", &camera_list(), by_id(103)}};
    for (const auto& l : lists)
        for (bool last : {true, false}) {
            SCOPED_TRACE(std::string(l.name) + (last ? ", Down on the last row" : ", Up on the first row"));
            pw::clear_events();
            VelmoraController* c = initialize_dialog(l.current, *l.list);
            auto* p = dynamic_cast<BlackPopupSB*>(c->manufacturer_popup);
        ASSERT_NE(p, nullptr);
            const std::vector<std::string> items = p->item_titles();
            const int n = static_cast<int>(items.size());
            const int end = last ? n - 1 : 0;
            const std::string key = last ? "down" : "up";
            const auto at_end = [&, p] {
                BlackPopupMenu* m = p->open_menu();
                ASSERT_NE(m, nullptr);
                EXPECT_EQ(m->highlighted_row(), end);
                EXPECT_FALSE(m->rows()[static_cast<std::size_t>(end)]->hidden());
            };
            pw::post_events({ev::click("manufacturer_popup"), ev::key(last ? "end" : "home"), ev::call(at_end),
                             ev::key(key), ev::call(at_end), ev::key(key), ev::call(at_end), ev::key("return"),
                             ev::click("ok_button")});
            EXPECT_EQ(show_window(), 1);
            EXPECT_EQ(pw::pending_events(), 0u);
            EXPECT_EQ(p->open_menu(), nullptr);
            EXPECT_EQ(p->title_of_selected_item(), items[static_cast<std::size_t>(end)]);
        }
}

// Screens of any height: the menu shows as many whole rows as fit between
// its scroll arrows and is no taller than its screen, also where the screen
// holds no whole number of rows.
TEST_F(CameraChooser, AMenuShowsTheWholeRowsItsScreenHolds) {
    const std::vector<Profile> list = long_menus_list();
    for (double screen_height : {800.0, 799.0, 790.0, 781.0, 780.0, 768.0, 480.0, 470.0}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(screen_height)) + " points");
        pw::reset();
        pw::add_screen(pw::screen::filled(1, {0, 0, 1280, screen_height}, 1, pw::color::from_rgb(0x3A4A5A)));
        VelmoraController* c = initialize_dialog(list[29 + 29], list);
        auto* p = dynamic_cast<BlackPopupSB*>(c->model_popup);
        ASSERT_NE(p, nullptr);
        const int n = p->number_of_items();
        const int fit = static_cast<int>((screen_height - 2 * BlackPopupMenu::arrow_height) / BlackPopupMenu::row_height);
        pw::post_events({ev::click("model_popup"), ev::call([&, p] {
                             BlackPopupMenu* m = p->open_menu();
                             ASSERT_NE(m, nullptr);
                             EXPECT_TRUE(m->scrolls());
                             EXPECT_EQ(m->shown_rows(), fit);
                             EXPECT_EQ(m->frame().height, 2 * BlackPopupMenu::arrow_height + BlackPopupMenu::row_height * fit);
                             EXPECT_LE(m->frame().height, screen_height);
                             EXPECT_GE(m->frame().y, 0);
                             int shown = 0;
                             for (const auto* row : m->rows()) shown += row->hidden() ? 0 : 1;
                             EXPECT_EQ(shown, fit);
                             EXPECT_LT(fit, n);
                         }),
                         ev::key("escape"), ev::click("cancel_button")});
        EXPECT_EQ(show_window(), 0);
        EXPECT_EQ(pw::pending_events(), 0u);
    }
}

// A menu that just fits its screen shows every row without scroll arrows;
// one point less and it scrolls. Scrolled to its end, a scrolling menu's
// last row ends at the down arrow's strip, and that arrow is gone; the up
// arrow shows.
TEST_F(CameraChooser, AMenuThatJustFitsItsScreenDoesNotScrollAndAScrolledOneEndsOnItsLastRow) {
    const std::vector<Profile> list = long_menus_list();
    const int n = 45;  // the makers
    const double fits = 2 * BlackPopupMenu::inset + BlackPopupMenu::row_height * n;
    for (double screen_height : {fits, fits + 1, fits - 1, 800.0, 790.0, 470.0}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(screen_height)) + " points");
        pw::reset();
        pw::add_screen(pw::screen::filled(1, {0, 0, 1280, screen_height}, 1, pw::color::from_rgb(0x3A4A5A)));
        VelmoraController* c = initialize_dialog(list[29 + 29], list);
        auto* p = dynamic_cast<BlackPopupSB*>(c->manufacturer_popup);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->number_of_items(), n);
        const bool scrolls = screen_height < fits;
        const auto opened = [&, p] {
            BlackPopupMenu* m = p->open_menu();
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->scrolls(), scrolls);
            EXPECT_LE(m->frame().height, screen_height);
            if (scrolls) return;
            EXPECT_EQ(m->frame().height, fits);
            EXPECT_EQ(m->shown_rows(), n);
            EXPECT_EQ(m->find("scroll_up"), nullptr);
            EXPECT_EQ(m->find("scroll_down"), nullptr);
            for (int i = 0; i < n; ++i) {
                const pw::view* row = m->rows()[static_cast<std::size_t>(i)];
                EXPECT_FALSE(row->hidden()) << i;
                EXPECT_EQ(row->frame().y, BlackPopupMenu::inset + BlackPopupMenu::row_height * i) << i;
            }
        };
        const auto at_end = [&, p] {
            BlackPopupMenu* m = p->open_menu();
            ASSERT_NE(m, nullptr);
            const double h = m->frame().height;
            const pw::view* last = m->rows().back();
            EXPECT_FALSE(last->hidden());
            const double strip = scrolls ? BlackPopupMenu::arrow_height : BlackPopupMenu::inset;
            EXPECT_EQ(last->frame().y + last->frame().height, h - strip) << "a blank row at the end";
            EXPECT_EQ(m->first_shown_row() + m->shown_rows(), n);
            if (!scrolls) return;
            EXPECT_FALSE(light_mark_in(*m, h - BlackPopupMenu::arrow_height, BlackPopupMenu::arrow_height))
                << "the down arrow at the end";
            EXPECT_TRUE(light_mark_in(*m, 0, BlackPopupMenu::arrow_height)) << "no up arrow at the end";
            m->write_png((out_dir() / ("menu-at-its-end-" + std::to_string(static_cast<int>(screen_height)) + ".png")).string());
        };
        std::vector<ev> script{ev::click("manufacturer_popup"), ev::call(opened), ev::wheel(-100), ev::call(at_end)};
        // A click on the down arrow's strip at the end scrolls no further.
        if (scrolls) script.insert(script.end(), {ev::click("scroll_down"), ev::call(at_end)});
        script.insert(script.end(), {ev::key("end"), ev::call(at_end), ev::key("escape"), ev::click("cancel_button")});
        pw::post_events(script);
        EXPECT_EQ(show_window(), 0);
        EXPECT_EQ(pw::pending_events(), 0u);
    }
}
