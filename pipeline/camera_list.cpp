/*
 * Finds versioned camera-list files, orders them newest first and turns the first readable one
 * into profiles. Each file is read into memory under a size limit, its markup is measured, and
 * just then is the same text given to the XML reader, whose tree is walked from manufacturers
 * through models to profiles. Failures act at two levels: a profile refused by make_profile is
 * logged and dropped, while other errors abandon the list and let parse_camera_xml try an older
 * one.
 */
#include "pipeline/camera_list.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "logging/debug_log.h"
#include "platform/paths.h"

namespace VelmoraCore {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

namespace {

constexpr std::string_view prefix_view{camera_list_prefix};

std::string read_bounded(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw pt::xml_parser_error("cannot open file", file.string(), 0);
    // The one byte beyond the limit tells a file of exactly 4194304 bytes, which is accepted, from
    // a larger one, without relying on a reported file size.
    std::string bytes(static_cast<std::size_t>(max_camera_list_bytes) + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the end and fail bits, which is normal here; bad()
    // singles out real read errors, and gcount then gives the true length.
    if (in.bad()) throw pt::xml_parser_error("cannot read file", file.string(), 0);
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > max_camera_list_bytes)
        throw pt::xml_parser_error("camera list larger than " + std::to_string(max_camera_list_bytes) + " bytes",
                                   file.string(), 0);
    return bytes;
}

// "<!DOCTYPE" and a blank: the only declaration whose bracketed subset the
// reader skips; every other "<!" ends at its first '>'.
bool is_doctype(std::string_view markup) {
    // The size test guards markup[9], the character right after the nine of "<!DOCTYPE".
    return markup.starts_with("<!DOCTYPE") && markup.size() > 9 &&
           std::string_view(" \t\r\n").find(markup[9]) != std::string_view::npos;
}

void check_structure(const std::string& text, const fs::path& file) {
    const MarkupExtent extent = measure_markup(text);
    if (extent.nodes > max_camera_list_elements)
        throw pt::xml_parser_error("camera list has too many elements", file.string(), 0);
    if (extent.depth > max_camera_list_depth)
        throw pt::xml_parser_error(
            "camera list elements nested deeper than " + std::to_string(max_camera_list_depth) + " levels",
            file.string(), 0);
}

const std::string& attribute(const pt::ptree& element, const char* name) {
    // A missing attribute makes get_child throw ptree_bad_path. The result refers into the tree,
    // so the tree must outlive it.
    return element.get_child(pt::ptree::path_type(std::string("<xmlattr>/") + name, '/')).data();
}

// Decimal digits with optional white space around them, at most 2^32 - 1.
// Signs are refused: a stream conversion would turn "-1" into 4294967295.
std::uint32_t parse_id(const std::string& text) {
    // The cast is needed because isspace is undefined for negative char values, which non-ASCII
    // bytes can have.
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    if (begin == end) throw pt::ptree_bad_data("Invalid camera profile id \"" + text + "\"", text);
    std::uint64_t value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            throw pt::ptree_bad_data("Invalid camera profile id \"" + text + "\"", text);
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Testing after each digit keeps value small enough that the next multiplication by ten
        // cannot overflow 64 bits, however long the text is. "4294967295" passes and "4294967296"
        // is refused.
        if (value > std::numeric_limits<std::uint32_t>::max())
            throw pt::ptree_bad_data("Invalid camera profile id \"" + text + "\"", text);
    }
    return static_cast<std::uint32_t>(value);
}

bool is_camera_list_file(const fs::directory_entry& entry) {
    // With an error code, an entry whose status cannot be read, such as a dangling link, is
    // skipped instead of ending the search with an exception.
    std::error_code ignored;
    if (!entry.is_regular_file(ignored)) return false;  // follows links
    return camera_list_version(entry.path()).has_value();
}

}  // namespace

