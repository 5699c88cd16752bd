/*
 * Converts colours between encoded code values and linear light for a set of camera log, film and
 * broadcast curves. Each curve is a pair of scalar functions, and a macro wraps the pair into
 * public decoder and encoder templates that run it on each of the three components. The curve's
 * family decides whether a code value is rescaled between full and legal range, before the curve
 * when decoding and after it when encoding. Log3G10 has hand-written wrappers because it stays in
 * single precision. The functions keep no state, so calls are independent of each other.
 */
#include "colorscience/gamma.h"

#include <algorithm>
#include <cmath>

namespace colorscience::gamma {
namespace {

// Legal range as a fraction of full range: 64/1023 offset, 876/1023 scale.
constexpr double range_lo = 0.06256109481915934;
constexpr double range_sc = 0.8563049853372433;

// There is no clamp, so codes outside 0..1 stay on the same straight line. Full 0 becomes 64/1023
// and full 1 becomes 940/1023, about 0.9189.
double full_to_legal(double v) { return v * range_sc + range_lo; }
double legal_to_full(double v) { return (v - range_lo) / range_sc; }

// Which code-value range a curve's formula is written for.
enum class family { legal, full, none };

// Rescales only when the caller's range differs from the one the formula expects. A legal curve
// given full-range 1.0 is evaluated at about 0.9189; with limited data it gets the value
// unchanged. For family::none the range argument has no effect.
template <family F>
double decoder_input(double v, data_range::type range) {
    if constexpr (F == family::legal) {
        if (range == data_range::full) return full_to_legal(v);
    } else if constexpr (F == family::full) {
        if (range == data_range::limited) return legal_to_full(v);
    }
    return v;
}

// Exact mirror of decoder_input, applied to the curve's result instead of its argument. The two
// must test the same range for each family, or a decode followed by an encode would not return the
// original code.
template <family F>
double encoder_output(double v, data_range::type range) {
    if constexpr (F == family::legal) {
        if (range == data_range::full) return legal_to_full(v);
    } else if constexpr (F == family::full) {
        if (range == data_range::limited) return full_to_legal(v);
    }
    return v;
}

// Applies a scalar double-precision curve to each component.
template <family F, double (*Curve)(double), typename T>
math::vector3<T> decode(const math::vector3<T>& cv, data_range::type range) {
    // The range step and the curve run in double, and the value is narrowed to T once at the end,
    // so rounding does not build up between the steps.
    auto one = [range](T c) { return static_cast<T>(Curve(decoder_input<F>(static_cast<double>(c), range))); };
    return math::vector3<T>(one(cv.x), one(cv.y), one(cv.z));
}

template <family F, double (*Curve)(double), typename T>
math::vector3<T> encode(const math::vector3<T>& lin, data_range::type range) {
    // The order is the reverse of decode: the curve first, then the range step on the code value
    // it produced.
    auto one = [range](T l) { return static_cast<T>(encoder_output<F>(Curve(static_cast<double>(l)), range)); };
    return math::vector3<T>(one(lin.x), one(lin.y), one(lin.z));
}

// Power extended to negative bases by odd symmetry. std::pow alone returns NaN for a negative base
// with a fractional exponent.
double spow(double x, double e) { return x < 0.0 ? -std::pow(-x, e) : std::pow(x, e); }

// ---- Sony S-Log2 (full range) ----
double slog2_dec(double v) {
    // The break is the code of linear 0, where the log branch meets the straight line, so codes
    // below it decode to negative light.
    double l;
    if (v < 0.030001222851889303)
        l = (v - 0.030001222851889303) / 5.0;
    else
        l = std::pow(10.0, (v - 0.616596 - 0.03) / 0.432699) - 0.037584;
    return l * 0.9 * 219.0 / 155.0;
}
double slog2_enc(double l) {
    const double c = l * 155.0 / 219.0 / 0.9;
    if (c < 0.0) return 5.0 * c + 0.030001222851889303;
    return 0.432699 * std::log10(c + 0.037584) + 0.616596 + 0.03;
}

// ---- Sony S-Log3 ----
double slog3_dec(double v) {
    // The formula is written in 10-bit codes, hence the factor 1023. The break is about 171.2 /
    // 1023, where both branches give 0.01125, and code 95 is linear 0.
    if (v < 0.16736099187966763) return (1023.0 * v - 95.0) * 0.01125 / 76.21029469289999;
    return std::pow(10.0, (1023.0 * v - 420.0) / 261.5) * 0.19 - 0.01;
}
// At 0.18 the logarithm's argument is exactly 0.19 / 0.19, so the code is 420 / 1023, about
// 0.4106.
double slog3_enc(double l) {
    if (l < 0.01125) return (l * 76.21029469289999 / 0.01125 + 95.0) / 1023.0;
    return (420.0 + 261.5 * std::log10((l + 0.01) / 0.19)) / 1023.0;
}

// ---- ARRI LogC3, EI 800 ----
double logc3_dec(double v) {
    // The two breaks belong together: the encoder's line at 0.010591 gives 0.149658. Changing one
    // alone would send values near the join through mismatched branches.
    if (v > 0.149658) return (std::pow(10.0, (v - 0.385537) / 0.24719) - 0.052272) / 5.555556;
    return (v - 0.092809) / 5.367655;
}
double logc3_enc(double l) {
    if (l > 0.010591) return 0.24719 * std::log10(5.555556 * l + 0.052272) + 0.385537;
    return 5.367655 * l + 0.092809;
}

// ---- Panasonic V-Log ----
double vlog_dec(double v) {
    // The break is the encoder's line at 0.01: 5.6 * 0.01 + 0.125 = 0.181. Code 0.125 is linear 0.
    if (v < 0.181) return (v - 0.125) / 5.6;
    return std::pow(10.0, (v - 0.598206) / 0.241514) - 0.00873;
}
double vlog_enc(double l) {
    if (l < 0.01) return 5.6 * l + 0.125;
    return 0.241514 * std::log10(l + 0.00873) + 0.598206;
}

// ---- Fujifilm F-Log ----
double flog_dec(double v) {
    // The break is the code the encoder's log branch gives at 0.00089. The subtracted constant is
    // 0.009468 / 0.555556, the encoder's offset moved outside the division.
    if (v < 0.100537775223865) return (v - 0.092864) / 8.735631;
    return std::pow(10.0, (v - 0.790453) / 0.344676) / 0.555556 - 0.017042386366090907;
}
double flog_enc(double l) {
    if (l < 0.00089) return 8.735631 * l + 0.092864;
    return 0.344676 * std::log10(0.555556 * l + 0.009468) + 0.790453;
}

// ---- DJI D-Log ----
double dlog_dec(double v) {
    // Same line as the encoder with the slope inverted: 3.89616 is 1 / 0.256663, and 2.27752 is
    // 0.584555 / 0.256663.
    if (v > 0.14) return (std::pow(10.0, 3.89616 * v - 2.27752) - 0.0108) / 0.9892;
    return (v - 0.0929) / 6.025;
}
double dlog_enc(double l) {
    if (l > 0.0078) return 0.256663 * std::log10(0.9892 * l + 0.0108) + 0.584555;
    return 6.025 * l + 0.0929;
}

// ---- Canon Log (full range) ----
double clog_dec(double v) {
    // The limits match the encoder's clamp on a, since code -0.0684932 corresponds to a =
    // -0.0452664 and 1.08676 to a = 8.00903. Codes beyond them decode to the limit's light.
    v = std::clamp(v, -0.0684932, 1.08676);
    return 0.9 * (std::pow(10.0, (v - 0.0730597) / 0.529136) - 1.0) / 10.1596;
}
double clog_enc(double l) {
    // The lower limit also keeps the logarithm defined: its argument is then at least about 0.54,
    // while a below about -0.0984 would make it zero or negative.
    const double a = std::clamp(l / 0.9, -0.0452664, 8.00903);
    return 0.529136 * std::log10(10.1596 * a + 1.0) + 0.0730597;
}

// ---- Canon Log 2 (full range) ----
double clog2_dec(double v) {
    double a;
    // The curve is mirrored around the code of linear 0, so equal distances above and below
    // 0.035388128 decode to equal light of opposite sign.
    if (v < 0.035388128)
        a = -(std::pow(10.0, (0.035388128 - v) / 0.281863093) - 1.0);
    else
        a = std::pow(10.0, (v - 0.035388128) / 0.281863093) - 1.0;
    return 0.9 * a / 87.09937546;
}
double clog2_enc(double l) {
    const double a = l / 0.9;
    // The mirrored log segment takes every negative value, as the decoder's
    // does every code below the code of 0.
    if (a < 0.0) return -(0.281863093 * std::log10(-87.09937546 * a + 1.0) - 0.035388128);
    return 0.281863093 * std::log10(87.09937546 * a + 1.0) + 0.035388128;
}

// ---- Canon Log 3 (full range) ----
double clog3_dec(double v) {
    // Three segments: a straight line through black between two log curves, each with its own code
    // offset. The breaks are the codes of a = -0.014 and a = 0.014, the same limits the encoder
    // tests.
    double a;
    if (v < 0.04076162)
        a = -(std::pow(10.0, (0.07623209 - v) / 0.42889912) - 1.0) / 14.98325;
    else if (v <= 0.105357102)
        a = (v - 0.073059361) / 2.3069815;
    else
        a = (std::pow(10.0, (v - 0.069886632) / 0.42889912) - 1.0) / 14.98325;
    return 0.9 * a;
}
double clog3_enc(double l) {
    // The breaks below apply to the value after division by 0.9, so the straight segment ends at a
    // linear input of about 0.0126, not 0.014.
    const double a = l / 0.9;
    if (a < -0.0139999986) return -0.42889912 * std::log10(-14.98325 * a + 1.0) + 0.07623209;
    if (a <= 0.0140000014) return 2.3069815 * a + 0.073059361;
    return 0.42889912 * std::log10(14.98325 * a + 1.0) + 0.069886632;
}

// ---- Blackmagic generation-4 and version-1 film curves ----
// decode: v > T ? 10^((v - O) / S) - B : (v - K) / M; encode breaks at L = 0.005.
struct bm_film {
    // t has to equal m * 0.005 + k, the line's code at the encoder's fixed break, so that both
    // directions switch branch at the same point. For the first set, 3.70205 * 0.005 + 0.125 =
    // 0.14351. A new set must keep this relation.
    double t, o, s, b, k, m;
};
constexpr bm_film bmpcc4k_iso400{0.143510262521653, 0.615261216203517, 0.335896684641915,
                                 0.0344046482212052, 0.125, 3.70205250433063};
constexpr bm_film bmpcc4k_iso800{0.145484191694285, 0.597641327857533, 0.30272704242297,
                                 0.0270912550539812, 0.125, 4.09683833885696};
constexpr bm_film ursamp_iso800{0.144978841437307, 0.601773613297416, 0.310321736831099,
                                0.0287284367422615, 0.125, 3.99576828746149};
constexpr bm_film bmcc4k_iso400{0.107678128890664, 0.731168630226715, 0.581674826764762,
                                0.079744514631212, 0.0927734375, 2.98093827813281};
constexpr bm_film bmpcc6k_iso400{0.1452281233459, 0.5997060741822, 0.306508298791,
                                 0.02790341386259, 0.125, 4.045624669172};
constexpr bm_film bmcc_v1_iso800{0.114140463508968, 0.638262904668909, 0.367610556114014,
                                 0.0325184942792859, 0.0928641251221896, 4.25526767735575};

// The coefficient set is a template argument, so each instance is a plain double-to-double
// function and can itself be passed as the Curve argument of decode and encode.
template <const bm_film& C>
double bm_dec(double v) {
    if (v > C.t) return std::pow(10.0, (v - C.o) / C.s) - C.b;
    return (v - C.k) / C.m;
}
template <const bm_film& C>
double bm_enc(double l) {
    if (l > 0.005) return C.s * std::log10(l + C.b) + C.o;
    return C.m * l + C.k;
}

// ---- Nikon N-Log ----
double nlog_dec(double v) {
    // The curve works on 10-bit codes: a cube below 452 and an exponential from there up. Code 619
    // decodes to exactly 1.
    const double y = 1023.0 * v;
    if (y < 452.0) return std::pow(y / 650.0, 3.0) - 0.0075;
    return std::exp((y - 619.0) / 150.0);
}
double nlog_enc(double l) {
    double y;
    if (l < 0.328)
        y = 650.0 * std::pow(l + 0.0075, 1.0 / 3.0);
    else
        y = 150.0 * std::log(l) + 619.0;
    // Below -0.0075 the cube root, written as a pow, has a negative base and yields NaN. Such
    // inputs get code 0, which decodes to -0.0075.
    if (std::isnan(y)) y = 0.0;
    return y / 1023.0;
}

// ---- sRGB ----
double srgb_dec(double v) {
    if (v < 0.04045) return v / 12.92;
    return std::pow((v + 0.055) / 1.055, 2.4);
}
double srgb_enc(double l) {
    if (l < 0.0031308) return 12.92 * l;
    // The factor is the single-precision 1.055 widened to double, slightly below 1.055, so linear
    // 1 encodes a few hundred-millionths under 1. A double literal would shift the results
    // slightly.
    return static_cast<double>(1.055f) * std::pow(l, 1.0 / 2.4) - 0.055;
}

// ---- ITU-R BT.709 ----
double rec709_dec(double v) {
    // The break is the encoder's line at its own limit, 4.5 * 0.018 = 0.081. Negative values stay
    // on the straight part and never reach the pow.
    if (v < 0.081) return v / 4.5;
    return std::pow((v + 0.099) / 1.099, 1.0 / 0.45);
}
double rec709_enc(double l) {
    if (l < 0.018) return 4.5 * l;
    return 1.099 * std::pow(l, 0.45) - 0.099;
}

// ---- ACEScct ----
double acescct_dec(double v) {
    // The break is the code of 2^-7 = 0.0078125: (-7 + 9.72) / 17.52 = 0.15525. The line below it
    // crosses zero light at code 0.0729.
    if (v > 0.155251141552511) return std::exp2(17.52 * v - 9.72);
    return (v - 0.0729055341958355) / 10.5402377416545;
}
double acescct_enc(double l) {
    if (l > 0.0078125) return (std::log2(l) + 9.72) / 17.52;
    return 10.5402377416545 * l + 0.0729055341958355;
}

// ---- ACEScc ----
double acescc_dec(double v) {
    // Codes from the one for 65504, the largest half-float value, upwards are held at that value.
    // The second break, -0.30137, is (-15 + 9.72) / 17.52, the code of 2^-15.
    if (v >= 1.4679963120447153) return 65504.0;
    if (v < -0.3013698630136986) return 2.0 * (std::exp2(17.52 * v - 9.72) - std::exp2(-16.0));
    return std::exp2(17.52 * v - 9.72);
}
double acescc_enc(double l) {
    // Negative light takes the code of 0, about -0.3584, which the decoder returns as 0. From
    // there to 2^-15 the halved input plus 2^-16 keeps the logarithm finite, and at 2^-15 both log
    // forms give -15.
    if (l < 0.0) return (-16.0 + 9.72) / 17.52;
    if (l < std::exp2(-15.0)) return (std::log2(0.5 * l + std::exp2(-16.0)) + 9.72) / 17.52;
    return (std::log2(l) + 9.72) / 17.52;
}

// ---- Cineon printing density ----
double cineon_dec(double v) {
    // The two constants place code 685 at linear 1 and code 95 at linear 0, because 10^((95 - 685)
    // / 300) is 0.0107978.
    return (std::pow(10.0, (1023.0 * v - 685.0) / 300.0) - 0.0107977516232771) / 0.9892022483767229;
}
double cineon_enc(double l) {
    return (300.0 * std::log10(0.9892022483767229 * l + 0.0107977516232771) + 685.0) / 1023.0;
}

// ---- GoPro Protune ----
double protune_dec(double v) { return (std::pow(113.0, v) - 1.0) / 112.0; }
// The divisor is the natural logarithm of 113, which turns the log into base 113 and maps linear 1
// to code 1.
double protune_enc(double l) { return std::log(112.0 * l + 1.0) / 4.727387818712341; }

// ---- HLG, scene light 0..12 ----
double hlg_dec(double v) {
    const auto& k = constants_hlg_bt2100;
    // The square keeps the sign of v, so negative codes give negative light and the encoder's
    // signed square root restores them. Both branches of the encoder switch at light 1, which is
    // code 0.5.
    if (v < 0.5) return spow(2.0 * v, 2.0);
    return std::exp((v - k.c) / k.a) + k.b;
}
double hlg_enc(double l) {
    const auto& k = constants_hlg_bt2100;
    if (l <= 1.0) return 0.5 * spow(l, 0.5);
    return k.a * std::log(l - k.b) + k.c;
}

// BT.2408: scene 0.18 at HLG signal 0.38.
constexpr double hlg_2408_scale = 3.208888888888889;
// The decoder divides by the same scale the encoder multiplies by. For 0.18 the scaled light is
// 0.5776, whose square root is 0.76, and half of that is 0.38.
double hlg2408_dec(double v) { return hlg_dec(v) / hlg_2408_scale; }
double hlg2408_enc(double l) { return hlg_enc(l * hlg_2408_scale); }

// ---- Blackmagic Film Generation 5 (full range) ----
double bmd_gen5_dec(double v) {
    // The break is the code of 0.005 on the straight line: 8.28360593 * 0.005 + 0.09246575 =
    // 0.13388378.
    if (v > 0.13388378308666996) return std::exp((v - 0.530013339229194) / 0.0869287606549122) - 0.00549407243225781;
    return (v - 0.0924657534246575) / 8.28360593240249;
}
double bmd_gen5_enc(double l) {
    if (l > 0.005) return 0.0869287606549122 * std::log(l + 0.00549407243225781) + 0.530013339229194;
    return 8.28360593240249 * l + 0.0924657534246575;
}

// ---- Filmic log v3 ----
// The encoder is a separate approximation, close to the decoder's inverse only
// for code values of about 0.1 and above.
double filmic_v3_dec(double v) {
    // The exponent slides from about 1.161 at code 0 to 0.609 at code 1. Code 1 gives 2^0 raised
    // to it, so linear 1.
    return std::pow(std::exp2(8.0 * v - 8.0), (1.0 - v) * 1.1612159730893894 + v * 0.6090138106343165);
}
double filmic_v3_enc(double l) {
    // Light below 2^-8 makes b negative, and for 0 it is minus infinity; the fmax on the next line
    // turns both into 0, so linear 0 encodes to 0.
    const double b = (std::log2(l) + 8.0) * 0.125;
    const double v = std::pow(l, 0.28985507246) * l + (1.0 - l) * (0.8733 * std::fmax(b, 0.0) + 0.1267 * l);
    return std::fmax(v, 0.0);  // fmax also turns the NaN of a negative input into 0
}

// ---- DaVinci Intermediate (full range) ----
double davinci_dec(double v) {
    // The straight segment passes through the origin, so linear 0 and code 0 match. It ends at
    // 10.44426855 * 0.00262409 = 0.02740668.
    if (v > 0.02740668) return std::exp2(v / 0.07329248 - 7.0) - 0.0075;
    return v / 10.44426855;
}
double davinci_enc(double l) {
    if (l > 0.00262409) return (std::log2(l + 0.0075) + 7.0) * 0.07329248;
    return 10.44426855 * l;
}

// ---- SMPTE ST 2084 with the BT.2100 PQ reference OOTF; scene-linear 1.0 = 100 ----
constexpr double pq_m1 = 0.1593017578125;
constexpr double pq_m2 = 78.84375;
constexpr double pq_c1 = 0.8359375;
constexpr double pq_c2 = 18.8515625;
constexpr double pq_c3 = 18.6875;

double pq_dec(double v) {
    const double p = spow(v, 1.0 / pq_m2);
    // Codes at or below the one for black would leave a negative base for the fractional pow and
    // yield NaN; the floor makes them decode to 0.
    const double n = std::max(p - pq_c1, 0.0);
    const double y = std::pow(n / (pq_c2 - pq_c3 * p), 1.0 / pq_m1);  // display light, 1.0 = 10,000 cd/m2
    // From here the display light is taken back to scene light: first the 2.4 display gamma is
    // undone, then the camera curve. At the break, 267.84 * 0.0003024 = 0.080994816, so both
    // directions switch at the same point.
    const double e = std::pow(100.0 * y, 1.0 / 2.4);
    double s;
    if (e > 0.080994816)
        s = std::pow((e + 0.099) / 1.099, 1.0 / 0.45) / 59.5208;
    else
        s = e / 267.84;
    return 100.0 * s;
}
double pq_enc(double l) {
    const double s = l / 100.0;
    double e;
    if (s > 0.0003024)
        e = 1.099 * std::pow(59.5208 * s, 0.45) - 0.099;
    else
        e = 267.84 * std::max(s, 0.0);
    const double y = std::pow(e, 2.4) / 100.0;
    const double ym = spow(y, pq_m1);
    return std::pow((pq_c2 * ym + pq_c1) / (pq_c3 * ym + 1.0), pq_m2);
}

// BT.2408: scene 0.18 at PQ code 0.38.
constexpr double pq_2408_scale = 3.10152947601014;
// As with the scaled HLG pair, one constant serves both directions, dividing here and multiplying
// in the encoder.
double pq2408_dec(double v) { return pq_dec(v) / pq_2408_scale; }
double pq2408_enc(double l) { return pq_enc(l * pq_2408_scale); }

// ---- Fujifilm F-Log2 ----
double flog2_dec(double v) {
    // The encoder's branches both give this code at 0.000889. The subtracted constant is 0.064829
    // / 5.555556, the offset moved outside the division.
    if (v < 0.100686685370811) return (v - 0.092864) / 8.799461;
    return std::pow(10.0, (v - 0.384316) / 0.245281) / 5.555556 - 0.011669219066462474;
}
double flog2_enc(double l) {
    if (l < 0.000889) return 8.799461 * l + 0.092864;
    return 0.245281 * std::log10(5.555556 * l + 0.064829) + 0.384316;
}

// ---- Apple Log ----
double apple_log_dec(double v) {
    if (v >= 0.20855531595464202) return std::exp2((v - 0.69336945) / 0.08550479) - 0.00964052;
    // The middle segment is a parabola with its lowest point at code 0 and light -0.05641088.
    // Codes below 0 are held at that light.
    if (v >= 0.0) return std::sqrt(v / 47.28711236) - 0.05641088;
    return -0.05641088;
}
double apple_log_enc(double l) {
    if (l >= 0.01) return 0.08550479 * std::log2(l + 0.00964052) + 0.69336945;
    // Below -0.05641088 the square would rise again and give two inputs the same code, so the last
    // branch returns 0 instead.
    if (l >= -0.05641088) return 47.28711236 * (l + 0.05641088) * (l + 0.05641088);
    return 0.0;
}

// ---- ARRI LogC4 ----
constexpr double logc4_a = 2231.8263090676883;  // (2^18 - 16) / 117.45
constexpr double logc4_b = 0.9071358748778103;  // 928 / 1023
constexpr double logc4_c = 0.09286412512218964; // 95 / 1023
constexpr double logc4_s = 0.1135972086105891;
constexpr double logc4_t = -0.01805699611991131;

double logc4_dec(double v) {
    // Code 0 and light logc4_t are the join of the line and the log part. Linear 0 lies on the log
    // part at 95 / 1023, since log2(64) is 6.
    if (v < 0.0) return logc4_s * v + logc4_t;
    // The exponent is rounded to single precision before exp2, which becomes part of the result;
    // keeping it in double would change the last digits of the decoded value.
    const float p = static_cast<float>(14.0 * (v - logc4_c) / logc4_b + 6.0);
    return (std::exp2(static_cast<double>(p)) - 64.0) / logc4_a;
}
double logc4_enc(double l) {
    if (l < logc4_t) return (l - logc4_t) / logc4_s;
    return (std::log2(logc4_a * l + 64.0) - 6.0) / 14.0 * logc4_b + logc4_c;
}

// ---- DJI D-Log M ----
// Decoder and encoder are two separate published fits, not inverses of each other.
double dlogm_dec(double v) {
    if (v <= 0.2) return (v - 0.043117) / 0.477067;
    return std::pow(10.0, 1.992133 * v - 0.718088) - 0.113733;
}
double dlogm_enc(double l) {
    return l * std::pow(5.168868 - 4.445415 * std::pow(l, 0.555136), -1.8013603873645379);
}

// ---- RED Log3G10, single precision throughout ----
constexpr float log3g10_lo = 0.062561095f;
constexpr float log3g10_sc = 0.856305f;

float log3g10_dec(float v) {
    // The line's slope, 15.1927, matches the log curve's slope at code 0, so the join is smooth.
    // The offset below places code 0 at light -0.01.
    const float l = v < 0.0f ? v / 15.1927f : (std::pow(10.0f, v / 0.224282f) - 1.0f) / 155.97533f;
    return l - 0.01f;
}
float log3g10_enc(float l) {
    // The offset moves the join to light -0.01. Linear 0.18 becomes 0.19 and encodes to about
    // 0.3333.
    const float d = l + 0.01f;
    if (d < 0.0f) return 15.1927f * d;
    return 0.224282f * std::log10(155.97533f * d + 1.0f);
}

}  // namespace

// Defines one decoder and one encoder from the same family, so their range steps cancel, and
// instantiates both for float. A curve argument must not contain a top-level comma, as in a
// template with two arguments, because the preprocessor would split it.
#define VELMORA_DEFINE_PAIR(decoder, encoder, fam, dec_fn, enc_fn)                            \
    template <typename T>                                                                      \
    math::vector3<T> decoder(const math::vector3<T>& code_value, data_range::type range) {    \
        return decode<family::fam, dec_fn, T>(code_value, range);                              \
    }                                                                                          \
    template <typename T>                                                                      \
    math::vector3<T> encoder(const math::vector3<T>& linear, data_range::type range) {        \
        return encode<family::fam, enc_fn, T>(linear, range);                                  \
    }                                                                                          \
    template math::vector3<float> decoder<float>(const math::vector3<float>&, data_range::type); \
    template math::vector3<float> encoder<float>(const math::vector3<float>&, data_range::type);

// The fam argument must name the range a curve's constants are written for; a wrong one still
// compiles but shifts black and white. S-Log2, the Canon curves, Film Generation 5 and DaVinci
// Intermediate use full, the two PQ pairs use none, and the others use legal.
VELMORA_DEFINE_PAIR(slog2_to_linear, linear_to_slog2, full, slog2_dec, slog2_enc)
VELMORA_DEFINE_PAIR(slog3_to_linear, linear_to_slog3, legal, slog3_dec, slog3_enc)
VELMORA_DEFINE_PAIR(logc_to_linear, linear_to_logc, legal, logc3_dec, logc3_enc)
VELMORA_DEFINE_PAIR(vlog_to_linear, linear_to_vlog, legal, vlog_dec, vlog_enc)
VELMORA_DEFINE_PAIR(flog_to_linear, linear_to_flog, legal, flog_dec, flog_enc)
VELMORA_DEFINE_PAIR(dlog_to_linear, linear_to_dlog, legal, dlog_dec, dlog_enc)
VELMORA_DEFINE_PAIR(clog2_to_linear, linear_to_clog2, full, clog2_dec, clog2_enc)
VELMORA_DEFINE_PAIR(clog3_to_linear, linear_to_clog3, full, clog3_dec, clog3_enc)
VELMORA_DEFINE_PAIR(bmpcc4k_filmv4_iso400_to_linear, linear_to_bmpcc4k_filmv4_iso400, legal,
                    bm_dec<bmpcc4k_iso400>, bm_enc<bmpcc4k_iso400>)
VELMORA_DEFINE_PAIR(nlog_to_linear, linear_to_nlog, legal, nlog_dec, nlog_enc)
VELMORA_DEFINE_PAIR(srgb_to_linear, linear_to_srgb, legal, srgb_dec, srgb_enc)
VELMORA_DEFINE_PAIR(bmpcc4k_filmv4_iso800_to_linear, linear_to_bmpcc4k_filmv4_iso800, legal,
                    bm_dec<bmpcc4k_iso800>, bm_enc<bmpcc4k_iso800>)
VELMORA_DEFINE_PAIR(rec709_to_linear, linear_to_rec709, legal, rec709_dec, rec709_enc)
VELMORA_DEFINE_PAIR(acescct_to_linear, linear_to_acescct, legal, acescct_dec, acescct_enc)
VELMORA_DEFINE_PAIR(acescc_to_linear, linear_to_acescc, legal, acescc_dec, acescc_enc)
VELMORA_DEFINE_PAIR(cineon_to_linear, linear_to_cineon, legal, cineon_dec, cineon_enc)
VELMORA_DEFINE_PAIR(clog_to_linear, linear_to_clog, full, clog_dec, clog_enc)
VELMORA_DEFINE_PAIR(protune_to_linear, linear_to_protune, legal, protune_dec, protune_enc)
VELMORA_DEFINE_PAIR(ursamp_filmv4_iso800_to_linear, linear_to_ursamp_filmv4_iso800, legal,
                    bm_dec<ursamp_iso800>, bm_enc<ursamp_iso800>)
VELMORA_DEFINE_PAIR(hlg2100_to_linear, linear_to_hlg2100, legal, hlg_dec, hlg_enc)
VELMORA_DEFINE_PAIR(bmcc4k_filmv4_iso400_to_linear, linear_to_bmcc4k_filmv4_iso400, legal,
                    bm_dec<bmcc4k_iso400>, bm_enc<bmcc4k_iso400>)
VELMORA_DEFINE_PAIR(bmpcc6k_filmv4_iso400_to_linear, linear_to_bmpcc6k_filmv4_iso400, legal,
                    bm_dec<bmpcc6k_iso400>, bm_enc<bmpcc6k_iso400>)
VELMORA_DEFINE_PAIR(bmcc_filmv1_iso800_to_linear, linear_to_bmcc_filmv1_iso800, legal,
                    bm_dec<bmcc_v1_iso800>, bm_enc<bmcc_v1_iso800>)
VELMORA_DEFINE_PAIR(bmd_filmgen5_to_linear, linear_to_bmd_filmgen5, full, bmd_gen5_dec, bmd_gen5_enc)
VELMORA_DEFINE_PAIR(filmic_logv3_to_linear, linear_to_filmic_logv3, legal, filmic_v3_dec, filmic_v3_enc)
VELMORA_DEFINE_PAIR(davinci_intermediate_to_linear, linear_to_davinci_intermediate, full, davinci_dec,
                    davinci_enc)
VELMORA_DEFINE_PAIR(st2084_to_linear, linear_to_ST2084, none, pq_dec, pq_enc)
VELMORA_DEFINE_PAIR(hlg2408_to_linear, linear_to_hlg2408, legal, hlg2408_dec, hlg2408_enc)
VELMORA_DEFINE_PAIR(st2084_2408_to_linear, linear_to_ST2084_2408, none, pq2408_dec, pq2408_enc)
VELMORA_DEFINE_PAIR(flog2_to_linear, linear_to_flog2, legal, flog2_dec, flog2_enc)
VELMORA_DEFINE_PAIR(apple_log_to_linear, linear_to_apple_log, legal, apple_log_dec, apple_log_enc)
VELMORA_DEFINE_PAIR(logc4_to_linear, linear_to_logc4, legal, logc4_dec, logc4_enc)
VELMORA_DEFINE_PAIR(dlogm_to_linear, linear_to_dlogm, legal, dlogm_dec, dlogm_enc)

#undef VELMORA_DEFINE_PAIR

// Log3G10 keeps to single precision, range step included.
template <typename T>
math::vector3<T> log3g10_to_linear(const math::vector3<T>& code_value, data_range::type range) {
    // Does what decoder_input does for a legal curve, but with float constants and float
    // arithmetic, so the shared double path cannot replace it without changing the low bits.
    auto one = [range](T c) {
        float v = static_cast<float>(c);
        if (range == data_range::full) v = v * log3g10_sc + log3g10_lo;
        return static_cast<T>(log3g10_dec(v));
    };
    return math::vector3<T>(one(code_value.x), one(code_value.y), one(code_value.z));
}

template <typename T>
math::vector3<T> linear_to_log3g10(const math::vector3<T>& linear, data_range::type range) {
    auto one = [range](T l) {
        float v = log3g10_enc(static_cast<float>(l));
        // Inverse of the decoder's range step, with the offset removed before dividing. Limited
        // range leaves the code as the curve returned it.
        if (range == data_range::full) v = (v - log3g10_lo) / log3g10_sc;
        return static_cast<T>(v);
    };
    return math::vector3<T>(one(linear.x), one(linear.y), one(linear.z));
}

template math::vector3<float> log3g10_to_linear<float>(const math::vector3<float>&, data_range::type);
template math::vector3<float> linear_to_log3g10<float>(const math::vector3<float>&, data_range::type);

}  // namespace colorscience::gamma
