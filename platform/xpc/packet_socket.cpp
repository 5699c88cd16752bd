/*
 * Opens Unix-domain packet sockets and moves whole packets over them. connect_packet_socket and
 * listen_packet_socket share make_address and return a raw descriptor that the caller must close,
 * for instance through unique_fd. Sending and receiving retry after EINTR and keep no state
 * between calls.
 */
#include "platform/xpc/packet_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::xpc {

namespace {

bool make_address(const std::string& path, sockaddr_un& address) noexcept {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path must leave room for its NUL: where sun_path has 108 bytes, as on Linux, 107
    // characters fit. An empty path gets the same error.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
    // release() empties the source first, so one object at a time owns the descriptor.
    if (this != &other) reset(other.release());
    return *this;
}

void unique_fd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int connect_packet_socket(const std::string& path) noexcept {
    sockaddr_un address;
    if (!make_address(path, address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // close() may overwrite errno, so the cause of the failure is kept across it.
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int listen_packet_socket(const std::string& path, unsigned mode) noexcept {
    sockaddr_un address;
    if (!make_address(path, address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat st;
    // bind fails on an existing path, so a leftover socket is removed first. lstat does not follow
    // symbolic links, and any other kind of file stays and makes bind fail.
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
    // The mode is set before listen, since clients cannot connect until the socket listens.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), mode) != 0 || ::listen(fd, 16) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool send_packet(int fd, std::span<const std::uint8_t> packet) noexcept {
    for (;;) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that could
        // end the process.
        ssize_t sent = ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) return false;
        if (static_cast<std::size_t>(sent) != packet.size()) {
            errno = EMSGSIZE;
            return false;
        }
        return true;
    }
}

receive_result receive_packet(int fd, std::vector<std::uint8_t>& out, std::size_t limit) {
    // The spare byte exposes a packet of limit + 1 bytes by its size; longer ones set MSG_TRUNC.
    out.resize(limit + 1);
    for (;;) {
        iovec io{out.data(), out.size()};
        msghdr header{};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        ssize_t got = ::recvmsg(fd, &header, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            out.clear();
            return errno == ECONNRESET ? receive_result::closed : receive_result::failed;
        }
        // End of stream. A zero-length packet would look the same, but encode always writes at
        // least the header.
        if (got == 0) {
            out.clear();
            return receive_result::closed;
        }
        if ((header.msg_flags & MSG_TRUNC) != 0 || static_cast<std::size_t>(got) > limit) {
            out.clear();
            return receive_result::oversized;
        }
        out.resize(static_cast<std::size_t>(got));
        return receive_result::packet;
    }
}

} // namespace platform::xpc
