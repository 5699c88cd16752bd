// The double-precision kernel model against outside sources: OpenColorIO for
// the ACEScct, PQ and HLG curves and the display encodings, ffmpeg's lut3d
// filter for the 3-D LUT lookup, OpenCV for HSL, published primaries for the
// colour matrices and published code values.

#include "pipeline/kernels/reference.h"

#include <OpenColorIO/OpenColorIO.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace OCIO = OCIO_NAMESPACE;
namespace ref = VelmoraCore::kernel_reference;
using ref::double4;

namespace {

// Wraps one named OpenColorIO curve or display transform as a CPU processor. The raw config adds
// no colour spaces of its own, so only the named transform is applied. A style name that
// OpenColorIO does not know throws, which fails the calling test. The inverse flag runs the same
// definition backwards, for curves that are used here under one direction's name.
OCIO::ConstCPUProcessorRcPtr builtin(const char* style, bool inverse = false)
{
    auto t = OCIO::BuiltinTransform::Create();
    t->setStyle(style);
    if (inverse) t->setDirection(OCIO::TRANSFORM_DIR_INVERSE);
    return OCIO::Config::CreateRaw()->getProcessor(t)->getDefaultCPUProcessor();
}

// Takes the colour by value because applyRGB overwrites the three floats in place; the caller's
// colour stays as it was. OpenColorIO works in float here, so the comparisons allow for float
// rounding even though the kernel model computes in double.
std::array<float, 3> apply(const OCIO::ConstCPUProcessorRcPtr& p, std::array<float, 3> v)
{
    p->applyRGB(v.data());
    return v;
}

// Normalised primary matrix from xy primaries and white, as SMPTE RP 177 derives it.
ref::matrix3 npm(const std::array<std::array<double, 2>, 3>& xy, std::array<double, 2> white)
{
    // Gives the XYZ of a chromaticity at Y = 1, so y must not be zero. D65 at (0.31271, 0.32902)
    // becomes about (0.95043, 1, 1.08890).
    const auto xyz = [](std::array<double, 2> c) {
        return std::array<double, 3>{c[0] / c[1], 1.0, (1.0 - c[0] - c[1]) / c[1]};
    };
    ref::matrix3 p{};
    for (int c = 0; c < 3; ++c) {
        const auto v = xyz(xy[c]);
        for (int r = 0; r < 3; ++r) p[r][c] = v[r];
    }
    // The columns of p have the right direction but arbitrary length. The rest of the function
    // solves p * s = w for the three lengths, so that RGB (1, 1, 1) lands exactly on the white
    // point.
    const auto w = xyz(white);
    const double det = p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                       p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                       p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
    ref::matrix3 inv{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // The row and column indices are swapped to transpose the cofactors, and taking them
            // cyclically supplies the alternating sign. For r = 0, c = 1 the product is p[2][1] *
            // p[0][2] - p[2][2] * p[0][1], already the negated minor, so no extra sign factor may
            // be added.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inv[r][c] = (p[r1][c1] * p[r2][c2] - p[r1][c2] * p[r2][c1]) / det;
        }
    std::array<double, 3> s{};
    for (int r = 0; r < 3; ++r) s[r] = inv[r][0] * w[0] + inv[r][1] * w[1] + inv[r][2] * w[2];
    // Scales columns, not rows: a column is one primary. White has Y = 1, so the middle row then
    // sums to 1 and holds the luminance weights.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) p[r][c] *= s[c];
    return p;
}

// Inverts by cofactors over the determinant, with the same cyclic indexing as npm. There is no
// check for a singular matrix, so the three primaries must not lie on one line.
ref::matrix3 inverse(const ref::matrix3& p)
{
    const double det = p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                       p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                       p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
    ref::matrix3 inv{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inv[r][c] = (p[r1][c1] * p[r2][c2] - p[r1][c2] * p[r2][c1]) / det;
        }
    return inv;
}

// D65 as CIE 15 tabulates it to five decimals.
constexpr std::array<double, 2> d65 = {0.31271, 0.32902};
// DaVinci Wide Gamut is published with D65 at four decimals.
constexpr std::array<double, 2> d65_short = {0.3127, 0.3290};
// White point of the ACES AP1 primaries, close to D60 and clearly warmer than D65. Using a D65
// white for AP1 would change the whole matrix, not just one column.
constexpr std::array<double, 2> aces_white = {0.32168, 0.33767};

// Uses EXPECT, not ASSERT, so one wrong entry does not hide the others and a failing matrix is
// reported in full. The tolerance is absolute, whatever the size of the entry.
void expect_matrix_near(const ref::matrix3& a, const ref::matrix3& b, double tol, const char* what)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[r][c], b[r][c], tol) << what << " [" << r << "][" << c << "]";
}

// Builds a cube whose output equals its input, four floats per entry with red running fastest and
// blue slowest. With n = 5 the second entry, at offset 4, is (0.25, 0, 0, 1). n must be at least
// 2, since the step divides by n - 1.
std::vector<float> identity_lut(std::size_t n)
{
    std::vector<float> t;
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t g = 0; g < n; ++g)
            for (std::size_t r = 0; r < n; ++r) {
                const float d = static_cast<float>(n - 1);
                t.insert(t.end(), {r / d, g / d, b / d, 1.0f});
            }
    return t;
}

}  // namespace

// ---- colour matrices -----------------------------------------------------------

