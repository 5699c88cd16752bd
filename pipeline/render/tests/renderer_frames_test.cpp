// What the renderer does to the pixels of a frame, on both back-ends and both
// pixel types.

#include "pipeline/render/tests/render_test_support.h"

#include "gpu/launch.h"
#include "pipeline/kernels/reference.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace render_test {
namespace {

using testdata::demo::camera;
namespace ref = VelmoraCore::kernel_reference;

// Neutral round trip through a camera's two 16,384-entry tables: decode then
// encode, each interpolating linearly between samples. Float frames come back
// within this of the input (a fifth of a 10-bit code; measured up to 1.05e-4).
constexpr float float_round_trip_tolerance = 2e-4f;
// Half frames: one stored value is within 2^-11 of its float; each pass
// stores once, and a round trip is two passes.
constexpr float half_round_trip_tolerance = 2.5e-3f;

// Code values across the range of a camera's signal, plus alpha values that
// must pass through.
std::vector<float4> code_value_frame(std::size_t width, std::size_t height, unsigned seed)
{
    // The seed makes a frame repeatable, so a test can compare several renders of one input. The
    // engine's sequence is fixed by the C++ standard but the distribution's is not, so exact pixel
    // values may differ between standard libraries.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> cv(0.02f, 0.98f);
    std::vector<float4> pixels(width * height);
    // Alpha is drawn from the same range as the colours, so a kernel that forces it to 1 or scales
    // it shows up as a difference.
    for (auto& p : pixels)
        p = {cv(rng), cv(rng), cv(rng), cv(rng)};
    return pixels;
}

// The largest absolute difference in any channel of any pixel, alpha included, so one bad value
// cannot be averaged away. The loop runs over a, so b must hold at least as many pixels. Two empty
// frames give 0.
float max_difference(const std::vector<float4>& a, const std::vector<float4>& b)
{
    float worst = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        worst = std::max({worst, std::fabs(a[i].x - b[i].x), std::fabs(a[i].y - b[i].y), std::fabs(a[i].z - b[i].z),
                          std::fabs(a[i].w - b[i].w)});
    }
    return worst;
}

// --- typed over back-end and pixel type ---

template <typename Api, typename Pixel>
struct variant_of {
    using api = Api;
    using pixel = Pixel;
    static constexpr bool is_half = std::is_same_v<Pixel, half4>;
};

// Fixture for the float-frame tests, built once per pair of back-end and pixel type. Tests hand
// over float4 pixels and get float4 pixels back whatever the frame stores, so one set of
// comparisons serves all four variants.
template <typename V>
class RendererFrames : public ::testing::Test {
protected:
    using api = typename V::api;
    using pixel = typename V::pixel;
    static constexpr float round_trip_tolerance = V::is_half ? half_round_trip_tolerance : float_round_trip_tolerance;

    std::vector<float4> render(const std::vector<float4>& pixels, std::size_t width, std::size_t height,
                               const test_store<api>& s, const RenderParameters& parameters)
    {
        // Each call uploads a new frame, so no render starts from the output of an earlier one,
        // and the caller's pixels stay unchanged for the comparison.
        const auto frame = upload_frame<api, pixel>(width, height, pixels);
        render_now<api>(frame, s.store(), parameters);
        return download_frame<api, pixel>(frame);
    }

    // The input as the frame holds it before any kernel runs.
    std::vector<float4> stored(const std::vector<float4>& pixels)
    {
        // For half frames each value is rounded to half and widened again; for float frames the
        // copy is returned as it is. Tests compare against this result, so the rounding of the
        // input itself is not counted as an error of the renderer. A value that is already a half
        // survives another conversion unchanged, which is what lets the untouched-frame test ask
        // for exact equality.
        std::vector<float4> out = pixels;
        if constexpr (V::is_half)
            for (auto& p : out)
                p = to_float4(to_half4(p));
        return out;
    }
};

using frame_variants = ::testing::Types<variant_of<gpu::opencl, float4>, variant_of<gpu::opencl, half4>,
                                        variant_of<gpu::metal, float4>, variant_of<gpu::metal, half4>>;

