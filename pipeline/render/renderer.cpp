/*
 * Turns the parameters of one render into an ordered list of kernel launches over a frame, and
 * runs that list. The chain class first records a launch per stage, tagged with what later passes
 * may do with it; those passes then merge neighbouring per-channel launches into tables, pull
 * tables and saturation into 3-D LUT launches, and fold the host's channel order into the ends.
 * Recording enqueues none of the launches: they start when the plan runs, so the queue, program,
 * frame and store have to outlive it. Before any of this, the kernels are built once for a device
 * by the program initialisation near the end.
 */
#include "pipeline/render/renderer.h"

#include "colorscience/gamma.h"
#include "colorscience/tables.h"
#include "gpu/launch.h"
#include "math/bradford.h"
#include "math/matrix4.h"
#include "pipeline/camerapack/pack.h"
#include "pipeline/kernels/kernel_text.h"
#include "pipeline/kernels/launch_grid.h"
#include "pipeline/kernels/reference.h"
#include "pipeline/render/channel_tables.h"
#include "pipeline/render/device_objects.h"
#include "pipeline/render/kernel_cache_notice.h"
#include "pipeline/render/render_plan.h"
#include "pipeline/resources/colorscience_model.h"
#include "pipeline/resources/gpu_resources.h"
#include "pipeline/resources/resource.h"
#include "platform/metal/metal.h"
#include "platform/opencl_api.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace VelmoraCore {

namespace {

namespace gamma = colorscience::gamma;
namespace gamut = colorscience::gamut;
namespace data_range = colorscience::data_range;

// These two transfers go through the apply_hdr kernels with a nits scaling, while other camera
// transfers go through the lookup tables of the colour science model.
bool is_hdr(gamma::type transfer)
{
    return transfer == gamma::hlg_2100 || transfer == gamma::st_2084;
}

// What a pack's footage is encoded in, with the pack's "none" replaced by Rec.709.
struct codec_values {
    gamut::type colorspace;
    gamma::type transfer;
    data_range::type range;
};

codec_values codec_of(const camerapack::pack& pack)
{
    const gamut::type colorspace = pack.codec_colorspace() == 0 ? gamut::rec709_gamut : pack.codec_colorspace();
    const gamma::type transfer = pack.codec_transfer_function() == 0 ? gamma::rec709_gamma : pack.codec_transfer_function();
    return {colorspace, transfer, pack.codec_data_range()};
}

// A gamut's matrix from the constant tables, which are only ever read here.
const math::matrix4<float>& table_matrix(const gamut::matrix_map& map, gamut::type id)
{
    // A lookup with find leaves the shared table untouched, where operator[] would insert an empty
    // matrix for an unknown id. The callers in this chain pass the timeline gamut, which is why
    // the message names it.
    const auto it = map.find(id);
    if (it == map.end())
        throw std::invalid_argument("Timeline gamut " + std::to_string(static_cast<int>(id)) +
                                    " is not a known colour space");
    return it->second;
}

math::vector3<float> white_of_gamut(gamut::type id)
{
    return math::white_of(table_matrix(gamut::rgb_to_cie1931_xyz_map, id));
}

math::vector3<float> white_of_pack(const camerapack::pack& pack)
{
    return math::white_of(pack.rgb_to_xyz_matrix());
}

// The rows serve twice: as the content of the device buffer and as the content of the cache key in
// apply_matrix, so equal matrices give equal keys.
std::array<gpu::float4, 4> rows_of(const math::matrix4<float>& m)
{
    std::array<gpu::float4, 4> rows;
    for (std::size_t r = 0; r < 4; ++r)
        rows[r] = gpu::float4{m(r, 0), m(r, 1), m(r, 2), m(r, 3)};
    return rows;
}

// The back-end of a queue: its API tag, and how the chain makes the device
// objects its plans bind; identity() tells devices apart for the cache of
// such objects, pin() keeps the device alive beside one.
template <typename Queue>
struct backend;

template <>
struct backend<gpu::cl_command_queue> {
    using api = gpu::opencl;

    // The context is put in a shared pointer once, so that pin() can hand out shares of it to
    // cached objects that outlive this back-end.
    explicit backend(const gpu::cl_command_queue& queue)
        : context(std::make_shared<const gpu::cl_context>(gpu::get_context(queue)))
    {
    }

    // The address of the context handle identifies the device in the cache. An entry also holds
    // pin(), so the context stays alive and its address cannot be reused for another one while the
    // entry exists.
    const void* identity() const { return context->handle; }
    std::shared_ptr<const void> pin() const { return context; }

    gpu::cl_buffer<gpu::float4> matrix_buffer(const gpu::cl_command_queue& queue, const math::matrix4<float>& m) const
    {
        const std::array<gpu::float4, 4> rows = rows_of(m);
        gpu::cl_buffer<gpu::float4> buffer(*context, rows.size());
        gpu::write(queue, buffer, rows.data());
        return buffer;
    }

    OpenClReadTexture<gpu::float4, 1> table_texture(const std::vector<gpu::float4>& texels) const
    {
        return OpenClReadTexture<gpu::float4, 1>(*context, texels.size(), texels.data());
    }

    gpu::cl_buffer<gpu::float4> table_buffer(const gpu::cl_command_queue& queue, const std::vector<gpu::float4>& data) const
    {
        gpu::cl_buffer<gpu::float4> buffer(*context, data.size());
        gpu::write(queue, buffer, data.data());
        return buffer;
    }

    std::shared_ptr<const gpu::cl_context> context;
};

template <>
struct backend<gpu::mtl_command_queue> {
    using api = gpu::metal;

    explicit backend(const gpu::mtl_command_queue& queue) : device(gpu::get_device(queue)) {}

    const void* identity() const { return device.device; }
    std::shared_ptr<const void> pin() const
    {
        // The device is only borrowed from the queue, so the share takes a reference of its own
        // and its deleter gives that one back. If making the shared pointer throws, the standard
        // library calls the deleter, and the count still balances.
        device.device->retain();
        return std::shared_ptr<const void>(device.device, [](const void* d) {
            static_cast<platform::metal::MTLDevice*>(const_cast<void*>(d))->release();
        });
    }

    gpu::mtl_buffer<gpu::float4> matrix_buffer(const gpu::mtl_command_queue&, const math::matrix4<float>& m) const
    {
        const std::array<gpu::float4, 4> rows = rows_of(m);
        gpu::mtl_buffer<gpu::float4> buffer(device, rows.size());
        // The array holds four rows of four floats, so sizeof gives the full 64 bytes of the
        // matrix.
        std::memcpy(buffer.contents(), rows.data(), sizeof(rows));
        return buffer;
    }

    MetalReadTexture<gpu::float4, 1> table_texture(const std::vector<gpu::float4>& texels) const
    {
        return MetalReadTexture<gpu::float4, 1>(device, texels.size(), texels.data());
    }

    gpu::mtl_buffer<gpu::float4> table_buffer(const gpu::mtl_command_queue&, const std::vector<gpu::float4>& data) const
    {
        gpu::mtl_buffer<gpu::float4> buffer(device, data.size());
        std::memcpy(buffer.contents(), data.data(), data.size() * sizeof(gpu::float4));
        return buffer;
    }

