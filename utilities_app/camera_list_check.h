#pragma once

// The camera-list reading the utility application shares with the plug-in
// (pipeline/camera_list): a list's version from its file name, and the
// check a downloaded list must pass before it is installed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlutilities {

// The version of the camera-list file named `name` (its last path
// component): the decimal digits directly after "vlCameraList_v", 0 when
// there are none. Empty when the name is not a camera-list name (no prefix,
// or more than nine digits).
std::optional<std::uint64_t> camera_list_file_version(std::string_view name);

// The version a camera-list address offers: that of the file name the list
// is saved and installed under (safe_download_name: the address's last path
// component, query and fragment cut, escapes decoded), read as
// camera_list_file_version reads it. Empty when that name is no camera-list
// name.
std::optional<std::uint64_t> camera_list_address_version(std::string_view address);

// Empty when the file at `path` reads as a camera list naming at least one
// profile, as the plug-in reads it; else why not.
std::string check_camera_list_file(std::string const& path);

}  // namespace vlutilities
