#include "pipeline/render/renderer.h"

#include "colorscience/gamma.h"
#include "colorscience/tables.h"
#include "gpu/launch.h"
#include "math/bradford.h"
#include "math/matrix4.h"
#include "pipeline/camerapack/pack.h"
#include "pipeline/kernels/kernel_text.h"
#include "pipeline/resources/colorscience_model.h"
#include "pipeline/resources/gpu_resources.h"
#include "pipeline/resources/resource.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace VelmoraCore {

namespace {

namespace gamma = colorscience::gamma;
namespace gamut = colorscience::gamut;
namespace data_range = colorscience::data_range;

// Settings closer than this to their rest value launch nothing.
constexpr double rest_tolerance = 1e-6;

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

std::array<gpu::float4, 4> rows_of(const math::matrix4<float>& m)
{
    std::array<gpu::float4, 4> rows;
    for (std::size_t r = 0; r < 4; ++r)
        rows[r] = gpu::float4{m(r, 0), m(r, 1), m(r, 2), m(r, 3)};
    return rows;
}

// The back-end of a queue: its API tag, and what the chain needs of the queue's
// device for its temporary matrix buffers.
template <typename Queue>
struct backend;

template <>
struct backend<gpu::cl_command_queue> {
    using api = gpu::opencl;

    explicit backend(const gpu::cl_command_queue& queue) : context(gpu::get_context(queue)), device(gpu::get_device(queue))
    {
    }

    gpu::cl_buffer<gpu::float4> matrix_buffer(const gpu::cl_command_queue& queue, const math::matrix4<float>& m) const
    {
        const std::array<gpu::float4, 4> rows = rows_of(m);
        gpu::cl_buffer<gpu::float4> buffer(context, rows.size());
        gpu::write(queue, buffer, rows.data());
        return buffer;
    }

    gpu::cl_context context;
    gpu::cl_device device;
};

template <>
struct backend<gpu::mtl_command_queue> {
    using api = gpu::metal;

    explicit backend(const gpu::mtl_command_queue& queue) : device(gpu::get_device(queue)) {}

    gpu::mtl_buffer<gpu::float4> matrix_buffer(const gpu::mtl_command_queue&, const math::matrix4<float>& m) const
    {
        const std::array<gpu::float4, 4> rows = rows_of(m);
        gpu::mtl_buffer<gpu::float4> buffer(device, rows.size());
        std::memcpy(buffer.contents(), rows.data(), sizeof(rows));
        return buffer;
    }

    gpu::mtl_device device;  // borrowed from the queue
};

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
    static constexpr std::size_t alternative = api_alternative<api>;
    static constexpr bool is_half = frame_traits<Frame>::is_half;

public:
    chain(const Queue& queue, const Program& program, const Frame& frame, const ScopedResourceStore& store,
          const RenderParameters& parameters)
        : queue_(queue), program_(program), frame_(frame), store_(store), p_(parameters), backend_(queue),
          grid_{frame.width, frame.height}
    {
    }

    void run()
    {
        const auto source = store_.camera_packs.find(ResourceType::source_camera_pack);
        if (source != store_.camera_packs.end())
            convert(source->second.get().value);
        if (!p_.profiles_ready)
            overlay();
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
        check_tables(source_model);
        check_timeline_gamut(source, target ? *target : source);

        input(source, codec, source_model, target);

        const camerapack::pack* current = &source;
        const ColorScienceModel* grading = &source_model;
        if (!target) {
            camera_encode(source, source_model);
        } else {
            const ColorScienceModel& target_model = model(ResourceType::target_colorscience_model);
            check_tables(target_model);
            match(source, source_model, *target, target_model);
            current = target;
            grading = &target_model;
        }

        grade();
        const bool false_color = p_.exposure_false_color || p_.color_false_color;
        if (p_.apply_output_transform && !false_color)
            output_transform(*current, *grading);
        if (p_.hsl_curves_active)
            launch_with_lut_1d("apply_hsl_curves", ResourceType::hsl_texture);
        to_timeline(*current, *grading, false_color);
    }

