// The levels points after any change of one of them, by each road a user
// has, through the plug-in's real entry point in the stand-in host: a value
// typed into a slider's entry (the host reports it with the
// user-changed-parameter command), a click on a knob and a drag. A drag
// that starts from points in order with their gaps moves the mid point in
// proportion when black or white moves. The suite's installation root is set
// up in panel_events_test.cpp.

#include "plugin/tests/entry_test_support.h"
#include "plugin/tests/panel_host.h"

#include "ui/parameter_positions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace entry_test;
using namespace panel_test;


using Points = std::array<double, 3>;  // black, mid, white
constexpr std::int32_t point_params[3] = {BLACK_POINT, MID_POINT, WHITE_POINT};
const char* const point_names[3] = {"black", "mid", "white"};

constexpr double gap = 0.01;
// Points are kept in single precision: a gap or a place within a few of its steps.
constexpr double tolerance = 3e-6;

// The places point k can take with its neighbours' gaps inside 0..1.
double lowest(int k) { return gap * k; }
double highest(int k) { return 1 - gap * (2 - k); }

std::string text(const Points& p) {
    std::ostringstream s;
    s.precision(7);
    s << p[0] << " / " << p[1] << " / " << p[2];
    return s.str();
}

bool in_order(const Points& p) {
    return p[0] >= -tolerance && p[2] <= 1 + tolerance && p[1] - p[0] >= gap - tolerance && p[2] - p[1] >= gap - tolerance;
}

// Where the other two points go when point k lands at `c`: of the places
// that keep the order with its gaps inside 0..1, the one next to k moves as
// little as it can, then the one beyond it (for the mid point each side on
// its own). The optimum lies where a point stays or meets a gap from another
// point's place or from an end; every such pair is tried.
Points least_moved(const Points& start, int k, double c) {
    std::vector<double> places{0, gap, 2 * gap, 1 - 2 * gap, 1 - gap, 1};
    for (const double base : {start[0], start[1], start[2], c})
        for (const double step : {-2 * gap, -gap, 0.0, gap, 2 * gap}) places.push_back(base + step);
    // a: the other point next to k, b: the other one.
    const int a = k == 2 ? 1 : k == 0 ? 1 : 0, b = k == 2 ? 0 : 2;
    const double a_weight = k == 1 ? 1 : 1000;
    Points best{};
    double best_moved = 1e9;
    for (const double pa : places)
        for (const double pb : places) {
            Points p = start;
            p[static_cast<std::size_t>(k)] = c;
            p[static_cast<std::size_t>(a)] = pa;
            p[static_cast<std::size_t>(b)] = pb;
            if (!in_order(p)) continue;
            const double moved = a_weight * std::fabs(pa - start[static_cast<std::size_t>(a)]) +
                                 std::fabs(pb - start[static_cast<std::size_t>(b)]);
            if (moved < best_moved - 1e-9) {
                best_moved = moved;
                best = p;
            }
        }
    return best;
}

Points points_of(PanelHost& p) { return {p.number(BLACK_POINT), p.number(MID_POINT), p.number(WHITE_POINT)}; }

void set_points(PanelHost& p, const Points& v) {
    for (int i = 0; i < 3; ++i) p.set(point_params[i], v[static_cast<std::size_t>(i)]);
}

// `after` in order inside 0..1 and at `want`; `from` ends each failure's
// words. Returns whether it held.
bool expect_points(const Points& after, const Points& want, const std::string& from) {
    bool ok = true;
    if (!in_order(after)) {
        ADD_FAILURE() << "out of order or range: " << text(after);
        ok = false;
    }
    for (std::size_t i = 0; i < 3; ++i)
        if (std::fabs(after[i] - want[i]) > tolerance) {
            ADD_FAILURE() << point_names[i] << " at " << after[i] << ", not " << want[i] << ": " << text(after)
                          << " for " << text(want) << from;
            ok = false;
        }
    return ok;
}

