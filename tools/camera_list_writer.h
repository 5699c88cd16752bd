#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testdata {

// One `profile` element of a camera list, attributes as written.
struct list_profile {
    std::string id;  // text, so tests can write malformed ids
    std::string pack;
    std::string name;
    std::string range;  // "Limited", "Full" or anything else
    std::string delog;
};

struct list_model {
    std::string name;
    std::vector<list_profile> profiles;
};

struct list_manufacturer {
    std::string name;
    std::vector<list_model> models;
};

// The camera-list XML: manufacturers / manufacturer / models / model /
// profiles / profile, attribute values escaped.
std::string camera_list_xml(const std::vector<list_manufacturer>& manufacturers);

// "vlCameraList_v" + version + ".xml".
std::string camera_list_file_name(std::uint32_t version);

}  // namespace testdata
