#pragma once

// Sending and receiving whole packets on Unix-domain SOCK_SEQPACKET sockets.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform::xpc {

// A connected client socket (close-on-exec) to the socket at `path`, or -1
// with errno set.
int connect_packet_socket(const std::string& path) noexcept;

// A listening socket bound to `path` (an old socket file there is replaced)
// with the file mode `mode`, or -1 with errno set.
int listen_packet_socket(const std::string& path, unsigned mode) noexcept;

// Sends one packet; false with errno set when it could not be sent whole.
bool send_packet(int fd, std::span<const std::uint8_t> packet) noexcept;

enum class receive_result { packet, closed, oversized, failed };

// Receives one packet of at most `limit` bytes into `out`. A longer packet
// is consumed and reported as oversized, never cut.
receive_result receive_packet(int fd, std::vector<std::uint8_t>& out, std::size_t limit);

// The owner of one file descriptor.
class unique_fd {
public:
    unique_fd() noexcept = default;
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept;
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

} // namespace platform::xpc
