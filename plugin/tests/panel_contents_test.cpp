// What the panels show, read from the recorded Drawbot calls of their draws
// through the plug-in's real entry point: texts, where widgets are laid out,
// the colours of gradients, the levels histogram; and the colour wheels'
// resets, each clearing its own values only.

#include "plugin/tests/panel_host.h"
#include "plugin/tests/panel_shapes.h"

#include "host/gpu_filter_host.h"
#include "host/render_command.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace panel_test;
using platform::drawbot::Call;

// The recorded calls of the last draw with this name and text.
std::vector<Call> drawn(Host& host, const std::string& name, const std::string& text) {
    std::vector<Call> found;
    for (const auto& c : host.window()->calls_named(name))
        if (c.text == text) found.push_back(c);
    return found;
}

std::vector<std::string> strings_drawn(Host& host) {
    std::vector<std::string> texts;
    for (const auto& c : host.window()->calls_named("DrawString")) texts.push_back(c.text);
    return texts;
}

// The host's panel colour (0x3333 of 0xFFFF) lightened, as the panels paint texts.
constexpr double background = 0x3333 / 65535.0;

void expect_colour(const Call& c, double r, double g, double b, double a = 1) {
    ASSERT_GE(c.args.size(), 4u) << c.to_string();
    EXPECT_NEAR(c.args[0], r, 1e-6) << c.to_string();
    EXPECT_NEAR(c.args[1], g, 1e-6) << c.to_string();
    EXPECT_NEAR(c.args[2], b, 1e-6) << c.to_string();
    EXPECT_NEAR(c.args[3], a, 1e-6) << c.to_string();
}

// ---------------------------------------------------------------- colour wheels' resets

// Each reset clears its own wheel and level (or the saturation) and nothing
// else; the values it leaves are the others' as they were.
TEST(ColorWheelsResets, EachClearsItsOwnValuesOnly) {
    // Non-default values in all ten parameters.
    const std::map<std::int32_t, double> graded{
        {SHADOWS_HUE, 30},        {SHADOWS_SATURATION, 0.3},    {LIFT, 0.1},
        {MIDTONES_HUE, -60},      {MIDTONES_SATURATION, 0.4},   {GAMMA, -0.2},
        {HIGHLIGHTS_HUE, 120},    {HIGHLIGHTS_SATURATION, 0.6}, {GAIN, 0.3},
        {SATURATION, 150},
    };
    // Frame 800 x 280: wheel resets at (198, 24), (478, 24), (758, 24), the
    // saturation's at (767, 265), 9 x 9.
    const struct {
        const char* name;
        int x, y;
        std::map<std::int32_t, double> cleared;
    } resets[] = {
        {"shadows", 202, 28, {{SHADOWS_HUE, 0}, {SHADOWS_SATURATION, 0}, {LIFT, 0}}},
        {"midtones", 482, 28, {{MIDTONES_HUE, 0}, {MIDTONES_SATURATION, 0}, {GAMMA, 0}}},
        {"highlights", 762, 28, {{HIGHLIGHTS_HUE, 0}, {HIGHLIGHTS_SATURATION, 0}, {GAIN, 0}}},
        {"saturation", 771, 269, {{SATURATION, 100}}},
    };
    for (bool premiere : {false, true}) {
        for (const auto& r : resets) {
            SCOPED_TRACE(std::string(premiere ? "Premiere: " : "After Effects: ") + r.name + " reset");
            PanelHost p(premiere);
            for (const auto& [i, v] : graded) p.set(i, v);
            run(p, COLOR_WHEELS_PANEL, {{Step::click, r.x, r.y}});
            for (const auto& [i, v] : graded) {
                const auto it = r.cleared.find(i);
                EXPECT_NEAR(p.number(i), it == r.cleared.end() ? v : it->second, 1e-9) << "parameter " << i;
            }
            // The redraw shows the cleared values: the saturation readout.
            EXPECT_EQ(drawn(*p.host, "DrawString", r.cleared.count(SATURATION) ? "1.00" : "1.50").size(), 1u);
        }
    }
}

