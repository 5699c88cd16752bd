// The faces of push buttons that are off: drawn at 40 % of the way from the
// panel's background to their colours, icons at 40 % opacity, the same
// shapes in the same places, and no answer to clicks or the pointer.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/adobeui/buttons.h"
#include "ui/adobeui/tests/widget_bench.h"

using widget_bench::Bench;
namespace db = platform::drawbot;

namespace {

constexpr double strength = 0.4;  // of a disabled face, from the background towards its colour

struct Face {
    std::vector<std::string> shapes;  // every call's name with its path or text
    std::vector<std::vector<double>> colours;  // of each FillPath and DrawString
    std::vector<double> image_alphas;
};

// Splits a draw's record into what both faces must share and what dimming may change. The first
// four arguments of a fill or a text are kept as its colour; calls other than FillPath, DrawString
// and DrawImage are passed over.
Face face_of(const std::vector<db::Call>& calls) {
    Face f;
    for (const auto& c : calls) {
        if (c.name == "FillPath" || c.name == "DrawString") {
            f.shapes.push_back(c.name + " " + c.text);
            f.colours.push_back({c.args[0], c.args[1], c.args[2], c.args[3]});
        } else if (c.name == "DrawImage") {
            // An image goes in by its position, arguments 4 and 5, while its opacity, argument 6,
            // is kept apart because it differs between the faces.
            f.shapes.push_back("DrawImage at " + std::to_string(c.args[4]) + " " + std::to_string(c.args[5]));
            f.image_alphas.push_back(c.args[6]);
        }
    }
    return f;
}

std::vector<unsigned char> square_icon() {
    // 16 rows of 16 four-byte pixels make 1024 bytes, in step with the row length of 64 that the
    // icon case passes to set_icon.
    std::vector<unsigned char> icon(16 * 16 * 4);
    for (std::size_t i = 0; i < icon.size(); i += 4) icon[i] = 255, icon[i + 3] = 255;
    return icon;
}

}  // namespace

TEST(PushButtonFaces, ADisabledButtonIsDrawnDimmedOverThePanelBackground) {
    const struct {
        const char* name;
        std::function<void(adobeui::push_button&)> setup;
    } cases[] = {
        {"text button", [](adobeui::push_button& b) {
             b.set_size(128, 25);
             b.set_color({0.6f, 0.6f, 0.6f, 1});
             b.set_text("Choose your camera");
             b.set_font_color({0.2f, 0.2f, 0.2f, 1});
         }},
        {"pill with text", [](adobeui::push_button& b) {
             b.set_size(128, 25);
             b.set_corner_radius(1);
             b.set_color({0.886f, 0.42f, 0.23f, 1});
             b.set_text("Download profile(s)");
             b.set_font_color({0.9f, 0.9f, 0.9f, 1});
         }},
        {"pick button with an icon", [](adobeui::push_button& b) {
             b.set_size(24, 22);
             b.set_color({0.2f, 0.2f, 0.2f, 1});
             b.set_icon(16, 16, 64, square_icon());
         }},
    };
    // 0x3333 is 13107, and 13107 / 65535 = 0.2. A channel of 0.6 is then expected at 0.2 + 0.4 *
    // (0.6 - 0.2) = 0.36 when disabled.
    const double bg = 0x3333 / 65535.0;  // the bench's panel colour
    const auto folder = Bench::out_folder("widgets");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(320, 90);
        Face faces[2];
        for (bool enabled : {true, false}) {
            // A new button for each state, so nothing the enabled draw may have stored reaches the
            // disabled one.
            adobeui::push_button button;
            c.setup(button);
            button.set_position(20, 20);
            button.set_enabled(enabled);
            ASSERT_EQ(b.draw(button), PF_Err_NONE);
            EXPECT_EQ(b.canvas.live(), 0);
            EXPECT_TRUE(b.canvas.faults().empty());
            faces[enabled ? 0 : 1] = face_of(b.canvas.calls());
        }
        const Face& on = faces[0];
        const Face& off = faces[1];
        // The same shapes and texts in the same places.
        EXPECT_EQ(off.shapes, on.shapes);
        ASSERT_EQ(off.colours.size(), on.colours.size());
        for (std::size_t i = 0; i < on.colours.size(); ++i) {
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(off.colours[i][k], bg + strength * (on.colours[i][k] - bg), 1e-5) << on.shapes[i];
            // Alpha is compared exactly: dimming mixes the colour channels and leaves the opacity
            // of fills and texts alone.
            EXPECT_EQ(off.colours[i][3], on.colours[i][3]);
        }
        ASSERT_EQ(off.image_alphas.size(), on.image_alphas.size());
        for (std::size_t i = 0; i < on.image_alphas.size(); ++i) {
            EXPECT_EQ(on.image_alphas[i], 1.0);
            EXPECT_NEAR(off.image_alphas[i], strength, 1e-6);
        }
        // Both faces side by side in one picture (the disabled one below).
        b.canvas.clear({0.2f, 0.2f, 0.2f, 1});
        // Both draws go onto one canvas. The tallest button is 25 high, so tops at 10 and 50 end
        // at 35 and 75, apart and inside the 90 rows.
        for (bool enabled : {true, false}) {
            adobeui::push_button button;
            c.setup(button);
            button.set_position(20, enabled ? 10 : 50);
            button.set_enabled(enabled);
            ASSERT_EQ(b.draw(button), PF_Err_NONE);
        }
        std::string file = std::string("push_button_enabled_and_disabled_") + c.name + ".png";
        // Case names contain blanks: "text button" ends up as
        // push_button_enabled_and_disabled_text_button.png.
        for (char& ch : file)
            if (ch == ' ') ch = '_';
        b.canvas.write_png((folder / file).string());
    }
}