    gpu::mtl_device device;  // borrowed from the queue
};

// Left without a definition on purpose of the type system: a frame that is neither kind of buffer
// fails to compile, and the two specialisations report true for half4 pixels and false for others.
template <typename Frame>
struct frame_traits;
template <typename T>
struct frame_traits<gpu::cl_buffer<T>> {
    static constexpr bool is_half = std::is_same_v<T, gpu::half4>;
};
template <typename T>
struct frame_traits<gpu::mtl_buffer<T>> {
    static constexpr bool is_half = std::is_same_v<T, gpu::half4>;
};

// One call of `render`: the frame, the store, the record and the state that
// the stages hand on (current pack, grading model).
template <typename Queue, typename Program, typename Frame>
class chain {
    using api = typename backend<Queue>::api;
    // The position of this API's objects inside the model's variants. std::get with it throws when
    // a model holds the other API's tables, which is what check_tables relies on.
    static constexpr std::size_t alternative = api_alternative<api>;
    static constexpr bool is_half = frame_traits<Frame>::is_half;

public:
    // The frame, store and parameters are held by reference, the options by value. The stage plan
    // is worked out here once, so the later methods agree on which stages are active.
    chain(const Queue& queue, const Program& program, const Frame& frame, const ScopedResourceStore& store,
          const RenderParameters& parameters, const PlanOptions& options)
        : queue_(queue), program_(program), frame_(frame), store_(store), p_(parameters), options_(options),
          stages_(plan_stages(parameters)), backend_(queue), grid_{frame.width, frame.height}
    {
    }

    RenderPlan build()
    {
        // Without a source camera pack no colour stage can be recorded, and the plan holds at most
        // the profile overlay.
        const auto source = store_.camera_packs.find(ResourceType::source_camera_pack);
        if (source != store_.camera_packs.end())
            convert(source->second.get().value);
        if (stages_.overlay)
            overlay();
        if (options_.bake_channel_runs)
            bake_channel_runs();
        // The order of the passes matters. Fusion looks for baked runs that have no launch yet, so
        // it follows baking and comes before tables_launches, which gives a launch to the runs
        // that are left. Host order comes last, when it is settled which launches stand first and
        // last.
        if (options_.bake_channel_runs && options_.fuse_tables_with_luts)
            fuse_tables_with_luts();
        tables_launches();
        RenderPlan plan;
        if (options_.bake_channel_runs && options_.fuse_tables_with_luts && options_.fold_host_order &&
            options_.host_order != ChannelOrder::rgba)
            fold_host_order(plan);
        // Only the step itself goes into the plan. The tags used for merging end with the chain,
        // so whatever a launch needs when it runs has to be captured in its closure.
        for (recorded& r : steps_)
            plan.steps.push_back(std::move(r.step));
        return plan;
    }

private:
    // Everything that needs the source camera: input, camera match, grading,
    // output transform, HSL curves and the return to the timeline space.
    void convert(const camerapack::pack& source)
    {
        const auto target_entry = store_.camera_packs.find(ResourceType::target_camera_pack);
        const camerapack::pack* target =
            target_entry == store_.camera_packs.end() ? nullptr : &target_entry->second.get().value;
        const codec_values codec = codec_of(source);
        const ColorScienceModel& source_model = model(ResourceType::source_colorscience_model);
        // The tables and the timeline gamut are checked ahead of the recording, so a record that
        // cannot be rendered throws before the frame has been touched.
        check_tables(source_model);
        check_timeline_gamut(source, target ? *target : source);

        input(source, codec, source_model, target);

        const camerapack::pack* current = &source;
        const ColorScienceModel* grading = &source_model;
        // Both branches leave the frame in the current camera's encoding, which is what grading
        // expects. From here on current and grading name the camera the frame is in: the source
        // without a target pack, the target with one.
        if (!target) {
            camera_encode("encode source", source, source_model);
        } else {
            const ColorScienceModel& target_model = model(ResourceType::target_colorscience_model);
            check_tables(target_model);
            match(source, source_model, *target, target_model);
            current = target;
            grading = &target_model;
        }

        grade();
        // False colour replaces the picture with a display of its values, so the output transform
        // and the conversions back to the timeline are skipped for it. HSL curves do not depend on
        // it.
        const bool false_color = stages_.false_color;
        if (p_.apply_output_transform && !false_color)
            output_transform(*current, *grading);
        if (stages_.hsl_curves)
            launch_with_lut_1d("HSL curves", "apply_hsl_curves", ResourceType::hsl_texture);
        to_timeline(*current, *grading, false_color);
    }

    // Input: timeline encoding to scene-linear light in the source gamut, then
    // exposure and white balance.
    void input(const camerapack::pack& source, const codec_values& codec, const ColorScienceModel& source_model,
               const camerapack::pack* target)
    {
        if (p_.color_manage_input)
            launch("colour management in", "apply_color_management", p_.timeline_gamut, p_.timeline_transfer,
                   codec.colorspace, codec.transfer, codec.range, p_.eotf_nits_scaling);
        if (p_.new_color_management && codec.colorspace == gamut::rec601_525)
            launch("Rec.709 to Rec.601", "apply_rec709_to_rec601", codec.range);
        // A round through linear light: the timeline's encoding is undone, the gamut is changed by
        // a matrix while the values are linear, and the source camera's encoding is applied.
        // to_timeline makes the same journey in the other direction, so a change to the choice of
        // kernels here usually needs its counterpart there.
        if (p_.timeline_to_camera) {
            if (p_.timeline_transfer == gamma::acescct)
                launch("decode timeline", "apply_acescct_to_linear");
            else if (is_hdr(p_.timeline_transfer)) {
                if (is_hdr(codec.transfer))
                    launch("decode timeline", "apply_hdr_eotf", p_.timeline_transfer, p_.eotf_nits_scaling);
                else
                    launch("decode timeline", "apply_hdr_oetf_inverse", p_.timeline_transfer, p_.oetf_nits_scaling);
            } else
                launch("decode timeline", "apply_gamma_to_linear", is_hdr(codec.transfer) ? 2.4f : 2.0f);

            // The product applies from right to left: timeline RGB to XYZ, the timeline's white to
            // the source's white, then XYZ to source RGB. With equal gamuts the pass is left out.
            if (p_.timeline_gamut != source.gamut()) {
                const auto& timeline_to_xyz = table_matrix(gamut::rgb_to_cie1931_xyz_map, p_.timeline_gamut);
                apply_matrix("timeline to source gamut",
                             source.xyz_to_rgb_matrix() *
                                 colorscience::bradford_chromatic_adaptation_matrix(white_of_gamut(p_.timeline_gamut),
                                                                                    white_of_pack(source)) *
                                 timeline_to_xyz);
            }

            if (is_hdr(codec.transfer)) {
                if (p_.timeline_transfer == gamma::acescct)
                    launch("encode source", "apply_hdr_oetf", codec.transfer, p_.oetf_nits_scaling);
                else
                    launch("encode source", "apply_hdr_eotf_inverse", codec.transfer, p_.eotf_nits_scaling);
            } else
                encode("encode source", source_model);
        }
        // The first range is the one the frame has and the second the one it gets: the record's
        // range goes in and the pack's comes out, before the camera's curve is decoded.
        if (p_.source_data_range != source.data_range())
            launch("source data range", "convert_data_range", p_.source_data_range, source.data_range());

        // When the timeline was converted above, this decode follows an encode through the same
        // model. Both stay, because encode() drops a pair only when the decode comes first.
        camera_decode("decode source", source, source_model);

        // A positive exposure waits for the target camera's linear light under
        // sensor match; any other exposure off rest applies here.
        if (stages_.exposure && (p_.exposure < 0.0f || !target || p_.color_space_transform))
            exposure();
        if (stages_.white_balance) {
            const auto& matrix = store_.template buffer_float4<api>(ResourceType::chromatic_adaptation_matrix);
            launch("white balance", "apply_chromatic_adaptation", std::cref(matrix));
            std::array<gpu::float4, 4> rows;
            // The kernel uses the device's matrix, but baking needs a description on the host, so
            // planning reads the matrix back here.
            gpu::read(queue_, matrix, rows.data());
            // The gain of a channel is the sum of the first three terms of its row: a row of 1.2,
            // 0, 0 gives 1.2. The cast of the first term makes the whole sum run in double.
            const std::array<double, 3> gains = {double(rows[0].x) + rows[0].y + rows[0].z,
                                                 double(rows[1].x) + rows[1].y + rows[1].z,
                                                 double(rows[2].x) + rows[2].y + rows[2].z};
            // A plain gain passes the empty interval from inf to -inf, where the curve stages pass
            // the span of their knots. The key is built from a letter and the gains that the map
            // captures.
            channel({{[gains](int c, double v) { return v * gains[c]; }, inf, -inf, channel_key('W', gains)}});
        }
    }

