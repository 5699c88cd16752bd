/*
 * Keeps the install paths, the camera profiles and a flag per listed id. Whether a camera is
 * installed can be answered from the flags or by a look on disk; the look does not update the
 * flags. update_camera_list must succeed once before profile() has anything to return.
 */
#include "plugin/installation_state.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "logging/debug_log.h"
#include "pipeline/camera_list.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
namespace paths = velmora::platform;

namespace {

std::string joined(const std::string& folder, const std::string& name) { return folder + "/" + name; }

}  // namespace

// Each path is built from an earlier one, and members are initialized in declaration order, so the
// order of the fields in the class matters.
InstallationState::InstallationState()
    : application_support_folder_(paths::application_support_folder()),
      product_folder_(joined(application_support_folder_, "Velmora")),
      profiles_folder_(joined(product_folder_, "VLProfiles")),
      resources_folder_(joined(product_folder_, "Resources")),
      utility_executable_(joined(product_folder_, "VLUtilities.app/Contents/MacOS/VLUtilities")) {}

const VelmoraCore::Profile& InstallationState::profile(int id) const {
    if (profiles_.empty()) throw std::out_of_range("The camera list holds no profiles");
    // A negative id wraps to a large number: -1 becomes 4294967295, which normally matches nothing
    // and falls back to the first profile.
    const auto wanted = static_cast<std::uint32_t>(id);
    for (const VelmoraCore::Profile& p : profiles_)
        if (p.id == wanted) return p;
    return profiles_.front();
}

unsigned InstallationState::listed_id(int id) const {
    const auto wanted = static_cast<std::uint32_t>(id);
    if (wanted < 2 || profiles_.empty()) return wanted;
    // With ids 5 and 9 listed in that order, 9 gives 9 and 7 gives 5.
    return profile(id).id;
}

bool InstallationState::profile_in_filesystem(int id) const {
    if (static_cast<unsigned>(id) < 2) return true;
    try {
        // For an unlisted id this is the first profile's pack, so the answer is about that pack.
        const std::string& pack_path = profile(id).pack_path;
        std::vector<fs::path> places{fs::path(profiles_folder_) / pack_path};
        if (paths::process_is_sandboxed()) places.push_back(fs::path(paths::user_profiles_folder()) / pack_path);
        for (const fs::path& place : places) {
            std::error_code error;
            const fs::file_status status = fs::status(place, error);
            // A missing file is an ordinary answer and the next place is tried. Any other error
            // ends the search through the handler below.
            if (error && error != std::errc::no_such_file_or_directory)
                throw fs::filesystem_error("Cannot examine camera pack", place, error);
            if (fs::exists(status)) return true;
        }
        return false;
    } catch (const std::exception& e) {
        LOG_MESSAGE(ERR, profile_in_filesystem, "%s", e.what());
        return false;
    }
}

bool InstallationState::is_profile_installed(unsigned id) const {
    if (id < 2) return true;
    auto it = install_states_.find(id);
    return it != install_states_.end() && it->second.load();
}

void InstallationState::set_is_profile_installed(unsigned id, bool installed) {
    auto it = install_states_.find(id);
    // find adds no entry. Only update_camera_list changes the map's shape, and the atomic values
    // do not protect a look-up running at the same time as that.
    if (it != install_states_.end()) it->second.store(installed);
}

void InstallationState::update_camera_list() {
    try {
        // The list is replaced only after parsing succeeds, so a throw leaves the earlier profiles
        // intact.
        profiles_ = VelmoraCore::parse_camera_xml(VelmoraCore::camera_list_folders());
    } catch (const std::exception& e) {
        if (profiles_.empty()) throw;
        LOG_MESSAGE(ERR, update_camera_list, "Keeping the camera list read before: %s", e.what());
        return;
    }
    // try_emplace returns the existing entry or adds one. A fresh read therefore turns an id
    // marked as not installed back to true, while ids gone from the list keep their old entry.
    for (const VelmoraCore::Profile& p : profiles_) install_states_.try_emplace(p.id, false).first->second.store(true);
}