// Draws one button disabled and then enabled. Had the first draw written its dimmed colours back,
// the fill would come out at 0.36 instead of 0.6.
TEST(PushButtonFaces, ADisabledButtonKeepsItsOwnColoursForTheNextDraw) {
    Bench b;
    adobeui::push_button button;
    button.set_position(10, 10);
    button.set_size(100, 20);
    button.set_color({0.6f, 0.6f, 0.6f, 1});
    button.set_text("Choose your camera");
    button.set_font_color({0.9f, 0.9f, 0.9f, 1});
    button.set_enabled(false);
    ASSERT_EQ(b.draw(button), PF_Err_NONE);
    button.set_enabled(true);
    ASSERT_EQ(b.draw(button), PF_Err_NONE);
    EXPECT_FLOAT_EQ(static_cast<float>(b.canvas.calls_named("FillPath").at(0).args[0]), 0.6f);
    EXPECT_FLOAT_EQ(static_cast<float>(b.canvas.calls_named("DrawString").at(0).args[0]), 0.9f);
}

TEST(PushButtonFaces, ADisabledButtonRunsNothingAndKeepsTheCursor) {
    Bench b;
    int runs = 0;
    adobeui::push_button button;
    button.set_position(10, 10);
    button.set_size(100, 20);
    button.set_on_click_handler([&](PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, PF_EventExtra*) { ++runs; });
    // Disabled goes first because runs is not reset: it must still be 0 there and reach 1 with the
    // enabled click.
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        button.set_enabled(enabled);
        // The point (50, 20) is inside the button, which spans 10 to 110 across and 10 to 30 down,
        // so only the enabled state decides the answer.
        EXPECT_EQ(button.click_event(&b.in, &b.out, b.params(), nullptr, b.click(50, 20)), enabled);
        EXPECT_EQ(runs, enabled ? 1 : 0);
        button.cursor_event(&b.in, &b.out, b.params(), nullptr, b.cursor(50, 20));
        // Bench::cursor presets PF_Cursor_NONE, so NONE here means the disabled button did not set
        // a finger.
        EXPECT_EQ(b.event.u.adjust_cursor.set_cursor, enabled ? PF_Cursor_FINGER : PF_Cursor_NONE);
    }
}