    // Input: timeline encoding to scene-linear light in the source gamut, then
    // exposure and white balance.
    void input(const camerapack::pack& source, const codec_values& codec, const ColorScienceModel& source_model,
               const camerapack::pack* target)
    {
        if (p_.color_manage_input)
            launch("apply_color_management", p_.timeline_gamut, p_.timeline_transfer, codec.colorspace, codec.transfer,
                   codec.range, p_.eotf_nits_scaling);
        if (p_.new_color_management && codec.colorspace == gamut::rec601_525)
            launch("apply_rec709_to_rec601", codec.range);
        if (p_.timeline_to_camera) {
            if (p_.timeline_transfer == gamma::acescct)
                launch("apply_acescct_to_linear");
            else if (is_hdr(p_.timeline_transfer)) {
                if (is_hdr(codec.transfer))
                    launch("apply_hdr_eotf", p_.timeline_transfer, p_.eotf_nits_scaling);
                else
                    launch("apply_hdr_oetf_inverse", p_.timeline_transfer, p_.oetf_nits_scaling);
            } else
                launch("apply_gamma_to_linear", is_hdr(codec.transfer) ? 2.4f : 2.0f);

            if (p_.timeline_gamut != source.gamut()) {
                const auto& timeline_to_xyz = table_matrix(gamut::rgb_to_cie1931_xyz_map, p_.timeline_gamut);
                apply_matrix(source.xyz_to_rgb_matrix() *
                             colorscience::bradford_chromatic_adaptation_matrix(white_of_gamut(p_.timeline_gamut),
                                                                                white_of_pack(source)) *
                             timeline_to_xyz);
            }

            if (is_hdr(codec.transfer)) {
                if (p_.timeline_transfer == gamma::acescct)
                    launch("apply_hdr_oetf", codec.transfer, p_.oetf_nits_scaling);
                else
                    launch("apply_hdr_eotf_inverse", codec.transfer, p_.eotf_nits_scaling);
            } else
                encode(source_model);
        }
        if (p_.source_data_range != source.data_range())
            launch("convert_data_range", p_.source_data_range, source.data_range());

        camera_decode(source, source_model);

        // A positive exposure waits for the target camera's linear light under
        // sensor match; any other exposure off rest applies here.
        if (exposure_active() && (p_.exposure < 0.0f || !target || p_.color_space_transform))
            launch("apply_exposure", p_.exposure, -1.0f);
        if (p_.temperature != 0 || p_.tint != 0)
            launch("apply_chromatic_adaptation",
                   store_.template buffer_float4<api>(ResourceType::chromatic_adaptation_matrix));
    }

    // Camera match: the frame, linear in the source gamut, ends in the target
    // camera's encoding and `target_data_range`.
    void match(const camerapack::pack& source, const ColorScienceModel& source_model, const camerapack::pack& target,
               const ColorScienceModel& target_model)
    {
        if (p_.sensor_match) {
            camera_encode(source, source_model);
            if (p_.source_profile.id != p_.target_profile.id)
                launch_with_lut_3d("apply_3d_lut", ResourceType::camera_match_texture);
            if (exposure_active() && p_.exposure > 0.0f) {
                camera_decode(target, target_model);
                launch("apply_exposure", p_.exposure, -1.0f);
                camera_encode(target, target_model);
            }
        } else if (p_.color_space_transform) {
            apply_matrix(target.xyz_to_rgb_matrix() *
                         colorscience::bradford_chromatic_adaptation_matrix(white_of_pack(source), white_of_pack(target)) *
                         source.rgb_to_xyz_matrix());
            camera_encode(target, target_model);
        }
        if (p_.target_data_range != target.data_range())
            launch("convert_data_range", target.data_range(), p_.target_data_range);
    }

