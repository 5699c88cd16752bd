/*
 * Computes colour grading, transfer-curve, LUT, colour-matrix and guide-overlay operations on the
 * CPU, one pixel at a time and mostly in double precision. The apply_ functions take an RGBA pixel
 * with its parameters and are built from the shared samplers, splines, matrices and transfer
 * curves above them. Lookups go through texel and filter_taps, which reproduce linear filtering
 * with clamped edges, so callers first map values onto texel centres. The functions keep no
 * mutable state, so calls don't depend on each other, but the order of steps inside a pipeline
 * matters. Where two dialects differ, in mix and round_to_half, the caller names the one wanted.
 */
#include "pipeline/kernels/reference.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace VelmoraCore::kernel_reference {

// Matrices are stored by row and applied to column vectors by multiply. In the four to-XYZ
// matrices the middle row sums to 1 up to rounding, so RGB (1, 1, 1) has Y = 1.
const matrix3 acesap1_ciexyz = {{{0.662454247, 0.13400422, 0.156187713},
                                 {0.272228777, 0.674081802, 0.0536895245},
                                 {-0.00557466177, 0.00406072987, 1.01033914}}};
const matrix3 rec2020_ciexyz = {{{0.636953473, 0.144619182, 0.168855876},
                                 {0.262698323, 0.678008735, 0.0592929050},
                                 {0.00000000, 0.0280731283, 1.06082737}}};
const matrix3 rec709_ciexyz = {{{0.412386447, 0.357591510, 0.180450529},
                                {0.212636769, 0.715183020, 0.0721802041},
                                {0.0193306152, 0.119197123, 0.950372696}}};
const matrix3 dwg_ciexyz = {{{0.70062239, 0.14877482, 0.10105872},
                             {0.27411851, 0.87363190, -0.14775041},
                             {-0.09896291, -0.13789533, 1.32591599}}};
// This and the three after it undo the matrices above. The numbers are written out rather than
// computed, so changing one of a pair means changing its partner too, or a round trip no longer
// returns its input.
const matrix3 ciexyz_acesap1 = {{{1.64102328, -0.324803293, -0.236424699},
                                 {-0.66366291, 1.61533153, 0.0167563651},
                                 {0.0117219109, -0.00828443933, 0.988394796}}};
const matrix3 ciexyz_rec2020 = {{{1.71666348, -0.355673343, -0.253368109},
                                 {-0.666673839, 1.61645579, 0.0157682933},
                                 {0.0176424757, -0.0427769609, 0.942243159}}};
const matrix3 ciexyz_rec709 = {{{3.24100423, -1.53739941, -0.498616099},
                                {-0.969224274, 1.87592995, 0.0415542498},
                                {0.0556393676, -0.204011098, 1.05714881}}};
const matrix3 ciexyz_dwg = {{{1.51667204, -0.28147805, -0.14696363},
                             {-0.46491710, 1.25142378, 0.17488461},
                             {0.06484905, 0.10913934, 0.76141462}}};

namespace {

constexpr double pi = std::numbers::pi;
// Channel spread below which rgb_to_hsl treats a colour as grey.
constexpr double epsilon = 1e-6;
constexpr double luma_r = 0.2126, luma_g = 0.7152, luma_b = 0.0722;

// The weights sum to 1, so a grey pixel's luma equals its channel value; saturate depends on this
// to leave greys alone.
double luma(const double4& v) { return luma_r * v.x + luma_g * v.y + luma_b * v.z; }

template <class F>
double4 per_channel(const double4& p, F f) {
    // Alpha bypasses f, so curves applied through here never alter it.
    return {f(p.x), f(p.y), f(p.z), p.w};
}

double4 clamp01(const double4& v) {
    return {std::clamp(v.x, 0.0, 1.0), std::clamp(v.y, 0.0, 1.0), std::clamp(v.z, 0.0, 1.0),
            std::clamp(v.w, 0.0, 1.0)};
}

// Texels run along x first, then y, then z, with channels interleaved: in a 4-wide, 4-channel
// texture, (1, 2, 0) starts at float (2 * 4 + 1) * 4 = 36. A single-channel texture yields its
// value in x with 0, 0, 1 behind it; other counts must have at least four floats per texel.
double4 texel(const texture& t, std::size_t x, std::size_t y, std::size_t z) {
    const std::size_t i = ((z * t.height + y) * t.width + x) * static_cast<std::size_t>(t.channels);
    if (t.channels == 1) return {t.texels[i], 0.0, 0.0, 1.0};
    return {t.texels[i], t.texels[i + 1], t.texels[i + 2], t.texels[i + 3]};
}

// Index pair and weight of linear filtering along one axis of n texels.
struct taps {
    std::size_t i0, i1;
    double a;
};
// Texel i has its centre at (i + 0.5) / n, hence the half subtracted. For n = 4 and u = 0.5, s is
// 1.5, giving texels 1 and 2 with weight 0.5. n must be at least 1, since n - 1 is unsigned.
taps filter_taps(double u, std::size_t n) {
    const double s = u * static_cast<double>(n) - 0.5;
    const double f = std::floor(s);
    const auto clampi = [n](double i) {
        return static_cast<std::size_t>(std::clamp(i, 0.0, static_cast<double>(n - 1)));
    };
    // Past an edge both indices clamp to the same texel, so the weight no longer matters: u = 0
    // gives s = -0.5 and texel 0 twice.
    return {clampi(f), clampi(f + 1.0), s - f};
}

double4 lerp4(const double4& a, const double4& b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
            a.w + (b.w - a.w) * t};
}

// Row-vector 3x3 algebra of the hue rotation: m := m x r.
matrix3 product(const matrix3& m, const matrix3& r) {
    // Must start at zero, because the innermost loop adds into it.
    matrix3 c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) c[i][j] += m[i][k] * r[k][j];
    return c;
}
// rs and rc are the sine and cosine of the angle. Callers pass both, and their squares must sum to
// 1 or the step also scales.
matrix3 xrotate(const matrix3& m, double rs, double rc) {
    return product(m, {{{1, 0, 0}, {0, rc, rs}, {0, -rs, rc}}});
}
matrix3 yrotate(const matrix3& m, double rs, double rc) {
    return product(m, {{{rc, 0, -rs}, {0, 1, 0}, {rs, 0, rc}}});
}
matrix3 zrotate(const matrix3& m, double rs, double rc) {
    return product(m, {{{rc, rs, 0}, {-rs, rc, 0}, {0, 0, 1}}});
}
// For a row vector this adds x * dx + y * dy to z and leaves x and y as they are.
matrix3 zshear(const matrix3& m, double dx, double dy) {
    return product(m, {{{1, 0, dx}, {0, 1, dy}, {0, 0, 1}}});
}

// The vector stands on the left here, whereas multiply puts it on the right. Using one in place of
// the other would apply the transpose, which for a hue rotation turns the other way.
std::array<double, 3> row_times(const matrix3& m, double x, double y, double z) {
    return {x * m[0][0] + y * m[1][0] + z * m[2][0], x * m[0][1] + y * m[1][1] + z * m[2][1],
            x * m[0][2] + y * m[1][2] + z * m[2][2]};
}

}  // namespace

// ---- texture sampling -------------------------------------------------------

double4 sample_linear(const texture& t, double u) {
    const taps tx = filter_taps(u, t.width);
    return lerp4(texel(t, tx.i0, 0, 0), texel(t, tx.i1, 0, 0), tx.a);
}

double4 sample_linear(const texture& t, double u, double v, double w) {
    const taps tx = filter_taps(u, t.width), ty = filter_taps(v, t.height),
               tz = filter_taps(w, t.depth);
    // Each z plane is blended along x and then y; the two planes are blended last, making eight
    // texel reads per sample.
    const auto plane = [&](std::size_t z) {
        return lerp4(lerp4(texel(t, tx.i0, ty.i0, z), texel(t, tx.i1, ty.i0, z), tx.a),
                     lerp4(texel(t, tx.i0, ty.i1, z), texel(t, tx.i1, ty.i1, z), tx.a), ty.a);
    };
    return lerp4(plane(tz.i0), plane(tz.i1), tz.a);
}

// ---- shared helpers ---------------------------------------------------------

double remap(double value, double low1, double high1, double low2, double high2) {
    // Linear without clamping, so values outside the source range land outside the target range.
    // low1 and high1 must differ, as their difference is the divisor.
    return low2 + (value - low1) * (high2 - low2) / (high1 - low1);
}

