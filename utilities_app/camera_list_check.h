#pragma once

// The camera-list reading the utility application shares with the plug-in
// (pipeline/camera_list): a list's version from its file name, and the
// check a downloaded list must pass before it is installed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlutilities {

// The version of the camera-list file named `name`: the decimal digits
// directly after "vlCameraList_v", 0 when there are none. Empty when the
// name is not a camera-list name (no prefix, or more than nine digits).
std::optional<std::uint64_t> camera_list_file_version(std::string_view name);

// The version a camera-list address offers: the digits after the first "_v"
// that a digit follows. Empty when there is none, or when those digits are
// more than a camera list's version may have. Reads the address once, at
// most one digit past the bound.
std::optional<std::uint64_t> camera_list_address_version(std::string_view address);

// Empty when the file at `path` reads as a camera list naming at least one
// profile, as the plug-in reads it; else why not.
std::string check_camera_list_file(std::string const& path);

}  // namespace vlutilities
