#pragma once

#include <atomic>
#include <cstdint>

namespace VelmoraCore {

// Source of the time stamps that leases and sweeps compare: nanoseconds since
// the clock's epoch. The manager uses the steady clock; tests set their own.
class ResourceClock {
public:
    virtual ~ResourceClock() = default;
    virtual std::int64_t now() const noexcept = 0;
};

// std::chrono::steady_clock.
const ResourceClock& steady_resource_clock() noexcept;

// A clock that stands still until it is set or advanced; safe to set from
// one thread while others read it.
class ManualResourceClock final : public ResourceClock {
public:
    explicit ManualResourceClock(std::int64_t start_ns = 0) : now_(start_ns) {}
    std::int64_t now() const noexcept override { return now_.load(); }
    void set(std::int64_t ns) noexcept { now_.store(ns); }
    void advance(std::int64_t ns) noexcept { now_.fetch_add(ns); }

private:
    std::atomic<std::int64_t> now_;
};

} // namespace VelmoraCore