// Mirrors the power curve for negative input, since std::pow of a negative base with a fractional
// exponent is NaN. spow(-4, 0.5) gives -2.
double spow(double v, double e) { return v < 0.0 ? -std::pow(-v, e) : std::pow(v, e); }

double4 gamma_function(const double4& v, double e) {
    return per_channel(v, [e](double c) { return spow(c, e); });
}

double4 multiply(const matrix3& m, const double4& v) {
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
            m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z, v.w};
}

double4 mix(const double4& a, const double4& b, double t, dialect d) {
    double4 r = lerp4(a, b, t);
    // The Metal dialect keeps the first colour's alpha, while the other blends alpha like the
    // rest.
    if (d == dialect::metal) r.w = a.w;
    return r;
}

// Code 64 of 1023 becomes 0 and 940 becomes 1; codes beyond those give values below 0 or above 1,
// which are kept.
double legal_to_full(double v) { return remap(v, 64.0 / 1023.0, 940.0 / 1023.0, 0.0, 1.0); }
double full_to_legal(double v) { return remap(v, 0.0, 1.0, 64.0 / 1023.0, 940.0 / 1023.0); }

double linear_to_default_tonemap(double v) {
    constexpr double a = 1.029019, b = 1.645027, c = 0.553711;
    // Guards the logarithm. For input 0.18 the exponent is 0 and the result is 1.029019 /
    // 2.645027, about 0.389. The curve tends towards 1.029, so the upper clamp does take effect on
    // bright input.
    if (v <= 0.0) return 0.0;
    const double e = std::log2(v / 0.18);
    return std::clamp(a / (1.0 + b * std::exp(-c * e)), 0.0, 1.0);
}

// Returns the index of a segment's right end, so callers use points[i - 1] and points[i]. Input
// below the first point yields 1 and input at or above the last yields len - 1, which lets callers
// extend the end segments. Needs at least two points in ascending x.
std::size_t binary_search(double value, std::span<const point> points) {
    const std::size_t len = points.size();
    if (value >= points[len - 1].x) return len - 1;
    if (value <= points[0].x) return 1;
    std::size_t low = 0, high = len - 1;
    while (high > low) {
        const std::size_t index = (high + low) / 2;
        if (points[index].x > value) {
            if (high == index) return index;
            high = index;
        } else {
            // Once high is low + 1 the midpoint is low itself, and this return ends the search.
            // For x 0, 0.5, 1 and value 0.7, low moves to 1, the midpoint is 1 again, and the
            // result is 2.
            if (low == index) return std::min(index + 1, len - 1);
            low = index;
        }
    }
    return high;
}

double interpolate_linear_spline(double v, std::span<const point> points, bool extrapolate) {
    // Without extrapolation the end values are held. With it, the search returns an end segment
    // and the line formula simply runs on past it.
    if (!extrapolate) {
        if (v < points.front().x) return points.front().y;
        if (v > points.back().x) return points.back().y;
    }
    const std::size_t i = binary_search(v, points);
    const point& a = points[i - 1];
    const point& b = points[i];
    // Two points at one x would divide by zero; the left one's y is used.
    if (a.x == b.x) return a.y;
    return a.y + (v - a.x) * (b.y - a.y) / (b.x - a.x);
}

namespace {
double interior_slope(std::size_t i, std::span<const point> p) {
    const double left = (p[i].y - p[i - 1].y) / (p[i].x - p[i - 1].x);
    const double right = (p[i + 1].y - p[i].y) / (p[i + 1].x - p[i].x);
    // Where both neighbouring segments go the same way the slope is their harmonic mean, which
    // leans to the flatter one: 1 and 3 give 1.5. At a peak, a valley or a flat segment it is 0,
    // so the curve doesn't overshoot the knot.
    if ((left > 0.0 && right > 0.0) || (left < 0.0 && right < 0.0))
        return 2.0 / (1.0 / right + 1.0 / left);
    return 0.0;
}
}  // namespace

double evaluate_slope(std::size_t i, std::span<const point> p) {
    const std::size_t n = p.size() - 1;
    // Two points have no interior knot, so both ends take the slope of the single segment and the
    // cubic becomes a straight line.
    if (n < 2) return (p[1].y - p[0].y) / (p[1].x - p[0].x);
    // This end slope makes the second derivative zero at the end knot: setting f2l to 0 in
    // interpolate_constrained_cubic and solving for s0 gives this expression. The last knot
    // mirrors it.
    if (i == 0) return 3.0 * (p[1].y - p[0].y) / (2.0 * (p[1].x - p[0].x)) - interior_slope(1, p) / 2.0;
    if (i == n)
        return 3.0 * (p[n].y - p[n - 1].y) / (2.0 * (p[n].x - p[n - 1].x)) -
               interior_slope(n - 1, p) / 2.0;
    return interior_slope(i, p);
}

double interpolate_constrained_cubic(double x, std::span<const point> p, bool extrapolate) {
    const std::size_t len = p.size();
    // Short lists are settled before any segment is formed: no points give 0 and one point gives a
    // constant.
    if (len == 0) return 0.0;
    if (len == 1) return p[0].y;
    if (x < p[0].x) {
        if (!extrapolate) return p[0].y;
        // Extrapolation follows the straight line through the outer two knots, not the spline's
        // end slope. The value is continuous at the knot, but the slope may change there.
        return p[0].y + (x - p[0].x) * (p[1].y - p[0].y) / (p[1].x - p[0].x);
    }
    if (x > p[len - 1].x) {
        if (!extrapolate) return p[len - 1].y;
        return p[len - 2].y +
               (x - p[len - 2].x) * (p[len - 1].y - p[len - 2].y) / (p[len - 1].x - p[len - 2].x);
    }
    const std::size_t i = binary_search(x, p);
    const double s0 = evaluate_slope(i - 1, p), s1 = evaluate_slope(i, p);
    const double x0 = p[i - 1].x, x1 = p[i].x, y0 = p[i - 1].y;
    const double dx = x1 - x0, dy = p[i].y - y0;
    // f2l and f2r are the second derivatives at the segment's two ends, found from the end slopes
    // and the rise dy. The coefficients d, c, b and a follow from them in terms of absolute x, not
    // distance from the knot. For (0, 0) and (1, 1) both are 0, leaving b = 1 and y = x.
    const double f2l = -2.0 * (s1 + 2.0 * s0) / dx + 6.0 * dy / (dx * dx);
    const double f2r = 2.0 * (2.0 * s1 + s0) / dx - 6.0 * dy / (dx * dx);
    const double d = (f2r - f2l) / (6.0 * dx);
    const double c = (x1 * f2l - x0 * f2r) / (2.0 * dx);
    const double b = (dy - c * (x1 * x1 - x0 * x0) - d * (x1 * x1 * x1 - x0 * x0 * x0)) / dx;
    const double a = y0 - b * x0 - c * x0 * x0 - d * x0 * x0 * x0;
    return ((d * x + c) * x + b) * x + a;
}

// Takes the second derivative at each knot as given, so d2 needs one entry per point and belongs
// to exactly those points. There is no clamping: outside the knots the end segment's cubic is
// continued.
double interpolate_cubic(double v, std::span<const point> p, std::span<const double> d2) {
    const std::size_t i = binary_search(v, p);
    const point& a = p[i];
    const point& b = p[i - 1];
    const double h = a.x - b.x, t = v - b.x;
    return b.y + t * ((a.y - b.y) / h - (d2[i] / 6.0 + d2[i - 1] / 3.0) * h +
                      t * (0.5 * d2[i - 1] + t * (d2[i] - d2[i - 1]) / (6.0 * h)));
}

double4 saturate(const double4& v, double s) {
    const double l = luma(v);
    // Moves each channel towards or away from luma: 0 gives grey, 1 changes nothing, above 1
    // increases colour. Luma stays the same for any s, while channels may leave 0..1.
    return {(1.0 - s) * l + s * v.x, (1.0 - s) * l + s * v.y, (1.0 - s) * l + s * v.z, v.w};
}

