#pragma once

// The product's installation as the plug-in sees it: the fixed install paths,
// the camera list's profiles and whether each listed profile counts as
// installed.

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "pipeline/profile.h"

class InstallationState {
public:
    // Builds the install paths under the current root prefix; the camera list
    // stays empty until update_camera_list.
    InstallationState();
    InstallationState(const InstallationState&) = delete;
    InstallationState& operator=(const InstallationState&) = delete;

    const std::vector<VelmoraCore::Profile>& profiles() const { return profiles_; }
    // The first profile with this id (compared as unsigned 32-bit), else the
    // first of the list. Throws std::out_of_range when the list is empty.
    const VelmoraCore::Profile& profile(int id) const;
    // The identifier whose install state stands for a chosen camera's: that
    // of the profile the look-up gives (the list's first for an unlisted id);
    // 0 and 1, which need no pack, and any id of an empty list stay as they are.
    unsigned listed_id(int id) const;
    std::string profiles_path() const { return profiles_folder_; }
    std::string resources_path() const { return resources_folder_; }
    std::string utility_executable_path() const { return utility_executable_; }
    // A fresh look on disk: true for ids 0 and 1 (compared unsigned), else
    // whether anything exists at the profile's pack path in the profiles
    // folder or, when sandboxed, in its twin under the home folder. Failures
    // are logged (tag "profile_in_filesystem") and give false. Never throws.
    bool profile_in_filesystem(int id) const;
    // True for ids 0 and 1; the remembered state of a listed id; false for
    // any other id.
    bool is_profile_installed(unsigned id) const;
    // Remembers the state of a listed id; other ids are ignored.
    void set_is_profile_installed(unsigned id, bool installed);

    // Reads the newest readable camera list (see pipeline/camera_list.h) into
    // the profiles and marks each listed id installed. When no list can be
    // read, an object that already has profiles keeps them and logs why;
    // one without profiles throws the failure.
    void update_camera_list();

private:
    std::string application_support_folder_;
    std::string product_folder_;
    std::string profiles_folder_;
    std::string resources_folder_;
    std::string utility_executable_;
    std::vector<VelmoraCore::Profile> profiles_;
    // Ids are fixed once the camera list is read; values change atomically.
    std::unordered_map<std::uint32_t, std::atomic<bool>> install_states_;
};