// ---------------------------------------------------------------- colour wheels' layout and readout

// Whole-degree hue and distance: where the wheel's crosshair is drawn, from
// the centre of its image.
std::pair<double, double> crosshair_at(double image_x, double image_y, double size, double degrees, double distance) {
    const double r = 0.45 * size, a = degrees * std::numbers::pi / 180;
    return {image_x + size / 2 + distance * r * std::cos(a), image_y + size / 2 + distance * r * std::sin(a)};
}

TEST(ColorWheelsLayout, WheelsSlidersAndReadoutFollowTheFrame) {
    // Frame width: wheel size, x of the three wheels and y of the midtones
    // wheel, from the panel's corner.
    const struct {
        int width;
        double size, x[3], midtones_y;
    } layouts[] = {
        {800, 200, {7, 0, 567}, 20},
        {600, 150, {7, 0, 417}, 70},
        {400, 100, {7, 0, 267}, 120},
        {350, 100, {7, 0, 217}, 120},
        // Narrower than the 350 the layout needs: it shrinks with the frame.
        {320, 100 * 320 / 350.0, {7, 0, 7 + 320 - 100 * 320 / 350.0 - 40}, 220 - 100 * 320 / 350.0},
        {300, 100 * 300 / 350.0, {7, 0, 7 + 300 - 100 * 300 / 350.0 - 40}, 220 - 100 * 300 / 350.0},
    };
    for (auto l : layouts) {
        // The midtones wheel (x left 0 above) in the middle of the gap between the others.
        l.x[1] = l.x[0] + l.size + ((l.x[2] - (l.x[0] + l.size)) * 0.5 - 0.5 * l.size);
        SCOPED_TRACE(::testing::Message() << "frame " << l.width << " wide");
        PanelHost p(false);
        const PF_Point o = p.host->panel_origin();
        p.host->params().at(COLOR_WHEELS_PANEL).def.ui_width = l.width;
        p.set(MIDTONES_SATURATION, 1);
        p.set(MIDTONES_HUE, 90);
        ASSERT_EQ(p.draw(COLOR_WHEELS_PANEL).err, PF_Err_NONE);
        const auto images = p.host->window()->calls_named("DrawImage");
        ASSERT_EQ(images.size(), 7u);  // three wheels, three levels, saturation
        for (int i = 0; i < 3; ++i) {
            const auto& w = images[static_cast<std::size_t>(i)].args;
            EXPECT_EQ(w[0], std::floor(l.size)) << "wheel " << i;
            EXPECT_NEAR(w[4], o.h + l.x[i], 1e-3) << "wheel " << i;
            EXPECT_NEAR(w[5], o.v + (i == 1 ? l.midtones_y : 20), 1e-3) << "wheel " << i;
            // Its level slider under it, as wide.
            const auto& s = images[static_cast<std::size_t>(3 + i)].args;
            EXPECT_NEAR(s[4], w[4], 1e-3);
            EXPECT_NEAR(s[5], w[5] + l.size + 10, 1e-3);
            EXPECT_EQ(s[0], std::floor(l.size));
        }
        // The midtones crosshair straight down on the rim.
        const auto [cx, cy] = crosshair_at(o.h + l.x[1], o.v + l.midtones_y, l.size, 90, 1);
        const auto cross = wheel_crosshairs(*p.host);
        ASSERT_EQ(cross.size(), 3u);
        EXPECT_NEAR(cross[1].first, cx, 1e-3);
        EXPECT_NEAR(cross[1].second, cy, 1e-3);
        if (l.width == 320) p.png("color_wheels_narrow_layout.png");
        if (l.width == 300) p.png("color_wheels_narrower_than_the_layout.png");
    }
}