    // Camera match: the frame, linear in the source gamut, ends in the target
    // camera's encoding and `target_data_range`.
    void match(const camerapack::pack& source, const ColorScienceModel& source_model, const camerapack::pack& target,
               const ColorScienceModel& target_model)
    {
        // If no stage was recorded after the source decode, this encode cancels it, and the match
        // LUT works on the values the frame had before. The LUT takes source code values to target
        // code values and is left out when both profiles have the same id.
        if (p_.sensor_match) {
            camera_encode("encode source", source, source_model);
            if (p_.source_profile.id != p_.target_profile.id)
                launch_with_lut_3d("camera match LUT", "apply_3d_lut", ResourceType::camera_match_texture);
            // The positive exposure that input() held back. It needs linear light, so the target's
            // encoding is undone for it and then applied again.
            if (stages_.exposure && p_.exposure > 0.0f) {
                camera_decode("decode target", target, target_model);
                exposure();
                camera_encode("encode target", target, target_model);
            }
        } else if (p_.color_space_transform) {
            // The frame is still linear here, so the gamut matrix can act on it directly. It goes
            // from source RGB through XYZ and the change of white point to target RGB, and the
            // target's curve follows.
            apply_matrix("source to target gamut",
                         target.xyz_to_rgb_matrix() *
                             colorscience::bradford_chromatic_adaptation_matrix(white_of_pack(source), white_of_pack(target)) *
                             source.rgb_to_xyz_matrix());
            camera_encode("encode target", target, target_model);
        }
        // The reverse of the source case: the frame is leaving the pack's range, so the pack's
        // range comes first and the record's second.
        if (p_.target_data_range != target.data_range())
            launch("target data range", "convert_data_range", target.data_range(), p_.target_data_range);
    }

    // Grading, in the current camera's encoding.
    void grade()
    {
        // The same choice that convert() makes for its own grading pointer: the target's model
        // when a target pack is in the store, else the source's. The two have to agree, since the
        // frame is in that camera's encoding.
        const ColorScienceModel& grading = model(store_.camera_packs.contains(ResourceType::target_camera_pack)
                                                     ? ResourceType::target_colorscience_model
                                                     : ResourceType::source_colorscience_model);
        const auto& to_linear = std::get<alternative>(grading.to_linear);

        // The wheels get no per-channel description, so this launch ends a run: stages before and
        // after it are baked apart.
        if (stages_.wheels)
            launch("colour wheels", "apply_color_wheels_log",
                   std::cref(store_.template buffer_float4<api>(ResourceType::wheels_data)));
        if (stages_.lift_gamma_gain) {
            launch("lift/gamma/gain", "apply_lift_gamma_gain", p_.lift, p_.gamma, p_.gain);
            // The host curves come from the same three parameters as the launch. Their stages are
            // listed as lift, gain, gamma, which differs from the order of the arguments, and the
            // baked table applies them in the listed order.
            const auto knots = kernel_reference::lift_gamma_gain_curves(p_.lift, p_.gamma, p_.gain);
            channel({cubic_stage(knots.lift), cubic_stage(knots.gain), cubic_stage(knots.gamma)});
        }
        if (stages_.luma_curve || stages_.rgb_curves) {
            // Both curves live in one texture. The luma curve passes index 3 for each channel,
            // while the RGB curves pass the channel's own index, so the two launches differ in the
            // part of the texture they read.
            const auto& texture = store_.template lut_1d<api>(ResourceType::yrgb_texture);
            if (stages_.luma_curve) {
                launch_with_lut_1d("luma curve", "apply_yrgb_curve", ResourceType::yrgb_texture);
                channel({{[t = host_texture(texture)](int, double v) {
                              return kernel_reference::curve_channel(t, v, 3);
                          },
                          0.0, 1.0, 'Y' + texture_key(texture)}});
            }
            if (stages_.rgb_curves) {
                launch_with_lut_1d("RGB curves", "apply_rgb_curves", ResourceType::yrgb_texture);
                channel({{[t = host_texture(texture)](int c, double v) {
                              return kernel_reference::curve_channel(t, v, c);
                          },
                          0.0, 1.0, 'R' + texture_key(texture)}});
            }
        }
        if (stages_.levels) {
            launch("levels", "apply_levels", p_.black_point, p_.mid_point, p_.white_point);
            // The points map black to 0, mid to 0.5 and white to 1. With black 0.1, mid 0.4 and
            // white 0.9, an input of 0.4 comes out as 0.5. If the points do not rise, the stage
            // comes back empty and the launch is kept as it is.
            const std::array<kernel_reference::point, 3> knots = {
                kernel_reference::point{p_.black_point, 0.0}, kernel_reference::point{p_.mid_point, 0.5},
                kernel_reference::point{p_.white_point, 1.0}};
            channel({cubic_stage(knots)});
        }
        if (stages_.false_color) {
            // The bounds are code values of the current camera, as the frame is still in its
            // encoding at this point. The kernel also gets the model's linear table and its matrix
            // to XYZ.
            const gpu::float4 trf_bounds{grading.cv_min, grading.mid_cv, grading.cv_max, 0.0f};
            launch("false colour", false_color_kernel(p_.false_color_mode), trf_bounds,
                   std::cref(std::get<alternative>(grading.rgb_to_xyz)), p_.timeline_transfer, to_linear.width,
                   std::cref(to_linear));
        }
        if (stages_.saturation) {
            launch("saturation", "apply_saturation", p_.saturation);
            // Saturation mixes the channels, so it cannot join a baked run. The recorded value
            // lets fuse_tables_with_luts recognise the launch and move it into the LUT that
            // follows.
            steps_.back().saturation = p_.saturation;
        }
    }

    static std::string_view false_color_kernel(int mode)
    {
        switch (mode) {
        case 1:
            return "apply_tint_false_color";
        case 2:
            return "apply_middle_grey_false_color";
        case 3:
            return "apply_skin_tone_false_color";
        // Modes other than 1, 2 and 3, zero and negative ones included, show the temperature view.
        default:
            return "apply_temperature_false_color";
        }
    }

