#include "helper_tool/destination_lock.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace heron {

namespace {

// The moves of one destination in the order they asked: each takes a
// number, and the holder's release calls the next number.
struct destination_line {
    std::uint64_t next = 0;     // the number the next move to ask takes
    std::uint64_t serving = 0;  // the number of the move that holds it, or may
};

struct held_destinations {
    std::mutex mutex;
    std::condition_variable released;
    std::map<std::string, destination_line> lines;  // destinations held or waited for
};

held_destinations& destinations() {
    static held_destinations all;
    return all;
}

} // namespace

destination_lock::destination_lock(std::string destination) : destination_(std::move(destination)) {
    held_destinations& all = destinations();
    std::unique_lock lock(all.mutex);
    // The map's nodes stay put while others come and go; this one stays
    // while its numbers are out.
    destination_line& line = all.lines[destination_];
    const std::uint64_t mine = line.next++;
    all.released.wait(lock, [&] { return line.serving == mine; });
}

destination_lock::~destination_lock() {
    held_destinations& all = destinations();
    {
        std::lock_guard lock(all.mutex);
        const auto found = all.lines.find(destination_);
        if (++found->second.serving == found->second.next) all.lines.erase(found);
    }
    all.released.notify_all();
}

std::size_t destination_lock::waiting(const std::string& destination) {
    held_destinations& all = destinations();
    std::lock_guard lock(all.mutex);
    const auto found = all.lines.find(destination);
    return found == all.lines.end() ? 0 : static_cast<std::size_t>(found->second.next - found->second.serving - 1);
}

} // namespace heron
