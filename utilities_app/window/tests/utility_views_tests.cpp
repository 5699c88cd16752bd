/*
 * Exercises the utility window's views, buttons and text helpers. Drawing is checked by rendering
 * one view through Picture into a cairo image and reading single pixels; the rest is read from the
 * views' own state. The table tests over ProgressView build a new ring for each row, because
 * progress, failure and the stored track circle outlast a call. Controls that take their setup
 * from awake_from_nib get that call by hand, as no nib is loaded here. The last test writes a
 * picture of a window full of controls to disk.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>

#include "platform/dispatch.h"
#include "utilities_app/window/app_delegate.h"
#include "utilities_app/window/utility_views.h"

namespace {

namespace pw = platform::windows;
namespace ui = vlutilities::ui;
namespace fs = std::filesystem;

// A view drawn alone into an image of its size; pixels read back as 0xRRGGBB.
class Picture {
public:
    // The image has the size of the frame, and the frame's origin is moved to the image's corner
    // before rendering, so pixel (0, 0) is the view's top left wherever the view lies in its
    // parent. White goes on first, so a part the view leaves undrawn reads 0xFFFFFF.
    explicit Picture(pw::view& v)
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(v.frame().width),
                                              static_cast<int>(v.frame().height))) {
        cairo_t* cr = cairo_create(surface_);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_translate(cr, -v.frame().x, -v.frame().y);
        v.render(cr);
        cairo_destroy(cr);
        // Cairo may hold drawing back until a flush, so this must come before the pixel data is
        // read directly.
        cairo_surface_flush(surface_);
    }
    ~Picture() { cairo_surface_destroy(surface_); }
    std::uint32_t at(int x, int y) const {
        // The stride is in bytes and can be larger than four times the width, so the row is found
        // on the byte pointer before it is read as 32-bit pixels. The mask drops the top byte,
        // which RGB24 leaves unused.
        const auto* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
        return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
    }

private:
    cairo_surface_t* surface_;
};

// A point on the ring at `clockwise` degrees from the top (y down).
std::pair<int, int> on_ring(ui::ProgressView const& v, double clockwise) {
    // The radius is the one ProgressView::draw uses, half the width less 3, so the point lies on
    // the middle of the stroke. For a ring of 180 at 90 degrees, r is 87 and the result is (177,
    // 90), three o'clock.
    const double r = v.frame().width / 2 - 3;
    const double a = clockwise * M_PI / 180;
    return {static_cast<int>(std::lround(v.frame().width / 2 + r * std::sin(a))),
            static_cast<int>(std::lround(v.frame().height / 2 - r * std::cos(a)))};
}

std::unique_ptr<ui::ProgressView> fresh_ring(double size = 180) {
    auto v = std::make_unique<ui::ProgressView>(pw::rect{0, 0, size, size});
    // Sets the starting angle of 1 degree and the name Profile, which the tests below count on.
    v->awake_from_nib();
    return v;
}

// Percentages up to and including 1 are ignored and leave the 1 degree set by awake_from_nib,
// which is why three of the rows expect 1.0.
TEST(ProgressView, UpdatesMoveTheArcOnlyAboveOnePercentAndNeverAfterAFailure) {
    struct Case {
        const char* what;
        bool fail_first;
        double percent;
        double degrees;
    };
    // The view multiplies by the float 3.6f widened to double, so the expected values are formed
    // from the same float. 50 * 3.6 in doubles would be off by about 5 millionths and fail
    // EXPECT_DOUBLE_EQ.
    const Case cases[] = {
        {"one percent", false, 1.0, 1.0},
        {"less", false, 0.5, 1.0},
        {"one and a half", false, 1.5, 1.5 * 3.6f},
        {"half", false, 50, 180 * (3.6f / 3.6)},
        {"all", false, 100, 100 * static_cast<double>(3.6f)},
        {"after a failure", true, 50, 1.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto ring_holder = fresh_ring();
        ui::ProgressView& v = *ring_holder;
        if (c.fail_first) v.setFailed(true);
        v.updateProgress(c.percent);
        EXPECT_DOUBLE_EQ(v.progressDegrees, c.degrees);
    }
    auto all_holder = fresh_ring();
    ui::ProgressView& all = *all_holder;
    // 3.6f lies just under 3.6, so 100 percent gives about 359.99999 degrees: the ring looks
    // closed while the angle stays below a full turn.
    all.updateProgress(100);
    EXPECT_LT(all.progressDegrees, 360.0);
    EXPECT_GT(all.progressDegrees, 359.9999);
    EXPECT_NEAR(1.5 * 3.6f, 5.4, 1e-6);
}

// The arc's stroke is 5 wide over a track 6 wide, so a point on their middle radius shows one pure
// colour instead of a blended edge.
TEST(ProgressView, TheArcStartsAtTheTopAndGrowsClockwiseOverTheTrack) {
    const std::uint32_t orange = 0xD47146, track = 0x060606;
    auto ring_holder = fresh_ring();
    ui::ProgressView& v = *ring_holder;
    {
        Picture p(v);  // a fresh view draws no arc
        for (double at : {10.0, 90.0, 180.0, 270.0}) {
            auto [x, y] = on_ring(v, at);
            EXPECT_EQ(p.at(x, y), track) << at;
        }
    }
    v.updateProgress(25);  // a quarter: from 12 to 3 o'clock
    Picture p(v);
    // 25 percent is 90 degrees. At radius 87 the round caps reach under 2 degrees past the arc's
    // ends, so 80 is still orange while 110 and 340 are plain track.
    for (double at : {10.0, 45.0, 80.0}) {
        auto [x, y] = on_ring(v, at);
        EXPECT_EQ(p.at(x, y), orange) << at;
    }
    for (double at : {110.0, 180.0, 270.0, 340.0}) {
        auto [x, y] = on_ring(v, at);
        EXPECT_EQ(p.at(x, y), track) << at;
    }
}

TEST(ProgressView, MessagesFollowTheStateAndTheDownloadType) {
    struct Case {
        bool pack, multiple, complete, failed;
        std::string name, message;
    };
    // The third and fourth rows also show that setFailed(false) leaves the complete state in
    // place.
    const Case cases[] = {
        {false, false, false, false, "Profile", "Loading\n   Profile..."},
        {false, true, false, false, "Profiles", "Loading\n   Profiles..."},
        {true, false, true, false, "Camera Pack", "Camera Pack\nready to use"},
        {true, true, true, false, "Camera Packs", "Camera Packs\nready to use"},
        {false, false, true, true, "Profile", "Profile\nnot ready to use"},  // failed wins
    };
    for (Case const& c : cases) {
        auto ring_holder = fresh_ring();
        ui::ProgressView& v = *ring_holder;
        const int before = v.display_requests();
        v.toggleDownloadType(c.pack, c.multiple);
        EXPECT_EQ(v.display_requests(), before);  // the redraw is queued
        // Lets the main queue carry out the redraw. The count is compared before setComplete,
        // which asks for a redraw of its own and would hide a missing one.
        velmora::platform::dispatch::main_queue().run_for(std::chrono::milliseconds(20));
        EXPECT_GT(v.display_requests(), before);
        if (c.complete) v.setComplete();
        v.setFailed(c.failed);
        EXPECT_EQ(v.downloadTypeName, c.name);
        EXPECT_EQ(v.message(), c.message);
    }
}

TEST(ProgressView, AfterAResizeTheTrackKeepsItsFirstPlaceWhileTheArcFollows) {
    auto ring_holder = fresh_ring(100);
    ui::ProgressView& v = *ring_holder;
    v.updateProgress(50);
    { Picture first(v); }
    // The picture has to come before the resize: the first draw stores the track's circle from the
    // 100 point bounds, with centre 50 and radius 100 / 2 - 3 = 47, and the second draw must reuse
    // it.
    v.set_frame({0, 0, 180, 180});
    Picture p(v);
    const auto circle = *v.backgroundCircle();
    EXPECT_DOUBLE_EQ(circle.first.x, 50);
    EXPECT_FLOAT_EQ(circle.second, 47);
    EXPECT_EQ(p.at(50, 180 - 50 - 47), 0x060606u);  // top of the old track (y up: centre 50, radius 47)
    // Half progress covers 180 degrees from the top, so this point, (177, 90), lies in the middle
    // of the arc.
    auto [x, y] = on_ring(v, 90);                     // the arc at 3 o'clock on the new bounds
    EXPECT_EQ(p.at(x, y), 0xD47146u);
}

TEST(HeadingView, TitlesWithALineFeedMoveDownTwelvePointsOthersByTheirHeight) {
    struct Case {
        std::string title;
        double height;
        double offset;
    };
    // Two-line titles get 12 at either height. For one line the offset is 0.47 of the height less
    // half the 18 point font size: 33.3 for 90 and 17.32 for 56.
    const Case cases[] = {
        {"Download profile:\nName", 90, 12},
        {"Download profile:\nName", 40, 12},
        {"Error", 90, 0.47 * 90 - 9},
        {"Error", 56, 0.47 * 56 - 9},
    };
    for (Case const& c : cases) {
        ui::HeadingView h({0, 0, 300, c.height});
        h.setTitle(c.title);
        EXPECT_DOUBLE_EQ(h.titleOffset(), c.offset) << c.title << " " << c.height;
    }
    ui::HeadingView h;
    h.setCameraProfileName("Model - Profile");
    EXPECT_EQ(h.title, "Download profile:\nModel - Profile");
    // Two tokens, so that a replacement stopping after the first match would fail.
    h.setTitle("{AppName} and {AppName}");
    h.setPluginName("Velmora");
    EXPECT_EQ(h.title, "Velmora and Velmora");
}

TEST(Buttons, DisabledFaceButtonsKeepTheirFaceAndHalveTextAndBorder) {
    for (bool enabled : {true, false}) {
        ui::SmallGrayButton b({0, 0, 120, 30});
        b.set_title("Cancel");
        b.set_enabled(enabled);
        Picture p(b);
        // Row 26 lies above the 2 point border at the bottom edge, so it shows the bare face,
        // which must stay opaque when the button is disabled.
        EXPECT_EQ(p.at(60, 26), 0x1D1D1Du) << enabled;  // the face under the title
        EXPECT_FLOAT_EQ(b.textColor().alpha, enabled ? 1.0f : 0.5f);
        // draw_plain writes the border width into the layer, so the picture has to be made first.
        EXPECT_EQ(b.layer().border_width, 2);
        // The border (x = 1) at full or half strength over the window.
        const std::uint32_t border = p.at(60, 0) & 0xFF;
        if (enabled)
            EXPECT_GT(border, 0x80u);
        else
            EXPECT_LT(border, 0x80u);
    }
    // Pressed, the face takes the accent colour and the border goes. With radius 22 on a height of
    // 44 the ends are half circles, and at mid height (10, 22) is well inside the face.
    ui::BigOrangeButton o({0, 0, 120, 44});
    o.set_highlighted(true);
    Picture pressed(o);
    EXPECT_EQ(pressed.at(10, 22), 0xD47146u);
    EXPECT_EQ(o.layer().border_width, 0);
}

TEST(Buttons, SmallGrayButtonStatesAndTheHandCursor) {
    ui::SmallGrayButton b({0, 0, 120, 30});
    b.awake_from_nib();
    struct Step {
        void (ui::SmallGrayButton::*message)();
        std::string title;
        bool enabled;
        std::size_t cursor_rects;
    };
    // The steps act on one button in turn, so each starts from the state the one before it left.
    // Title, enabled state and hand cursor must change together.
    const Step steps[] = {{&ui::SmallGrayButton::resetButton, "Cancel", true, 1},
                          {&ui::SmallGrayButton::disableButton, "Cancel", false, 0},
                          {&ui::SmallGrayButton::enableButton, "Done", true, 1}};
    for (Step const& s : steps) {
        (b.*s.message)();
        EXPECT_EQ(b.title(), s.title);
        EXPECT_EQ(b.enabled(), s.enabled);
        EXPECT_EQ(b.cursor_rects().size(), s.cursor_rects);
    }
    ui::CameraPackButton pack({0, 0, 200, 82});
    pack.awake_from_nib();
    EXPECT_EQ(pack.title(), "Download the full\nCamera Pack?");
    pack.disableButton();
    // Asks for the rects again while the button is disabled: the hand must stay away because of
    // the button's state, not just because disableButton discarded it.
    pack.invalidate_cursor_rects();
    EXPECT_TRUE(pack.cursor_rects().empty());
    EXPECT_EQ(pack.stateColor(), ui::rgb(0x5D5D5D));
    pack.enableButton();
    // ASSERT ends the test on an empty list, since the next check reads its first element.
    ASSERT_EQ(pack.cursor_rects().size(), 1u);
    EXPECT_EQ(pack.cursor_rects()[0].second.name, "pointing-hand");
    ui::OrangeTextButton text({0, 0, 100, 20});
    text.awake_from_nib();
    text.set_enabled(false);
    text.invalidate_cursor_rects();
    EXPECT_EQ(text.cursor_rects().size(), 1u);  // still the hand
}

TEST(Buttons, CheckBoxTicksOnEachClick) {
    ui::CheckBoxButton box({0, 0, 160, 18});
    box.set_title("Remember");
    Picture off(box);
    EXPECT_EQ(off.at(9, 9), 0x232323u);
    box.perform_click();
    EXPECT_TRUE(box.state());
    Picture on(box);
    // The tick crosses the middle of the box, so the orange fill is read near the lower left
    // corner instead of at (9, 9).
    EXPECT_EQ(on.at(4, 15), 0xD47146u);
}

TEST(CustomTextField, CommandKeysEditWithOrWithoutCapsLockOthersGoToTheField) {
    ui::CustomTextField field({0, 0, 200, 24});
    field.awake_from_nib();
    std::vector<std::string> sent;
    // Records each selector in place of a real responder and returns true, which
    // perform_key_equivalent passes on as its own result.
    field.send_to_first_responder = [&](std::string const& selector, pw::control&) {
        sent.push_back(selector);
        return true;
    };
    struct Case {
        pw::key_event key;
        bool taken;
        std::string selector;
    };
    // The flags are Command, Shift and Caps Lock, in that order. Caps Lock makes no difference,
    // Shift does, and Command with a letter other than x, c, v or a is left to the base field.
    const Case cases[] = {
        {{"c", true, false, false}, true, "copy:"},   {{"c", true, false, true}, true, "copy:"},
        {{"X", true, false, false}, true, "cut:"},    {{"v", true, false, false}, true, "paste:"},
        {{"a", true, false, true}, true, "selectAll:"}, {{"c", true, true, false}, false, ""},
        {{"c", false, false, false}, false, ""},      {{"z", true, false, false}, false, ""},
    };
    for (Case const& c : cases) {
        sent.clear();
        EXPECT_EQ(field.perform_key_equivalent(c.key), c.taken) << c.key.key;
        EXPECT_EQ(sent, c.taken ? std::vector<std::string>{c.selector} : std::vector<std::string>{});
    }
    // With a space in the text every line feed goes, the inner one too, so "two" and "words" join.
    // Without a space the text stays as typed.
    field.type("two\nwords here\n");
    EXPECT_EQ(field.string_value(), "twowords here");
    field.type("no\nspace");
    EXPECT_EQ(field.string_value(), "no\nspace");
}

TEST(TextFields, AppNameIsReplacedEverywhere) {
    ui::DynamicTextField f;
    f.set_string_value("{AppName} uses {AppName}");
    f.setPluginName("Velmora");
    EXPECT_EQ(f.string_value(), "Velmora uses Velmora");
    ui::DynamicMenuItem item{"Quit {AppName}"};
    // No name is given to the item; waking it puts in VLUtilities.
    item.awake_from_nib();
    EXPECT_EQ(item.title, "Quit VLUtilities");
}

TEST(TextFields, EachPageNamesTheProgramInItsFirstHeadingAndEveryDynamicField) {
    pw::view page;
    // The box holds the first heading and is added before the second. A search that enters each
    // child before its next sibling meets them in that order; one going level by level would find
    // the second heading first.
    auto* box = page.add(std::make_unique<pw::view>());
    auto* first = box->add(std::make_unique<ui::HeadingView>());
    first->setTitle("Welcome to {AppName}");
    auto* second = page.add(std::make_unique<ui::HeadingView>());
    second->setTitle("{AppName} settings");
    auto* a = box->add(std::make_unique<ui::DynamicTextField>());
    a->set_string_value("{AppName} downloads");
    auto* b = page.add(std::make_unique<ui::DynamicTextField>());
    b->set_string_value("Quit {AppName}");
    // A field passed by itself, outside any page, must be renamed too.
    ui::DynamicTextField lone;
    lone.set_string_value("{AppName}");
    vlutilities::setPluginNameForAllUIElements({&page, &lone, nullptr}, "Velmora");
    EXPECT_EQ(first->title, "Welcome to Velmora");
    EXPECT_EQ(second->title, "{AppName} settings");  // only the first heading of a page
    EXPECT_EQ(a->string_value(), "Velmora downloads");
    EXPECT_EQ(b->string_value(), "Quit Velmora");
    EXPECT_EQ(lone.string_value(), "Velmora");
}

// Words wider than the text view (web addresses) are broken over lines:
// after a "/" where one fits, never inside a character; the rest stays.
TEST(TextFields, LongWordsAreBrokenToTheWidth) {
    const pw::font font{"DejaVu Sans", 13, false};
    const double width = 200;
    struct Case {
        const char* what;
        std::string text;
        bool unchanged;
    };
    const Case cases[] = {
        {"short words", "The page could not be opened. It is at:", true},
        {"a web address", "It is at:\nhttps://www.example.com/velmora/support/download-guide-for-camera-profiles", false},
        {"no slash", "x" + std::string(80, 'w'), false},
        {"two-byte characters", std::string(60, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = ui::breakLongWords(c.text, font, width);
        EXPECT_EQ(out == c.text, c.unchanged) << out;
        // Gluing the lines together undoes the inserted breaks. The original gives up its own line
        // feeds as well, because getline drops those too; what is left must match byte for byte.
        std::string joined;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            // (Lines of several words are wrapped where they are drawn.)
            std::istringstream words(line);
            for (std::string word; words >> word;) EXPECT_LE(pw::draw::text_size(word, font).x, width) << word;
            // Each line is whole UTF-8: it does not begin inside a character.
            if (!line.empty()) {
                // UTF-8 continuation bytes have 10 as their top two bits.
                EXPECT_NE(static_cast<unsigned char>(line[0]) & 0xC0, 0x80) << line;
            }
            joined += line;
        }
        std::string original = c.text;
        std::erase(original, '\n');
        EXPECT_EQ(joined, original);
    }
    // A web address breaks after its slashes, not inside "https://".
    const std::string url = ui::breakLongWords("https://www.example.com/velmora/support/download-guide-for-camera-profiles", font, width);
    // Without a break, find would give npos and the whole address would end in "s", so this also
    // proves that a break was made.
    EXPECT_EQ(url.substr(0, url.find('\n')).back(), '/') << url;
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
}

// Every class drawn once, for a person to look at.
TEST(Gallery, EveryViewAndControlIsDrawn) {
    const fs::path out = fs::path(DOWNLOAD_WINDOW_OUT);
    fs::create_directories(out);
    pw::window w({0, 0, 460, 420}, pw::style_titled);
    // add returns a plain pointer while the content view keeps the child. The pointers stay good
    // after content moves into the window, since moving a unique_ptr leaves the object where it
    // is.
    auto content = std::make_unique<ui::BackgroundView>(pw::rect{0, 0, 460, 420});
    auto* heading = content->add(std::make_unique<ui::HeadingView>(pw::rect{0, 0, 460, 60}));
    heading->setTitle("Views and controls");
    auto* ring = content->add(std::make_unique<ui::ProgressView>(pw::rect{10, 70, 140, 140}));
    ring->awake_from_nib();
    ring->updateProgress(62);
    auto* done_ring = content->add(std::make_unique<ui::ProgressView>(pw::rect{160, 70, 140, 140}));
    done_ring->awake_from_nib();
    done_ring->setComplete();
    auto* failed_ring = content->add(std::make_unique<ui::ProgressView>(pw::rect{310, 70, 140, 140}));
    failed_ring->awake_from_nib();
    // Progress comes before the failure, because updateProgress does nothing once the view has
    // failed.
    failed_ring->updateProgress(40);
    failed_ring->setFailed(true);
    content->add(std::make_unique<ui::CompleteView>(pw::rect{20, 230, 40, 40}));
    auto* big = content->add(std::make_unique<ui::BigOrangeButton>(pw::rect{80, 228, 120, 44}));
    big->set_title("OK");
    auto* big_off = content->add(std::make_unique<ui::BigOrangeButton>(pw::rect{210, 228, 120, 44}));
    big_off->set_title("Disabled");
    big_off->set_enabled(false);
    content->add(std::make_unique<ui::ExitButton>(pw::rect{350, 240, 15, 15}));
    auto* check = content->add(std::make_unique<ui::CheckBoxButton>(pw::rect{20, 290, 160, 18}));
    check->set_title("Ticked");
    check->set_state(true);
    auto* unchecked = content->add(std::make_unique<ui::CheckBoxButton>(pw::rect{20, 318, 160, 18}));
    unchecked->set_title("Not ticked");
    auto* orange = content->add(std::make_unique<ui::OrangeTextButton>(pw::rect{200, 290, 120, 20}));
    orange->set_title("Orange text");
    auto* help = content->add(std::make_unique<ui::HelpButton>(pw::rect{200, 318, 120, 20}));
    help->set_title("Help");
    auto* field = content->add(std::make_unique<ui::CustomTextField>(pw::rect{20, 350, 200, 28}));
    field->set_cell(std::make_unique<ui::GrayTextFieldCell>());
    field->text_color = ui::rgb(0x9C9C9C);
    field->set_string_value("A text field");
    auto* popup = content->add(std::make_unique<ui::ServerPopupButton>(pw::rect{240, 340, 200, 50}));
    popup->add_items({"USA", "Europe"});
    auto* pack = content->add(std::make_unique<ui::CameraPackButton>(pw::rect{330, 220, 130, 82}));
    pack->awake_from_nib();
    w.set_content_view(std::move(content));
    w.write_png((out / "gallery.png").string());
    EXPECT_TRUE(fs::exists(out / "gallery.png"));
}

}  // namespace
