// Runs of per-channel stages baked into one table per channel: the tables
// against the run they replace, and baked renders against the stages apart.

#include "pipeline/render/channel_tables.h"
#include "pipeline/render/device_objects.h"

#include "pipeline/kernels/reference.h"
#include "pipeline/render/tests/render_test_support.h"
#include "platform/opencl_api.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <thread>

namespace render_test {
namespace {

using testdata::demo::camera;
namespace ref = VelmoraCore::kernel_reference;

constexpr double inf = std::numeric_limits<double>::infinity();

ChannelStage gain(std::array<double, 3> g)
{
    return {[g](int c, double v) { return v * g[c]; }, inf, -inf, channel_key('G', g)};
}

ChannelStage cubic(std::array<ref::point, 3> knots)
{
    return {[knots](int, double v) { return ref::interpolate_constrained_cubic(v, knots, true); }, knots[0].x,
            knots[2].x, channel_key('C', knots)};
}

// 2 - v: a stage that turns a channel's upper end into its lower end.
ChannelStage flip()
{
    return {[](int, double v) { return 2.0 - v; }, inf, -inf, "flip"};
}

double baked_at(const ChannelTables& t, int c, double v)
{
    const ref::texture table{
        std::span<const float>(reinterpret_cast<const float*>(t.texels.data()), 4 * t.texels.size()), t.texels.size(),
        1, 1, 4};
    const ref::double4 out = ref::apply_channel_tables({v, v, v, 1.0}, t.ends, table);
    return c == 0 ? out.x : c == 1 ? out.y : out.z;
}

struct run_case {
    std::string name;
    std::vector<ChannelStage> stages;
    double high_at_least;  // the domain must reach this far up
};

// Inside the domain the tables stay within the tolerance of the run; beyond
// it they continue along the run's own straight lines, exact up to rounding.
TEST(ChannelTables, FollowTheRunInsideAndItsLinesBeyond)
{
    const std::vector<run_case> cases = {
        // A gain of 0.5 before a curve over 0..1: inputs up to 2 reach the curve.
        {"gain, curve, gain",
         {gain({0.5, 1.0, 2.0}), cubic({ref::point{0.0, 0.0}, ref::point{0.3, 0.5}, ref::point{1.0, 1.0}}),
          gain({1.1, 0.9, 1.0})},
         2.0},
        // 2 - v sends the inputs 1..2 onto the curve: the domain follows.
        {"flipped channel", {flip(), cubic({ref::point{0.0, 0.0}, ref::point{0.4, 0.7}, ref::point{1.0, 1.0}})}, 2.0},
        {"two curves", {cubic({ref::point{-0.5, -0.2}, ref::point{0.5, 0.6}, ref::point{1.0, 1.0}}),
                        cubic({ref::point{0.0, 0.1}, ref::point{0.5, 0.4}, ref::point{3.0, 1.0}})},
         1.0},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tables = bake_channel_tables(c.stages);
        ASSERT_TRUE(tables.has_value());
        EXPECT_LE(tables->worst_error, channel_table_tolerance);
        EXPECT_GE(tables->ends.high, c.high_at_least);
        EXPECT_LE(tables->ends.low, 0.0);
        for (int ch = 0; ch < 3; ++ch) {
            for (double v = -6.0; v <= 6.0; v += 1.0 / 1024.0) {
                const double want = run_channel(c.stages, ch, v);
                const bool inside = v >= tables->ends.low && v <= tables->ends.high;
                const double tolerance = inside ? channel_table_tolerance : 1e-6 * std::max(1.0, std::fabs(want));
                ASSERT_NEAR(baked_at(*tables, ch, v), want, tolerance) << "channel " << ch << " at " << v;
            }
            for (const double v : {-1e4, 1e4})
                EXPECT_NEAR(baked_at(*tables, ch, v), run_channel(c.stages, ch, v), 1e-6 * std::fabs(v));
        }
    }
}

TEST(ChannelTables, RunsTheTablesCannotFollowAreNotBaked)
{
    // A jump inside the domain: no table of straight pieces follows it.
    const ChannelStage step{[](int, double v) { return v < 0.5 ? 0.0 : 1.0; }, 0.0, 1.0, "step"};
    EXPECT_FALSE(bake_channel_tables(std::vector{step, gain({1, 1, 1})}).has_value());
    // A stage that is never a straight line has no finite domain.
    const ChannelStage everywhere{[](int, double v) { return v * v; }, -inf, inf, "square"};
    EXPECT_FALSE(bake_channel_tables(std::vector{gain({1, 1, 1}), everywhere}).has_value());
    // A coarse table misses the tolerance the fine one meets.
    const std::vector run = {gain({0.5, 1.0, 2.0}),
                             cubic({ref::point{0.0, 0.0}, ref::point{0.3, 0.5}, ref::point{1.0, 1.0}})};
    EXPECT_TRUE(bake_channel_tables(run).has_value());
    EXPECT_FALSE(bake_channel_tables(run, 16).has_value());
}

TEST(ChannelTables, SameStagesReuseTheirTables)
{
    const std::vector run = {gain({0.8, 1.0, 1.2}),
                             cubic({ref::point{0.0, 0.0}, ref::point{0.3, 0.4}, ref::point{1.0, 1.0}})};
    const auto first = baked_channel_tables(run);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(baked_channel_tables(run), first);
    const std::vector other = {gain({0.8, 1.0, 1.25}), run[1]};
    const auto changed = baked_channel_tables(other);
    ASSERT_NE(changed, nullptr);
    EXPECT_NE(changed, first);
    EXPECT_NE(changed->texels, first->texels);
    // Without keys nothing is reused.
    std::vector unnamed = run;
    unnamed[0].key.clear();
    EXPECT_NE(baked_channel_tables(unnamed), baked_channel_tables(unnamed));
}

// --- baked renders ---

// Sony S-Log3 to ARRI LogC3 under sensor match with a positive exposure and
// white balance, and the per-channel grading: three runs to bake.
RenderParameters grade_parameters()
{
    RenderParameters p = neutral_parameters(camera::sony_slog3, camera::arri_logc3);
    p.exposure = 0.6f;
    p.temperature = 500;
    p.wheels_active = p.lift_gamma_gain_active = p.luma_curve_active = p.rgb_curves_active = true;
    p.levels_active = true;
    p.lift = 0.05f;
    p.gamma = -0.1f;
    p.gain = 0.15f;
    p.black_point = 0.03f;
    p.mid_point = 0.48f;
    p.white_point = 0.97f;
    return p;
}

template <typename Api, typename Objects = api_objects<Api>>
std::unique_ptr<test_store<Api, Objects>> grade_store()
{
    auto s = std::make_unique<test_store<Api, Objects>>();
    s->add_camera(true, demo_pack(camera::sony_slog3));
    s->add_camera(false, demo_pack(camera::arri_logc3));
    s->add_buffer(ResourceType::chromatic_adaptation_matrix,
                  matrix_rows(math::matrix4<float>::diagonal({1.04f, 1.0f, 0.94f})));
    s->add_buffer(ResourceType::wheels_data, {{1.02f, 1.0f, 0.98f, 0}, {0.01f, 0.0f, -0.01f, 0}, {0.97f, 1.0f, 1.03f, 0}});
    // A camera match that mixes the channels a little.
    const std::size_t n = 5;
    std::vector<float4> match(n * n * n);
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t g = 0; g < n; ++g)
            for (std::size_t r = 0; r < n; ++r) {
                const float x = r / 4.0f, y = g / 4.0f, z = b / 4.0f;
                match[(b * n + g) * n + r] = {0.9f * x + 0.1f * y, 0.05f * x + 0.9f * y + 0.05f * z, 0.95f * z + 0.05f * y,
                                              1.0f};
            }
    s->add_lut_3d(ResourceType::camera_match_texture, n, match);
    s->add_lut_3d(ResourceType::view_lut_texture, n, match);
    std::vector<float4> curves(4096);
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const float t = static_cast<float>(i) / 4095.0f;
        curves[i] = {t * t * (3.0f - 2.0f * t), std::pow(t, 0.8f), 0.05f + 0.9f * t, t + 0.05f * std::sin(6.2832f * t)};
    }
    s->add_lut_1d(ResourceType::yrgb_texture, curves);
    return s;
}

