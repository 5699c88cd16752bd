/*
 * Checks the constant colour tables: the Robertson temperature rows, the spectral locus, the gamut
 * primaries and the RGB/XYZ matrices. The chromaticity rows are compared with published primaries,
 * the matrices with those rows and with published matrices, and the inverses with the matrices, so
 * a mistyped entry and a wrong derivation tend to show in different tests. Exact comparisons pin
 * stored literals, while tolerances cover float rounding and the small differences between
 * sources. The last test reads the tables from several threads and compares them with copies taken
 * beforehand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "colorscience/tables.h"

namespace {

using namespace colorscience;
using mat4 = math::matrix4<float>;
using vec2 = math::vector2<float>;
using vec3 = math::vector3<float>;

using rows3 = std::array<std::array<double, 3>, 3>;

// Checks the 3x3 colour part and leaves the fourth row and column to expect_colour_shape. The
// float entries are widened to double, so a tolerance near one float step keeps its meaning.
void expect_block(const mat4& m, const rows3& expected, double tolerance, const char* what) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(m(r, c), expected[r][c], tolerance) << what << " (" << r << ", " << c << ")";
}

// The fourth row and column must be exactly those of the identity, not merely close: then the 4x4
// matrix acts on a colour as a plain 3x3 one and adds no offset.
void expect_colour_shape(const mat4& m, const char* what) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m(3, i), 0.0f) << what;
        EXPECT_EQ(m(i, 3), 0.0f) << what;
    }
    EXPECT_EQ(m(3, 3), 1.0f) << what;
}

// Chromaticity to XYZ at Y = 1, which needs a nonzero y. The tables' D65 (0.31271, 0.32902) gives
// X = 0.95043 and Z = 0.35827 / 0.32902 = 1.08890.
vec3 white_xyz(const vec2& w) { return vec3(w.x / w.y, 1.0f, (1.0f - w.x - w.y) / w.y); }

// ---- Robertson table ----

TEST(TempTable, HoldsRobertsonsThirtyOneLinesInAscendingMired) {
    // Fatal on a wrong size, because the fixed index and the front and back reads below rely on
    // the rows being there.
    ASSERT_EQ(temp_table.size(), 31u);
    for (size_t i = 0; i < temp_table.size(); ++i) {
        // Steps of 10 mired up to row 10, then of 25: row 10 is 100, row 14 is 100 + 25 * 4 = 200
        // and row 30 is 600.
        const double expected_r = i <= 10 ? 10.0 * i : 100.0 + 25.0 * (i - 10);
        EXPECT_EQ(temp_table[i].r, expected_r) << i;
    }
    // Equality with these double literals holds only while the row fields are doubles too; a float
    // 0.18006 widened to double is a different number.
    EXPECT_EQ(temp_table.front().u, 0.18006);
    EXPECT_EQ(temp_table.front().v, 0.26352);
    EXPECT_EQ(temp_table.front().t, -0.24341);
    EXPECT_EQ(temp_table[14].t, -1.0182);  // 200 mired
    EXPECT_EQ(temp_table.back().r, 600.0);
    EXPECT_EQ(temp_table.back().u, 0.33724);
    EXPECT_EQ(temp_table.back().v, 0.36051);
    EXPECT_EQ(temp_table.back().t, -116.45);
}

TEST(TempTable, RowsLieOnThePlanckianLocus) {
    // Second opinion: Krystek's rational approximation of the Planckian locus in
    // CIE 1960 (u, v), good to about 1e-4 from 1000 K to 15000 K.
    for (const ruvt& row : temp_table) {
        // Mired is 1e6 / kelvin, so the approximation's range is 66.7 to 1000 mired. The rows from
        // 0 to 60 are skipped, which also keeps the division below away from r = 0; the first row
        // compared is 70.
        if (row.r < 1e6 / 15000.0 || row.r > 1000.0) continue;
        const double t = 1e6 / row.r;
        const double u = (0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t * t) /
                         (1.0 + 8.42420235e-4 * t + 7.08145163e-7 * t * t);
        const double v = (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t * t) /
                         (1.0 - 2.89741816e-5 * t + 1.61456053e-7 * t * t);
        EXPECT_NEAR(row.u, u, 1.5e-4) << row.r << " mired";
        EXPECT_NEAR(row.v, v, 1.5e-4) << row.r << " mired";
    }
}

// ---- Spectral locus ----

TEST(SpectralLocus, HoldsSixtyNinePointsFrom360To700Nanometres) {
    ASSERT_EQ(cie_1931_2_deg_xyz_chromacities.size(), 69u);
    struct telling {
        int nm;
        float x, y;
    };
    // CIE 1931 2-degree observer, chromaticities to six decimals.
    const telling rows[] = {{360, 0.175560f, 0.005294f}, {380, 0.174112f, 0.004964f}, {450, 0.156641f, 0.017705f},
                            {500, 0.008168f, 0.538423f}, {505, 0.003859f, 0.654823f}, {520, 0.074302f, 0.833803f},
                            {550, 0.301604f, 0.692308f}, {575, 0.478775f, 0.520202f}, {580, 0.512486f, 0.486591f},
                            {585, 0.544787f, 0.454434f}, {600, 0.627037f, 0.372491f}, {700, 0.734690f, 0.265310f}};
    for (const telling& t : rows) {
        // One point every 5 nm from 360, so 575 nm is index 215 / 5 = 43. A wavelength between two
        // points would be cut down to the lower one by the integer division.
        const vec2& p = cie_1931_2_deg_xyz_chromacities.at((t.nm - 360) / 5);
        EXPECT_EQ(p.x, t.x) << t.nm << " nm";
        EXPECT_EQ(p.y, t.y) << t.nm << " nm";
    }
    // The curve is stored open: the 360 nm point is not repeated at the end, so walking
    // neighbouring points does not include the line from 700 nm back to 360 nm.
    EXPECT_FALSE(cie_1931_2_deg_xyz_chromacities.front() == cie_1931_2_deg_xyz_chromacities.back());
}

TEST(SpectralLocus, HasItsLeastXAt505AndGreatestYAt520) {
    size_t least_x = 0, greatest_y = 0;
    for (size_t i = 0; i < cie_1931_2_deg_xyz_chromacities.size(); ++i) {
        const vec2& p = cie_1931_2_deg_xyz_chromacities[i];
        // Strict comparisons keep the first index if two points tie.
        if (p.x < cie_1931_2_deg_xyz_chromacities[least_x].x) least_x = i;
        if (p.y > cie_1931_2_deg_xyz_chromacities[greatest_y].y) greatest_y = i;
        EXPECT_GT(p.x + p.y, 0.0f);
        // z = 1 - x - y cannot be negative for a real colour. Equality has to be allowed: at 700
        // nm the sum is 0.734690 + 0.265310 = 1.
        EXPECT_LE(p.x + p.y, 1.0f);
    }
    // The indices behind these are 29 and 32, as 360 + 5 * 29 = 505 and 360 + 5 * 32 = 520.
    EXPECT_EQ(360 + 5 * least_x, 505u);
    EXPECT_EQ(360 + 5 * greatest_y, 520u);
}

// ---- Gamut chromaticities ----

TEST(GamutTables, HoldTwentyNineIdsWithout0And28) {
    // Built in ascending order, so the vector comparisons below check the order in which the maps
    // are walked as well as their keys.
    std::vector<int> expected;
    for (int id = 1; id <= 30; ++id)
        if (id != 28) expected.push_back(id);
    // Generic because the maps hold different values, chromaticity rows in one and matrices in the
    // others; just the keys matter here.
    const auto keys = [](const auto& map) {
        std::vector<int> k;
        for (const auto& entry : map) k.push_back(entry.first);
        return k;
    };
    EXPECT_EQ(keys(gamut::chromaticities), expected);
    EXPECT_EQ(keys(gamut::rgb_to_cie1931_xyz_map), expected);
    EXPECT_EQ(keys(gamut::cie1931_xyz_to_rgb_map), expected);
    // The gap inside the range, both neighbours of the range and a negative id. An unknown id must
    // be reported, not answered with a default row.
    for (int id : {0, 28, 31, -1}) {
        EXPECT_THROW(gamut::chromaticities.at(gamut::type(id)), std::out_of_range) << id;
        EXPECT_THROW(gamut::rgb_to_cie1931_xyz_map.at(gamut::type(id)), std::out_of_range) << id;
        EXPECT_EQ(gamut::cie1931_xyz_to_rgb_map.find(gamut::type(id)), gamut::cie1931_xyz_to_rgb_map.end()) << id;
    }
}

// A tolerance of 0 makes EXPECT_NEAR ask for the very same float; a larger one lets a stored row
// differ from the published figures in its later digits.
struct published_gamut {
    int id;
    const char* space;
    float rx, ry, gx, gy, bx, by;
    double tolerance;
};

// Primaries as published for each colour space (white D65 unless the row says).
const published_gamut kPublished[] = {
    {1, "Sony S-Gamut", 0.73f, 0.28f, 0.14f, 0.855f, 0.1f, -0.05f, 0},
    {2, "Sony S-Gamut3", 0.73f, 0.28f, 0.14f, 0.855f, 0.1f, -0.05f, 0},
    {3, "Sony S-Gamut3.Cine", 0.766f, 0.275f, 0.225f, 0.8f, 0.089f, -0.087f, 0},
    {4, "Panasonic V-Gamut", 0.73f, 0.28f, 0.165f, 0.84f, 0.1f, -0.03f, 1.1e-6},
    {5, "RED REDWideGamutRGB", 0.780308f, 0.304253f, 0.121595f, 1.493994f, 0.095612f, -0.084589f, 1.1e-6},
    {6, "ARRI Wide Gamut 3", 0.684f, 0.313f, 0.221f, 0.848f, 0.0861f, -0.102f, 0},
    {7, "ITU-R BT.2020", 0.708f, 0.292f, 0.17f, 0.797f, 0.131f, 0.046f, 0},
    {8, "DJI D-Gamut", 0.71f, 0.31f, 0.21f, 0.88f, 0.09f, -0.08f, 1e-4},
    {10, "Blackmagic Wide Gamut", 0.7177215f, 0.3171181f, 0.228041f, 0.861569f, 0.1005841f, -0.0820452f, 5e-7},
    {11, "ITU-R BT.2020", 0.708f, 0.292f, 0.17f, 0.797f, 0.131f, 0.046f, 0},
    {12, "ITU-R BT.709", 0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0},
    {13, "ACES AP0", 0.7347f, 0.2653f, 0.0f, 1.0f, 0.0001f, -0.077f, 0},
    {14, "ACES AP1", 0.713f, 0.293f, 0.165f, 0.83f, 0.128f, 0.044f, 0},
    {15, "ITU-R BT.2020", 0.708f, 0.292f, 0.17f, 0.797f, 0.131f, 0.046f, 0},
    {16, "ACES AP0", 0.7347f, 0.2653f, 0.0f, 1.0f, 0.0001f, -0.077f, 0},
    {17, "GoPro Protune Native", 0.698480461f, 0.193026445f, 0.329555378f, 1.024596624f, 0.108442631f, -0.034678570f, 1e-6},
    {20, "P3-D65", 0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0},
    {25, "ITU-R BT.601 625 lines", 0.64f, 0.33f, 0.29f, 0.6f, 0.15f, 0.06f, 0},
    {26, "ITU-R BT.601 525 lines", 0.63f, 0.34f, 0.31f, 0.595f, 0.155f, 0.07f, 0},
    {27, "DaVinci Wide Gamut", 0.8f, 0.313f, 0.1682f, 0.9877f, 0.079f, -0.1155f, 0},
    {29, "ARRI Wide Gamut 4", 0.7347f, 0.2653f, 0.1424f, 0.8576f, 0.0991f, -0.0308f, 0},
};

TEST(GamutTables, PrimariesMatchThePublishedColourSpaces) {
    for (const published_gamut& g : kPublished) {
        const gamut::chromaticity_row& row = gamut::chromaticities.at(gamut::type(g.id));
        // Laid out as x, y pairs, so primary i sits at 2 * i and 2 * i + 1; blue, i = 2, is at 4
        // and 5.
        const float expected[6] = {g.rx, g.ry, g.gx, g.gy, g.bx, g.by};
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(row[i].x, expected[2 * i], g.tolerance) << g.space << " primary " << i;
            EXPECT_NEAR(row[i].y, expected[2 * i + 1], g.tolerance) << g.space << " primary " << i;
        }
        // These three ids carry the ACES white; the other rows of kPublished share the tables'
        // D65. A new row with a white of its own would need a further case here.
        const bool aces = g.id == 13 || g.id == 14 || g.id == 16;
        EXPECT_EQ(row[3].x, aces ? 0.32168f : 0.31271f) << g.space;
        EXPECT_EQ(row[3].y, aces ? 0.33767f : 0.32902f) << g.space;
    }
    // Whites of their own.
    EXPECT_EQ(gamut::chromaticities.at(gamut::type(9))[3].x, 0.3217f);
    EXPECT_EQ(gamut::chromaticities.at(gamut::type(9))[3].y, 0.3377f);
    EXPECT_EQ(gamut::chromaticities.at(gamut::type(18))[3].x, 0.3135f);
    EXPECT_EQ(gamut::chromaticities.at(gamut::type(18))[3].y, 0.3305f);
}

// ---- RGB/XYZ matrices ----

TEST(GamutMatrices, EveryMatrixTakesOneToItsWhiteAndEachPrimaryToItsChromaticity) {
    for (const gamut::type id : gamut::ids) {
        const mat4& m = gamut::rgb_to_cie1931_xyz_map.at(id);
        const gamut::chromaticity_row& row = gamut::chromaticities.at(id);
        expect_colour_shape(m, "rgb to xyz");

        // The white is the image of RGB (1, 1, 1), in other words the three row sums. The
        // tolerance on Y is one float step above 1, about 1.19e-7.
        const vec3 w = math::white_of(m);
        const vec3 expected = white_xyz(row[3]);
        EXPECT_NEAR(w.x, expected.x, 3e-7) << id;
        EXPECT_NEAR(w.y, 1.0f, 1.2e-7) << id;
        EXPECT_NEAR(w.z, expected.z, 5e-7) << id;

        for (int c = 0; c < 3; ++c) {
            // Column c is the XYZ of primary c times a scale, and dividing by X + Y + Z removes
            // that scale. For Rec.709 red the sum is 0.644354, and 0.412386 / 0.644354 gives x =
            // 0.64. The cast on the first term makes the whole sum double.
            const double sum = double(m(0, c)) + m(1, c) + m(2, c);
            EXPECT_NEAR(m(0, c) / sum, row[c].x, 2e-6) << id << " primary " << c;
            EXPECT_NEAR(m(1, c) / sum, row[c].y, 2e-6) << id << " primary " << c;
        }
    }
    // Pins one result that lands a float step above 1. It shows that Y is not forced to exactly 1,
    // and it fails if a change in the order of float operations alters the last bit.
    EXPECT_EQ(math::white_of(gamut::rgb_to_cie1931_xyz_map.at(gamut::type(18))).y, 1.0000001f);
}

TEST(GamutMatrices, XyzToRgbIsTheInverse) {
    for (const gamut::type id : gamut::ids) {
        const mat4& forward = gamut::rgb_to_cie1931_xyz_map.at(id);
        const mat4& inverse = gamut::cie1931_xyz_to_rgb_map.at(id);
        // Compared without a tolerance: the stored inverse has to come from the stored forward
        // matrix by the same inverse(), not from a separate derivation.
        EXPECT_EQ(inverse, forward.inverse()) << id;
        expect_colour_shape(inverse, "xyz to rgb");
        // The equality above would also hold if inverse() itself were wrong, so the product with
        // the forward matrix is checked against the identity on its own.
        const mat4 product = inverse * forward;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(product(r, c), r == c ? 1.0f : 0.0f, 2e-6) << id;
    }
}

TEST(GamutMatrices, MatchTheDerivedValues) {
    // Above 1 neighbouring floats are about 1.2e-7 apart, so a tolerance of 1e-7 admits a single
    // float for 1.06082737. Entries between 0.5 and 1 may be one step off.
    expect_block(gamut::rgb_to_cie1931_xyz_map.at(gamut::rec709_gamut),
                 {{{0.412386447, 0.35759151, 0.180450529},
                   {0.212636769, 0.71518302, 0.0721802041},
                   {0.0193306152, 0.119197123, 0.950372696}}},
                 1e-7, "Rec.709");
    // Looser than the forward matrix, since inversion adds rounding and the entries are larger:
    // near 3.24 one float step is already 2.4e-7.
    expect_block(gamut::cie1931_xyz_to_rgb_map.at(gamut::rec709_gamut),
                 {{{3.24100423, -1.53739941, -0.498616099},
                   {-0.969224274, 1.87592995, 0.0415542498},
                   {0.0556393676, -0.204011098, 1.05714881}}},
                 1e-6, "XYZ to Rec.709");
    expect_block(gamut::rgb_to_cie1931_xyz_map.at(gamut::rec2020),
                 {{{0.636953473, 0.144619182, 0.168855876},
                   {0.262698323, 0.678008735, 0.059292905},
                   {0.0, 0.0280731283, 1.06082737}}},
                 1e-7, "BT.2020");
    const mat4& bt2020_inv = gamut::cie1931_xyz_to_rgb_map.at(gamut::rec2020);
    EXPECT_NEAR(bt2020_inv(0, 0), 1.71666348, 1e-6);
    EXPECT_NEAR(bt2020_inv(0, 1), -0.355673343, 1e-6);
    EXPECT_NEAR(bt2020_inv(0, 2), -0.253368109, 1e-6);

    const mat4& ap0 = gamut::rgb_to_cie1931_xyz_map.at(gamut::type(13));
    EXPECT_NEAR(ap0(0, 0), 0.952552438, 1e-7);
    EXPECT_EQ(ap0(0, 1), 0.0f);  // green primary at x = 0
    // The entry is so small that 1e-7 would allow an error of about 0.1 percent, hence the tighter
    // bound.
    EXPECT_NEAR(ap0(0, 2), 0.0000936786, 1e-9);
    // Red has x + y = 0.7347 + 0.2653 = 1, so its Z is 0 on paper, but float rounding can leave a
    // small rest.
    EXPECT_NEAR(ap0(2, 0), 0.0, 1e-7);
    EXPECT_NEAR(ap0(2, 1), 0.0, 1e-7);
    EXPECT_NEAR(ap0(2, 2), 1.00882506, 1e-7);

    const mat4& dwg = gamut::rgb_to_cie1931_xyz_map.at(gamut::davinci_wide_gamut);
    EXPECT_NEAR(dwg(0, 0), 0.700609446, 1e-7);
    EXPECT_NEAR(dwg(0, 1), 0.148772642, 1e-7);
    EXPECT_NEAR(dwg(0, 2), 0.10104645, 1e-7);
}

// The matrix is given as rows X, Y, Z against columns R, G, B. The Y row sums to 1, for BT.709 as
// 0.21264 + 0.71517 + 0.07219.
struct published_npm {
    const char* space;
    gamut::type id;
    vec2 white;  // the white the publisher used
    rows3 matrix;
};

// Normalised primary matrices as published: ITU-R BT.709 and BT.2020, SMPTE
// ST 2065-1 (AP0), ACES TB-2014-004 (AP1), ARRI (Wide Gamut 4) and Blackmagic
// Design (DaVinci Wide Gamut).
const published_npm kPublishedNpm[] = {
    {"BT.709", gamut::rec709_gamut, {0.3127f, 0.3290f},
     {{{0.4123907993, 0.3575843394, 0.1804807884}, {0.2126390059, 0.7151686788, 0.0721923154},
       {0.0193308187, 0.1191947798, 0.9505321522}}}},
    {"BT.2020", gamut::rec2020, {0.3127f, 0.3290f},
     {{{0.6369580483, 0.1446169036, 0.1688809752}, {0.2627002120, 0.6779980715, 0.0593017165},
       {0.0, 0.0280726930, 1.0609850577}}}},
    {"AP0", gamut::type(13), {0.32168f, 0.33767f},
     {{{0.9525523959, 0.0, 0.0000936786}, {0.3439664498, 0.7281660966, -0.0721325464}, {0.0, 0.0, 1.0088251844}}}},
    {"AP0", gamut::type(16), {0.32168f, 0.33767f},
     {{{0.9525523959, 0.0, 0.0000936786}, {0.3439664498, 0.7281660966, -0.0721325464}, {0.0, 0.0, 1.0088251844}}}},
    {"AP1", gamut::ap1, {0.32168f, 0.33767f},
     {{{0.6624541811, 0.1340042065, 0.1561876870}, {0.2722287168, 0.6740817658, 0.0536895174},
       {-0.0055746495, 0.0040607335, 1.0103391003}}}},
    {"ARRI Wide Gamut 4", gamut::type(29), {0.3127f, 0.3290f},
     {{{0.704858320407232, 0.129760295170463, 0.115837311473976},
       {0.254524176404027, 0.781477732712002, -0.036001909116029}, {0.0, 0.0, 1.089057750759878}}}},
    {"DaVinci Wide Gamut", gamut::davinci_wide_gamut, {0.3127f, 0.3290f},
     {{{0.70062239, 0.14877482, 0.10105872}, {0.27411851, 0.87363190, -0.14775041},
       {-0.09896291, -0.13789533, 1.32591599}}}},
};

TEST(GamutMatrices, DerivationReproducesPublishedNormalisedPrimaryMatrices) {
    for (const published_npm& p : kPublishedNpm) {
        // A copy, so the white can be exchanged without touching the table. With the publisher's
        // white in place, what is left to differ is the derivation and its rounding.
        gamut::chromaticity_row row = gamut::chromaticities.at(p.id);
        row[3] = p.white;
        expect_block(gamut::rgb_to_xyz_matrix(row), p.matrix, 1e-6, p.space);
    }
}

// The white's x picks the tolerance. Rows published for 0.3127 get the wide one, while the ACES
// rows, whose stored white equals the published one, must agree to 3e-7. Comparing floats with ==
// works because both sides come from the same literal.
TEST(GamutMatrices, TablesAgreeWithPublishedNormalisedPrimaryMatrices) {
    // The tables' D65 is (0.31271, 0.32902) against the published (0.3127,
    // 0.3290): the white's Z differs by 1.6e-4.
    for (const published_npm& p : kPublishedNpm)
        expect_block(gamut::rgb_to_cie1931_xyz_map.at(p.id), p.matrix, p.white.x == 0.3127f ? 2e-4 : 3e-7, p.space);
}

TEST(ConstantValues, D65AndHlg) {
    // Not the same numbers as the tables' D65 taken to XYZ, which gives 0.95043 and 1.08890, so
    // the two cannot replace each other under tight tolerances.
    EXPECT_EQ(illum_d65, vec3(0.95047f, 1.0f, 1.08883f));
    EXPECT_EQ(gamma::constants_hlg_bt2100.a, 0.17883277);
    EXPECT_EQ(gamma::constants_hlg_bt2100.b, 0.28466892);
    EXPECT_EQ(gamma::constants_hlg_bt2100.c, 0.55991073);
    // BT.2100: b = 1 - 4a, c = 0.5 - a ln(4a).
    EXPECT_NEAR(gamma::constants_hlg_bt2100.b, 1.0 - 4.0 * gamma::constants_hlg_bt2100.a, 1e-8);
    // 4a = 0.71533108 has a logarithm of about -0.33501, so c = 0.5 + 0.17883277 * 0.33501 =
    // 0.55991. The constants carry eight decimals, hence 1e-8.
    EXPECT_NEAR(gamma::constants_hlg_bt2100.c,
                0.5 - gamma::constants_hlg_bt2100.a * std::log(4.0 * gamma::constants_hlg_bt2100.a), 1e-8);
}

TEST(ConstantValues, ReadConcurrentlyWithoutChange) {
    // The copies are taken before a thread starts, so they hold the state to compare with
    // afterwards.
    const std::vector<ruvt> temp_before = temp_table;
    const auto rgb_before = gamut::rgb_to_cie1931_xyz_map;
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. It
        // decides which key is looked up: even threads ask for the absent 28, odd ones for 29.
        readers.emplace_back([t] {
            for (int n = 0; n < 200; ++n) {
                for (const gamut::type id : gamut::ids) {
                    (void)math::white_of(gamut::rgb_to_cie1931_xyz_map.at(id));
                    (void)gamut::cie1931_xyz_to_rgb_map.find(id);
                }
                (void)gamut::rgb_to_cie1931_xyz_map.find(gamut::type(28 + t % 2));
                (void)gamma::log_to_linear_map.at(gamma::slog3)(vec3(0.4f, 0.5f, 0.6f), data_range::full);
            }
        });
    }
    // Joining comes first so that the checks below do not overlap the readers; destroying a thread
    // that is still joinable would also end the program.
    for (std::thread& r : readers) r.join();
    // Still 29 after the searches for 28: a lookup that inserted missing keys would have raised
    // the count.
    EXPECT_EQ(gamut::rgb_to_cie1931_xyz_map.size(), 29u);
    EXPECT_EQ(gamut::rgb_to_cie1931_xyz_map, rgb_before);
    EXPECT_EQ(temp_table.size(), temp_before.size());
}

}  // namespace