// After point k was put at `v`: the order with its gaps inside 0..1, k where
// it was put or at the nearest place that keeps the order, the others moved
// no further than the order needs. Returns whether it held.
bool expect_change(const Points& before, int k, double v, const Points& after) {
    const double lands = std::clamp(v, lowest(k), highest(k));
    return expect_points(after, least_moved(before, k, lands), "");
}

// Where a drag of point k to `v` leaves points that were in order with their
// gaps: the moved point at `v`, but held a gap from mid (mid a gap from black
// and white); when black or white moves, mid at its old share of the way
// between them, within its gaps. In double precision.
Points followed(const Points& s, int k, double v) {
    Points p = s;
    if (k == 1) {
        p[1] = std::clamp(v, s[0] + gap, s[2] - gap);
        return p;
    }
    const double share = (s[1] - s[0]) / (s[2] - s[0]);
    if (k == 0) p[0] = std::min(v, s[1] - gap);
    else p[2] = std::max(v, s[1] + gap);
    p[1] = std::clamp(p[0] + share * (p[2] - p[0]), p[0] + gap, p[2] - gap);
    return p;
}

// After a drag of point k to `v` from `before`, in order with its gaps:
// where followed() puts the points, in order inside 0..1. Returns whether it held.
bool expect_follow(const Points& before, int k, double v, const Points& after) {
    return expect_points(after, followed(before, k, v), " from " + text(before));
}

// Nothing the host found wrong after its first `findings`; its findings cleared.
void expect_no_findings_since(PanelHost& p, std::size_t findings) {
    const auto all = p.host->findings().all();
    for (std::size_t i = findings; i < all.size(); ++i) ADD_FAILURE() << "host: " << all[i];
    p.host->findings().clear();
}

// Frame 800 x 160 at the host's panel origin: the track runs from x 52, 696
// wide; the knobs hang below its bottom at y 140.
constexpr double track_x = 52, track_width = 696;
constexpr int knob_y = 146;
double value_under(int x) { return std::clamp(static_cast<double>(static_cast<float>((x - track_x) / track_width)), 0.0, 1.0); }
int x_of(double v) { return static_cast<int>(std::lround(track_x + v * track_width)); }

struct Start {
    const char* name;
    Points points;
};

const Start starts[] = {
    {"normal", {0.2, 0.5, 0.8}},
    {"stacked at 0", {0, 0, 0}},
    {"stacked at 1", {1, 1, 1}},
    {"1 px apart", {0.4, 0.4014, 0.4029}},
    {"one gap apart", {0.4, 0.41, 0.42}},
};

struct Value {
    std::string name;
    double v;
    int x;  // where a drag puts it
};

// The new values for point k: inside 0..1, at 0, at 1, just past a
// neighbour and past both (for the mid point: past each of its neighbours).
std::vector<Value> values_for(const Points& s, int k) {
    auto beyond = [&](double v, double by) { return std::clamp(v + by, 0.0, 1.0); };
    std::vector<Value> out{{"inside", 0.35, x_of(0.35)}, {"at 0", 0, static_cast<int>(track_x) - 4},
                           {"at 1", 1, static_cast<int>(track_x + track_width) + 4}};
    if (k == 0) {
        out.push_back({"past mid", beyond(s[1], 0.0005), 0});
        out.push_back({"past both", beyond(s[2], 0.05), 0});
    } else if (k == 1) {
        out.push_back({"past black", beyond(s[0], -0.0005), 0});
        out.push_back({"past white", beyond(s[2], 0.0005), 0});
    } else {
        out.push_back({"past mid", beyond(s[1], -0.0005), 0});
        out.push_back({"past both", beyond(s[0], -0.05), 0});
    }
    for (std::size_t i = 3; i < out.size(); ++i) out[i].x = x_of(out[i].v);
    return out;
}

