/*
 * Takes and returns the leases one render holds on cache entries. Each lease overload names its
 * map and the resource types that map accepts; take_lease then checks the type, stores a reference
 * and raises the entry's ref_count. The destructor walks the same maps under the shared mutex and
 * passes every entry to return_lease with the store's clock. A move empties the source's maps, so
 * each lease is still returned by one store.
 */
#include "pipeline/resources/scoped_resource_store.h"

#include <initializer_list>
#include <stdexcept>

namespace VelmoraCore {

namespace {

template <typename T>
void take_lease(LeaseMap<T>& map, ResourceType type, Resource<T>& entry,
                std::initializer_list<ResourceType> types_of_cache) {
    bool belongs = false;
    for (ResourceType allowed : types_of_cache) belongs = belongs || allowed == type;
    if (!belongs) throw std::invalid_argument("Resource type does not belong to this cache.");
    // try_emplace leaves an existing entry alone and reports false, so a duplicate type keeps its
    // first lease. The count rises last: if the insert throws, no lease is counted that the
    // destructor could not find.
    if (!map.try_emplace(type, entry).second) throw std::logic_error("Resource type already leased in this store.");
    entry.ref_count += 1;
}

template <typename T>
void return_leases(LeaseMap<T>& map, const ResourceClock& clock) noexcept {
    for (auto& [type, entry] : map) return_lease(entry.get(), clock);
}

template <typename T>
LeaseMap<T> take_over(LeaseMap<T>& from) noexcept {
    LeaseMap<T> taken = std::move(from);
    // A moved-from map is only sure to be valid, not empty; a leftover entry would be returned
    // twice.
    from.clear();
    return taken;
}

} // namespace

ScopedResourceStore::ScopedResourceStore(std::mutex& mutex, const ResourceClock& clock)
    : cache_mutex(mutex), clock_(&clock) {}

ScopedResourceStore::ScopedResourceStore(ScopedResourceStore&& other) noexcept
    : cache_mutex(other.cache_mutex),
      camera_packs(take_over(other.camera_packs)),
      colorscience_models(take_over(other.colorscience_models)),
      luts_1d(take_over(other.luts_1d)),
      luts_3d(take_over(other.luts_3d)),
      images_uchar4(take_over(other.images_uchar4)),
      buffers_float4(take_over(other.buffers_float4)),
      buffers_uchar4(take_over(other.buffers_uchar4)),
      clock_(other.clock_) {}

ScopedResourceStore::~ScopedResourceStore() {
    // A store without leases, such as one moved from, needs no lock. One with leases must not be
    // destroyed while its own thread holds the mutex: std::mutex cannot be locked twice.
    if (empty()) return;
    std::lock_guard<std::mutex> lock(cache_mutex);
    return_leases(camera_packs, *clock_);
    return_leases(colorscience_models, *clock_);
    return_leases(luts_1d, *clock_);
    return_leases(luts_3d, *clock_);
    return_leases(images_uchar4, *clock_);
    return_leases(buffers_float4, *clock_);
    return_leases(buffers_uchar4, *clock_);
}

bool ScopedResourceStore::empty() const noexcept {
    // Every map must be listed: the destructor would skip the leases of one left out whenever the
    // others are empty.
    return camera_packs.empty() && colorscience_models.empty() && luts_1d.empty() && luts_3d.empty() &&
           images_uchar4.empty() && buffers_float4.empty() && buffers_uchar4.empty();
}

void ScopedResourceStore::lease(ResourceType type, Resource<camerapack::pack>& entry) {
    // One pack may be leased as both source and target; it then counts 2 and is returned twice.
    take_lease(camera_packs, type, entry, {ResourceType::source_camera_pack, ResourceType::target_camera_pack});
}

void ScopedResourceStore::lease(ResourceType type, Resource<ColorScienceModel>& entry) {
    take_lease(colorscience_models, type, entry,
               {ResourceType::source_colorscience_model, ResourceType::target_colorscience_model});
}

void ScopedResourceStore::lease(ResourceType type, Resource<Lut1dHolder>& entry) {
    take_lease(luts_1d, type, entry, {ResourceType::hsl_texture, ResourceType::yrgb_texture});
}

void ScopedResourceStore::lease(ResourceType type, Resource<Lut3dHolder>& entry) {
    take_lease(luts_3d, type, entry, {ResourceType::camera_match_texture, ResourceType::view_lut_texture});
}

void ScopedResourceStore::lease(ResourceType type, Resource<ImageUchar4Holder>& entry) {
    take_lease(images_uchar4, type, entry, {ResourceType::profile_watermark_texture});
}

void ScopedResourceStore::lease(ResourceType type, Resource<BufferFloat4Holder>& entry) {
    take_lease(buffers_float4, type, entry, {ResourceType::chromatic_adaptation_matrix, ResourceType::wheels_data});
}

void ScopedResourceStore::lease(ResourceType type, Resource<BufferUchar4Holder>& entry) {
    take_lease(buffers_uchar4, type, entry, {ResourceType::histogram_buffer});
}

} // namespace VelmoraCore