struct variant_names {
    template <typename V>
    static std::string GetName(int)
    {
        // The suffix GoogleTest appends to the suite name, for example "MetalHalf" or
        // "OpenCLFloat". The four results must differ, or a failure could not be traced to its
        // variant.
        return std::string(std::is_same_v<typename V::api, gpu::metal> ? "Metal" : "OpenCL") +
               (V::is_half ? "Half" : "Float");
    }
};

TYPED_TEST_SUITE(RendererFrames, frame_variants, variant_names);

// Exposure and saturation are set well away from neutral, so any stage that ran would move the
// pixels. The comparison is exact, so even a decode and encode that cancel each other out would
// fail it.
TYPED_TEST(RendererFrames, StoreWithoutSourcePackLeavesTheFrameUntouched)
{
    using api = typename TestFixture::api;
    test_store<api> s;
    const auto pixels = this->stored(code_value_frame(7, 3, 1));
    RenderParameters p = neutral_parameters(camera::sony_slog3, camera::arri_logc3);
    p.exposure = 1.0f;
    p.saturation = 2.0f;
    const auto out = this->render(pixels, 7, 3, s, p);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        ASSERT_EQ(out[i], pixels[i]) << "pixel " << i;
}

TYPED_TEST(RendererFrames, NeutralSettingsGiveBackTheInput)
{
    using api = typename TestFixture::api;
    // Passing the pixels through stored() first means the tolerance has to cover only what the
    // render adds.
    const auto pixels = this->stored(code_value_frame(16, 8, 2));
    for (const camera c : {camera::sony_slog3, camera::arri_logc3, camera::red_log3g10}) {
        SCOPED_TRACE(testdata::demo::describe(c).model);
        {
            // Source camera alone: decode and encode.
            test_store<api> s;
            // The first argument picks the source side; busy_render passes false for its target
            // camera.
            s.add_camera(true, demo_pack(c));
            const auto out = this->render(pixels, 16, 8, s, neutral_parameters(c, c));
            EXPECT_LE(max_difference(out, pixels), TestFixture::round_trip_tolerance);
        }
        {
            // One camera as source and target under sensor match: no LUT.
            test_store<api> s;
            s.add_same_camera(demo_pack(c));
            const auto out = this->render(pixels, 16, 8, s, neutral_parameters(c, c));
            EXPECT_LE(max_difference(out, pixels), TestFixture::round_trip_tolerance);
        }
    }
}

// One stop more light doubles scene-linear values: the result is the
// published S-Log3 curve's encode of twice its decode.
TYPED_TEST(RendererFrames, ExposureScalesSceneLight)
{
    using api = typename TestFixture::api;
    test_store<api> s;
    s.add_camera(true, demo_pack(camera::sony_slog3));
    std::vector<float4> pixels;
    for (int i = 0; i < 32; ++i) {
        // Red runs from 0.1 to 0.6, green from 0.09 to 0.54 and blue from 0.11 to 0.66. The
        // channels differ in every pixel, so a swapped channel is noticed, and a stop adds only
        // about 0.08 on the logarithmic part of S-Log3, so the brightest result stays well below
        // 1.
        const float v = 0.1f + 0.5f * static_cast<float>(i) / 31.0f;
        pixels.push_back({v, v * 0.9f, v * 1.1f, 1.0f});
    }
    // Expected values are computed from the stored pixels, so half rounding of the input enters
    // both sides alike.
    pixels = this->stored(pixels);
    // The two values test a gain above 1 and one below it: 2^1 = 2 and 2^-1.5, about 0.354.
    for (const float stops : {1.0f, -1.5f}) {
        RenderParameters p = neutral_parameters(camera::sony_slog3, camera::sony_slog3);
        p.target_profile.id = 0;
        p.exposure = stops;
        const auto out = this->render(pixels, 32, 1, s, p);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // Exposure is one gain on linear light, so each channel can be predicted from its own
            // input alone. For example, a code of 0.4106 decodes to 0.18, one stop makes it 0.36,
            // and that encodes to about 0.485.
            const auto expected = [&](float cv) {
                return testdata::demo::encode(camera::sony_slog3,
                                              std::exp2(stops) * testdata::demo::decode(camera::sony_slog3, cv));
            };
            // Curve sampling (1,024-point pack curves, 16,384-entry tables), plus half storage.
            const double tolerance = TypeParam::is_half ? 3e-3 : 2e-4;
            EXPECT_NEAR(out[i].x, expected(pixels[i].x), tolerance) << "pixel " << i << ", " << stops << " stops";
            EXPECT_NEAR(out[i].y, expected(pixels[i].y), tolerance) << "pixel " << i << ", " << stops << " stops";
            EXPECT_NEAR(out[i].z, expected(pixels[i].z), tolerance) << "pixel " << i << ", " << stops << " stops";
            // Alpha is not light, so it must come back exactly; 1.0 has an exact half
            // representation, so no tolerance is needed for either pixel type.
            EXPECT_EQ(out[i].w, pixels[i].w);
        }
    }
}

