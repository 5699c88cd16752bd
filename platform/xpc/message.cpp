/*
 * Turns a message into its packet and back, checking the format's rules in both directions. encode
 * refuses an unwritable message with std::invalid_argument. decode makes one pass from front to
 * back through reader, whose position advances only after a bounds check, and reports a bad packet
 * with decode_error. Both use is_key and is_wire_text, so they agree on which keys and strings are
 * allowed.
 */
#include "platform/xpc/message.h"

#include <cstring>

namespace platform::xpc {

namespace {

constexpr std::uint8_t magic[4] = {'V', 'X', 'P', 'C'};
constexpr std::uint8_t wire_version = 1;
constexpr std::uint8_t type_string = 1;
constexpr std::uint8_t type_integer = 2;

bool is_key(std::string_view key) noexcept {
    if (key.empty() || key.size() > max_key_length) return false;
    for (unsigned char c : key)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

// Appends the low `bytes` bytes of v, lowest first: put(out, 0x0102, 2) appends 02 01. Higher
// bytes are dropped silently, so callers bound counts and lengths beforehand.
void put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

class reader {
public:
    explicit reader(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint64_t number(int bytes, const char* what) {
        need(static_cast<std::size_t>(bytes), what);
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint64_t{data_[pos_ + i]} << (8 * i);
        pos_ += static_cast<std::size_t>(bytes);
        return v;
    }

    // The view points into the packet and copies nothing, so decode makes a std::string of
    // whatever the message keeps.
    std::string_view text(std::size_t size, const char* what) {
        need(size, what);
        std::string_view t(reinterpret_cast<const char*>(data_.data() + pos_), size);
        pos_ += size;
        return t;
    }

    bool at_end() const { return pos_ == data_.size(); }

private:
    void need(std::size_t size, const char* what) {
        // Compares with the bytes left because pos_ + size could overflow; the subtraction cannot
        // wrap, as pos_ never passes the end.
        if (size > data_.size() - pos_) throw decode_error(std::string("Packet ends inside ") + what);
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

} // namespace

std::optional<std::string> message::string(std::string_view key) const {
    // The map's std::less<> lets find take the string_view without building a std::string.
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
}

// The reply starts without entries. Replying to a message whose id is 0 gives reply_to 0, which
// encode refuses.
message message::reply(std::uint64_t reply_id) const {
    message r;
    r.kind = message_kind::reply;
    r.id = reply_id;
    r.reply_to = id;
    return r;
}

bool is_wire_text(std::string_view text) noexcept {
    // unsigned char matters here: as a signed char, 0xc3 would be negative and pass the upper
    // bound.
    for (unsigned char c : text)
        if (c == 0 || c > 0x7f) return false;
    return true;
}

std::vector<std::uint8_t> encode(const message& m) {
    if (m.id == 0) throw std::invalid_argument("Message id is 0");
    if ((m.kind == message_kind::reply) != (m.reply_to != 0))
        throw std::invalid_argument("Reply-to id does not fit the message kind");
    // Still needed after the check above: a kind cast from 3 with reply_to 0 passes that one.
    if (m.kind != message_kind::message && m.kind != message_kind::reply)
        throw std::invalid_argument("Unknown message kind");
    if (m.entries.size() > max_entries) throw std::invalid_argument("Too many entries");
    std::vector<std::uint8_t> out(magic, magic + 4);
    out.push_back(wire_version);
    out.push_back(static_cast<std::uint8_t>(m.kind));
    put(out, 0, 2);
    put(out, m.id, 8);
    put(out, m.reply_to, 8);
    put(out, m.entries.size(), 2);
    // The map iterates in ascending key order, which is the order decode demands.
    for (const auto& [key, v] : m.entries) {
        if (!is_key(key)) throw std::invalid_argument("Bad entry key");
        out.push_back(static_cast<std::uint8_t>(key.size()));
        out.insert(out.end(), key.begin(), key.end());
        if (const auto* s = std::get_if<std::string>(&v)) {
            if (!is_wire_text(*s)) throw std::invalid_argument("String is not ASCII text");
            // Refuses a huge string before it is copied and keeps its size within the 4-byte
            // length. The check after the entry covers the whole packet: with the key "request" 39
            // bytes are overhead, so at most 65497 bytes of text fit.
            if (s->size() > max_packet) throw std::invalid_argument("Message too large");
            out.push_back(type_string);
            put(out, s->size(), 4);
            out.insert(out.end(), s->begin(), s->end());
        } else {
            out.push_back(type_integer);
            // The cast keeps the two's complement bits, so -5 is written as fb followed by seven
            // ff bytes; decode casts them back.
            put(out, static_cast<std::uint64_t>(std::get<std::int64_t>(v)), 8);
        }
        if (out.size() > max_packet) throw std::invalid_argument("Message too large");
    }
    return out;
}

message decode(std::span<const std::uint8_t> packet) {
    if (packet.size() > max_packet) throw decode_error("Packet too large");
    reader in(packet);
    std::string_view head = in.text(4, "the header");
    if (std::memcmp(head.data(), magic, 4) != 0) throw decode_error("Bad magic");
    if (in.number(1, "the header") != wire_version) throw decode_error("Unknown version");
    message m;
    const std::uint64_t kind = in.number(1, "the header");
    // Checked before the cast, so m.kind only ever holds a named enumerator.
    if (kind != 1 && kind != 2) throw decode_error("Unknown message kind");
    m.kind = static_cast<message_kind>(kind);
    if (in.number(2, "the header") != 0) throw decode_error("Reserved bits set");
    m.id = in.number(8, "the header");
    m.reply_to = in.number(8, "the header");
    if (m.id == 0) throw decode_error("Message id is 0");
    if ((m.kind == message_kind::reply) != (m.reply_to != 0))
        throw decode_error("Reply-to id does not fit the message kind");
    const std::uint64_t count = in.number(2, "the header");
    if (count > max_entries) throw decode_error("Too many entries");
    for (std::uint64_t i = 0; i < count; ++i) {
        // One byte can announce up to 255; is_key narrows that to max_key_length.
        const std::size_t key_size = static_cast<std::size_t>(in.number(1, "an entry key"));
        std::string key(in.text(key_size, "an entry key"));
        if (!is_key(key)) throw decode_error("Bad entry key");
        // One canonical form: keys strictly ascending, so none repeats.
        if (!m.entries.empty() && !(m.entries.rbegin()->first < key)) throw decode_error("Entry keys out of order");
        const std::uint64_t type = in.number(1, "an entry type");
        if (type == type_string) {
            const std::size_t size = static_cast<std::size_t>(in.number(4, "a string length"));
            // The announced length is checked against the bytes left before anything is allocated,
            // so a false length of 4 GiB costs nothing.
            std::string_view text = in.text(size, "a string");
            if (!is_wire_text(text)) throw decode_error("String is not ASCII text");
            m.entries.emplace(std::move(key), std::string(text));
        } else if (type == type_integer) {
            m.entries.emplace(std::move(key), static_cast<std::int64_t>(in.number(8, "an integer")));
        } else {
            throw decode_error("Unknown entry type");
        }
    }
    if (!in.at_end()) throw decode_error("Bytes after the last entry");
    return m;
}

} // namespace platform::xpc
