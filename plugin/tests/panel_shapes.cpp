/*
 * Turns recorded drawing calls back into geometry, so that a panel's layout can be checked by
 * numbers instead of pixels. path_box measures a path's text and drawn_box picks the measure by
 * the call's name. The two layout checks build on drawn_box and return one readable string per
 * problem, so an empty list means none was found. The last two functions read coordinates straight
 * from matching calls.
 */
#include "plugin/tests/panel_shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>

namespace panel_test {

Box path_box(const std::string& text, double pad) {
    // Starts inside out, so the first point sets all four edges. A path without points stays that
    // way and overlaps nothing.
    Box b{1e9, 1e9, -1e9, -1e9};
    auto add = [&](double x, double y) {
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
    };
    // An arc's ends and the quarter points it passes (angles clockwise on
    // screen, y down).
    auto add_arc = [&](double cx, double cy, double r, double start, double sweep) {
        auto at = [&](double degrees) {
            const double a = degrees * std::numbers::pi / 180;
            add(cx + r * std::cos(a), cy + r * std::sin(a));
        };
        const double from = std::min(start, start + sweep), to = std::max(start, start + sweep);
        at(from);
        at(to);
        // Start 350 with sweep 20 runs from 350 to 370: ceil(350 / 90) * 90 = 360 adds the
        // rightmost point, which lies beyond both ends.
        for (double q = std::ceil(from / 90) * 90; q <= to; q += 90) at(q);
    };
    std::istringstream in(text);
    std::string op;
    while (in >> op) {
        double v[6] = {};
        // A wrong count would leave a number behind to be read as the next operator.
        const int n = op == "C" ? 6 : op == "R" ? 4 : op == "A" ? 5 : op == "Z" ? 0 : 2;
        for (int i = 0; i < n; ++i) in >> v[i];
        // A curve adds its control points too, so its box may be larger than the curve but not
        // smaller.
        if (op == "M" || op == "L") add(v[0], v[1]);
        else if (op == "C") add(v[0], v[1]), add(v[2], v[3]), add(v[4], v[5]);
        else if (op == "R") add(v[0], v[1]), add(v[0] + v[2], v[1] + v[3]);
        else if (op == "A") add_arc(v[0], v[1], v[2], v[3], v[4]);
    }
    return {b.left - pad, b.top - pad, b.right + pad, b.bottom + pad};
}

std::optional<Box> drawn_box(platform::drawbot::Canvas& window, const platform::drawbot::Call& c) {
    const auto& a = c.args;
    if (c.name == "DrawImage") return Box{a[4], a[5], a[4] + a[0], a[5] + a[1]};
    if (c.name == "PaintRect") return Box{a[4], a[5], a[4] + a[6], a[5] + a[7]};
    if (c.name == "FillPath") return path_box(c.text, 0);
    if (c.name == "StrokePath") return path_box(c.text, a[4] / 2);
    if (c.name == "DrawString") {
        const DRAWBOT_RectF32 r = window.text_box(c);
        if (r.width > 0) return Box{r.left, r.top, r.left + r.width, r.top + r.height};
    }
    return std::nullopt;
}

std::vector<std::string> texts_cutting_into_neighbours(velmora::host::Host& host) {
    auto& w = *host.window();
    struct Text {
        std::string text;
        Box box;
        std::size_t first_own, end_own;  // its widget's shapes
    };
    std::vector<Text> texts;
    std::vector<std::pair<std::string, Box>> shapes;
    std::size_t since = 0;
    // Shapes in the panel's background colour (its first rectangle's) cannot be seen.
    const auto rects = w.calls_named("PaintRect");
    // The first four arguments hold the colour; with no rectangle drawn, every shape counts as
    // seen.
    auto unseen = [&](const platform::drawbot::Call& c) {
        return !rects.empty() && std::equal(c.args.begin(), c.args.begin() + 4, rects.front().args.begin());
    };
    for (const auto& c : w.calls()) {
        if (c.name == "DrawString") {
            if (const auto box = drawn_box(w, c)) texts.push_back({c.text, *box, since, shapes.size()});
            // Moves on even when the text had no box, or its widget's shapes would pass to the
            // next text.
            since = shapes.size();
        } else if (c.name == "DrawImage") {
            shapes.push_back({"image", *drawn_box(w, c)});
        } else if ((c.name == "FillPath" || c.name == "StrokePath" || c.name == "PaintRect") && !unseen(c)) {
            shapes.push_back({c.name == "PaintRect" ? "rectangle" : c.name, *drawn_box(w, c)});
        }
    }
    std::vector<std::string> found;
    auto name = [](const std::string& what, const Box& b) {
        char s[96];
        std::snprintf(s, sizeof s, " (%.1f, %.1f)-(%.1f, %.1f)", b.left, b.top, b.right, b.bottom);
        return what + s;
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto& [text, box, first_own, end_own] = texts[i];
        // Joins the own shapes that overlap the text: halves (0, 0)-(10, 10) and (10, 0)-(20, 10)
        // together hold a text at (5, 2)-(15, 8) that neither holds alone. With no such shape the
        // face stays inside out and contains nothing.
        Box face{1e9, 1e9, -1e9, -1e9};
        for (std::size_t k = first_own; k < end_own; ++k)
            if (shapes[k].second.overlaps(box)) {
                const Box& b = shapes[k].second;
                face = {std::min(face.left, b.left), std::min(face.top, b.top), std::max(face.right, b.right),
                        std::max(face.bottom, b.bottom)};
            }
        for (std::size_t k = 0; k < shapes.size(); ++k) {
            const auto& [what, shape] = shapes[k];
            const bool own = k >= first_own && k < end_own && face.contains(box);
            if (box.overlaps(shape) && !shape.contains(box) && !own)
                found.push_back("\"" + text + "\"" + name("", box) + " cuts into " + name(what, shape));
        }
        for (std::size_t j = i + 1; j < texts.size(); ++j)
            if (box.overlaps(texts[j].box)) found.push_back("\"" + text + "\" overlaps \"" + texts[j].text + "\"");
    }
    return found;
}

// A box may touch the frame's edge, but a stroke along it is reported: in a frame ending at x =
// 100, a pen of width 2 at 100 reaches 101.
std::vector<std::string> drawn_outside(platform::drawbot::Canvas& window, const Box& frame) {
    std::vector<std::string> found;
    for (const auto& c : window.calls()) {
        const auto box = drawn_box(window, c);
        if (!box || frame.contains(*box)) continue;
        char s[128];
        std::snprintf(s, sizeof s, " covers (%.1f, %.1f)-(%.1f, %.1f)", box->left, box->top, box->right, box->bottom);
        found.push_back(c.to_string() + s);
    }
    return found;
}

// Knows a crosshair by its pen width of 2 and its second M. The first M is the left arm's end, so
// "M 94 50 L 106 50 M 100 44 L 100 56" gives (100, 50).
std::vector<std::pair<double, double>> wheel_crosshairs(velmora::host::Host& host) {
    std::vector<std::pair<double, double>> found;
    for (const auto& c : host.window()->calls_named("StrokePath")) {
        double x = 0, y = 0;
        // "M x-6 y L x+6 y M x y-6 L x y+6"
        if (c.text.rfind("M ", 0) == 0 && std::sscanf(c.text.c_str(), "M %lf %lf", &x, &y) == 2 &&
            c.text.find(" M ") != std::string::npos && c.args.size() == 5 && c.args[4] == 2)
            found.emplace_back(x + 6, y);
    }
    return found;
}

// The origin can differ from the left edge of the ink that drawn_box measures. A missing text
// marks the test failed but does not stop it; the caller goes on with 0.
double text_x(velmora::host::Host& host, const std::string& text) {
    for (const auto& c : host.window()->calls_named("DrawString"))
        if (c.text == text) return c.args[5];
    ADD_FAILURE() << "\"" + text + "\" not drawn";
    return 0;
}

}  // namespace panel_test