// Scans from one '<' to the next without building anything, so its own stack use does not grow
// with nesting. For <a b="1"><c/></a> it counts b, a and c as 3 nodes and reaches depth 2.
MarkupExtent measure_markup(std::string_view text) {
    const std::size_t n = text.size();
    MarkupExtent extent;
    std::size_t depth = 0, i = 0;
    // An unterminated construct yields n, which ends the scan. Callers start the search after the
    // opening characters so that these cannot serve as part of the terminator.
    auto skip_past = [&](std::size_t from, std::string_view end) {
        const std::size_t at = text.find(end, from);
        return at == std::string_view::npos ? n : at + end.size();
    };
    while (i < n) {
        const std::size_t open = text.find('<', i);
        if (open == std::string_view::npos) break;
        const std::string_view rest = text.substr(open);
        if (rest.starts_with("<!--")) {
            i = skip_past(open + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = skip_past(open + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = skip_past(open + 2, "?>");
        } else if (is_doctype(rest)) {
            // To '>', skipping a bracketed internal subset.
            std::size_t j = open + 10;
            while (j < n && text[j] != '>') {
                if (text[j] != '[') {
                    ++j;
                    continue;
                }
                // Counts nested brackets so that a '>' inside the subset, as in [<!ELEMENT b
                // ANY>], does not end the declaration early.
                int brackets = 1;
                for (++j; j < n && brackets > 0; ++j) {
                    if (text[j] == '[') ++brackets;
                    else if (text[j] == ']') --brackets;
                }
            }
            i = j + 1;
        } else if (rest.starts_with("<!")) {
            i = skip_past(open + 2, ">");  // any other declaration ends at its first '>'
        } else if (rest.starts_with("</")) {
            // Stray end tags at the top level leave depth at zero; an unsigned decrement there
            // would wrap to a huge value.
            if (depth > 0) --depth;
            i = skip_past(open + 2, ">");
        } else {
            // A start tag; quoted attribute values may hold '<' and '>'.
            std::size_t j = open + 1;
            bool self_closing = false;
            while (j < n && text[j] != '>') {
                if (text[j] == '"' || text[j] == '\'') {
                    // Jumps to the matching quote, so markup characters inside a value are not
                    // taken for tags. Each quoted value counts as one attribute node.
                    const std::size_t close = text.find(text[j], j + 1);
                    ++extent.nodes;
                    j = close == std::string_view::npos ? n : close + 1;
                    continue;
                }
                // Overwritten for each unquoted character, so a '/' directly before '>' leaves it
                // true, as in <c/>.
                self_closing = text[j] == '/';
                ++j;
            }
            ++extent.nodes;
            // Records the element's own level even when it closes itself and so does not raise
            // depth for what follows.
            extent.depth = std::max(extent.depth, depth + 1);
            if (!self_closing) ++depth;
            i = j + 1;
        }
    }
    return extent;
}

std::optional<std::uint64_t> camera_list_version_digits(std::string_view text) {
    std::uint64_t version = 0;
    for (std::size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Reached at the tenth digit, leading zeros included. Nine digits always fit in 64 bits,
        // so the sum needs no overflow test.
        if (i == max_camera_list_version_digits) return std::nullopt;
        version = version * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    return version;
}

std::optional<std::uint64_t> camera_list_version(const fs::path& file) {
    const std::string name = file.filename().string();
    if (!name.starts_with(prefix_view)) return std::nullopt;
    // "vlCameraList_v12_b.xml" gives 12, because reading stops at the first non-digit.
    return camera_list_version_digits(std::string_view(name).substr(prefix_view.size()));
}

std::vector<fs::path> find_camera_xml_files(const std::vector<fs::path>& folders) {
    std::vector<fs::path> files;
    for (const fs::path& folder : folders)
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            if (is_camera_list_file(entry)) files.push_back(entry.path());
    std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        // Every file kept has a version.
        const std::uint64_t va = camera_list_version(a).value_or(0), vb = camera_list_version(b).value_or(0);
        // Versions compare as numbers, so 10 comes before 9, which comparing the names as text
        // would reverse.
        if (va != vb) return va > vb;
        return a.string() > b.string();
    });
    return files;
}

fs::path get_latest_camera_xml(const std::vector<fs::path>& folders) {
    std::vector<fs::path> files = find_camera_xml_files(folders);
    if (files.empty()) throw std::invalid_argument("Could not find camera xml");
    return files.front();
}

std::vector<Profile> read_camera_xml(const fs::path& file, const std::string& resources_folder) {
    const std::string text = read_bounded(file);
    // Has to precede read_xml, since the reader recurses once per level and the limit is what
    // bounds its stack use.
    check_structure(text, file);

    pt::ptree tree;
    try {
        std::istringstream in(text);
        pt::read_xml(in, tree);
    } catch (const pt::xml_parser_error& e) {
        // The reader saw a nameless stream, so the error is rebuilt with the file's path while
        // keeping its message and line.
        throw pt::xml_parser_error(e.message(), file.string(), e.line());
    }

    std::vector<Profile> profiles;
    for (const auto& [key, manufacturer] : tree.get_child("manufacturers")) {
        // The tree also stores attributes and comments as children under reserved keys, so other
        // keys are passed over at each level.
        if (key != "manufacturer") continue;
        const std::string& manufacturer_name = attribute(manufacturer, "name");
        for (const auto& [model_key, model] : manufacturer.get_child("models")) {
            if (model_key != "model") continue;
            const std::string& model_name = attribute(model, "name");
            for (const auto& [profile_key, entry] : model.get_child("profiles")) {
                if (profile_key != "profile") continue;
                // These lookups stay outside the try below: a missing attribute or bad id rejects
                // the whole list, unlike a profile that make_profile refuses.
                const std::uint32_t id = parse_id(attribute(entry, "id"));
                const std::string& pack = attribute(entry, "pack");
                const std::string& name = attribute(entry, "name");
                const std::string& range = attribute(entry, "range");
                const std::string& delog = attribute(entry, "delog");
                try {
                    profiles.push_back(
                        make_profile(id, manufacturer_name, model_name, name, pack, range, delog, resources_folder));
                } catch (const std::invalid_argument& e) {
                    LOG_MESSAGE(ERR, camera_list, "Profile %u of %s refused: %s", id, file.c_str(), e.what());
                }
            }
        }
    }
    return profiles;
}

std::vector<Profile> parse_camera_xml(const std::vector<fs::path>& folders) {
    const std::vector<fs::path> files = find_camera_xml_files(folders);
    if (files.empty()) throw std::invalid_argument("Could not find camera xml");
    // Taken after the empty check: no folders means no files, so front() is not reached on an
    // empty vector.
    const std::string resources_folder = folders.front().string();
    std::exception_ptr newest_failure;
    for (const fs::path& file : files) {
        try {
            // The first list read without an exception ends the search, even if it yields no
            // profiles.
            return read_camera_xml(file, resources_folder);
        } catch (const std::exception& e) {
            LOG_MESSAGE(ERR, camera_list, "Camera list %s cannot be read: %s", file.c_str(), e.what());
            // Keeps the first failure, which belongs to the newest list because files are sorted
            // newest first.
            if (!newest_failure) newest_failure = std::current_exception();
        }
    }
    std::rethrow_exception(newest_failure);
}

std::vector<fs::path> camera_list_folders() {
    // The resources folder must stay first, because parse_camera_xml looks for view LUTs under the
    // first folder.
    std::vector<fs::path> folders{velmora::platform::resources_folder()};
    if (velmora::platform::process_is_sandboxed()) {
        try {
            fs::path home = velmora::platform::user_product_folder();
            std::error_code error;
            // Tries to list the folder beforehand, since find_camera_xml_files throws on an
            // unlistable folder and would lose the lists in the resources folder as well.
            fs::directory_iterator probe(home, error);
            if (!error) folders.push_back(std::move(home));
        } catch (const std::exception& e) {
            LOG_MESSAGE(ERR, camera_list, "Home camera-list folder not searched: %s", e.what());
        }
    }
    return folders;
}

}  // namespace VelmoraCore