// Code values over the camera's range and beyond it on both sides, each
// channel on its own, then mixed pixels.
std::vector<float4> edge_frame()
{
    std::vector<float4> pixels;
    for (float v = -0.3f; v <= 1.6f; v += 1.0f / 512.0f)
        pixels.push_back({v, 1.3f - v, 0.5f * v + 0.1f, 1.0f});
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> cv(-0.2f, 1.4f);
    while (pixels.size() % 64 != 0 || pixels.size() < 2048)
        pixels.push_back({cv(rng), cv(rng), cv(rng), 1.0f});
    return pixels;
}

template <typename Api>
std::vector<float4> render_grade(const std::vector<float4>& pixels, const PlanOptions& options)
{
    const auto s = grade_store<Api>();
    const auto frame = upload_frame<Api, float4>(64, pixels.size() / 64, pixels);
    render_now<Api>(frame, s->store(), grade_parameters(), options);
    return download_frame<Api, float4>(frame);
}

// The stages apart, in float on the device, differ from the baked tables by
// the tables' own error against the double-precision run (within
// channel_table_tolerance) plus the float arithmetic of the stages apart;
// measured 2e-6 on this frame.
constexpr double baked_render_tolerance = 1e-4;

TEST(RendererBakedRuns, BakedRendersFollowTheStagesApart)
{
    const auto pixels = edge_frame();
    const auto apart = render_grade<gpu::opencl>(pixels, PlanOptions{.bake_channel_runs = false});
    const auto baked = render_grade<gpu::opencl>(pixels, PlanOptions{});
    ASSERT_EQ(apart.size(), baked.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < apart.size(); ++i) {
        for (const auto& [a, b] : {std::pair{apart[i].x, baked[i].x}, std::pair{apart[i].y, baked[i].y},
                                   std::pair{apart[i].z, baked[i].z}}) {
            const double scale = std::max(1.0, std::fabs(static_cast<double>(a)));
            worst = std::max(worst, std::fabs(static_cast<double>(a) - b) / scale);
        }
        ASSERT_EQ(apart[i].w, baked[i].w);
    }
    EXPECT_LE(worst, baked_render_tolerance);
    RecordProperty("worst_difference", std::to_string(worst));
    // The grade did change the frame.
    double moved = 0.0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        moved = std::max(moved, static_cast<double>(std::fabs(baked[i].x - pixels[i].x)));
    EXPECT_GT(moved, 0.05);
}

