// Camera matches of the demo set against the right answers computed directly
// in double precision from the published curves and primaries.

#include "pipeline/render/tests/render_test_support.h"

#include "pipeline/kernels/reference.h"
#include "pipeline/profile.h"
#include "pipeline/resource_file.h"
#include "pipeline/resources/resource_manager.h"
#include "pipeline/resources/view_resources.h"
#include "platform/paths.h"
#include "tools/demo_population.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace render_test {
namespace {

using testdata::demo::camera;
namespace demo = testdata::demo;

// Colour-space transform: the cameras' 16,384-entry tables and one float
// matrix. Largest error measured: 1.6e-4.
constexpr double matrix_road_tolerance = 3e-4;
// Sensor match against the same packs' LUTs applied in double: the source
// pack's forward LUT, then the target pack's reverse LUT, baked onto the
// 64-point lattice and sampled there. What is left is the source camera's
// table round trip and single precision. Largest error measured: 2.6e-4.
constexpr double lut_model_tolerance = 5e-4;
// Sensor match against the direct answer: the error of sampling the packs'
// LUTs and the 64-point bake trilinearly, which the double model above
// reproduces. The Rec.709 display target's reverse LUT bends hard over
// saturated colours. The two roads differ from each other by the same amounts.
constexpr double lut_road_camera_tolerance = 8e-3;
constexpr double lut_road_display_tolerance = 0.1;
// The view LUT road against the same ".tin" LUT sampled in double (largest
// measured 2.6e-4), and against the demo set's view function, which the
// 64-point LUT samples (largest measured 0.055, RED's saturated colours).
constexpr double view_lut_model_tolerance = 5e-4;
constexpr double view_lut_tolerance = 0.07;

const camera all_cameras[] = {camera::sony_slog3, camera::arri_logc3, camera::panasonic_vlog, camera::red_log3g10,
                              camera::rec709_display};

// Colours every camera of the set holds: Rec.709 scene-linear greys and
// colours, taken into the source camera's gamut and encoded with its curve.
std::vector<demo::rgb> source_code_values(camera source)
{
    const auto rec709 = demo::rgb_to_xyz(12);
    const auto camera_npm = demo::rgb_to_xyz(demo::describe(source).gamut);
    const auto to_camera = demo::multiply(
        demo::inverse(camera_npm), demo::multiply(demo::bradford(demo::white_of(rec709), demo::white_of(camera_npm)), rec709));
    std::vector<demo::rgb> linear;
    for (const double g : {0.005, 0.02, 0.05, 0.18, 0.4, 0.85})
        linear.push_back({g, g, g});
    const double levels[] = {0.02, 0.08, 0.18, 0.4, 0.8};
    for (const double r : levels)
        for (const double g : levels)
            for (const double b : levels)
                linear.push_back({r, g, b});
    std::vector<demo::rgb> code_values;
    for (const auto& l : linear) {
        const auto c = demo::apply_matrix(to_camera, l);
        code_values.push_back({demo::encode(source, c.r), demo::encode(source, c.g), demo::encode(source, c.b)});
    }
    return code_values;
}

// The demo set installed under the fixed-path root, loaded for each render
// by the resource manager's load_resources: packs read from the profiles
// folder, models built, the camera-match LUT baked and the view LUT read.
class RendererDemo : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ::setenv("VELMORA_ROOT", VELMORA_DEMO_ROOT, 1);
        manager = new ResourceManager();
    }
    static void TearDownTestSuite()
    {
        delete manager;
        manager = nullptr;
    }

    static Profile profile(camera c)
    {
        const auto& d = demo::describe(c);
        Profile p;
        p.id = demo_id(c);
        p.pack_path = make_pack_path(d.pack);
        p.view_lut_path = make_view_lut_path(velmora::platform::resources_folder(), d.delog);
        return p;
    }

    static RenderParameters parameters(camera source, std::optional<camera> target)
    {
        RenderParameters p;
        p.source_profile = profile(source);
        p.source_data_range = colorscience::data_range::type(demo::describe(source).data_range);
        if (target) {
            p.target_profile = profile(*target);
            p.target_data_range = colorscience::data_range::type(demo::describe(*target).data_range);
        }
        return p;
    }

    // Loads what the record needs through the resource manager, as a render
    // does, and renders one row of code values on OpenCL.
    static std::vector<float4> render(const RenderParameters& p, const std::vector<demo::rgb>& code_values)
    {
        std::vector<float4> pixels;
        for (const auto& c : code_values)
            pixels.push_back({static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b), 1.0f});
        auto& queue = gpu_env::get().cl_queue();
        const ScopedResourceStore store =
            manager->load_resources(7, queue, gpu_env::get().cl_program(), p, Bitmap());
        const auto frame = upload_frame<gpu::opencl, float4>(pixels.size(), 1, pixels);
        render_now<gpu::opencl>(frame, store, p);
        return download_frame<gpu::opencl, float4>(frame);
    }

    static std::vector<float4> render(camera source, camera target, bool sensor_match,
                                      const std::vector<demo::rgb>& code_values)
    {
        RenderParameters p = parameters(source, target);
        p.sensor_match = sensor_match;
        p.color_space_transform = !sensor_match;
        return render(p, code_values);
    }

    static ResourceManager* manager;
};

