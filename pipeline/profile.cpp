#include "pipeline/profile.h"

#include <stdexcept>

namespace VelmoraCore {

namespace {

// Path append: one "/" between the parts unless the first already ends in one.
std::string append_path(const std::string& base, const std::string& part) {
    if (base.empty() || base.back() == '/') return base + part;
    return base + "/" + part;
}

}  // namespace

bool is_plain_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string make_pack_path(const std::string& pack) {
    if (!is_plain_name(pack)) throw std::invalid_argument("Invalid camera pack name: \"" + pack + "\"");
    return append_path(pack, pack) + ".pack";
}

std::string make_view_lut_path(const std::string& resources_folder, const std::string& delog) {
    if (!is_plain_name(delog)) throw std::invalid_argument("Invalid view LUT name: \"" + delog + "\"");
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