TEST(RendererBakedRuns, MetalAndOpenClBakeTheSameFrames)
{
    const auto pixels = edge_frame();
    EXPECT_EQ(render_grade<gpu::metal>(pixels, PlanOptions{}), render_grade<gpu::opencl>(pixels, PlanOptions{}));
}

TEST(RendererBakedRuns, EachPerChannelRunBecomesOneLaunch)
{
    const auto s = grade_store<gpu::metal>();
    const auto frame = upload_frame<gpu::metal, float4>(4, 2, std::vector<float4>(8));
    const auto launches = record_render(frame, s->store(), grade_parameters(), PlanOptions{.fuse_tables_with_luts = false});
    EXPECT_EQ(kernel_names(launches),
              (std::vector<std::string>{"apply_channel_tables", "apply_3d_lut", "apply_channel_tables",
                                        "apply_color_wheels_log", "apply_channel_tables"}));
    for (const auto& l : launches) {
        if (l.kernel == "apply_channel_tables") {
            EXPECT_EQ(l.scalar_uint("size"), channel_table_size);
        }
    }

    // A lone per-channel stage between stages that mix the channels is
    // launched as it is.
    auto p = grade_parameters();
    p.exposure = 0.0f;
    p.temperature = 0;
    p.lift_gamma_gain_active = p.luma_curve_active = p.rgb_curves_active = false;
    p.saturation = 1.3f;
    EXPECT_EQ(kernel_names(record_render(frame, s->store(), p)),
              (std::vector<std::string>{"apply_3d_lut", "apply_color_wheels_log", "apply_levels", "apply_saturation"}));
}

// --- baked runs fused with a 3-D LUT ---

// The launches of a plan, with the labels of what each holds.
std::vector<std::string> plan_labels(const RenderPlan& plan)
{
    std::vector<std::string> labels;
    for (const RenderStep& step : plan.steps) {
        std::string label = step.kernel + ":";
        for (const std::string& part : step.parts)
            label += " [" + part + "]";
        labels.push_back(label);
    }
    return labels;
}

// A baked run joins a 3-D LUT's launch exactly when it is the launch right
// before or right after the LUT, saturation when it is right before the LUT,
// and a run right before that saturation too; a run between two LUTs joins
// the first.
TEST(RendererFusedRuns, ARunJoinsTheLutItSitsNextTo)
{
    const auto s = grade_store<gpu::metal>();
    const auto frame = upload_frame<gpu::metal, float4>(4, 2, std::vector<float4>(8));
    auto& queue = gpu_env::get().mtl_queue();
    const auto& program = gpu_env::get().mtl_program();
    const std::string both = "apply_3d_lut_tables: [decode source + white balance + encode source] [camera match LUT] "
                             "[decode target + exposure + encode target]";
    const std::string lgg_to_levels = "lift/gamma/gain + luma curve + RGB curves + levels";
    struct fusion_case {
        const char* name;
        std::function<void(RenderParameters&)> set;
        std::vector<std::string> launches;
    };
    const std::vector<fusion_case> cases = {
        {"runs on both sides", [](RenderParameters&) {},
         {both, "apply_color_wheels_log:", "apply_channel_tables:"}},
        {"a run after only (no white balance: decode and encode source cancel)",
         [](RenderParameters& p) { p.temperature = 0; },
         {"apply_3d_lut_tables: [camera match LUT] [decode target + exposure + encode target]",
          "apply_color_wheels_log:", "apply_channel_tables:"}},
        {"a run before only (no positive exposure)", [](RenderParameters& p) { p.exposure = 0.0f; },
         {"apply_3d_lut_tables: [decode source + white balance + encode source] [camera match LUT]",
          "apply_color_wheels_log:", "apply_channel_tables:"}},
        {"no run next to the LUT",
         [](RenderParameters& p) {
             p.exposure = 0.0f;
             p.temperature = 0;
         },
         {"apply_3d_lut:", "apply_color_wheels_log:", "apply_channel_tables:"}},
        {"a lone per-channel stage is no run",
         [](RenderParameters& p) {
             p.exposure = 0.0f;
             p.temperature = 0;
             p.wheels_active = p.lift_gamma_gain_active = p.luma_curve_active = p.rgb_curves_active = false;
         },
         {"apply_3d_lut:", "apply_levels:"}},
        {"the grading run before the view LUT",
         [](RenderParameters& p) { p.apply_output_transform = true; },
         {both, "apply_color_wheels_log:", "apply_3d_lut_tables: [" + lgg_to_levels + "] [view LUT]"}},
        {"saturation between the grading run and the view LUT",
         [](RenderParameters& p) {
             p.apply_output_transform = true;
             p.saturation = 1.2f;
         },
         {both, "apply_color_wheels_log:", "apply_3d_lut_tables: [" + lgg_to_levels + "] [saturation] [view LUT]"}},
        {"saturation alone before the view LUT",
         [](RenderParameters& p) {
             p.apply_output_transform = true;
             p.saturation = 1.2f;
             p.lift_gamma_gain_active = p.luma_curve_active = p.rgb_curves_active = false;
         },
         {both, "apply_color_wheels_log:", "apply_levels:", "apply_3d_lut_tables: [saturation] [view LUT]"}},
        {"saturation without a LUT after it",
         [](RenderParameters& p) { p.saturation = 1.2f; },
         {both, "apply_color_wheels_log:", "apply_channel_tables:", "apply_saturation:"}},
        {"a run between two LUTs joins the first",
         [](RenderParameters& p) {
             p.apply_output_transform = true;
             p.wheels_active = false;
             p.exposure = 0.0f;
         },
         {"apply_3d_lut_tables: [decode source + white balance + encode source] [camera match LUT] [" + lgg_to_levels +
              "]",
          "apply_3d_lut:"}},
    };
    for (const fusion_case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderParameters p = grade_parameters();
        c.set(p);
        EXPECT_EQ(plan_labels(Renderer::plan(queue, program, frame, s->store(), p)), c.launches);
        // Unfused, every LUT launches alone; with nothing baked, nothing fuses.
        for (const PlanOptions options : {PlanOptions{.fuse_tables_with_luts = false}, PlanOptions{.bake_channel_runs = false}})
            for (const RenderStep& step : Renderer::plan(queue, program, frame, s->store(), p, options).steps)
                EXPECT_NE(step.kernel, "apply_3d_lut_tables");
    }
}

