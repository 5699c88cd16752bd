#include <cstdint>
#include <mutex>
#include <string>

#include "gpu/device.h"
#include "gpu/program.h"
#include "pipeline/resources/resource_manager.h"

namespace VelmoraCore {

namespace {

// Ids 0 and 1 name no camera.
bool names_camera(const Profile& profile) { return profile.id >= 2; }

int profile_id(const Profile& profile) { return static_cast<int>(profile.id); }

// The overlay is drawn at three quarters of the frame width, in single
// precision and truncated.
std::uint32_t overlay_width(std::uint32_t frame_width) {
    return static_cast<std::uint32_t>(static_cast<float>(frame_width) * 0.75f);
}

} // namespace

template <typename Queue, typename Program>
ScopedResourceStore ResourceManager::load_resources(std::uint64_t gpu_index, Queue& queue, const Program& program,
                                                    const RenderParameters& parameters,
                                                    const Bitmap& profile_overlay) {
    // Declared before the lock: on an exception the lock is released first,
    // then the store takes the mutex again to return the leases taken so far.
    ScopedResourceStore store(cache_mutex, clock());
    std::unique_lock<std::mutex> lock(cache_mutex);

    const std::string gpu_key = bind_gpu_key(gpu_index, queue);
    const Profile& source = parameters.source_profile;
    const Profile& target = parameters.target_profile;
    const bool source_camera = parameters.profiles_ready && names_camera(source);
    const bool target_camera = parameters.profiles_ready && names_camera(target);

    if (source_camera) {
        if (PackEntry pack = load_camera_pack(source)) store.lease(ResourceType::source_camera_pack, pack->get());
        store.lease(ResourceType::source_colorscience_model,
                    load_colorscience_model(gpu_key, queue, profile_id(source)));
        if (parameters.temperature != 0 || parameters.tint != 0) {
            const colorscience::gamut::type gamut = camera_packs.at(profile_id(source)).value.gamut();
            store.lease(ResourceType::chromatic_adaptation_matrix,
                        load_chromatic_adaptation_matrix(gpu_key, queue, gamut, parameters.temperature,
                                                         parameters.tint));
        }
    }

    if (target_camera) {
        if (PackEntry pack = load_camera_pack(target)) store.lease(ResourceType::target_camera_pack, pack->get());
        store.lease(ResourceType::target_colorscience_model,
                    load_colorscience_model(gpu_key, queue, profile_id(target)));
    }

    if (source_camera && target_camera && parameters.sensor_match)
        store.lease(ResourceType::camera_match_texture,
                    load_velmora_texture(gpu_key, queue, program, profile_id(source), profile_id(target)));

    if (parameters.luma_curve_active || parameters.rgb_curves_active)
        store.lease(ResourceType::yrgb_texture, load_yrgb_texture(gpu_key, queue, parameters.rgb_curves));

    if (parameters.hsl_curves_active)
        store.lease(ResourceType::hsl_texture, load_hsl_texture(gpu_key, queue, parameters.hsl_curves));

    if (parameters.wheels_active)
        store.lease(ResourceType::wheels_data, load_wheels_data(gpu_index, queue, parameters.wheels));

    if (!parameters.profiles_ready)
        store.lease(ResourceType::profile_watermark_texture,
                    load_watermark_texture(gpu_key, queue, profile_overlay, "PROF", overlay_width(parameters.width)));

    if (parameters.apply_output_transform && (names_camera(source) || names_camera(target)))
        store.lease(ResourceType::view_lut_texture,
                    load_view_lut_texture(gpu_key, queue, names_camera(target) ? target : source));

    if (parameters.compute_histogram)
        store.lease(ResourceType::histogram_buffer,
                    load_histogram_buffer(gpu_key, queue, parameters.histogram_width, parameters.histogram_height));

    lock.unlock();
    return store;
}

template ScopedResourceStore ResourceManager::load_resources<gpu::mtl_command_queue, gpu::mtl_program>(
    std::uint64_t, gpu::mtl_command_queue&, const gpu::mtl_program&, const RenderParameters&, const Bitmap&);
template ScopedResourceStore ResourceManager::load_resources<gpu::cl_command_queue, gpu::cl_program>(
    std::uint64_t, gpu::cl_command_queue&, const gpu::cl_program&, const RenderParameters&, const Bitmap&);

} // namespace VelmoraCore
