/*
 * Computes where curve points may go and where they appear, in free functions that keep no state
 * and write no parameters. A drag takes the points in slot order, finds the neighbours of the
 * selected one, has curve_slots::drag_bounds turn them into limits and returns the new position
 * for the caller to store. The display side moves a point onto its graph, remembers the side it
 * lay beyond and builds an arrowhead from that, whose corners distance_to_triangle can test
 * against a pointer.
 */
#include "ui/curve_edit.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace curve_edit {

float distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

Point mouse_of(const PF_Point& p) { return {static_cast<float>(p.h), static_cast<float>(p.v)}; }

namespace {

constexpr float rgb_margin = 0.05f;
constexpr float hsl_margin = 0.01f;

bool same_x(float a, float b) { return std::fabs(static_cast<double>(a - b)) < curve_slots::same_x; }

// The first entry at x and its neighbours.
struct Found {
    std::optional<float> prev, next;
    bool first = false, last = false;
};

// Needs a list sorted by x, since prev and next are simply the entries around the match. For x
// values 0, 0.5, 0.5, 1 and x = 0.5 it gives prev 0 and next 1.
std::optional<Found> neighbours(const std::vector<Point>& sorted, float x) {
    const auto it = std::find_if(sorted.begin(), sorted.end(), [&](const Point& p) { return same_x(p.x, x); });
    if (it == sorted.end()) return std::nullopt;
    Found f;
    f.first = it == sorted.begin();
    f.last = std::next(it) == sorted.end();
    if (!f.first) f.prev = std::prev(it)->x;
    // Entries at the same x after it (a wrapped copy) are passed over.
    auto after = std::next(it);
    while (after != sorted.end() && after->x == it->x) ++after;
    if (after != sorted.end()) f.next = after->x;
    return f;
}

}  // namespace

bool add_point(std::vector<Point>& used, Point p, int capacity) {
    if (static_cast<int>(used.size()) >= capacity) return false;
    if (std::any_of(used.begin(), used.end(), [&](const Point& q) { return same_x(q.x, p.x); })) return false;
    used.push_back(p);
    return true;
}

std::optional<Point> rgb_drag(const std::vector<Point>& used, int selected, Point target) {
    if (selected < 0 || selected >= static_cast<int>(used.size())) return std::nullopt;
    // Slot order need not be x order, so a sorted copy is used to find the neighbours while
    // selected keeps indexing the original list.
    std::vector<Point> sorted = used;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
    const float current = used[static_cast<std::size_t>(selected)].x;
    const auto found = neighbours(sorted, current);
    const auto bounds = curve_slots::drag_bounds(found ? found->prev : std::nullopt,
                                                 found ? found->next : std::nullopt, current, rgb_margin, 0.0f, 1.0f);
    float x = target.x < bounds.lower ? bounds.lower : std::min(bounds.upper, target.x);
    float y = target.y < 0.0f ? 0.0f : std::min(1.0f, target.y);
    if (!std::isfinite(x)) x = bounds.lower;
    if (!std::isfinite(y)) y = 0.0f;

    // The end points keep to the border nearest them: top, then the side, then the bottom.
    if (found && found->first) {
        // The nearest of the top, left and bottom edges is taken: (0.2, 0.9) goes to (0.2, 1) and
        // (0.1, 0.5) to (0, 0.5). Comparing floats for equality works because min returns one of
        // its arguments unchanged. A lone point is both first and last and is treated as first.
        const float m = std::min({y, x, 1.0f - y});
        if (m == 1.0f - y)
            y = 1.0f;
        else if (m == x)
            x = 0.0f;
        else
            y = 0.0f;
    } else if (found && found->last) {
        const float m = std::min({y, 1.0f - x, 1.0f - y});
        if (m == 1.0f - y)
            y = 1.0f;
        else if (m == 1.0f - x)
            x = 1.0f;
        else
            y = 0.0f;
    }
    return Point{x, y};
}

