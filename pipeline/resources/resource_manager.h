#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "colorscience/gamma.h"
#include "math/vector.h"
#include "pipeline/bitmap.h"
#include "pipeline/camerapack/loader.h"
#include "pipeline/camerapack/pack.h"
#include "pipeline/profile.h"
#include "pipeline/resources/camera_pack_lease.h"
#include "pipeline/resources/colorscience_model.h"
#include "pipeline/resources/gpu_resources.h"
#include "pipeline/resources/program_cache.h"
#include "pipeline/resources/render_parameters.h"
#include "pipeline/resources/resource.h"
#include "pipeline/resources/scoped_resource_store.h"

namespace VelmoraCore {

// Keeps everything a render needs that is costly to make: camera packs read
// from disk, shared by every GPU, and per GPU index the colour-science models,
// textures and buffers built on that GPU. Hands them out as leases and drops
// entries that nobody leases once they have been idle for a while.
//
// One mutex, `cache_mutex`, guards the caches and every entry's lease count
// and last use; it is held for a whole resource load, a whole pack request, a
// whole sweep and while a store or lease returns its leases. The loaders run
// with it held and never take it themselves.
//
// OpenCL objects belong to the context that made them. Each GPU index is
// bound to one context: its entries are made on it and handed only to loads
// whose queue is on it (`bind_gpu_key`). `opencl_queue` keeps one device and
// context per index for the life of the process, so the renders of one index
// share their cached objects.
class ResourceManager {
public:
    ResourceManager();
    // A manager whose leases and sweeps read `clock` (which must outlive it).
    explicit ResourceManager(const ResourceClock& clock);
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;
    // Takes no lock: every store and lease must be gone by then.
    ~ResourceManager();

    using PackEntry = std::optional<std::reference_wrapper<Resource<camerapack::pack>>>;

    // The cached pack of `profile`, read on a miss; empty for ids 0 and 1 and,
    // outside a sandbox, when the pack cannot be read. In a sandbox a failed
    // read is retried in the home folder's copy, whose failure propagates.
    // The caller holds `cache_mutex`.
    PackEntry load_camera_pack(const Profile& profile);

    // The same look-up for callers outside a render, returning a lease. Takes
    // `cache_mutex` itself. Empty for ids 0 and 1; throws std::runtime_error
    // "Failed to load camera pack." where `load_camera_pack` returns empty.
    std::optional<CameraPackLease> get_camera_pack(const Profile& profile);

    // Drops the unleased entries of `gpu_index` idle for more than their
    // timeout in whole seconds, and every unleased camera pack.
    void expire_resources(std::uint64_t gpu_index);
    // Drops every unleased entry of `gpu_index` and every unleased camera pack.
    void release_resources(std::uint64_t gpu_index);
    void clear_resources(std::uint64_t gpu_index, bool expire);

    // The GPU key of `gpu_index` for a load on `queue`; the caller holds
    // `cache_mutex`, and `load_resources` forms its key with it before any
    // look-up. Binds the index to the queue's OpenCL context (or to the Metal
    // device) on first use. A later load on another context or back-end finds
    // the index's entries dropped when none is leased, and gets
    // std::runtime_error "GPU index is in use with another GPU context." when
    // one is; so no cached object ever meets a context that did not make it.
    std::string bind_gpu_key(std::uint64_t gpu_index, const gpu::cl_command_queue& queue);
    std::string bind_gpu_key(std::uint64_t gpu_index, const gpu::mtl_command_queue& queue);

    // A new in-order queue on the OpenCL device and context kept for
    // `gpu_index` for the life of the process (made on first use from the
    // system's default OpenCL device) and bound to that index. Takes
    // `cache_mutex` itself.
    gpu::cl_command_queue opencl_queue(std::uint64_t gpu_index);

