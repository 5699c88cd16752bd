#pragma once

// Where the helper service is found: its label and its socket.

#include <string>

namespace platform::xpc {

inline constexpr char helper_label[] = "com.bkw.HeronTool";

// The helper's listening socket, "/run/com.bkw.HeronTool.socket" under the
// root prefix.
std::string helper_socket_path();

} // namespace platform::xpc
