// Measures designs of the demo packs' camera-match LUTs side by side, in
// double precision: the forward LUT of the source, the reverse LUT of the
// target, the renderer's 64-point bake of the two, sampled trilinearly as the
// renderer samples it, against the direct conversion and against the floor
// (the direct conversion sampled on the bake's lattice). For each design it
// prints, per log-camera pair, the LUT road's 99th percentile and worst error
// over its floor's on every colour both cameras record, its worst error on
// moderate colours and on greys against the targets, and black into Log3G10.
//   vl_lut_fidelity [levels [design]]   (lattice points a side of the colour
//   set, 12; only the designs whose name holds the text)

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tools/demo_population.h"
#include "tools/demo_reference.h"

namespace {

using namespace testdata::demo;

// The two functions must be inverses of each other: the forward LUT stores encode's results and
// the reverse LUT starts from decode.
struct encoding {
    std::function<double(double)> encode, decode;
};

// log2(L + offset) above the knee, its tangent below; [low, high] -> [0, 1].
encoding log_with_toe(double offset, double knee, double low, double high) {
    // This is the slope of log2(L + offset) at the knee, so curve and line meet there without a
    // kink. The line is needed because low may lie below -offset, where the logarithm has no
    // value. Knee + offset must be positive.
    const double slope = 1.0 / (std::log(2.0) * (knee + offset));
    const double toe = (knee - low) * slope;
    // The line's value at low, which becomes code 0. The span then brings high to code 1.
    const double start = std::log2(knee + offset) - toe;
    const double span = std::log2(high + offset) - start;
    return {[=](double l) { return l >= knee ? (std::log2(l + offset) - start) / span : (toe + (l - knee) * slope) / span; },
            [=](double v) {
                // Undoing the scale first lets toe, the knee's height above start, choose the
                // branch; it is the same point at which encode switches.
                const double x = v * span;
                return x >= toe ? std::exp2(x + start) - offset : knee + (x - toe) / slope;
            }};
}

// asinh(L / (2 offset)), odd and linear through black; [low, high] -> [0, 1].
encoding odd_log(double offset, double low, double high) {
    const double a = std::asinh(low / (2 * offset)), b = std::asinh(high / (2 * offset));
    // Captured by value, because the lambdas outlive this call. Nothing is clamped, so light
    // outside low..high gets codes outside 0..1. Black falls at -a / (b - a), which is 0.5 when
    // low is -high.
    return {[=](double l) { return (std::asinh(l / (2 * offset)) - a) / (b - a); },
            [=](double v) { return 2 * offset * std::sinh(a + v * (b - a)); }};
}

struct xy {
    double x, y;
};

// Builds the RGB to XYZ matrix whose columns are the primaries, scaled so that (1, 1, 1) gives the
// white W. A negative y is allowed, but y = 0 would divide by zero, and three primaries on one
// line would leave no inverse.
matrix3 primaries(xy r, xy g, xy b) {
    auto column = [](xy p) { return rgb{p.x / p.y, 1.0, (1.0 - p.x - p.y) / p.y}; };
    const rgb R = column(r), G = column(g), B = column(b), W = column({0.31271, 0.32902});
    const matrix3 p{R.r, G.r, B.r, R.g, G.g, B.g, R.b, G.b, B.b};
    // Solves for the amount of each unit-luminance primary that together add up to the white.
    const rgb s = apply_matrix(inverse(p), W);
    return {R.r * s.r, G.r * s.g, B.r * s.b, R.g * s.r, G.g * s.g, B.g * s.b, R.b * s.r, G.b * s.g, B.b * s.b};
}

// One candidate intermediate space with its LUT sizes, in points a side. Both LUTs of a camera
// have to come from the same design, since the reverse one decodes what the forward one encoded.
struct design {
    std::string name;
    matrix3 intermediate;
    encoding code;
    int forward_size, reverse_size;
    // Reverse LUT points outside the target's gamut: none kept as the exact
    // conversion gives them; low clamped below the lowest value the target
    // records (its code value 0); gamut clamped into 0..clip.
    enum fill_type { exact, low, gamut } fill = exact;
};

// Holds n cubed triplets with red fastest. They are floats, so storage rounding is part of the
// measured error although the arithmetic around them is double.
struct lut {
    int n;
    std::vector<float> v;
};

// Calls f once for each lattice point with inputs from 0 to 1. n must be at least 2, as the
// spacing is 1 / (n - 1). For n = 64, one step in red moves 3 floats, in green 192 and in blue
// 12288.
template <typename F>
lut lattice(int n, F f) {
    lut l{n, std::vector<float>(std::size_t(3) * n * n * n)};
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const rgb o = f(rgb{double(r) / (n - 1), double(g) / (n - 1), double(b) / (n - 1)});
                float* p = &l.v[3 * (r + std::size_t(n) * (g + std::size_t(n) * b))];
                p[0] = float(o.r);
                p[1] = float(o.g);
                p[2] = float(o.b);
            }
    return l;
}

