#pragma once

#include <cstdint>
#include <string>

namespace VelmoraCore {

// One camera profile of the camera list: which camera it names, where its
// camera pack and view LUT lie, and its signal range. Ids 0 and 1 name no
// camera and have no camera pack.
struct Profile {
    std::uint32_t id = 0;
    std::string manufacturer;
    std::string model;
    std::string name;
    std::string pack;           // pack name as the camera list writes it
    std::string pack_path;      // "pack/pack.pack", relative to the installed-profiles folder
    std::string view_lut_path;  // full path of the profile's ".tin" view LUT
    std::int32_t data_range = 0;  // colorscience::data_range::type; 2 = the list names none

    Profile() = default;
    Profile(const Profile&) = default;
    Profile& operator=(const Profile&) = default;
    Profile(Profile&&) = default;
    Profile& operator=(Profile&&) = default;
    ~Profile() = default;
};

// True when `name` is one plain file-name component: not empty, not "." or
// "..", and free of path separators and NUL bytes.
bool is_plain_name(const std::string& name);

// True when `pack_path` names a file below the installed-profiles folder:
// relative, free of NUL bytes and of ".." components.
bool is_contained_pack_path(const std::string& pack_path);

// True when `view_lut_path` has the shape make_view_lut_path gives: a ".tin"
// file directly in a folder named "ViewLUTs", free of NUL bytes and of ".."
// components.
bool is_view_lut_path(const std::string& view_lut_path);

// "P/P.pack" for a pack named P. Throws std::invalid_argument when P is not a
// plain name, since the camera list's text becomes a path here.
std::string make_pack_path(const std::string& pack);

// resources_folder/ViewLUTs/D.tin for a `delog` of D. Throws
// std::invalid_argument when D is not a plain name.
std::string make_view_lut_path(const std::string& resources_folder, const std::string& delog);

// The camera list's `range` text: exactly "Limited" gives 0, exactly "Full"
// gives 1, anything else 2.
std::int32_t parse_data_range(const std::string& range);

// A profile from one camera-list entry: both paths formed from `pack` and
// `delog` under the rules above (so a hostile name refuses the profile) and
// the range text parsed.
Profile make_profile(std::uint32_t id, const std::string& manufacturer, const std::string& model,
                     const std::string& name, const std::string& pack, const std::string& range,
                     const std::string& delog, const std::string& resources_folder);

}  // namespace VelmoraCore
