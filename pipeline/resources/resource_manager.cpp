/*
 * Finds or reads camera packs, ties each GPU index to the context its entries were made on, and
 * sweeps out entries that nobody leases. Packs are cached by profile id alone, while GPU entries
 * are found by the text prefix of their index. Pack requests, sweeps and opencl_queue lock the
 * mutex themselves; load_camera_pack, bind_gpu_key and the private helpers expect it to be held
 * already, and locking it again in them would deadlock.
 */
#include "pipeline/resources/resource_manager.h"

#include <exception>
#include <memory>
#include <stdexcept>

#include "logging/debug_log.h"
#include "pipeline/resources/resource_keys.h"
#include "platform/paths.h"

namespace VelmoraCore {

namespace {

// The home folder's copy of the profiles folder, or nothing when the home
// folder cannot be found (the sandbox copy then cannot be looked at).
std::filesystem::path sandbox_folder() {
    try {
        return velmora::platform::user_profiles_folder();
    } catch (const std::exception&) {
        return {};
    }
}

template <typename Map>
bool leased_under(const Map& cache, const std::string& prefix) {
    for (const auto& [key, entry] : cache)
        if (key.starts_with(prefix) && entry.ref_count > 0) return true;
    return false;
}

} // namespace

// The context is declared after the device it is made from, so it is destroyed first.
struct ResourceManager::OpenClRoad {
    gpu::cl_device device;
    gpu::cl_context context;
};

ResourceManager::ResourceManager() : ResourceManager(steady_resource_clock()) {}

ResourceManager::ResourceManager(const ResourceClock& clock)
    : clock_(&clock),
      profiles_folder(velmora::platform::profiles_folder()),
      sandboxed(velmora::platform::process_is_sandboxed()) {
    if (sandboxed) sandbox_profiles_folder = sandbox_folder();
}

// Defaulted here because destroying the map of unique_ptr needs the complete OpenClRoad type,
// which the header only declares.
ResourceManager::~ResourceManager() = default;

// Every failed read reaches the log with its cause; the caller keeps its own
// message. Names from outside are logged escaped.
Resource<camerapack::pack>& ResourceManager::read_pack(int id, const std::filesystem::path& folder,
                                                       const Profile& profile) {
    // Checked before the join below, because joining an absolute path with the / operator would
    // discard the folder.
    if (!is_contained_pack_path(profile.pack_path)) {
        LOG_MESSAGE(ERR, ResourceManager, "Camera pack path of profile %d refused: \"%s\"", id,
                    debuglogging::escaped(profile.pack_path).c_str());
        throw std::invalid_argument("Invalid camera pack path.");
    }
    const std::filesystem::path file = folder / profile.pack_path;
    try {
        // An empty folder would make the path relative to the working directory. Throwing inside
        // the try block sends this case through the same logging as a failed read.
        if (folder.empty()) throw std::runtime_error("Home folder not found.");
        camerapack::pack pack = loader.load(file.string());
        // Inserted only after the load has succeeded, so a failed read caches nothing and the next
        // request tries again.
        return caches_.camera_packs.try_emplace(id, std::move(pack)).first->second;
    } catch (const std::exception& e) {
        LOG_MESSAGE(ERR, ResourceManager, "Failed to load camera pack \"%s\" of profile %d: %s",
                    debuglogging::escaped(file.string()).c_str(), id, debuglogging::escaped(e.what()).c_str());
        throw;
    }
}

ResourceManager::PackEntry ResourceManager::find_or_read_pack(const Profile& profile) {
    const int id = static_cast<int>(profile.id);
    // The id alone decides a hit; the profile's pack_path matters only on a miss.
    if (auto it = caches_.camera_packs.find(id); it != caches_.camera_packs.end()) return std::ref(it->second);
    try {
        return std::ref(read_pack(id, profiles_folder, profile));
    } catch (const std::exception&) {
        // In a sandbox the exception is swallowed here and control falls through to the second
        // read, which stands outside the try block.
        if (!sandboxed) return std::nullopt;
    }
    return std::ref(read_pack(id, sandbox_profiles_folder, profile));
}

ResourceManager::PackEntry ResourceManager::load_camera_pack(const Profile& profile) {
    if (profile.id < 2) return std::nullopt;
    return find_or_read_pack(profile);
}

std::optional<CameraPackLease> ResourceManager::get_camera_pack(const Profile& profile) {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    if (profile.id < 2) return std::nullopt;
    PackEntry entry = find_or_read_pack(profile);
    if (!entry) throw std::runtime_error("Failed to load camera pack.");
    // The lease is made while the lock is still held, so no sweep can erase the entry between
    // look-up and lease.
    return CameraPackLease(cache_mutex_, entry->get(), *clock_);
}

void ResourceManager::expire_resources(std::uint64_t gpu_index) { clear_resources(gpu_index, true); }

void ResourceManager::release_resources(std::uint64_t gpu_index) { clear_resources(gpu_index, false); }

void ResourceManager::clear_resources(std::uint64_t gpu_index, bool expire) {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    const std::string prefix = resource_keys::gpu_prefix(gpu_index);
    const auto of_index = [&prefix](const std::string& key) { return key.starts_with(prefix); };
    caches_.for_each_cache([&](auto& cache) { sweep_cache(cache, of_index, expire, *clock_); });
    // Packs carry no GPU index, so a sweep of any index covers them all, under the same expire
    // rule. With a timeout of 1, a pack idle for 1.9 seconds counts as 1 and stays; at 2 seconds
    // it goes.
    sweep_cache(caches_.camera_packs, [](int) { return true; }, expire, *clock_);
}

bool ResourceManager::any_leased(const std::string& prefix) const {
    bool leased = false;
    caches_.for_each_cache([&](const auto& cache) { leased = leased || leased_under(cache, prefix); });
    return leased;
}

void ResourceManager::drop_unleased(const std::string& prefix) {
    const auto of_index = [&prefix](const std::string& key) { return key.starts_with(prefix); };
    caches_.for_each_cache([&](auto& cache) { sweep_cache(cache, of_index, false, *clock_); });
}

// Records the binding on first use and does nothing when it is unchanged. Otherwise the old
// entries must go before the new binding is stored, or a later look-up could return an object made
// on the previous context.
void ResourceManager::rebind(std::uint64_t gpu_index, GpuBinding binding) {
    auto it = gpu_bindings_.find(gpu_index);
    if (it == gpu_bindings_.end()) {
        gpu_bindings_.emplace(gpu_index, std::move(binding));
        return;
    }
    // Two empty bindings both mean Metal and match; two OpenCL bindings match when their handles
    // are equal; one of each is a change.
    const bool same = (!it->second && !binding) ||
                      (it->second && binding && it->second->handle == binding->handle);
    if (same) return;
    const std::string prefix = resource_keys::gpu_prefix(gpu_index);
    // Tested before anything is erased, so a refused change leaves both the entries and the old
    // binding as they were.
    if (any_leased(prefix)) throw std::runtime_error("GPU index is in use with another GPU context.");
    drop_unleased(prefix);
    it->second = std::move(binding);
}

std::string ResourceManager::bind_gpu_key(std::uint64_t gpu_index, const gpu::cl_command_queue& queue) {
    rebind(gpu_index, gpu::get_context(queue));
    return resource_keys::gpu_key(gpu_index);
}

std::string ResourceManager::bind_gpu_key(std::uint64_t gpu_index, const gpu::mtl_command_queue&) {
    rebind(gpu_index, std::nullopt);
    return resource_keys::gpu_key(gpu_index);
}

gpu::cl_command_queue ResourceManager::opencl_queue(std::uint64_t gpu_index) {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    auto it = opencl_roads_.find(gpu_index);
    if (it == opencl_roads_.end()) {
        gpu::cl_device device = gpu::system::default_device<gpu::opencl, 0>();
        gpu::cl_context context(device);
        // Stored only once device and context both exist, so a failure in making either leaves no
        // half-made road for this index.
        it = opencl_roads_.emplace(gpu_index, std::make_unique<OpenClRoad>(OpenClRoad{std::move(device), std::move(context)}))
                 .first;
    }
    gpu::cl_command_queue queue(it->second->context, it->second->device);
    // Throws if the index still has leased entries from another binding; the new queue is then
    // released, while the stored device and context remain for later calls.
    rebind(gpu_index, gpu::get_context(queue));
    return queue;
}

} // namespace VelmoraCore
