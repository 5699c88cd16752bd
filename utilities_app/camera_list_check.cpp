#include "utilities_app/camera_list_check.h"

#include <expat.h>

#include <fstream>
#include <limits>
#include <memory>

namespace vlutilities {

namespace {

// The plug-in's bounds on a camera list.
constexpr std::size_t max_bytes = 4u << 20;
constexpr std::size_t max_depth = 64;
constexpr std::size_t max_elements = 200000;

struct list_shape {
    std::size_t depth = 0;
    std::size_t elements = 0;
    std::string root;
    std::string problem;
    std::size_t profiles = 0;
    XML_Parser parser = nullptr;
};

void on_start(void* user, const XML_Char* name, const XML_Char** attributes) {
    auto* shape = static_cast<list_shape*>(user);
    ++shape->depth;
    ++shape->elements;
    if (shape->depth == 1) shape->root = name;
    if (shape->depth > max_depth || shape->elements > max_elements) {
        shape->problem = "nested too deep or too many elements";
        XML_StopParser(shape->parser, XML_FALSE);
        return;
    }
    // manufacturers/manufacturer/models/model/profiles/profile
    if (shape->depth == 6 && std::string_view(name) == "profile") {
        int found = 0;
        for (const XML_Char** a = attributes; *a; a += 2) {
            const std::string_view key = a[0];
            if (key == "id" || key == "pack" || key == "name" || key == "range" || key == "delog") ++found;
        }
        if (found < 5) {
            shape->problem = "a profile without its attributes";
            XML_StopParser(shape->parser, XML_FALSE);
            return;
        }
        ++shape->profiles;
    }
}

void on_end(void* user, const XML_Char*) { --static_cast<list_shape*>(user)->depth; }

}  // namespace

std::uint64_t camera_list_file_version(std::string_view name, std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix) return 0;
    std::uint64_t version = 0;
    for (std::size_t i = prefix.size(); i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(name[i] - '0');
        if (version > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::numeric_limits<std::uint64_t>::max();
        version = version * 10 + digit;
    }
    return version;
}

std::string check_camera_list_file(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot be opened";
    std::string text(max_bytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > max_bytes) return "larger than " + std::to_string(max_bytes) + " bytes";
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                                          &XML_ParserFree);
    if (!parser) return "out of memory";
    list_shape shape;
    shape.parser = parser.get();
    XML_SetUserData(parser.get(), &shape);
    XML_SetElementHandler(parser.get(), &on_start, &on_end);
    if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK) {
        if (!shape.problem.empty()) return shape.problem;
        return std::string("not well-formed: ") + XML_ErrorString(XML_GetErrorCode(parser.get()));
    }
    if (shape.root != "manufacturers") return "not a camera list";
    if (shape.profiles == 0) return "no profile";
    return {};
}

}  // namespace vlutilities
