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

#include "platform/tests/scoped_env.h"

namespace heron::testing {

class scratch_root {
public:
    // Made in /tmp whatever TMPDIR says: socket paths under it must stay
    // short. Open to all, as clients under other user ids go through it.
    scratch_root() : path_(make_folder_in_tmp()), root_("VELMORA_ROOT", path_) {}
    ~scratch_root() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    scratch_root(const scratch_root&) = delete;
    scratch_root& operator=(const scratch_root&) = delete;

    const std::string& path() const { return path_; }
    // `fixed` (an absolute system path) inside this root.
    std::string operator/(const std::string& fixed) const { return path_ + fixed; }

private:
    static std::string make_folder_in_tmp() {
        char pattern[] = "/tmp/heron-root.XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        ::chmod(pattern, 0755);
        return pattern;
    }

    std::string path_;
    velmora_test::ScopedEnv root_;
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

// The product folders a move needs in `root`: the product's, the group's
// shared one and the staging folder open to all.
inline void make_move_folders(const scratch_root& root) {
    make_folder(root / "/Library/Application Support/Velmora");
    make_folder(root / "/Library/Application Support/Brackwater", 0775);
    make_folder(root / "/Library/Application Support/Velmora/Staging", 01777);
}

} // namespace heron::testing