// Turns colours about the grey axis while keeping luma. Each helper multiplies on the right, so
// the steps act on a row vector in the order written, and the last three undo the first ones in
// reverse.
matrix3 hue_rotation_matrix(double rot) {
    matrix3 m = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    // These two rotations bring the grey axis onto z: (1, 1, 1) becomes (0, sqrt 2) in y and z,
    // and then (0, 0, sqrt 3). Greys therefore don't move when the z rotation follows.
    m = xrotate(m, 1.0 / std::sqrt(2.0), 1.0 / std::sqrt(2.0));
    m = yrotate(m, -1.0 / std::sqrt(3.0), std::sqrt(2.0) / std::sqrt(3.0));
    const auto l = row_times(m, luma_r, luma_g, luma_b);
    // After this shear z is proportional to luma, because l holds the luma weights in the rotated
    // axes. The rotation around z then can't change luma; without the shear, turning the hue would
    // brighten or darken colours.
    m = zshear(m, l[0] / l[2], l[1] / l[2]);
    // rot is in radians. The shear is taken back directly after it, before the two axis rotations
    // are.
    m = zrotate(m, std::sin(rot), std::cos(rot));
    m = zshear(m, -l[0] / l[2], -l[1] / l[2]);
    m = yrotate(m, 1.0 / std::sqrt(3.0), std::sqrt(2.0) / std::sqrt(3.0));
    m = xrotate(m, -1.0 / std::sqrt(2.0), 1.0 / std::sqrt(2.0));
    return m;
}

double4 rotate_hue(const double4& v, double rot) {
    const auto r = row_times(hue_rotation_matrix(rot), v.x, v.y, v.z);
    return {r[0], r[1], r[2], v.w};
}

double4 rgb_to_hsl(const double4& v) {
    const double mx = std::max({v.x, v.y, v.z}), mn = std::min({v.x, v.y, v.z});
    const double delta = mx - mn, l = (mx + mn) / 2.0;
    // Near-grey colours return hue 0 and saturation 0 here, since the steps below divide by delta.
    if (std::fabs(delta) < epsilon) return {0.0, 0.0, l, v.w};
    // Switching the divisor at half lightness lets saturation reach 1 for channels in 0..1 once
    // the smallest is 0 on the dark side or the largest is 1 on the bright side. Out-of-range
    // channels can give other values, so several callers clamp first.
    const double s = l < 0.5 ? delta / (mx + mn) : delta / (2.0 - mx - mn);
    // Each term measures how far a channel is below the largest, in sixths of a turn. For (0, 1,
    // 0), dr and db are both 2/3, so the green case gives exactly 1/3.
    const double dr = ((mx - v.x) / 6.0 + delta / 2.0) / delta;
    const double dg = ((mx - v.y) / 6.0 + delta / 2.0) / delta;
    const double db = ((mx - v.z) / 6.0 + delta / 2.0) / delta;
    double h = 0.0;
    if (v.x == mx)
        h = db - dg;
    else if (v.y == mx)
        h = 1.0 / 3.0 + dr - db;
    else
        h = 2.0 / 3.0 + dg - dr;
    // Hues just below red come out negative: (1, 0, 0.5) gives -1/12, which becomes 11/12.
    if (h < 0.0) h += 1.0;
    if (h > 1.0) h -= 1.0;
    return {h, s, l, v.w};
}

double hue_to_rgb(double f1, double f2, double h) {
    // Corrects by a single turn. That is enough because hsl_to_rgb passes a hue moved by at most a
    // third.
    if (h < 0.0)
        h += 1.0;
    else if (h > 1.0)
        h -= 1.0;
    // Going round the hue circle, the channel rises from f1 to f2 in the first sixth, holds to one
    // half, falls back by two thirds and then stays at f1.
    if (6.0 * h < 1.0) return f1 + (f2 - f1) * 6.0 * h;
    if (2.0 * h < 1.0) return f2;
    if (3.0 * h < 2.0) return f1 + (f2 - f1) * (2.0 / 3.0 - h) * 6.0;
    return f1;
}

double4 hsl_to_rgb(const double4& hsl) {
    const double h = hsl.x, s = hsl.y, l = hsl.z;
    if (s == 0.0) return {l, l, l, hsl.w};
    // f2 is the largest channel and f1 the smallest, their mean being l. With h = 0, s = 1 and l =
    // 0.5 they are 1 and 0, and the result is pure red.
    const double f2 = l < 0.5 ? l * (1.0 + s) : (l + s) - s * l;
    const double f1 = 2.0 * l - f2;
    return {hue_to_rgb(f1, f2, h + 1.0 / 3.0), hue_to_rgb(f1, f2, h),
            hue_to_rgb(f1, f2, h - 1.0 / 3.0), hsl.w};
}

std::array<double, 3> color_ball_quadrant(double angle) {
    // The kernel divides in float: float pi is above pi, so float(pi) maps to 1, not beyond.
    double a = double(float(angle) / float(pi));
    // Angles beyond half a turn are held just inside the end instead of wrapped.
    if (a > 1.0) a = 0.99999;
    if (a < -1.0) a = -0.99999;
    constexpr double sixth = 1.0 / 6.0, half = 0.5, five_sixths = 5.0 / 6.0;
    // The seven ranges cover -1 to 1 and their ramps meet at the borders: at 1/6 both neighbours
    // give (1, 0, 1), and -1 and 1 both give (0.5, 1, 0). The zero result at the end is left for
    // NaN, which fails each comparison.
    if (a >= sixth && a < half) return {1.0, 0.0, -3.0 * a + 1.5};
    if (a >= -sixth && a < sixth) return {3.0 * a + 0.5, 0.0, 1.0};
    if (a >= -half && a < -sixth) return {0.0, -3.0 * a - 0.5, 1.0};
    if (a >= -five_sixths && a < -half) return {0.0, 1.0, 3.0 * a + 2.5};
    if (a >= -1.0 && a < -five_sixths) return {-3.0 * a - 2.5, 1.0, 0.0};
    if (a >= five_sixths && a <= 1.0) return {-3.0 * a + 3.5, 1.0, 0.0};
    if (a >= half && a < five_sixths) return {1.0, 3.0 * a - 1.5, 0.0};
    return {0.0, 0.0, 0.0};
}

// The subtracted constant is 0.25 to the fifth power, so the factor is exactly 0 at l = 0 and
// rises smoothly from there.
double lightness_rolloff_low(double l) {
    return l < 0.0 ? 0.0 : std::pow(2.0 * l + 0.25, 5.0) - 0.0009765625;
}
// A parabola with its peak of 1 at l = 0.5. At l = 0.25066, where apply_hsl_curves switches, this
// and the low curve are both about 0.2384, so no step shows.
double lightness_rolloff_mid(double l) { return 1.0 - (3.5 * l - 1.75) * (3.5 * l - 1.75); }
double lightness_rolloff_high(double l) {
    return l > 1.0 ? 0.0 : std::pow(2.25 - 2.0 * l, 5.0) - 0.0009765625;
}
// 0.0002476099 is 0.19 to the fifth power, making the factor 0 for a grey pixel. At s = 0.12084 it
// meets saturation_rolloff_high at about 0.0512.
double saturation_rolloff_low(double s) { return std::pow(3.0 * s + 0.19, 5.0) - 0.0002476099; }
double saturation_rolloff_high(double s) { return 1.0 - (1.1 - s) * (1.1 - s) + 0.01; }

// ---- transfer curves --------------------------------------------------------

double acescct_to_linear(double v) {
    // Logarithmic above the threshold and linear near black. The threshold is what
    // linear_to_acescct gives at its own 0.0078125, so the two functions switch branch at the same
    // colour.
    return v > 0.155251141552511 ? std::exp2(17.52 * v - 9.72)
                                 : (v - 0.0729055341958355) / 10.5402377416545;
}
double linear_to_acescct(double v) {
    return v > 0.0078125 ? (std::log2(v) + 9.72) / 17.52
                         : 10.5402377416545 * v + 0.0729055341958355;
}
// The thresholds are a pair here as well: 0.00262409 * 10.44426855 is 0.02740668. Moving one
// without the other would spoil the round trip near black.
double oetf_inverse_davinci_intermediate(double v) {
    return v > 0.02740668 ? std::exp2(v / 0.07329248 - 7.0) - 0.0075 : v / 10.44426855;
}
double oetf_davinci_intermediate(double v) {
    return v > 0.00262409 ? (std::log2(v + 0.0075) + 7.0) * 0.07329248 : 10.44426855 * v;
}

namespace {
constexpr double hlg_a = 0.17883277, hlg_b = 0.28466892, hlg_c = 0.55991073;
constexpr double pq_m1 = 0.1593017578125, pq_m2 = 78.84375, pq_c1 = 0.8359375,
                 pq_c2 = 18.8515625, pq_c3 = 18.6875;
double hlg_gamma(double gamma, double white) {
    // A negative gamma asks for one derived from the peak: 1.2 at white = 1000 and about 1.326 at
    // 2000. Zero and above are used as given.
    return gamma < 0.0 ? 1.2 + 0.42 * std::log10(white / 1000.0) : gamma;
}
}  // namespace

