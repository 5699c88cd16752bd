#pragma once

// One cache entry of the resource manager and the leases taken on it.

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

#include "pipeline/resources/resource_clock.h"

namespace VelmoraCore {

// The resources one render leases; the key of a store's maps.
enum class ResourceType : int {
    source_camera_pack = 0,
    target_camera_pack = 1,
    source_colorscience_model = 2,
    target_colorscience_model = 3,
    camera_match_texture = 4,
    chromatic_adaptation_matrix = 5,
    view_lut_texture = 6,
    hsl_texture = 7,
    wheels_data = 8,
    yrgb_texture = 9,
    profile_watermark_texture = 11,
    histogram_buffer = 12,
};

// A cached object with its lease count and idle time. Entries live in the
// nodes of the caches and are never copied, so a reference to one stays valid
// until that entry is erased.
template <typename T>
struct Resource {
    explicit Resource(T v) : value(std::move(v)) {}
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    T value;
    // Clock time in nanoseconds at which a lease was last returned; 0: never.
    std::int64_t last_used = 0;
    // Live leases.
    std::int32_t ref_count = 0;
    // Whole seconds of idleness the entry survives in an expiring sweep.
    std::int32_t expiry_seconds = 1;
};

// Leases of one kind held by one render, by resource type.
template <typename T>
using LeaseMap = std::unordered_map<ResourceType, std::reference_wrapper<Resource<T>>>;

// Gives one lease back: the caller holds the manager's mutex.
template <typename T>
void return_lease(Resource<T>& entry, const ResourceClock& clock) noexcept {
    entry.ref_count -= 1;
    entry.last_used = clock.now();
}

// True when a sweep may erase the entry: nobody leases it and, for an
// expiring sweep, its idle time in whole seconds exceeds its timeout.
template <typename T>
bool sweep_erases(const Resource<T>& entry, bool expire, const ResourceClock& clock) noexcept {
    if (entry.ref_count > 0) return false;
    if (!expire) return true;
    const std::int64_t idle_seconds = (clock.now() - entry.last_used) / 1'000'000'000;
    return idle_seconds > entry.expiry_seconds;
}

// Erases the entries of `cache` whose key `matches` and that `sweep_erases`.
template <typename Map, typename KeyMatches>
void sweep_cache(Map& cache, KeyMatches&& matches, bool expire, const ResourceClock& clock) {
    for (auto it = cache.begin(); it != cache.end();) {
        if (matches(it->first) && sweep_erases(it->second, expire, clock)) it = cache.erase(it);
        else ++it;
    }
}

} // namespace VelmoraCore