    // The HDR output transform for a wide output gamut, else the view LUT.
    void output_transform(const camerapack::pack& current, const ColorScienceModel& grading)
    {
        // The output settings count only under the new colour management; otherwise the timeline's
        // take their place. A transfer of zero becomes Rec.709, while a gamut of zero leads to the
        // view LUT, as Rec.709 does.
        gamut::type output_gamut = p_.new_color_management ? p_.output_gamut : p_.timeline_gamut;
        gamma::type output_transfer = p_.new_color_management ? p_.output_transfer : p_.timeline_transfer;
        if (output_transfer == 0)
            output_transfer = gamma::rec709_gamma;
        if (output_gamut != 0 && output_gamut != gamut::rec709_gamut) {
            decode("decode for output", grading);
            // Unlike the other gamut changes this one stops at XYZ, adapted to the D65 white. The
            // kernel launched next receives the model's matrix from XYZ to RGB and does the rest.
            apply_matrix("to D65 XYZ",
                         colorscience::bradford_chromatic_adaptation_matrix(white_of_pack(current), colorscience::illum_d65) *
                             current.rgb_to_xyz_matrix());
            launch("output transform", "apply_output_transform", output_transfer,
                   std::cref(std::get<alternative>(grading.xyz_to_rgb)));
        } else {
            launch_with_lut_3d("view LUT", "apply_3d_lut", ResourceType::view_lut_texture);
        }
    }

    // Back to the timeline space.
    void to_timeline(const camerapack::pack& current, const ColorScienceModel& grading, bool false_color)
    {
        codec_values output = codec_of(current);
        if (p_.color_manage_output && !false_color) {
            // After the output transform the frame is no longer in the camera's space, so the pass
            // is told that its input has the timeline's gamut and transfer. The range remains the
            // codec's. The changed values also hold for the tests on output further down.
            if (p_.apply_output_transform) {
                output.colorspace = p_.timeline_gamut;
                output.transfer = p_.timeline_transfer;
            }
            launch("colour management out", "apply_color_management", output.colorspace, output.transfer,
                   p_.timeline_gamut, p_.timeline_transfer, output.range, p_.eotf_nits_scaling);
        }
        if (p_.new_color_management && !false_color && !p_.apply_output_transform &&
            output.colorspace == gamut::rec601_525)
            launch("Rec.601 to Rec.709", "apply_rec601_to_rec709", output.range);
        // The counterpart of the conversion in input(): decode the camera, change the gamut in
        // linear light, encode for the timeline. The kernel pairs mirror each other, for instance
        // apply_hdr_eotf there and apply_hdr_eotf_inverse here for an HDR timeline with an HDR
        // camera.
        if (p_.camera_to_timeline && !false_color) {
            if (is_hdr(output.transfer)) {
                if (p_.timeline_transfer == gamma::acescct)
                    launch("decode output", "apply_hdr_oetf_inverse", output.transfer, p_.oetf_nits_scaling);
                else
                    launch("decode output", "apply_hdr_eotf", output.transfer, p_.eotf_nits_scaling);
            } else
                decode("decode output", grading);

            // Right to left: camera RGB to XYZ, the camera's white to the timeline's white, XYZ to
            // timeline RGB. The whites swap places compared with input().
            if (p_.timeline_gamut != current.gamut())
                apply_matrix("to timeline gamut",
                             table_matrix(gamut::cie1931_xyz_to_rgb_map, p_.timeline_gamut) *
                                 colorscience::bradford_chromatic_adaptation_matrix(white_of_pack(current),
                                                                                    white_of_gamut(p_.timeline_gamut)) *
                                 current.rgb_to_xyz_matrix());

            if (p_.timeline_transfer == gamma::acescct)
                launch("encode timeline", "apply_linear_to_acescct");
            else if (is_hdr(p_.timeline_transfer)) {
                if (is_hdr(output.transfer))
                    launch("encode timeline", "apply_hdr_eotf_inverse", p_.timeline_transfer, p_.eotf_nits_scaling);
                else
                    launch("encode timeline", "apply_hdr_oetf", p_.timeline_transfer, p_.oetf_nits_scaling);
            } else
                launch("encode timeline", "apply_linear_to_gamma", is_hdr(output.transfer) ? 2.4f : 2.0f);
        }
    }

    // The profile overlay, when a chosen profile is not installed.
    void overlay()
    {
        // Recorded outside convert(), so the overlay also appears without a camera pack. As the
        // last step it is not a LUT launch, so a plan that ends with it leaves the return to the
        // host's channel order to the renderer.
        const auto& texture = store_.template img_uchar4<api>(ResourceType::profile_watermark_texture);
        launch("profile overlay", "apply_watermark_profile", texture.width, texture.height, 1.0f, p_.flip_watermark,
               std::cref(texture));
    }

    // --- building blocks ---

    const ColorScienceModel& model(ResourceType type) const { return store_.colorscience_models.at(type).get().value; }

    static void check_tables(const ColorScienceModel& m)
    {
        (void)std::get<alternative>(m.to_linear);
        (void)std::get<alternative>(m.to_log);
    }

    // A record whose timeline gamut the tables lack is refused before any
    // launch, when a timeline conversion would need that gamut's matrix.
    void check_timeline_gamut(const camerapack::pack& source, const camerapack::pack& current) const
    {
        // The two halves repeat the conditions under which input() and to_timeline() use the
        // timeline's matrices. If a condition changes there, it has to change here too, or the
        // exception comes later, in the middle of recording.
        const bool needed = (p_.timeline_to_camera && p_.timeline_gamut != source.gamut()) ||
                            (p_.camera_to_timeline && p_.timeline_gamut != current.gamut());
        if (needed) {
            (void)table_matrix(gamut::rgb_to_cie1931_xyz_map, p_.timeline_gamut);
            (void)table_matrix(gamut::cie1931_xyz_to_rgb_map, p_.timeline_gamut);
        }
    }

    // Camera code values to scene-linear through the model's table.
    void decode(std::string label, const ColorScienceModel& m)
    {
        const auto& table = std::get<alternative>(m.to_linear);
        launch(std::move(label), "apply_transfer_function", m.bounds[0], m.mid_cv, m.bounds[1], table.width,
               std::cref(table));
        // The same bounds and table as the launch, evaluated on the host in double precision.
        // Launch and description have to stay equal, since a baked table stands in for the launch.
        channel({transfer_stage(m.bounds[0], m.mid_cv, m.bounds[1], table)});
        // The mark that lets a following encode() cancel this step. It names the model by address,
        // so the two calls have to pass the same object of the store.
        steps_.back().decodes = &m;
    }

    // Scene-linear to camera code values through the model's table. Right
    // after a decode through the same model's table the pair is left out:
    // the two tables are each other's inverse, so it changes nothing but
    // the interpolation error of the two lookups.
    void encode(std::string label, const ColorScienceModel& m)
    {
        // With no exposure or white balance, "decode source" is still the last step when "encode
        // source" arrives, so it is removed and neither runs. With an exposure in between, the
        // last step carries no mark and both launches stay.
        if (!steps_.empty() && steps_.back().decodes == &m) {
            steps_.pop_back();
            return;
        }
        const auto& table = std::get<alternative>(m.to_log);
        launch(std::move(label), "apply_transfer_function", m.bounds[2], 0.18f, m.bounds[3], table.width,
               std::cref(table));
        // The launch uses the second pair of bounds and the to_log table, where decode() uses the
        // first pair and to_linear.
        channel({transfer_stage(m.bounds[2], 0.18f, m.bounds[3], table)});
    }

