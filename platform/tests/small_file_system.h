#pragma once

// Small file systems for tests of space limits: a tmpfs of a given size
// mounted on a folder (root only), the free space as unprivileged users see
// it, and a watch of the least free space while work goes on.

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace velmora_test {

// Free bytes of the file system holding `path`, as an unprivileged user
// sees them (f_bavail); 0 when it cannot be read.
inline std::uint64_t free_bytes(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// Free inodes of the file system holding `path`, as an unprivileged user
// sees them (f_favail); 0 when it cannot be read.
inline std::uint64_t free_inodes(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.f_favail);
}

// A tmpfs of `bytes` mounted on `folder` (made when missing) for the life of
// the object, its root folder of `mode`; with `inodes`, it holds at most that
// many inodes (none: the system's default count).
class small_file_system {
public:
    small_file_system(const std::string& folder, std::uint64_t bytes, const char* mode = "0755",
                      std::optional<std::uint64_t> inodes = std::nullopt)
        : folder_(folder) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        std::string options = "size=" + std::to_string(bytes) + ",mode=" + mode;
        if (inodes) options += ",nr_inodes=" + std::to_string(*inodes);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~small_file_system() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    small_file_system(const small_file_system&) = delete;
    small_file_system& operator=(const small_file_system&) = delete;

    bool mounted() const { return mounted_; }
    const char* error() const { return std::strerror(error_); }

private:
    std::string folder_;
    bool mounted_ = false;
    int error_ = 0;
};

// The least free space a file system had while it was watched, sampled all
// along on a thread of its own (and whenever `sample` is called).
class free_space_watch {
public:
    explicit free_space_watch(std::string path) : path_(std::move(path)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                sample();
                std::this_thread::yield();
            }
        });
    }
    ~free_space_watch() { stop(); }
    free_space_watch(const free_space_watch&) = delete;
    free_space_watch& operator=(const free_space_watch&) = delete;

    void sample() {
        std::uint64_t now = free_bytes(path_), least = least_;
        while (now < least && !least_.compare_exchange_weak(least, now)) {}
    }
    // Ends the watch; the least free space seen.
    std::uint64_t stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return least_;
    }

private:
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> least_{~std::uint64_t{0}};
    std::thread thread_;
};

} // namespace velmora_test