TEST(ColorWheelsLayout, TheSaturationReadsInHundreds) {
    const struct {
        double saturation;
        const char* text;
    } cases[] = {{0, "0.00"}, {62, "0.62"}, {100, "1.00"}, {150, "1.50"}, {200, "2.00"}};
    PanelHost p(true);
    for (const auto& c : cases) {
        p.set(SATURATION, c.saturation);
        ASSERT_EQ(p.draw(COLOR_WHEELS_PANEL).err, PF_Err_NONE);
        const auto readout = drawn(*p.host, "DrawString", c.text);
        ASSERT_EQ(readout.size(), 1u) << c.saturation;
        expect_colour(readout[0], background + 0.71, background + 0.71, background + 0.71);
        // Right of the saturation slider's track, 10 pixels on.
        const auto track = p.host->window()->calls_named("DrawImage").back().args;
        EXPECT_EQ(readout[0].args[5], track[4] + track[0] + 10);
    }
}

// ---------------------------------------------------------------- primary controls

TEST(PrimaryControlsTexts, TheOutputTransformNamesWhatTheColourManagementSelects) {
    const auto label = [](Host& host) {
        for (const auto& c : host.window()->calls_named("DrawString"))
            if (c.text.find("ransform") != std::string::npos) return c;
        ADD_FAILURE() << "no output transform text";
        return Call{};
    };
    // Old colour management (After Effects): the working colour space.
    {
        PanelHost p(false);
        const struct {
            int choice;
            const char* text;
        } old_cm[] = {{0, "Apply Rec.709 transform"},
                      {1, "Apply Rec.709 transform"},
                      {2, "Apply Rec.2100 HLG transform"},
                      {3, "Apply Rec.2100 PQ transform"},
                      {7, "Apply Rec.2100 PQ transform"}};  // no such choice: the text stays
        for (const auto& c : old_cm) {
            p.set(WORKING_COLOR_SPACE_OLD, c.choice);
            ASSERT_EQ(p.draw(PRIMARY_CONTROLS_PANEL).err, PF_Err_NONE);
            const Call text = label(*p.host);
            EXPECT_EQ(text.text, c.text) << c.choice;
            expect_colour(text, background + 0.71, background + 0.71, background + 0.71);
        }
    }
    // New colour management (Premiere 25.2): the output colour space, and
    // with the host's colour management on, a dimmed box that says so.
    PanelHost p(Identity::premiere(25, 2, 0), {53, 41});
    const struct {
        int choice;
        const char* text;
    } new_cm[] = {{1, "Apply Rec.709 transform"},
                  {2, "Apply Rec.2020 transform"},
                  {3, "Apply Rec.2100 HLG transform"},
                  {4, "Apply Rec.2100 PQ transform"}};
    p.set(COLOR_MANAGEMENT, 0);
    for (const auto& c : new_cm) {
        p.set(OUTPUT_COLOR_SPACE, c.choice);
        ASSERT_EQ(p.draw(PRIMARY_CONTROLS_PANEL).err, PF_Err_NONE);
        EXPECT_EQ(label(*p.host).text, c.text) << c.choice;
    }
    p.set(COLOR_MANAGEMENT, 1);
    ASSERT_EQ(p.draw(PRIMARY_CONTROLS_PANEL).err, PF_Err_NONE);
    const Call disabled = label(*p.host);
    EXPECT_EQ(disabled.text, "Output Transform Disabled");
    expect_colour(disabled, background + 0.2, background + 0.2, background + 0.2);
    // The box's outline in the disabled grey; the first stroke after the top divider.
    const auto strokes = p.host->window()->calls_named("StrokePath");
    ASSERT_GE(strokes.size(), 2u);
    expect_colour(strokes[1], 0.35, 0.35, 0.35);
    p.png("primary_controls_output_transform_disabled.png");
}

