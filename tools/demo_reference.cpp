/*
 * Computes the demo cameras' curves, gamut matrices and conversions in double precision. Camera
 * conversions decode code values to linear light, multiply by a 3x3 matrix that goes through XYZ
 * and a Bradford white adaptation, and encode again. convert does this straight from camera to
 * camera, while to_intermediate and from_intermediate split it at a shared intermediate space. The
 * camera table drives the rest: gamut picks a row of chromaticities, and data_range decides
 * whether decode and encode rescale code values. The tables and cached matrices are function-local
 * statics, built on first use and constant afterwards.
 */
#include "tools/demo_reference.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace testdata::demo {

namespace {

// Legal-range mapping of 10-bit code values 64..940.
constexpr double legal_offset = 64.0 / 1023.0;
// 876 is 940 - 64, so full-range 0 maps to 64 / 1023, about 0.0626, and full-range 1 to 940 /
// 1023, about 0.9189.
constexpr double legal_scale = 876.0 / 1023.0;

// v is a 10-bit code over 1023. Code 95 is black and code 420 gives 10^0 * 0.19 - 0.01 = 0.18;
// below code 171.21 a straight line takes over and carries on into negative light.
double slog3_decode(double v) {
    if (v < 171.2102946929 / 1023.0) return (1023.0 * v - 95.0) * 0.01125 / (171.2102946929 - 95.0);
    return std::pow(10.0, (1023.0 * v - 420.0) / 261.5) * (0.18 + 0.01) - 0.01;
}
double slog3_encode(double l) {
    if (l < 0.01125) return (l * (171.2102946929 - 95.0) / 0.01125 + 95.0) / 1023.0;
    return (420.0 + 261.5 * std::log10((l + 0.01) / (0.18 + 0.01))) / 1023.0;
}

double logc3_decode(double v) {
    if (v > 0.149658) return (std::pow(10.0, (v - 0.385537) / 0.24719) - 0.052272) / 5.555556;
    return (v - 0.092809) / 5.367655;
}
// This threshold and the one in logc3_decode are the same joint: 5.367655 * 0.010591 + 0.092809 =
// 0.149658. Moving only one would break the round trip.
double logc3_encode(double l) {
    if (l > 0.010591) return 0.24719 * std::log10(5.555556 * l + 0.052272) + 0.385537;
    return 5.367655 * l + 0.092809;
}

double vlog_decode(double v) {
    if (v < 0.181) return (v - 0.125) / 5.6;
    return std::pow(10.0, (v - 0.598206) / 0.241514) - 0.00873;
}
// The straight part also takes negative light, which the logarithm could not: at -0.00873 and
// below its argument is no longer positive. Black lands on 0.125.
double vlog_encode(double l) {
    if (l < 0.01) return 5.6 * l + 0.125;
    return 0.241514 * std::log10(l + 0.00873) + 0.598206;
}

// The 0.01 shift puts code 0 at linear -0.01, so linear zero encodes to about 0.0916.
double log3g10_decode(double v) {
    const double l = v < 0.0 ? v / 15.1927 : (std::pow(10.0, v / 0.224282) - 1.0) / 155.97533;
    return l - 0.01;
}
double log3g10_encode(double l) {
    const double d = l + 0.01;
    if (d < 0.0) return 15.1927 * d;
    return 0.224282 * std::log10(155.97533 * d + 1.0);
}

double rec709_decode(double v) {
    if (v < 0.081) return v / 4.5;
    return std::pow((v + 0.099) / 1.099, 1.0 / 0.45);
}
// Negative input stays on the linear part; std::pow of a negative base with exponent 0.45 would
// give NaN. The joint is 4.5 * 0.018 = 0.081, the threshold in rec709_decode.
double rec709_encode(double l) {
    if (l < 0.018) return 4.5 * l;
    return 1.099 * std::pow(l, 0.45) - 0.099;
}

struct xy {
    double x, y;
};
struct chromaticity_row {
    xy red, green, blue, white;
};

constexpr xy d65_white{0.31271, 0.32902};
constexpr xy aces_white{0.32168, 0.33767};

// Intermediate primaries: the mean of S-Gamut3.Cine's, ARRI Wide Gamut 3's and
// V-Gamut's, S-Gamut3.Cine's weighing twice, with white D65. Close to all three
// alike gamuts, its matrices to them mix little; REDWideGamutRGB, far wider in
// green, is left out. Measured over colours inside both cameras' gamuts, this
// mix kept the reverse LUTs' error closest to the bake's own on the most pairs
// of the primaries tried (each camera's own, REDWideGamutRGB-like, other means).
chromaticity_row intermediate_row(const std::map<std::int32_t, chromaticity_row>& rows) {
    const chromaticity_row& s = rows.at(3);
    const chromaticity_row& a = rows.at(6);
    const chromaticity_row& v = rows.at(4);
    auto mean = [](xy p, xy q, xy r) { return xy{(2 * p.x + q.x + r.x) / 4, (2 * p.y + q.y + r.y) / 4}; };
    return {mean(s.red, a.red, v.red), mean(s.green, a.green, v.green), mean(s.blue, a.blue, v.blue), d65_white};
}

// Intermediate encoding: asinh(L / (2 intermediate_offset)), scaled so that
// intermediate_linear_min is code 0 and intermediate_linear_max code 1. It is
// log2-like above a few times the offset, linear through black and odd, so it
// holds the large negatives of colours outside S-Gamut3.Cine as finely, stop
// for stop, as the positives, and turns smoothly through zero.
constexpr double intermediate_offset = 0.005;

double intermediate_shape(double l) { return std::asinh(l / (2.0 * intermediate_offset)); }

const std::map<std::int32_t, chromaticity_row>& chromaticities() {
    // Keyed by the gamut ids used in cameras(). Rows 3, 4 and 6 must stay, since intermediate_row
    // looks them up and at() throws on a missing key.
    static const std::map<std::int32_t, chromaticity_row> rows{
        {3, {{0.766, 0.275}, {0.225, 0.8}, {0.089, -0.087}, d65_white}},                           // S-Gamut3.Cine
        {4, {{0.729999, 0.28}, {0.165, 0.84}, {0.1, -0.03}, d65_white}},                          // V-Gamut
        {5, {{0.780308, 0.304253}, {0.121594, 1.493995}, {0.095612, -0.084589}, d65_white}},     // REDWideGamutRGB
        {6, {{0.684, 0.313}, {0.221, 0.848}, {0.0861, -0.102}, d65_white}},                       // ARRI Wide Gamut 3
        {12, {{0.64, 0.33}, {0.3, 0.6}, {0.15, 0.06}, d65_white}},                                // Rec.709
        {14, {{0.713, 0.293}, {0.165, 0.83}, {0.128, 0.044}, aces_white}},                        // ACES AP1
    };
    return rows;
}

rgb map_channels(const rgb& v, double (*f)(double)) { return {f(v.r), f(v.g), f(v.b)}; }

rgb map_channels(const rgb& v, camera c, double (*f)(camera, double)) { return {f(c, v.r), f(c, v.g), f(c, v.b)}; }

matrix3 primary_matrix(const chromaticity_row& row) {
    // Turns xy into XYZ with Y = 1; D65 becomes about (0.9504, 1, 1.0889). The rgb struct holds X,
    // Y and Z here.
    auto column = [](const xy& p) { return rgb{p.x / p.y, 1.0, (1.0 - p.x - p.y) / p.y}; };
    const rgb r = column(row.red), g = column(row.green), b = column(row.blue), w = column(row.white);
    const matrix3 primaries{r.r, g.r, b.r, r.g, g.g, b.g, r.b, g.b, b.b};
    // Solves for the amount of each primary that makes RGB (1, 1, 1) add up to the white. Scaling
    // the columns by it below is what normalises the matrix.
    const rgb s = apply_matrix(inverse(primaries), w);
    return {r.r * s.r, g.r * s.g, b.r * s.b, r.g * s.r, g.g * s.g, b.g * s.b, r.b * s.r, g.b * s.g, b.b * s.b};
}

// Camera RGB to intermediate RGB, adapting the camera's white to the
// intermediate's (all D65 in this set).
matrix3 build_camera_to_intermediate(camera c) {
    const matrix3 cam = rgb_to_xyz(describe(c).gamut);
    const matrix3 mid = intermediate_rgb_to_xyz();
    return multiply(inverse(mid), multiply(bradford(white_of(cam), white_of(mid)), cam));
}

struct camera_matrices {
    matrix3 to_intermediate;
    matrix3 from_intermediate;
};

// Built once: the LUT lattices evaluate them millions of times.
const camera_matrices& matrices(camera c) {
    // Covers the cameras listed by cameras(); an enumerator without an entry there makes at()
    // below throw.
    static const std::map<camera, camera_matrices> all = [] {
        std::map<camera, camera_matrices> m;
        for (const auto& d : cameras()) {
            const matrix3 to = build_camera_to_intermediate(d.id);
            m[d.id] = {to, inverse(to)};
        }
        return m;
    }();
    return all.at(c);
}

// A gentle shoulder: mid grey lifted to about 0.21, highlights rolled off
// towards white at scene-linear 8.
double tone(double linear) {
    // Negative light, such as colours outside the display gamut leave, becomes 0. The curve passes
    // 1 at x = 8, which is linear 5.33, and keeps rising, so view has to clamp it.
    const double x = std::max(0.0, 1.5 * linear);
    return x * (1.0 + x / 64.0) / (1.0 + x);
}

}  // namespace

