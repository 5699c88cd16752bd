#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tools/demo_images.h"
#include "ui/windows/color_picker.h"

namespace pw = platform::windows;
using ev = pw::scripted_event;
using VelmoraCore::ColorPicker;

namespace {

std::filesystem::path out_dir() {
    auto d = std::filesystem::path(VELMORA_BINARY_DIR) / "test-out" / "color_picker";
    std::filesystem::create_directories(d);
    return d;
}

// Written under a name of this process: CTest runs each case in a process of its own.
VelmoraCore::Bitmap bitmap_of(const testdata::image& img, const std::string& name) {
    const auto path = out_dir() / (std::to_string(::getpid()) + "-" + name);
    const auto bytes = testdata::image_file(img);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    VelmoraCore::Bitmap b(path.string(), false, false);
    std::filesystem::remove(path);
    return b;
}

const VelmoraCore::Bitmap& demo_cursor() {
    static const VelmoraCore::Bitmap b = bitmap_of(testdata::demo::picker_cursor(), "cpc.bin");
    return b;
}

// Runs one pick with `script`; the colour handed over, if any.
std::optional<math::vector3<float>> pick(std::vector<ev> script) {
    ColorPicker picker(demo_cursor());
    std::optional<math::vector3<float>> picked;
    int calls = 0;
    picker.set_color_picker_handler([&](const math::vector3<float>& c) {
        ++calls;
        // Called once the overlay has left the screen and the session ended.
        EXPECT_TRUE(pw::ordered_windows().empty());
        EXPECT_FALSE(pw::in_modal_session());
        picked = c;
    });
    pw::post_events(std::move(script));
    picker.click_event();
    EXPECT_LE(calls, 1);
    EXPECT_EQ(pw::pending_events(), 0u);
    return picked;
}

class ColorPickerTest : public ::testing::Test {
protected:
    void SetUp() override { pw::reset(); }
    void TearDown() override { pw::reset(); }
};

// A screen 60 x 40 points at `scale` whose pixels come from `fill(x, y)`.
pw::screen patterned(std::uint32_t id, pw::rect frame, double scale,
                     const std::function<pw::color(int, int)>& fill) {
    pw::screen s = pw::screen::filled(id, frame, scale, {0, 0, 0, 1});
    for (int y = 0; y < s.pixel_height; ++y)
        for (int x = 0; x < s.pixel_width; ++x) s.set_pixel(x, y, fill(x, y));
    return s;
}

void expect_colour(const std::optional<math::vector3<float>>& got, float r, float g, float b) {
    ASSERT_TRUE(got.has_value());
    // Sums of at most 100 values in single precision.
    EXPECT_NEAR(got->x, r, 1e-6f);
    EXPECT_NEAR(got->y, g, 1e-6f);
    EXPECT_NEAR(got->z, b, 1e-6f);
}

}  // namespace

