/*
 * Loads a plug-in on the first request for its path and returns the same record from then on. A
 * record enters the process-wide map only when both entry points were found, so a failed load is
 * tried afresh next time.
 */
#include "host/plugin_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace velmora::host {

const PluginLibrary& PluginLibrary::load(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<PluginLibrary>> loaded;
    // Held across dlopen as well, so two threads asking for one path cannot both load it. The key
    // is the path's text, so two spellings make two records.
    std::lock_guard lock(mutex);
    if (auto it = loaded.find(path); it != loaded.end()) return *it->second;

    auto lib = std::make_unique<PluginLibrary>();
    lib->path = path;
    lib->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib->handle) {
        const char* e = dlerror();
        throw std::runtime_error("Cannot load plug-in " + path + ": " + (e ? e : "unknown error"));
    }
    lib->entry = reinterpret_cast<PF_EntryPointFunc>(dlsym(lib->handle, PF_ENTRY_POINT_NAME));
    lib->gpu_filter_entry = reinterpret_cast<PrGPUFilterEntry>(dlsym(lib->handle, PR_GPU_FILTER_ENTRY_NAME));
    if (!lib->entry || !lib->gpu_filter_entry)
        throw std::runtime_error("Plug-in " + path + " lacks " +
                                 (lib->entry ? PR_GPU_FILTER_ENTRY_NAME : PF_ENTRY_POINT_NAME));
    return *loaded.emplace(path, std::move(lib)).first->second;
}

std::string default_plugin_path() {
    // An empty variable counts as unset.
    if (const char* p = std::getenv("VELMORA_PLUGIN"); p && *p) return p;
#ifdef VELMORA_PLUGIN_PATH
    return VELMORA_PLUGIN_PATH;
#else
    return "VelmoraPP.so";
#endif
}

}  // namespace velmora::host