// Each row: a start, the point changed, a value typed into its slider's entry.
TEST(LevelsChange, ATypedValueKeepsTheOrderAndLandsWhereTyped) {
    for (const bool premiere : {false, true}) {
        PanelHost p(premiere);
        for (const Start& s : starts)
            for (int k = 0; k < 3; ++k)
                for (const Value& v : values_for(s.points, k)) {
                    SCOPED_TRACE(std::string(premiere ? "Premiere: " : "After Effects: ") + s.name + ", " +
                                 point_names[k] + " typed " + v.name + " (" + std::to_string(v.v) + ")");
                    set_points(p, s.points);
                    const std::size_t findings = p.host->findings().all().size();
                    ASSERT_EQ(p.host->type_value(*p.instance, point_params[k], v.v), PF_Err_NONE);
                    expect_change(s.points, k, v.v, points_of(p));
                    expect_no_findings_since(p, findings);
                }
    }
}

// A click right at the knob to change, then a drag to the new value, each a
// change of that point: from points out of order or stacked by the one rule,
// from points in order with their gaps with mid in proportion. Knobs on one
// spot are told apart by the side of the click: left of them takes the
// lowest, right of them the highest; the mid knob of three on one spot is
// taken once they part.
TEST(LevelsChange, AClickAndADragKeepTheOrderAndPutTheKnobUnderThePointer) {
    for (const bool premiere : {false, true}) {
        PanelHost p(premiere);
        for (const Start& s : starts)
            for (int k = 0; k < 3; ++k) {
                const bool stacked = s.points[0] == s.points[2];
                if (stacked && k == 1) continue;
                const int tip = x_of(s.points[static_cast<std::size_t>(k)]);
                const int click_x = stacked ? tip + (k == 0 ? -3 : 3) : tip;
                for (const Value& v : values_for(s.points, k)) {
                    SCOPED_TRACE(std::string(premiere ? "Premiere: " : "After Effects: ") + s.name + ", " +
                                 point_names[k] + " clicked at x " + std::to_string(click_x) + ", dragged " + v.name +
                                 " (x " + std::to_string(v.x) + ")");
                    set_points(p, s.points);
                    p.draw(LEVELS_PANEL);
                    const std::size_t findings = p.host->findings().all().size();
                    const auto click = p.click(LEVELS_PANEL, click_x, knob_y);
                    ASSERT_EQ(click.send_drag, 1) << "no knob taken";
                    const Points clicked = points_of(p);
                    if (!expect_change(s.points, k, value_under(click_x), clicked)) continue;
                    p.draw(LEVELS_PANEL);
                    p.drag(LEVELS_PANEL, v.x, knob_y);
                    if (in_order(s.points)) expect_follow(clicked, k, value_under(v.x), points_of(p));
                    else expect_change(clicked, k, value_under(v.x), points_of(p));
                    p.drag(LEVELS_PANEL, v.x, knob_y, true);
                    expect_no_findings_since(p, findings);
                }
            }
    }
}