    void camera_decode(std::string label, const camerapack::pack& pack, const ColorScienceModel& m)
    {
        // HDR cameras get a kernel of their own and carry no decode mark, so a decode and encode
        // pair for them is not cancelled.
        const gamma::type transfer = codec_of(pack).transfer;
        if (is_hdr(transfer))
            launch(std::move(label), "apply_hdr_oetf_inverse", transfer, p_.oetf_nits_scaling);
        else
            decode(std::move(label), m);
    }

    void camera_encode(std::string label, const camerapack::pack& pack, const ColorScienceModel& m)
    {
        const gamma::type transfer = codec_of(pack).transfer;
        if (is_hdr(transfer))
            launch(std::move(label), "apply_hdr_oetf", transfer, p_.oetf_nits_scaling);
        else
            encode(std::move(label), m);
    }

    // The device object under `key` (whose first character names its kind)
    // from the device's cache, made by `make` when absent; `keep` is what the
    // key names by identity.
    template <typename Make>
    auto device_object_of(const std::string& key, std::vector<std::shared_ptr<const void>> keep, Make make) const
    {
        using object = decltype(make());
        // The lambda runs when the key is absent from the cache. Adding the pinned device and the
        // objects in keep to the entry ties their lifetimes together, so an address used in a key
        // cannot come to mean something else while the entry lives.
        auto found = cached_device_object(backend_.identity(), key, [&] {
            keep.push_back(backend_.pin());
            return device_object{std::make_shared<const object>(make()), std::move(keep)};
        });
        // The cast is not checked at run time. The first letter of the key is what guards it: M
        // for matrices, T for table textures and F for fused runs. A new kind of object needs a
        // letter of its own, or a hit could be read as the wrong type.
        return std::static_pointer_cast<const object>(std::move(found));
    }

    // One apply_matrix pass with a four-row buffer that the plan holds (on
    // Metal the encoder keeps its own reference until the work has run).
    void apply_matrix(std::string label, const math::matrix4<float>& m)
    {
        // The key is the matrix content, so equal matrices on one device share a buffer, and there
        // is no address in it that would need to be kept alive. The launch gets the shared pointer
        // and holds the buffer as long as the plan exists.
        launch(std::move(label), "apply_matrix", device_object_of(channel_key('M', rows_of(m)), {}, [&] {
                   return backend_.matrix_buffer(queue_, m);
               }));
    }

    void launch_with_lut_1d(std::string label, std::string_view name, ResourceType type)
    {
        const auto& texture = store_.template lut_1d<api>(type);
        launch(std::move(label), name, texture.width, std::cref(texture));
    }

    void launch_with_lut_3d(std::string label, std::string_view name, ResourceType type)
    {
        const auto& texture = store_.template lut_3d<api>(type);
        launch(std::move(label), name, texture.width, std::cref(texture));
        // The type marks this step as a LUT launch for fusion and host order, and is enough to
        // find the texture in the store again when the launch is remade.
        steps_.back().lut = type;
    }

    // Kernel arguments: GPU objects by reference, matrix buffers shared with
    // the plan, everything else by value.
    template <typename T>
    static const T& argument(const T& value)
    {
        // The three overloads unwrap an argument at the moment of the launch. Since they return
        // references, the closure that owns the wrappers has to be alive during the call, which it
        // is while it runs.
        return value;
    }
    template <typename T>
    static const T& argument(const std::reference_wrapper<T>& ref)
    {
        return ref.get();
    }
    template <typename T>
    static const T& argument(const std::shared_ptr<T>& owned)
    {
        return *owned;
    }

    // Every kernel of the chain starts with (frame, width, height, pitch, is_half).
    template <typename... Args>
    RenderStep make_step(std::string label, std::string_view name, Args... args) const
    {
        // Local references are captured in place of this. The chain is a temporary that is gone
        // when Renderer::plan returns, so a closure that went through its members would reach into
        // a dead object; these refer straight to the caller's queue, program and frame.
        const Queue& queue = queue_;
        const Program& program = program_;
        const Frame& frame = frame_;
        // The grid is chosen by kernel name, so it need not be one work item per pixel of the
        // frame for each kernel.
        const std::array<std::size_t, 2> grid = kernel_grid::frame_grid(name, grid_[0], grid_[1]);
        // A string of its own, because the closure outlives the call and a view would depend on
        // the caller's characters.
        const std::string kernel(name);
        return RenderStep{std::move(label), kernel, [&queue, &program, &frame, grid, kernel, args...]() {
                              gpu::execute_kernel<2>(queue, program.kernel(kernel), grid, frame, frame.width,
                                                     frame.height, frame.pitch, is_half, argument(args)...);
                          }};
    }

    template <typename... Args>
    void launch(std::string label, std::string_view name, Args... args)
    {
        // A new record starts without tags, so by default it blocks baking and fusion. Stages that
        // allow more set their tags right after this call, through the last element.
        steps_.push_back({make_step(std::move(label), name, args...), nullptr, {}, nullptr, std::nullopt});
    }

    // --- runs of per-channel stages ---

    // The last launch acts on every channel alone, as these stages in turn.
    void channel(std::vector<ChannelStage> stages) { steps_.back().channel = std::move(stages); }

    void exposure()
    {
        launch("exposure", "apply_exposure", p_.exposure, -1.0f);
        // The exposure counts in stops: 1 doubles the values and -1 halves them. The gain is
        // worked out in double for the host's description, while the kernel gets the exposure
        // itself.
        const double gain = std::exp2(static_cast<double>(p_.exposure));
        channel({{[gain](int, double v) { return v * gain; }, inf, -inf, channel_key('E', gain)}});
    }

    // A constrained cubic with straight ends, as long as its knots rise in x
    // (the kernel's segment search needs them sorted).
    template <std::size_t N>
    static ChannelStage cubic_stage(const std::array<kernel_reference::point, N>& knots)
    {
        for (std::size_t i = 1; i < N; ++i)
            if (!(knots[i].x > knots[i - 1].x))
                return {};
        return {[knots](int, double v) { return kernel_reference::interpolate_constrained_cubic(v, knots, true); },
                knots.front().x, knots.back().x, channel_key('C', knots)};
    }

    template <typename Table>
    ChannelStage transfer_stage(const gpu::float4& left, float mid, const gpu::float4& right, const Table& table)
    {
        const kernel_reference::double4 l{left.x, left.y, left.z, left.w}, r{right.x, right.y, right.z, right.w};
        // The bounds are widened to double before the map captures them. The key joins the same
        // bounds with the size and hash of the table, so two models with equal tables and bounds
        // describe themselves alike.
        return {[l, mid, r, t = host_texture(table)](int, double v) {
                    return kernel_reference::transfer_function(v, l, mid, r, t);
                },
                left.x, right.z, channel_key('T', left, mid, right) + texture_key(table)};
    }

    static constexpr double inf = std::numeric_limits<double>::infinity();

    // A host copy of a 1-D texture's texels, read once per plan, and a hash of
    // its content.
    struct host_copy {
        std::vector<float> texels;
        std::size_t hash = 0;
    };

    template <typename Texture>
    const host_copy& read_back(const Texture& texture)
    {
        using texel = std::remove_cvref_t<decltype(texel_of(texture))>;
        // The texture's address is enough as a key, because the copies belong to one chain and the
        // store's textures stay put for its lifetime. A second stage on the same texture finds the
        // entry and skips the device read.
        auto [it, fresh] = host_texels_.try_emplace(&texture);
        if (fresh) {
            std::vector<texel> texels(texture.width);
            gpu::read(queue_, texture, texels.data());
            // The texels are stored as plain floats: 1024 texels of four floats give 4096 values.
            // The hash covers these bytes, so it depends on the content and not on the address.
            it->second.texels.resize(texture.width * sizeof(texel) / sizeof(float));
            std::memcpy(it->second.texels.data(), texels.data(), it->second.texels.size() * sizeof(float));
            it->second.hash = std::hash<std::string_view>{}(std::string_view(
                reinterpret_cast<const char*>(it->second.texels.data()), it->second.texels.size() * sizeof(float)));
        }
        return it->second;
    }

