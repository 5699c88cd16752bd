/*
 * Drives the Cairo canvas through its suite tables as a plug-in would, then reads back from the
 * canvas what was painted, recorded and counted. Apart from the text decoding test, each case
 * builds its own window, so faults and object numbers start afresh there. The supplier makes
 * brushes, paths, fonts and images, the surface draws with them, and ReleaseObject must end each
 * one's life before the leak account can come out at zero. Object numbers follow creation order,
 * so adding or moving a creation changes the fault texts and arguments expected further down.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/drawbot/cairo_drawbot.h"

namespace db = platform::drawbot;

namespace {

struct Suites {
    const DRAWBOT_DrawSuite* draw = db::draw_suite();
    const DRAWBOT_SupplierSuite* supplier = db::supplier_suite();
    const DRAWBOT_SurfaceSuite* surface = db::surface_suite();
    const DRAWBOT_PathSuite* path = db::path_suite();
};

// A canvas on an opaque black backdrop with its supplier and surface references already fetched.
// The constructor uses EXPECT because ASSERT returns from the function, which a constructor does
// not allow.
struct Window {
    db::Canvas canvas;
    Suites s;
    DRAWBOT_SupplierRef sup = nullptr;
    DRAWBOT_SurfaceRef surf = nullptr;
    Window(int w, int h) : canvas(w, h, {0, 0, 0, 1}) {
        EXPECT_EQ(s.draw->GetSupplier(canvas.draw_ref(), &sup), 0);
        EXPECT_EQ(s.draw->GetSurface(canvas.draw_ref(), &surf), 0);
    }
    // The caller has to release the brush; a failed creation is reported without stopping the test
    // and gives null.
    DRAWBOT_BrushRef brush(DRAWBOT_ColorRGBA c) {
        DRAWBOT_BrushRef b = nullptr;
        EXPECT_EQ(s.supplier->NewBrush(sup, &c, &b), 0);
        return b;
    }
    DRAWBOT_PathRef path() {
        DRAWBOT_PathRef p = nullptr;
        EXPECT_EQ(s.supplier->NewPath(sup, &p), 0);
        return p;
    }
};

// Looks at red alone, which is enough for red or white ink on black; an edge pixel covered less
// than half counts as dark.
bool lit(const std::array<std::uint8_t, 4>& p) { return p[0] > 128; }

}  // namespace

// A positive sweep turns clockwise on screen (y down): 0 to 90 degrees is the
// lower-right quarter; a negative sweep from 0 is the upper-right quarter.
TEST(CairoDrawbot, ArcsTurnClockwiseOnScreenFromTheRight) {
    // Both sample points lie about 7 pixels from the centre (20, 20), well inside the radius of
    // 15, so only the direction of the sweep decides which one is filled.
    const struct {
        float sweep;
        int lit_x, lit_y, dark_x, dark_y;
    } cases[] = {{90, 25, 25, 25, 15}, {-90, 25, 15, 25, 25}};
    for (const auto& c : cases) {
        Window w(40, 40);
        auto brush = w.brush({1, 0, 0, 1});
        auto path = w.path();
        const DRAWBOT_PointF32 centre{20, 20};
        // Starting at the centre makes the closed shape a wedge. The arc alone would close along
        // the chord from (35, 20) to (20, 35), leaving (25, 25) outside the fill.
        ASSERT_EQ(w.s.path->MoveTo(path, 20, 20), 0);
        ASSERT_EQ(w.s.path->AddArc(path, &centre, 15, 0, c.sweep), 0);
        ASSERT_EQ(w.s.path->Close(path), 0);
        ASSERT_EQ(w.s.surface->FillPath(w.surf, brush, path, kDRAWBOT_FillType_Winding), 0);
        EXPECT_TRUE(lit(w.canvas.pixel(c.lit_x, c.lit_y))) << c.sweep;
        EXPECT_FALSE(lit(w.canvas.pixel(c.dark_x, c.dark_y))) << c.sweep;
        w.s.supplier->ReleaseObject(brush);
        w.s.supplier->ReleaseObject(path);
        EXPECT_EQ(w.canvas.account_leaks(), 0);
        EXPECT_TRUE(w.canvas.faults().empty());
    }
}

// The same straight-alpha colour in layouts 4 and 6 paints the same pixel,
// blended over the backdrop as premultiplied alpha would.
TEST(CairoDrawbot, ImagesInBothLayoutsPaintTheSameStraightAlphaColour) {
    // With these values red comes to 200 * 128 / 255, about 100.4, green to 50.2 and blue to 25.1;
    // the tolerance of 1 absorbs rounding.
    const std::uint8_t r = 200, g = 100, b = 50, a = 128;
    const std::vector<std::uint8_t> argb{a, r, g, b, a, r, g, b};
    const std::vector<std::uint8_t> bgra{b, g, r, a, b, g, r, a};
    for (auto [layout, pixels] : {std::pair{kDRAWBOT_PixelLayout_32ARGB_Straight, &argb},
                                  std::pair{kDRAWBOT_PixelLayout_32BGRA_Straight, &bgra}}) {
        Window w(4, 2);
        DRAWBOT_ImageRef img = nullptr;
        // Two pixels of four bytes each give the row length of 8.
        ASSERT_EQ(w.s.supplier->NewImageFromBuffer(w.sup, 2, 1, 8, layout, pixels->data(), &img), 0);
        const DRAWBOT_PointF32 at{1, 1};
        ASSERT_EQ(w.s.surface->DrawImage(w.surf, img, &at, 1.0f), 0);
        const auto p = w.canvas.pixel(1, 1);
        // Over black: channel * a / 255.
        EXPECT_NEAR(p[0], r * a / 255.0, 1.0) << layout;
        EXPECT_NEAR(p[1], g * a / 255.0, 1.0) << layout;
        EXPECT_NEAR(p[2], b * a / 255.0, 1.0) << layout;
        // The pixel left of the image keeps the backdrop, so the image really starts at x = 1.
        EXPECT_EQ(w.canvas.pixel(0, 1)[0], 0);
        w.s.supplier->ReleaseObject(img);
    }
}

TEST(CairoDrawbot, UnknownLayoutIsRefusedAndRecorded) {
    Window w(4, 4);
    std::uint8_t px[4]{};
    // Starts non-null, so the null check below proves that the refused call cleared it. The
    // pointer is never followed here.
    DRAWBOT_ImageRef img = reinterpret_cast<DRAWBOT_ImageRef>(1);
    EXPECT_NE(w.s.supplier->NewImageFromBuffer(w.sup, 1, 1, 4, 5, px, &img), 0);
    EXPECT_EQ(img, nullptr);
    ASSERT_EQ(w.canvas.faults().size(), 1u);
}

// Text sits on its baseline: ink above the origin's y, none far below it.
TEST(CairoDrawbot, TextIsDrawnFromItsBaseline) {
    Window w(80, 40);
    auto brush = w.brush({1, 1, 1, 1});
    DRAWBOT_FontRef font = nullptr;
    ASSERT_EQ(w.s.supplier->NewDefaultFont(w.sup, 18, &font), 0);
    // E has no descender, so the count below the baseline can be required to be exactly zero.
    const DRAWBOT_UTF16Char text[] = {u'E', u'E', 0};
    const DRAWBOT_PointF32 origin{10, 30};
    ASSERT_EQ(w.s.surface->DrawString(w.surf, brush, font, text, &origin, 0, 0, 0), 0);
    int above = 0, below = 0;
    // The baseline y = 30 is the edge between rows 29 and 30, so row 30 already counts as below.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 80; ++x)
            if (w.canvas.pixel(x, y)[0] > 100) (y < 30 ? above : below)++;
    EXPECT_GT(above, 20);
    EXPECT_EQ(below, 0);
    const auto calls = w.canvas.calls_named("DrawString");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "EE");
    w.s.supplier->ReleaseObject(brush);
    w.s.supplier->ReleaseObject(font);
}

TEST(CairoDrawbot, Utf16IsDecodedWithSurrogatesAndBadUnitsMarked) {
    // The pair D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, four bytes in UTF-8. The
    // flag starts true to show that good text resets it.
    const DRAWBOT_UTF16Char pair[] = {u'a', 0xD83D, 0xDE00, 0x00E9, 0};
    bool bad = true;
    EXPECT_EQ(db::utf16_to_utf8(pair, &bad), "a\xF0\x9F\x98\x80\xC3\xA9");
    EXPECT_FALSE(bad);
    // A low surrogate with no high one before it is replaced, and decoding carries on with the x.
    const DRAWBOT_UTF16Char lone[] = {0xDC00, u'x', 0};
    EXPECT_EQ(db::utf16_to_utf8(lone, &bad), "\xEF\xBF\xBDx");
    EXPECT_TRUE(bad);
}

// Leaks, double releases and use after release are faults, each kept once.
TEST(CairoDrawbot, ObjectAccountRecordsLeaksDoubleReleasesAndLateUse) {
    Window w(10, 10);
    // These three become #1, #2 and #3, the numbers the fault texts use.
    auto kept = w.brush({1, 1, 1, 1});
    auto twice = w.brush({1, 1, 1, 1});
    auto path = w.path();
    EXPECT_EQ(w.s.supplier->ReleaseObject(twice), 0);
    EXPECT_NE(w.s.supplier->ReleaseObject(twice), 0);
    EXPECT_NE(w.s.surface->FillPath(w.surf, twice, path, 1), 0);
    EXPECT_EQ(w.s.supplier->ReleaseObject(path), 0);
    EXPECT_EQ(w.canvas.live(), 1);
    EXPECT_EQ(w.canvas.account_leaks(), 1);
    // A second account still returns 1, but the leak appears only once in the faults.
    EXPECT_EQ(w.canvas.account_leaks(), 1);
    const std::vector<std::string> expected{"brush #2 released twice", "FillPath with brush #2 after its release",
                                            "brush #1 never released"};
    EXPECT_EQ(w.canvas.faults(), expected);
    w.s.supplier->ReleaseObject(kept);
}

// Each draw's recording starts afresh: the calls and counts are the last
// draw's, the objects it released are let go, but an object left alive stays
// a leak and an object of an earlier draw used or released again is a fault.
TEST(CairoDrawbot, RecordingIsPerDrawAndFaultsReachAcrossDraws) {
    Window w(10, 10);
    auto leaked = w.brush({1, 1, 1, 1});
    auto old = w.brush({1, 1, 1, 1});
    auto path = w.path();
    EXPECT_EQ(w.s.supplier->ReleaseObject(old), 0);
    EXPECT_EQ(w.s.supplier->ReleaseObject(path), 0);
    EXPECT_EQ(w.canvas.account_leaks(), 1);
    w.canvas.begin_draw();
    auto p = w.path();
    // The late uses come in the draw right after the release, while the canvas still holds the
    // brush's record in quarantine; records released earlier than that may be reused.
    EXPECT_NE(w.s.surface->FillPath(w.surf, old, p, 1), 0);
    EXPECT_NE(w.s.supplier->ReleaseObject(old), 0);
    EXPECT_EQ(w.s.supplier->ReleaseObject(p), 0);
    for (int draw = 0; draw < 3; ++draw) {
        w.canvas.begin_draw();
        EXPECT_TRUE(w.canvas.calls().empty());
        auto q = w.path();
        ASSERT_EQ(w.s.path->MoveTo(q, 1, 2), 0);
        EXPECT_EQ(w.s.supplier->ReleaseObject(q), 0);
        // Only this draw's path is counted as created, though the leaked brush still shows in the
        // live count.
        EXPECT_EQ(w.canvas.created(), 1);
        EXPECT_EQ(w.canvas.released(), 1);
        EXPECT_EQ(w.canvas.live(), 1);  // the first draw's leak
        // NewPath, MoveTo and ReleaseObject. Earlier objects took numbers 1 to 4, so the paths
        // released here are 5, 6 and 7.
        ASSERT_EQ(w.canvas.calls().size(), 3u);
        EXPECT_EQ(w.canvas.calls().back().args, std::vector<double>{double(5 + draw)});  // ids go on counting
    }
    EXPECT_EQ(w.canvas.account_leaks(), 1);
    // A leak already reported can still be released normally, which brings the live count to zero
    // but leaves its fault in the list.
    EXPECT_EQ(w.s.supplier->ReleaseObject(leaked), 0);
    EXPECT_EQ(w.canvas.live(), 0);
    const std::vector<std::string> expected{"brush #1 never released", "FillPath with brush #2 after its release",
                                            "brush #2 released twice"};
    EXPECT_EQ(w.canvas.faults(), expected);
}

TEST(CairoDrawbot, PixelLayoutAnswersAreSwitchable) {
    Window w(2, 2);
    for (bool bgra : {false, true})
        for (bool argb : {false, true}) {
            w.canvas.options().supports_bgra = bgra;
            w.canvas.options().supports_argb = argb;
            // 9 is neither answer, so a call that left its output untouched would fail in every
            // combination.
            DRAWBOT_Boolean a = 9, b = 9;
            ASSERT_EQ(w.s.supplier->SupportsPixelLayoutBGRA(w.sup, &b), 0);
            ASSERT_EQ(w.s.supplier->SupportsPixelLayoutARGB(w.sup, &a), 0);
            EXPECT_EQ(b, bgra);
            EXPECT_EQ(a, argb);
        }
}
