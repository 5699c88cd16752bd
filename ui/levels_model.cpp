#include "ui/levels_model.h"

#include <algorithm>
#include <cmath>

namespace levels_model {

namespace {

// Where the mid point sits between black and white, 0..1; the middle when
// black and white do not span a range.
float ratio(const Points& p) {
    const float r = (p.mid - p.black) / (p.white - p.black);
    return std::isfinite(r) ? std::clamp(r, 0.0f, 1.0f) : 0.5f;
}

float mid_between(float black, float white, float m) {
    return m < black + gap ? black + gap : std::min(white - gap, m);
}

}  // namespace

Points move(Points p, Knob knob, float v) {
    switch (knob) {
    case Knob::mid: p.mid = mid_between(p.black, p.white, v); break;
    case Knob::black: {
        const float r = ratio(p);
        const float b = std::min(p.mid - gap, v);
        p.mid = mid_between(b, p.white, (p.white - b) * r + b);
        p.black = b;
        break;
    }
    case Knob::white: {
        const float r = ratio(p);
        const float w = std::max(p.mid + gap, v);
        p.mid = mid_between(p.black, w, (w - p.black) * r + p.black);
        p.white = w;
        break;
    }
    }
    return p;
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
