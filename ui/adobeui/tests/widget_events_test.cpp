/*
 * Drives the widgets, drawing owners and text helpers directly, without a plug-in entry, against a
 * bench that supplies parameters, events and a recording canvas. A test prepares parameter
 * definitions, places a widget, hands it click, drag, cursor or draw events, and reads back the
 * parameter values, change flags and event answers. Drags depend on the click before them: a hit
 * starts one and a miss ends it. Flags and injected failures stay in the bench between steps, so
 * tests clear them where a later check would otherwise see old ones. Objects made on the canvas
 * are counted, which shows whether they were released.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ui/adobeui/buttons.h"
#include "ui/adobeui/color_wheel.h"
#include "ui/adobeui/drawbot_objects.h"
#include "ui/adobeui/label.h"
#include "ui/adobeui/panel.h"
#include "ui/adobeui/slider.h"
#include "ui/adobeui/tests/widget_bench.h"
#include "ui/adobeui/text_fit.h"
#include "ui/adobeui/utils.h"

using widget_bench::Bench;

namespace {

// Sends one click at (h, v) and returns the widget's own verdict on whether it was hit. The layer
// argument is null, so handlers run from here must not use it.
template <typename W>
bool click(Bench& b, W& w, int h, int v) {
    return w.click_event(&b.in, &b.out, b.params(), nullptr, b.click(h, v));
}

}  // namespace

// ---- components

TEST(WidgetComponents, ClickboxEdgesHitAndOnePixelBeyondMisses) {
    Bench b;
    adobeui::push_button button;
    button.set_position(100, 40);
    // The box reaches 5 pixels beyond the widget on each side, and both its edges count as inside:
    // 100 - 5 = 95 and 100 + 20 + 5 = 125 across, 35 and 55 down.
    button.set_size(20, 10);  // clickbox 95..125 x 35..55
    int runs = 0;
    button.set_on_click_handler([&](auto...) { ++runs; });
    const struct {
        int h, v;
        bool hit;
    } cases[] = {{95, 35, true}, {125, 55, true}, {126, 55, false}, {125, 56, false}, {94, 40, false}, {110, 45, true}};
    for (const auto& c : cases) EXPECT_EQ(click(b, button, c.h, c.v), c.hit) << c.h << "," << c.v;
    // Three of the six points hit, and the handler must have run for exactly those.
    EXPECT_EQ(runs, 3);
}

TEST(WidgetComponents, PositionAndSizeInEitherOrderGiveTheSameClickbox) {
    adobeui::toggle_button a, c;
    a.set_position(10, 20);
    a.set_size(30, 12);
    c.set_size(30, 12);
    c.set_position(10, 20);
    // Both orders must give the 5 pixel margin once: x is 10 - 5, width is 30 + 2 * 5 = 40 and
    // height 12 + 2 * 5 = 22. A setter that widened an already widened box would fail here.
    for (const auto* w : {&a, &c}) {
        EXPECT_EQ(w->clickbox().x, 5);
        EXPECT_EQ(w->clickbox().y, 15);
        EXPECT_EQ(w->clickbox().width, 40);
        EXPECT_EQ(w->clickbox().height, 22);
    }
}

TEST(WidgetComponents, DisabledWidgetsIgnoreClicksAndCursors) {
    Bench b;
    b.checkbox(9, 0);
    adobeui::check_box box(9);
    box.set_position(50, 50);
    box.set_enabled(false);
    bool ran = false;
    box.set_on_toggler_handler([&](auto...) { ran = true; });
    EXPECT_FALSE(click(b, box, 55, 55));
    EXPECT_FALSE(ran);
    EXPECT_EQ(b.defs[9].change_flags, 0);
    EXPECT_EQ(b.event.evt_out_flags, 0);
    box.cursor_event(&b.in, &b.out, b.params(), nullptr, b.cursor(55, 55));
    EXPECT_EQ(b.event.u.adjust_cursor.set_cursor, PF_Cursor_NONE);
    // The same point now gives the finger, which proves that the earlier refusal came from the
    // disabled state and not from a missed position.
    box.set_enabled(true);
    box.cursor_event(&b.in, &b.out, b.params(), nullptr, b.cursor(55, 55));
    EXPECT_EQ(b.event.u.adjust_cursor.set_cursor, PF_Cursor_FINGER);
}

// ---- owners

TEST(DrawbotOwners, EmptyWithoutSuitesOrSupplierAndReleasedExactlyOnce) {
    Bench b;
    {
        // With either the suites or the supplier null, an owner stays empty and asks the host for
        // nothing, hence the created count of 0 below.
        adobeui::brush no_suites({1, 1, 1, 1}, nullptr, b.supplier());
        adobeui::pen no_supplier({1, 1, 1, 1}, 1, &b.suites, nullptr);
        EXPECT_EQ(no_suites.get(), nullptr);
        EXPECT_EQ(no_supplier.get(), nullptr);
    }
    EXPECT_EQ(b.canvas.created(), 0);
    {
        adobeui::brush first({1, 0, 0, 1}, &b.suites, b.supplier());
        adobeui::brush second({0, 1, 0, 1}, &b.suites, b.supplier());
        // Move assignment must release what the target held before taking over the source's brush.
        second = std::move(first);  // the green one goes now
        EXPECT_EQ(b.canvas.released(), 1);
        // Move construction hands the brush on and leaves the source null, so the destructors of
        // the emptied owners have nothing left to release.
        adobeui::brush third(std::move(second));
        EXPECT_EQ(second.get(), nullptr);
        std::vector<unsigned char> px(4, 255);
        adobeui::image a(1, 1, 4, 6, px.data(), &b.suites, b.supplier());
        adobeui::image c;
        c = std::move(a);
    }
    // Two brushes and one image were made; the moves create nothing. A second release of the same
    // object would show up in faults().
    EXPECT_EQ(b.canvas.created(), 3);
    EXPECT_EQ(b.canvas.live(), 0);
    EXPECT_TRUE(b.canvas.faults().empty()) << b.canvas.faults().front();
}

TEST(DrawbotOwners, RefusedCreationThrowsTheOwnersMessage) {
    Bench b;
    const struct {
        const char* call;
        const char* message;
    } cases[] = {{"NewBrush", "Failed to initialized DRAWBOT_BrushRef"},
                 {"NewPen", "Failed to initialized DRAWBOT_PenRef"},
                 {"NewDefaultFont", "Failed to initialized DRAWBOT_FontRef"},
                 {"NewPath", "Failed to initialized DRAWBOT_PathRef"},
                 {"NewImageFromBuffer", "Failed to initialized DRAWBOT_imageRef"}};
    std::vector<unsigned char> px(4, 255);
    for (const auto& c : cases) {
        b.canvas.fail_call(c.call, 7);
        // The owners are built in the order of the table, so the refused one throws after those
        // before it exist. When NewPath fails, the brush, pen and font are already alive and must
        // be released by stack unwinding, which the live count checks.
        try {
            adobeui::brush br({1, 1, 1, 1}, &b.suites, b.supplier());
            adobeui::pen pn({1, 1, 1, 1}, 1, &b.suites, b.supplier());
            adobeui::font fn(11, &b.suites, b.supplier());
            adobeui::path pa(&b.suites, b.supplier());
            adobeui::image im(1, 1, 4, 6, px.data(), &b.suites, b.supplier());
            // Reached only if no constructor threw, which is itself the failure.
            ADD_FAILURE() << c.call;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        b.canvas.fail_call(c.call, 0);
        EXPECT_EQ(b.canvas.live(), 0) << c.call;
    }
}

// ---- labels and text

// Each character 10 wide, the ellipsis too; "?" marks a measure that cannot tell.
TEST(TextFit, ATextTooLongEndsInAnEllipsisAfterItsLastWholeCharacter) {
    const std::string e = "\u2026";
    const std::string emoji = "\xF0\x9F\x8E\xA5";  // one character, two UTF-16 units
    const adobeui::text_measure tens = [](const std::string& s) {
        float w = 0;
        // Continuation bytes of UTF-8 have the form 10xxxxxx and add no width, so a character
        // counts 10 however many bytes it takes.
        for (unsigned char ch : s) w += (ch & 0xC0) != 0x80 ? 10.0f : 0.0f;
        return w;
    };
    // A width of 0 for any text stands for a failed measurement. The width limit is then ignored,
    // but the limit in units still applies.
    const adobeui::text_measure unknown = [](const std::string&) { return 0.0f; };
    // Room for the ellipsis is taken off before the text is cut. "Sony FX6" measures 80 against
    // 60, leaving 50 for text: "Sony " fits, its blank is dropped and the ellipsis follows. The
    // unit limit works likewise: of 70 letters, 62 stay and the ellipsis is the 63rd unit. With 61
    // letters before the emoji, its two units would make 63 and leave no room for the ellipsis, so
    // the emoji goes whole.
    const struct {
        std::string text;
        float width;
        std::size_t units;
        const adobeui::text_measure* measure;
        std::string shown;
    } cases[] = {
        {"Sony", 40, 63, &tens, "Sony"},                           // fits exactly
        {"Sony FX6", 60, 63, &tens, "Sony" + e},
        {"ab cd", 40, 63, &tens, "ab" + e},                        // the blank before the cut goes
        {"Caf\xC3\xA9 Noir", 50, 63, &tens, "Caf\xC3\xA9" + e},     // whole characters only
        {"a" + emoji + "b", 25, 63, &tens, "a" + e},
        {"abc", 5, 63, &tens, ""},                                 // not even the ellipsis
        {"abcdef", 0, 63, &tens, "abcdef"},                        // no width limit
        {std::string(70, 'a'), 0, 63, &tens, std::string(62, 'a') + e},
        {std::string(61, 'a') + emoji + "zz", 0, 63, &tens, std::string(61, 'a') + e},
        {std::string(70, 'a'), 100, 63, &unknown, std::string(62, 'a') + e},  // the host cannot tell
    };
    for (const auto& c : cases)
        EXPECT_EQ(adobeui::fit_text(c.text, c.width, *c.measure, c.units), c.shown) << c.text << " in " << c.width;
}

TEST(Label, TextIsDecodedFromUtf8AndCutBeforeACharacterThatDoesNotFit) {
    const std::string sixty_three(63, 'a');
    const std::string emoji = "\xF0\x9F\x8E\xA5";  // one character, two UTF-16 units
    // At most 63 units come back before the terminator. 61 letters plus the emoji's surrogate pair
    // fill that exactly, so the last unit is the low surrogate 0xDFA5. Invalid bytes are replaced
    // rather than dropped: the stray 0xFF still takes a unit, which is why "a", it and "b" make 3.
    const struct {
        std::string text;
        std::size_t units;  // without the terminator
        DRAWBOT_UTF16Char last;
    } cases[] = {
        {sixty_three, 63, u'a'},
        {sixty_three + "bc", 63, u'a'},
        {std::string(62, 'a') + emoji, 62, u'a'},  // the pair would need 64 units with the 0
        {std::string(61, 'a') + emoji, 63, 0xDFA5},
        {"Caf\xC3\xA9", 4, 0xE9},
        {"a\xFF" "b", 3, u'b'},
        {"\xE2\x82", 2, 0xFFFD},  // cut short: one U+FFFD per byte
    };
    for (const auto& c : cases) {
        const auto u = adobeui::utils::to_utf16(c.text, adobeui::label::capacity);
        // The returned size includes the terminating 0, so the last character sits at units - 1.
        ASSERT_EQ(u.size(), c.units + 1) << c.text;
        EXPECT_EQ(u.back(), 0);
        EXPECT_EQ(u[c.units - 1], c.last) << c.text;
    }
    Bench b;
    adobeui::label l;
    // 61 letters, a pair and "zz" make 65 units. The label drops the two that do not fit and adds
    // no ellipsis, unlike fit_text.
    l.set_text(std::string(61, 'a') + emoji + "zz");
    ASSERT_EQ(b.draw(l), 0);
    const auto calls = b.canvas.calls_named("DrawString");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, std::string(61, 'a') + emoji);
    EXPECT_EQ(b.canvas.live(), 0);
}

TEST(PanelDrawing, PanelTextColourIsTheBackgroundPlusAnAmountUnclamped) {
    Bench b;
    b.background = {32768, 32768, 32768};
    b.draw_event({0, 0, 10, 10});
    adobeui::panel_drawing d(&b.in, &b.out, &b.event);
    // A channel of 32768 is about 0.5, and 0.5 + 0.6 = 1.1 is kept although it lies above 1; the
    // alpha is set to 1 without the amount.
    const DRAWBOT_ColorRGBA c = d.text_color(0.6f);
    EXPECT_NEAR(c.red, 1.1, 1e-4);
    EXPECT_NEAR(c.blue, 1.1, 1e-4);
    EXPECT_EQ(c.alpha, 1);
}

// ---- buttons

TEST(Buttons, CheckableButtonWritesItsParameterOnceAfterItsHandlerWithFlags9) {
    Bench b;
    b.checkbox(12, 0);
    // The value-changed flag 1 must be added to what is there: 4 | 1 = 5. A plain assignment would
    // lose the 4.
    b.defs[12].change_flags = 4;  // flags the parameter already carries stay
    adobeui::check_box box(12);
    box.set_position(20, 20);
    std::vector<std::string> order;
    // The handler gets the new state as its argument while the parameter still holds the old
    // value, which fixes the order: handler first, write afterwards.
    box.set_on_toggler_handler([&](bool on, PF_InData*, PF_OutData*, PF_ParamDef** p, PF_LayerDef*, PF_EventExtra*) {
        order.push_back(std::string("handler ") + (on ? "on" : "off") + " param " + std::to_string(p[12]->u.bd.value));
    });
    EXPECT_TRUE(click(b, box, 25, 25));
    EXPECT_EQ(order, std::vector<std::string>{"handler on param 0"});
    EXPECT_EQ(b.defs[12].u.bd.value, 1);
    EXPECT_EQ(b.defs[12].change_flags, 5);
    EXPECT_EQ(b.event.evt_out_flags, 9);
}

TEST(Buttons, RadioPairHandlerThatRechecksKeepsItCheckedAndItsParameterOne) {
    Bench b;
    b.checkbox(213, 1);
    b.checkbox(214, 0);
    adobeui::radio_button one(213), two(214);
    one.set_position(10, 10);
    one.set_size(12, 12);
    two.set_position(10, 40);
    two.set_size(12, 12);
    one.set_checked(true);
    // Builds the handler that makes two buttons exclusive: whichever was clicked is checked again
    // and the other is cleared, with the parameter array passed so that the other's parameter
    // changes too.
    auto exclusive = [&](adobeui::radio_button& self, adobeui::radio_button& other) {
        return [&](bool, PF_InData*, PF_OutData*, PF_ParamDef** p, PF_LayerDef*, PF_EventExtra*) {
            self.set_checked(true, p);
            other.set_checked(false, p);
        };
    };
    one.set_on_toggler_handler(exclusive(one, two));
    two.set_on_toggler_handler(exclusive(two, one));
    // The first button is already checked, so this click flips it off and its handler puts it back
    // on. The parameter must follow the state after the handler; writing the flipped state would
    // leave 0 and no button selected.
    EXPECT_TRUE(click(b, one, 15, 15));
    EXPECT_TRUE(one.checked());
    EXPECT_EQ(b.defs[213].u.bd.value, 1);
    EXPECT_EQ(b.defs[214].u.bd.value, 0);
    EXPECT_TRUE(click(b, two, 15, 45));
    EXPECT_EQ(b.defs[213].u.bd.value, 0);
    EXPECT_EQ(b.defs[214].u.bd.value, 1);
}

TEST(Buttons, CheckableButtonWithoutParameterFlipsAndWritesNothing) {
    Bench b;
    adobeui::toggle_switch s;
    s.set_position(0, 0);
    s.set_size(30, 10);
    bool state = false;
    s.set_on_toggler_handler([&](bool on, auto...) { state = on; });
    EXPECT_TRUE(click(b, s, 5, 5));
    EXPECT_TRUE(s.checked());
    EXPECT_TRUE(state);
    // The click counts as a hit and the handler runs, but without a parameter to write the event's
    // answer stays 0.
    EXPECT_EQ(b.event.evt_out_flags, 0);
    for (const auto& d : b.defs) EXPECT_EQ(d.change_flags, 0);
}

// ---- slider

TEST(Slider, ClickJumpsToThePointerAndDragFollowsItClamped) {
    Bench b;
    b.float_slider(216, 0, -4, 6);
    adobeui::slider s(216);
    s.set_position(100, 50);
    s.set_size(200, 3);  // track 100..300, clickbox 95..305 x 45..58
    s.set_range(-4, 6);
    // The value is -4 + (h - 100) / 200 * 10, so 150 gives -1.5 and 200 gives 1. Points in the
    // click margin, such as 96 and 305, are clamped to the ends.
    const struct {
        int h;
        double value;
    } clicks[] = {{100, -4}, {300, 6}, {305, 6}, {96, -4}, {150, -1.5}, {200, 1}};
    for (const auto& c : clicks) {
        b.clear_flags();
        EXPECT_TRUE(click(b, s, c.h, 51)) << c.h;
        EXPECT_DOUBLE_EQ(b.defs[216].u.fs_d.value, c.value) << c.h;
        EXPECT_EQ(b.defs[216].change_flags, 1);
        EXPECT_EQ(b.event.u.do_click.send_drag, 1);
        EXPECT_EQ(b.event.evt_out_flags, 9);
    }
    // Once a drag is under way the pointer may leave the clickbox: the vertical position is
    // ignored and the horizontal one clamped, so (125, 0) still gives -2.75. Drags answer 8,
    // without the handled flag that clicks add.
    const struct {
        int h, v;
        double value;
    } drags[] = {{250, 51, 3.5}, {400, 200, 6}, {-50, -10, -4}, {125, 0, -2.75}};
    for (const auto& d : drags) {
        s.drag_event(&b.in, &b.out, b.params(), nullptr, b.drag(d.h, d.v));
        EXPECT_DOUBLE_EQ(b.defs[216].u.fs_d.value, d.value) << d.h;
        EXPECT_FLOAT_EQ(s.value(), static_cast<float>(d.value));
        EXPECT_EQ(b.event.evt_out_flags, 8);
    }
    // A click that misses ends the drag: later drags change nothing.
    EXPECT_FALSE(click(b, s, 10, 10));
    b.clear_flags();
    s.drag_event(&b.in, &b.out, b.params(), nullptr, b.drag(200, 51));
    EXPECT_EQ(b.defs[216].change_flags, 0);
    EXPECT_EQ(b.event.evt_out_flags, 0);
}

// ---- colour wheel

namespace {

// A wheel tied to parameter 227 for the distance (0 to 1) and 226 for the angle. It keeps a
// reference to the bench, which has to outlive it.
struct WheelCase {
    adobeui::color_wheel wheel{227, 226};
    Bench& b;
    explicit WheelCase(Bench& bench, float size = 100) : b(bench) {
        b.float_slider(227, 0, 0, 1);
        b.angle(226, 0);
        wheel.set_position(50, 20);
        wheel.set_size(size, size);  // centre (100, 70) for 100, radius 45
    }
    void drag(int h, int v) { wheel.drag_event(&b.in, &b.out, b.params(), nullptr, b.drag(h, v)); }
    double distance() const { return b.defs[227].u.fs_d.value; }
    PF_Fixed angle() const { return b.defs[226].u.ad.value; }
};

}  // namespace

TEST(ColorWheel, AbsoluteDragsWriteDistanceAndWholeDegreesInFixedPoint) {
    Bench b;
    WheelCase w(b);
    // Where the click lands decides the kind of drag: on the crosshair, the crosshair follows the
    // pointer directly; elsewhere, the drag is fine.
    ASSERT_TRUE(click(b, w.wheel, 100, 70));  // on the crosshair at the centre
    EXPECT_TRUE(w.wheel.absolute_drag());
    EXPECT_EQ(b.event.u.do_click.send_drag, 1);
    EXPECT_EQ(b.event.evt_out_flags, 9);
    EXPECT_EQ(b.defs[227].change_flags, 0);  // a click moves nothing
    // Angles are taken with y growing downwards, so straight up is -90. For (120, 50) the offset
    // is (20, -20): distance sqrt(800) / 45, about 0.63, at -45 degrees.
    const struct {
        int h, v;
        double distance;
        int degrees;
    } cases[] = {
        {100, 25, 1, -90},       // straight up, on the rim
        {55, 70, 1, 180},        // straight left
        {145, 70, 1, 0},         // straight right
        {100, 400, 1, 90},       // far beyond the rim: distance 1
        {120, 50, std::sqrt(800.0) / 45, -45},
        {90, 60, std::sqrt(200.0) / 45, -135},
    };
    for (const auto& c : cases) {
        b.clear_flags();
        w.drag(c.h, c.v);
        EXPECT_NEAR(w.distance(), c.distance, 1e-6) << c.h << "," << c.v;
        EXPECT_EQ(w.angle(), c.degrees * 65536) << c.h << "," << c.v;
        EXPECT_EQ(b.defs[227].change_flags, 1);
        EXPECT_EQ(b.defs[226].change_flags, 1);
        EXPECT_EQ(b.event.evt_out_flags, 9);  // handled, redraw now
    }
}

// A fine drag moves the crosshair a fifteenth of the pointer's movement,
// and not at all without movement.
TEST(ColorWheel, FineDragMovesAFifteenthAndStaysWithoutMotion) {
    Bench b;
    WheelCase w(b);
    // The distance is a share of the radius: 0.5 * 45 = 22.5 pixels right of the centre at 100.
    // The click at x 80 is well away from it, so a fine drag starts.
    w.wheel.set_distance(0.5f);  // crosshair at (122.5, 70)
    ASSERT_TRUE(click(b, w.wheel, 80, 70));
    EXPECT_FALSE(w.wheel.absolute_drag());
    w.drag(80, 70);
    EXPECT_NEAR(w.distance(), 0.5, 1e-6);
    EXPECT_EQ(w.angle(), 0);
    w.drag(110, 70);  // 30 pixels right: 2 pixels
    EXPECT_NEAR(w.distance(), 24.5 / 45, 1e-6);
    // Movement is measured from the click, not from the previous drag. From (80, 70) to (80, 100)
    // it is 0 across and 30 down, so the crosshair goes to (122.5, 72) and the 2 pixels to the
    // right are undone.
    w.drag(80, 100);  // 30 pixels down: 2 pixels down
    EXPECT_NEAR(w.distance(), std::hypot(22.5, 2.0) / 45, 1e-6);
    // The angle is cut to whole degrees before scaling: about 5.08 becomes 5 * 65536.
    EXPECT_EQ(w.angle(), static_cast<int>(std::atan2(2.0, 22.5) * 180 / M_PI) * 65536);
}

TEST(ColorWheel, HitCircleFollowsTheClickboxWidth) {
    Bench b;
    WheelCase w(b, 200);  // centre (150, 120)
    EXPECT_FLOAT_EQ(w.wheel.radius(), 90);
    // With size 200 the hit circle reaches 106 pixels from the centre but not 107, well past the
    // drawn radius of 90.
    EXPECT_TRUE(click(b, w.wheel, 150 + 106, 120));
    EXPECT_FALSE(click(b, w.wheel, 150 + 107, 120));
    // The hit before had started a drag; the miss must end it, or the next drag would write the
    // parameters.
    EXPECT_FALSE(w.wheel.dragging());
    b.clear_flags();
    w.drag(150, 20);  // no drag after a miss
    EXPECT_EQ(b.defs[227].change_flags, 0);
    w.wheel.cursor_event(&b.in, &b.out, b.params(), nullptr, b.cursor(150, 20));
    EXPECT_EQ(b.event.u.adjust_cursor.set_cursor, PF_Cursor_FINGER);
}