    // Grading, in the current camera's encoding.
    void grade()
    {
        const ColorScienceModel& grading = model(store_.camera_packs.contains(ResourceType::target_camera_pack)
                                                     ? ResourceType::target_colorscience_model
                                                     : ResourceType::source_colorscience_model);
        const auto& to_linear = std::get<alternative>(grading.to_linear);

        if (p_.wheels_active)
            launch("apply_color_wheels_log", store_.template buffer_float4<api>(ResourceType::wheels_data));
        if (p_.lift_gamma_gain_active)
            launch("apply_lift_gamma_gain", p_.lift, p_.gamma, p_.gain);
        if (p_.luma_curve_active)
            launch_with_lut_1d("apply_yrgb_curve", ResourceType::yrgb_texture);
        if (p_.rgb_curves_active)
            launch_with_lut_1d("apply_rgb_curves", ResourceType::yrgb_texture);
        if (p_.levels_active)
            launch("apply_levels", p_.black_point, p_.mid_point, p_.white_point);
        if (p_.exposure_false_color || p_.color_false_color) {
            const gpu::float4 trf_bounds{grading.cv_min, grading.mid_cv, grading.cv_max, 0.0f};
            launch(false_color_kernel(p_.false_color_mode), trf_bounds, std::get<alternative>(grading.rgb_to_xyz),
                   p_.timeline_transfer, to_linear.width, to_linear);
        }
        if (std::fabs(static_cast<double>(p_.saturation) - 1.0) > rest_tolerance)
            launch("apply_saturation", p_.saturation);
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
        default:
            return "apply_temperature_false_color";
        }
    }

    // The HDR output transform for a wide output gamut, else the view LUT.
    void output_transform(const camerapack::pack& current, const ColorScienceModel& grading)
    {
        gamut::type output_gamut = p_.new_color_management ? p_.output_gamut : p_.timeline_gamut;
        gamma::type output_transfer = p_.new_color_management ? p_.output_transfer : p_.timeline_transfer;
        if (output_transfer == 0)
            output_transfer = gamma::rec709_gamma;
        if (output_gamut != 0 && output_gamut != gamut::rec709_gamut) {
            decode(grading);
            apply_matrix(colorscience::bradford_chromatic_adaptation_matrix(white_of_pack(current), colorscience::illum_d65) *
                         current.rgb_to_xyz_matrix());
            launch("apply_output_transform", output_transfer, std::get<alternative>(grading.xyz_to_rgb));
        } else {
            launch_with_lut_3d("apply_3d_lut", ResourceType::view_lut_texture);
        }
    }

    // Back to the timeline space.
    void to_timeline(const camerapack::pack& current, const ColorScienceModel& grading, bool false_color)
    {
        codec_values output = codec_of(current);
        if (p_.color_manage_output && !false_color) {
            if (p_.apply_output_transform) {
                output.colorspace = p_.timeline_gamut;
                output.transfer = p_.timeline_transfer;
            }
            launch("apply_color_management", output.colorspace, output.transfer, p_.timeline_gamut, p_.timeline_transfer,
                   output.range, p_.eotf_nits_scaling);
        }
        if (p_.new_color_management && !false_color && !p_.apply_output_transform &&
            output.colorspace == gamut::rec601_525)
            launch("apply_rec601_to_rec709", output.range);
        if (p_.camera_to_timeline && !false_color) {
            if (is_hdr(output.transfer)) {
                if (p_.timeline_transfer == gamma::acescct)
                    launch("apply_hdr_oetf_inverse", output.transfer, p_.oetf_nits_scaling);
                else
                    launch("apply_hdr_eotf", output.transfer, p_.eotf_nits_scaling);
            } else
                decode(grading);

            if (p_.timeline_gamut != current.gamut())
                apply_matrix(table_matrix(gamut::cie1931_xyz_to_rgb_map, p_.timeline_gamut) *
                             colorscience::bradford_chromatic_adaptation_matrix(white_of_pack(current),
                                                                                white_of_gamut(p_.timeline_gamut)) *
                             current.rgb_to_xyz_matrix());

            if (p_.timeline_transfer == gamma::acescct)
                launch("apply_linear_to_acescct");
            else if (is_hdr(p_.timeline_transfer)) {
                if (is_hdr(output.transfer))
                    launch("apply_hdr_eotf_inverse", p_.timeline_transfer, p_.eotf_nits_scaling);
                else
                    launch("apply_hdr_oetf", p_.timeline_transfer, p_.oetf_nits_scaling);
            } else
                launch("apply_linear_to_gamma", is_hdr(output.transfer) ? 2.4f : 2.0f);
        }
    }

    // The profile overlay, when a chosen profile is not installed.
    void overlay()
    {
        const auto& texture = store_.template img_uchar4<api>(ResourceType::profile_watermark_texture);
        launch("apply_watermark_profile", texture.width, texture.height, 1.0f, p_.flip_watermark, texture);
    }

    // --- building blocks ---

    bool exposure_active() const { return std::fabs(static_cast<double>(p_.exposure)) > rest_tolerance; }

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
        const bool needed = (p_.timeline_to_camera && p_.timeline_gamut != source.gamut()) ||
                            (p_.camera_to_timeline && p_.timeline_gamut != current.gamut());
        if (needed) {
            (void)table_matrix(gamut::rgb_to_cie1931_xyz_map, p_.timeline_gamut);
            (void)table_matrix(gamut::cie1931_xyz_to_rgb_map, p_.timeline_gamut);
        }
    }

    // Camera code values to scene-linear through the model's table.
    void decode(const ColorScienceModel& m)
    {
        const auto& table = std::get<alternative>(m.to_linear);
        launch("apply_transfer_function", m.bounds[0], m.mid_cv, m.bounds[1], table.width, table);
    }

    // Scene-linear to camera code values through the model's table.
    void encode(const ColorScienceModel& m)
    {
        const auto& table = std::get<alternative>(m.to_log);
        launch("apply_transfer_function", m.bounds[2], 0.18f, m.bounds[3], table.width, table);
    }

    void camera_decode(const camerapack::pack& pack, const ColorScienceModel& m)
    {
        const gamma::type transfer = codec_of(pack).transfer;
        if (is_hdr(transfer))
            launch("apply_hdr_oetf_inverse", transfer, p_.oetf_nits_scaling);
        else
            decode(m);
    }

    void camera_encode(const camerapack::pack& pack, const ColorScienceModel& m)
    {
        const gamma::type transfer = codec_of(pack).transfer;
        if (is_hdr(transfer))
            launch("apply_hdr_oetf", transfer, p_.oetf_nits_scaling);
        else
            encode(m);
    }

    // One apply_matrix pass with a four-row buffer that lives for the launch
    // (on Metal the encoder keeps its own reference until the work has run).
    void apply_matrix(const math::matrix4<float>& m)
    {
        const auto buffer = backend_.matrix_buffer(queue_, m);
        launch("apply_matrix", buffer);
    }

    void launch_with_lut_1d(std::string_view name, ResourceType type)
    {
        const auto& texture = store_.template lut_1d<api>(type);
        launch(name, texture.width, texture);
    }

    void launch_with_lut_3d(std::string_view name, ResourceType type)
    {
        const auto& texture = store_.template lut_3d<api>(type);
        launch(name, texture.width, texture);
    }

    // Every kernel of the chain starts with (frame, width, height, pitch, is_half).
    template <typename... Args>
    void launch(std::string_view name, Args&&... args)
    {
        gpu::execute_kernel<2>(queue_, program_.kernel(name), grid_, frame_, frame_.width, frame_.height, frame_.pitch,
                               is_half, std::forward<Args>(args)...);
    }

    const Queue& queue_;
    const Program& program_;
    const Frame& frame_;
    const ScopedResourceStore& store_;
    const RenderParameters& p_;
    backend<Queue> backend_;
    std::array<std::size_t, 2> grid_;
};

}  // namespace