const std::vector<camera_description>& cameras() {
    // Initialisers follow the field order of camera_description; the three numbers near the end
    // are gamma, gamut and data_range. gamut needs a row in chromaticities(), or rgb_to_xyz
    // throws.
    static const std::vector<camera_description> all{
        {camera::sony_slog3, 10, "Sony", "FX6", "S-Log3 / S-Gamut3.Cine", "SonyFX6_SLog3", "SLog3_SGamut3Cine", 2, 3,
         0, "Limited"},
        {camera::arri_logc3, 20, "ARRI", "ALEXA Mini", "LogC3 / Wide Gamut 3", "ArriAlexaMini_LogC3", "LogC3_AWG3", 4,
         6, 0, "Limited"},
        {camera::panasonic_vlog, 30, "Panasonic", "VariCam LT", "V-Log / V-Gamut", "PanasonicVaricamLT_VLog",
         "VLog_VGamut", 5, 4, 0, "Limited"},
        {camera::red_log3g10, 40, "RED", "KOMODO 6K", "Log3G10 / REDWideGamutRGB", "RedKomodo_Log3G10",
         "Log3G10_RWG", 3, 5, 1, "Full"},
        {camera::rec709_display, 50, "Generic", "Display", "Rec.709", "Rec709_Display", "Rec709", 17, 12, 0,
         "Limited"},
    };
    return all;
}