TEST(KernelConstants, MatricesFollowFromPublishedPrimaries)
{
    const ref::matrix3 rec709 = npm({{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}}}, d65);
    const ref::matrix3 rec2020 = npm({{{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}}}, d65);
    const ref::matrix3 ap1 = npm({{{0.713, 0.293}, {0.165, 0.830}, {0.128, 0.044}}}, aces_white);
    // The blue primary has a negative y and is not a real colour. Normalising to Y = 1 still
    // works: X is 0.0790 / -0.1155, about -0.684, and the solved column scale comes out negative
    // as well. The four-decimal white matters, because the five-decimal one moves the white's Z by
    // more than 1e-4, far beyond the 2e-6 allowed below.
    const ref::matrix3 dwg = npm({{{0.8000, 0.3130}, {0.1682, 0.9877}, {0.0790, -0.1155}}}, d65_short);
    expect_matrix_near(ref::rec709_ciexyz, rec709, 2e-6, "rec709");
    expect_matrix_near(ref::rec2020_ciexyz, rec2020, 2e-6, "rec2020");
    expect_matrix_near(ref::acesap1_ciexyz, ap1, 2e-6, "ap1");
    expect_matrix_near(ref::dwg_ciexyz, dwg, 2e-6, "dwg");
    // Inversion magnifies small differences in the forward matrix; the largest entry of the
    // Rec.709 inverse is about 3.24. The inverses therefore get a wider tolerance than the forward
    // matrices.
    expect_matrix_near(ref::ciexyz_rec709, inverse(rec709), 1e-5, "xyz->rec709");
    expect_matrix_near(ref::ciexyz_rec2020, inverse(rec2020), 1e-5, "xyz->rec2020");
    expect_matrix_near(ref::ciexyz_acesap1, inverse(ap1), 1e-5, "xyz->ap1");
    expect_matrix_near(ref::ciexyz_dwg, inverse(dwg), 1e-5, "xyz->dwg");
}

// ---- curves against OpenColorIO --------------------------------------------------

TEST(KernelCurves, AcescctMatchesOpenColorIO)
{
    const auto to_lin = builtin("CURVE - ACEScct-LOG_to_LINEAR");
    const auto to_log = builtin("CURVE - ACEScct-LOG_to_LINEAR", true);
    // Starts below zero so that the straight toe of the curve is tested as well as the logarithmic
    // part, which takes over at a code of about 0.1553. The tolerance turns relative above 1,
    // because light near code 1 is above 200 and a float cannot hold it to 2e-6.
    for (double v = -0.1; v <= 1.0; v += 0.0125) {
        const float o = apply(to_lin, {float(v), float(v), float(v)})[0];
        EXPECT_NEAR(ref::acescct_to_linear(v), o, 2e-6 * std::max(1.0, std::fabs(double(o)))) << v;
    }
    // 0.0078125 is 2^-7, where the straight and logarithmic pieces join; the logarithmic side
    // gives (-7 + 9.72) / 17.52 = 0.15525. The negative input must follow the straight piece, as
    // it has no logarithm.
    for (double l : {-0.01, 0.0, 0.001, 0.0078125, 0.01, 0.18, 1.0, 16.0, 100.0}) {
        const float o = apply(to_log, {float(l), float(l), float(l)})[0];
        EXPECT_NEAR(ref::linear_to_acescct(l), o, 2e-6) << l;
    }
    // Published: ACEScct of scene grey.
    EXPECT_NEAR(ref::linear_to_acescct(0.18), 0.4135884, 1e-6);
}

TEST(KernelCurves, PqMatchesOpenColorIOInUnitsOf100Nits)
{
    const auto to_lin = builtin("CURVE - ST-2084_to_LINEAR");
    // The encoding direction has its own style name in OpenColorIO, so the inverse flag is not
    // needed here.
    const auto to_pq = builtin("CURVE - LINEAR_to_ST-2084");
    // A step of 1/64 is exact in binary, so the loop really reaches both 0 and 1 and the float
    // handed to OpenColorIO equals the double given to the kernel model.
    for (double v = 0.0; v <= 1.0; v += 1.0 / 64.0) {
        const float o = apply(to_lin, {float(v), float(v), float(v)})[0];
        EXPECT_NEAR(ref::eotf_st_2084(v, 100.0), o, 2e-5 * std::max(1.0, double(o))) << v;
    }
    // Light is in units of 100 cd/m2: 0.26 is 26 cd/m2, and 100 is the 10,000 cd/m2 ceiling of PQ.
    for (double l : {0.0, 1e-4, 0.01, 0.26, 1.0, 10.0, 100.0}) {
        const float o = apply(to_pq, {float(l), float(l), float(l)})[0];
        EXPECT_NEAR(ref::eotf_inverse_st_2084(l, 100.0), o, 2e-6) << l;
    }
    // The GPU form clamps: signal above 1 stays at 10,000 cd/m2, light above it at code 1.
    EXPECT_DOUBLE_EQ(ref::eotf_st_2084(1.2, 100.0), 100.0);
    EXPECT_NEAR(ref::eotf_inverse_st_2084(250.0, 100.0), 1.0, 1e-12);
    // PQ code of no light.
    EXPECT_NEAR(ref::eotf_inverse_st_2084(0.0, 100.0), 7.3e-7, 0.1e-7);
}

TEST(KernelCurves, HlgDisplayEncodingMatchesOpenColorIO)
{
    // XYZ (1.0 = 100 cd/m2) to BT.2100 HLG at 1000 cd/m2. OpenColorIO derives
    // its Rec.2020 matrix with D65 at four decimals; the same matrix takes the
    // XYZ to the Rec.2020 display light our inverse HLG EOTF encodes.
    const auto hlg = builtin("DISPLAY - CIE-XYZ-D65_to_REC.2100-HLG-1000nit");
    const ref::matrix3 to_rgb = inverse(npm({{{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}}}, d65_short));
    // Display light below the peak of 10, which stands for 1000 cd/m2. Mostly unequal channels are
    // used because the HLG system gamma depends on the luminance of the whole colour, so an error
    // in one channel's weight shows in the others.
    const std::vector<double4> rgb = {{0.18, 0.18, 0.18, 1}, {1, 1, 1, 1},   {0.4, 0.3, 0.2, 1},
                                      {2.0, 2.5, 1.5, 1},    {0.05, 0.08, 0.3, 1}, {6.0, 7.0, 8.0, 1},
                                      {0.001, 0.002, 0.0005, 1}};
    for (const double4& c : rgb) {
        // Inverting to_rgb again restores the RGB to XYZ matrix. OpenColorIO then undoes it inside
        // its transform, while the kernel gets the RGB directly, so the comparison covers the
        // curve and not the matrices.
        const double4 xyz = ref::multiply(inverse(to_rgb), c);
        const auto o = apply(hlg, {float(xyz.x), float(xyz.y), float(xyz.z)});
        const double4 ours = ref::apply_hdr_eotf_inverse(c, ref::ids::hlg_2100, 1.0);
        EXPECT_NEAR(ours.x, o[0], 2e-6) << c.x;
        EXPECT_NEAR(ours.y, o[1], 2e-6) << c.y;
        EXPECT_NEAR(ours.z, o[2], 2e-6) << c.z;
    }
}