gpu::program_holder Renderer::initialize_program(const gpu::device_holder& device, const gpu::context_holder& context)
{
    if (const auto* metal = std::get_if<gpu::mtl_device>(&device)) {
        const std::string text(vl_str_kernels_metal);
        gpu::mtl_program program;
        program.build_program(*metal, text);
        program.build_kernels(*metal, text);
        return gpu::program_holder(std::in_place_type<gpu::mtl_program>, std::move(program));
    }
    if (const auto* opencl = std::get_if<gpu::cl_device>(&device)) {
        const gpu::cl_context& cl_context = std::get<gpu::cl_context>(context);
        const std::string text(vl_str_kernels_opencl);
        return gpu::program_holder(std::in_place_type<gpu::cl_program>, cl_context, *opencl, text, std::string());
    }
    throw std::invalid_argument("Failed to initialize program: Invalid device");
}

template <typename Queue, typename Program, typename Frame>
void Renderer::render(const Queue& queue, const Program& program, const Frame& frame, const ScopedResourceStore& store,
                      const RenderParameters& parameters)
{
    chain<Queue, Program, Frame>(queue, program, frame, store, parameters).run();
}

template void Renderer::render(const gpu::mtl_command_queue&, const gpu::mtl_program&, const gpu::mtl_buffer<gpu::float4>&,
                               const ScopedResourceStore&, const RenderParameters&);
template void Renderer::render(const gpu::mtl_command_queue&, const gpu::mtl_program&, const gpu::mtl_buffer<gpu::half4>&,
                               const ScopedResourceStore&, const RenderParameters&);
template void Renderer::render(const gpu::cl_command_queue&, const gpu::cl_program&, const gpu::cl_buffer<gpu::float4>&,
                               const ScopedResourceStore&, const RenderParameters&);
template void Renderer::render(const gpu::cl_command_queue&, const gpu::cl_program&, const gpu::cl_buffer<gpu::half4>&,
                               const ScopedResourceStore&, const RenderParameters&);

}  // namespace VelmoraCore
