#pragma once

// The built plug-in, loaded with dlopen. A loaded plug-in is never unloaded
// while the process runs: the host may still hold objects it made.

#include "platform/host_sdk/effect.h"
#include "platform/host_sdk/gpu_filter.h"

#include <string>

namespace velmora::host {

struct PluginLibrary {
    std::string path;
    void* handle = nullptr;
    PF_EntryPointFunc entry = nullptr;
    PrGPUFilterEntry gpu_filter_entry = nullptr;

    // Loads the plug-in once per path and finds both entry points. Throws
    // std::runtime_error with dlerror's text when it cannot.
    static const PluginLibrary& load(const std::string& path);
};

// The plug-in built beside this host (VELMORA_PLUGIN overrides it).
std::string default_plugin_path();

}  // namespace velmora::host