ResourceManager* RendererDemo::manager = nullptr;

double worst(const std::vector<float4>& out, const std::vector<demo::rgb>& expected)
{
    double w = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i)
        w = std::max({w, std::fabs(out[i].x - expected[i].r), std::fabs(out[i].y - expected[i].g),
                      std::fabs(out[i].z - expected[i].b)});
    return w;
}

namespace ref = VelmoraCore::kernel_reference;

// The camera-match LUT as the bake builds it, in double: each lattice point
// through the source's forward and the target's reverse LUT.
std::vector<float> baked_lattice(camera source, camera target)
{
    const auto forward = demo_pack(source).forward_lut();
    const auto reverse = demo_pack(target).reverse_lut();
    const ref::texture f{forward.data, forward.size, forward.size, forward.size, 4};
    const ref::texture r{reverse.data, reverse.size, reverse.size, reverse.size, 4};
    constexpr std::size_t n = 64;
    std::vector<float> lattice(n * n * n * 4);
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t g = 0; g < n; ++g)
            for (std::size_t x = 0; x < n; ++x) {
                const ref::double4 v = ref::apply_3d_lut(ref::apply_3d_lut({x / 63.0, g / 63.0, b / 63.0, 1.0}, f), r);
                float* t = &lattice[4 * ((b * n + g) * n + x)];
                t[0] = static_cast<float>(v.x);
                t[1] = static_cast<float>(v.y);
                t[2] = static_cast<float>(v.z);
                t[3] = 1.0f;
            }
    return lattice;
}

class RendererDemoPairs : public RendererDemo, public ::testing::WithParamInterface<camera> {};

TEST_P(RendererDemoPairs, ConvertsToEveryOtherCameraAsTheDirectAnswer)
{
    const camera source = GetParam();
    const auto input = source_code_values(source);
    for (const camera target : all_cameras) {
        if (source == target)
            continue;
        SCOPED_TRACE("to " + demo::describe(target).model);
        std::vector<demo::rgb> direct;
        for (const auto& c : input)
            direct.push_back(demo::convert(source, target, c));
        const auto by_lut = render(source, target, true, input);
        const auto by_matrix = render(source, target, false, input);

        EXPECT_LE(worst(by_matrix, direct), matrix_road_tolerance);

        const std::vector<float> lattice = baked_lattice(source, target);
        const ref::texture baked{lattice, 64, 64, 64, 4};
        std::vector<demo::rgb> modelled;
        for (const auto& c : input) {
            const ref::double4 v = ref::apply_3d_lut({c.r, c.g, c.b, 1.0}, baked);
            modelled.push_back({v.x, v.y, v.z});
        }
        EXPECT_LE(worst(by_lut, modelled), lut_model_tolerance);

        const double lut_tolerance =
            target == camera::rec709_display ? lut_road_display_tolerance : lut_road_camera_tolerance;
        EXPECT_LE(worst(by_lut, direct), lut_tolerance);
        std::vector<demo::rgb> matrix_answer;
        for (const auto& p : by_matrix)
            matrix_answer.push_back({p.x, p.y, p.z});
        EXPECT_LE(worst(by_lut, matrix_answer), lut_tolerance);
        for (std::size_t i = 0; i < by_lut.size(); ++i)
            ASSERT_EQ(by_lut[i].w, 1.0f);
    }
}

// Output transform under old colour management with a Rec.709 timeline: the
// neutral round trip, then the source camera's view LUT read from its ".tin"
// file.
TEST_P(RendererDemoPairs, ViewLutGivesTheCamerasDisplayPicture)
{
    const camera source = GetParam();
    const auto input = source_code_values(source);
    RenderParameters p = parameters(source, std::nullopt);
    p.apply_output_transform = true;
    p.timeline_gamut = colorscience::gamut::rec709_gamut;
    p.timeline_transfer = colorscience::gamma::rec709_gamma;
    const auto out = render(p, input);

    // The same file's LUT sampled in double.
    const auto texels = view_resources::view_lut_texels(unscrumble_data(load_file(p.source_profile.view_lut_path)));
    std::vector<float> lattice;
    for (const auto& t : texels)
        lattice.insert(lattice.end(), {t.x, t.y, t.z, t.w});
    const ref::texture view_lut{lattice, 64, 64, 64, 4};
    std::vector<demo::rgb> modelled, direct;
    for (const auto& c : input) {
        const ref::double4 v = ref::apply_3d_lut({c.r, c.g, c.b, 1.0}, view_lut);
        modelled.push_back({v.x, v.y, v.z});
        direct.push_back(demo::view(source, c));
    }
    EXPECT_LE(worst(out, modelled), view_lut_model_tolerance);
    EXPECT_LE(worst(out, direct), view_lut_tolerance);
}

