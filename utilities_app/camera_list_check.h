#pragma once

// The camera-list reading the utility application shares with the plug-in
// (pipeline/camera_list): a list's version from its file name, and the
// check a downloaded list must pass before it is installed.

#include <cstdint>
#include <string>
#include <string_view>

namespace vlutilities {

// The version of the camera-list file named `name`: the decimal digits
// directly after "vlCameraList_v"; 0 when there are none or the name does
// not begin with the prefix. Saturates.
std::uint64_t camera_list_file_version(std::string_view name);

// Empty when the file at `path` reads as a camera list naming at least one
// profile, as the plug-in reads it; else why not.
std::string check_camera_list_file(std::string const& path);

}  // namespace vlutilities
