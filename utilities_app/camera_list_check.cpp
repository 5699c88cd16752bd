/*
 * Finds a camera list's version from a file name or address and tests whether a file reads as a
 * list, leaving the naming and parsing rules to VelmoraCore.
 */
#include "utilities_app/camera_list_check.h"

#include <exception>
#include <filesystem>

#include "pipeline/camera_list.h"
#include "utilities_app/download_staging.h"

namespace vlutilities {

std::optional<std::uint64_t> camera_list_file_version(std::string_view name) {
    return VelmoraCore::camera_list_version(std::filesystem::path(std::string(name)));
}

std::optional<std::uint64_t> camera_list_address_version(std::string_view address) {
    // Uses the name the download is saved under, so address and saved file give the same version.
    const std::optional<std::string> name = safe_download_name(address);
    if (!name) return std::nullopt;
    return camera_list_file_version(*name);
}

std::string check_camera_list_file(std::string const& path) {
    try {
        // The view-LUT folder only forms paths here; nothing is opened in it.
        if (VelmoraCore::read_camera_xml(path, std::string()).empty()) return "no profile";
        return {};
    } catch (std::exception const& e) {
        // Reading errors arrive as exceptions and become the returned reason.
        return e.what();
    }
}

}  // namespace vlutilities