// Works on scene light in 0..12: 1 gives 0.5, where the root and logarithmic parts meet, and 12
// gives about 1. Callers with 0..1 light must scale by 12.
double oetf_hlg_bt2100(double v) {
    return v <= 1.0 ? 0.5 * spow(v, 0.5) : hlg_a * std::log(v - hlg_b) + hlg_c;
}
double oetf_inverse_hlg_bt2100(double v) {
    return v < 0.5 ? spow(v / 0.5, 2.0) : std::exp((v - hlg_c) / hlg_a) + hlg_b;
}
// Scales so that 0.18 becomes 0.5776, which the square-root part turns into a signal of 0.38.
double oetf_hlg_bt2408(double v) { return oetf_hlg_bt2100(v * 0.5776 / 0.18); }

double4 ootf_hlg_bt2100_1(const double4& rgb, double gamma, double black, double white) {
    const double alpha = white - black, beta = black;
    const double y = 0.2627 * rgb.x + 0.6780 * rgb.y + 0.0593 * rgb.z;
    const double g = hlg_gamma(gamma, white);
    // One factor taken from luminance scales the three channels, so their ratios hold until the
    // clamp. The absolute value keeps pow real when a negative channel pulls y below 0.
    const double k = std::pow(std::fabs(y), g - 1.0);
    return per_channel(rgb, [&](double c) { return std::clamp(alpha * c * k + beta, 0.0, white); });
}

double4 ootf_inverse_hlg_bt2100_1(const double4& rgb, double gamma, double black, double white) {
    const double alpha = white - black, beta = black;
    const double4 c = per_channel(rgb, [white](double v) { return std::clamp(v, 0.0, white); });
    const double y = 0.2627 * c.x + 0.6780 * c.y + 0.0593 * c.z;
    const double g = hlg_gamma(gamma, white);
    // At black the base of the power below would be 0, and for gamma above 1 its exponent is
    // negative, giving infinity. Black is returned directly.
    if (y == beta) return {0.0, 0.0, 0.0, rgb.w};
    const double k = std::pow(std::fabs((y - beta) / alpha), (1.0 - g) / g);
    return per_channel(c, [&](double v) { return k * (v - beta) / alpha; });
}

double4 eotf_hlg_bt2100_1(const double4& signal, double gamma, double black, double white) {
    // The inverse OETF returns 0..12, and the division brings it to the 0..1 the OOTF expects. The
    // function after this one multiplies by 12 again on its way back.
    return ootf_hlg_bt2100_1(per_channel(signal, [](double c) { return oetf_inverse_hlg_bt2100(c) / 12.0; }),
                             gamma, black, white);
}

double4 eotf_inverse_hlg_bt2100_1(const double4& display, double gamma, double black,
                                  double white) {
    return per_channel(ootf_inverse_hlg_bt2100_1(display, gamma, black, white),
                       [](double c) { return oetf_hlg_bt2100(12.0 * c); });
}

// Signal 1 gives p = 1, and both n and the divisor become 0.1640625, so the result is exactly
// peak. The max with 0 maps the lowest signals to black instead of a negative base.
double eotf_st_2084(double v, double peak) {
    const double p = spow(std::clamp(v, 0.0, 1.0), 1.0 / pq_m2);
    const double n = std::max(p - pq_c1, 0.0);
    const double y = spow(n / (pq_c2 - pq_c3 * p), 1.0 / pq_m1);
    return std::clamp(peak * y, 0.0, peak);
}
double eotf_inverse_st_2084(double l, double peak) {
    // Light above peak is clipped to signal 1, so peak has to match the one used for decoding.
    const double n = std::clamp(l / peak, 0.0, 1.0);
    const double y = spow(n, pq_m1);
    return spow((pq_c1 + pq_c2 * y) / (pq_c3 * y + 1.0), pq_m2);
}
double ootf_st_2084(double v) {
    const double s = v / 100.0;
    // The two branches meet at s = 0.0003024, where 267.84 * s is 0.080994816, the threshold
    // ootf_inverse_st_2084 tests. Negative input is raised to 0 so that the final power stays
    // real.
    const double e = s > 0.0003024 ? 1.099 * spow(59.5208 * s, 0.45) - 0.099
                                   : 267.84 * std::max(s, 0.0);
    return std::pow(e, 2.4);
}
double ootf_inverse_st_2084(double l) {
    // l must not be negative, or this power is NaN. apply_hdr_oetf_inverse meets that by passing
    // the clamped result of eotf_st_2084.
    const double e = std::pow(l, 1.0 / 2.4);
    const double s = e > 0.080994816 ? std::pow((e + 0.099) / 1.099, 1.0 / 0.45) / 59.5208
                                     : e / 267.84;
    return 100.0 * s;
}
double oetf_st_2084_2408(double v) {
    return eotf_inverse_st_2084(ootf_st_2084(3.10152947601014 * v), 100.0);
}

// Returns the red and blue weights; callers take green as what is left of 1. Colour spaces other
// than the two tested fall back to the last pair.
std::array<double, 2> ycbcr_weights(unsigned colorspace) {
    if (colorspace == ids::rec601_525) return {0.2990, 0.1140};
    if (colorspace == ids::rec2020) return {0.2627, 0.0593};
    return {0.2126, 0.0722};
}

namespace {
struct signal_ranges {
    double rgb_min, rgb_max, y_min, y_max, c_min, c_max;
};
signal_ranges ranges(unsigned rgb_range, unsigned ycc_range) {
    // The defaults are the limited ranges, with RGB limits in 10-bit codes and YCbCr limits in
    // 8-bit codes. Any range id other than full therefore counts as limited.
    signal_ranges r{64.0 / 1023.0, 940.0 / 1023.0, 16.0 / 255.0, 235.0 / 255.0, 16.0 / 255.0,
                    240.0 / 255.0};
    if (rgb_range == ids::full) r.rgb_min = 0.0, r.rgb_max = 1.0;
    // Full-range chroma is centred on 0, from -0.5 to 0.5, while limited chroma is centred on 128
    // / 255. Callers compute the midpoint from the limits, so one formula serves both.
    if (ycc_range == ids::full) r.y_min = 0.0, r.y_max = 1.0, r.c_min = -0.5, r.c_max = 0.5;
    return r;
}
}  // namespace

double4 rgb_to_ycbcr(const double4& v, unsigned colorspace, unsigned in_range, unsigned out_range) {
    const auto [kr, kb] = ycbcr_weights(colorspace);
    const signal_ranges r = ranges(in_range, out_range);
    // The RGB range is removed before the weights are applied and the YCbCr range is put on at the
    // end, so the weights act on 0..1 values.
    const double4 n = per_channel(v, [&](double c) { return (c - r.rgb_min) / (r.rgb_max - r.rgb_min); });
    const double y = kr * n.x + (1.0 - kr - kb) * n.y + kb * n.z;
    // The divisor keeps chroma within -0.5..0.5: pure blue has y = kb, so cb is 0.5 * (1 - kb) /
    // (1 - kb) = 0.5.
    const double cb = 0.5 * (n.z - y) / (1.0 - kb);
    const double cr = 0.5 * (n.x - y) / (1.0 - kr);
    const double c_mid = (r.c_max + r.c_min) / 2.0, c_span = r.c_max - r.c_min;
    return {y * (r.y_max - r.y_min) + r.y_min, cb * c_span + c_mid, cr * c_span + c_mid, v.w};
}

double4 ycbcr_to_rgb(const double4& v, unsigned colorspace, unsigned in_range, unsigned out_range) {
    const auto [kr, kb] = ycbcr_weights(colorspace);
    // ranges takes the RGB range first, and here RGB is the output, so the arguments are swapped
    // compared with rgb_to_ycbcr.
    const signal_ranges r = ranges(out_range, in_range);
    const double c_mid = (r.c_max + r.c_min) / 2.0, c_span = r.c_max - r.c_min;
    const double y = (v.x - r.y_min) / (r.y_max - r.y_min);
    const double cb = (v.y - c_mid) / c_span, cr = (v.z - c_mid) / c_span;
    const double red = y + (2.0 - 2.0 * kr) * cr;
    const double blue = y + (2.0 - 2.0 * kb) * cb;
    // Green comes from solving the luma equation once red and blue are known, so it has to be
    // computed after them.
    const double green = (y - kr * red - kb * blue) / (1.0 - kr - kb);
    const auto out = [&](double c) { return c * (r.rgb_max - r.rgb_min) + r.rgb_min; };
    return {out(red), out(green), out(blue), v.w};
}

