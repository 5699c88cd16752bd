/*
 * Checks 4x4 matrix and small vector arithmetic, matrix inversion and the Bradford white
 * adaptation built on them. Results that float can hold without rounding are compared for
 * equality, the others against tight absolute tolerances through expect_matrix_near or
 * EXPECT_NEAR. The adaptation test has one body that runs once per row of a table of reference
 * matrices, using white points defined once at namespace scope.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "math/bradford.h"
#include "math/matrix4.h"
#include "math/vector.h"

namespace {

using mat = math::matrix4<float>;
using vec3 = math::vector3<float>;
using vec2 = math::vector2<float>;

// EXPECT_NEAR does not stop the test, so one call reports every element that is off, with its row
// and column.
void expect_matrix_near(const mat& actual, const mat& expected, double tolerance) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual(r, c), expected(r, c), tolerance) << "element (" << r << ", " << c << ")";
}

// The inputs are small binary fractions, so sums and scalings are exact and can use EXPECT_EQ.
// Lengths may round and get EXPECT_FLOAT_EQ, for example the root of 4 + 9 + 36 = 49.
TEST(Vector, ArithmeticAndLength) {
    const vec3 a{1.0f, 2.0f, 3.0f};
    const vec3 b{0.5f, -1.0f, 4.0f};
    EXPECT_EQ(a + b, (vec3{1.5f, 1.0f, 7.0f}));
    EXPECT_EQ(a - b, (vec3{0.5f, 3.0f, -1.0f}));
    EXPECT_EQ(a * 2.0f, (vec3{2.0f, 4.0f, 6.0f}));
    EXPECT_EQ(a / 2.0f, (vec3{0.5f, 1.0f, 1.5f}));
    EXPECT_FLOAT_EQ((vec3{2.0f, 3.0f, 6.0f}).length(), 7.0f);

    vec2 p{3.0f, 4.0f};
    EXPECT_FLOAT_EQ(p.length(), 5.0f);
    p.y = -4.0f;
    EXPECT_EQ(p + vec2(1.0f, 1.0f), vec2(4.0f, -3.0f));
    EXPECT_EQ(p - vec2(1.0f, 1.0f), vec2(2.0f, -5.0f));
    EXPECT_EQ(p * 0.5f, vec2(1.5f, -2.0f));
    EXPECT_EQ(p / 2.0f, vec2(1.5f, -2.0f));
}

TEST(Matrix, ElementsAreRowMajor) {
    // Each element equals its own flat index, so m(r, c) must read 4 * r + c, as in m(1, 2) = 6.
    mat m{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.data()[i], static_cast<float>(i));
    EXPECT_EQ(m(1, 2), 6.0f);
    EXPECT_EQ(m(3, 0), 12.0f);
    m(2, 1) = -1.0f;
    // A write through (2, 1) must show up at flat index 4 * 2 + 1 = 9, so both accessors share one
    // storage.
    EXPECT_EQ(m[9], -1.0f);
    // A default-constructed matrix is the identity, not zero.
    EXPECT_EQ(mat{}, mat::identity());
    EXPECT_EQ(mat::diagonal({2.0f, 3.0f, 4.0f}), (mat{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}));
}

TEST(Matrix, ProductAppliesRightFactorFirst) {
    const mat scale = mat::diagonal({2.0f, 3.0f, 4.0f});
    const mat swap_xy{0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const vec3 v{1.0f, 10.0f, 100.0f};
    // Scaling first gives (2, 30, 400), then the swap gives (30, 2, 400). In the other order the
    // swap gives (10, 1, 100) and scaling gives (20, 3, 400), so a reversed product cannot pass.
    EXPECT_EQ((swap_xy * scale) * v, swap_xy * (scale * v));
    EXPECT_EQ((swap_xy * scale) * v, (vec3{30.0f, 2.0f, 400.0f}));
    EXPECT_EQ((scale * swap_xy) * v, (vec3{20.0f, 3.0f, 400.0f}));

    // Full 4x4 product, fourth row and column included.
    const mat a{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const mat b{1, 0, 2, 0, 0, 1, 0, 3, 4, 0, 1, 0, 0, 5, 0, 1};
    // The first element is 1*1 + 2*0 + 3*4 + 4*0 = 13 and the second is 1*0 + 2*1 + 3*0 + 4*5 =
    // 22, which needs the fourth column of a.
    EXPECT_EQ(a * b, (mat{13, 22, 5, 10, 33, 46, 17, 26, 53, 70, 29, 42, 73, 94, 41, 58}));
}

TEST(Matrix, VectorProductIgnoresFourthColumn) {
    const mat m{1, 2, 3, 100, 4, 5, 6, 200, 7, 8, 9, 300, 1, 1, 1, 1};
    // The first component is 1 - 3 = -2; had the 100 in the fourth column been added, it would be
    // 98.
    EXPECT_EQ(m * vec3(1.0f, 0.0f, -1.0f), vec3(-2.0f, -2.0f, -2.0f));
    // white_of gives the row sums of the upper 3x3 part, here 1 + 2 + 3 = 6, the image of (1, 1,
    // 1).
    EXPECT_EQ(math::white_of(m), vec3(6.0f, 15.0f, 24.0f));
}

// Integer matrix with determinant 1 and its exact integer inverse.
TEST(MatrixInverse, UnimodularMatrixInvertsExactly) {
    // Row one of a times column one of the expected inverse is 848 - 720 - 82 - 45 = 1. Equality
    // holds only while the inversion's intermediate results stay exact in float.
    const mat a{1, 2, -1, 3, 2, 5, 2, 4, -1, 1, 14, -4, 4, 6, -11, 22};
    const mat expected{848, -289, 61, -52, -360, 123, -26, 22, 82, -28, 6, -5, -15, 5, -1, 1};
    EXPECT_EQ(a.inverse(), expected);
    EXPECT_EQ(expected.inverse(), a);
}

TEST(MatrixInverse, GeneralMatrixRoundTripsToIdentity) {
    // Fourth row and column deliberately not those of the identity.
    const mat a{0.9f, -0.2f, 0.1f, 0.3f, 0.05f, 1.1f, -0.4f, 0.2f,
                -0.3f, 0.25f, 0.8f, -0.1f, 0.15f, 0.1f, 0.2f, 1.2f};
    const mat inv = a.inverse();
    // Both orders are checked because rounding differs between them. The bound is a little under
    // two float steps at 1.0.
    expect_matrix_near(a * inv, mat::identity(), 2e-7);
    expect_matrix_near(inv * a, mat::identity(), 2e-7);
    expect_matrix_near(inv.inverse(), a, 2e-7);
}

TEST(MatrixInverse, Rec709MatrixGivesPublishedXyzToRgb) {
    const mat rec709_to_xyz{0.412386447f, 0.35759151f, 0.180450529f, 0,
                            0.212636769f, 0.71518302f, 0.0721802041f, 0,
                            0.0193306152f, 0.119197123f, 0.950372696f, 0,
                            0, 0, 0, 1};
    const mat expected{3.24100423f, -1.53739941f, -0.498616099f, 0,
                       -0.969224274f, 1.87592995f, 0.0415542498f, 0,
                       0.0556393676f, -0.204011098f, 1.05714881f, 0,
                       0, 0, 0, 1};
    const mat inv = rec709_to_xyz.inverse();
    expect_matrix_near(inv, expected, 5e-7);
    // The unused fourth row and column must return without rounding residue. EXPECT_EQ accepts a
    // negative zero here.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(inv(3, i), 0.0f);
        EXPECT_EQ(inv(i, 3), 0.0f);
    }
    EXPECT_EQ(inv(3, 3), 1.0f);
}

TEST(MatrixInverse, Bt2020MatrixGivesPublishedFirstRow) {
    const mat bt2020_to_xyz{0.636953473f, 0.144619182f, 0.168855876f, 0,
                            0.262698323f, 0.678008735f, 0.059292905f, 0,
                            0.0f, 0.0280731283f, 1.06082737f, 0,
                            0, 0, 0, 1};
    const mat inv = bt2020_to_xyz.inverse();
    EXPECT_NEAR(inv(0, 0), 1.71666348, 5e-7);
    EXPECT_NEAR(inv(0, 1), -0.355673343, 5e-7);
    EXPECT_NEAR(inv(0, 2), -0.253368109, 5e-7);
}

// A singular matrix is outside the contract and not detected; the division by a
// zero determinant shows up as non-finite elements rather than a trap.
TEST(MatrixInverse, SingularMatrixIsNotDetected) {
    // The second row is twice the first, and with such small integers the determinant comes out as
    // exactly zero.
    const mat singular{1, 2, 3, 0, 2, 4, 6, 0, 0, 1, 1, 0, 0, 0, 0, 1};
    const mat inv = singular.inverse();
    bool any_non_finite = false;
    // One infinite or NaN element is enough, so the test does not depend on which elements are
    // hit.
    for (int i = 0; i < 16; ++i) any_non_finite = any_non_finite || !std::isfinite(inv[i]);
    EXPECT_TRUE(any_non_finite);
}

TEST(Bradford, PublishedInverseMatchesConeMatrix) {
    // Each element of the product sums several rounded terms, so the bound is ten times looser
    // than in the direct comparison below.
    expect_matrix_near(colorscience::bradford_inv * colorscience::bradford, mat::identity(), 1e-6);
    expect_matrix_near(colorscience::bradford.inverse(), colorscience::bradford_inv, 1e-7);
}

// These whites must stay above published_adaptations, which copies them: globals in one source
// file are initialised in order of definition.
const vec3 d65{0.95047f, 1.0f, 1.08883f};
const vec3 d50{0.96422f, 1.0f, 0.82521f};
const vec3 aces_white{0.952646f, 1.0f, 1.008825f};

TEST(Bradford, SameWhiteGivesIdentity) {
    // The tolerance is about one float step at 1.0, leaving room for a single rounding.
    expect_matrix_near(colorscience::bradford_chromatic_adaptation_matrix(d65, d65), mat::identity(), 1.2e-7);
}

// One reference row: the 3x3 matrix that carries colours seen under source to destination. The
// name becomes the test's suffix, so it may hold only letters, digits and underscores.
struct PublishedAdaptation {
    const char* name;
    vec3 source;
    vec3 destination;
    float rows[3][3];
};

// D65 <-> D50: Lindbloom's published Bradford matrices (seven decimals).
// D65 -> ACES white: the reference values of the renderer's adaptation.
const PublishedAdaptation published_adaptations[] = {
    {"D65_to_D50", d65, d50,
     {{1.0478112f, 0.0228866f, -0.0501270f},
      {0.0295424f, 0.9904844f, -0.0170491f},
      {-0.0092345f, 0.0150436f, 0.7521316f}}},
    {"D50_to_D65", d50, d65,
     {{0.9555766f, -0.0230393f, 0.0631636f},
      {-0.0282895f, 1.0099416f, 0.0210077f},
      {0.0122982f, -0.0204830f, 1.3299098f}}},
    {"D65_to_ACES", d65, aces_white,
     {{1.0129911f, 0.0060844f, -0.0149299f},
      {0.0076710f, 0.9981727f, -0.0050180f},
      {-0.0028340f, 0.0046733f, 0.9247037f}}},
};

class BradfordPublished : public ::testing::TestWithParam<PublishedAdaptation> {};

TEST_P(BradfordPublished, MatchesPublishedMatrixAndMapsWhite) {
    const PublishedAdaptation& p = GetParam();
    const mat m = colorscience::bradford_chromatic_adaptation_matrix(p.source, p.destination);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(m(r, c), p.rows[r][c], 1.5e-6) << r << "," << c;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m(3, i), 0.0f);
        EXPECT_EQ(m(i, 3), 0.0f);
    }
    EXPECT_EQ(m(3, 3), 1.0f);

    // Adapting the source white must give the destination white. For D65 to D50, x is
    // 1.0478112*0.95047 + 0.0228866 - 0.0501270*1.08883, about 0.96422.
    const vec3 w = m * p.source;
    EXPECT_NEAR(w.x, p.destination.x, 2e-7);
    EXPECT_NEAR(w.y, p.destination.y, 2e-7);
    EXPECT_NEAR(w.z, p.destination.z, 4e-7);

    // The swapped whites undo the adaptation.
    const mat back = colorscience::bradford_chromatic_adaptation_matrix(p.destination, p.source);
    expect_matrix_near(back * m, mat::identity(), 3e-7);
}

// The generator replaces the numeric suffix with the row's name, so names must be unique within
// the table.
INSTANTIATE_TEST_SUITE_P(Whites, BradfordPublished, ::testing::ValuesIn(published_adaptations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