TYPED_TEST(RendererFrames, OverlayIsStampedWhenProfilesAreNotReady)
{
    using api = typename TestFixture::api;
    // The mark has 12 texels and the frame 54 pixels, so most of the frame lies outside the mark
    // and must come back unchanged.
    const std::size_t width = 9, height = 6, wm_width = 4, wm_height = 3;
    std::vector<uchar4> texels(wm_width * wm_height);
    // Red is different in each texel, so a mark that is shifted, mirrored or read with the wrong
    // row length gives wrong colours. With i at most 11, 20 * i reaches 220 and the casts lose
    // nothing. Alpha alternates between 100 and 255, which covers partial and full opacity.
    for (std::size_t i = 0; i < texels.size(); ++i)
        texels[i] = {static_cast<std::uint8_t>(20 * i), static_cast<std::uint8_t>(255 - 20 * i), 128,
                     static_cast<std::uint8_t>(i % 2 ? 255 : 100)};
    test_store<api> s;
    s.add_image(ResourceType::profile_watermark_texture, wm_width, wm_height, texels);
    const auto pixels = this->stored(code_value_frame(width, height, 3));
    for (const bool flip : {false, true}) {
        // These are default parameters and the store holds no camera pack, only the mark, so the
        // expected frame is the input with the mark blended over it.
        RenderParameters p;
        p.profiles_ready = false;
        p.flip_watermark = flip;
        const auto out = this->render(pixels, width, height, s, p);
        const auto [ox, oy] = ref::watermark_origin(width, height, wm_width, wm_height);
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < width; ++x) {
                const std::size_t i = y * width + x;
                // The position within the mark is computed in signed arithmetic. A pixel left of
                // or above the mark gets a negative coordinate and fails the range test below;
                // unsigned values would wrap to huge numbers instead.
                const long tx = static_cast<long>(x) - ox;
                long ty = static_cast<long>(y) - oy;
                ref::double4 expected{pixels[i].x, pixels[i].y, pixels[i].z, pixels[i].w};
                if (tx >= 0 && ty >= 0 && tx < static_cast<long>(wm_width) && ty < static_cast<long>(wm_height)) {
                    // The flip reverses the rows only: in a mark of height 3, row 0 reads texel
                    // row 2, row 1 stays and row 2 reads row 0. It comes after the range test, so
                    // ty is already a valid row, and columns are unaffected.
                    if (flip)
                        ty = static_cast<long>(wm_height) - 1 - ty;
                    const uchar4 t = texels[static_cast<std::size_t>(ty) * wm_width + static_cast<std::size_t>(tx)];
                    expected = ref::apply_watermark_profile(expected, {t.x, t.y, t.z, t.w}, 1.0);
                }
                // Between 0.5 and 1 neighbouring half values are 2^-11, about 0.0005, apart, so
                // the half tolerance allows roughly two steps.
                const double tolerance = TypeParam::is_half ? 1e-3 : 1e-6;
                EXPECT_NEAR(out[i].x, expected.x, tolerance) << x << "," << y << " flip " << flip;
                EXPECT_NEAR(out[i].y, expected.y, tolerance) << x << "," << y << " flip " << flip;
                EXPECT_NEAR(out[i].z, expected.z, tolerance) << x << "," << y << " flip " << flip;
                // The mark's own alpha steers the blend but must not reach the frame: the frame's
                // alpha stays exact even under the mark.
                EXPECT_EQ(out[i].w, pixels[i].w);
            }
    }
}