double apply_transfer_function_tex(double v, double lo, double mid, double hi,
                                   const texture& table) {
    const double n = static_cast<double>(table.width), half_size = 0.5 * n;
    // The table has two halves, lo..mid and mid..hi, each with its own scale. With 8 texels,
    // values below mid run from texel 0 towards 3, mid starts at texel 4 and hi is texel 7.
    const double p = v < mid ? remap(v, lo, mid, 0.0, half_size - 1.0) : remap(v, mid, hi, half_size, n - 1.0);
    // p counts texels from 0, and the added half puts it on the centre, so a whole p reads one
    // texel unblended.
    return sample_linear(table, (p + 0.5) / n).x;
}

// ---- kernels: pixel conversions ---------------------------------------------

double4 convert_rgba_bgra(const double4& p) { return {p.z, p.y, p.x, p.w}; }
double4 convert_rgba_argb(const double4& p) { return {p.w, p.x, p.y, p.z}; }
double4 convert_argb_rgba(const double4& p) { return {p.y, p.z, p.w, p.x}; }

double uchar_to_float(std::uint8_t v) { return v / 255.0; }

std::uint8_t float_to_uchar(double v) {
    // The clamp comes before the added half: the largest sum is 255.5, which the cast truncates to
    // 255, so the byte can't wrap round.
    return static_cast<std::uint8_t>(std::clamp(v * 255.0, 0.0, 255.0) + 0.5);
}

std::optional<std::pair<unsigned, unsigned>> histogram_source(unsigned x, unsigned y,
                                                              unsigned input_width,
                                                              unsigned input_height,
                                                              unsigned output_width,
                                                              unsigned output_height) {
    if (x >= output_width || y >= output_height) return std::nullopt;
    // Scales the output position to the input and rounds to the nearest pixel.
    const double in_x = std::floor(input_width * (double(x) / output_width) + 0.5);
    const double in_y = std::floor(input_height * (double(y) / output_height) + 0.5);
    // Rounding can step past the last input pixel when enlarging. With input 2 and output 4, x = 3
    // gives floor(2 * 0.75 + 0.5) = 2, outside 0..1, so there is no source.
    if (in_x >= input_width || in_y >= input_height) return std::nullopt;
    return std::pair{static_cast<unsigned>(in_x), static_cast<unsigned>(in_y)};
}

std::array<std::uint8_t, 4> histogram_value(const double4& p) {
    const auto q = [](double c) {
        // The half is added before the clamp here, so 1.0 gives 255.5, clamped to 255. The fourth
        // byte is fixed at 255 and ignores the pixel's alpha.
        return static_cast<std::uint8_t>(std::floor(std::clamp(0.5 + 255.0 * c, 0.0, 255.0)));
    };
    return {q(p.x), q(p.y), q(p.z), 255};
}

// ---- kernels: LUTs, matrices, output -----------------------------------------

double4 apply_3d_lut(const double4& p, const texture& lut) {
    const double n = static_cast<double>(lut.width);
    // Maps 0 and 1 to the centres of the first and last texel; for n = 33 these are 0.5 / 33 and
    // 32.5 / 33. Using p directly would flatten both ends. The width sets the scale on the three
    // axes, so the LUT must be a cube.
    const double scale = (n - 1.0) / n, offset = 1.0 / (2.0 * n);
    const double4 s = sample_linear(lut, scale * p.x + offset, scale * p.y + offset, scale * p.z + offset);
    return {s.x, s.y, s.z, p.w};
}

double4 apply_1d_lut(const double4& p, const texture& lut) {
    const double n = static_cast<double>(lut.width);
    const double scale = (n - 1.0) / n, offset = 1.0 / (2.0 * n);
    // Each channel is looked up on its own, and the first component of the table is read for all
    // three.
    return {sample_linear(lut, scale * p.x + offset).x, sample_linear(lut, scale * p.y + offset).y,
            sample_linear(lut, scale * p.z + offset).z, p.w};
}

double4 apply_exposure(const double4& p, double exposure, double max_linear) {
    const double gain = std::exp2(exposure);
    return per_channel(p, [&](double c) {
        c *= gain;
        // The cap applies only when max_linear is above -1, so -1 or less turns it off. It is
        // tested after the gain, which doubles the value per stop.
        return (max_linear > -1.0 && c > max_linear) ? max_linear : c;
    });
}

double4 apply_chromatic_adaptation(const double4& p, const matrix3& m) {
    return {p.x * (m[0][0] + m[0][1] + m[0][2]), p.y * (m[1][0] + m[1][1] + m[1][2]),
            p.z * (m[2][0] + m[2][1] + m[2][2]), p.w};
}

double4 apply_matrix(const double4& p, const matrix3& m) { return multiply(m, p); }

// v is in XYZ, since both branches start by multiplying it with a from-XYZ matrix. xyz_rgb matters
// only for the rec709_gamma output.
double4 apply_output_transform(const double4& v, unsigned output_trf, const matrix3& xyz_rgb) {
    if (output_trf == ids::rec709_gamma) {
        double4 r = multiply(ciexyz_rec2020, v);
        const double lum = luma(r);
        if (lum > 0.4) {
            // Bright colours move gradually from the Rec.2020 matrix to xyz_rgb: luma 0.4 has none
            // of it, 0.8 has half, and from 1.2 on it is used alone. The clamp stops t from going
            // past 1.
            const double t = std::clamp(remap(lum, 0.4, 1.2, 0.0, 1.0), 0.0, 1.0);
            r = lerp4(r, multiply(xyz_rgb, v), t);
        }
        return per_channel(r, linear_to_default_tonemap);
    }
    const double4 r = multiply(ciexyz_rec2020, v);
    if (output_trf == ids::hlg_2100) return per_channel(r, oetf_hlg_bt2408);
    return per_channel(r, oetf_st_2084_2408);
}

std::pair<long, long> watermark_origin(unsigned width, unsigned height, unsigned wm_width,
                                       unsigned wm_height) {
    // Signed, because a watermark larger than the frame starts outside it. A width of 100 with a
    // 101-wide mark gives floor(-0.5) = -1.
    return {static_cast<long>(std::floor(width * 0.5 - wm_width * 0.5)),
            static_cast<long>(std::floor(height * 0.5 - wm_height * 0.5))};
}

double4 apply_watermark_profile(const double4& p, const std::array<std::uint8_t, 4>& t,
                                double alpha) {
    // The overall alpha scales the watermark texel's own alpha, so either one at 0 leaves the
    // pixel unchanged.
    const double blend = alpha * t[3] / 255.0;
    return {p.x * (1.0 - blend) + (t[0] / 255.0) * blend, p.y * (1.0 - blend) + (t[1] / 255.0) * blend,
            p.z * (1.0 - blend) + (t[2] / 255.0) * blend, p.w};
}

// ---- kernels: transfer functions and colour management -----------------------

double transfer_function(double c, const double4& left, double mid, const double4& right,
                         const texture& table) {
    // left and right each pack two points as (x, y) and (z, w). Below left.x or above right.z the
    // table has no data, so the value follows the straight line through the two points on that
    // side.
    if (c < left.x || c > right.z) {
        const std::array<point, 4> pts = {point{left.x, left.y}, point{left.z, left.w},
                                          point{right.x, right.y}, point{right.z, right.w}};
        return interpolate_linear_spline(c, pts, true);
    }
    return apply_transfer_function_tex(c, left.x, mid, right.z, table);
}

double4 apply_transfer_function(const double4& p, const double4& left, double mid,
                                const double4& right, const texture& table) {
    return per_channel(p, [&](double c) { return transfer_function(c, left, mid, right, table); });
}

double4 apply_oetf_dwg(const double4& p) { return per_channel(p, oetf_davinci_intermediate); }
double4 apply_reverse_oetf_dwg(const double4& p) {
    return per_channel(p, oetf_inverse_davinci_intermediate);
}
double4 apply_acescct_to_linear(const double4& p) { return per_channel(p, acescct_to_linear); }
double4 apply_linear_to_acescct(const double4& p) { return per_channel(p, linear_to_acescct); }
double4 apply_gamma_to_linear(const double4& p, double gamma) { return gamma_function(p, gamma); }
double4 apply_linear_to_gamma(const double4& p, double gamma) {
    return gamma_function(p, 1.0 / gamma);
}

