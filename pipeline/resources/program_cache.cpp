/*
 * Looks up and stores built programs in one map, with the mutex held for each access to it.
 */
#include "pipeline/resources/program_cache.h"

#include <stdexcept>

namespace VelmoraCore {

// The lock spans look-up, build and insertion, so simultaneous first callers build once. The build
// callback must not call back into this cache, since std::mutex is not recursive.
ProgramCache::Entry& ProgramCache::get_or_build(ProgramApi api, std::uint64_t device_key,
                                                const std::function<gpu::program_holder()>& build) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find({api, device_key});
    if (it != entries_.end()) return *it->second;
    auto built = std::make_unique<Entry>();
    built->program = build();
    return *entries_.emplace(Key{api, device_key}, std::move(built)).first->second;
}

bool ProgramCache::contains(ProgramApi api, std::uint64_t device_key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.contains({api, device_key});
}

const gpu::program_holder& ProgramCache::at(ProgramApi api, std::uint64_t device_key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find({api, device_key});
    if (it == entries_.end()) throw std::out_of_range("map::at:  key not found");
    return it->second->program;
}

void ProgramCache::add(ProgramApi api, std::uint64_t device_key, gpu::program_holder&& program) {
    std::unique_ptr<Entry> entry = std::make_unique<Entry>();
    entry->program = std::move(program);
    std::lock_guard<std::mutex> lock(mutex_);
    // When the key exists, try_emplace leaves entry untouched; declared before the lock, it is
    // destroyed after the mutex is free.
    entries_.try_emplace(Key{api, device_key}, std::move(entry));
}

} // namespace VelmoraCore
