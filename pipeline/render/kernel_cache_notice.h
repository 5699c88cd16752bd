#pragma once

// The first compile of the kernel library for a device takes seconds (PoCL
// compiles every kernel and keeps the result in its kernel cache); later
// program builds load it. The notice says so in one line on standard error
// the first time, and stays silent while the cache holds that build.

#include <filesystem>
#include <string>

namespace VelmoraCore {

// The folder PoCL keeps its kernel cache in: $POCL_CACHE_DIR, else
// $XDG_CACHE_HOME/pocl/kcache, else $HOME/.cache/pocl/kcache; empty when
// none of them is set.
std::filesystem::path kernel_cache_folder();

// Before a build of `text` for `device` (its name and what else tells its
// builds apart): true when `folder` holds no stamp of that build, that is,
// when the build will compile. Writes the line
// "Velmora: compiling the GPU kernels for DEVICE (first run on this device; later runs load them from the kernel cache)"
// to standard error when `announce` is set.
bool kernel_build_is_new(const std::filesystem::path& folder, const std::string& device, const std::string& text,
                         bool announce = true);

// After the build succeeded: leaves the stamp, so that later builds stay
// silent. Failures to write are ignored (the next build says it again).
void remember_kernel_build(const std::filesystem::path& folder, const std::string& device, const std::string& text);

}  // namespace VelmoraCore
