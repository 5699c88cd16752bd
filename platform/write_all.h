#pragma once

// Writes every byte to a file descriptor, resuming after interruptions and
// short writes. False on a failure, with errno set by write(2).

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace velmora::platform {

inline bool write_all(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace velmora::platform
