#include "utilities_app/download_staging.h"

#include "platform/paths.h"

namespace vlutilities {

namespace {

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
    if (name.empty() || name.front() == '.' || name.size() > max_name_length) return std::nullopt;
    return name;
}

std::optional<std::string> name_without_zip(std::string_view name) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".zip") name.remove_suffix(4);
    if (name.empty() || name.back() == '.') return std::nullopt;
    return std::string(name);
}

std::string name_without_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

}  // namespace vlutilities
