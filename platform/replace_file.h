#pragma once

// Puts bytes at a path whole or not at all: a temporary file beside the target,
// given the mode a new file would get, synced and renamed over it. A link at
// the path is replaced, never written through.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/write_all.h"

namespace velmora::platform {

// The process's file-creation mask, read without changing it.
inline mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Umask:") {
            std::string value;
            status >> value;
            return static_cast<mode_t>(std::strtoul(value.c_str(), nullptr, 8));
        }
        status.ignore(4096, '\n');
    }
    return 022;
}

struct ReplaceFailure {
    int error = 0;         // errno of the failing call; 0 when the file was replaced
    bool created = false;  // whether the temporary file could be made at all
    explicit operator bool() const { return error != 0; }
};

inline ReplaceFailure replace_file(const std::filesystem::path& path, std::string_view data) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return {errno, false};
    int error = 0;
    // mkstemp makes the file private; give it the mode a new file would get.
    if (::fchmod(fd, 0666 & ~current_umask()) != 0 || !write_all(fd, data) || ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temporary.c_str());
    return {error, true};
}

}  // namespace velmora::platform