TEST(KernelCurves, DisplayEncodingsOfColourManagementMatchOpenColorIO)
{
    // The kernel's matrices use D65 at five decimals, OpenColorIO's at four; a
    // white point that differs by 1.5e-4 in Z moves the encoded values by up
    // to about 5e-5, which bounds the comparison.
    const auto pq = builtin("DISPLAY - CIE-XYZ-D65_to_REC.2100-PQ");
    const auto bt1886 = builtin("DISPLAY - CIE-XYZ-D65_to_REC.1886-REC.709");
    const ref::matrix3 rec709 = npm({{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}}}, d65_short);
    const ref::matrix3 rec2020 = npm({{{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}}}, d65_short);
    // The last colour has a fourth component of 0.5, which shows that the conversion passes it
    // through and does not scale the colour by it.
    for (const double4 rgb : {double4{0.2, 0.4, 0.6, 1}, double4{0.9, 0.1, 0.05, 1}, double4{0.5, 0.5, 0.5, 1},
                              double4{0.7, 0.6, 0.5, 0.5}}) {
        // Rec.709 gamma 2.4 in, Rec.2020 PQ out.
        const double4 xyz = ref::multiply(rec709, ref::gamma_function(rgb, 2.4));
        // The reference path is built by hand: decode to light, go to XYZ with the four-decimal
        // matrix, then let OpenColorIO do the Rec.2020 matrix and the PQ curve. The kernel does
        // the same steps in one call.
        const auto o = apply(pq, {float(xyz.x), float(xyz.y), float(xyz.z)});
        const double4 ours = ref::apply_color_management(rgb, ref::ids::rec709_gamut, ref::ids::rec709_gamma,
                                                         ref::ids::rec2020, ref::ids::st_2084, ref::ids::full, 1.0);
        EXPECT_NEAR(ours.x, o[0], 5e-5);
        EXPECT_NEAR(ours.y, o[1], 5e-5);
        EXPECT_NEAR(ours.z, o[2], 5e-5);
        EXPECT_EQ(ours.w, rgb.w);
        // Rec.2020 gamma 2.4 in, Rec.709 gamma 2.4 out (colours inside Rec.709).
        const double4 in2020 = ref::multiply(inverse(rec2020), ref::multiply(rec709, ref::gamma_function(rgb, 2.4)));
        // The Rec.2020 input is made from a Rec.709 colour rather than chosen freely. Converted
        // back it must fall inside 0..1, so no clipping of out-of-gamut colours enters the
        // comparison.
        const double4 code2020 = ref::gamma_function(in2020, 1 / 2.4);
        // The same xyz serves again because code2020 describes the same colour as rgb, only
        // written in wider primaries.
        const auto o2 = apply(bt1886, {float(xyz.x), float(xyz.y), float(xyz.z)});
        const double4 ours2 = ref::apply_color_management(code2020, ref::ids::rec2020, ref::ids::rec709_gamma,
                                                          ref::ids::rec709_gamut, ref::ids::rec709_gamma,
                                                          ref::ids::full, 1.0);
        // Compared in display light: near black the 1/2.4 power magnifies the
        // white-point difference in code values.
        EXPECT_NEAR(std::pow(ours2.x, 2.4), std::pow(o2[0], 2.4), 1e-5);
        EXPECT_NEAR(std::pow(ours2.y, 2.4), std::pow(o2[1], 2.4), 1e-5);
        // Blue of the second colour shows the effect: code 0.05 decodes to about 7.6e-4, where a
        // light difference of 1e-5 would already be about 2.8e-4 in code.
        EXPECT_NEAR(std::pow(ours2.z, 2.4), std::pow(o2[2], 2.4), 1e-5);
    }
}

TEST(KernelCurves, PublishedSignalValues)
{
    // BT.2100 HLG: scene 1/12 of peak at signal 0.5, peak at 1.
    EXPECT_NEAR(ref::oetf_hlg_bt2100(1.0), 0.5, 1e-12);
    // Light is scaled so that peak is 12. The square-root part ends at 1.0 with 0.5 * sqrt(1) =
    // 0.5 exactly, but the logarithmic part uses constants rounded to eight decimals, so peak only
    // comes close to 1.
    EXPECT_NEAR(ref::oetf_hlg_bt2100(12.0), 1.0, 1e-7);
    EXPECT_NEAR(ref::oetf_inverse_hlg_bt2100(0.5), 1.0, 1e-8);
    // Near peak the inverse is steep, about 65 units of light per unit of signal. A signal error
    // of 1e-7 thus grows to more than 6e-6, hence the wider tolerance.
    EXPECT_NEAR(ref::oetf_inverse_hlg_bt2100(1.0), 12.0, 1e-5);
    // BT.2408: scene grey at HLG 0.38 and at about PQ 0.38 (26 cd/m2).
    EXPECT_NEAR(ref::oetf_hlg_bt2408(0.18), 0.38, 1e-9);
    EXPECT_NEAR(ref::oetf_st_2084_2408(0.18), 0.38, 0.003);
    // The scene value is 3.1015 * 0.18, about 0.558. The OOTF returns display light in units of
    // 100 cd/m2, so the factor 100 turns about 0.26 into cd/m2.
    EXPECT_NEAR(100.0 * ref::ootf_st_2084(3.10152947601014 * 0.18), 26.0, 0.2);
    // The PQ reference OOTF and its inverse meet.
    for (double s : {0.0001, 0.01, 0.5, 10.0, 100.0})
        EXPECT_NEAR(ref::ootf_inverse_st_2084(ref::ootf_st_2084(s)), s, 1e-9 * std::max(1.0, s));
    // DaVinci Intermediate: published encodings of 0.18 and of 100.
    EXPECT_NEAR(ref::oetf_davinci_intermediate(0.18), 0.336043, 1e-5);
    EXPECT_NEAR(ref::oetf_davinci_intermediate(100.0), 1.0, 1e-3);
    EXPECT_NEAR(ref::oetf_inverse_davinci_intermediate(ref::oetf_davinci_intermediate(3.0)), 3.0, 1e-9);
    // Output tone curve: grey at a / (1 + b).
    EXPECT_NEAR(ref::linear_to_default_tonemap(0.18), 1.029019 / (1 + 1.645027), 1e-12);
    // 1.029019 / 2.645027 is about 0.38904, so this repeats the line above as a plain number that
    // does not depend on the two constants.
    EXPECT_NEAR(ref::linear_to_default_tonemap(0.18), 0.389, 5e-4);
    // Exact equality, because negative light must be cut to zero and not merely come out small.
    EXPECT_EQ(ref::linear_to_default_tonemap(-1.0), 0.0);
}