rgb sample(const lut& l, const rgb& in) {
    const int n = l.n;
    auto axis = [n](double v, int& i0, double& f) {
        const double p = std::clamp(v, 0.0, 1.0) * (n - 1);
        // Stopping at n - 2 keeps the upper neighbour inside the table. With n = 64, an input of 1
        // gives cell 62 and fraction 1, which is exactly the last point.
        i0 = std::min(int(p), n - 2);
        f = p - i0;
    };
    int r0, g0, b0;
    double fr, fg, fb;
    axis(in.r, r0, fr);
    axis(in.g, g0, fg);
    axis(in.b, b0, fb);
    rgb o;
    // The bits of k choose the lower or upper neighbour in red, green and blue. k = 5 is upper
    // red, lower green and upper blue, with weight fr * (1 - fg) * fb; the eight weights add up to
    // 1.
    for (int k = 0; k < 8; ++k) {
        const int r = r0 + (k & 1), g = g0 + ((k >> 1) & 1), b = b0 + ((k >> 2) & 1);
        const double w = ((k & 1) ? fr : 1 - fr) * (((k >> 1) & 1) ? fg : 1 - fg) * (((k >> 2) & 1) ? fb : 1 - fb);
        const float* p = &l.v[3 * (r + std::size_t(n) * (g + std::size_t(n) * b))];
        o.r += w * p[0];
        o.g += w * p[1];
        o.b += w * p[2];
    }
    return o;
}

// The largest difference in a single channel, so a good match in two channels cannot hide a bad
// third.
double error(const rgb& a, const rgb& b) {
    return std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
}

struct spread {
    double p99, max;
};

// Takes a copy, as sorting reorders it. The list must not be empty. With 1000 errors p99 is
// element 990, the tenth largest.
spread spread_of(std::vector<double> e) {
    std::sort(e.begin(), e.end());
    return {e[e.size() * 99 / 100], e.back()};
}

// The position here is also the index into the forward and reverse LUTs in measure, and the count
// of four is repeated in its loops and in the 12 pairs it prints.
const camera log_cameras[] = {camera::sony_slog3, camera::arri_logc3, camera::panasonic_vlog, camera::red_log3g10};