namespace {
double4 scaled(const double4& p, double s) { return {p.x * s, p.y * s, p.z * s, p.w}; }
double4 hdr_decode(const double4& p, unsigned gamma, double nits_scaling) {
    if (gamma == ids::hlg_2100)
        return scaled(scaled(eotf_hlg_bt2100_1(p, 1.2, 0.0, 1000.0), 1.0 / 100.0), 1.0 / nits_scaling);
    // ST 2084 signal 1 yields 100 before nits_scaling, so both formats end up counting in units of
    // 100 nits.
    return scaled(per_channel(p, [](double c) { return eotf_st_2084(c, 100.0); }), 1.0 / nits_scaling);
}
// Retraces hdr_decode backwards with the same peaks and gamma. Constants changed in one must be
// changed in the other, or decoding and encoding no longer cancel.
double4 hdr_encode(const double4& p, unsigned gamma, double nits_scaling) {
    if (gamma == ids::hlg_2100)
        return eotf_inverse_hlg_bt2100_1(scaled(p, nits_scaling * 100.0), 1.2, 0.0, 1000.0);
    return per_channel(scaled(p, nits_scaling), [](double c) { return eotf_inverse_st_2084(c, 100.0); });
}
}  // namespace

double4 apply_hdr_oetf(const double4& p, unsigned gamma, double nits_scaling) {
    const double4 s = scaled(p, nits_scaling);
    if (gamma == ids::hlg_2100) return per_channel(s, oetf_hlg_bt2100);
    // Goes through the OOTF before encoding, because the input here is scene light; hdr_encode
    // takes display light and leaves that step out.
    return per_channel(s, [](double c) { return eotf_inverse_st_2084(ootf_st_2084(c), 100.0); });
}
double4 apply_hdr_oetf_inverse(const double4& p, unsigned gamma, double nits_scaling) {
    if (gamma == ids::hlg_2100) return scaled(per_channel(p, oetf_inverse_hlg_bt2100), 1.0 / nits_scaling);
    return scaled(per_channel(p, [](double c) { return ootf_inverse_st_2084(eotf_st_2084(c, 100.0)); }),
                  1.0 / nits_scaling);
}
double4 apply_hdr_eotf(const double4& p, unsigned gamma, double nits_scaling) {
    return hdr_decode(p, gamma, nits_scaling);
}
double4 apply_hdr_eotf_inverse(const double4& p, unsigned gamma, double nits_scaling) {
    return hdr_encode(p, gamma, nits_scaling);
}

double4 apply_rec601_to_rec709(const double4& p, unsigned data_range) {
    // Encodes with the Rec.601 weights and decodes with the Rec.709 ones, in the same data range.
    // Neutral colours pass unchanged, because with equal channels both chroma values are neutral.
    return ycbcr_to_rgb(rgb_to_ycbcr(p, ids::rec601_525, data_range, data_range), ids::rec709_gamut,
                        data_range, data_range);
}
double4 apply_rec709_to_rec601(const double4& p, unsigned data_range) {
    return ycbcr_to_rgb(rgb_to_ycbcr(p, ids::rec709_gamut, data_range, data_range), ids::rec601_525,
                        data_range, data_range);
}

double4 apply_color_management(const double4& p, unsigned input_cs, unsigned input_trf,
                               unsigned output_cs, unsigned output_trf, unsigned data_range,
                               double nits_scaling) {
    double4 v = p;
    // Acts on the encoded signal, so it must come before linearisation. From here on the colour
    // counts as Rec.709, which is why the matrix choice below has no Rec.601 case.
    if (input_cs == ids::rec601_525) v = apply_rec601_to_rec709(v, data_range);
    if (input_trf == ids::hlg_2100 || input_trf == ids::st_2084)
        v = hdr_decode(v, input_trf, nits_scaling);
    else
        v = gamma_function(v, 2.4);
    v = multiply(input_cs == ids::rec2020 ? rec2020_ciexyz : rec709_ciexyz, v);
    v = multiply(output_cs == ids::rec2020 ? ciexyz_rec2020 : ciexyz_rec709, v);
    if (output_trf == ids::hlg_2100 || output_trf == ids::st_2084)
        v = hdr_encode(v, output_trf, nits_scaling);
    else
        v = gamma_function(v, 1.0 / 2.4);
    // The mirror of the first step: back to Rec.601 only once the signal has been encoded again.
    if (output_cs == ids::rec601_525) v = apply_rec709_to_rec601(v, data_range);
    v.w = p.w;
    return v;
}

double4 convert_data_range(const double4& p, unsigned src, unsigned tgt) {
    constexpr double lo = 64.0 / 1023.0, hi = 940.0 / 1023.0;
    // The same mapping as full_to_legal: 0 becomes 64 / 1023 and 1 becomes 940 / 1023. Equal
    // ranges or other ids return the pixel unchanged.
    if (src == ids::full && tgt == ids::limited)
        return per_channel(p, [](double c) { return lo + c * (hi - lo); });
    if (src == ids::limited && tgt == ids::full)
        return per_channel(p, [](double c) { return (c - lo) * (1.0 / (hi - lo)); });
    return p;
}

// ---- kernels: grading and guides ---------------------------------------------

double4 apply_saturation(const double4& p, double saturation) { return saturate(p, saturation); }

double4 apply_levels(const double4& p, double black, double mid, double white) {
    // black, mid and white must be in ascending order for the segment search. Input outside them
    // is extrapolated, not clipped; with 0, 0.5 and 1 the curve is the identity.
    const std::array<point, 3> pts = {point{black, 0.0}, point{mid, 0.5}, point{white, 1.0}};
    return per_channel(p, [&](double c) { return interpolate_constrained_cubic(c, pts, true); });
}

lift_gamma_gain_knots lift_gamma_gain_curves(double lift_in, double gamma_in, double gain_in) {
    const double lift = lift_in / 2.0, gamma = gamma_in / 4.0, gain = gain_in / 2.0;
    constexpr double white = 0.73, black = 0.08, mid = (0.73 - 0.08) / 2.0 + 0.08;
    // A knot slides along an axis. lift_in = -0.2 gives (0.1, 0), so input 0.1 falls to black,
    // while 0.2 gives (0, 0.1), which raises black.
    const point lift_knot = lift < 0.0 ? point{std::fabs(lift), 0.0} : point{0.0, lift};
    // gain_in = 0.2 gives (0.9, 1), so white is reached earlier; -0.2 gives (1, 0.9).
    const point gain_knot = gain < 0.0 ? point{1.0, 1.0 + gain} : point{1.0 - gain, 1.0};
    // mid is 0.405. gamma_in = 0.4 moves the knot's x to 0.305, so a darker input already reaches
    // 0.405 and the midtones brighten. The knot must stay between black and white in x.
    const point gamma_knot{mid - gamma, mid};
    return {{lift_knot, point{white, white}, point{1.0, 1.0}},
            {point{0.0, 0.0}, point{black, black}, gain_knot},
            {point{0.0, 0.0}, point{black, black}, gamma_knot, point{white, white}, point{1.0, 1.0}}};
}

double4 apply_lift_gamma_gain(const double4& p, double lift_in, double gamma_in, double gain_in) {
    const lift_gamma_gain_knots k = lift_gamma_gain_curves(lift_in, gamma_in, gain_in);
    return per_channel(p, [&](double c) {
        // The three curves run in the order lift, gain, gamma, each on the result of the one
        // before. They extrapolate, so values outside 0..1 aren't clipped between stages.
        c = interpolate_constrained_cubic(c, k.lift, true);
        c = interpolate_constrained_cubic(c, k.gain, true);
        return interpolate_constrained_cubic(c, k.gamma, true);
    });
}

std::array<double, 3> wheel_weights(double l) {
    static const std::array<point, 3> shadow = {point{0, 1}, point{0.34, 0.292}, point{0.868, 0}};
    // Second derivatives at the shadow knots. Each d2 table fits its own knot list, so moving a
    // knot means recomputing the table.
    static const std::array<double, 3> shadow_d2 = {3.52378488, 3.52378488, 3.52378488};
    static const std::array<point, 5> mid = {point{0, 0}, point{0.156, 0.144}, point{0.312, 0.224},
                                             point{0.699, 0.079}, point{1, 0}};
    static const std::array<double, 5> mid_d2 = {-2.12255025, -2.12255025, -5.16633606, 1.59372878,
                                                 1.59372878};
    static const std::array<point, 3> high = {point{0, 0}, point{0.472, 0.156}, point{0.772, 0.744}};
    static const std::array<double, 3> high_d2 = {4.22148037, 4.22148037, 4.22148037};
    return {interpolate_cubic(l, shadow, shadow_d2), interpolate_cubic(l, mid, mid_d2),
            interpolate_cubic(l, high, high_d2)};
}