TEST(KernelCurves, HdrKernelsMeetTheirEdgeValues)
{
    const double4 one{1, 1, 1, 0.25};
    EXPECT_NEAR(ref::apply_hdr_oetf(one, ref::ids::hlg_2100, 1.0).x, 0.5, 1e-12);
    EXPECT_NEAR(ref::apply_hdr_oetf({12, 12, 12, 1}, ref::ids::hlg_2100, 1.0).x, 1.0, 1e-7);
    // PQ has no true zero: without light the formula reduces to 0.8359375^78.84375, about 7.3e-7.
    // A test for exactly 0 would fail.
    EXPECT_NEAR(ref::apply_hdr_oetf({0, 0, 0, 1}, ref::ids::st_2084, 1.0).x, 7.3e-7, 0.1e-7);
    EXPECT_NEAR(ref::apply_hdr_oetf({1e6, 1e6, 1e6, 1}, ref::ids::st_2084, 1.0).x, 1.0, 1e-12);
    // Signal 0.5 decodes to scene light 1.0, and the last argument of 2.0 divides it, giving 0.5.
    // The result equals the input only by this choice of numbers.
    EXPECT_NEAR(ref::apply_hdr_oetf_inverse({0.5, 0.5, 0.5, 1}, ref::ids::hlg_2100, 2.0).x, 0.5, 1e-8);
    EXPECT_NEAR(ref::apply_hdr_eotf(one, ref::ids::st_2084, 1.0).x, 100.0, 1e-9);
    EXPECT_NEAR(ref::apply_hdr_eotf({1.5, 1.5, 1.5, 1}, ref::ids::st_2084, 1.0).x, 100.0, 1e-9);
    // HLG peak is 10, meaning 1000 cd/m2, while the same full signal in PQ above gives 100,
    // meaning 10,000 cd/m2.
    EXPECT_NEAR(ref::apply_hdr_eotf(one, ref::ids::hlg_2100, 1.0).x, 10.0, 1e-5);
    EXPECT_EQ(ref::apply_hdr_eotf(one, ref::ids::hlg_2100, 1.0).w, 0.25);
    // Any identifier other than HLG is PQ.
    EXPECT_EQ(ref::apply_hdr_eotf(one, 17, 1.0), ref::apply_hdr_eotf(one, ref::ids::st_2084, 1.0));
    EXPECT_EQ(ref::apply_hdr_oetf(one, 0, 1.0), ref::apply_hdr_oetf(one, ref::ids::st_2084, 1.0));
    // Display light round trip through HLG.
    const double4 d{2.0, 0.7, 0.3, 1};
    // The inner call encodes and the outer one decodes. Unequal channels are needed, since the two
    // system gammas cancel only if both directions work from matching luminances.
    const double4 back = ref::apply_hdr_eotf(ref::apply_hdr_eotf_inverse(d, ref::ids::hlg_2100, 1.0),
                                             ref::ids::hlg_2100, 1.0);
    EXPECT_NEAR(back.x, d.x, 1e-9);
    EXPECT_NEAR(back.y, d.y, 1e-9);
    EXPECT_NEAR(back.z, d.z, 1e-9);
}

TEST(KernelCurves, ColourBarsReachPublishedYCbCrCodes)
{
    // ITU-R BT.709 8-bit colour bars from full-range RGB: 100% red is Y 63, Cb 102, Cr 240.
    const double4 red = ref::rgb_to_ycbcr({1, 0, 0, 1}, ref::ids::rec709_gamut, ref::ids::full, ref::ids::limited);
    // The result is a fraction of 255, so limited-range codes are read off by multiplying. Y is 16
    // + 219 * 0.2126 = 62.56, Cb is 128 - 224 * 0.2126 / 1.8556 = 102.3 and Cr is 128 + 112 = 240.
    // Half a code of tolerance accepts what rounds to the published integers.
    EXPECT_NEAR(red.x * 255, 63, 0.5);
    EXPECT_NEAR(red.y * 255, 102, 0.5);
    EXPECT_NEAR(red.z * 255, 240, 0.5);
    // BT.601: 100% blue is Y 41, Cb 240, Cr 110.
    const double4 blue = ref::rgb_to_ycbcr({0, 0, 1, 1}, ref::ids::rec601_525, ref::ids::full, ref::ids::limited);
    // With the BT.601 weight for blue, Y is 16 + 219 * 0.114 = 40.97 and Cr is 128 - 224 * 0.114 /
    // 1.402 = 109.8. BT.709 weights would give a Y near 32, so this also proves that the gamut
    // argument selects the weights.
    EXPECT_NEAR(blue.x * 255, 41, 0.5);
    EXPECT_NEAR(blue.y * 255, 240, 0.5);
    EXPECT_NEAR(blue.z * 255, 110, 0.5);
    // Grey is unchanged by re-weighting, in both ranges.
    for (unsigned r : {ref::ids::limited, ref::ids::full}) {
        // Both sets of luma weights sum to 1, so equal channels have luma 0.4 and no chroma under
        // either, and only coloured pixels may change.
        const double4 g = ref::apply_rec601_to_rec709({0.4, 0.4, 0.4, 1}, r);
        EXPECT_NEAR(g.x, 0.4, 1e-12);
        EXPECT_NEAR(g.y, 0.4, 1e-12);
        EXPECT_NEAR(g.z, 0.4, 1e-12);
    }
}

