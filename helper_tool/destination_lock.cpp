#include "helper_tool/destination_lock.h"

#include <condition_variable>
#include <mutex>
#include <set>

namespace heron {

namespace {

struct held_destinations {
    std::mutex mutex;
    std::condition_variable released;
    std::set<std::string> held;
};

held_destinations& destinations() {
    static held_destinations all;
    return all;
}

} // namespace

destination_lock::destination_lock(std::string destination) : destination_(std::move(destination)) {
    held_destinations& all = destinations();
    std::unique_lock lock(all.mutex);
    all.released.wait(lock, [&] { return all.held.count(destination_) == 0; });
    all.held.insert(destination_);
}

destination_lock::~destination_lock() {
    held_destinations& all = destinations();
    {
        std::lock_guard lock(all.mutex);
        all.held.erase(destination_);
    }
    all.released.notify_all();
}

} // namespace heron