    template <typename Texture>
    kernel_reference::texture host_texture(const Texture& texture)
    {
        const host_copy& copy = read_back(texture);
        // The number of components is recovered from the sizes: 4096 floats over a width of 1024
        // give 4. A texture of zero width would divide by zero, so one must not get here.
        return {copy.texels, texture.width, 1, 1, static_cast<int>(copy.texels.size() / texture.width)};
    }

    template <typename Texture>
    std::string texture_key(const Texture& texture)
    {
        // The key uses width and content hash rather than the address, so it stays the same when
        // equal tables are loaded into another texture.
        return channel_key('#', texture.width, read_back(texture).hash);
    }

    // Declared for decltype alone and not defined: it lets read_back deduce the texel type from
    // the texture's template arguments.
    template <template <typename, int, gpu::texture_access, gpu::texture_pixel_format> class Texture, typename T,
              gpu::texture_access A, gpu::texture_pixel_format F>
    static T texel_of(const Texture<T, 1, A, F>&);

    // Each run of two or more adjacent per-channel launches becomes one
    // apply_channel_tables launch when its tables stay within tolerance; a
    // stage that cannot be described (an empty stage) ends a run.
    void bake_channel_runs()
    {
        std::vector<recorded> baked;
        // A launch can be baked if it has at least one stage and none of its stages lacks a map.
        // One launch may hold several stages, as lift/gamma/gain does.
        const auto describable = [](const recorded& r) {
            if (r.channel.empty())
                return false;
            for (const ChannelStage& s : r.channel)
                if (!s.map)
                    return false;
            return true;
        };
        for (std::size_t i = 0; i < steps_.size();) {
            std::size_t end = i;
            while (end < steps_.size() && describable(steps_[end]))
                ++end;
            // For decode, exposure, white balance, LUT, levels, the first run spans indices 0 to 2
            // and becomes one launch. The LUT follows unchanged, and levels stays as it is,
            // because a run of one would save nothing.
            if (end - i >= 2) {
                std::vector<ChannelStage> run;
                std::string label;
                for (std::size_t k = i; k < end; ++k) {
                    // The stages are copied, not moved, since the original steps are still needed
                    // when the tables turn out too far off.
                    run.insert(run.end(), steps_[k].channel.begin(), steps_[k].channel.end());
                    label += (k == i ? "" : " + ") + steps_[k].step.label;
                }
                if (const auto tables = baked_channel_tables(run)) {
                    // Launched by tables_launches() unless a LUT's launch takes it.
                    RenderStep step{std::move(label), "apply_channel_tables", nullptr, tables->worst_error};
                    baked.push_back({std::move(step), nullptr, {}, tables, std::nullopt});
                    i = end;
                    continue;
                }
            }
            // Reached for a step that cannot be baked, a run of one, or a run whose tables were
            // refused. At least one step is moved on, so the loop advances, and a refused run is
            // kept whole without trying shorter pieces.
            end = std::max(end, i + 1);
            for (; i < end; ++i)
                baked.push_back(std::move(steps_[i]));
        }
        steps_ = std::move(baked);
    }

    // The launch of each baked run that no LUT's launch took.
    void tables_launches()
    {
        const auto f4 = [](const kernel_reference::double4& v) {
            return gpu::float4{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z), 0.0f};
        };
        for (recorded& r : steps_) {
            // Skips ordinary steps, which have no tables, and steps that already have a launch.
            if (!r.tables || r.step.launch)
                continue;
            const ChannelTables& tables = *r.tables;
            const auto& e = tables.ends;
            // The key holds the address of the tables, so the tables are passed along to be kept
            // with the texture. Plans that get the same tables object on the same device share one
            // texture.
            auto texture = device_object_of(channel_key('T', r.tables.get()), {r.tables},
                                            [&] { return backend_.table_texture(tables.texels); });
            RenderStep step = make_step(std::move(r.step.label), "apply_channel_tables", static_cast<float>(e.low),
                                        static_cast<float>(e.high), f4(e.low_value), f4(e.low_slope),
                                        f4(e.high_value), f4(e.high_slope), tables.texels.size(), std::move(texture));
            // make_step starts with an error of zero, so the value found during baking is written
            // again before the step is replaced.
            step.table_error = tables.worst_error;
            r.step = std::move(step);
        }
    }

    using table_buffer_t = decltype(std::declval<const backend<Queue>&>().table_buffer(
        std::declval<const Queue&>(), std::declval<const std::vector<gpu::float4>&>()));

    // The arguments of an apply_3d_lut_tables launch but the channel orders.
    struct fusion {
        // One buffer for both runs, shared with the closure of the launch, so that it lasts as
        // long as the plan.
        std::shared_ptr<const table_buffer_t> tables;
        bool before;
        bool saturate_first;
        float saturation;
        bool after;
        // The index, in four-float values, at which the second run starts in the buffer; 0 when no
        // run comes before it.
        std::size_t after_at;
        ResourceType lut;
    };

    struct recorded {
        RenderStep step;
        const ColorScienceModel* decodes;  // the model whose to_linear table this step reads
        std::vector<ChannelStage> channel;  // the launch as per-channel stages, when it is one
        std::shared_ptr<const ChannelTables> tables;  // a baked run's tables
        std::optional<ResourceType> lut;              // an apply_3d_lut launch's texture
        std::optional<float> saturation = std::nullopt;  // an apply_saturation launch's saturation
        std::shared_ptr<const fusion> fused = nullptr;    // an apply_3d_lut_tables launch's arguments
    };

    // Into each apply_3d_lut launch go the saturation launch right before it,
    // the baked run right before that (or before the LUT), and the baked run
    // right after it. A run between two LUTs goes with the first.
    void fuse_tables_with_luts()
    {
        std::vector<recorded> fused;
        for (std::size_t i = 0; i < steps_.size(); ++i) {
            recorded& r = steps_[i];
            if (!r.lut) {
                fused.push_back(std::move(r));
                continue;
            }
            std::optional<recorded> saturation, first;
            // The search goes backwards over what was already moved: saturation stands next to the
            // LUT, and the baked run stands before it. Taking them in the other order would miss
            // the run behind a saturation.
            if (!fused.empty() && fused.back().saturation) {
                saturation = std::move(fused.back());
                fused.pop_back();
            }
            // A fused step carries no tables, so a LUT that follows another cannot take it apart.
            // A single per-channel launch that was not baked has none either and stays a launch of
            // its own.
            if (!fused.empty() && fused.back().tables) {
                first = std::move(fused.back());
                fused.pop_back();
            }
            // Advancing the index here consumes the run, so the loop does not add it a second
            // time. For run A, saturation, LUT, run B, second LUT, the first LUT takes A, the
            // saturation and B, and the second stays alone.
            const recorded* last = i + 1 < steps_.size() && steps_[i + 1].tables ? &steps_[++i] : nullptr;
            if (!saturation && !first && !last)
                fused.push_back(std::move(r));
            else
                fused.push_back(fused_step(first ? &*first : nullptr, saturation ? &*saturation : nullptr, r, last));
        }
        steps_ = std::move(fused);
    }