// The fused launch's arguments: the runs laid out as the kernel reads them,
// the LUT of the step it replaces.
TEST(RendererFusedRuns, TheFusedLaunchCarriesBothRunsAndTheLut)
{
    const auto s = grade_store<gpu::metal>();
    const auto frame = upload_frame<gpu::metal, float4>(4, 2, std::vector<float4>(8));
    const auto apart = record_render(frame, s->store(), grade_parameters(), PlanOptions{.fuse_tables_with_luts = false});
    const auto fused = record_render(frame, s->store(), grade_parameters());
    ASSERT_EQ(kernel_names(apart).at(1), "apply_3d_lut");
    ASSERT_EQ(kernel_names(fused).at(0), "apply_3d_lut_tables");
    const recorded_launch& f = fused[0];
    EXPECT_TRUE(f.flag("before"));
    EXPECT_FALSE(f.flag("saturate_first"));
    EXPECT_TRUE(f.flag("after"));
    EXPECT_EQ(f.scalar_uint("size"), apart[1].scalar_uint("size"));
    EXPECT_EQ(f.texture, apart[1].texture);
    const std::vector<float4>& runs = f.buffers.at("tables");
    const std::uint32_t after_at = f.scalar_uint("after_at");
    ASSERT_EQ(after_at, 6 + channel_table_size);
    ASSERT_EQ(runs.size(), 2 * after_at);
    // Each run: (low, high), the four rows of ends, the texel count, the texels, as apply_channel_tables takes them.
    for (const auto& [at, tables] : {std::pair{std::size_t(0), &apart[0]}, std::pair{std::size_t(after_at), &apart[2]}}) {
        EXPECT_EQ(runs[at].x, tables->scalar_float("low"));
        EXPECT_EQ(runs[at].y, tables->scalar_float("high"));
        for (const auto& [row, name] : {std::pair{1, "low_value"}, std::pair{2, "low_slope"}, std::pair{3, "high_value"},
                                        std::pair{4, "high_slope"}}) {
            const float4 want = tables->vector(name);
            EXPECT_EQ((std::array{runs[at + row].x, runs[at + row].y, runs[at + row].z}),
                      (std::array{want.x, want.y, want.z}))
                << name;
        }
        std::uint32_t count;
        std::memcpy(&count, &runs[at + 5], 4);
        EXPECT_EQ(count, tables->scalar_uint("size"));
    }

    // Saturation before the view LUT: its value, the grading run before it.
    RenderParameters p = grade_parameters();
    p.apply_output_transform = true;
    p.saturation = 1.3f;
    const auto with_saturation = record_render(frame, s->store(), p);
    ASSERT_EQ(kernel_names(with_saturation).back(), "apply_3d_lut_tables");
    const recorded_launch& v = with_saturation.back();
    EXPECT_TRUE(v.flag("before"));
    EXPECT_TRUE(v.flag("saturate_first"));
    EXPECT_EQ(v.scalar_float("saturation"), 1.3f);
    EXPECT_FALSE(v.flag("after"));
    EXPECT_EQ(v.buffers.at("tables").size(), v.scalar_uint("after_at"));
}

// Fused renders give the unfused frames bit for bit on float frames of a
// width that leaves partial groups, on both back-ends; half frames round once
// instead of after each launch.
template <typename Api, typename Pixel>
std::vector<float4> render_fusion(const std::vector<float4>& pixels, std::size_t width, const PlanOptions& options)
{
    const auto s = grade_store<Api>();
    const auto frame = upload_frame<Api, Pixel>(width, pixels.size() / width, pixels);
    RenderParameters p = grade_parameters();
    p.apply_output_transform = true;
    p.saturation = 1.25f;
    render_now<Api>(frame, s->store(), p, options);
    return download_frame<Api, Pixel>(frame);
}

template <typename Api>
void expect_fusion_exact()
{
    std::vector<float4> pixels = edge_frame();
    pixels.resize(37 * (pixels.size() / 37));
    const auto unfused = render_fusion<Api, float4>(pixels, 37, PlanOptions{.fuse_tables_with_luts = false});
    const auto fused = render_fusion<Api, float4>(pixels, 37, PlanOptions{});
    ASSERT_EQ(fused.size(), unfused.size());
    EXPECT_EQ(std::memcmp(fused.data(), unfused.data(), fused.size() * sizeof(float4)), 0);
}

