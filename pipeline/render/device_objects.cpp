/*
 * Keeps made objects in one process-wide list under a mutex, ordered by last use and searched
 * linearly. A hit moves its entry to the front; a miss drops the lock, runs the maker, then locks
 * and searches again before inserting, so threads racing on one key all return the first object
 * stored. Entries taken out move to a local list.
 */
#include "pipeline/render/device_objects.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <list>
#include <mutex>
#include <utility>

namespace VelmoraCore {

namespace {

struct entry {
    const void* device;
    std::string key;
    device_object value;
};

struct cache {
    std::mutex mutex;
    std::list<entry> entries;  // most recently used first
    std::atomic<std::size_t> made{0};

    // The caller must hold `mutex`, and go on holding it while it uses the iterator.
    std::list<entry>::iterator find(const void* device, const std::string& key)
    {
        return std::find_if(entries.begin(), entries.end(),
                            [&](const entry& e) { return e.device == device && e.key == key; });
    }
};

// Never destroyed: its objects may outlive the device API's own teardown at exit.
cache& shared_cache()
{
    static cache* const instance = new cache;
    return *instance;
}

}  // namespace

std::shared_ptr<const void> cached_device_object(const void* device, const std::string& key,
                                                 const std::function<device_object()>& make)
{
    cache& c = shared_cache();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        const auto it = c.find(device, key);
        if (it != c.entries.end()) {
            // Splicing relinks the node without copying it, so `it` stays valid for the next line.
            c.entries.splice(c.entries.begin(), c.entries, it);
            return it->value.object;
        }
    }
    device_object made = make();
    // Counts a duplicate that loses the race too, but not a `make` that throws.
    c.made.fetch_add(1, std::memory_order_relaxed);
    std::list<entry> gone;  // let go after the lock
    std::lock_guard<std::mutex> lock(c.mutex);
    const auto it = c.find(device, key);
    if (it != c.entries.end()) {  // another thread made it meanwhile
        c.entries.splice(c.entries.begin(), c.entries, it);
        return it->value.object;
    }
    // Copied before the move below empties `made`.
    std::shared_ptr<const void> object = made.object;
    c.entries.push_front({device, key, std::move(made)});
    // With 33 entries, the one at index 32, the least recently used, goes.
    if (c.entries.size() > device_object_capacity)
        gone.splice(gone.begin(), c.entries, std::next(c.entries.begin(), device_object_capacity), c.entries.end());
    return object;
}

std::size_t device_objects_made() noexcept
{
    return shared_cache().made.load(std::memory_order_relaxed);
}

std::size_t device_objects_kept() noexcept
{
    cache& c = shared_cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.entries.size();
}

void release_device_objects()
{
    cache& c = shared_cache();
    // Declared before the lock, so destroyed after it: destructors run with the mutex free.
    std::list<entry> gone;
    std::lock_guard<std::mutex> lock(c.mutex);
    gone.swap(c.entries);
}

}  // namespace VelmoraCore
