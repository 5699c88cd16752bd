/*
 * Generates sample colours, as source code values, for judging a conversion between two cameras,
 * and tabulates the exact conversion on a lattice. Gamut candidates are laid out in each camera's
 * own linear RGB, moved to source linear, tested against both gamuts and only then encoded. Curves
 * and matrices come from the demo_reference functions, and nothing here keeps state between calls.
 */
#include "tools/demo_population.h"

#include <algorithm>

namespace testdata::demo {

namespace {

rgb encoded(camera c, const rgb& linear) { return {encode(c, linear.r), encode(c, linear.g), encode(c, linear.b)}; }

bool inside_gamut(const rgb& linear, double clip_value) {
    // The lattices hit the gamut's faces exactly; rounding may put them a hair outside.
    constexpr double slack = 1e-12;
    // The slack is absolute at zero but relative at the clip, whose size depends on the camera: a
    // clip of 50 allows 5e-11 above it.
    return std::min({linear.r, linear.g, linear.b}) >= -slack &&
           std::max({linear.r, linear.g, linear.b}) <= clip_value * (1.0 + slack);
}

// (2, 1, 0.3) passes because 0.3 >= 0.2, and (2, 1, 0.1) fails. A negative channel fails as well,
// while pure black passes as 0 >= 0.
bool moderate_linear(const rgb& v) { return std::min({v.r, v.g, v.b}) >= 0.1 * std::max({v.r, v.g, v.b}); }

}  // namespace

double clip(camera c) { return decode(c, 1.0); }

matrix3 camera_to_camera(camera source, camera target) {
    const matrix3 from = rgb_to_xyz(describe(source).gamut);
    const matrix3 to = rgb_to_xyz(describe(target).gamut);
    return multiply(inverse(to), multiply(bradford(white_of(from), white_of(to)), from));
}

// levels must be at least 2, because the spacing divides by levels - 1. The lattices overlap, at
// black for example, and duplicates stay in the result.
std::vector<rgb> colours_inside_both(camera source, camera target, int levels) {
    const matrix3 to_target = camera_to_camera(source, target);
    const matrix3 to_source = inverse(to_target);
    const double source_clip = clip(source), target_clip = clip(target);
    std::vector<rgb> out;
    const auto keep = [&](const rgb& source_linear) {
        if (inside_gamut(source_linear, source_clip) &&
            inside_gamut(apply_matrix(to_target, source_linear), target_clip))
            out.push_back(encoded(source, source_linear));
    };
    for (const camera own : {source, target}) {
        const double black = encode(own, 0.0), own_clip = clip(own);
        const auto to_source_linear = [&](const rgb& own_linear) {
            return own == source ? own_linear : apply_matrix(to_source, own_linear);
        };
        // Starts at the code of linear zero, not at code 0: V-Log has black at 0.125, so five
        // points fall on 0.125, 0.34375, 0.5625, 0.78125 and 1.
        const auto even_in_code = [&](int i, int n) { return decode(own, black + (1.0 - black) * i / (n - 1)); };
        const auto even_in_linear = [&](int i, int n) { return own_clip * i / (n - 1); };
        for (const bool in_code : {true, false})
            for (int b = 0; b < levels; ++b)
                for (int g = 0; g < levels; ++g)
                    for (int r = 0; r < levels; ++r) {
                        const auto level = [&](int i) {
                            return in_code ? even_in_code(i, levels) : even_in_linear(i, levels);
                        };
                        keep(to_source_linear({level(r), level(g), level(b)}));
                    }
        const int n = 4 * levels;
        for (int channel = 0; channel < 3; ++channel)
            for (const double face : {0.0, own_clip})
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j) {
                        double v[3];
                        v[channel] = face;
                        // The modulo finds the two remaining channels: with channel 1 on the face,
                        // i drives channel 2 and j drives channel 0.
                        v[(channel + 1) % 3] = even_in_code(i, n);
                        v[(channel + 2) % 3] = even_in_code(j, n);
                        keep(to_source_linear({v[0], v[1], v[2]}));
                    }
    }
    return out;
}

bool is_moderate(camera source, camera target, const rgb& source_code_values) {
    const rgb linear{decode(source, source_code_values.r), decode(source, source_code_values.g),
                     decode(source, source_code_values.b)};
    return moderate_linear(linear) && moderate_linear(apply_matrix(camera_to_camera(source, target), linear));
}

// Needs a count of at least 2 and returns 2 * count colours; both halves include black and the
// clip.
std::vector<rgb> greys(camera source, int count) {
    std::vector<rgb> out;
    const double black = encode(source, 0.0), source_clip = clip(source);
    for (int i = 0; i < count; ++i) {
        const double v = encode(source, source_clip * i / (count - 1));
        out.push_back({v, v, v});
    }
    for (int i = 0; i < count; ++i) {
        const double v = black + (1.0 - black) * i / (count - 1);
        out.push_back({v, v, v});
    }
    return out;
}

std::vector<float> exact_match_lattice(camera source, camera target, std::uint32_t size) {
    const matrix3 m = camera_to_camera(source, target);
    std::vector<float> lattice;
    lattice.reserve(std::size_t{4} * size * size * size);
    const double last = size - 1;
    for (std::uint32_t b = 0; b < size; ++b)
        for (std::uint32_t g = 0; g < size; ++g)
            for (std::uint32_t r = 0; r < size; ++r) {
                // Codes below the source's black, where it has them, decode to negative light and
                // are converted like the rest. Nothing is clamped, so stored values can leave
                // 0..1.
                const rgb linear{decode(source, r / last), decode(source, g / last), decode(source, b / last)};
                const rgb out = encoded(target, apply_matrix(m, linear));
                lattice.insert(lattice.end(),
                               {static_cast<float>(out.r), static_cast<float>(out.g), static_cast<float>(out.b), 1.0f});
            }
    return lattice;
}

}  // namespace testdata::demo