// The same light recorded in a full-range and a limited-range file: the
// render's source data range says which, the camera's pack is converted to,
// and both reach the target's published grey. S-Log3 grey is code 420/1023
// in a limited-range file and (420 - 64)/876 in a full-range one; RED's
// Log3G10 grey 1/3 in a limited-range file and (1/3 - 64/1023)/(876/1023) in
// a full-range one. LogC3 EI 800 grey is 0.391007 (ARRI), S-Log3's 420/1023.
TEST_F(RendererDemo, FullAndLimitedRangeFilesOfTheSameLightReachTheSameGrey)
{
    struct grey_case {
        camera source, target;
        double limited_code, full_code, target_grey;
    };
    const double lo = 64.0 / 1023.0, sc = 876.0 / 1023.0;
    for (const grey_case c :
         {grey_case{camera::sony_slog3, camera::arri_logc3, 420.0 / 1023.0, (420.0 - 64.0) / 876.0, 0.391007},
          grey_case{camera::red_log3g10, camera::sony_slog3, 1.0 / 3.0, (1.0 / 3.0 - lo) / sc, 420.0 / 1023.0}}) {
        SCOPED_TRACE(demo::describe(c.source).model);
        for (const auto range : {colorscience::data_range::limited, colorscience::data_range::full}) {
            RenderParameters p = parameters(c.source, c.target);
            p.sensor_match = false;
            p.color_space_transform = true;
            p.source_data_range = range;
            p.target_data_range = colorscience::data_range::type(demo::describe(c.target).data_range);
            const double code = range == colorscience::data_range::full ? c.full_code : c.limited_code;
            const std::vector<float4> out = render(p, {{code, code, code}});
            EXPECT_NEAR(out[0].x, c.target_grey, 1e-4) << "range " << range;
            EXPECT_NEAR(out[0].y, c.target_grey, 1e-4) << "range " << range;
        }
    }
}

std::vector<double> errors(const std::vector<float4>& out, const std::vector<demo::rgb>& expected)
{
    std::vector<double> e;
    for (std::size_t i = 0; i < out.size(); ++i)
        e.push_back(std::max({std::fabs(out[i].x - expected[i].r), std::fabs(out[i].y - expected[i].g),
                              std::fabs(out[i].z - expected[i].b)}));
    return e;
}

struct spread {
    double p99 = 0.0, max = 0.0;
};

spread spread_of(std::vector<double> e)
{
    std::sort(e.begin(), e.end());
    return {e[e.size() * 99 / 100], e.back()};
}

template <typename Keep>
std::vector<double> only(const std::vector<double>& e, Keep keep)
{
    std::vector<double> kept;
    for (std::size_t i = 0; i < e.size(); ++i)
        if (keep(i))
            kept.push_back(e[i]);
    return kept;
}

// How far the LUT road may stray from the direct answer, against its floor,
// at the 99th percentile and at worst. The packs' reverse LUTs stop at the
// target's lowest code value where the floor runs down the target's linear toe
// to codes no camera records, so next to a gamut's edge the road errs less
// than its floor: measured 0.06 to 0.47 of it. V-Gamut lies inside
// REDWideGamutRGB, so V-Log to Log3G10 cancels no channels against each other
// and its floor is 3e-4 at worst; the reverse LUT, reading the intermediate,
// must resolve a REDWideGamutRGB channel near 0 beside channels up to 50 that
// cancel in it: measured 6.0 and 3.5 times the floor (1.0e-3 at worst).
spread allowed_over_floor(camera source, camera target)
{
    if (source == camera::panasonic_vlog && target == camera::red_log3g10)
        return {6.5, 3.8};
    return {0.6, 0.6};
}