double4 apply_color_wheels_log(const double4& p, const std::array<double4, 3>& rows) {
    auto w = wheel_weights(luma(p));
    const double sum = w[0] + w[1] + w[2];
    // Normalised so the three weights sum to 1; otherwise neutral wheels would change the pixel.
    for (double& x : w) x /= sum;
    const auto grade = [&](double c, double s, double m, double h) {
        // With s = 1, m = 0 and h = 1 each term is just the weight times c, so the pixel comes
        // back unchanged. The shadow term pivots at 0.7: for c = 0.7 it is 0.7 whatever s is.
        return w[0] * (s * (c + (1.0 - 0.7)) + (0.7 - s)) + w[1] * (c + m) + w[2] * (c * h);
    };
    return {grade(p.x, rows[0].x, rows[1].x, rows[2].x), grade(p.y, rows[0].y, rows[1].y, rows[2].y),
            grade(p.z, rows[0].z, rows[1].z, rows[2].z), p.w};
}

std::array<double4, 3> wheel_rows(const std::array<double, 2>& shadow,
                                  const std::array<double, 2>& mid,
                                  const std::array<double, 2>& highlight) {
    // wheel[0] is the angle in radians and wheel[1] the amount. The angle gives each channel a
    // share q, and f turns share and amount into that channel's parameter.
    const auto row = [](const std::array<double, 2>& wheel, auto f) {
        const auto q = color_ball_quadrant(wheel[0]);
        return double4{f(q[0], wheel[1]), f(q[1], wheel[1]), f(q[2], wheel[1]), 0.0};
    };
    // Amount 0 gives the neutral rows 1, 0 and 1 at any angle. At amount 1 a channel with full
    // share gets 0.37 in shadows, 0.407 in midtones and 1.351 in highlights.
    return {row(shadow, [](double q, double a) { return q * (1.0 + (0.37 - 1.0) * a) + (1.0 - q); }),
            row(mid, [](double q, double a) { return q * (0.407 * a); }),
            row(highlight, [](double q, double a) { return q * ((1.0 + (1.351 - 1.0) * a) - 1.0) + 1.0; })};
}

double4 apply_color_wheels(const double4& p, const std::array<double, 2>& shadow,
                           const std::array<double, 2>& mid,
                           const std::array<double, 2>& highlight) {
    return apply_color_wheels_log(p, wheel_rows(shadow, mid, highlight));
}

namespace {
// Channel `ch` of a curve texture at v, on the texel-centre scale.
double curve_sample(const texture& t, double v, int ch) {
    const double n = static_cast<double>(t.width);
    const double4 s = sample_linear(t, (n - 1.0) / n * v + 1.0 / (2.0 * n));
    // Channels 0 to 2 hold the red, green and blue curves; index 3 reads w, the curve
    // apply_yrgb_curve uses for the three channels.
    return ch == 0 ? s.x : ch == 1 ? s.y : ch == 2 ? s.z : s.w;
}
bool in_unit(double c) { return c >= 0.0 && c <= 1.0; }
}  // namespace

double curve_channel(const texture& t, double c, int ch) {
    if (c >= 0.0 && c <= 1.0) return curve_sample(t, c, ch);
    // Outside 0..1 the curve continues in a straight line. Its slope comes from the samples at 0
    // and 0.01, or at 0.99 and 1, so the value joins the curve without a jump.
    const std::array<point, 4> pts = {point{0.0, curve_sample(t, 0.0, ch)}, point{0.01, curve_sample(t, 0.01, ch)},
                                      point{0.99, curve_sample(t, 0.99, ch)}, point{1.0, curve_sample(t, 1.0, ch)}};
    return interpolate_linear_spline(c, pts, true);
}

double4 apply_yrgb_curve(const double4& p, const texture& t) {
    // A shortcut, not a different result: for values in 0..1 curve_channel returns the same
    // sample.
    if (in_unit(p.x) && in_unit(p.y) && in_unit(p.z))
        return {curve_sample(t, p.x, 3), curve_sample(t, p.y, 3), curve_sample(t, p.z, 3), p.w};
    return {curve_channel(t, p.x, 3), curve_channel(t, p.y, 3), curve_channel(t, p.z, 3), p.w};
}

double4 apply_rgb_curves(const double4& p, const texture& t) {
    return {curve_channel(t, p.x, 0), curve_channel(t, p.y, 1), curve_channel(t, p.z, 2), p.w};
}

double4 apply_channel_tables(const double4& p, const channel_table_ends& e, const texture& t) {
    const double n = static_cast<double>(t.width);
    const auto at = [&](double v, double low_value, double low_slope, double high_value, double high_slope, int ch) {
        // Outside low..high the table isn't read; the stored end value and slope carry the line
        // on.
        if (v < e.low) return low_value + low_slope * (v - e.low);
        if (v > e.high) return high_value + high_slope * (v - e.high);
        // Channel ch's t.width values lie planar from float ch * t.width on.
        const texture plane{t.texels.subspan(static_cast<std::size_t>(ch) * t.width, t.width), t.width, 1, 1, 1};
        // Brings low..high to 0..1 first, then onto texel centres, so low reads the first value
        // and high the last. high must differ from low.
        return sample_linear(plane, (n - 1.0) / n * (v - e.low) / (e.high - e.low) + 1.0 / (2.0 * n)).x;
    };
    return {at(p.x, e.low_value.x, e.low_slope.x, e.high_value.x, e.high_slope.x, 0),
            at(p.y, e.low_value.y, e.low_slope.y, e.high_value.y, e.high_slope.y, 1),
            at(p.z, e.low_value.z, e.low_slope.z, e.high_value.z, e.high_slope.z, 2), p.w};
}

double4 apply_hsl_curves(const double4& p, const texture& t) {
    const double4 hsl = rgb_to_hsl(p);
    const double n = static_cast<double>(t.width);
    // The curves are indexed by hue: x shifts the hue, y the saturation and z the luminance, each
    // 0 when neutral.
    const double4 k = sample_linear(t, (n - 1.0) / n * hsl.x + 1.0 / (2.0 * n));
    // Curve values of -0.25 and 0.25 mean a quarter turn either way, and 0 means no rotation.
    const double4 r = rotate_hue(p, remap(k.x, -0.25, 0.25, -pi / 2.0, pi / 2.0));
    const double4 q = saturate(r, remap(k.y, -0.25, 0.25, 0.5, 1.5));
    const double l = hsl.z;
    double gain = k.z;
    // The rolloffs scale the curve value while it is still an offset around 0. Near black, near
    // white and at low saturation they fade it towards 0, which the later remap turns into a gain
    // of 1.
    if (l <= 0.25066)
        gain *= lightness_rolloff_low(l);
    else if (l >= 1.0 - 0.25066)
        gain *= lightness_rolloff_high(l);
    else
        gain *= lightness_rolloff_mid(l);
    // Clamped first so that saturation stays within 0..1, the range its rolloff curves are made
    // for.
    const double s = rgb_to_hsl(clamp01(p)).y;
    gain *= s <= 0.12084 ? saturation_rolloff_low(s) : saturation_rolloff_high(s);
    gain = remap(gain, -0.25, 0.25, 0.5, 1.5);
    // A luminance change also lifts saturation, more for brightening than for darkening: gain 1.5
    // gives 0.15 and gain 0.5 gives 0.075.
    const double gain_sat = gain >= 1.0 ? (gain - 1.0) * 0.3 : (1.0 - gain) * 0.15;
    const double sq = rgb_to_hsl(clamp01(q)).y;
    // Closes that fraction of the gap up to full saturation, so for a fraction below 1 the target
    // stays at or below 1.
    const double target = sq + (1.0 - sq) * gain_sat;
    const double4 g = {q.x * gain, q.y * gain, q.z * gain, q.w * gain};
    const double sg = rgb_to_hsl(clamp01(g)).y;
    // The remap equals 1 + (target - sg), so the step adds colour when the gain left too little
    // and removes it when there is too much.
    double4 out = saturate(g, remap(target - sg, -1.0, 1.0, 0.0, 2.0));
    // The gain above scaled alpha too, so the input's alpha is put back.
    out.w = p.w;
    return out;
}

