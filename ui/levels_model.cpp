#include "ui/levels_model.h"

#include <algorithm>
#include <cmath>

namespace levels_model {

namespace {

// The lowest and highest place of point `i` (0 black, 1 mid, 2 white) that
// leaves the others their gaps inside 0..1.
float lowest(int i) { return gap * static_cast<float>(i); }
float highest(int i) { return 1.0f - gap * static_cast<float>(2 - i); }

}  // namespace

Points move(Points p, Knob knob, float v) {
    float at[3] = {p.black, p.mid, p.white};
    const int k = static_cast<int>(knob);
    // The comparisons send a NaN to the bound it is compared with.
    at[k] = !(v >= lowest(k)) ? lowest(k) : v > highest(k) ? highest(k) : v;
    for (int i = k + 1; i < 3; ++i) {
        const float floor = at[i - 1] + gap;
        if (!(at[i] >= floor)) at[i] = floor;
        if (at[i] > highest(i)) at[i] = highest(i);
    }
    for (int i = k - 1; i >= 0; --i) {
        const float ceiling = at[i + 1] - gap;
        if (!(at[i] <= ceiling)) at[i] = ceiling;
        if (at[i] < lowest(i)) at[i] = lowest(i);
    }
    return {at[0], at[1], at[2]};
}

bool in_order(const Points& p) {
    // Gaps the rule wrote in single precision may fall short of 0.01 by a
    // rounding step.
    constexpr float slack = 1e-6f;
    return p.black >= 0 && p.white <= 1 && p.mid - p.black >= gap - slack && p.white - p.mid >= gap - slack;
}

Points follow(Points p, Knob knob, float v) {
    v = !(v >= 0) ? 0.0f : v > 1 ? 1.0f : v;
    const float b = p.black, g = p.mid, w = p.white;
    Points out = p;
    if (knob == Knob::mid) {
        out.mid = v < b + gap ? b + gap : std::min(w - gap, v);
    } else if (knob == Knob::black) {
        const float r = (g - b) / (w - b);
        out.black = std::min(g - gap, v);
        const float m = (w - out.black) * r + out.black;
        out.mid = m < out.black + gap ? out.black + gap : std::min(w - gap, m);
    } else {
        const float r = (g - b) / (w - b);
        out.white = std::max(g + gap, v);
        const float m = (out.white - b) * r + b;
        out.mid = m < b + gap ? b + gap : std::min(out.white - gap, m);
    }
    const float moved = knob == Knob::black ? out.black : knob == Knob::mid ? out.mid : out.white;
    return move(out, knob, moved);
}

Layout layout(float left, float top, float right, float bottom) {
    const Rect box{left + 20, top, (right - left) - 40, (bottom - top) - 20};
    return {box, {box.x + 30 + 2, top, box.width - 60 - 4, box.height}};
}

std::optional<Knob> hit(const Layout& l, const Points& p, float mx, float my) {
    const float yb = l.bottom();
    if (my < yb - 5 || my > yb + 12 + 10) return std::nullopt;
    const std::pair<Knob, float> knobs[] = {{Knob::black, p.black}, {Knob::mid, p.mid}, {Knob::white, p.white}};
    std::optional<Knob> best;
    float best_offset = 0;  // pointer minus the best knob's tip
    for (const auto& [knob, value] : knobs) {
        const float offset = mx - (value * l.track.width + l.track.x);
        if (!(std::fabs(offset) <= knob_reach)) continue;
        // Knobs come lower first: a later knob wins when nearer, or equally
        // near with the pointer right of its tip.
        if (!best || std::fabs(offset) < std::fabs(best_offset) ||
            (std::fabs(offset) == std::fabs(best_offset) && offset > 0)) {
            best = knob;
            best_offset = offset;
        }
    }
    return best;
}

float value_at(const Layout& l, float mx, float min, float max) {
    if (!(l.track.width > 0)) return min;
    const float t = std::clamp((mx - l.track.x) / l.track.width, 0.0f, 1.0f);
    return min + (max - min) * t;
}

}  // namespace levels_model