namespace {

// A value onto lo..hi, and the side it lay beyond (-1 under, +1 over).
std::pair<float, int> onto(float v, float lo, float hi) {
    if (v < lo) return {lo, -1};
    if (v > hi) return {hi, 1};
    return {v, 0};
}

Shown shown_on(Point p, float lo_y, float hi_y) {
    Shown s;
    std::tie(s.at.x, s.beyond_x) = onto(p.x, 0.0f, 1.0f);
    std::tie(s.at.y, s.beyond_y) = onto(p.y, lo_y, hi_y);
    return s;
}

}  // namespace

Shown rgb_shown(Point p) { return shown_on(p, 0.0f, 1.0f); }

// Wrapping first lets a point a turn off appear at its hue instead of at the graph's side edge.
Shown hsl_shown(Point p) { return shown_on({curve_slots::wrap_unit(p.x), p.y}, hsl_graph_low, hsl_graph_high); }

// For c = (100, 50), a point above the graph and tip 12, base 5, half 3, the corners are (100,
// 38), (103, 45) and (97, 45). Scaling u to length 1 keeps a diagonal arrowhead as long as a
// straight one.
std::array<Point, 3> beyond_arrow(Point c, const Shown& shown, float tip, float base, float half) {
    Point u{static_cast<float>(shown.beyond_x), static_cast<float>(-shown.beyond_y)};
    const float length = std::hypot(u.x, u.y);
    if (length > 0) u = {u.x / length, u.y / length};
    const Point n{-u.y, u.x};
    return {Point{c.x + tip * u.x, c.y + tip * u.y}, Point{c.x + base * u.x + half * n.x, c.y + base * u.y + half * n.y},
            Point{c.x + base * u.x - half * n.x, c.y + base * u.y - half * n.y}};
}

float distance_to_triangle(Point p, const std::array<Point, 3>& t) {
    // Inside when p lies on one side of all three edges.
    auto cross = [](Point a, Point b, Point c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); };
    // Either sign is accepted, so the corners may run clockwise or anticlockwise.
    const float d0 = cross(t[0], t[1], p), d1 = cross(t[1], t[2], p), d2 = cross(t[2], t[0], p);
    if ((d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0)) return 0;
    auto to_segment = [&](Point a, Point b) {
        const float dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        const float u = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0f, 1.0f) : 0.0f;
        return distance(p, {a.x + u * dx, a.y + u * dy});
    };
    return std::min({to_segment(t[0], t[1]), to_segment(t[1], t[2]), to_segment(t[2], t[0])});
}

std::optional<Point> hsl_drag(const std::vector<Point>& used, int selected, Point target) {
    if (selected < 0 || selected >= static_cast<int>(used.size())) return std::nullopt;
    const float current = hsl_shown(used[static_cast<std::size_t>(selected)]).at.x;
    // The nearest other point on either side, copies a turn away included;
    // one on the same spot bounds the side its slot lies to.
    std::optional<float> prev, next;
    for (int j = 0; j < static_cast<int>(used.size()); ++j) {
        if (j == selected) continue;
        // With points at 0.1 and 0.9 and the first one dragged, the copies of the other lie at
        // -0.1, 0.9 and 1.9, so a single neighbour bounds both sides.
        for (const float turn : {-1.0f, 0.0f, 1.0f}) {
            const float x = used[static_cast<std::size_t>(j)].x + turn;
            if (x < current || (x == current && j < selected)) {
                if (!prev || x > *prev) prev = x;
            } else if (!next || x < *next) {
                next = x;
            }
        }
    }
    const auto bounds = curve_slots::drag_bounds(prev, next, current, hsl_margin, 0.0f, 1.0f);
    float x = target.x < bounds.lower ? bounds.lower : std::min(bounds.upper, target.x);
    if (!std::isfinite(x)) x = bounds.lower;
    // Only x is bounded here; drag_event in the HSL panel passes on no pointer outside the graph,
    // which keeps y in range.
    const float y = std::isfinite(target.y) ? target.y : 0.0f;
    return Point{x, y};
}

}  // namespace curve_edit