TEST(PrimaryControlsTexts, ReadoutsShowTheSlidersValues) {
    const struct {
        double exposure, temperature, tint;
        const char* texts[3];
    } cases[] = {
        {0, 0, 0, {"0.00", "0", "0.00"}},
        {1.25, -850.7, 12.5, {"1.25", "-850", "12.50"}},
        {-4, 4000, -100, {"-4.00", "4000", "-100.00"}},
        {0.004, -0.9, 99.996, {"0.00", "0", "100.00"}},
    };
    PanelHost p(false);
    for (const auto& c : cases) {
        p.set(EXPOSURE, c.exposure);
        p.set(TEMPERATURE, c.temperature);
        p.set(TINT, c.tint);
        ASSERT_EQ(p.draw(PRIMARY_CONTROLS_PANEL).err, PF_Err_NONE);
        const auto texts = strings_drawn(*p.host);
        // Each readout is drawn just before its caption.
        for (const char* caption : {"Exposure", "Temp", "Tint"}) {
            const auto it = std::find(texts.begin(), texts.end(), caption);
            ASSERT_NE(it, texts.end()) << caption;
            ASSERT_NE(it, texts.begin());
            const int row = caption[1] == 'x' ? 0 : caption[1] == 'e' ? 1 : 2;
            EXPECT_EQ(*(it - 1), c.texts[row]) << caption;
        }
    }
}

// ---------------------------------------------------------------- gradients

// The window's colour at a point, as floats.
std::array<double, 3> colour_at(Host& host, double x, double y) {
    const auto px = host.window()->pixel(static_cast<int>(x), static_cast<int>(y));
    return {px[0] / 255.0, px[1] / 255.0, px[2] / 255.0};
}

void expect_near_colour(const std::array<double, 3>& got, const std::array<double, 3>& want, const std::string& what) {
    // A byte's truncation.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1.5 / 255) << what << " channel " << i;
}

// The gradient's colour of column j of an image `width` wide.
std::array<double, 3> gradient(const std::array<double, 3>& c1, const std::array<double, 3>& c2, double width, int j) {
    const double m = (width - j) / width;
    return {c1[0] * m + c2[0] * (1 - m), c1[1] * m + c2[1] * (1 - m), c1[2] * m + c2[2] * (1 - m)};
}

TEST(PrimaryControlsGradients, SlidersAndGuideSwitchesRunFromTheirFirstColourToTheirSecond) {
    const std::array<double, 3> grey{0.3, 0.3, 0.3}, white{1, 1, 1}, blue{0, 0.3, 1}, orange{1, 0.54, 0},
        green{0, 1, 0.15}, magenta{1, 0, 0.92};
    const std::array<double, 3> ends[3][2] = {{grey, white}, {blue, orange}, {green, magenta}};
    for (bool argb : {false, true}) {
        SCOPED_TRACE(argb ? "ARGB" : "BGRA");
        PanelHost p(false);
        p.host->drawbot_options().supports_argb = argb;
        p.host->drawbot_options().supports_bgra = !argb;
        // Knobs in the middle, away from the ends looked at; the temperature guide on.
        p.set(FALSE_COLORS, 1);
        p.set(FALSE_COLOR_MODE, 3);
        ASSERT_EQ(p.draw(PRIMARY_CONTROLS_PANEL).err, PF_Err_NONE);
        const auto images = p.host->window()->calls_named("DrawImage");
        // Three tracks, the eyedropper's icon, the temperature switch.
        ASSERT_EQ(images.size(), 5u);
        for (int i = 0; i < 3; ++i) {
            const auto& a = images[static_cast<std::size_t>(i)].args;
            EXPECT_EQ(a[3], argb ? kDRAWBOT_PixelLayout_32ARGB_Straight : kDRAWBOT_PixelLayout_32BGRA_Straight);
            const double x = a[4], y = a[5] + 1, w = a[0];
            for (int j : {0, 3, static_cast<int>(w) - 1})
                expect_near_colour(colour_at(*p.host, x + j, y), gradient(ends[i][0], ends[i][1], w, j),
                                   "slider " + std::to_string(i) + " column " + std::to_string(j));
        }
        // The temperature switch, checked: its gradient left of its knob.
        const auto& s = images[4].args;
        EXPECT_EQ(s[0], 40);
        EXPECT_EQ(s[1], 20);
        for (int j : {3, 10, 16})
            expect_near_colour(colour_at(*p.host, s[4] + j, s[5] + 10), gradient(blue, orange, 40, j),
                               "switch column " + std::to_string(j));
        if (!argb) p.png("primary_controls_gradients.png");
    }
}