    // The first launch reads the frame in the host's order when it is a 3-D
    // LUT's, and the last one writes it so; a lone apply_3d_lut becomes an
    // apply_3d_lut_tables launch with no runs to do it.
    void fold_host_order(RenderPlan& plan)
    {
        // With no steps both flags remain false, and the renderer makes its passes into RGBA and
        // back.
        if (steps_.empty())
            return;
        const auto foldable = [](const recorded& r) { return r.fused || r.lut; };
        plan.reads_host_order = foldable(steps_.front());
        plan.writes_host_order = foldable(steps_.back());
        const ChannelOrder host = options_.host_order, rgba = ChannelOrder::rgba;
        // A single step has to take both orders in one call. Two calls would each remake the
        // launch from scratch, and the second would put RGBA back at the input.
        if (steps_.size() == 1) {
            if (plan.reads_host_order)
                refold(steps_.front(), host, host);
            return;
        }
        if (plan.reads_host_order)
            refold(steps_.front(), host, rgba);
        if (plan.writes_host_order)
            refold(steps_.back(), rgba, host);
    }

    // A LUT's launch, fused or alone, remade to read and write the frame in
    // the orders given.
    void refold(recorded& r, ChannelOrder in, ChannelOrder out) const
    {
        if (!r.fused) {
            // The plain LUT becomes a fused one with nothing around it: no runs, no saturation,
            // and 1.0 as the unused value. With two null runs the key is the same each time, so
            // these launches share one small buffer per device.
            r.fused = std::make_shared<const fusion>(fusion{table_buffer(nullptr, nullptr), false, false, 1.0f, false, 0, *r.lut});
            r.step.parts = {r.step.label};
            // From now on the step counts as fused, and the texture's type is kept in the fusion
            // record.
            r.lut.reset();
        }
        RenderStep step = fused_launch(r.step.label, *r.fused, in, out);
        // The remade step has no error and no parts, so both are carried over from the old one
        // before it is overwritten.
        step.table_error = r.step.table_error;
        step.parts = std::move(r.step.parts);
        r.step = std::move(step);
    }

    // The values of one run in the layout apply_3d_lut_tables reads.
    static std::size_t run_length(const ChannelTables& tables) { return 6 + tables.texels.size(); }

    // One run in the layout apply_3d_lut_tables reads: (low, high, 0, 0), the
    // four rows of ends, the texel count as a texture head, the texels.
    static void append_run(std::vector<gpu::float4>& runs, const ChannelTables& tables)
    {
        const auto f4 = [](const kernel_reference::double4& v) {
            return gpu::float4{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z), 0.0f};
        };
        const auto& e = tables.ends;
        runs.push_back({static_cast<float>(e.low), static_cast<float>(e.high), 0.0f, 0.0f});
        for (const auto& row : {e.low_value, e.low_slope, e.high_value, e.high_slope})
            runs.push_back(f4(row));
        // The head is made of integers in a buffer of floats. Copying the bytes keeps their bits
        // for the kernel to read as integers; a conversion to float would change them.
        const std::array<std::uint32_t, 4> head = {static_cast<std::uint32_t>(tables.texels.size()), 1, 1, 0};
        gpu::float4 texel_count;
        std::memcpy(static_cast<void*>(&texel_count), head.data(), sizeof texel_count);
        runs.push_back(texel_count);
        runs.insert(runs.end(), tables.texels.begin(), tables.texels.end());
    }

    // The runs before and after a fused launch's LUT (either may be absent)
    // in one buffer that the plan holds; with no run, one value, bound and
    // never read.
    std::shared_ptr<const table_buffer_t> table_buffer(const std::shared_ptr<const ChannelTables>& before,
                                                       const std::shared_ptr<const ChannelTables>& after) const
    {
        // Both addresses are in the key, so both runs are kept with the buffer. Their order counts
        // as well: the same table before the LUT and after it are different buffers.
        return device_object_of(channel_key('F', before.get(), after.get()), {before, after}, [&] {
            std::vector<gpu::float4> runs;
            // The run before the LUT goes first, so it starts at 0, and the second starts right
            // behind it, where after_at points.
            if (before)
                append_run(runs, *before);
            if (after)
                append_run(runs, *after);
            if (runs.empty())
                runs.push_back({});
            return backend_.table_buffer(queue_, runs);
        });
    }

    RenderStep fused_launch(std::string label, const fusion& f, ChannelOrder in, ChannelOrder out) const
    {
        const auto& texture = store_.template lut_3d<api>(f.lut);
        // The orders go to the kernel as numbers, rgba 0, argb 1 and bgra 2, so reordering the
        // enumeration would change what the kernel is told. The table buffer is passed as a shared
        // pointer, and the closure keeps it alive.
        return make_step(std::move(label), "apply_3d_lut_tables", f.tables, f.before, f.saturate_first, f.saturation,
                         f.after, f.after_at, static_cast<unsigned>(in), static_cast<unsigned>(out), texture.width,
                         std::cref(texture));
    }

    recorded fused_step(const recorded* first, const recorded* saturation, const recorded& lut,
                        const recorded* last) const
    {
        std::vector<std::string> parts;
        double error = 0.0;
        if (first) {
            parts.push_back(first->step.label);
            error = std::max(error, first->step.table_error);
        }
        // The six extra values are the range, the four rows of ends and the texel count, in the
        // layout that append_run writes. A first run of 1024 texels puts the second at 1030.
        const std::size_t after_at = first ? run_length(*first->tables) : 0;
        if (saturation)
            parts.push_back(saturation->step.label);
        parts.push_back(lut.step.label);
        if (last) {
            parts.push_back(last->step.label);
            error = std::max(error, last->step.table_error);
        }
        std::string label;
        // The parts are joined with a bar, while a baked run joins its stages with a plus, as in
        // "exposure + white balance | saturation | view LUT".
        for (const std::string& part : parts)
            label += (label.empty() ? "" : " | ") + part;
        auto f = std::make_shared<const fusion>(fusion{table_buffer(first ? first->tables : nullptr,
                                                                    last ? last->tables : nullptr),
                                                       first != nullptr,
                                                       saturation != nullptr,
                                                       saturation ? *saturation->saturation : 1.0f, last != nullptr,
                                                       after_at, *lut.lut});
        // Launches are first made for RGBA at both ends. fold_host_order remakes the first and
        // last ones if the host's order calls for it.
        RenderStep step = fused_launch(std::move(label), *f, ChannelOrder::rgba, ChannelOrder::rgba);
        // The larger of the two runs' errors, not their sum; saturation and the LUT add nothing to
        // it.
        step.table_error = error;
        step.parts = std::move(parts);
        // The LUT and saturation tags are left empty so that no later LUT takes this step in, and
        // the fusion record marks it as one that can be remade for another channel order.
        return {std::move(step), nullptr, {}, nullptr, std::nullopt, std::nullopt, std::move(f)};
    }

    const Queue& queue_;
    const Program& program_;
    const Frame& frame_;
    const ScopedResourceStore& store_;
    const RenderParameters& p_;
    const PlanOptions options_;
    const StagePlan stages_;
    backend<Queue> backend_;
    std::array<std::size_t, 2> grid_;
    std::vector<recorded> steps_;
    // A std::map does not move its elements when it grows, so a reference returned by read_back
    // stays valid while more textures are read.
    std::map<const void*, host_copy> host_texels_;
};

}  // namespace