    // Resource loading for one render and its loaders; each loader looks its
    // key up in its cache, builds and inserts an unleased entry on a miss and
    // returns the entry. They run inside `load_resources` with `cache_mutex`
    // held and lease nothing themselves.
    template <typename Queue, typename Program>
    ScopedResourceStore load_resources(std::uint64_t gpu_index, Queue& queue, const Program& program,
                                       const RenderParameters& parameters, const Bitmap& profile_overlay);
    template <typename Queue>
    Resource<ColorScienceModel>& load_colorscience_model(const std::string& gpu_key, const Queue& queue,
                                                         int profile_id);
    template <typename Queue>
    Resource<BufferFloat4Holder>& load_chromatic_adaptation_matrix(const std::string& gpu_key, const Queue& queue,
                                                                   colorscience::gamut::type gamut, int temperature,
                                                                   int tint);
    template <typename Queue, typename Program>
    Resource<Lut3dHolder>& load_velmora_texture(const std::string& gpu_key, Queue& queue, const Program& program,
                                                int source_profile_id, int target_profile_id);
    template <typename Queue>
    Resource<Lut1dHolder>& load_yrgb_texture(const std::string& gpu_key, const Queue& queue,
                                             const std::array<math::constrained_cubic_spline<float>, 4>& rgb_curves);
    template <typename Queue>
    Resource<Lut1dHolder>& load_hsl_texture(const std::string& gpu_key, const Queue& queue,
                                            std::array<math::pchip_spline<float>, 3> hsl_curves);
    template <typename Queue>
    Resource<BufferFloat4Holder>& load_wheels_data(unsigned long gpu_index, const Queue& queue,
                                                   const std::array<math::vector2<float>, 3>& wheels);
    template <typename Queue>
    Resource<ImageUchar4Holder>& load_watermark_texture(const std::string& gpu_key, Queue& queue,
                                                        const Bitmap& bitmap, const std::string& name,
                                                        std::uint32_t width);
    template <typename Queue>
    Resource<Lut3dHolder>& load_view_lut_texture(const std::string& gpu_key, const Queue& queue,
                                                 const Profile& profile);
    template <typename Queue>
    Resource<BufferUchar4Holder>& load_histogram_buffer(const std::string& gpu_key, Queue& queue,
                                                        std::uint64_t width, std::uint64_t height);
    static math::vector3<float> colorBallQuadrant(float angle);

    // The clock that lease returns and sweeps read.
    const ResourceClock& clock() const noexcept { return *clock_; }

    // The built kernel programs of every road, by API and device key. Has a
    // lock of its own, never taken with `cache_mutex` held.
    ProgramCache& programs() noexcept { return programs_; }
    const ProgramCache& programs() const noexcept { return programs_; }

    // Members in the order of construction; guarded by `cache_mutex` unless
    // noted otherwise.
    std::mutex cache_mutex;

private:
    // What the GPU entries of one index were made on: an OpenCL context, or
    // no value for the Metal device.
    using GpuBinding = std::optional<gpu::cl_context>;
    struct OpenClRoad;

    const ResourceClock* clock_; // set at construction, read without the mutex
    std::unordered_map<std::uint64_t, GpuBinding> gpu_bindings_;
    std::unordered_map<std::uint64_t, std::unique_ptr<OpenClRoad>> opencl_roads_;
    ProgramCache programs_;

public:
    camerapack::loader loader;
    std::unordered_map<int, Resource<camerapack::pack>> camera_packs;
    std::unordered_map<std::string, Resource<ColorScienceModel>> colorscience_models;
    std::unordered_map<std::string, Resource<Lut1dHolder>> luts_1d;
    std::unordered_map<std::string, Resource<Lut3dHolder>> luts_3d;
    std::unordered_map<std::string, Resource<ImageUchar4Holder>> images_uchar4;
    std::unordered_map<std::string, Resource<BufferFloat4Holder>> buffers_float4;
    std::unordered_map<std::string, Resource<BufferUchar4Holder>> buffers_uchar4;

    // Fixed at construction. Installed camera profiles, under the fixed-path
    // root; whether the process runs in an application sandbox; and then the
    // same folder under the user's home folder (empty unless sandboxed, or
    // when the home folder cannot be found).
    std::filesystem::path profiles_folder;
    bool sandboxed;
    std::filesystem::path sandbox_profiles_folder;

private:
    PackEntry find_or_read_pack(const Profile& profile);
    Resource<camerapack::pack>& read_pack(int id, const std::filesystem::path& folder, const Profile& profile);
    bool any_leased(const std::string& prefix) const;
    void drop_unleased(const std::string& prefix);
    void rebind(std::uint64_t gpu_index, GpuBinding binding);
};

} // namespace VelmoraCore