// ---- LUT lookup against ffmpeg ---------------------------------------------------------

TEST(KernelLuts, TrilinearLookupMatchesFfmpegLut3d)
{
    // A 17-point LUT with curvature and cross-talk in every channel.
    constexpr std::size_t n = 17;
    std::vector<float> lut;
    // The .cube text and the float array are filled in the same loop, with red fastest as the
    // .cube format demands. Changing the loop order would transpose both tables and no longer
    // match the format.
    std::string cube = "LUT_3D_SIZE 17\n";
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t g = 0; g < n; ++g)
            for (std::size_t r = 0; r < n; ++r) {
                const double R = r / 16.0, G = g / 16.0, B = b / 16.0;
                // The products and cross terms make swapped axes or channels visible, which an
                // identity table would only partly do. The outputs stay within 0..1.
                const float o[3] = {float(R * R * 0.8 + 0.2 * G), float(std::sqrt(G) * 0.9 + 0.1 * B * R),
                                    float(0.5 * B + 0.3 * R * G + 0.2 * std::sin(3 * B))};
                lut.insert(lut.end(), {o[0], o[1], o[2], 1.0f});
                char line[96];
                // Nine significant digits restore a float exactly, so ffmpeg parses the very
                // values stored in lut. The fourth value of 1 is left out, since .cube rows have
                // three columns.
                std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", o[0], o[1], o[2]);
                cube += line;
            }
    const auto dir = std::filesystem::path(VELMORA_BINARY_DIR) / "kernel-tests";
    std::filesystem::create_directories(dir);
    const auto cube_path = dir / "ffmpeg_check.cube", in_path = dir / "ffmpeg_in.raw", out_path = dir / "ffmpeg_out.raw";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before ffmpeg opens it.
    std::ofstream(cube_path) << cube;

    // gbrpf32le frame of 16 x 4 pixels: planes G, B, R.
    constexpr int w = 16, h = 4;
    std::vector<double4> pixels;
    for (int i = 0; i < w * h; ++i) {
        // a runs from 0 to 1 over the 64 pixels, and the different factors make the channels wrap
        // at different rates, spreading the samples through the cube without random numbers.
        const double a = i / double(w * h - 1);
        pixels.push_back({std::fmod(a * 7.3, 1.0), std::fmod(0.13 + a * 3.1, 1.0), std::fmod(0.77 + a * 5.9, 1.0), 1});
    }
    // Three fixed points replace the first samples: the two ends of the grey axis and its middle.
    // fmod stays below 1, so the top corner, where there is no next lattice point, would otherwise
    // be missed. 0.5 * 16 = 8 falls exactly on a lattice point.
    pixels[0] = {0, 0, 0, 1};
    pixels[1] = {1, 1, 1, 1};
    pixels[2] = {0.5, 0.5, 0.5, 1};
    {
        std::vector<float> planes(3 * w * h);
        for (int i = 0; i < w * h; ++i) {
            // Planes follow ffmpeg's order, so green fills 0..63, blue 64..127 and red 128..191.
            // The floats are written in host byte order, which must be little-endian to match the
            // declared format.
            planes[i] = float(pixels[i].y);
            planes[w * h + i] = float(pixels[i].z);
            planes[2 * w * h + i] = float(pixels[i].x);
        }
        std::ofstream(in_path, std::ios::binary).write(reinterpret_cast<const char*>(planes.data()), planes.size() * 4);
    }
    // Raw video has no header, so pixel format and frame size must be spelled out for the input.
    // Trilinear has to be requested because lut3d defaults to tetrahedral interpolation, which
    // gives different values between lattice points. The -y flag lets a repeated run overwrite the
    // old output.
    const std::string cmd = std::string(VELMORA_FFMPEG) + " -v error -y -f rawvideo -pix_fmt gbrpf32le -s " +
                            std::to_string(w) + "x" + std::to_string(h) + " -i " + in_path.string() +
                            " -vf lut3d=file=" + cube_path.string() +
                            ":interp=trilinear -f rawvideo -pix_fmt gbrpf32le " + out_path.string();
    // Must be fatal: without a successful run the code below would compare against a leftover file
    // or against zeros.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<float> out(3 * w * h);
    std::ifstream(out_path, std::ios::binary).read(reinterpret_cast<char*>(out.data()), out.size() * 4);

    const ref::texture t{lut, n, n, n, 4};
    for (int i = 0; i < w * h; ++i) {
        const double4 r = ref::apply_3d_lut(pixels[i], t);
        // The planes are read back in the same G, B, R order in which they were written, so red
        // comes from the third plane.
        EXPECT_NEAR(r.x, out[2 * w * h + i], 2e-6) << i;
        EXPECT_NEAR(r.y, out[i], 2e-6) << i;
        EXPECT_NEAR(r.z, out[w * h + i], 2e-6) << i;
    }
}