// --- 8-bit frames through the pixel conversions ---

template <typename Api>
class RendererEightBit : public ::testing::Test {};
using apis = ::testing::Types<gpu::opencl, gpu::metal>;
struct api_names {
    template <typename A>
    static std::string GetName(int)
    {
        return std::is_same_v<A, gpu::metal> ? "Metal" : "OpenCL";
    }
};
TYPED_TEST_SUITE(RendererEightBit, apis, api_names);

// uchar4 -> float4 -> render -> uchar4 with neutral settings returns every
// 8-bit value exactly, for every camera of the demo set.
TYPED_TEST(RendererEightBit, NeutralSettingsReturnEveryCodeExactly)
{
    using api = TypeParam;
    using objects = api_objects<api>;
    // One row is 256 pixels, so the first row holds each 8-bit code once, as a grey with equal
    // alpha. The other three rows mix random colours, which brings in channel combinations a grey
    // ramp cannot show.
    const std::size_t width = 256, height = 4;
    std::vector<uchar4> input(width * height);
    std::mt19937 rng(4);
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto v = static_cast<std::uint8_t>(i % 256);
        // The casts keep the low 8 bits of each draw. Braced initialisers are evaluated left to
        // right, so the draws reach red, green and blue in a fixed order and the input is the same
        // on each run. Alpha still steps through all 256 codes in every row.
        input[i] = i < 256 ? uchar4{v, v, v, v}
                           : uchar4{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                                    static_cast<std::uint8_t>(rng()), v};
    }
    for (const camera c : {camera::sony_slog3, camera::arri_logc3, camera::panasonic_vlog, camera::red_log3g10,
                           camera::rec709_display}) {
        SCOPED_TRACE(testdata::demo::describe(c).model);
        test_store<api> s;
        s.add_same_camera(demo_pack(c));
        // The same byte buffer is the source of the first conversion and the destination of the
        // last, so the result overwrites the input on the GPU. The comparison therefore needs the
        // host's own copy in input.
        typename objects::template buffer<uchar4> bytes(objects::owner(), width, height);
        typename objects::template buffer<float4> frame(objects::owner(), width, height);
        std::vector<uchar4> output(input.size());
        auto& queue = objects::queue();
        const auto& program = objects::program();
        const std::array<std::size_t, 2> grid{width, height};
        // The three GPU steps are the same in both branches; what differs is how the host reaches
        // the bytes. OpenCL copies through the queue, while Metal uses the buffer's contents
        // pointer and must bracket the work in an encoding scope.
        if constexpr (std::is_same_v<api, gpu::opencl>) {
            gpu::write(queue, bytes, input.data());
            gpu::execute_kernel<2>(queue, program.kernel("uchar4_to_float4"), grid, bytes, frame, width, height,
                                   bytes.pitch, frame.pitch);
            Renderer::render(queue, program, frame, s.store(), neutral_parameters(c, c));
            // The pitches follow the order of the buffers, source first, so they are swapped
            // against the first conversion.
            gpu::execute_kernel<2>(queue, program.kernel("float4_to_uchar4"), grid, frame, bytes, width, height,
                                   frame.pitch, bytes.pitch);
            gpu::read(queue, bytes, output.data());
        } else {
            std::copy(input.begin(), input.end(), bytes.contents());
            // One scope spans both conversions and the render between them, so the three steps are
            // encoded in order on the same queue. The input is copied in before it opens.
            gpu::encoding_scope<gpu::mtl_command_queue> encoding(queue);
            gpu::execute_kernel<2>(queue, program.kernel("uchar4_to_float4"), grid, bytes, frame, width, height,
                                   bytes.pitch, frame.pitch);
            Renderer::render(queue, program, frame, s.store(), neutral_parameters(c, c));
            gpu::execute_kernel<2>(queue, program.kernel("float4_to_uchar4"), grid, frame, bytes, width, height,
                                   frame.pitch, bytes.pitch);
            // The scope has to end before the host reads the contents pointer; until the encoded
            // work has run, the buffer still holds the input, and comparing that would pass
            // without testing anything.
            encoding.end();
            std::copy_n(bytes.contents(), output.size(), output.begin());
        }
        // Neighbouring 8-bit codes are 1/255, about 0.0039, apart, while the float round trip is
        // held to 2e-4, about a twentieth of that. That margin is why exact equality can be asked
        // for here.
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(output[i], input[i]) << "pixel " << i;
    }
}

