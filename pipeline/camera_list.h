#pragma once

// The camera list: the newest "vlCameraList_v<N>..." file of the resources
// folder, read into camera profiles.
//
// The list comes from the maker's server, so it is treated as outside input:
// its size and element nesting are bounded before the XML reader sees it, a
// profile whose pack or view-LUT name is not one plain name component is
// refused (the rest of the list still loads), and a newest list that cannot
// be read gives way to the next older list that can.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/profile.h"

namespace VelmoraCore {

inline constexpr char camera_list_prefix[] = "vlCameraList_v";

// Bounds on a camera-list file, far above any real list (a few hundred
// kilobytes, six levels deep).
inline constexpr std::uintmax_t max_camera_list_bytes = 4u << 20;
inline constexpr std::size_t max_camera_list_depth = 64;
inline constexpr std::size_t max_camera_list_elements = 200000;

// How deep the elements of an XML text nest and how many elements and
// attributes it holds, counted as the property-tree XML reader walks the
// markup: never less than what the reader would build from the text, which
// recurses once per level. Never throws.
struct MarkupExtent {
    std::size_t depth = 0;
    std::size_t nodes = 0;
};
MarkupExtent measure_markup(std::string_view text);

// A camera list's version has at most nine decimal digits (0 to 999,999,999).
// A name with a longer run is not a camera list: a version no later list can
// pass would keep the list it names the newest for good.
inline constexpr std::size_t max_camera_list_version_digits = 9;

// The version that the run of decimal digits at the start of `text` names:
// 0 when there are none; empty when the run is longer than
// max_camera_list_version_digits. Reads at most one digit past the bound.
std::optional<std::uint64_t> camera_list_version_digits(std::string_view text);

// The version of a camera-list file: the decimal digits directly after
// "vlCameraList_v" in the last path component, 0 when there are none. Empty
// when the component is not a camera-list name: it does not begin with the
// prefix, or its version is longer than max_camera_list_version_digits.
std::optional<std::uint64_t> camera_list_version(const std::filesystem::path& file);

// The camera-list files of `folders` (regular files or links to them whose
// names are camera-list names), newest first: greater version first, then
// greater full path. Throws std::filesystem::filesystem_error when a folder
// cannot be listed.
std::vector<std::filesystem::path> find_camera_xml_files(const std::vector<std::filesystem::path>& folders);

// The newest camera-list file of `folders`. Throws std::invalid_argument
// "Could not find camera xml" when there is none, and the file system's error
// when a folder cannot be listed.
std::filesystem::path get_latest_camera_xml(const std::vector<std::filesystem::path>& folders);

// The profiles of one camera-list file, in document order; view LUTs are
// looked for in `resources_folder`/ViewLUTs. A profile whose pack or delog
// name is not a plain name is left out and logged. Throws
// boost::property_tree::xml_parser_error for a file that cannot be opened,
// is too large or too deep, or is not well-formed;
// boost::property_tree::ptree_bad_path for a missing element or attribute;
// boost::property_tree::ptree_bad_data for an id that is not a decimal
// unsigned 32-bit number.
std::vector<Profile> read_camera_xml(const std::filesystem::path& file, const std::string& resources_folder);

// The profiles of the newest camera list of `folders` that can be read; the
// first folder holds "ViewLUTs". Each list that fails is logged and the next
// older one tried; when none can be read, the newest list's failure is
// thrown (std::invalid_argument "Could not find camera xml" when there is no
// list at all).
std::vector<Profile> parse_camera_xml(const std::vector<std::filesystem::path>& folders);

// The folders searched for camera lists: the resources folder, and when the
// process is sandboxed the product folder under the user's home folder
// (where the utility application saves lists then) if it can be listed.
std::vector<std::filesystem::path> camera_list_folders();

}  // namespace VelmoraCore
