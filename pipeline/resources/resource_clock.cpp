/*
 * Reads std::chrono::steady_clock, which never runs backwards, so changes to the system date do
 * not disturb idle times.
 */
#include "pipeline/resources/resource_clock.h"

#include <chrono>

namespace VelmoraCore {

namespace {

class SteadyResourceClock final : public ResourceClock {
public:
    std::int64_t now() const noexcept override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

} // namespace

const ResourceClock& steady_resource_clock() noexcept {
    // Initialised once, thread-safely, on the first call.
    static const SteadyResourceClock clock;
    return clock;
}

} // namespace VelmoraCore