// --- back-ends and pixel types agree ---

// A record with nearly every stage on: timeline to camera, range conversion,
// exposure and white balance, transform to the target, all grading, the view
// LUT, HSL curves and legacy colour management out.
struct busy_render {
    RenderParameters parameters = neutral_parameters(camera::sony_slog3, camera::arri_logc3);
    // render_busy repeats the size 24 by 10 when it uploads, so the two must be changed together.
    std::vector<float4> pixels = code_value_frame(24, 10, 5);

    busy_render()
    {
        auto& p = parameters;
        p.sensor_match = false;
        p.color_space_transform = true;
        p.timeline_to_camera = true;
        p.new_color_management = true;
        p.timeline_gamut = colorscience::gamut::rec709_gamut;
        p.timeline_transfer = colorscience::gamma::rec709_gamma;
        p.target_data_range = colorscience::data_range::full;
        p.exposure = 0.7f;
        // store() supplies a fixed diagonal matrix for white balance rather than deriving one from
        // this value.
        p.temperature = 800;
        // Wheels and curves need tables as well as flags, and store() adds them as wheels_data,
        // yrgb_texture and hsl_texture. Lift, gamma, gain and the level points are plain numbers
        // set below.
        p.wheels_active = p.lift_gamma_gain_active = p.luma_curve_active = p.rgb_curves_active = true;
        p.levels_active = p.hsl_curves_active = true;
        p.lift = 0.05f;
        p.gamma = 0.1f;
        p.gain = -0.1f;
        p.black_point = 0.02f;
        p.mid_point = 0.45f;
        p.white_point = 0.95f;
        p.saturation = 1.2f;
        p.apply_output_transform = true;
        p.output_gamut = colorscience::gamut::rec709_gamut;
    }