TEST(RendererFusedRuns, FusedFloatFramesAreTheUnfusedOnesOnOpenCl) { expect_fusion_exact<gpu::opencl>(); }
TEST(RendererFusedRuns, FusedFloatFramesAreTheUnfusedOnesOnMetal) { expect_fusion_exact<gpu::metal>(); }

TEST(RendererFusedRuns, FusedHalfFramesRoundOnce)
{
    // Values half precision holds, so that the float render starts from the same frame.
    std::vector<float4> pixels = edge_frame();
    pixels.resize(37 * (pixels.size() / 37));
    for (float4& p : pixels)
        p = to_float4(to_half4(p));
    const auto unfused = render_fusion<gpu::opencl, half4>(pixels, 37, PlanOptions{.fuse_tables_with_luts = false});
    const auto fused = render_fusion<gpu::opencl, half4>(pixels, 37, PlanOptions{});
    const auto exact = render_fusion<gpu::opencl, float4>(pixels, 37, PlanOptions{.fuse_tables_with_luts = false});
    ASSERT_EQ(fused.size(), unfused.size());
    double fused_worst = 0.0, unfused_worst = 0.0;
    for (std::size_t i = 0; i < fused.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            const double e = (&exact[i].x)[c];
            fused_worst = std::max(fused_worst, std::fabs((&fused[i].x)[c] - e));
            unfused_worst = std::max(unfused_worst, std::fabs((&unfused[i].x)[c] - e));
        }
    RecordProperty("fused_half_worst", std::to_string(fused_worst));
    RecordProperty("unfused_half_worst", std::to_string(unfused_worst));
    EXPECT_LE(fused_worst, unfused_worst);
    EXPECT_GT(unfused_worst, 0.0);
}

// --- the host's channel order in the first and last LUT launch ---

// A render's launches as encoded, a fused LUT launch with the orders it reads
// and writes (0 RGBA, 1 ARGB, 2 BGRA).
std::vector<std::string> launches_with_orders(const std::vector<recorded_launch>& launches)
{
    std::vector<std::string> names;
    for (const recorded_launch& l : launches) {
        std::string name = l.kernel;
        if (l.kernel == "apply_3d_lut_tables")
            name += " " + std::to_string(l.scalar_uint("order_in")) + ">" + std::to_string(l.scalar_uint("order_out"));
        names.push_back(name);
    }
    return names;
}

// The camera match alone, with no run next to its LUT: one lone LUT launch.
void match_only(RenderParameters& p)
{
    p.exposure = 0.0f;
    p.temperature = 0;
    p.wheels_active = p.lift_gamma_gain_active = p.luma_curve_active = p.rgb_curves_active = p.levels_active = false;
}

// Which ends of a plan read and write the host's order, and the conversion
// passes render keeps for the others.
TEST(RendererHostOrder, AFirstOrLastLutLaunchTakesTheHostOrder)
{
    const auto s = grade_store<gpu::metal>();
    const test_store<gpu::metal> empty_store;
    const auto frame = upload_frame<gpu::metal, float4>(4, 2, std::vector<float4>(8));
    auto& queue = gpu_env::get().mtl_queue();
    const auto& program = gpu_env::get().mtl_program();
    const std::string in = "convert_float4_argb_rgba", out = "convert_float4_rgba_argb";
    const PlanOptions argb{.host_order = ChannelOrder::argb};
    struct order_case {
        const char* name;
        std::function<void(RenderParameters&)> set;
        PlanOptions options;
        bool reads, writes;
        std::vector<std::string> launches;
        const ScopedResourceStore* store = nullptr;  // the grade store unless given
    };
    const std::vector<order_case> cases = {
        {"match: a lone LUT takes both ends", match_only, argb, true, true, {"apply_3d_lut_tables 1>1"}},
        {"match with runs: the fused launch takes both ends",
         [](RenderParameters& p) {
             p.wheels_active = p.lift_gamma_gain_active = p.luma_curve_active = p.rgb_curves_active = false;
             p.levels_active = false;
         },
         argb, true, true, {"apply_3d_lut_tables 1>1"}},
        {"BGRA match", match_only, PlanOptions{.host_order = ChannelOrder::bgra}, true, true,
         {"apply_3d_lut_tables 2>2"}},
        {"grade: the first launch reads, a pass writes", [](RenderParameters&) {}, argb, true, false,
         {"apply_3d_lut_tables 1>0", "apply_color_wheels_log", "apply_channel_tables", out}},
        {"grade ending in the view LUT: both ends",
         [](RenderParameters& p) { p.apply_output_transform = true; }, argb, true, true,
         {"apply_3d_lut_tables 1>0", "apply_color_wheels_log", "apply_3d_lut_tables 0>1"}},
        {"a plan starting with another kernel keeps the pass in",
         [](RenderParameters& p) {
             match_only(p);
             p.source_data_range = p.source_data_range == colorscience::data_range::full
                                       ? colorscience::data_range::limited
                                       : colorscience::data_range::full;
         },
         argb, false, true, {in, "convert_data_range", "apply_3d_lut_tables 0>1"}},
        {"unfused", match_only, PlanOptions{.fuse_tables_with_luts = false, .host_order = ChannelOrder::argb}, false,
         false, {in, "apply_3d_lut", out}},
        {"unbaked", match_only, PlanOptions{.bake_channel_runs = false, .host_order = ChannelOrder::argb}, false,
         false, {in, "apply_3d_lut", out}},
        {"not folded (an 8-bit frame's copy)", match_only,
         PlanOptions{.host_order = ChannelOrder::argb, .fold_host_order = false}, false, false,
         {in, "apply_3d_lut", out}},
        {"RGBA host: nothing to fold", match_only, PlanOptions{}, false, false, {"apply_3d_lut"}},
        {"empty plan: both passes", [](RenderParameters&) {}, argb, false, false, {in, out}, &empty_store.store()},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderParameters p = grade_parameters();
        c.set(p);
        const ScopedResourceStore& store = c.store ? *c.store : s->store();
        const RenderPlan plan = Renderer::plan(queue, program, frame, store, p, c.options);
        EXPECT_EQ(plan.reads_host_order, c.reads);
        EXPECT_EQ(plan.writes_host_order, c.writes);
        EXPECT_EQ(launches_with_orders(record_render(frame, store, p, c.options)), c.launches);
    }
}