namespace {

// The device's name and driver version, which tell its compiled kernels apart.
std::string opencl_device_name(const gpu::cl_device& device)
{
    const auto text = [&](cl_device_info what) {
        // The first call asks for the size and the second fills the string. The size includes the
        // terminator, so the text is cut at the first null character. The string starts zeroed, so
        // a second call that writes nothing gives an empty text.
        std::size_t size = 0;
        if (platform::opencl::functions().GetDeviceInfo(device.id, what, 0, nullptr, &size) != CL_SUCCESS || size == 0)
            return std::string();
        std::string value(size, '\0');
        platform::opencl::functions().GetDeviceInfo(device.id, what, size, value.data(), nullptr);
        value.resize(value.find('\0') == std::string::npos ? value.size() : value.find('\0'));
        return value;
    };
    return text(CL_DEVICE_NAME) + ", driver " + text(CL_DRIVER_VERSION);
}

}  // namespace

gpu::program_holder Renderer::initialize_program(const gpu::device_holder& device, const gpu::context_holder& context)
{
    // A first build for a device compiles for seconds: said in one line.
    const std::filesystem::path cache = kernel_cache_folder();
    if (const auto* metal = std::get_if<gpu::mtl_device>(&device)) {
        const std::string text(vl_str_kernels_metal);
        const std::string name = metal->device->name();
        // Asked before the build and stamped after it: if a build throws, no stamp is left, and
        // the next start announces the compile again. The kernel text is part of the question, so
        // changed kernels count as a new build.
        const bool is_new = kernel_build_is_new(cache, name, text);
        gpu::mtl_program program;
        program.build_program(*metal, text);
        program.build_kernels(*metal, text);
        if (is_new)
            remember_kernel_build(cache, name, text);
        return gpu::program_holder(std::in_place_type<gpu::mtl_program>, std::move(program));
    }
    if (const auto* opencl = std::get_if<gpu::cl_device>(&device)) {
        // Throws when the context belongs to the other API, before anything is compiled.
        const gpu::cl_context& cl_context = std::get<gpu::cl_context>(context);
        const std::string text(vl_str_kernels_opencl);
        // The lane count is part of the name, so builds for different widths have different
        // stamps. The name is also what the notice shows to the user.
        const std::string name = opencl_device_name(*opencl) + " (OpenCL, " +
                                 std::to_string(platform::opencl::lane_width(opencl->id)) + " lanes)";
        const bool is_new = kernel_build_is_new(cache, name, text);
        gpu::program_holder holder(std::in_place_type<gpu::cl_program>, cl_context, *opencl, text, std::string());
        // The first frame then finds every kernel ready to run.
        const gpu::cl_command_queue queue(cl_context, *opencl);
        // The queue exists just for this preparation. The stamp is left after it, so it stands for
        // kernels that were prepared as well as built.
        gpu::prepare_kernels(queue, std::get<gpu::cl_program>(holder));
        if (is_new)
            remember_kernel_build(cache, name, text);
        return holder;
    }
    throw std::invalid_argument("Failed to initialize program: Invalid device");
}

namespace {

// The pass that turns a frame in `order` into RGBA (`into_rgba`) or back; none
// for RGBA.
const char* order_pass(ChannelOrder order, bool into_rgba)
{
    switch (order) {
    case ChannelOrder::argb:
        return into_rgba ? "convert_float4_argb_rgba" : "convert_float4_rgba_argb";
    case ChannelOrder::bgra:
        // Swapping red and blue undoes itself, so one kernel serves both directions. Moving alpha
        // from the front to the back does not, so argb needs a kernel for each way.
        return "convert_float4_rgba_bgra";
    case ChannelOrder::rgba:
        break;
    }
    return nullptr;
}

template <typename Queue, typename Program, typename Frame>
void run_order_pass(const Queue& queue, const Program& program, const Frame& frame, const char* kernel)
{
    // RGBA has no pass, and its null name ends here before the program is asked for a kernel.
    if (kernel == nullptr)
        return;
    gpu::execute_kernel<2>(queue, program.kernel(kernel), {frame.width, frame.height}, frame,
                           static_cast<unsigned int>(frame.width), static_cast<unsigned int>(frame.height),
                           static_cast<unsigned int>(frame.pitch), frame_traits<Frame>::is_half);
}

}  // namespace

template <typename Queue, typename Program, typename Frame>
void Renderer::render(const Queue& queue, const Program& program, const Frame& frame, const ScopedResourceStore& store,
                      const RenderParameters& parameters, const PlanOptions& options)
{
    // Planning comes first, so an exception from its checks leaves the frame as the host delivered
    // it, not halfway converted.
    const RenderPlan steps = plan(queue, program, frame, store, parameters, options);
    // For a BGRA frame whose plan starts with a LUT and ends with another kind of launch, this
    // pass is skipped and the one after the run is made. The plan's flags decide the two ends
    // separately.
    if (!steps.reads_host_order)
        run_order_pass(queue, program, frame, order_pass(options.host_order, true));
    steps.run();
    if (!steps.writes_host_order)
        run_order_pass(queue, program, frame, order_pass(options.host_order, false));
}

template <typename Queue, typename Program, typename Frame>
RenderPlan Renderer::plan(const Queue& queue, const Program& program, const Frame& frame, const ScopedResourceStore& store,
                          const RenderParameters& parameters, const PlanOptions& options)
{
    return chain<Queue, Program, Frame>(queue, program, frame, store, parameters, options).build();
}

// One instance for each API and pixel type, for plan and for render alike. The templates are
// defined in this source file, so another combination needs its own lines here to link.
template RenderPlan Renderer::plan(const gpu::mtl_command_queue&, const gpu::mtl_program&,
                                   const gpu::mtl_buffer<gpu::float4>&, const ScopedResourceStore&, const RenderParameters&, const PlanOptions&);
template RenderPlan Renderer::plan(const gpu::mtl_command_queue&, const gpu::mtl_program&,
                                   const gpu::mtl_buffer<gpu::half4>&, const ScopedResourceStore&, const RenderParameters&, const PlanOptions&);
template RenderPlan Renderer::plan(const gpu::cl_command_queue&, const gpu::cl_program&, const gpu::cl_buffer<gpu::float4>&,
                                   const ScopedResourceStore&, const RenderParameters&, const PlanOptions&);
template RenderPlan Renderer::plan(const gpu::cl_command_queue&, const gpu::cl_program&, const gpu::cl_buffer<gpu::half4>&,
                                   const ScopedResourceStore&, const RenderParameters&, const PlanOptions&);
template void Renderer::render(const gpu::mtl_command_queue&, const gpu::mtl_program&, const gpu::mtl_buffer<gpu::float4>&,
                               const ScopedResourceStore&, const RenderParameters&, const PlanOptions&);
template void Renderer::render(const gpu::mtl_command_queue&, const gpu::mtl_program&, const gpu::mtl_buffer<gpu::half4>&,
                               const ScopedResourceStore&, const RenderParameters&, const PlanOptions&);
template void Renderer::render(const gpu::cl_command_queue&, const gpu::cl_program&, const gpu::cl_buffer<gpu::float4>&,
                               const ScopedResourceStore&, const RenderParameters&, const PlanOptions&);
template void Renderer::render(const gpu::cl_command_queue&, const gpu::cl_program&, const gpu::cl_buffer<gpu::half4>&,
                               const ScopedResourceStore&, const RenderParameters&, const PlanOptions&);

}  // namespace VelmoraCore
