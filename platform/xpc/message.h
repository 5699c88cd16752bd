#pragma once

// The helper connection's messages: one message a packet on a Unix-domain
// SOCK_SEQPACKET socket, in a strict typed wire format.
//
// Layout (little-endian):
//   magic "VXPC" (4 bytes), version 1 (1 byte), kind (1 byte: 1 message,
//   2 reply), reserved 0 (2 bytes), id (8 bytes, non-zero), reply-to id
//   (8 bytes: 0 for a message, the answered id for a reply), entry count
//   (2 bytes, at most max_entries), then the entries:
//   key length (1 byte, 1..max_key_length), key (printable ASCII without
//   blanks), type (1 byte: 1 string, 2 signed 64-bit integer), value
//   (string: length 4 bytes then that many ASCII bytes 1..127; integer:
//   8 bytes).
// Keys are strictly ascending (so unique and in one order: every message has
// exactly one packet); nothing may follow the last entry; a packet is at most
// max_packet bytes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::xpc {

inline constexpr std::size_t max_packet = 65536;
inline constexpr std::size_t max_entries = 32;
inline constexpr std::size_t max_key_length = 64;
inline constexpr std::size_t header_size = 26;

enum class message_kind : std::uint8_t { message = 1, reply = 2 };

using value = std::variant<std::string, std::int64_t>;

struct message {
    message_kind kind = message_kind::message;
    std::uint64_t id = 0;
    std::uint64_t reply_to = 0;
    std::map<std::string, value, std::less<>> entries;

    // The string under `key`, or none when missing or of another type.
    std::optional<std::string> string(std::string_view key) const;
    void set_string(std::string key, std::string text) { entries[std::move(key)] = std::move(text); }

    // The reply to this message, with the given id.
    message reply(std::uint64_t reply_id) const;
};

// A packet that does not follow the wire format; what() names the fault.
class decode_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when every byte of `text` is ASCII other than NUL.
bool is_wire_text(std::string_view text) noexcept;

// The packet of `m`. Throws std::invalid_argument when `m` cannot be written:
// id 0, a reply without reply-to id (or a message with one), too many
// entries, a bad key, a string that is not wire text, or a packet over
// max_packet bytes.
std::vector<std::uint8_t> encode(const message& m);

// The message in `packet`. Throws decode_error on any departure from the
// wire format; never reads outside `packet`.
message decode(std::span<const std::uint8_t> packet);

} // namespace platform::xpc