namespace {

enum class guide { middle_grey, skin_tone, temperature, tint };

double4 guide_linearise(const double4& p, const guide_frame& f) {
    if (f.output_trf == ids::davinci_intermediate) return per_channel(p, oetf_inverse_davinci_intermediate);
    return per_channel(p, [&](double c) {
        return apply_transfer_function_tex(c, f.trf_bounds.x, f.trf_bounds.y, f.trf_bounds.z, f.to_linear);
    });
}

double4 guide_encode(const double4& painted, const guide_frame& f, guide g) {
    // Squaring undoes the square root run_guide takes before painting, so the matrices work on
    // linear light.
    double4 v = multiply(rec2020_ciexyz, gamma_function(painted, 2.0));
    if (f.output_trf == ids::hlg_2100 || f.output_trf == ids::st_2084)
        v = multiply(ciexyz_rec2020, v);
    else if (f.output_trf == ids::rec709_gamma)
        v = multiply(ciexyz_rec709, v);
    else if (f.output_trf == ids::davinci_intermediate && (g == guide::middle_grey || g == guide::skin_tone))
        v = multiply(ciexyz_dwg, v);
    else
        v = multiply(ciexyz_acesap1, v);
    switch (f.output_trf) {
        case ids::hlg_2100: return per_channel(v, oetf_hlg_bt2408);
        case ids::st_2084: return per_channel(v, oetf_st_2084_2408);
        case ids::acescct: return per_channel(v, linear_to_acescct);
        case ids::davinci_intermediate: return per_channel(v, oetf_davinci_intermediate);
        default: return gamma_function(v, 0.5);
    }
}

template <class Paint>
double4 run_guide(const double4& p, const guide_frame& f, guide g, Paint paint) {
    double4 lin = guide_linearise(p, f);
    lin.w = p.w;
    const double y = luma(lin);
    // Painting works on the square root of linear Rec.2020 values. y is taken earlier, from the
    // linear pixel in its own primaries, so exposure tests don't see this encoding.
    const double4 v = gamma_function(multiply(ciexyz_rec2020, multiply(f.rgb_to_xyz, lin)), 0.5);
    return guide_encode(paint(v, y), f, g);
}

// x is in stops above 0.18. The paint is at full strength from 0.5 to 1.5 stops and fades to
// nothing at 0 and 2.
constexpr std::array<point, 6> skin_tone_curve = {point{0, 0}, point{0.25, 0.25}, point{0.5, 1},
                                                  point{1.5, 1}, point{1.75, 0.25}, point{2, 0}};

// Two plateaus of 1 with 0.05-wide ramps centred on the limits. lo1 = -0.025 and hi1 = 0.160 rise
// over -0.05..0, hold to 0.135 and reach 0 at 0.185. The limits must leave more than 0.05 between
// hi1 and lo2 to keep x ascending.
std::array<point, 8> bump(double lo1, double hi1, double lo2, double hi2) {
    constexpr double o = 0.025;
    return {point{lo1 - o, 0}, point{lo1 + o, 1}, point{hi1 - o, 1}, point{hi1 + o, 0},
            point{lo2 - o, 0}, point{lo2 + o, 1}, point{hi2 - o, 1}, point{hi2 + o, 0}};
}

double4 paint_colour_guide(const double4& v, double coef, double new_hue, dialect d) {
    const double4 grey = saturate(v, 0.0);
    // Written as a negated test so that a NaN coefficient also returns grey.
    if (!(coef > 0.0)) return grey;
    double4 hsl = rgb_to_hsl(clamp01(v));
    hsl.x = new_hue;
    double4 c = hsl_to_rgb(hsl);
    // Pale colours are boosted so that their new hue can be seen: saturation 0.5 is multiplied by
    // 4.5, while a fully saturated colour is left as it is.
    c = saturate(c, remap(hsl.y, 0.0, 1.0, 8.0, 1.0));
    return mix(grey, c, coef, d);
}

}  // namespace

double temperature_coefficient(double hue) {
    const auto b = bump(-0.025, 0.160, 0.50, 0.75);
    return interpolate_constrained_cubic(hue, b, false);
}

double tint_coefficient(double hue) {
    const auto b = bump(0.2, 0.45, 0.80, 0.95);
    return interpolate_constrained_cubic(hue, b, false);
}

double4 apply_middle_grey_false_color(const double4& p, const guide_frame& f) {
    return run_guide(p, f, guide::middle_grey, [](const double4& v, double y) {
        double4 g = saturate(v, 0.0);
        // Black and negative luma stay grey, as the logarithm below needs a positive value.
        if (y > 0.0) {
            const double e = std::log2(y / 0.18);
            if (std::fabs(e) < 0.40) {
                // Falls linearly from 1 at exactly 0.18 to 0 at 0.40 stops on either side; 0.1
                // stops away gives 0.75.
                const double coef = 0.0 + (std::fabs(e) - 0.40) * ((1.0 - 0.0) / (0.0 - 0.40));
                // The paint carries g's own alpha, so the dialect makes no difference to the
                // result here.
                g = mix(g, {157.0 / 255.0, 216.0 / 255.0, 0.0, g.w}, coef, dialect::opencl);
            }
        }
        return g;
    });
}

double4 apply_skin_tone_false_color(const double4& p, const guide_frame& f) {
    return run_guide(p, f, guide::skin_tone, [](const double4& v, double y) {
        double4 g = saturate(v, 0.0);
        if (y > 0.0) {
            const double e = std::log2(y / 0.18);
            if (e > 0.0 && e < 2.0) {
                const double coef = interpolate_constrained_cubic(e, skin_tone_curve, false);
                g = mix(g, {250.0 / 255.0, 124.0 / 255.0, 8.0 / 255.0, g.w}, coef, dialect::opencl);
            }
        }
        return g;
    });
}

double4 apply_temperature_false_color(const double4& p, const guide_frame& f, dialect d) {
    return run_guide(p, f, guide::temperature, [d](const double4& v, double) {
        const double hue = rgb_to_hsl(clamp01(v)).x;
        // The warm range crosses red, where hue jumps from 1 to 0. Hues above 0.9 move below 0, so
        // 0.97 becomes -0.03 and falls inside the first bump, which starts at -0.05.
        const double h = hue > 0.9 ? hue - 1.0 : hue;
        const double coef = temperature_coefficient(h);
        // The limits are the feet of the first bump, so each bump gets its own paint hue. If the
        // bump in temperature_coefficient moves, these numbers must follow.
        return paint_colour_guide(v, coef, (h > -0.05 && h < 0.185) ? 0.08 : 0.586, d);
    });
}

double4 apply_tint_false_color(const double4& p, const guide_frame& f, dialect d) {
    return run_guide(p, f, guide::tint, [d](const double4& v, double) {
        // No shift is needed here, because the two tint bumps cover 0.175 to 0.475 and 0.775 to
        // 0.975 and don't cross red.
        const double h = rgb_to_hsl(clamp01(v)).x;
        const double coef = tint_coefficient(h);
        return paint_colour_guide(v, coef, (h > 0.175 && h < 0.475) ? 0.3 : 0.85, d);
    });
}

// ---- half storage -------------------------------------------------------------

float round_to_half(float v, dialect d) {
    // These values are already exact in half, and a zero keeps its sign.
    if (std::isnan(v) || std::isinf(v) || v == 0.0f) return v;
    const double a = std::fabs(static_cast<double>(v));
    int e = 0;
    std::frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
    // Half keeps 11 significant bits, so the step for a value in [2^(e-1), 2^e) is 2^(e-11); for
    // 1.0 that is 2^-10. Below 2^-14 the values are subnormal and the step stays at 2^-24.
    const double ulp = a >= 0x1p-14 ? std::ldexp(1.0, e - 11) : 0x1p-24;
    const double q = a / ulp;
    // The OpenCL dialect cuts towards zero, while the other rounds to nearest under the current
    // rounding mode. A value three quarters of a step above 1 gives 1 in the first case and the
    // next half up in the second.
    double h = (d == dialect::opencl ? std::trunc(q) : std::nearbyint(q)) * ulp;
    // 65504 is the largest finite half. Larger values saturate in the OpenCL dialect and become
    // infinite in the other: 65520 rounds to 65536 under ties-to-even, and so to infinity.
    if (h > 65504.0) h = d == dialect::opencl ? 65504.0 : INFINITY;
    return static_cast<float>(std::copysign(h, static_cast<double>(v)));
}

}  // namespace VelmoraCore::kernel_reference