    // Builds the same resources for either back-end from the same numbers, so a difference between
    // two renders cannot come from their inputs. The caller owns the store and has to keep it
    // alive until its render has finished.
    template <typename Api>
    std::unique_ptr<test_store<Api>> store() const
    {
        auto s = std::make_unique<test_store<Api>>();
        s->add_camera(true, demo_pack(camera::sony_slog3));
        s->add_camera(false, demo_pack(camera::arri_logc3));
        // White balance warming red and cooling blue.
        s->add_buffer(ResourceType::chromatic_adaptation_matrix,
                      matrix_rows(math::matrix4<float>::diagonal({1.05f, 1.0f, 0.93f})));
        s->add_buffer(ResourceType::wheels_data, {{1.02f, 1.0f, 0.98f, 0}, {0.01f, 0.0f, -0.01f, 0}, {0.97f, 1.0f, 1.03f, 0}});
        std::vector<float4> curves(64), hsl(64);
        for (std::size_t i = 0; i < curves.size(); ++i) {
            const float t = static_cast<float>(i) / 63.0f;
            // Four different curves that all keep 0 and 1 in place. Entry 21, where t is 1/3,
            // holds about 0.111, 0.577, 0.333 and 0.222, so using the wrong channel changes the
            // picture.
            curves[i] = {t * t, std::sqrt(t), t, 0.5f * t + 0.5f * t * t};
            hsl[i] = {0.05f * std::sin(6.28f * t), 0.03f, -0.04f * t, 1.0f};
        }
        s->add_lut_1d(ResourceType::yrgb_texture, curves);
        s->add_lut_1d(ResourceType::hsl_texture, hsl);
        // A view LUT with a gentle contrast curve.
        const std::size_t n = 9;
        std::vector<float4> view(n * n * n);
        for (std::size_t b = 0; b < n; ++b)
            for (std::size_t g = 0; g < n; ++g)
                for (std::size_t r = 0; r < n; ++r) {
                    // The curve keeps 0, 0.5 and 1 fixed, darkens below the middle and brightens
                    // above it: node 2 of 0 to 8 is x = 0.25 and gives 0.156, node 6 is x = 0.75
                    // and gives 0.844.
                    auto f = [&](std::size_t k) {
                        const float x = static_cast<float>(k) / static_cast<float>(n - 1);
                        return x * x * (3.0f - 2.0f * x);
                    };
                    // Red varies fastest: node r = 1, g = 2, b = 3 is stored at (3 * 9 + 2) * 9 +
                    // 1 = 262.
                    view[(b * n + g) * n + r] = {f(r), f(g), f(b), 1.0f};
                }
        s->add_lut_3d(ResourceType::view_lut_texture, n, view);
        return s;
    }
};

// The back-end is a run-time flag so that tests can loop over it, but each back-end has its own
// store and frame types, hence two branches with the same steps. The store is local to the call
// and outlives the render and the download.
template <typename Pixel>
std::vector<float4> render_busy(bool metal, const busy_render& busy)
{
    if (metal) {
        const auto s = busy.store<gpu::metal>();
        const auto frame = upload_frame<gpu::metal, Pixel>(24, 10, busy.pixels);
        render_now<gpu::metal>(frame, s->store(), busy.parameters);
        return download_frame<gpu::metal, Pixel>(frame);
    }
    const auto s = busy.store<gpu::opencl>();
    const auto frame = upload_frame<gpu::opencl, Pixel>(24, 10, busy.pixels);
    render_now<gpu::opencl>(frame, s->store(), busy.parameters);
    return download_frame<gpu::opencl, Pixel>(frame);
}

TEST(RendererBackends, MetalAndOpenClGiveTheSameFrames)
{
    const busy_render busy;
    const auto opencl = render_busy<float4>(false, busy);
    const auto metal = render_busy<float4>(true, busy);
    // The same kernels on the same device: identical up to rounding.
    EXPECT_LE(max_difference(metal, opencl), 1e-6f);
    // The chain did change the frame.
    EXPECT_GT(max_difference(opencl, busy.pixels), 0.05f);

    // Half frames round their stores differently (OpenCL toward zero, Metal to
    // nearest), once for each of the chain's 17 passes.
    const auto opencl_half = render_busy<half4>(false, busy);
    const auto metal_half = render_busy<half4>(true, busy);
    // As a rough measure, losing one half step of 2^-11 in each of 17 passes adds up to about
    // 0.0083 for values below 1, just inside this bound.
    EXPECT_LE(max_difference(metal_half, opencl_half), 1e-2f);
}

TEST(RendererBackends, HalfFramesFollowTheFloatChain)
{
    const busy_render busy;
    // The OpenCL float render serves as reference for both back-ends, which is enough because the
    // test above holds the two float renders within 1e-6 of each other. That test is still needed
    // for half frames: two results each within 0.01 of this reference could lie 0.02 apart.
    const auto full = render_busy<float4>(false, busy);
    for (const bool metal : {false, true}) {
        SCOPED_TRACE(metal ? "Metal" : "OpenCL");
        EXPECT_LE(max_difference(render_busy<half4>(metal, busy), full), 1e-2f);
    }
}

}  // namespace
}  // namespace render_test
