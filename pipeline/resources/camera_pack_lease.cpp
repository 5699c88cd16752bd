/*
 * Counts leases on one cached camera pack: construction adds one to the entry's ref_count, a move
 * hands that one over without changing the count, and give_back returns it and nulls entry_, which
 * marks a lease that holds nothing.
 */
#include "pipeline/resources/camera_pack_lease.h"

#include <stdexcept>

namespace VelmoraCore {

CameraPackLease::CameraPackLease(std::mutex& cache_mutex, Resource<camerapack::pack>& entry,
                                 const ResourceClock& clock) noexcept
    : cache_mutex_(&cache_mutex), entry_(&entry), clock_(&clock) {
    entry_->ref_count += 1;
}

CameraPackLease::CameraPackLease(CameraPackLease&& other) noexcept
    : cache_mutex_(other.cache_mutex_), entry_(other.entry_), clock_(other.clock_) {
    other.entry_ = nullptr;
}

CameraPackLease& CameraPackLease::operator=(CameraPackLease&& other) noexcept {
    if (this != &other) {
        // The held lease goes back first, while cache_mutex_, entry_ and clock_ still belong to
        // it.
        give_back();
        cache_mutex_ = other.cache_mutex_;
        entry_ = other.entry_;
        clock_ = other.clock_;
        other.entry_ = nullptr;
    }
    return *this;
}

CameraPackLease::~CameraPackLease() { give_back(); }

const camerapack::pack& CameraPackLease::pack() const {
    if (!entry_) throw std::logic_error("Camera pack lease holds no pack.");
    return entry_->value;
}

void CameraPackLease::give_back() noexcept {
    if (!entry_) return;
    std::lock_guard<std::mutex> lock(*cache_mutex_);
    return_lease(*entry_, *clock_);
    entry_ = nullptr;
}

} // namespace VelmoraCore
