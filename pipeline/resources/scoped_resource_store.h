#pragma once

#include <mutex>
#include <variant>

#include "pipeline/camerapack/pack.h"
#include "pipeline/resources/colorscience_model.h"
#include "pipeline/resources/gpu_resources.h"
#include "pipeline/resources/resource.h"

namespace VelmoraCore {

// The leases of one render: one map per cache, from the resource type to the
// leased entry. Destroying the store returns every lease under the manager's
// mutex (locked once); the entries stay in their caches.
//
// Never copied (that would return the leases twice); moving hands every lease
// over to the new store.
class ScopedResourceStore {
public:
    explicit ScopedResourceStore(std::mutex& cache_mutex, const ResourceClock& clock = steady_resource_clock());
    ScopedResourceStore(ScopedResourceStore&& other) noexcept;
    ScopedResourceStore& operator=(ScopedResourceStore&&) = delete;
    ScopedResourceStore(const ScopedResourceStore&) = delete;
    ScopedResourceStore& operator=(const ScopedResourceStore&) = delete;
    ~ScopedResourceStore();

    // Takes one lease on `entry` under `type`; the caller holds the mutex.
    // Throws std::invalid_argument when `type` is not a type of that entry's
    // cache and std::logic_error when the store already holds `type`; the
    // lease count is then unchanged.
    void lease(ResourceType type, Resource<camerapack::pack>& entry);
    void lease(ResourceType type, Resource<ColorScienceModel>& entry);
    void lease(ResourceType type, Resource<Lut1dHolder>& entry);
    void lease(ResourceType type, Resource<Lut3dHolder>& entry);
    void lease(ResourceType type, Resource<ImageUchar4Holder>& entry);
    void lease(ResourceType type, Resource<BufferFloat4Holder>& entry);
    void lease(ResourceType type, Resource<BufferUchar4Holder>& entry);

    // The API's wrapper inside a leased GPU entry. A type the store does not
    // hold throws std::out_of_range; an entry of the other API (or empty)
    // throws std::bad_variant_access.
    template <typename Api>
    auto& lut_1d(ResourceType type) const {
        return std::get<api_alternative<Api>>(luts_1d.at(type).get().value);
    }
    template <typename Api>
    auto& lut_3d(ResourceType type) const {
        return std::get<api_alternative<Api>>(luts_3d.at(type).get().value);
    }
    template <typename Api>
    auto& img_uchar4(ResourceType type) const {
        return std::get<api_alternative<Api>>(images_uchar4.at(type).get().value);
    }
    template <typename Api>
    auto& buffer_float4(ResourceType type) const {
        return std::get<api_alternative<Api>>(buffers_float4.at(type).get().value);
    }
    template <typename Api>
    auto& buffer_uchar4(ResourceType type) const {
        return std::get<api_alternative<Api>>(buffers_uchar4.at(type).get().value);
    }

    std::mutex& cache_mutex;
    LeaseMap<camerapack::pack> camera_packs;
    LeaseMap<ColorScienceModel> colorscience_models;
    LeaseMap<Lut1dHolder> luts_1d;
    LeaseMap<Lut3dHolder> luts_3d;
    LeaseMap<ImageUchar4Holder> images_uchar4;
    LeaseMap<BufferFloat4Holder> buffers_float4;
    LeaseMap<BufferUchar4Holder> buffers_uchar4;

private:
    bool empty() const noexcept;

    const ResourceClock* clock_;
};

} // namespace VelmoraCore
