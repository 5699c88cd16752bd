/*
 * Tracks which kernel builds a device has already compiled by leaving small stamp files in the
 * kernel cache folder. The caller asks before a build whether its stamp is there and leaves one
 * after the build, both times with the same folder, device and text, since these decide the file's
 * path.
 */
#include "pipeline/render/kernel_cache_notice.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <system_error>

namespace VelmoraCore {

namespace {

std::filesystem::path stamp_of(const std::filesystem::path& folder, const std::string& device, const std::string& text)
{
    // The name takes 38 characters and a terminator, so 64 bytes hold it.
    char name[64];
    std::snprintf(name, sizeof(name), "velmora-kernels-%016zx.stamp",
                  std::hash<std::string>{}(device + '\n' + text));
    return folder / name;
}

}  // namespace

std::filesystem::path kernel_cache_folder()
{
    // A variable set to an empty string counts as unset, so the search moves on.
    const auto set = [](const char* name) -> const char* {
        const char* v = std::getenv(name);
        return v && *v ? v : nullptr;
    };
    if (const char* pocl = set("POCL_CACHE_DIR"))
        return pocl;
    if (const char* xdg = set("XDG_CACHE_HOME"))
        return std::filesystem::path(xdg) / "pocl" / "kcache";
    if (const char* home = set("HOME"))
        return std::filesystem::path(home) / ".cache" / "pocl" / "kcache";
    return {};
}

bool kernel_build_is_new(const std::filesystem::path& folder, const std::string& device, const std::string& text,
                         bool announce)
{
    // With an error code, exists reports a failure as false instead of throwing, and the build
    // then counts as new.
    std::error_code ignored;
    if (!folder.empty() && std::filesystem::exists(stamp_of(folder, device, text), ignored))
        return false;
    if (announce)
        std::fprintf(stderr,
                     "Velmora: compiling the GPU kernels for %s (first run on this device; later runs load them from "
                     "the kernel cache)\n",
                     device.c_str());
    return true;
}

void remember_kernel_build(const std::filesystem::path& folder, const std::string& device, const std::string& text)
{
    if (folder.empty())
        return;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::ofstream stamp(stamp_of(folder, device, text));
    stamp << device << '\n';
}

}  // namespace VelmoraCore