TEST(KernelLuts, IdentityLatticeReturnsColoursAndClampsOutside)
{
    const auto lut = identity_lut(5);
    const ref::texture t{lut, 5, 5, 5, 4};
    // Interpolating a linear table linearly reproduces the input between lattice points too: 0.123
    // * 4 = 0.492 lies between entries 0 and 1. The lattice values are multiples of 0.25, exact in
    // float, which is why 1e-12 can hold.
    const double4 in{0.123, 0.5, 0.987, 0.3};
    const double4 out = ref::apply_3d_lut(in, t);
    EXPECT_NEAR(out.x, in.x, 1e-12);
    EXPECT_NEAR(out.y, in.y, 1e-12);
    EXPECT_NEAR(out.z, in.z, 1e-12);
    // The fourth component comes from the pixel, not from the 1.0 stored in the table.
    EXPECT_EQ(out.w, 0.3);
    const double4 outside = ref::apply_3d_lut({-0.5, 1.5, 2.0, 1}, t);
    EXPECT_NEAR(outside.x, 0.0, 1e-12);
    EXPECT_NEAR(outside.y, 1.0, 1e-12);
    EXPECT_NEAR(outside.z, 1.0, 1e-12);
}

TEST(KernelLuts, CameraTableReadsTexelCentresAsLaidOut)
{
    // A table whose texel i holds i, so the result is the texel position read:
    // lo..mid spans texels 0..N/2-1 and mid..hi texels N/2..N-1.
    constexpr std::size_t n = 16384;
    std::vector<float> table(n);
    for (std::size_t i = 0; i < n; ++i) table[i] = float(i);
    const ref::texture t{table, n, 1, 1, 1};
    const double lo = 0.1, mid = 0.4, hi = 0.9;
    // mid belongs to the upper half and reads texel 8192, while the nearest double below it,
    // tested further down, reads 8191. The two halves must not be blended across this step.
    EXPECT_NEAR(ref::apply_transfer_function_tex(mid, lo, mid, hi, t), n / 2.0, 1e-4);
    EXPECT_NEAR(ref::apply_transfer_function_tex(lo, lo, mid, hi, t), 0.0, 1e-3);
    EXPECT_NEAR(ref::apply_transfer_function_tex(hi, lo, mid, hi, t), n - 1.0, 1e-3);
    EXPECT_NEAR(ref::apply_transfer_function_tex(std::nextafter(mid, 0.0), lo, mid, hi, t), n / 2.0 - 1.0, 1e-3);
    // 0.25 is halfway from 0.1 to 0.4, so the position is 8191 / 2 = 4095.5, a value only found by
    // interpolating between two texels.
    EXPECT_NEAR(ref::apply_transfer_function_tex(0.25, lo, mid, hi, t), (n / 2.0 - 1.0) / 2.0, 1e-3);
    // Outside the bounds the kernel continues the line through the outer points.
    const double4 left{lo, 2.0, 0.2, 4.0}, right{0.8, 10.0, hi, 12.0};
    // Both outer lines have slope 20, from (4 - 2) / (0.2 - 0.1) and (12 - 10) / (0.9 - 0.8). An
    // input 0.1 below lo gives 2 - 2 = 0, and one 0.1 above hi gives 12 + 2 = 14.
    const double4 below = ref::apply_transfer_function({0.0, lo, hi + 0.1, 1}, left, mid, right, t);
    EXPECT_NEAR(below.x, 2.0 - 0.1 * 20.0, 1e-12);
    EXPECT_NEAR(below.y, 0.0, 1e-3);  // the lower bound reads the first texel
    EXPECT_NEAR(below.z, 12.0 + 0.1 * 20.0, 1e-9);
}

// ---- grading helpers ---------------------------------------------------------------------

TEST(KernelGrading, HslMatchesOpenCV)
{
    // Three of the colours have two equal largest channels, where the choice of hue sector is a
    // tie. Greys are left out because their hue is undefined.
    const std::vector<std::array<float, 3>> colours = {{0.9f, 0.2f, 0.1f}, {0.1f, 0.8f, 0.3f}, {0.2f, 0.3f, 0.95f},
                                                       {0.6f, 0.6f, 0.2f}, {0.7f, 0.1f, 0.7f}, {0.05f, 0.5f, 0.5f},
                                                       {0.95f, 0.9f, 0.85f}};
    for (const auto& c : colours) {
        cv::Mat in(1, 1, CV_32FC3, cv::Scalar(c[0], c[1], c[2])), out;
        cv::cvtColor(in, out, cv::COLOR_RGB2HLS);
        const cv::Vec3f hls = out.at<cv::Vec3f>(0, 0);
        const double4 hsl = ref::rgb_to_hsl({c[0], c[1], c[2], 1});
        // OpenCV returns hue in degrees, then lightness, then saturation; the kernel returns hue
        // as a fraction of a turn, then saturation, then lightness. Hence the factor 360 and the
        // crossed indices. The first colour gives 7.5 degrees, lightness 0.5 and saturation 0.8.
        EXPECT_NEAR(hsl.x * 360.0, hls[0], 1e-3);
        EXPECT_NEAR(hsl.z, hls[1], 1e-6);
        EXPECT_NEAR(hsl.y, hls[2], 1e-6);
        const double4 back = ref::hsl_to_rgb(hsl);
        EXPECT_NEAR(back.x, c[0], 1e-6);
        EXPECT_NEAR(back.y, c[1], 1e-6);
        EXPECT_NEAR(back.z, c[2], 1e-6);
    }
}

