#pragma once

// The helper's service: the listening socket handed over by socket
// activation and the loop that serves its clients. The loop accepts, checks
// and reads every connection; each user's requests are carried out in order
// by that user's own worker thread, so one user's long move never holds up
// another user's.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace heron {

// A client that sends nothing for this long is sent the notice "event":
// "idle" (a message, not a reply) and closed; the client takes it as an
// interruption and connects again for its next request.
inline constexpr std::chrono::seconds default_idle_timeout{60};
// Connections served at once, in all and per user id. At the overall cap a
// new user's connection takes the place of a connection of a user holding
// more (connection_to_close); only a connection whose request is being
// carried out, or whose reply is ready, is never closed for it.
inline constexpr std::size_t max_clients = 64;
inline constexpr std::size_t max_clients_per_user = 4;

// One connection as the choice of which one makes room sees it.
struct connection_slot {
    uid_t uid = 0;
    std::chrono::steady_clock::time_point last_heard;  // its last request, or its accepting
    bool in_hand = false;  // its request is being carried out, or its reply is ready
};

// At the overall cap: the connection that gives up its slot so that a
// client whose user would then hold `holding` connections is served. Of the
// users holding more than `holding`, the one holding the most gives up its
// longest-idle connection (between users holding as many, the longest-idle
// of theirs); a connection in hand never goes. None when none may go.
std::optional<std::size_t> connection_to_close(const std::vector<connection_slot>& slots, std::size_t holding);
inline constexpr const char* idle_event = "idle";
// A client refused for now (its user holds its four connections, or every
// connection is at work) is sent the notice "event": "busy" with the
// "reason" (a message, not a reply) and closed: the helper is full, not
// broken, and the client may try again later.
inline constexpr const char* busy_event = "busy";
// While a request waits for or runs on its worker, its client is sent the
// notice "event": "working" (a message, not a reply) this often, so it can
// tell a busy helper from one that is gone.
inline constexpr const char* working_event = "working";
inline constexpr std::chrono::milliseconds default_keep_alive_interval{2000};

// Steps of the service loop, on its thread: a request handed to its user's
// worker, and a new client about to be given a slot (before any connection
// is closed to make room for it). Tests use them to act at those points.
enum class service_step { request_queued, admitting };
void set_service_hook(std::function<void(service_step)> hook);

// The listening Unix-domain SOCK_SEQPACKET socket passed by the service
// manager (LISTEN_PID is this process, LISTEN_FDS at least 1, the socket at
// descriptor 3), or -1. The variables are removed from the environment.
int activated_listener();

// Serves clients on `listener`: each new accepted client first runs a log
// rotation; a connection's requests are answered in order, one at a time,
// and one user's requests (over all its connections) in arrival order.
// Returns true when asked to stop (SIGTERM, as the service manager stops a
// service; moves under way are finished first, queued ones dropped,
// removals under way end at once, leaving the rest for the next start, and
// content checks under way are killed, their items given back), false on a
// fatal error of the listener. `beside` (the start's removal of what earlier
// runs left) runs on a thread of its own while the loop serves; it is waited
// for before serve returns.
bool serve(int listener, std::chrono::milliseconds idle_timeout = default_idle_timeout,
           std::chrono::milliseconds keep_alive_interval = default_keep_alive_interval,
           std::function<void()> beside = {});

} // namespace heron
