#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "gpu/dispatch.h"
#include "gpu/program.h"

namespace VelmoraCore {

// The API a cached program was built for, as its holder's alternative.
enum class ProgramApi : std::size_t { metal = gpu::metal_alternative, opencl = gpu::opencl_alternative };

// Built kernel programs, one per GPU API (the holder alternative) and device
// key, kept until the cache is destroyed. Entries are only added, never
// removed, replaced or moved, so a reference to one stays valid.
class ProgramCache {
public:
    struct Entry {
        gpu::program_holder program;
        // A program's OpenCL kernels hold their arguments between setting and
        // launch: renders that share one take turns with this.
        std::mutex launches;
    };

    ProgramCache() = default;
    ProgramCache(const ProgramCache&) = delete;
    ProgramCache& operator=(const ProgramCache&) = delete;

    // The entry of (api, device key), built by `build` on first use under the
    // cache's lock. A build that throws caches nothing.
    Entry& get_or_build(ProgramApi api, std::uint64_t device_key, const std::function<gpu::program_holder()>& build);
    bool contains(ProgramApi api, std::uint64_t device_key) const;
    // Throws std::out_of_range "map::at:  key not found" when none is cached.
    const gpu::program_holder& at(ProgramApi api, std::uint64_t device_key) const;
    // Caches the program unless the key has one already; the given one is
    // then released.
    void add(ProgramApi api, std::uint64_t device_key, gpu::program_holder&& program);

private:
    using Key = std::pair<ProgramApi, std::uint64_t>;
    mutable std::mutex mutex_;
    std::map<Key, std::unique_ptr<Entry>> entries_;
};

} // namespace VelmoraCore