TEST(KernelGrading, HueRotationKeepsLuminanceAndGrey)
{
    const double4 c{0.7, 0.3, 0.1, 0.5};
    // The rotation is meant to keep this Rec.709 weighted sum, not HSL lightness, so the weights
    // here must match those in the kernel.
    const double l = 0.2126 * c.x + 0.7152 * c.y + 0.0722 * c.z;
    for (double rot : {0.3, 1.0, std::numbers::pi, -2.0}) {
        const double4 r = ref::rotate_hue(c, rot);
        EXPECT_NEAR(0.2126 * r.x + 0.7152 * r.y + 0.0722 * r.z, l, 1e-12) << rot;
        EXPECT_EQ(r.w, 0.5);
        const double4 g = ref::rotate_hue({0.4, 0.4, 0.4, 1}, rot);
        EXPECT_NEAR(g.x, 0.4, 1e-12);
        EXPECT_NEAR(g.z, 0.4, 1e-12);
    }
    const double4 full = ref::rotate_hue(c, 2.0 * std::numbers::pi);
    EXPECT_NEAR(full.x, c.x, 1e-12);
    EXPECT_NEAR(full.y, c.y, 1e-12);
    // A third of a turn moves the hue by about a third.
    const double h0 = ref::rgb_to_hsl(c).x, h1 = ref::rgb_to_hsl(ref::rotate_hue(c, 2.0 * std::numbers::pi / 3)).x;
    // Adding 1 before fmod handles a hue that wrapped past red: a difference of -2/3 becomes 1/3,
    // where fmod alone would keep the negative sign. The tolerance is wide because a rotation that
    // keeps luminance does not move evenly along the HSL hue scale.
    EXPECT_NEAR(std::fmod(h1 - h0 + 1.0, 1.0), 1.0 / 3.0, 0.1);
}

TEST(KernelGrading, ColourBallQuadrantMatchesItsTable)
{
    using A = std::array<double, 3>;
    const double pi = std::numbers::pi;
    EXPECT_EQ(ref::color_ball_quadrant(0.0), (A{0.5, 0, 1}));
    EXPECT_EQ(ref::color_ball_quadrant(pi / 2), (A{1, 0, 0}));
    EXPECT_EQ(ref::color_ball_quadrant(-pi / 2), (A{0, 1, 1}));
    EXPECT_EQ(ref::color_ball_quadrant(pi), (A{0.5, 1, 0}));
    // pi and -pi are the same direction, so both ends of the angle range must give the same colour
    // or a seam would appear there.
    EXPECT_EQ(ref::color_ball_quadrant(-pi), (A{0.5, 1, 0}));
    const A c = ref::color_ball_quadrant(5 * pi / 6);
    EXPECT_NEAR(c[0], 1, 1e-6);
    EXPECT_NEAR(c[1], 1, 1e-6);
    // Angles beyond the range are clamped, not wrapped. 4 * pi wrapped would be 0 and give (0.5,
    // 0, 1), whereas the expected value is the one just below pi.
    const A beyond = ref::color_ball_quadrant(4 * pi), clamped = ref::color_ball_quadrant(0.99999 * pi);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(beyond[i], clamped[i], 1e-6);
    EXPECT_EQ(ref::color_ball_quadrant(std::nan("")), (A{0, 0, 0}));
    // One shadow wheel at full strength at a quarter turn.
    const auto rows = ref::wheel_rows({pi / 2, 1.0}, {0.0, 0.0}, {0.0, 0.0});
    // A quarter turn selects (1, 0, 0), so only the first channel moves: its entry in the first
    // row drops from 1 to 0.37 while the second channel stays at 1. The other two rows keep their
    // rest values of 0 and 1.
    EXPECT_NEAR(rows[0].x, 0.37, 1e-12);
    EXPECT_NEAR(rows[0].y, 1.0, 1e-12);
    EXPECT_NEAR(rows[1].x, 0.0, 1e-12);
    EXPECT_NEAR(rows[2].z, 1.0, 1e-12);
}

TEST(KernelGrading, WheelWeightsMeetTheirCurves)
{
    // The raw weights do not have to sum to 1, so the expected numbers are shares of the total.
    const auto norm = [](std::array<double, 3> w) {
        const double s = w[0] + w[1] + w[2];
        return std::array<double, 3>{w[0] / s, w[1] / s, w[2] / s};
    };
    const auto w0 = norm(ref::wheel_weights(0.0));
    EXPECT_NEAR(w0[0], 1.0, 1e-12);
    EXPECT_NEAR(w0[1], 0.0, 1e-12);
    const auto w5 = norm(ref::wheel_weights(0.5));
    EXPECT_NEAR(w5[0], 0.207, 1e-3);
    EXPECT_NEAR(w5[1], 0.389, 1e-3);
    EXPECT_NEAR(w5[2], 0.404, 1e-3);
    const auto w1 = norm(ref::wheel_weights(1.0));
    EXPECT_NEAR(w1[0], 0.053, 1e-3);
    EXPECT_NEAR(w1[1], 0.0, 1e-9);
    EXPECT_NEAR(w1[2], 0.947, 1e-3);
    for (double l = -5.0; l <= 5.0; l += 0.01) {
        const auto w = ref::wheel_weights(l);
        // The shares are found by dividing by this sum, so it must stay well away from zero, also
        // for inputs far outside 0..1.
        EXPECT_GT(w[0] + w[1] + w[2], 0.48) << l;
    }
    const double4 p{0.3, 0.6, 0.2, 1};
    const double4 rest = ref::apply_color_wheels_log(p, {double4{1, 1, 1, 0}, double4{0, 0, 0, 0}, double4{1, 1, 1, 0}});
    EXPECT_NEAR(rest.x, p.x, 1e-12);
    EXPECT_NEAR(rest.y, p.y, 1e-12);
    EXPECT_NEAR(rest.z, p.z, 1e-12);
}