TEST_F(ColorPickerTest, PicksTheAverageOfTheSquareUnderThePointer) {
    // Screen 60 x 40 points; the pointer at global (20, 15) stands on pixel
    // column 20 and row 40 - 15 - 1 = 24 (rows counted from the top) at one
    // pixel per point.
    struct Case {
        const char* what;
        double scale;
        std::function<pw::color(int, int)> fill;
        math::vector3<float> expected;
    };
    const std::vector<Case> cases = {
        {"ramp at 1x: the centre pixel's value", 1, [](int x, int y) { return pw::color{x / 100.0f, y / 100.0f, 0.5f, 1}; },
         {0.20f, 0.24f, 0.5f}},
        {"one lit pixel of 25 at 1x", 1,
         [](int x, int y) { return pw::color{0, 0, (x == 20 && y == 24) || (x == 23 && y == 24) ? 1.0f : 0.0f, 1}; },
         {0, 0, 1.0f / 25}},
        {"edges of the square at 1x: columns 18..22, rows 22..26", 1,
         [](int x, int y) { return pw::color{(x == 18 || x == 22) ? 1.0f : 0.0f, (y == 22 || y == 26) ? 1.0f : 0.0f, 0, 1}; },
         {10.0f / 25, 10.0f / 25, 0}},
        // At 2x the 5 x 5 points are pixels 36..45 by 44..53; lighting only
        // their top-left quarter gives a quarter, not all of it.
        {"top-left quarter lit at 2x", 2,
         [](int x, int y) { return pw::color{x >= 36 && x < 41 && y >= 44 && y < 49 ? 1.0f : 0.0f, 0, 0, 1}; },
         {0.25f, 0, 0}},
        {"ramp at 2x: mean of columns 36..45 and rows 44..53", 2,
         [](int x, int y) { return pw::color{x / 200.0f, y / 200.0f, 0.25f, 1}; },
         {40.5f / 200, 48.5f / 200, 0.25f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pw::reset();
        pw::add_screen(patterned(1, {0, 0, 60, 40}, c.scale, c.fill));
        pw::set_mouse_location({30, 30});
        expect_colour(pick({ev::move_to({20, 15}), ev::click()}), c.expected.x, c.expected.y, c.expected.z);
        EXPECT_TRUE(VelmoraCore::color_picker_pick_confirmed());
    }
}

TEST_F(ColorPickerTest, AClickWithoutMovementSamplesWhereItIs) {
    // Left half red, right half blue.
    pw::add_screen(patterned(1, {0, 0, 60, 40}, 1, [](int x, int) {
        return x < 30 ? pw::color{1, 0, 0, 1} : pw::color{0, 0, 1, 1};
    }));
    pw::set_mouse_location({10, 20});
    expect_colour(pick({ev::move_to({12, 20}), ev::click()}), 1, 0, 0);
    // The next pick starts on the blue side and is clicked at once.
    pw::set_mouse_location({45, 20});
    expect_colour(pick({ev::click()}), 0, 0, 1);
}

TEST_F(ColorPickerTest, CancelledPicksHandOverNothing) {
    struct Case {
        const char* what;
        std::vector<ev> script;
        bool sampled;  // the swatch showed a colour before the end
        bool left = false;  // the pointer left the screen
    };
    const std::vector<Case> cases = {
        {"right click after the swatch showed a colour", {ev::move_to({20, 15}), ev::right_click()}, true},
        {"onto the second display", {ev::move_to({20, 15}), ev::move_to({80, 15})}, true, true},
        {"a capture that fails", {ev::call([] { pw::set_capture_fails(1, true); }), ev::move_to({20, 15})}, false},
        {"the display gone", {ev::call([] { pw::remove_screen(1); }), ev::move_to({20, 15})}, false},
        {"a click whose capture fails", {ev::call([] { pw::set_capture_fails(1, true); }), ev::click()}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pw::reset();
        pw::add_screen(pw::screen::filled(1, {0, 0, 60, 40}, 1, {0.5f, 0.25f, 0.125f, 1}));
        pw::add_screen(pw::screen::filled(2, {60, 0, 60, 40}, 1, {0, 1, 0, 1}));
        pw::set_mouse_location({10, 10});
        // A previous sampling's colour, to see whether this pick sampled.
        pw::add_screen(pw::screen::filled(3, {0, 100, 60, 40}, 1, {0.9f, 0.9f, 0.9f, 1}));
        pw::set_mouse_location({10, 110});
        expect_colour(pick({ev::click()}), 0.9f, 0.9f, 0.9f);
        pw::set_mouse_location({10, 10});
        EXPECT_FALSE(pick(c.script).has_value());
        EXPECT_FALSE(VelmoraCore::color_picker_pick_confirmed());
        const float expected = c.sampled ? 0.5f : 0.9f;
        EXPECT_FLOAT_EQ(VelmoraCore::color_picker_sampled_color().x, expected);
        // Leaving the screen puts the arrow back.
        EXPECT_EQ(pw::current_cursor().name, c.left ? "arrow" : "color-picker");
    }
}

TEST_F(ColorPickerTest, NoScreenUnderThePointerEndsThePickAtTheFirstSampling) {
    pw::add_screen(pw::screen::filled(1, {0, 0, 60, 40}, 1, {1, 1, 1, 1}));
    pw::set_mouse_location({500, 500});
    ColorPickerWindow probe({0, 0, 200, 200});
    EXPECT_FALSE(probe.current_display());
    EXPECT_EQ(probe.frame(), (pw::rect{0, 0, 200, 200}));
    // The overlay keeps its first rectangle; entering it samples display 0.
    EXPECT_FALSE(pick({ev::move_to({100, 100})}).has_value());
}

TEST_F(ColorPickerTest, TheOverlayCoversTheScreenAndTheSwatchFollows) {
    pw::add_screen(pw::screen::filled(1, {0, 0, 300, 200}, 1, {0, 0, 0, 1}));
    pw::add_screen(pw::screen::filled(2, {300, 0, 300, 200}, 1, {0.2f, 0.4f, 0.6f, 1}));
    pw::set_mouse_location({350, 100});
    std::vector<std::string> seen;
    pick({ev::call([&] {
              auto* w = dynamic_cast<ColorPickerWindow*>(pw::modal_window());
              ASSERT_NE(w, nullptr);
              EXPECT_EQ(w->frame(), (pw::rect{300, 0, 300, 200}));
              EXPECT_EQ(*w->current_display(), 2u);
              EXPECT_FALSE(w->opaque);
              EXPECT_EQ(w->tracking_areas().size(), 1u);
              // The picker cursor is shown as the session starts.
              seen.push_back(pw::current_cursor().name);
          }),
          ev::move_to({400, 50}),
          ev::call([&] {
              auto* w = dynamic_cast<ColorPickerWindow*>(pw::modal_window());
              // lx = 100, ly = 50: origin (135, 50) upwards, so 200 - 50 - 25 down.
              EXPECT_EQ(w->swatch().frame(), (pw::rect{135, 125, 25, 25}));
              ASSERT_TRUE(w->swatch().layer().background);
              EXPECT_FLOAT_EQ(w->swatch().layer().background->blue, 0.6f);
              EXPECT_FLOAT_EQ(w->swatch().layer().corner_radius, 5);
          }),
          ev::click()});
    EXPECT_EQ(seen, std::vector<std::string>{"color-picker"});
}

TEST_F(ColorPickerTest, ScreensFromImageFilesPickTheirPixels) {
    // Four 30 x 30 patches in an 8-bit and a 16-bit PNG, as `velmora-host
    // render` writes frames; each file shown at one and at two pixels per point.
    const auto dir = out_dir();
    const cv::Scalar patches[4] = {{40, 80, 200}, {200, 150, 20}, {90, 90, 90}, {10, 220, 120}};  // blue, green, red
    cv::Mat m8(60, 60, CV_8UC3);
    for (int i = 0; i < 4; ++i) m8(cv::Rect((i % 2) * 30, (i / 2) * 30, 30, 30)).setTo(patches[i]);
    cv::imwrite((dir / "frame8.png").string(), m8);
    cv::Mat m16;
    m8.convertTo(m16, CV_16UC3, 257);
    cv::imwrite((dir / "frame16.png").string(), m16);
    const auto rgb = [&](int i) {
        return math::vector3<float>{static_cast<float>(patches[i][2] / 255.0), static_cast<float>(patches[i][1] / 255.0),
                                    static_cast<float>(patches[i][0] / 255.0)};
    };
    for (const char* file : {"frame8.png", "frame16.png"}) {
        // 1x: the pointer at (45, 45) is pixel column 45, row 14: patch 1.
        pw::reset();
        pw::add_screen(pw::screen::from_image_file(1, (dir / file).string(), {0, 0}, 1));
        pw::set_mouse_location({10, 10});
        auto got = pick({ev::move_to({45, 45}), ev::click()});
        expect_colour(got, rgb(1).x, rgb(1).y, rgb(1).z);
        // Across the vertical border: columns 28..32, two of patch 2, three of patch 3.
        got = pick({ev::move_to({30, 10}), ev::click()});
        const auto mix = (rgb(2) * 2.0f + rgb(3) * 3.0f) / 5.0f;
        expect_colour(got, mix.x, mix.y, mix.z);
        // 2x: the same frame is 30 x 30 points; (7, 22) covers pixels 10..19 by 10..19: patch 0.
        pw::reset();
        pw::add_screen(pw::screen::from_image_file(1, (dir / file).string(), {0, 0}, 2));
        pw::set_mouse_location({10, 10});
        got = pick({ev::move_to({7, 22}), ev::click()});
        expect_colour(got, rgb(0).x, rgb(0).y, rgb(0).z);
    }
}

TEST_F(ColorPickerTest, APickDrawsAsAPicture) {
    // A frame like a rendered chart, the swatch beside the pointer and the
    // picker's cursor with its tip on the sampled pixel.
    const auto dir = out_dir();
    cv::Mat chart(240, 360, CV_8UC3);
    for (int i = 0; i < 24; ++i) {
        const int x = (i % 6) * 60, y = (i / 6) * 60;
        chart(cv::Rect(x, y, 60, 60)).setTo(cv::Scalar(40 + 9 * i, 230 - 8 * i, (i * 53) % 255));
        chart(cv::Rect(x, y, 60, 60)).row(0).setTo(cv::Scalar(20, 20, 20));
        chart(cv::Rect(x, y, 60, 60)).col(0).setTo(cv::Scalar(20, 20, 20));
    }
    cv::imwrite((dir / "chart.png").string(), chart);
    pw::add_screen(pw::screen::from_image_file(1, (dir / "chart.png").string(), {0, 0}, 1));
    pw::set_mouse_location({5, 5});
    const auto picture = (dir / "pick-on-chart.png").string();
    const auto got = pick({ev::move_to({150, 150}), ev::screen_snapshot(picture), ev::click()});
    ASSERT_TRUE(got);
    // Pixel (150, 89) lies in patch 8 (column 2, row 1).
    const cv::Vec3b patch = chart.at<cv::Vec3b>(89, 150);
    EXPECT_NEAR(got->x, patch[2] / 255.0f, 1e-6f);
    const cv::Mat shot = cv::imread(picture, cv::IMREAD_COLOR);
    // The swatch: (185, 150) upwards to (210, 175), i.e. rows 65..89 from the top.
    const cv::Vec3b swatch = shot.at<cv::Vec3b>(78, 197);
    EXPECT_EQ(swatch, patch);
}

TEST_F(ColorPickerTest, CursorsComeFromTheImageInItsChannelOrder) {
    // 2 x 2 BGRA (format 2) and 2 x 1 BGR (format 1) pixels.
    testdata::image bgra{2, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    ColorPicker a(bitmap_of(bgra, "bgra.bin"));
    EXPECT_EQ(a.cursor().hot_spot, (pw::point{0, 1}));
    EXPECT_EQ(a.cursor().rgba, (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}));
    testdata::image bgr{1, 2, 1, {3, 2, 1, 6, 5, 4}};
    ColorPicker b(bitmap_of(bgr, "bgr.bin"));
    EXPECT_EQ(b.cursor().rgba, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
    ColorPicker demo(demo_cursor());
    EXPECT_EQ(demo.cursor().hot_spot, (pw::point{0, 31}));
}

TEST_F(ColorPickerTest, AScriptThatRunsOutFailsThePick) {
    pw::add_screen(pw::screen::filled(1, {0, 0, 60, 40}, 1, {1, 1, 1, 1}));
    pw::set_mouse_location({10, 10});
    ColorPicker picker(demo_cursor());
    bool called = false;
    picker.set_color_picker_handler([&](const math::vector3<float>&) { called = true; });
    pw::post_events({ev::move_to({20, 20})});
    EXPECT_THROW(picker.click_event(), pw::script_exhausted);
    EXPECT_FALSE(called);
    EXPECT_TRUE(pw::ordered_windows().empty());
}
