#pragma once

// A scratch root for helper tests: a fresh folder made the fixed-path root
// (VELMORA_ROOT) for the life of the object, removed afterwards.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace heron::testing {

class scratch_root {
public:
    // Made in /tmp: socket paths under it must stay short.
    scratch_root() {
        char pattern[] = "/tmp/heron-root.XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        ::chmod(path_.c_str(), 0755);
        const char* old = std::getenv("VELMORA_ROOT");
        if (old) old_root_ = old;
        had_root_ = old != nullptr;
        ::setenv("VELMORA_ROOT", path_.c_str(), 1);
    }
    ~scratch_root() {
        if (had_root_)
            ::setenv("VELMORA_ROOT", old_root_.c_str(), 1);
        else
            ::unsetenv("VELMORA_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    scratch_root(const scratch_root&) = delete;
    scratch_root& operator=(const scratch_root&) = delete;

    const std::string& path() const { return path_; }
    // `fixed` (an absolute system path) inside this root.
    std::string operator/(const std::string& fixed) const { return path_ + fixed; }

private:
    std::string path_;
    std::string old_root_;
    bool had_root_ = false;
};

inline void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

inline struct stat status_of(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

inline mode_t mode_of(const std::string& path) { return status_of(path).st_mode & 07777; }

inline void make_folder(const std::string& path, mode_t mode = 0755) {
    std::filesystem::create_directories(path);
    ::chmod(path.c_str(), mode);
}

} // namespace heron::testing