TEST(KernelGrading, ConstrainedCubicStaysLevelBetweenLevelKnots)
{
    // A level secant and a sign change give flat knots; no overshoot past the plateau.
    const std::array<ref::point, 6> bump = {ref::point{0, 0}, {0.25, 0.25}, {0.5, 1}, {1.5, 1}, {1.75, 0.25}, {2, 0}};
    // At knot 2 the secant before is (1 - 0.25) / 0.25 = 3 and the one after is 0; at knot 3 it is
    // 0 and then -3. One level neighbour is enough to force the slope to exactly 0.
    EXPECT_EQ(ref::evaluate_slope(2, bump), 0.0);
    EXPECT_EQ(ref::evaluate_slope(3, bump), 0.0);
    for (double e = 0.5; e <= 1.5; e += 0.05) EXPECT_NEAR(ref::interpolate_constrained_cubic(e, bump, false), 1.0, 1e-12);
    // An unconstrained cubic through these points would swing above 1 beside the plateau. The
    // limits leave room for rounding only.
    for (double e = 0.0; e <= 2.0; e += 0.01) {
        const double v = ref::interpolate_constrained_cubic(e, bump, false);
        EXPECT_GE(v, -1e-12);
        EXPECT_LE(v, 1.0 + 1e-12);
    }
    // Levels at rest and lift/gamma/gain at rest are identities, also outside 0..1.
    for (double v : {-0.5, 0.0, 0.2, 0.5, 0.73, 1.0, 1.7}) {
        EXPECT_NEAR(ref::apply_levels({v, v, v, 1}, 0.0, 0.5, 1.0).x, v, 1e-12) << v;
        EXPECT_NEAR(ref::apply_lift_gamma_gain({v, v, v, 1}, 0.0, 0.0, 0.0).x, v, 1e-12) << v;
    }
}

TEST(KernelGrading, GuideBumpsPaintTheirHueRanges)
{
    // Hue is a fraction of a turn. Neighbouring samples across the two lists, such as 0.135 and
    // 0.185 or 0.475 and 0.525, pin both ends of an edge 0.05 wide.
    for (double h : {0.0, 0.05, 0.135, 0.525, 0.6, 0.725}) EXPECT_NEAR(ref::temperature_coefficient(h), 1.0, 1e-12) << h;
    for (double h : {0.185, 0.3, 0.475, 0.775, 0.85, -0.05}) EXPECT_NEAR(ref::temperature_coefficient(h), 0.0, 1e-12) << h;
    for (double h : {0.225, 0.3, 0.425, 0.825, 0.9, 0.925}) EXPECT_NEAR(ref::tint_coefficient(h), 1.0, 1e-9) << h;
    for (double h : {0.1, 0.175, 0.475, 0.6, 0.775, 0.975, 0.99}) EXPECT_NEAR(ref::tint_coefficient(h), 0.0, 1e-12) << h;
}

// ---- pixel conversions ----------------------------------------------------------------------

TEST(KernelConversions, EightBitValuesSurviveTheRoundTrip)
{
    // Most v / 255 are not exact in binary, so the way back must not simply truncate: a product
    // slightly under v would lose a whole code.
    for (int v = 0; v < 256; ++v) EXPECT_EQ(ref::float_to_uchar(ref::uchar_to_float(std::uint8_t(v))), v);
    // Values a hair below a code, as any arithmetic in between leaves them, keep the code.
    for (int v = 1; v < 256; ++v) EXPECT_EQ(ref::float_to_uchar(v / 255.0 - 1e-6), v);
    EXPECT_EQ(ref::float_to_uchar(1.0), 255);
    EXPECT_EQ(ref::float_to_uchar(-0.5), 0);
    EXPECT_EQ(ref::float_to_uchar(2.0), 255);
    // 0.999 * 255 = 254.7 becomes 255 and 0.5 * 255 = 127.5 goes up to 128. The last byte is 255
    // although the input there is 0, so the histogram image is opaque whatever the source holds.
    EXPECT_EQ(ref::histogram_value({0.999, 0.0, 0.5, 0.0}), (std::array<std::uint8_t, 4>{255, 0, 128, 255}));
}

TEST(KernelConversions, ThumbnailReadsNearestSourcePixel)
{
    // The source is four times as large in both directions, so (3, 2) reads (12, 8).
    EXPECT_EQ(ref::histogram_source(3, 2, 1920, 1080, 480, 270), (std::pair<unsigned, unsigned>{12, 8}));
    // The result is optional, and a caller must test it before reading the source.
    EXPECT_FALSE(ref::histogram_source(479, 0, 200, 100, 480, 270).has_value());
    EXPECT_EQ(ref::watermark_origin(1920, 1080, 1440, 360), (std::pair<long, long>{240, 360}));
    // A mark wider than the frame is still centred, with a negative origin of (100 - 300) / 2 =
    // -100. The arithmetic must be signed, or the origin would wrap to a huge number.
    EXPECT_EQ(ref::watermark_origin(100, 100, 300, 50), (std::pair<long, long>{-100, 25}));
}

TEST(KernelConversions, HalfStoresRoundPerDialect)
{
    // Halves near 1 are 2^-10 apart, so v lies three quarters of the way to the next one. Rounding
    // to nearest goes up and truncation goes down, which tells the two dialects apart.
    const float v = 1.0f + 0.75f * 0x1p-10f;
    EXPECT_EQ(ref::round_to_half(v, ref::dialect::opencl), 1.0f);
    EXPECT_EQ(ref::round_to_half(v, ref::dialect::metal), 1.0f + 0x1p-10f);
    // The negative case shows that OpenCL rounds toward zero and not downwards, which would give
    // the next half below -1.
    EXPECT_EQ(ref::round_to_half(-v, ref::dialect::opencl), -1.0f);
    EXPECT_EQ(ref::round_to_half(0.25f, ref::dialect::opencl), 0.25f);
    // 65504 is the largest finite half. Rounding toward zero stops there, while rounding to
    // nearest overflows to infinity.
    EXPECT_EQ(ref::round_to_half(70000.0f, ref::dialect::opencl), 65504.0f);
    EXPECT_TRUE(std::isinf(ref::round_to_half(70000.0f, ref::dialect::metal)));
    // 2^-24, about 5.96e-8, is the smallest positive half. 3e-8 is just over half of it, so
    // nearest rounds up to it and truncation gives 0.
    EXPECT_EQ(ref::round_to_half(3e-8f, ref::dialect::metal), 0x1p-24f);
    EXPECT_EQ(ref::round_to_half(3e-8f, ref::dialect::opencl), 0.0f);
}
