/*
 * Gathers the cached objects one render needs in a single pass under the manager's mutex. The GPU
 * key is bound first, then the plan made from the parameters decides which loaders run, and each
 * entry they return is leased into the store at once. Source packs come before the white-balance
 * matrix, because the matrix takes its gamut from the cached pack. The store carries the leases
 * out to the caller.
 */
#include <cstdint>
#include <mutex>
#include <string>

#include "gpu/device.h"
#include "gpu/program.h"
#include "pipeline/resources/resource_manager.h"
#include "pipeline/resources/stage_plan.h"

namespace VelmoraCore {

namespace {

// Camera packs are cached under this same int conversion of the id, so look-ups made with it
// match.
int profile_id(const Profile& profile) { return static_cast<int>(profile.id); }

// The overlay is drawn at three quarters of the frame width, in single
// precision and truncated.
std::uint32_t overlay_width(std::uint32_t frame_width) {
    // A frame 1921 pixels wide gives 1440.75 and so 1440.
    return static_cast<std::uint32_t>(static_cast<float>(frame_width) * 0.75f);
}

} // namespace

template <typename Queue, typename Program>
ScopedResourceStore ResourceManager::load_resources(std::uint64_t gpu_index, Queue& queue, const Program& program,
                                                    const RenderParameters& parameters,
                                                    const Bitmap& profile_overlay) {
    // Declared before the lock: on an exception the lock is released first,
    // then the store takes the mutex again to return the leases taken so far.
    ScopedResourceStore store(cache_mutex_, clock());
    std::unique_lock<std::mutex> lock(cache_mutex_);

    const std::string gpu_key = bind_gpu_key(gpu_index, queue);
    const Profile& source = parameters.source_profile;
    const Profile& target = parameters.target_profile;
    const StagePlan plan = plan_stages(parameters);

    if (plan.source_camera) {
        if (PackEntry pack = load_camera_pack(source)) store.lease(ResourceType::source_camera_pack, pack->get());
        store.lease(ResourceType::source_colorscience_model,
                    load_colorscience_model(gpu_key, queue, profile_id(source)));
        if (plan.white_balance) {
            // Reads the pack from the cache by id; at throws std::out_of_range when none is stored
            // there, which ends the load.
            const colorscience::gamut::type gamut = caches_.camera_packs.at(profile_id(source)).value.gamut();
            store.lease(ResourceType::chromatic_adaptation_matrix,
                        load_chromatic_adaptation_matrix(gpu_key, queue, gamut, parameters.temperature,
                                                         parameters.tint));
        }
    }

    if (plan.target_camera) {
        if (PackEntry pack = load_camera_pack(target)) store.lease(ResourceType::target_camera_pack, pack->get());
        store.lease(ResourceType::target_colorscience_model,
                    load_colorscience_model(gpu_key, queue, profile_id(target)));
    }

    if (plan.camera_match)
        store.lease(ResourceType::camera_match_texture,
                    load_velmora_texture(gpu_key, queue, program, profile_id(source), profile_id(target)));

    // Luma and the three colour curves share one four-channel texture, so either flag calls for
    // it.
    if (plan.luma_curve || plan.rgb_curves)
        store.lease(ResourceType::yrgb_texture, load_yrgb_texture(gpu_key, queue, parameters.rgb_curves));

    if (plan.hsl_curves)
        store.lease(ResourceType::hsl_texture, load_hsl_texture(gpu_key, queue, parameters.hsl_curves));

    if (plan.wheels)
        store.lease(ResourceType::wheels_data, load_wheels_data(gpu_index, queue, parameters.wheels));

    if (plan.overlay)
        store.lease(ResourceType::profile_watermark_texture,
                    load_watermark_texture(gpu_key, queue, profile_overlay, "PROF", overlay_width(parameters.width)));

    // The target profile supplies the LUT when names_camera accepts it, otherwise the source
    // profile does.
    if (plan.view_lut)
        store.lease(ResourceType::view_lut_texture,
                    load_view_lut_texture(gpu_key, queue, names_camera(target) ? target : source));

    if (plan.histogram)
        store.lease(ResourceType::histogram_buffer,
                    load_histogram_buffer(gpu_key, queue, parameters.histogram_width, parameters.histogram_height));

    // From here the lease counts, not the mutex, keep the entries alive: a sweep skips an entry
    // whose ref_count is above 0.
    lock.unlock();
    return store;
}

// The template body is in a .cpp file, so each queue and program pair used elsewhere needs its
// instantiation here.
template ScopedResourceStore ResourceManager::load_resources<gpu::mtl_command_queue, gpu::mtl_program>(
    std::uint64_t, gpu::mtl_command_queue&, const gpu::mtl_program&, const RenderParameters&, const Bitmap&);
template ScopedResourceStore ResourceManager::load_resources<gpu::cl_command_queue, gpu::cl_program>(
    std::uint64_t, gpu::cl_command_queue&, const gpu::cl_program&, const RenderParameters&, const Bitmap&);

} // namespace VelmoraCore
