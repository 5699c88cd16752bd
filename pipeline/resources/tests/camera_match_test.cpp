/*
 * Checks the baking of two camera LUTs into one camera-match LUT, the white-balance matrix and the
 * refusal of malformed pack LUTs. The host tests call the functions directly and compare with
 * double-precision results. The typed GPU tests run once per backend: they put packs into a
 * ResourceManager's cache, load or bake an entry, read it back and compare it, and look into the
 * caches to see the key used or that a failure left nothing behind. The last tests replace OpenCL
 * calls with counting ones, pass a program without the needed kernel, or inject a Metal error.
 */
#include "pipeline/resources/camera_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "colorscience/tables.h"
#include "colorscience/white_balance.h"
#include "pipeline/kernels/reference.h"
#include "pipeline/resources/resource_manager.h"
#include "pipeline/resources/tests/gpu_backends.h"
#include "pipeline/resources/tests/model_test_support.h"
#include "pipeline/resources/tests/resource_manager_access.h"
#include "platform/opencl_api.h"
#include "tools/demo_reference.h"
#include "tools/demo_set.h"

namespace {

using namespace VelmoraCore;
namespace demo = testdata::demo;
namespace ref = VelmoraCore::kernel_reference;

// A LUT of `size` points per axis holding f of each lattice point, red fastest.
template <typename F>
camerapack::lut lattice_lut(std::uint32_t size, F f) {
    // Red runs in the innermost loop, so the texel of (r, g, b) starts at float 4 * (r + size * g
    // + size * size * b). Size 2 gives 8 texels, 32 floats.
    camerapack::lut lut;
    lut.channels = 4;
    lut.size = size;
    // Dividing by size - 1 puts the last point exactly at 1. The size must be at least 2 for that:
    // with size 1 each coordinate would be 0 / 0.
    const double last = size - 1;
    for (std::uint32_t b = 0; b < size; ++b)
        for (std::uint32_t g = 0; g < size; ++g)
            for (std::uint32_t r = 0; r < size; ++r) {
                const std::array<double, 3> v = f(r / last, g / last, b / last);
                lut.data.insert(lut.data.end(), {static_cast<float>(v[0]), static_cast<float>(v[1]),
                                                 static_cast<float>(v[2]), 1.0f});
            }
    return lut;
}

camerapack::lut identity_lut(std::uint32_t size) {
    return lattice_lut(size, [](double r, double g, double b) { return std::array<double, 3>{r, g, b}; });
}

camerapack::pack pack_with_luts(const camerapack::lut& forward, const camerapack::lut& reverse) {
    camerapack::pack pack(0x88001);
    pack.set_forward_lut(forward);
    pack.set_reverse_lut(reverse);
    return pack;
}

// A demo camera's LUT as its pack carries it.
camerapack::lut demo_lut(std::uint32_t size, std::vector<float> values) {
    // Nothing is checked here: the values must already be four floats per point, red fastest, 4 *
    // size^3 in all.
    camerapack::lut lut;
    lut.channels = 4;
    lut.size = size;
    lut.data = std::move(values);
    return lut;
}

ref::texture lut_texture(const camerapack::lut& lut) {
    // The texture only views the LUT's floats through a span, so the LUT must outlive it and its
    // data must not be resized meanwhile.
    return ref::texture{std::span<const float>(lut.data), lut.size, lut.size, lut.size, 4};
}

// ---- host side ------------------------------------------------------------------

TEST(CameraMatchLattice, HoldsEveryLatticePointRedFastest) {
    const std::vector<gpu::float4> lattice = identity_lattice();
    // 64 points per axis: 64^3 = 262144. The index is r + 64 * g + 4096 * b, so 63 is full red,
    // 4032 = 64 * 63 is full green and 262143 is white. The last check uses three different
    // coordinates, which would expose swapped axes.
    ASSERT_EQ(lattice.size(), 262144u);
    EXPECT_EQ(lattice[0], (gpu::float4{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(lattice[63], (gpu::float4{1.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(lattice[4032], (gpu::float4{0.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(lattice[262143], (gpu::float4{1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(lattice[5 + 64 * 17 + 4096 * 40], (gpu::float4{5.0f / 63.0f, 17.0f / 63.0f, 40.0f / 63.0f, 1.0f}));
}

TEST(CameraMatchPackLut, LutsThatATextureWouldReadPastAreRefused) {
    struct Case {
        const char* what;
        std::int32_t channels;
        std::uint32_t size;
        std::size_t values;
        bool accepted;
    };
    // Size 2 needs 4 * 2^3 = 32 values; more is accepted, 31 is not. Size 2^21 is the trap: its
    // cube is 2^63, and four times that wraps to 0 in 64 bits, so a plain product would find 64
    // values enough. Size 0 passes this check; a bake with such a pack fails later, when its
    // texture is created.
    const Case cases[] = {
        {"four channels, whole data", 4, 2, 32, true},
        {"more data than needed", 4, 2, 40, true},
        {"no LUT chunk (size 0)", 0, 0, 0, true},
        {"three channels", 3, 2, 24, false},
        {"three channels with data for four", 3, 2, 32, false},
        {"one value short", 4, 2, 31, false},
        {"no data", 4, 17, 0, false},
        {"size whose cube overflows", 4, 0xFFFFFFFFu, 64, false},
        {"size 2^21", 4, 1u << 21, 64, false},
    };
    for (const Case& c : cases) {
        camerapack::lut lut;
        lut.channels = c.channels;
        lut.size = c.size;
        lut.data.assign(c.values, 0.5f);
        if (c.accepted) EXPECT_NO_THROW(check_pack_lut(lut, "forward")) << c.what;
        else EXPECT_THROW(check_pack_lut(lut, "forward"), std::invalid_argument) << c.what;
    }
}

TEST(WhiteBalanceMatrix, IsTheModelsAdaptationBetweenTheGamutsMatrices) {
    for (const auto gamut : {colorscience::gamut::type(12), colorscience::gamut::type(14),
                             colorscience::gamut::type(3), colorscience::gamut::type(15)}) {
        for (const auto& [temperature, tint] : {std::pair{1000, 0}, std::pair{-1000, 0}, std::pair{0, 50},
                                               std::pair{-300, -20}, std::pair{2500, 80}}) {
            SCOPED_TRACE("gamut " + std::to_string(gamut) + " " + std::to_string(temperature) + "K tint " +
                         std::to_string(tint));
            // The matrix takes camera RGB to XYZ, applies the white balance there and goes back to
            // RGB. Positive and negative offsets are tried, alone and together.
            const math::matrix4<float> m = chromatic_adaptation_matrix(gamut, temperature, tint);

            // The same product formed here in double from the colour-science model.
            colorscience::white_balance_model model(gamut);
            model.set_kelvin(static_cast<float>(temperature));
            model.set_tint(static_cast<float>(tint));
            const math::matrix4<float> w = model.white_balance_matrix();
            const auto& to_xyz = colorscience::gamut::rgb_to_cie1931_xyz_map.at(gamut);
            const auto& to_rgb = colorscience::gamut::cie1931_xyz_to_rgb_map.at(gamut);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) {
                    // Entry (r, c) of to_rgb * w * to_xyz, written as one double sum over both
                    // inner indices. Only the factors are floats, so the 2e-6 tolerance is left
                    // for the rounding of the function under test.
                    double sum = 0;
                    for (int i = 0; i < 4; ++i)
                        for (int j = 0; j < 4; ++j)
                            sum += double(to_rgb(r, i)) * double(w(i, j)) * double(to_xyz(j, c));
                    EXPECT_NEAR(m(r, c), sum, 2e-6) << r << "," << c;
                }

            // Camera RGB of the white the model adapts from becomes RGB white.
            const math::vector2<float> used = model.steps().used;
            // Turns the chromaticity x, y into XYZ with Y = 1: X = x / y and Z = (1 - x - y) / y.
            // For example x = 0.3127, y = 0.3290 gives about 0.950, 1, 1.089.
            const math::vector3<float> shifted_xyz{used.x / used.y, 1.0f, (1.0f - used.x - used.y) / used.y};
            const math::vector3<float> out = m * (to_rgb * shifted_xyz);
            EXPECT_NEAR(out.x, 1.0f, 1e-4);
            EXPECT_NEAR(out.y, 1.0f, 1e-4);
            EXPECT_NEAR(out.z, 1.0f, 1e-4);
        }
    }
}

TEST(WhiteBalanceMatrix, NoOffsetGivesTheIdentity) {
    // Without an offset the gamut's two matrices have to cancel each other. They do so only up to
    // float rounding, hence a tolerance instead of equality.
    const math::matrix4<float> m = chromatic_adaptation_matrix(colorscience::gamut::type(12), 0, 0);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(m(r, c), r == c ? 1.0f : 0.0f, 1e-5) << r << "," << c;
}

// Against the demo set's double-precision Bradford on its own primaries.
TEST(WhiteBalanceMatrix, MatchesDirectDoublePrecisionBradford) {
    for (const std::int32_t gamut : {3, 6, 12}) {
        colorscience::white_balance_model model{colorscience::gamut::type(gamut)};
        model.set_kelvin(-800.0f);
        model.set_tint(30.0f);
        // The adapted-from white still comes from the model. This test therefore checks the matrix
        // built from that white, not how temperature and tint lead to it.
        const math::vector2<float> used = model.steps().used;
        const demo::matrix3 npm = demo::rgb_to_xyz(gamut);
        const demo::rgb white = demo::white_of(npm);
        const demo::rgb from{used.x / used.y, 1.0, (1.0 - used.x - used.y) / used.y};
        // Read from right to left: RGB to XYZ, Bradford from the shifted white to the gamut's own
        // white, XYZ back to RGB. The result is indexed row by row, as 3 * r + c.
        const demo::matrix3 want =
            demo::multiply(demo::inverse(npm), demo::multiply(demo::bradford(from, white), npm));
        const math::matrix4<float> m = chromatic_adaptation_matrix(colorscience::gamut::type(gamut), -800, 30);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(m(r, c), want[3 * r + c], 2e-4) << gamut << " " << r << "," << c;
    }
}

TEST(WhiteBalanceMatrix, GamutWithoutMatricesIsRefused) {
    for (const int gamut : {0, 28, 31, -1}) {
        EXPECT_FALSE(has_gamut_matrices(colorscience::gamut::type(gamut)));
        EXPECT_THROW(chromatic_adaptation_matrix(colorscience::gamut::type(gamut), 500, 0), std::invalid_argument)
            << gamut;
    }
    // The opposite direction: each id in the list must have its matrices, so an id added there
    // without them fails here.
    for (const auto gamut : colorscience::gamut::ids) EXPECT_TRUE(has_gamut_matrices(gamut)) << gamut;
}

// ---- GPU ------------------------------------------------------------------------------

template <typename Backend>
class CameraMatchGpu : public velmora_test::RigTest<Backend> {
protected:
    // Both packs must have been added under these ids before, unless the bake is already cached.
    // The inherited members need this-> because the base class depends on the template parameter.
    Resource<Lut3dHolder>& bake(int source, int target) {
        return this->manager_.load_velmora_texture(this->gpu_key_, this->rig_.queue, this->rig_.program, source, target);
    }
    std::vector<gpu::float4> texels(const Resource<Lut3dHolder>& entry) {
        return velmora_test::read_back<Backend>(this->queue(), entry.value);
    }
};

using Backends = ::testing::Types<velmora_test::OpenClBackend, velmora_test::MetalBackend>;
// Each TYPED_TEST below runs once for OpenCL and once for Metal, with TypeParam naming the
// backend.
TYPED_TEST_SUITE(CameraMatchGpu, Backends);

TYPED_TEST(CameraMatchGpu, WhiteBalanceBufferHoldsTheMatrixRows) {
    const auto gamut = colorscience::gamut::type(12);
    Resource<BufferFloat4Holder>& entry =
        this->manager_.load_chromatic_adaptation_matrix(this->gpu_key_, this->queue(), gamut, 1000, -7);
    // The key joins the GPU key, the gamut, the temperature and the tint, sign included. Comparing
    // addresses shows that the caller gets the cached entry itself and not a copy.
    EXPECT_EQ(&manager_caches(this->manager_).buffers_float4.at("GPU_ID_555_CA_12_1000_-7"), &entry);
    // Loading takes no lease: the count stays 0 until someone leases the entry.
    EXPECT_EQ(entry.ref_count, 0);
    EXPECT_EQ(entry.expiry_seconds, 1);
    const std::vector<gpu::float4> rows = velmora_test::read_back<TypeParam>(this->queue(), entry.value);
    // Four rows of four floats are the 64 bytes compared below. This has to be an ASSERT, since
    // memcmp would read past a shorter result.
    ASSERT_EQ(rows.size(), 4u);
    const math::matrix4<float> m = chromatic_adaptation_matrix(gamut, 1000, -7);
    // Compared byte for byte: the upload must neither convert nor reorder the matrix's floats.
    EXPECT_EQ(std::memcmp(rows.data(), m.data(), 64), 0);
    EXPECT_NEAR(rows[0].x, 1.02, 0.02) << "warmer: red up";
}

TYPED_TEST(CameraMatchGpu, SameWhiteBalanceReusesTheEntryAndAnotherTintMakesANewOne) {
    const auto gamut = colorscience::gamut::type(14);
    auto& first = this->manager_.load_chromatic_adaptation_matrix(this->gpu_key_, this->queue(), gamut, 0, 3);
    // Copied before the second load. Both references name the same entry, so a buffer rebuilt in
    // place would change the handle seen through either; only this copy would reveal it.
    const auto handle = std::get<TypeParam::alternative>(first.value).handle;
    auto& again = this->manager_.load_chromatic_adaptation_matrix(this->gpu_key_, this->queue(), gamut, 0, 3);
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(std::get<TypeParam::alternative>(again.value).handle, handle);
    EXPECT_EQ(manager_caches(this->manager_).buffers_float4.size(), 1u);
    // One step of tint is enough for a new key, and the first entry has to stay beside the new
    // one.
    auto& other = this->manager_.load_chromatic_adaptation_matrix(this->gpu_key_, this->queue(), gamut, 0, 4);
    EXPECT_NE(&other, &first);
    EXPECT_EQ(manager_caches(this->manager_).buffers_float4.size(), 2u);
    EXPECT_EQ(manager_caches(this->manager_).buffers_float4.count("GPU_ID_555_CA_14_0_4"), 1u);
}

TYPED_TEST(CameraMatchGpu, GamutWithoutMatricesIsRefusedAndNothingIsCached) {
    for (const int gamut : {0, 28}) {
        // A try block instead of EXPECT_THROW, because the message is checked too. FAIL returns
        // from the test and throws nothing, so the handler cannot swallow it.
        try {
            this->manager_.load_chromatic_adaptation_matrix(this->gpu_key_, this->queue(),
                                                            colorscience::gamut::type(gamut), 500, 0);
            FAIL() << "no exception for gamut " << gamut;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "No colour matrices for gamut " + std::to_string(gamut) + ": white balance is not possible.");
        }
    }
    EXPECT_TRUE(manager_caches(this->manager_).buffers_float4.empty());
}

TYPED_TEST(CameraMatchGpu, IdentityLutsBakeToTheLattice) {
    // Pack 2 is the source and pack 3 the target, so the 17-point forward and the 33-point reverse
    // LUT are the ones in use. Trilinear interpolation reproduces an identity whatever the lattice
    // size, so the 64-point result must equal the lattice up to float rounding.
    this->add_pack(2, pack_with_luts(identity_lut(17), identity_lut(2)));
    this->add_pack(3, pack_with_luts(identity_lut(2), identity_lut(33)));
    Resource<Lut3dHolder>& entry = this->bake(2, 3);
    // A bake's key holds the source id before the target id, so 2 to 3 and 3 to 2 are separate
    // entries.
    EXPECT_EQ(&manager_caches(this->manager_).luts_3d.at("GPU_ID_555_VL_2_3"), &entry);
    EXPECT_EQ(entry.ref_count, 0);
    const auto& texture = std::get<TypeParam::alternative>(entry.value);
    EXPECT_EQ(texture.width, 64u);
    EXPECT_EQ(texture.height, 64u);
    EXPECT_EQ(texture.depth, 64u);

    const std::vector<gpu::float4> baked = this->texels(entry);
    const std::vector<gpu::float4> lattice = identity_lattice();
    ASSERT_EQ(baked.size(), lattice.size());
    float worst = 0.0f;
    // Collected over the whole LUT and checked once after the loop; a check per texel could print
    // 262144 failures.
    std::size_t alpha_off = 0;
    for (std::size_t n = 0; n < baked.size(); ++n) {
        worst = std::max({worst, std::abs(baked[n].x - lattice[n].x), std::abs(baked[n].y - lattice[n].y),
                          std::abs(baked[n].z - lattice[n].z)});
        if (baked[n].w != 1.0f) ++alpha_off;
    }
    EXPECT_LT(worst, 1e-5f);
    EXPECT_EQ(alpha_off, 0u);
}

// Two realistic camera pairs: the bake equals the two LUT lookups computed in
// double, and follows the direct camera-to-camera conversion in double as
// closely as the packs' two LUTs allow: on greys, and over the mid-tone
// colours whose intermediate and result lie inside the LUTs' range.
TYPED_TEST(CameraMatchGpu, BakeOfDemoCamerasMatchesTheDirectConversion) {
    struct Pair {
        demo::camera source, target;
    };
    for (const Pair pair : {Pair{demo::camera::sony_slog3, demo::camera::arri_logc3},
                            Pair{demo::camera::panasonic_vlog, demo::camera::red_log3g10}}) {
        const int source = static_cast<int>(demo::describe(pair.source).profile_id);
        const int target = static_cast<int>(demo::describe(pair.target).profile_id);
        SCOPED_TRACE(std::to_string(source) + " -> " + std::to_string(target));
        // The bake reads the source's forward and the target's reverse LUT.
        this->add_pack(source,
                       pack_with_luts(demo_lut(demo::forward_lut_size, demo::forward_lut_values(pair.source)), {}));
        this->add_pack(target,
                       pack_with_luts({}, demo_lut(demo::reverse_lut_size, demo::reverse_lut_values(pair.target))));
        const std::vector<gpu::float4> baked = this->texels(this->bake(source, target));

        // Read from the cache, so the reference uses the very floats the bake was given. The
        // textures below view these LUTs, so both packs must stay cached until the loops end.
        const camerapack::lut& forward = manager_caches(this->manager_).camera_packs.at(source).value.forward_lut();
        const camerapack::lut& reverse = manager_caches(this->manager_).camera_packs.at(target).value.reverse_lut();
        ASSERT_EQ(forward.size, demo::forward_lut_size);
        const ref::texture forward_texture = lut_texture(forward);
        const ref::texture reverse_texture = lut_texture(reverse);

        // Both ends of the range count as inside.
        const auto inside = [](const demo::rgb& v) {
            return v.r >= 0 && v.r <= 1 && v.g >= 0 && v.g <= 1 && v.b >= 0 && v.b <= 1;
        };
        double worst_lookup = 0.0, worst_grey = 0.0;
        std::vector<double> errors;
        for (std::size_t b = 0; b < 64; ++b)
            for (std::size_t g = 0; g < 64; ++g)
                for (std::size_t r = 0; r < 64; ++r) {
                    const gpu::float4& got = baked[r + 64 * g + 4096 * b];
                    const ref::double4 p{r / 63.0, g / 63.0, b / 63.0, 1.0};
                    // The same two lookups in double, forward and then reverse. Their difference
                    // from the bake is the GPU's sampling error alone; the comparison with the
                    // direct conversion further down also contains the error of the LUTs
                    // themselves.
                    const ref::double4 want =
                        ref::apply_3d_lut(ref::apply_3d_lut(p, forward_texture), reverse_texture);
                    worst_lookup = std::max({worst_lookup, std::abs(got.x - want.x), std::abs(got.y - want.y),
                                             std::abs(got.z - want.z)});
                    ASSERT_EQ(got.w, 1.0f);

                    // The direct conversion on every other lattice point.
                    if ((r | g | b) & 1) continue;
                    // Only points whose three indices are all even arrive here: 32^3 = 32768 of
                    // the 262144.
                    const demo::rgb direct = demo::convert(pair.source, pair.target, {p.x, p.y, p.z});
                    const double error =
                        std::max({std::abs(got.x - direct.r), std::abs(got.y - direct.g), std::abs(got.z - direct.b)});
                    // The intermediate is tested as well as the result, since a colour can leave
                    // the LUTs' range halfway and come back inside it at the end.
                    if (!inside(direct) || !inside(demo::to_intermediate(pair.source, {p.x, p.y, p.z}))) continue;
                    if (r == g && g == b) worst_grey = std::max(worst_grey, error);
                    // Keeps mid-tones of low saturation. Point (10, 20, 26) is about (0.159,
                    // 0.317, 0.413): its lowest value is above 0.15 and its spread is 0.254, so it
                    // counts. Black is too dark and enters through the greys only.
                    const double lo = std::min({p.x, p.y, p.z}), hi = std::max({p.x, p.y, p.z});
                    if (lo >= 0.15 && hi <= 0.85 && hi - lo <= 0.3) errors.push_back(error);
                }
        std::printf("lookups %.2e greys %.2e\n", worst_lookup, worst_grey);
        EXPECT_LT(worst_lookup, 5e-5) << "two trilinear lookups";
        EXPECT_LT(worst_grey, 3e-4) << "greys";
        // Stops the test when too few colours are left for the percentiles to mean anything, and
        // keeps the indexing below off an empty vector.
        ASSERT_GT(errors.size(), 2000u);
        std::sort(errors.begin(), errors.end());
        EXPECT_LT(errors[errors.size() / 2], 1e-3) << "median";
        // The product comes first: of 3000 sorted errors this takes number 2700, whereas 9 / 10 on
        // its own would be 0 in integers.
        EXPECT_LT(errors[errors.size() * 9 / 10], 5e-3) << "90th percentile";
    }
}

TYPED_TEST(CameraMatchGpu, CachedBakeIsReturnedUnchanged) {
    // One pack serves as source and target here, giving the bake its forward and its reverse LUT.
    this->add_pack(2, pack_with_luts(identity_lut(2), identity_lut(2)));
    Resource<Lut3dHolder>& first = this->bake(2, 2);
    const auto handle = std::get<TypeParam::alternative>(first.value).handle;
    // The cache hit does not look at the packs at all.
    manager_caches(this->manager_).camera_packs.clear();
    // With the packs gone, a second bake would have to throw std::out_of_range, so a normal return
    // proves that the cache is asked first.
    Resource<Lut3dHolder>& second = this->bake(2, 2);
    EXPECT_EQ(&second, &first);
    EXPECT_EQ(std::get<TypeParam::alternative>(second.value).handle, handle);
    EXPECT_EQ(manager_caches(this->manager_).luts_3d.size(), 1u);
    EXPECT_EQ(manager_caches(this->manager_).luts_3d.count("GPU_ID_555_VL_2_2"), 1u);
}

TYPED_TEST(CameraMatchGpu, PackWithoutLutsFailsWithTheTextureErrorAndCachesNothing) {
    this->add_pack(2, pack_with_luts(identity_lut(2), identity_lut(2)));
    this->add_pack(3, camerapack::pack(0x88001));
    // Both orders are tried: the pack without LUTs lacks the forward LUT as a source and the
    // reverse LUT as a target.
    for (const auto& [source, target] : {std::pair{3, 2}, std::pair{2, 3}}) {
        try {
            this->bake(source, target);
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            // rfind with position 0 tests for a prefix. For OpenCL only the fixed start of the
            // message is compared; the Metal text has to match in full.
            if constexpr (TypeParam::is_opencl) EXPECT_EQ(text.rfind("clCreateImage failed! ", 0), 0u) << text;
            else EXPECT_EQ(text, "Failed to create Metal texture: newTextureWithDescriptor failed!");
        }
    }
    EXPECT_TRUE(manager_caches(this->manager_).luts_3d.empty());
}

TYPED_TEST(CameraMatchGpu, LutWithThreeChannelsOrShortDataIsRefusedWithAnError) {
    camerapack::lut three = identity_lut(2);
    three.channels = 3;
    camerapack::lut short_data = identity_lut(5);
    // Size 5 needs 4 * 125 = 500 values; dropping one leaves the 499 that the message below
    // reports.
    short_data.data.resize(short_data.data.size() - 1);
    this->add_pack(2, pack_with_luts(three, identity_lut(2)));
    this->add_pack(3, pack_with_luts(identity_lut(2), short_data));
    try {
        // Both LUTs of this pair are bad, and the forward one is named: it is checked before the
        // reverse one.
        this->bake(2, 3);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Camera pack forward LUT has 3 channels; 4 are needed.");
    }
    try {
        // Pack 3's own forward LUT is valid, so this bake gets as far as the check of its short
        // reverse LUT.
        this->bake(3, 3);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Camera pack reverse LUT holds 499 values, fewer than 4 * 5^3.");
    }
    EXPECT_TRUE(manager_caches(this->manager_).luts_3d.empty());
}

TYPED_TEST(CameraMatchGpu, ProfileWithoutCachedPackThrowsOutOfRange) {
    this->add_pack(2, pack_with_luts(identity_lut(2), identity_lut(2)));
    // Id 9 has no pack. It is tried in both places, so a missing source and a missing target must
    // each be reported.
    for (const auto& [source, target] : {std::pair{2, 9}, std::pair{9, 2}}) {
        try {
            this->bake(source, target);
            FAIL() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()).rfind("unordered_map::at", 0), 0u) << e.what();
        }
    }
    EXPECT_TRUE(manager_caches(this->manager_).luts_3d.empty());
}

// OpenCL: counted calls show what a bake makes, and that a cache hit makes nothing.
int images_created = 0, kernels_run = 0, queues_created = 0;
// This and the next two functions stand in for OpenCL entry points, so their signatures must match
// those exactly. The counters are globals because a plain function pointer carries no state.
cl_mem counting_create_buffer(cl_context c, cl_mem_flags f, size_t n, void* p, cl_int* e) {
    // Ordinary buffers pass through uncounted; the flags tell whether a texture is being made.
    if (velmora_test::is_texture(f)) ++images_created;
    // Forwards to the real function and not through the overridden table, where this function
    // would find itself and recurse without end.
    return platform::opencl::real_functions().CreateBuffer(c, f, n, p, e);
}
cl_int counting_enqueue(cl_command_queue q, cl_kernel k, cl_uint dims, const size_t* offset, const size_t* global,
                        const size_t* local, cl_uint n, const cl_event* wait, cl_event* ev) {
    ++kernels_run;
    return platform::opencl::real_functions().EnqueueNDRangeKernel(q, k, dims, offset, global, local, n, wait, ev);
}
cl_command_queue counting_create_queue(cl_context c, cl_device_id d, cl_command_queue_properties p, cl_int* e) {
    ++queues_created;
    return platform::opencl::real_functions().CreateCommandQueue(c, d, p, e);
}

TEST(CameraMatchOpenCl, BakeRunsTwoLookupsOnItsOwnQueueAndACacheHitBuildsNothing) {
    auto& rig = velmora_test::GpuRig<velmora_test::OpenClBackend>::get();
    // A manager of its own starts with empty caches, so the first call below has to bake.
    ResourceManager manager;
    manager_caches(manager).camera_packs.try_emplace(2, pack_with_luts(identity_lut(3), identity_lut(3)));
    platform::opencl::scoped_override override;
    override.table().CreateBuffer = counting_create_buffer;
    override.table().EnqueueNDRangeKernel = counting_enqueue;
    override.table().CreateCommandQueue = counting_create_queue;
    // Reset right before the measured call, so that nothing done while setting up the rig is
    // counted.
    images_created = kernels_run = queues_created = 0;
    manager.load_velmora_texture("GPU_ID_42", rig.queue, rig.program, 2, 2);
    EXPECT_EQ(images_created, 3) << "two pack LUTs and the result";
    // One run for the source's forward LUT and one for the target's reverse LUT.
    EXPECT_EQ(kernels_run, 2);
    EXPECT_EQ(queues_created, 1) << "a private queue";
    images_created = kernels_run = queues_created = 0;
    manager.load_velmora_texture("GPU_ID_42", rig.queue, rig.program, 2, 2);
    // No counter can be negative, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(images_created + kernels_run + queues_created, 0);

    // A refused LUT makes no texture at all.
    camerapack::lut three = identity_lut(2);
    three.channels = 3;
    // A new id gives a new key; under id 2 the cached bake would be returned and the bad LUT never
    // looked at.
    manager_caches(manager).camera_packs.try_emplace(4, pack_with_luts(three, three));
    images_created = 0;
    EXPECT_THROW(manager.load_velmora_texture("GPU_ID_42", rig.queue, rig.program, 4, 4), std::invalid_argument);
    EXPECT_EQ(images_created, 0);
}

TEST(CameraMatchOpenCl, ProgramWithoutTheLutKernelFailsAndCachesNothing) {
    auto& rig = velmora_test::GpuRig<velmora_test::OpenClBackend>::get();
    // Builds without error but holds only an unrelated kernel. Since the pack's LUTs are valid,
    // the missing kernel is what makes the bake fail.
    const gpu::cl_program other(rig.context, rig.device, "__kernel void unrelated(__global float* a) { a[0] = 1.0f; }\n",
                                "");
    ResourceManager manager;
    manager_caches(manager).camera_packs.try_emplace(2, pack_with_luts(identity_lut(2), identity_lut(2)));
    try {
        manager.load_velmora_texture("GPU_ID_42", rig.queue, other, 2, 2);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Kernel apply_3d_lut not found in program!");
    }
    EXPECT_TRUE(manager_caches(manager).luts_3d.empty());
}

TEST(CameraMatchMetal, FailedCommandBufferFailsTheBakeAndCachesNothing) {
    auto& rig = velmora_test::GpuRig<velmora_test::MetalBackend>::get();
    ResourceManager manager;
    manager_caches(manager).camera_packs.try_emplace(2, pack_with_luts(identity_lut(2), identity_lut(2)));
    platform::metal::inject_command_buffer_error("GPU hang");
    try {
        manager.load_velmora_texture("GPU_ID_42", rig.queue, rig.program, 2, 2);
        // Needed before FAIL, which leaves the test at once; the injected error would otherwise
        // stay set for the tests that follow. The expected path clears it after the handler.
        platform::metal::clear_injected_errors();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Metal render failed: GPU hang");
    }
    platform::metal::clear_injected_errors();
    // If the failed result had been cached, the retry below would return it as a hit instead of
    // baking again.
    EXPECT_TRUE(manager_caches(manager).luts_3d.empty());
    EXPECT_TRUE(rig.queue.command_buffers.empty()) << "the caller's queue is not used";
    // The next bake succeeds.
    EXPECT_NO_THROW(manager.load_velmora_texture("GPU_ID_42", rig.queue, rig.program, 2, 2));
}

} // namespace
