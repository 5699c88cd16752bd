/*
 * Picks the staging folder, reduces a URL to one file name component, and creates uniquely named
 * files and folders under a folder the caller gives. Names taken from URLs and names built from
 * templates keep to the same length bound. No state is shared between calls, and refusals and
 * system errors come back as an empty optional.
 */
#include "utilities_app/download_staging.h"

#include <fcntl.h>
#include <stdlib.h>

#include <vector>

#include "platform/paths.h"

namespace vlutilities {

namespace {

// A lone "/" is kept, so the root never becomes an empty path.
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Counted in bytes, without the terminating null.
constexpr std::size_t max_name_length = 99;

}  // namespace

std::string download_staging_folder(bool sandboxed) {
    if (sandboxed) return without_trailing_slashes(velmora::platform::user_product_folder());
    return without_trailing_slashes(velmora::platform::staging_folder());
}

std::optional<std::string> safe_download_name(std::string_view url) {
    const std::size_t end = url.find_first_of("?#");
    std::string_view path = url.substr(0, end);
    const std::size_t scheme = path.find("://");
    if (scheme != std::string_view::npos) {
        path.remove_prefix(scheme + 3);
        const std::size_t slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string decoded;
    for (std::size_t i = 0; i < last.size(); ++i) {
        // Decoding is a single pass; an incomplete or non-hex escape keeps its '%', which becomes
        // '_' below.
        if (last[i] == '%' && i + 2 < last.size() && hex_value(last[i + 1]) >= 0 && hex_value(last[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(last[i + 1]) * 16 + hex_value(last[i + 2]));
            i += 2;
        } else {
            decoded += last[i];
        }
    }
    std::string name;
    for (const char c : decoded) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-' || c == '+' || c == ' ';
        name += plain ? c : '_';
    }
    // Refusing a leading dot rules out "." and ".." as well as hidden files.
    if (name.empty() || name.front() == '.' || name.size() > max_name_length) return std::nullopt;
    return name;
}

namespace {

// "<folder>/<stem>-XXXXXX<suffix>" with the stem cut so that the name stays
// within the bound of a name.
std::vector<char> unique_template(std::string const& folder, std::string_view stem, std::string_view suffix) {
    // The 7 is "-XXXXXX"; with ".zip" the stem gets 99 - 4 - 7 = 88 bytes.
    const std::size_t room = max_name_length > suffix.size() + 7 ? max_name_length - suffix.size() - 7 : 0;
    std::string path = folder + "/" + std::string(stem.substr(0, room)) + "-XXXXXX" + std::string(suffix);
    return std::vector<char>(path.begin(), path.end());
}

}  // namespace

std::optional<UniqueFile> create_unique_file(std::string const& folder, std::string_view stem, std::string_view suffix) {
    std::vector<char> path = unique_template(folder, stem, suffix);
    path.push_back('\0');
    // The suffix length tells mkostemps where the X's end; it overwrites them in place, so the
    // buffer then holds the real name. The caller must close the descriptor.
    const int fd = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return UniqueFile{fd, std::string(path.data())};
}

std::optional<std::string> create_unique_folder(std::string const& folder, std::string_view stem) {
    std::vector<char> path = unique_template(folder, stem, "");
    path.push_back('\0');
    if (!::mkdtemp(path.data())) return std::nullopt;
    return std::string(path.data());
}

std::optional<std::string> name_without_zip(std::string_view name) {
    // The match is case-sensitive, and a bare ".zip" stays whole.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".zip") name.remove_suffix(4);
    if (name.empty() || name.back() == '.') return std::nullopt;
    return std::string(name);
}

std::string name_without_extension(std::string_view name) {
    // Only the last extension goes, "a.tar.gz" giving "a.tar"; a leading dot does not count as
    // one.
    const std::size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

}  // namespace vlutilities
