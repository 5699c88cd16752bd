#pragma once

#include <mutex>

#include "pipeline/camerapack/pack.h"
#include "pipeline/resources/resource.h"

namespace VelmoraCore {

class ResourceManager;

// A lease on one cached camera pack, handed to callers outside a render.
// Move-only; destroying a lease that holds one returns it under the
// manager's mutex.
class CameraPackLease {
public:
    CameraPackLease(CameraPackLease&& other) noexcept;
    CameraPackLease& operator=(CameraPackLease&& other) noexcept;
    CameraPackLease(const CameraPackLease&) = delete;
    CameraPackLease& operator=(const CameraPackLease&) = delete;
    ~CameraPackLease();

    // The leased pack. Throws std::logic_error on a lease that was moved from.
    const camerapack::pack& pack() const;

private:
    friend class ResourceManager;
    // Takes one lease on `entry`; the caller holds `cache_mutex`.
    CameraPackLease(std::mutex& cache_mutex, Resource<camerapack::pack>& entry, const ResourceClock& clock) noexcept;
    void give_back() noexcept;

    std::mutex* cache_mutex_;
    Resource<camerapack::pack>* entry_;
    const ResourceClock* clock_;
};

} // namespace VelmoraCore
