/*
 * Turns the text fields of one camera-list entry into a profile with ready-made paths, and offers
 * checks for names and finished paths. make_profile hands the pack and delog names to the two path
 * builders, which test each name before joining it and throw if it is not plain. The path checks
 * are purely lexical: nothing here looks at the disk or keeps state between calls.
 */
#include "pipeline/profile.h"

#include <filesystem>
#include <stdexcept>

#include "logging/debug_log.h"

namespace VelmoraCore {

namespace {

// Path append: one "/" between the parts unless the first already ends in one.
std::string append_path(const std::string& base, const std::string& part) {
    // An empty base gives the part alone, so the result stays relative instead of becoming
    // "/part".
    if (base.empty() || base.back() == '/') return base + part;
    return base + "/" + part;
}

}  // namespace

bool is_plain_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The explicit length 3 keeps the NUL in the search set; a plain C string would end before it.
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool is_contained_pack_path(const std::string& pack_path) {
    if (pack_path.find('\0') != std::string::npos) return false;
    const std::filesystem::path path(pack_path);
    // On Windows "C:x" and "\x" are not absolute yet still carry a root, hence the separate root
    // tests.
    if (path.empty() || path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
    // Whole components are compared, so "a..b" passes while "a/../b" is refused.
    for (const auto& part : path)
        if (part == "..") return false;
    return true;
}

bool is_view_lut_path(const std::string& view_lut_path) {
    if (view_lut_path.find('\0') != std::string::npos) return false;
    const std::filesystem::path path(view_lut_path);
    for (const auto& part : path)
        if (part == "..") return false;
    return path.extension() == ".tin" && path.stem() != "" && path.parent_path().filename() == "ViewLUTs";
}

// Names from the camera list reach these texts escaped, as they may reach a log.
std::string make_pack_path(const std::string& pack) {
    if (!is_plain_name(pack))
        throw std::invalid_argument("Invalid camera pack name: \"" + debuglogging::escaped(pack) + "\"");
    return append_path(pack, pack) + ".pack";
}

std::string make_view_lut_path(const std::string& resources_folder, const std::string& delog) {
    if (!is_plain_name(delog))
        throw std::invalid_argument("Invalid view LUT name: \"" + debuglogging::escaped(delog) + "\"");
    return append_path(append_path(resources_folder, "ViewLUTs"), delog) + ".tin";
}

std::int32_t parse_data_range(const std::string& range) {
    if (range == "Limited") return 0;
    if (range == "Full") return 1;
    return 2;
}

Profile make_profile(std::uint32_t id, const std::string& manufacturer, const std::string& model,
                     const std::string& name, const std::string& pack, const std::string& range,
                     const std::string& delog, const std::string& resources_folder) {
    Profile p;
    p.id = id;
    p.manufacturer = manufacturer;
    p.model = model;
    p.name = name;
    p.pack = pack;
    p.pack_path = make_pack_path(pack);
    p.view_lut_path = make_view_lut_path(resources_folder, delog);
    p.data_range = parse_data_range(range);
    return p;
}

}  // namespace VelmoraCore
