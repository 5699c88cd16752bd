#pragma once

// The camera-list reading the utility application shares with the plug-in:
// a list's version from its file name, and the check a downloaded list must
// pass before it is installed.

#include <cstdint>
#include <string>
#include <string_view>

namespace vlutilities {

// The decimal digits directly after `prefix` at the start of `name`; 0 when
// there are none or the name does not begin with the prefix. Saturates.
std::uint64_t camera_list_file_version(std::string_view name, std::string_view prefix);

// Empty when the file at `path` reads as a camera list; else why not.
std::string check_camera_list_file(std::string const& path);

}  // namespace vlutilities
