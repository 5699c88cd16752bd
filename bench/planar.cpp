/*
 * Times four OpenCL colour steps on two layouts of the same scene, a packed float4 frame and three
 * separate float planes, to show what the layout costs. The set-up splits the scene and the match
 * LUT into planes and bakes the tables that both layouts read. Each step is then a pair of
 * launches run in turn by one loop, which restores the pixels before each launch since the kernels
 * write in place. The first round is untimed and checks that both layouts agree; the later ones
 * supply the medians.
 */
#include "bench/planar.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "bench/planar_kernels.h"
#include "gpu/launch.h"
#include "pipeline/kernels/kernel_text.h"
#include "pipeline/kernels/launch_grid.h"
#include "pipeline/kernels/reference.h"
#include "pipeline/render/channel_tables.h"
#include "pipeline/resources/colorscience_model.h"

namespace vl_bench {

using VelmoraCore::ResourceType;
using gpu::float4;

std::vector<planar_row> planar_share(opencl_bench& b)
{
    opencl_env& env = b.env;
    const gpu::cl_program& program = b.program();
    const gpu::cl_buffer<float4>& frame = b.frame;
    const std::vector<float4>& scene = b.scene;
    const ScopedResourceStore& store = *b.grade_store;
    const int iterations = b.o.iterations;
    using api = gpu::opencl;
    // The planar kernels are appended to the shared kernel text and built as one source, so they
    // can use what that text defines.
    const std::string text = std::string(vl_str_kernels_opencl) + planar_kernels;
    const gpu::cl_program planar(env.cl_context(), env.cl_device(), text, std::string());
    gpu::cl_command_queue& queue = env.queue();

    const std::size_t count = scene.size();
    std::vector<std::vector<float>> planes(3, std::vector<float>(count));
    for (std::size_t i = 0; i < count; ++i) {
        planes[0][i] = scene[i].x;
        planes[1][i] = scene[i].y;
        planes[2][i] = scene[i].z;
    }
    std::vector<gpu::cl_buffer<float>> plane_buffers;
    for (int c = 0; c < 3; ++c)
        plane_buffers.emplace_back(env.cl_context(), count);
    // A launch overwrites the planes, so they are uploaded again before the next one. The finish
    // makes sure the upload is over before the caller starts its clock.
    auto restore_planes = [&]() {
        for (int c = 0; c < 3; ++c)
            gpu::write(queue, plane_buffers[c], planes[c].data());
        env.finish();
    };

    const auto& model = store.colorscience_models.at(ResourceType::source_colorscience_model).get().value;
    const auto& table = std::get<VelmoraCore::api_alternative<api>>(model.to_linear);
    const auto& match_lut = store.lut_3d<api>(ResourceType::camera_match_texture);
    std::vector<float4> texels(match_lut.width * match_lut.height * match_lut.depth);
    gpu::read(queue, match_lut, texels.data());
    // The match LUT is read back from the device and split by channel, keeping the texel order.
    // The planar kernel thus gets three plain float buffers where the packed one gets the texture.
    std::vector<gpu::cl_buffer<float>> lut_planes;
    for (int c = 0; c < 3; ++c) {
        std::vector<float> plane(texels.size());
        for (std::size_t i = 0; i < texels.size(); ++i)
            plane[i] = c == 0 ? texels[i].x : c == 1 ? texels[i].y : texels[i].z;
        lut_planes.emplace_back(env.cl_context(), plane.size());
        gpu::write(queue, lut_planes.back(), plane.data());
    }

    const auto& hsl = store.lut_1d<api>(ResourceType::hsl_texture);
    // Baked per-channel tables of the lift/gamma/gain curves (any tables cost
    // the same to read).
    const auto knots = VelmoraCore::kernel_reference::lift_gamma_gain_curves(0.1, -0.1, 0.2);
    // One stage per curve, in the order lift, gain, gamma, with the first and last knot as its
    // range. Each stage copies its curve, because the list being looped over is gone by the time
    // bake_channel_tables gets the stages. The channel argument is ignored, so all three channels
    // share the curves.
    std::vector<VelmoraCore::ChannelStage> run;
    for (const auto& curve : {std::vector(knots.lift.begin(), knots.lift.end()),
                              std::vector(knots.gain.begin(), knots.gain.end()),
                              std::vector(knots.gamma.begin(), knots.gamma.end())})
        run.push_back({[curve](int, double v) {
                           return VelmoraCore::kernel_reference::interpolate_constrained_cubic(v, curve, true);
                       },
                       curve.front().x, curve.back().x, std::string()});
    const auto tables = VelmoraCore::bake_channel_tables(run);
    if (!tables)
        throw std::runtime_error("the bench's lift/gamma/gain run did not bake");
    const VelmoraCore::OpenClReadTexture<float4, 1> table_texture(env.cl_context(), tables->texels.size(),
                                                                  tables->texels.data());
    const auto& ends = tables->ends;
    const auto f4 = [](const VelmoraCore::kernel_reference::double4& v) {
        return float4{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z), 0.0f};
    };
    // Picks one channel of a baked end value or slope, for kernels that take a single plane and so
    // need a scalar where f4 gives a whole pixel.
    const auto component = [](const VelmoraCore::kernel_reference::double4& v, int c) {
        return static_cast<float>(c == 0 ? v.x : c == 1 ? v.y : v.z);
    };