// ---------------------------------------------------------------- levels

TEST(LevelsHistogram, BarsAndMarksFollowTheRenderedFrame) {
    PanelHost p(true);
    // A frame of the thumbnail's width: a fifth black, a tenth white, the
    // rest mid grey.
    velmora::host::Image frame(480, 48);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            float* px = frame.pixel(x, y);
            px[0] = px[1] = px[2] = x < 96 ? 0.0f : x < 144 ? 1.0f : 0.5f;
            px[3] = 1;
        }
    // With the levels panel on screen, a change of a parameter makes the
    // next render compute a fresh histogram (whatever an earlier render of
    // this process left).
    render_on_premieres_gpu_road(p, frame, [&] {
        ASSERT_EQ(p.draw(LEVELS_PANEL).err, PF_Err_NONE);
        ASSERT_EQ(p.host->user_changed_param(*p.instance, EXPOSURE), PF_Err_NONE);
    });
    ASSERT_EQ(p.draw(LEVELS_PANEL).err, PF_Err_NONE);
    p.png("levels_histogram_black_white_grey.png");
    // The black box, then per channel its area and its crushed and clipped bars.
    const auto rects = p.host->window()->calls_named("PaintRect");
    const auto fills = p.host->window()->calls_named("FillPath");
    ASSERT_EQ(rects.size(), 2u + 6u);
    ASSERT_EQ(fills.size(), 3u + 1u);  // the knobs last
    expect_colour(rects[1], 0, 0, 0);
    const double bx = rects[1].args[4], by = rects[1].args[5], bw = rects[1].args[6], bh = rects[1].args[7];
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const double r = c == 0, g = c == 1, b = c == 2;
        // The area: from the track's bottom left, one point per bin.
        const Call& area = fills[static_cast<std::size_t>(c)];
        expect_colour(area, r, g, b, 0.5);
        std::istringstream in(area.text);
        std::string op;
        double x0 = 0, bottom = 0;
        in >> op >> x0 >> bottom;
        ASSERT_EQ(op, "M");
        EXPECT_EQ(bottom, by + bh);
        std::vector<double> ys;
        for (int j = 0; j < 256; ++j) {
            double x = 0, y = 0;
            in >> op >> x >> y;
            ASSERT_EQ(op, "L");
            ys.push_back(y);
        }
        // Black, white and the grey fill their bins to the top; no other
        // bin holds a pixel.
        EXPECT_EQ(ys[0], by);
        EXPECT_EQ(ys[255], by);
        int tall = 0, empty = 0;
        for (int j = 1; j < 255; ++j) {
            tall += ys[static_cast<std::size_t>(j)] == by;
            empty += ys[static_cast<std::size_t>(j)] == by + bh;
        }
        EXPECT_EQ(tall, 1);
        EXPECT_EQ(empty, 253);
        // Crushed: a fifth of the pixels against a third of them fills 0.6
        // of the height; clipped, a tenth, 0.3.
        const Call& crushed = rects[2 + 2 * static_cast<std::size_t>(c)];
        const Call& clipped = rects[3 + 2 * static_cast<std::size_t>(c)];
        expect_colour(crushed, r, g, b, 0.5);
        expect_colour(clipped, r, g, b, 0.5);
        EXPECT_EQ(crushed.args[4], bx + 10 * c);
        EXPECT_EQ(clipped.args[4], bx + bw - 10 * (c + 1));
        EXPECT_EQ(crushed.args[6], 10);
        EXPECT_NEAR(crushed.args[7], 0.6 * bh, 1e-3);
        EXPECT_NEAR(clipped.args[7], 0.3 * bh, 1e-3);
        EXPECT_NEAR(crushed.args[5] + crushed.args[7], by + bh, 1e-3);
        EXPECT_NEAR(clipped.args[5] + clipped.args[7], by + bh, 1e-3);
    }
}

}  // namespace
