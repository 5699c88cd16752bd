/*
 * Builds the text of a camera-list XML file by plain string concatenation, nesting manufacturers,
 * models and profiles in the order the vectors give them. Attribute values are escaped on the way
 * in, but ids, ranges and duplicates are not checked, so a caller can produce well-formed XML with
 * unusable content.
 */
#include "tools/camera_list_writer.h"

namespace testdata {

namespace {

// Replaces in a single pass, so the ampersand of an inserted entity is not escaped again. Bytes of
// multi-byte UTF-8 characters fall through to the default case unchanged.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string attribute(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + escaped(value) + "\"";
}

}  // namespace

// An empty vector still yields the root element.
std::string camera_list_xml(const std::vector<list_manufacturer>& manufacturers) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manufacturers>\n";
    for (const auto& maker : manufacturers) {
        xml += "  <manufacturer" + attribute("name", maker.name) + ">\n    <models>\n";
        for (const auto& model : maker.models) {
            xml += "      <model" + attribute("name", model.name) + ">\n        <profiles>\n";
            for (const auto& p : model.profiles) {
                xml += "          <profile" + attribute("id", p.id) + attribute("pack", p.pack) +
                       attribute("name", p.name) + attribute("range", p.range) + attribute("delog", p.delog) +
                       "/>\n";
            }
            xml += "        </profiles>\n      </model>\n";
        }
        xml += "    </models>\n  </manufacturer>\n";
    }
    xml += "</manufacturers>\n";
    return xml;
}

std::string camera_list_file_name(std::uint32_t version) {
    return "vlCameraList_v" + std::to_string(version) + ".xml";
}

}  // namespace testdata