    // The planes have no pitch, so a whole plane is launched as one row: a 3840x2160 scene gives
    // {8294400, 1}.
    const std::array<std::size_t, 2> plane_grid{count, 1};
    struct contender {
        const char* what;
        std::function<void()> float4_launch, planar_launch;
    };
    // The launches capture by reference, so the buffers, tables and helpers above must outlive the
    // loop that calls them. Both launches of a pair take the same curve or table parameters, so
    // that the layout is what differs.
    const contender contenders[] = {
        {"camera curve (decode source)",
         [&]() {
             gpu::execute_kernel<2>(queue, program.kernel("apply_transfer_function"),
                                    VelmoraCore::kernel_grid::frame_grid("apply_transfer_function", frame.width,
                                                                         frame.height),
                                    frame, frame.width,
                                    frame.height, frame.pitch, false, model.bounds[0], model.mid_cv, model.bounds[1],
                                    table.width, table);
         },
         [&]() {
             // The curve treats channels independently, so each plane gets its own launch. The
             // three are timed together, as one packed launch does the same work.
             for (int c = 0; c < 3; ++c)
                 gpu::execute_kernel<2>(queue, planar.kernel("vl_bench_transfer_planar"), plane_grid,
                                        plane_buffers[c], static_cast<unsigned int>(count), model.bounds[0],
                                        model.mid_cv, model.bounds[1], table.width, table);
         }},
        {"3-D LUT (camera match)",
         [&]() {
             gpu::execute_kernel<2>(queue, program.kernel("apply_3d_lut"),
                                    VelmoraCore::kernel_grid::frame_grid("apply_3d_lut", frame.width, frame.height),
                                    frame, frame.width, frame.height, frame.pitch, false, match_lut.width, match_lut);
         },
         [&]() {
             // A 3-D LUT result depends on all three channels of the pixel, so a single launch
             // takes the three planes together instead of one launch for each.
             gpu::execute_kernel<2>(queue, planar.kernel("vl_bench_lut3d_planar"), plane_grid, plane_buffers[0],
                                    plane_buffers[1], plane_buffers[2], static_cast<unsigned int>(count),
                                    static_cast<unsigned int>(match_lut.width), lut_planes[0], lut_planes[1],
                                    lut_planes[2]);
         }},
        {"baked tables (lift/gamma/gain)",
         [&]() {
             gpu::execute_kernel<2>(queue, program.kernel("apply_channel_tables"),
                                    VelmoraCore::kernel_grid::frame_grid("apply_channel_tables", frame.width,
                                                                         frame.height),
                                    frame, frame.width,
                                    frame.height, frame.pitch, false, static_cast<float>(ends.low),
                                    static_cast<float>(ends.high), f4(ends.low_value), f4(ends.low_slope),
                                    f4(ends.high_value), f4(ends.high_slope), table_texture.width, table_texture);
         },
         [&]() {
             // The table texture holds all three channels, so the kernel is also told which one it
             // is on. The end values and slopes are already reduced to that channel by component.
             for (int c = 0; c < 3; ++c)
                 gpu::execute_kernel<2>(queue, planar.kernel("vl_bench_channel_tables_planar"), plane_grid,
                                        plane_buffers[c], static_cast<unsigned int>(count), c,
                                        static_cast<float>(ends.low), static_cast<float>(ends.high),
                                        component(ends.low_value, c), component(ends.low_slope, c),
                                        component(ends.high_value, c), component(ends.high_slope, c),
                                        table_texture.width, table_texture);
         }},
        {"HSL curves",
         [&]() {
             gpu::execute_kernel<2>(queue, program.kernel("apply_hsl_curves"),
                                    VelmoraCore::kernel_grid::frame_grid("apply_hsl_curves", frame.width, frame.height),
                                    frame, frame.width, frame.height, frame.pitch, false, hsl.width, hsl);
         },
         [&]() {
             // Like the 3-D LUT, this takes the three planes in one launch, but it reads the same
             // hsl texture as the packed kernel.
             gpu::execute_kernel<2>(queue, planar.kernel("vl_bench_hsl_planar"), plane_grid, plane_buffers[0],
                                    plane_buffers[1], plane_buffers[2], static_cast<unsigned int>(count),
                                    static_cast<unsigned int>(hsl.width), hsl);
         }},
    };

    std::vector<planar_row> rows;
    for (const contender& k : contenders) {
        std::vector<double> float4_times, planar_times;
        double worst = 0;
        // One round more than asked for: 5 iterations make 6 rounds and 5 samples, as round 0
        // absorbs first-use costs and does the comparison.
        for (int i = 0; i < iterations + 1; ++i) {
            gpu::write(queue, frame, scene.data());
            env.finish();
            auto t = clock_type::now();
            k.float4_launch();
            // Launches are only queued, so without this finish the clock would stop before the
            // device had done the work.
            env.finish();
            if (i > 0)
                float4_times.push_back(seconds_since(t));
            restore_planes();
            t = clock_type::now();
            k.planar_launch();
            env.finish();
            if (i > 0)
                planar_times.push_back(seconds_since(t));
            // The frame still holds the packed result here, because it is not rewritten until the
            // next round. One comparison is enough, since each round starts from the same pixels.
            if (i == 0) {
                const std::vector<float4> packed = b.download();
                std::vector<float> plane(count);
                for (int c = 0; c < 3; ++c) {
                    gpu::read(queue, plane_buffers[c], plane.data());
                    for (std::size_t p = 0; p < count; ++p) {
                        // Alpha is left out, as the planes do not carry it. worst keeps the
                        // largest absolute difference over all pixels and the three channels.
                        const float want = c == 0 ? packed[p].x : c == 1 ? packed[p].y : packed[p].z;
                        worst = std::max(worst, static_cast<double>(std::fabs(plane[p] - want)));
                    }
                }
            }
        }
        rows.push_back({k.what, summarise(float4_times).median, summarise(planar_times).median, worst});
    }
    return rows;
}

}  // namespace vl_bench