// Frames rendered with the host's order folded into the LUT launches equal
// the frames rendered between conversion passes, bit for bit, on both
// back-ends, float and half, at widths that leave partial groups.
template <typename Api, typename Pixel>
void expect_folded_as_passes()
{
    std::vector<float4> pixels = edge_frame();
    pixels.resize(37 * (pixels.size() / 37));
    // Every channel its own values, alpha too, so a channel in the wrong place shows.
    // Values half precision holds, so both pixel types start from the same frame.
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i].w = 0.25f + 0.5f * static_cast<float>(i % 7) / 7.0f;
        pixels[i] = to_float4(to_half4(pixels[i]));
    }
    const auto s = grade_store<Api>();
    for (const auto& [name, set] : std::initializer_list<std::pair<const char*, std::function<void(RenderParameters&)>>>{
             {"match", match_only}, {"grade", [](RenderParameters&) {}},
             {"grade ending in the view LUT", [](RenderParameters& p) { p.apply_output_transform = true; }}})
        for (const ChannelOrder order : {ChannelOrder::argb, ChannelOrder::bgra}) {
            SCOPED_TRACE(testing::Message() << name << ", order " << static_cast<int>(order));
            RenderParameters p = grade_parameters();
            set(p);
            const PlanOptions folded{.host_order = order}, passes{.host_order = order, .fold_host_order = false};
            const auto render = [&](const PlanOptions& options) {
                const auto frame = upload_frame<Api, Pixel>(37, pixels.size() / 37, pixels);
                render_now<Api>(frame, s->store(), p, options);
                return download_frame<Api, Pixel>(frame);
            };
            const auto want = render(passes), got = render(folded);
            ASSERT_EQ(got.size(), want.size());
            EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float4)), 0);
            // The render moved the frame, and kept alpha where the host keeps it.
            const std::size_t alpha = order == ChannelOrder::argb ? 0 : 3;
            EXPECT_NE(std::memcmp(got.data(), pixels.data(), got.size() * sizeof(float4)), 0);
            for (std::size_t i = 0; i < got.size(); i += 97)
                EXPECT_EQ((&got[i].x)[alpha], (&pixels[i].x)[alpha]) << "pixel " << i;
        }
}

TEST(RendererHostOrder, FoldedFloatFramesAreTheFramesWithPassesOnOpenCl)
{
    expect_folded_as_passes<gpu::opencl, float4>();
}
TEST(RendererHostOrder, FoldedFloatFramesAreTheFramesWithPassesOnMetal)
{
    expect_folded_as_passes<gpu::metal, float4>();
}
TEST(RendererHostOrder, FoldedHalfFramesAreTheFramesWithPassesOnOpenCl)
{
    expect_folded_as_passes<gpu::opencl, half4>();
}
TEST(RendererHostOrder, FoldedHalfFramesAreTheFramesWithPassesOnMetal)
{
    expect_folded_as_passes<gpu::metal, half4>();
}

// --- device objects a plan binds ---

// Device memory objects made through the OpenCL table (the Metal-shaped layer
// makes its buffers and textures through it too), with their contexts.
std::vector<cl_context> made_in;

cl_mem counting_buffer(cl_context context, cl_mem_flags flags, size_t size, void* host, cl_int* err)
{
    made_in.push_back(context);
    return platform::opencl::real_functions().CreateBuffer(context, flags, size, host, err);
}

cl_mem counting_image(cl_context context, cl_mem_flags flags, const cl_image_format* format, const cl_image_desc* desc,
                      void* host, cl_int* err)
{
    made_in.push_back(context);
    return platform::opencl::real_functions().CreateImage(context, flags, format, desc, host, err);
}

// The contexts of the device objects `make` made; no other thread may call
// OpenCL meanwhile.
template <typename Make>
std::vector<cl_context> objects_made(const Make& make)
{
    platform::opencl::scoped_override count;
    count.table().CreateBuffer = &counting_buffer;
    count.table().CreateImage = &counting_image;
    made_in.clear();
    make();
    return made_in;
}

// A second OpenCL context, queue and program on the test program's device.
struct second_context {
    gpu::context_holder context_holder = gpu::any::make_context(gpu_env::get().cl_device_holder);
    gpu::command_queue_holder queue_holder = gpu::any::default_command_queue(gpu_env::get().cl_device_holder, context_holder);
    gpu::program_holder program = Renderer::initialize_program(gpu_env::get().cl_device_holder, context_holder);
    const gpu::cl_context& context = std::get<gpu::cl_context>(context_holder);
    gpu::cl_command_queue& queue = std::get<gpu::cl_command_queue>(queue_holder);

