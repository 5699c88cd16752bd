#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

// The readers take paths, so each input goes through one in-memory file that
// lives for the whole run and is reopened by its /proc path.
class fuzz_file {
public:
    fuzz_file() : fd_(::memfd_create("velmora-fuzz", MFD_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error("memfd_create failed");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }

    const std::string& write(const std::uint8_t* data, std::size_t size) {
        if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size))
            throw std::runtime_error("cannot write the fuzz input");
        return path_;
    }

private:
    int fd_;
    std::string path_;
};
