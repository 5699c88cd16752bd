#include "helper_tool/service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "helper_tool/helper_log.h"
#include "helper_tool/peer_check.h"
#include "helper_tool/request_handler.h"
#include "platform/xpc/message.h"
#include "platform/xpc/packet_socket.h"

namespace heron {

namespace {

using platform::xpc::unique_fd;

constexpr int first_activated_fd = 3;
using clock = std::chrono::steady_clock;

volatile sig_atomic_t termination_requested = 0;

void request_termination(int) { termination_requested = 1; }

struct client {
    unique_fd socket;
    peer_identity peer;
    clock::time_point last_heard;
};

// Tells an idle client why it is closed; it may be gone already.
void send_idle_notice(client& c, std::uint64_t& next_id) {
    platform::xpc::message notice;
    notice.id = next_id++;
    notice.set_string("event", idle_event);
    const std::vector<std::uint8_t> bytes = platform::xpc::encode(notice);
    ::send(c.socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    helper_log(log_info, "Client closed after being idle: pid %d uid %u.", static_cast<int>(c.peer.pid),
               static_cast<unsigned>(c.peer.uid));
}

void log_connection_error(const char* detail) {
    helper_log(log_error, "XPC error occurred.");
    if (detail) helper_log(log_error, "%s", detail);
}

// Serves one readable client; false when the connection is to be closed.
bool serve_event(client& c, std::uint64_t& next_reply_id) {
    const helper_log_client log_client(static_cast<long>(c.peer.pid));
    std::vector<std::uint8_t> packet;
    switch (platform::xpc::receive_packet(c.socket.get(), packet, platform::xpc::max_packet)) {
        case platform::xpc::receive_result::closed:
        case platform::xpc::receive_result::failed:
            log_connection_error("XPC connection invalid.");
            return false;
        case platform::xpc::receive_result::oversized:
            log_connection_error("Message refused: larger than the packet limit.");
            return false;
        case platform::xpc::receive_result::packet: break;
    }
    platform::xpc::message request;
    try {
        request = platform::xpc::decode(packet);
    } catch (const platform::xpc::decode_error& e) {
        helper_log(log_error, "Message refused: %s", e.what());
        return false;
    }
    if (request.kind != platform::xpc::message_kind::message) {
        helper_log(log_error, "Message refused: a reply where a request was expected");
        return false;
    }
    const std::optional<std::string> status = handle_request(request.string("request"), move_caller{c.peer.uid, c.peer.gid});
    if (!status) return true;
    platform::xpc::message reply = request.reply(next_reply_id++);
    reply.set_string("reply", *status);
    std::vector<std::uint8_t> bytes;
    try {
        bytes = platform::xpc::encode(reply);
    } catch (const std::exception& e) {
        helper_log(log_error, "Reply not sent: %s", e.what());
        return false;
    }
    // A client that does not read its replies is dropped rather than
    // allowed to stall every other client.
    if (::send(c.socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
        static_cast<ssize_t>(bytes.size())) {
        helper_log(log_error, "Reply not sent: %s", std::strerror(errno));
        return false;
    }
    return true;
}

void accept_client(int listener, std::vector<client>& clients) {
    unique_fd socket(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket) return;
    client c;
    std::string why;
    if (clients.size() >= max_clients) {
        helper_log(log_error, "Client refused: too many connections");
        return;
    }
    if (!check_peer(socket.get(), c.peer, why)) {
        helper_log(log_error, "Client refused: pid %d uid %u: %s", static_cast<int>(c.peer.pid),
                   static_cast<unsigned>(c.peer.uid), why.c_str());
        return;
    }
    const auto same_user = std::count_if(clients.begin(), clients.end(),
                                         [&](const client& other) { return other.peer.uid == c.peer.uid; });
    if (static_cast<std::size_t>(same_user) >= max_clients_per_user) {
        helper_log(log_error, "Client refused: pid %d uid %u: the user already has %zu connections",
                   static_cast<int>(c.peer.pid), static_cast<unsigned>(c.peer.uid), max_clients_per_user);
        return;
    }
    c.last_heard = clock::now();
    helper_log(log_info, "Configuring message handler for client pid %d uid %u.", static_cast<int>(c.peer.pid),
               static_cast<unsigned>(c.peer.uid));
    rotate_helper_logs(helper_logs_folder());
    c.socket = std::move(socket);
    clients.push_back(std::move(c));
}

} // namespace

int activated_listener() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    const bool for_us = pid && count && std::strtol(pid, nullptr, 10) == static_cast<long>(::getpid()) &&
                        std::strtol(count, nullptr, 10) >= 1;
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (!for_us) return -1;
    int domain = 0, type = 0, listening = 0;
    socklen_t size = sizeof domain;
    if (::getsockopt(first_activated_fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX) return -1;
    size = sizeof type;
    if (::getsockopt(first_activated_fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET) return -1;
    size = sizeof listening;
    if (::getsockopt(first_activated_fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) return -1;
    ::fcntl(first_activated_fd, F_SETFD, FD_CLOEXEC);
    return first_activated_fd;
}

bool serve(int listener, std::chrono::milliseconds idle_timeout) {
    // SIGTERM is let through only while waiting, so a stop request can
    // never fall between the check and the wait.
    struct sigaction action {};
    action.sa_handler = request_termination;
    ::sigaction(SIGTERM, &action, nullptr);
    sigset_t blocked, waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &blocked, &waiting);
    sigdelset(&waiting, SIGTERM);
    std::vector<client> clients;
    std::uint64_t next_reply_id = 1;
    std::vector<pollfd> watched;
    for (;;) {
        watched.assign(1, pollfd{listener, POLLIN, 0});
        for (const client& c : clients) watched.push_back(pollfd{c.socket.get(), POLLIN, 0});
        // Wakes when the longest-silent client reaches the idle time-out.
        std::optional<timespec> wait_limit;
        if (!clients.empty()) {
            clock::time_point oldest = clients.front().last_heard;
            for (const client& c : clients) oldest = std::min(oldest, c.last_heard);
            const auto left = std::max(clock::duration::zero(), oldest + idle_timeout - clock::now());
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            wait_limit = timespec{static_cast<time_t>(seconds.count()),
                                  static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
        }
        const int ready = ::ppoll(watched.data(), watched.size(), wait_limit ? &*wait_limit : nullptr, &waiting);
        if (termination_requested) {
            log_connection_error("XPC termination imminent.");
            return true;
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            helper_log(log_error, "Service stopped: %s", std::strerror(errno));
            return false;
        }
        // Clients first, in the order they connected, then new connections.
        std::vector<client> kept;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            const short events = watched[i + 1].revents;
            if (events != 0) {
                clients[i].last_heard = clock::now();
                if (serve_event(clients[i], next_reply_id)) kept.push_back(std::move(clients[i]));
            } else if (clock::now() - clients[i].last_heard >= idle_timeout) {
                send_idle_notice(clients[i], next_reply_id);
            } else {
                kept.push_back(std::move(clients[i]));
            }
        }
        clients = std::move(kept);
        if (watched[0].revents & (POLLERR | POLLNVAL)) {
            helper_log(log_error, "Failed to create service.");
            return false;
        }
        if (watched[0].revents & POLLIN) accept_client(listener, clients);
    }
}

} // namespace heron