// Drags of each knob from points in order with their gaps, where mid has
// room and where it sits a gap from a neighbour: the moved point goes under
// the pointer or stops a gap from mid; when black or white moves, mid keeps
// its share of the way between them as far as its gaps allow.
TEST(LevelsChange, ADragFromPointsInOrderKeepsMidInProportion) {
    const Start in_order_starts[] = {
        {"defaults", {0, 0.5, 1}},
        {"normal", {0.2, 0.5, 0.8}},
        {"mid a gap above black", {0.1, 0.11, 0.9}},
        {"mid near white", {0, 0.985, 1}},
        {"one gap apart", {0.4, 0.41, 0.42}},
        {"at the right end", {0.98, 0.99, 1}},
    };
    for (const bool premiere : {false, true}) {
        PanelHost p(premiere);
        for (const Start& s : in_order_starts)
            for (int k = 0; k < 3; ++k) {
                std::vector<Value> values = values_for(s.points, k);
                const double a_little = std::clamp(s.points[static_cast<std::size_t>(k)] + (k == 2 ? -0.03 : 0.03), 0.0, 1.0);
                values.push_back({"a little inwards", a_little, x_of(a_little)});
                for (const Value& v : values) {
                    SCOPED_TRACE(std::string(premiere ? "Premiere: " : "After Effects: ") + s.name + ", " +
                                 point_names[k] + " dragged " + v.name + " (x " + std::to_string(v.x) + ")");
                    set_points(p, s.points);
                    p.draw(LEVELS_PANEL);
                    const int tip = x_of(s.points[static_cast<std::size_t>(k)]);
                    ASSERT_EQ(p.click(LEVELS_PANEL, tip, knob_y).send_drag, 1) << "no knob taken";
                    const Points clicked = points_of(p);
                    p.draw(LEVELS_PANEL);
                    p.drag(LEVELS_PANEL, v.x, knob_y);
                    const Points after = points_of(p);
                    p.drag(LEVELS_PANEL, v.x, knob_y, true);
                    if (!expect_follow(clicked, k, value_under(v.x), after) || k == 1) continue;
                    // Mid's share of the way from black to white, unless held a gap from one of them.
                    const double share = (clicked[1] - clicked[0]) / (clicked[2] - clicked[0]);
                    const bool held = after[1] - after[0] < gap + tolerance || after[2] - after[1] < gap + tolerance;
                    if (!held) {
                        EXPECT_NEAR(after[1], after[0] + share * (after[2] - after[0]), tolerance) << text(after);
                    }
                    // The other end stays.
                    const std::size_t other = k == 0 ? 2 : 0;
                    EXPECT_EQ(after[other], clicked[other]) << text(after);
                }
            }
    }
    // Black dragged to 0.8 from 0 / 0.5 / 1, drawn.
    PanelHost p(false);
    set_points(p, {0, 0.5, 1});
    p.draw(LEVELS_PANEL);
    p.click(LEVELS_PANEL, x_of(0), knob_y);
    p.drag(LEVELS_PANEL, x_of(0.8), knob_y);
    p.drag(LEVELS_PANEL, x_of(0.8), knob_y, true);
    const Points after = points_of(p);
    EXPECT_NEAR(after[0], 0.49, tolerance) << text(after);
    EXPECT_NEAR(after[1], 0.745, tolerance) << text(after);
    EXPECT_EQ(after[2], 1) << text(after);
    p.draw(LEVELS_PANEL);
    p.png("levels_black_dragged_to_0.8.png");
}

// The review's figures, each by the road it was seen on.
TEST(LevelsChange, TheReviewsFigures) {
    PanelHost p(false);
    // White typed 0.3 with black 0.5 and mid 0.6.
    set_points(p, {0.5, 0.6, 0.8});
    ASSERT_EQ(p.host->type_value(*p.instance, WHITE_POINT, 0.3), PF_Err_NONE);
    const Points typed = points_of(p);
    EXPECT_NEAR(typed[2], 0.3, tolerance) << text(typed);
    EXPECT_NEAR(typed[1], 0.29, tolerance) << text(typed);
    EXPECT_NEAR(typed[0], 0.28, tolerance) << text(typed);
    // A click at x on the panel drawn with the points at `start`, released
    // where it was made.
    const auto click_at = [&](const Points& start, float x) {
        set_points(p, start);
        p.draw(LEVELS_PANEL);
        p.click(LEVELS_PANEL, x, knob_y);
        const Points after = points_of(p);
        p.drag(LEVELS_PANEL, x, knob_y, true);
        EXPECT_TRUE(in_order(after)) << text(after);
        return after;
    };
    // Stacked at 0, a click beside them takes black to 0.
    EXPECT_EQ(click_at({0, 0, 0}, 49)[0], 0);
    // Stacked at 1, a click beside them takes white to 1.
    EXPECT_EQ(click_at({1, 1, 1}, 751)[2], 1);
    // Knobs 1 px apart, a click on the mid knob's tip: white makes room.
    const Points apart = click_at({0.4, 0.4014, 0.4029}, 331);
    EXPECT_NEAR(apart[1], value_under(331), tolerance) << text(apart);
    p.draw(LEVELS_PANEL);
    p.png("levels_1px_apart_mid_clicked.png");
}

}  // namespace
