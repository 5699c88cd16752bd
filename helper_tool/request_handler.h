#pragma once

// The helper's request protocol: a request text "<command word>:<argument>"
// under the key "request", answered with a status text under "reply".

#include <optional>
#include <string>

#include "helper_tool/file_moves.h"

namespace heron {

// Longest request text served; a longer one is refused whole.
inline constexpr std::size_t max_request_length = 1023;
inline constexpr const char* request_too_long_reply = "Request refused: longer than 1023 characters";

// Carries out one request (none when the message had no request text) and
// gives the status text to reply with, or none when no reply is sent.
std::optional<std::string> handle_request(const std::optional<std::string>& request, const move_caller& caller);

} // namespace heron
