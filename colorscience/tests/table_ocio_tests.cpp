// Gamut matrices against the matrices inside OpenColorIO's built-in transforms.
#include <gtest/gtest.h>

#include <OpenColorIO/OpenColorIO.h>

#include <string>

#include "colorscience/tables.h"
#include "math/bradford.h"

namespace OCIO = OCIO_NAMESPACE;

namespace {

using namespace colorscience;
using mat4 = math::matrix4<float>;

// The index-th matrix step of a built-in transform, as 16 doubles.
std::array<double, 16> builtin_matrix(const std::string& style, int index) {
    OCIO::ConstConfigRcPtr config = OCIO::Config::CreateRaw();
    OCIO::BuiltinTransformRcPtr builtin = OCIO::BuiltinTransform::Create();
    builtin->setStyle(style.c_str());
    OCIO::GroupTransformRcPtr steps = config->getProcessor(builtin)->createGroupTransform();
    std::array<double, 16> m{};
    for (int i = 0, seen = 0; i < steps->getNumTransforms(); ++i) {
        auto matrix = OCIO::DynamicPtrCast<const OCIO::MatrixTransform>(steps->getTransform(i));
        // The counter moves on only when the step is a matrix, since the left side of && is tested
        // first, so index 0 means the first matrix even if other kinds of step precede it.
        if (matrix && seen++ == index) {
            matrix->getMatrix(m.data());
            return m;
        }
    }
    // A missing matrix is recorded without stopping the test; the caller then goes on to compare
    // against the zeros returned here.
    ADD_FAILURE() << "no matrix " << index << " in " << style;
    return m;
}

// Compares the upper-left 3x3 block only. theirs is stored row by row with four values to a row,
// so (1, 2) is element 6.
void expect_same_block(const mat4& ours, const std::array<double, 16>& theirs, double tolerance, const char* what) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(ours(r, c), theirs[4 * r + c], tolerance) << what << " (" << r << ", " << c << ")";
}

// OpenColorIO uses the D65 white (0.3127, 0.3290); the tables carry (0.31271,
// 0.32902). The derivation is compared with OpenColorIO's white to float
// rounding, the tables themselves to the size of that white's difference.
constexpr math::vector2<float> ocio_d65{0.3127f, 0.3290f};

// The row is a copy, so replacing its white at index 3 leaves the shared table as it was, while
// the primaries still come from that table.
mat4 derived_with_ocio_white(gamut::type id) {
    gamut::chromaticity_row row = gamut::chromaticities.at(id);
    row[3] = ocio_d65;
    return gamut::rgb_to_xyz_matrix(row);
}

TEST(GamutOcio, XyzToRec709MatchesTheSrgbDisplayBuiltin) {
    const auto theirs = builtin_matrix("DISPLAY - CIE-XYZ-D65_to_sRGB", 0);
    // The built-in goes from XYZ to RGB, so the derived RGB to XYZ matrix has to be inverted
    // first.
    expect_same_block(derived_with_ocio_white(gamut::rec709_gamut).inverse(), theirs, 2e-6, "XYZ to Rec.709");
    expect_same_block(gamut::cie1931_xyz_to_rgb_map.at(gamut::rec709_gamut), theirs, 3e-4, "XYZ to Rec.709 table");
}

TEST(GamutOcio, XyzToRec2020MatchesTheRec2100DisplayBuiltin) {
    const auto theirs = builtin_matrix("DISPLAY - CIE-XYZ-D65_to_REC.2100-HLG-1000nit", 0);
    expect_same_block(derived_with_ocio_white(gamut::rec2020).inverse(), theirs, 2e-6, "XYZ to BT.2020");
    expect_same_block(gamut::cie1931_xyz_to_rgb_map.at(gamut::rec2020), theirs, 3e-4, "XYZ to BT.2020 table");
}

TEST(GamutOcio, AcesToXyzD65MatchesTheUtilityBuiltins) {
    struct aces_case {
        gamut::type id;
        const char* builtin;
    };
    // The white as XYZ at Y = 1: X = 0.3127 / 0.3290 = 0.95046 and Z = 0.3583 / 0.3290 = 1.08906.
    const math::vector3<float> d65(ocio_d65.x / ocio_d65.y, 1.0f, (1.0f - ocio_d65.x - ocio_d65.y) / ocio_d65.y);
    for (const aces_case& c : {aces_case{gamut::ap1, "UTILITY - ACES-AP1_to_CIE-XYZ-D65_BFD"},
                               aces_case{gamut::type(13), "UTILITY - ACES-AP0_to_CIE-XYZ-D65_BFD"}}) {
        const mat4& to_xyz = gamut::rgb_to_cie1931_xyz_map.at(c.id);
        // The adaptation stands on the left so that it acts on XYZ, after the gamut matrix. Its
        // source is the matrix's own white, so RGB (1, 1, 1) ends at d65.
        const mat4 adapted = bradford_chromatic_adaptation_matrix(math::white_of(to_xyz), d65) * to_xyz;
        expect_same_block(adapted, builtin_matrix(c.builtin, 0), 2e-6, c.builtin);
    }
}

}  // namespace
