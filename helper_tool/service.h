#pragma once

// The helper's service: the listening socket handed over by socket
// activation and the single-threaded loop that serves its clients.

namespace heron {

// The listening Unix-domain SOCK_SEQPACKET socket passed by the service
// manager (LISTEN_PID is this process, LISTEN_FDS at least 1, the socket at
// descriptor 3), or -1. The variables are removed from the environment.
int activated_listener();

// Serves clients on `listener` one event at a time, in arrival order; each
// new accepted client first runs a log rotation. Returns true when asked to
// stop (SIGTERM, as the service manager stops a service), false on a fatal
// error of the listener.
bool serve(int listener);

} // namespace heron