    static second_context& get()
    {
        static second_context env;
        return env;
    }
};

// What test stores are made on, on the second context.
struct second_context_objects {
    static const gpu::cl_device& device() { return gpu_env::get().cl_device(); }
    static const gpu::cl_context& context() { return second_context::get().context; }
    static gpu::cl_command_queue& queue() { return second_context::get().queue; }
    static const gpu::cl_context& owner() { return context(); }
};

// A plan made again for the same parameters makes no device object; the first
// plan makes one per matrix, per fused LUT launch and per baked run launched
// on its own, and none for a run a LUT's launch takes.
template <typename Api>
void expect_plans_made_again_make_nothing()
{
    using objects = api_objects<Api>;
    const auto s = grade_store<Api>();
    const auto frame = upload_frame<Api, float4>(4, 2, std::vector<float4>(8));
    struct plan_case {
        const char* name;
        std::function<void(RenderParameters&)> set;
        PlanOptions options;
        std::size_t first;
    };
    const std::vector<plan_case> cases = {
        {"grade: a fused LUT and a run apart", [](RenderParameters&) {}, {}, 2},
        {"grade unfused: three runs apart", [](RenderParameters&) {}, {.fuse_tables_with_luts = false}, 3},
        {"grade ending in the view LUT: two fused LUTs", [](RenderParameters& p) { p.apply_output_transform = true; },
         {}, 2},
        {"a lone LUT taking the host's order", match_only, {.host_order = ChannelOrder::argb}, 1},
        {"a lone LUT in RGBA", match_only, {}, 0},
        {"a gamut matrix",
         [](RenderParameters& p) {
             match_only(p);
             p.sensor_match = false;
             p.color_space_transform = true;
         },
         {}, 1},
    };
    for (const plan_case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderParameters p = grade_parameters();
        c.set(p);
        release_device_objects();
        const auto plan = [&] { return Renderer::plan(objects::queue(), objects::program(), frame, s->store(), p, c.options); };
        std::optional<RenderPlan> first, again;
        EXPECT_EQ(objects_made([&] { first = plan(); }).size(), c.first);
        EXPECT_EQ(objects_made([&] { again = plan(); }).size(), 0u);
        EXPECT_EQ(device_objects_kept(), c.first);
        ASSERT_EQ(first->steps.size(), again->steps.size());
    }
}

TEST(RendererDeviceObjects, APlanMadeAgainMakesNoDeviceObjectOnOpenCl)
{
    expect_plans_made_again_make_nothing<gpu::opencl>();
}
TEST(RendererDeviceObjects, APlanMadeAgainMakesNoDeviceObjectOnMetal)
{
    expect_plans_made_again_make_nothing<gpu::metal>();
}

// A parameter changed from the last plan makes the objects that hold it and
// nothing else; a render with the objects kept is the render with them made.
TEST(RendererDeviceObjects, AChangedParameterMakesOnlyWhatHoldsIt)
{
    const auto s = grade_store<gpu::opencl>();
    const std::vector<float4> pixels = edge_frame();
    const auto frame = upload_frame<gpu::opencl, float4>(pixels.size(), 1, pixels);
    auto& queue = gpu_env::get().cl_queue();
    const auto& program = gpu_env::get().cl_program();
    struct change_case {
        const char* name;
        std::function<void(RenderParameters&)> set;
        std::size_t made;
    };
    const std::vector<change_case> cases = {
        {"exposure: the run after the match LUT", [](RenderParameters& p) { p.exposure = 0.4f; }, 1},
        {"the white balance's gains come from the store: nothing made",
         [](RenderParameters& p) { p.temperature = 900; }, 0},
        {"gain: the run launched apart", [](RenderParameters& p) { p.gain = 0.1f; }, 1},
        {"gain and exposure",
         [](RenderParameters& p) {
             p.gain = 0.1f;
             p.exposure = 0.4f;
         },
         2},
        {"saturation: a launch argument, nothing made", [](RenderParameters& p) { p.saturation = 1.3f; }, 0},
        {"nothing", [](RenderParameters&) {}, 0},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderParameters changed = grade_parameters();
        c.set(changed);
        release_device_objects();
        (void)Renderer::plan(queue, program, frame, s->store(), grade_parameters());
        EXPECT_EQ(objects_made([&] { (void)Renderer::plan(queue, program, frame, s->store(), changed); }).size(), c.made);

        // Rendered with what the cache kept, then with everything made anew.
        gpu::write(queue, frame, pixels.data());
        render_now<gpu::opencl>(frame, s->store(), changed);
        const auto kept = download_frame<gpu::opencl, float4>(frame);
        release_device_objects();
        gpu::write(queue, frame, pixels.data());
        render_now<gpu::opencl>(frame, s->store(), changed);
        const auto made = download_frame<gpu::opencl, float4>(frame);
        EXPECT_EQ(std::memcmp(kept.data(), made.data(), kept.size() * sizeof(float4)), 0);
    }
}

