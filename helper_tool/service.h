#pragma once

// The helper's service: the listening socket handed over by socket
// activation and the single-threaded loop that serves its clients.

#include <chrono>
#include <cstddef>

namespace heron {

// A client that sends nothing for this long is sent the notice "event":
// "idle" (a message, not a reply) and closed; the client takes it as an
// interruption and connects again for its next request.
inline constexpr std::chrono::seconds default_idle_timeout{60};
// Connections served at once, in all and per user id.
inline constexpr std::size_t max_clients = 64;
inline constexpr std::size_t max_clients_per_user = 4;
inline constexpr const char* idle_event = "idle";

// The listening Unix-domain SOCK_SEQPACKET socket passed by the service
// manager (LISTEN_PID is this process, LISTEN_FDS at least 1, the socket at
// descriptor 3), or -1. The variables are removed from the environment.
int activated_listener();

// Serves clients on `listener` one event at a time, in arrival order; each
// new accepted client first runs a log rotation. Returns true when asked to
// stop (SIGTERM, as the service manager stops a service), false on a fatal
// error of the listener.
bool serve(int listener, std::chrono::milliseconds idle_timeout = default_idle_timeout);

} // namespace heron
