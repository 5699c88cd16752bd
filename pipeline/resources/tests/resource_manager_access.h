#pragma once

// The resource manager's caches and lock as the tests look at and seed them.

#include <mutex>

#include "pipeline/resources/resource_manager.h"

namespace VelmoraCore {

struct ResourceManagerAccess {
    static auto& caches(ResourceManager& m) { return m.caches_; }
    static const auto& caches(const ResourceManager& m) { return m.caches_; }
    static std::mutex& cache_mutex(ResourceManager& m) { return m.cache_mutex_; }
};

inline auto& manager_caches(ResourceManager& m) { return ResourceManagerAccess::caches(m); }
inline const auto& manager_caches(const ResourceManager& m) { return ResourceManagerAccess::caches(m); }
inline std::mutex& manager_mutex(ResourceManager& m) { return ResourceManagerAccess::cache_mutex(m); }

}  // namespace VelmoraCore