const camera_description& describe(camera c) {
    for (const auto& d : cameras())
        if (d.id == c) return d;
    throw std::invalid_argument("unknown demo camera");
}

std::optional<camera> camera_for_profile(std::uint32_t profile_id) {
    for (const auto& d : cameras())
        if (d.profile_id == profile_id) return d.id;
    return std::nullopt;
}

double decode(camera c, double v) {
    // Every demo curve is defined on legal-range code values; a full-range
    // pack maps its code values there first.
    if (describe(c).data_range == 1) v = v * legal_scale + legal_offset;
    switch (c) {
        case camera::sony_slog3: return slog3_decode(v);
        case camera::arri_logc3: return logc3_decode(v);
        case camera::panasonic_vlog: return vlog_decode(v);
        case camera::red_log3g10: return log3g10_decode(v);
        case camera::rec709_display: return rec709_decode(v);
    }
    throw std::invalid_argument("unknown demo camera");
}

double encode(camera c, double l) {
    double v = 0;
    switch (c) {
        case camera::sony_slog3: v = slog3_encode(l); break;
        case camera::arri_logc3: v = logc3_encode(l); break;
        case camera::panasonic_vlog: v = vlog_encode(l); break;
        case camera::red_log3g10: v = log3g10_encode(l); break;
        case camera::rec709_display: v = rec709_encode(l); break;
    }
    // Undoes decode's mapping, so it has to follow the curve. For RED, linear -0.01 gives curve
    // value 0 and then -64 / 876, about -0.073. Nothing is clamped.
    if (describe(c).data_range == 1) v = (v - legal_offset) / legal_scale;
    return v;
}

double lowest_code_value(camera c) { return describe(c).data_range == 1 ? -legal_offset / legal_scale : 0.0; }

// Black falls at asinh(2700) / (asinh(2700) + asinh(11000)) = 8.594 / 18.593, about 0.462. Input
// outside the two limits gives codes outside 0..1.
double intermediate_encode(double l) {
    static const double low = intermediate_shape(intermediate_linear_min);
    static const double span = intermediate_shape(intermediate_linear_max) - low;
    return (intermediate_shape(l) - low) / span;
}

double intermediate_decode(double v) {
    static const double low = intermediate_shape(intermediate_linear_min);
    static const double span = intermediate_shape(intermediate_linear_max) - low;
    return 2.0 * intermediate_offset * std::sinh(low + v * span);
}

matrix3 intermediate_rgb_to_xyz() {
    static const matrix3 m = primary_matrix(intermediate_row(chromaticities()));
    return m;
}