// Builds one forward and one reverse LUT per camera, then joins them for each ordered pair of
// different cameras, so eight LUTs serve twelve pairs.
void measure(const design& d, int levels) {
    std::vector<lut> forward, reverse;
    for (const camera c : log_cameras) {
        const matrix3 to_xyz = rgb_to_xyz(describe(c).gamut);
        // Read from right to left: camera RGB to XYZ, adaptation from the camera's white to the
        // intermediate's, then into intermediate RGB. Matching the whites keeps equal camera
        // values equal, so greys stay neutral.
        const matrix3 to = multiply(inverse(d.intermediate), multiply(bradford(white_of(to_xyz), white_of(d.intermediate)), to_xyz));
        const matrix3 from = inverse(to);
        forward.push_back(lattice(d.forward_size, [&](const rgb& cv) {
            const rgb l = apply_matrix(to, {decode(c, cv.r), decode(c, cv.g), decode(c, cv.b)});
            return rgb{d.code.encode(l.r), d.code.encode(l.g), d.code.encode(l.b)};
        }));
        reverse.push_back(lattice(d.reverse_size, [&](const rgb& q) {
            rgb l = apply_matrix(from, {d.code.decode(q.r), d.code.decode(q.g), d.code.decode(q.b)});
            // The limits apply to the target's linear light, before encoding. The exact fill
            // passes both tests by and leaves the values as they are.
            for (double* v : {&l.r, &l.g, &l.b}) {
                if (d.fill == design::gamut) *v = std::clamp(*v, 0.0, clip(c));
                if (d.fill == design::low) *v = std::max(*v, decode(c, lowest_code_value(c)));
            }
            return rgb{encode(c, l.r), encode(c, l.g), encode(c, l.b)};
        }));
    }
    std::printf("\n%s (forward %d, reverse %d points)\n", d.name.c_str(), d.forward_size, d.reverse_size);
    std::printf("  pair           whole: LUT/floor p99  max | moderate LUT p99 max (bound) | greys LUT (bound) | black\n");
    int within = 0;
    for (int s = 0; s < 4; ++s)
        for (int t = 0; t < 4; ++t) {
            if (s == t) continue;
            const camera source = log_cameras[s], target = log_cameras[t];
            // A forward LUT of 64 points is read here at its own lattice points, so it adds no
            // interpolation error beyond rounding. One of 97 points is read between them: bake
            // point 1 falls at 96 / 63 = 1.52.
            const lut bake = lattice(64, [&](const rgb& p) { return sample(reverse[t], sample(forward[s], p)); });
            // Every entry is a direct conversion, so the error left after sampling comes from the
            // 64-point lattice itself and is the floor for any LUT road.
            const lut exact = lattice(64, [&](const rgb& p) { return convert(source, target, p); });
            std::vector<double> by_lut, by_floor, moderate_lut, moderate_floor;
            for (const rgb& c : colours_inside_both(source, target, levels)) {
                const rgb direct = convert(source, target, c);
                by_lut.push_back(error(sample(bake, c), direct));
                by_floor.push_back(error(sample(exact, c), direct));
                if (is_moderate(source, target, c)) {
                    // Reuses the errors just pushed, so this has to follow the two lines above.
                    moderate_lut.push_back(by_lut.back());
                    moderate_floor.push_back(by_floor.back());
                }
            }
            double grey = 0, grey_floor = 0;
            for (const rgb& c : greys(source, 1000)) {
                const rgb direct = convert(source, target, c);
                grey = std::max(grey, error(sample(bake, c), direct));
                grey_floor = std::max(grey_floor, error(sample(exact, c), direct));
            }
            const spread l = spread_of(by_lut), f = spread_of(by_floor);
            const spread ml = spread_of(moderate_lut), mf = spread_of(moderate_floor);
            const double black = encode(source, 0.0);
            // The sign is kept, unlike in the other figures: plus means that the LUT road puts
            // black higher than the direct conversion does. Green stands for all three channels.
            const double black_error = sample(bake, {black, black, black}).g - convert(source, target, {black, black, black}).g;
            // Relative to the floor: where its p99 is 0.004, the LUT road may reach 0.005. Both
            // figures must hold, and a star marks a pair that misses either.
            const bool ok = l.p99 <= 1.25 * f.p99 && l.max <= 1.25 * f.max;
            within += ok;
            // The bounds in brackets are printed for comparison and do not affect the star. Each
            // is a fixed minimum or 1.25 times the floor, whichever is larger: a moderate p99
            // floor of 0.001 gives 0.002, one of 0.004 gives 0.005.
            std::printf("  %-4.4s -> %-4.4s  %6.2f %6.2f %s | %.1e %.1e (%.1e %.1e) | %.1e (%.1e) | %+.1e\n",
                        describe(source).model.c_str(), describe(target).model.c_str(), l.p99 / f.p99, l.max / f.max,
                        ok ? " " : "*", ml.p99, ml.max, std::max(2e-3, 1.25 * mf.p99), std::max(5e-3, 1.25 * mf.max),
                        grey, std::max(5e-4, 1.25 * grey_floor), black_error);
        }
    std::printf("  pairs within 1.25 times the floor at p99 and at worst: %d of 12\n", within);
}

}  // namespace

