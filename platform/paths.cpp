/*
 * Builds the program's system-wide and per-user paths as strings, without creating folders or
 * checking that they exist. Both kinds end in rooted(), which puts the optional VELMORA_ROOT
 * folder in front, so one variable moves the whole tree. Per-user paths first join the home folder
 * to a relative path and then take the same prefix. Nothing is cached: each call reads the
 * environment again, so a change to a variable shows in the next path built.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace velmora::platform {

namespace {

// Unset and empty variables both come back as an empty string, so callers test only for empty.
std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

std::string password_database_home() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 4096;
    for (;;) {
        std::vector<char> buffer(size);
        passwd entry{};
        passwd* found = nullptr;
        int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        // Doubles the buffer while the entry doesn't fit: from 4096 it grows to 8192, 16384 and so
        // on, and 1 MiB is the last size tried when starting there.
        if (error == ERANGE && size < (1u << 20)) {
            size *= 2;
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr) return {};
        // pw_dir points into buffer, so the text must be copied into the returned string before
        // buffer is destroyed.
        return found->pw_dir;
    }
}

} // namespace

std::string root_prefix() {
    std::string root = environment_value("VELMORA_ROOT");
    if (root.empty()) return {};
    std::filesystem::path path = std::filesystem::path(root).lexically_normal();
    // A relative root is resolved against the current directory at each call, so changing
    // directory later moves the paths.
    if (path.is_relative()) path = (std::filesystem::current_path() / path).lexically_normal();
    // A root of "/" becomes empty here, which gives the same paths as no root at all.
    return without_trailing_slashes(path.string());
}

// Joins with exactly one slash and keeps trailing ones: with root "/tmp/r", "/Library/X/" gives
// "/tmp/r/Library/X/".
std::string rooted(std::string_view fixed_path) {
    std::size_t start = 0;
    while (start < fixed_path.size() && fixed_path[start] == '/') ++start;
    std::string result = root_prefix();
    result += '/';
    result.append(fixed_path.substr(start));
    return result;
}

std::string home_folder() {
    std::string home = environment_value("HOME");
    if (home.empty()) home = password_database_home();
    if (home.empty()) throw std::runtime_error("Home folder not found.");
    return home;
}

bool process_is_sandboxed() {
    // Presence alone counts, so a variable set to an empty value still returns true.
    return std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr;
}

std::string application_support_folder() { return rooted("/Library/Application Support"); }
std::string product_folder() { return rooted("/Library/Application Support/Velmora"); }
std::string profiles_folder() { return rooted("/Library/Application Support/Velmora/VLProfiles"); }
std::string resources_folder() { return rooted("/Library/Application Support/Velmora/Resources"); }
// Same folder as resources_folder(), but with the trailing slash kept.
std::string resources_install_folder() { return rooted("/Library/Application Support/Velmora/Resources/"); }
std::string utility_executable() {
    return rooted("/Library/Application Support/Velmora/VLUtilities.app/Contents/MacOS/VLUtilities");
}
std::string maker_folder() { return rooted("/Library/Application Support/Brackwater/"); }
std::string maker_logs_folder() { return rooted("/Library/Application Support/Brackwater/Logs/"); }
std::string maker_resources_folder() { return rooted("/Library/Application Support/Brackwater/Resources/"); }
std::string maker_sable_resources_folder() {
    return rooted("/Library/Application Support/Brackwater/ResourcesSABLE/");
}
std::string helper_tool_executable() { return rooted("/Library/PrivilegedHelperTools/com.bkw.HeronTool"); }
std::string helper_job_file() { return rooted("/Library/LaunchDaemons/com.bkw.HeronTool.plist"); }
std::string staging_folder() { return rooted("/Library/Application Support/Velmora/Staging/"); }

std::string user_folder(std::string_view relative_path) {
    std::string path = without_trailing_slashes(home_folder());
    path += '/';
    std::size_t start = 0;
    while (start < relative_path.size() && relative_path[start] == '/') ++start;
    path.append(relative_path.substr(start));
    // The home folder goes under the root too: root "/tmp/r" and home "/home/a" give
    // "/tmp/r/home/a/.config" for ".config".
    return rooted(path);
}

std::string user_product_folder() { return user_folder("Library/Application Support/Velmora"); }
std::string user_profiles_folder() { return user_folder("Library/Application Support/Velmora/VLProfiles"); }
std::string user_logs_folder() { return user_folder("Library/Application Support/Velmora/Logs"); }

std::string user_config_folder() {
    const std::string xdg = without_trailing_slashes(environment_value("XDG_CONFIG_HOME"));
    // A relative value is ignored, and so is "/", which is empty once its slash is stripped; both
    // fall back to .config in the home folder.
    if (!xdg.empty() && xdg.front() == '/') return rooted(xdg);
    return user_folder(".config");
}

} // namespace velmora::platform