// The twelve pairs of the four log cameras over every colour both record
// (demo::colours_inside_both, with the gamut faces and the grey axis): the
// LUT road against the direct answer, and against its floor, the direct
// conversion sampled on the bake's 64-point lattice and interpolated as the
// renderer interpolates it (demo::exact_match_lattice). The population is a
// fixed lattice: no seed. The matrix road holds 4e-5 on moderate colours and
// 8.2e-4 on all of them; on greys past the target's clip, where the target's
// curve table ends and its end rows continue it along a line, up to 3.9e-2.
TEST_F(RendererDemo, LogCameraPairsStayNearTheFloorOfTheBakeOverEveryColourBothRecord)
{
    const camera log_cameras[] = {camera::sony_slog3, camera::arri_logc3, camera::panasonic_vlog, camera::red_log3g10};
    std::printf("%-10s -> %-10s | matrix road: moderate, whole, greys | whole: LUT p99 / max   floor p99 / max  "
                "(LUT / floor) | moderate: LUT p99 / max   floor p99 / max | greys: LUT  floor | black\n",
                "source", "target");
    for (const camera source : log_cameras)
        for (const camera target : log_cameras) {
            if (source == target)
                continue;
            SCOPED_TRACE(demo::describe(source).model + " to " + demo::describe(target).model);
            std::vector<demo::rgb> input = demo::colours_inside_both(source, target, 16);
            const std::size_t grey_start = input.size();
            const std::vector<demo::rgb> grey_axis = demo::greys(source, 1000);
            input.insert(input.end(), grey_axis.begin(), grey_axis.end());

            std::vector<demo::rgb> direct, floor;
            const std::vector<float> lattice = demo::exact_match_lattice(source, target);
            const ref::texture exact_bake{lattice, 64, 64, 64, 4};
            for (const auto& c : input) {
                direct.push_back(demo::convert(source, target, c));
                const ref::double4 v = ref::apply_3d_lut({c.r, c.g, c.b, 1.0}, exact_bake);
                floor.push_back({v.x, v.y, v.z});
            }
            const std::vector<float4> lut_road = render(source, target, true, input);
            const std::vector<double> by_lut = errors(lut_road, direct);
            // Scene-linear black, the first grey, on its green channel.
            const double black_error = lut_road[grey_start].y - direct[grey_start].g;
            const std::vector<double> by_matrix = errors(render(source, target, false, input), direct);
            std::vector<double> by_floor;
            for (std::size_t i = 0; i < input.size(); ++i)
                by_floor.push_back(std::max({std::fabs(floor[i].r - direct[i].r), std::fabs(floor[i].g - direct[i].g),
                                             std::fabs(floor[i].b - direct[i].b)}));

            const spread lut = spread_of(by_lut), lut_floor = spread_of(by_floor);
            // Moderate colours of the lattices and faces; the greys run on to
            // the source's clip, past the target's.
            std::vector<bool> is_moderate(input.size(), false);
            for (std::size_t i = 0; i < grey_start; ++i)
                is_moderate[i] = demo::is_moderate(source, target, input[i]);
            const auto moderate = [&](std::size_t i) { return is_moderate[i]; };
            const spread lut_moderate = spread_of(only(by_lut, moderate));
            const spread floor_moderate = spread_of(only(by_floor, moderate));
            const std::vector<double> lut_greys(by_lut.begin() + grey_start, by_lut.end());
            const std::vector<double> floor_greys(by_floor.begin() + grey_start, by_floor.end());
            const double worst_grey = *std::max_element(lut_greys.begin(), lut_greys.end());
            const double grey_floor = *std::max_element(floor_greys.begin(), floor_greys.end());
            const double matrix_worst = *std::max_element(by_matrix.begin(), by_matrix.begin() + grey_start);
            const double matrix_greys = *std::max_element(by_matrix.begin() + grey_start, by_matrix.end());
            const spread matrix_moderate = spread_of(only(by_matrix, moderate));

            std::printf("%-10s -> %-10s | %.1e %.1e %.1e | %.2e / %.2e   %.2e / %.2e  (%.2f %.2f) | %.2e / %.2e   "
                        "%.2e / %.2e | %.2e  %.2e | %+.1e\n",
                        demo::describe(source).model.c_str(), demo::describe(target).model.c_str(),
                        matrix_moderate.max, matrix_worst, matrix_greys, lut.p99, lut.max, lut_floor.p99, lut_floor.max,
                        lut.p99 / lut_floor.p99, lut.max / lut_floor.max, lut_moderate.p99, lut_moderate.max,
                        floor_moderate.p99, floor_moderate.max, worst_grey, grey_floor, black_error);

            EXPECT_LE(matrix_moderate.max, 4e-5);
            const spread allowed = allowed_over_floor(source, target);
            EXPECT_LE(lut.p99, allowed.p99 * lut_floor.p99);
            EXPECT_LE(lut.max, allowed.max * lut_floor.max);
            EXPECT_LE(lut_moderate.p99, std::max(2e-3, 1.25 * floor_moderate.p99));
            EXPECT_LE(lut_moderate.max, std::max(5e-3, 1.25 * floor_moderate.max));
            EXPECT_LE(worst_grey, std::max(5e-4, 1.25 * grey_floor));
        }
}

INSTANTIATE_TEST_SUITE_P(Sources, RendererDemoPairs, ::testing::ValuesIn(all_cameras),
                         [](const auto& info) { return demo::describe(info.param).pack; });

}  // namespace
}  // namespace render_test