// Objects are made on the plan's own context, never taken from another's,
// and render the same frame there.
TEST(RendererDeviceObjects, TwoContextsDoNotShare)
{
    const auto first = grade_store<gpu::opencl>();
    const auto second = grade_store<gpu::opencl, second_context_objects>();
    const std::vector<float4> pixels = edge_frame();
    const auto frame = upload_frame<gpu::opencl, float4>(pixels.size(), 1, pixels);
    second_context& other = second_context::get();
    gpu::cl_buffer<float4> other_frame(other.context, pixels.size(), 1);
    gpu::write(other.queue, other_frame, pixels.data());
    const auto& other_program = std::get<gpu::cl_program>(other.program);
    release_device_objects();

    const std::vector<cl_context> here = objects_made([&] {
        Renderer::render(gpu_env::get().cl_queue(), gpu_env::get().cl_program(), frame, first->store(),
                         grade_parameters());
    });
    const std::vector<cl_context> there = objects_made(
        [&] { Renderer::render(other.queue, other_program, other_frame, second->store(), grade_parameters()); });
    EXPECT_EQ(here, std::vector<cl_context>(2, gpu_env::get().cl_context().handle));
    EXPECT_EQ(there, std::vector<cl_context>(2, other.context.handle));
    EXPECT_EQ(device_objects_kept(), 4u);

    std::vector<float4> there_pixels(pixels.size());
    gpu::read(other.queue, other_frame, there_pixels.data());
    const auto here_pixels = download_frame<gpu::opencl, float4>(frame);
    EXPECT_EQ(std::memcmp(here_pixels.data(), there_pixels.data(), pixels.size() * sizeof(float4)), 0);
    EXPECT_NE(std::memcmp(here_pixels.data(), pixels.data(), pixels.size() * sizeof(float4)), 0);
}

// The cache keeps at most its capacity, the least recently used going first;
// a plan made before its objects went still renders the same frame.
template <typename Api>
void expect_evicted_objects_stay_with_their_plan()
{
    using objects = api_objects<Api>;
    const auto s = grade_store<Api>();
    const std::vector<float4> pixels = edge_frame();
    const auto frame = upload_frame<Api, float4>(pixels.size(), 1, pixels);
    const auto render_plan = [&](const RenderPlan& plan) {
        gpu::write(objects::queue(), frame, pixels.data());
        if constexpr (std::is_same_v<Api, gpu::metal>) {
            gpu::encoding_scope<gpu::mtl_command_queue> encoding(objects::queue());
            plan.run();
            encoding.end();
        } else {
            plan.run();
        }
        return download_frame<Api, float4>(frame);
    };
    release_device_objects();
    const RenderPlan kept = Renderer::plan(objects::queue(), objects::program(), frame, s->store(), grade_parameters());
    const auto before = render_plan(kept);

    // Plans of other gains, each making the texture of its run apart, push the
    // first plan's objects out.
    RenderParameters p = grade_parameters();
    for (std::size_t i = 0; i < device_object_capacity + 2; ++i) {
        p.gain = 0.1f + 0.001f * static_cast<float>(i);
        EXPECT_EQ(objects_made([&] { (void)Renderer::plan(objects::queue(), objects::program(), frame, s->store(), p); }).size(), 1u);
        // The latest run's texture again: kept, so nothing is made.
        EXPECT_EQ(objects_made([&] { (void)Renderer::plan(objects::queue(), objects::program(), frame, s->store(), p); }).size(), 0u);
        EXPECT_LE(device_objects_kept(), device_object_capacity);
    }
    EXPECT_EQ(device_objects_kept(), device_object_capacity);
    // The first plan's texture went: a plan for its parameters makes it again
    // (the fused LUT's buffer, which every plan used, stayed).
    EXPECT_EQ(objects_made([&] {
                  (void)Renderer::plan(objects::queue(), objects::program(), frame, s->store(), grade_parameters());
              }).size(),
              1u);
    release_device_objects();
    const auto after = render_plan(kept);
    EXPECT_EQ(std::memcmp(after.data(), before.data(), after.size() * sizeof(float4)), 0);
    EXPECT_NE(std::memcmp(after.data(), pixels.data(), after.size() * sizeof(float4)), 0);
}

TEST(RendererDeviceObjects, EvictedObjectsStayWithTheirPlanOnOpenCl)
{
    expect_evicted_objects_stay_with_their_plan<gpu::opencl>();
}
TEST(RendererDeviceObjects, EvictedObjectsStayWithTheirPlanOnMetal)
{
    expect_evicted_objects_stay_with_their_plan<gpu::metal>();
}

// Plans made at once on several threads share what the cache keeps: each
// object is kept once, and a plan made after them makes nothing.
TEST(RendererDeviceObjects, PlansOnSeveralThreadsKeepEachObjectOnce)
{
    const auto s = grade_store<gpu::opencl>();
    const auto frame = upload_frame<gpu::opencl, float4>(4, 2, std::vector<float4>(8));
    auto& queue = gpu_env::get().cl_queue();
    const auto& program = gpu_env::get().cl_program();
    const RenderParameters p = grade_parameters();
    (void)Renderer::plan(queue, program, frame, s->store(), p);  // the bakes, so that the threads meet at the objects
    for (int round = 0; round < 5; ++round) {
        release_device_objects();
        std::atomic<int> waiting{8};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0) {
                }
                for (int i = 0; i < 3; ++i)
                    (void)Renderer::plan(queue, program, frame, s->store(), p);
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(device_objects_kept(), 2u);
        EXPECT_EQ(objects_made([&] { (void)Renderer::plan(queue, program, frame, s->store(), p); }).size(), 0u);
    }
}

}  // namespace
}  // namespace render_test