int main(int argc, char** argv) {
    const int levels = argc > 1 ? std::atoi(argv[1]) : 12;
    const matrix3 enclosing = primaries({0.81, 0.27}, {0.11, 1.55}, {0.075, -0.115});
    const matrix3 red_like = primaries({0.792, 0.287}, {0.120, 1.50}, {0.084, -0.105});
    // With these numbers the toe is 2.52 of a span of 13.81, so the knee lands at code 0.183 and
    // black at 0.131.
    const encoding old_log = log_with_toe(0.02, 0.02, -0.05, 100.0);
    const encoding chosen = odd_log(0.005, intermediate_linear_min, intermediate_linear_max);
    const matrix3 amid = intermediate_rgb_to_xyz();
    // An entry without a last value gets the exact fill. The design with black on a lattice point
    // chooses its upper limit so that black falls at 59 / 128, point 59 of 129; this holds only
    // while intermediate_linear_min is -2700 times 0.01, twice the offset.
    const design designs[] = {
        {"before: primaries enclosing every gamut, log2(L + 0.02) with a toe", enclosing, old_log, 97, 97},
        {"the same, forward LUT on the bake's lattice", enclosing, old_log, 64, 97},
        {"tight primaries around REDWideGamutRGB, log2(L + 0.01), knee 0.005", red_like,
         log_with_toe(0.01, 0.005, -0.05, 100.0), 64, 129},
        {"S-Gamut3.Cine primaries, odd log", rgb_to_xyz(3), chosen, 64, 129},
        {"ARRI Wide Gamut 3 primaries, odd log", rgb_to_xyz(6), chosen, 64, 129},
        {"primaries amid the alike gamuts, odd log", amid, chosen, 64, 129},
        {"chosen: the same, reverse LUT stopping at the target's lowest code value", amid, chosen, 64, 129, design::low},
        {"the same, reverse LUT clamped into the target's gamut (0 to clip)", amid, chosen, 64, 129, design::gamut},
        {"REDWideGamutRGB primaries, odd log, reverse LUT stopping at the lowest code value", rgb_to_xyz(5), chosen,
         64, 129, design::low},
        {"V-Gamut primaries, odd log, reverse LUT stopping at the lowest code value", rgb_to_xyz(4), chosen, 64, 129,
         design::low},
        {"chosen with a forward LUT of 97 points", amid, chosen, 97, 129, design::low},
        {"chosen with a reverse LUT of 97 points", amid, chosen, 64, 97, design::low},
        {"chosen with a reverse LUT of 161 points", amid, chosen, 64, 161, design::low},
        {"chosen with the odd log's offset 0.02", amid, odd_log(0.02, intermediate_linear_min, intermediate_linear_max),
         64, 129, design::low},
        {"chosen with black on a lattice point of the reverse LUT", amid,
         odd_log(0.005, intermediate_linear_min, 0.01 * std::sinh(std::asinh(2700.0) * (128.0 / 59.0 - 1.0))), 64, 129,
         design::low},
        {"chosen with the odd log's offset 0.0025", amid,
         odd_log(0.0025, intermediate_linear_min, intermediate_linear_max), 64, 129, design::low},
    };
    const std::string only = argc > 2 ? argv[2] : "";
    for (const design& d : designs)
        if (d.name.find(only) != std::string::npos) measure(d, levels);
}