// The product applies b first, so nested calls read from right to left: source RGB to XYZ,
// adaptation, XYZ to target RGB.
matrix3 multiply(const matrix3& a, const matrix3& b) {
    matrix3 p{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            p[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
    return p;
}

// Transposed cofactors over the determinant; m must be invertible, since det is the divisor
// throughout.
matrix3 inverse(const matrix3& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
            (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
            (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

rgb apply_matrix(const matrix3& m, const rgb& v) {
    return {m[0] * v.r + m[1] * v.g + m[2] * v.b, m[3] * v.r + m[4] * v.g + m[5] * v.b,
            m[6] * v.r + m[7] * v.g + m[8] * v.b};
}

rgb white_of(const matrix3& m) { return apply_matrix(m, {1.0, 1.0, 1.0}); }

// Id 0, the intermediate's, has no row and throws; its matrix comes from intermediate_rgb_to_xyz.
matrix3 rgb_to_xyz(std::int32_t gamut) {
    const auto found = chromaticities().find(gamut);
    if (found == chromaticities().end()) throw std::invalid_argument("no demo chromaticities for gamut");
    return primary_matrix(found->second);
}

matrix3 bradford(const rgb& source_white, const rgb& destination_white) {
    const matrix3 cone{0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
    const rgb s = apply_matrix(cone, source_white);
    const rgb d = apply_matrix(cone, destination_white);
    // Scales each cone response by the ratio of the whites, so source_white lands on
    // destination_white. Equal whites give ratios of 1 and, up to rounding, the identity.
    const matrix3 scale{d.r / s.r, 0, 0, 0, d.g / s.g, 0, 0, 0, d.b / s.b};
    return multiply(inverse(cone), multiply(scale, cone));
}

rgb to_intermediate(camera c, const rgb& code_values) {
    const rgb linear = map_channels(code_values, c, decode);
    return map_channels(apply_matrix(matrices(c).to_intermediate, linear), intermediate_encode);
}

rgb from_intermediate(camera c, const rgb& intermediate) {
    const rgb linear = apply_matrix(matrices(c).from_intermediate, map_channels(intermediate, intermediate_decode));
    const double lowest = lowest_code_value(c);
    // The floor is applied after encoding, in code values. There is no ceiling, so bright colours
    // can exceed 1.
    auto code = [&](double l) { return std::max(encode(c, l), lowest); };
    return {code(linear.r), code(linear.g), code(linear.b)};
}

// Leaves the intermediate out, so its result does not depend on that space's primaries or
// encoding. The matrix is rebuilt on each call, unlike the cached ones behind to_intermediate, and
// the result is not clamped.
rgb convert(camera source, camera target, const rgb& code_values) {
    const matrix3 src = rgb_to_xyz(describe(source).gamut);
    const matrix3 tgt = rgb_to_xyz(describe(target).gamut);
    const matrix3 m = multiply(inverse(tgt), multiply(bradford(white_of(src), white_of(tgt)), src));
    return map_channels(apply_matrix(m, map_channels(code_values, source, decode)), target, encode);
}

bool in_match_domain(camera source, camera target, const rgb& code_values) {
    auto inside = [](const rgb& v, double lo, double hi) {
        return std::min({v.r, v.g, v.b}) >= lo && std::max({v.r, v.g, v.b}) <= hi;
    };
    auto moderate = [&](const rgb& linear) {
        // (1, 0.6, 0.5) passes and (1, 0.6, 0.4) fails.
        return inside(linear, 0.005, 4.0) && std::min({linear.r, linear.g, linear.b}) >= 0.5 * std::max({linear.r, linear.g, linear.b});
    };
    // The range tests come first, so colours they reject skip the costlier convert.
    if (!inside(code_values, 0.0, 1.0) || !inside(to_intermediate(source, code_values), 0.0, 1.0)) return false;
    const rgb target_cv = convert(source, target, code_values);
    return moderate(map_channels(code_values, source, decode)) && moderate(map_channels(target_cv, target, decode));
}

// In 10-bit steps these are about 15 and 4 codes.
double match_tolerance(camera target) { return target == camera::rec709_display ? 0.015 : 0.004; }

rgb view(camera c, const rgb& code_values) {
    auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
    if (c == camera::rec709_display) return {unit(code_values.r), unit(code_values.g), unit(code_values.b)};
    const matrix3 cam = rgb_to_xyz(describe(c).gamut);
    const matrix3 display = rgb_to_xyz(12);
    const matrix3 m = multiply(inverse(display), multiply(bradford(white_of(cam), white_of(display)), cam));
    const rgb linear = apply_matrix(m, map_channels(code_values, c, decode));
    // The order matters: tone works on linear light, and the clamp comes last to cut what tone
    // leaves above 1. Mid grey 0.18 becomes about 0.21 and then about 0.45.
    auto out = [&](double l) { return unit(rec709_encode(tone(l))); };
    return {out(linear.r), out(linear.g), out(linear.b)};
}

}  // namespace testdata::demo
