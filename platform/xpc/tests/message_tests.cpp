/*
 * Tests the message codec against a packet laid out by hand, then the packet sockets over a
 * socketpair. The hand-written bytes tie the codec to the documented layout, which a round trip
 * alone could not do, since encode and decode might share a mistake. Refusal cases start from a
 * valid packet or message and alter it, so a failure points to the altered part.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/xpc/message.h"
#include "platform/xpc/packet_socket.h"

namespace {

using namespace platform::xpc;

// A request written out byte by byte from the wire layout: id 7, one string
// entry "request" = "Go:x".
const std::vector<std::uint8_t> hand_written_request = {
    'V', 'X', 'P', 'C', 1, 1, 0, 0,            // magic, version, kind message, reserved
    7, 0, 0, 0, 0, 0, 0, 0,                    // id
    0, 0, 0, 0, 0, 0, 0, 0,                    // reply-to
    1, 0,                                      // one entry
    7, 'r', 'e', 'q', 'u', 'e', 's', 't', 1,   // key, type string
    4, 0, 0, 0, 'G', 'o', ':', 'x'};           // length, text

// Comparing the re-encoded bytes also checks that a message has a single packet form.
TEST(XpcMessage, HandWrittenPacketDecodesAndEncodesBackToTheSameBytes) {
    const message m = decode(hand_written_request);
    EXPECT_EQ(m.kind, message_kind::message);
    EXPECT_EQ(m.id, 7u);
    EXPECT_EQ(m.reply_to, 0u);
    EXPECT_EQ(m.string("request"), "Go:x");
    EXPECT_EQ(encode(m), hand_written_request);
}

TEST(XpcMessage, MessagesSurviveTheRoundTrip) {
    message request;
    // All eight bytes differ and the top bit is set, so a wrong byte order, a lost byte or a sign
    // error would show.
    request.id = 0xfedcba9876543210ull;
    // The newline is deliberate: wire text excludes only NUL and bytes above 0x7f, so control
    // characters must survive.
    request.set_string("request", "MoveProfile:/private/tmp/A/\n/x/VLProfiles/A");
    request.entries["count"] = std::int64_t{-5};
    request.set_string("empty", "");
    message reply = request.reply(3);
    // Close to the limit but within it: 60000 bytes of text make a packet of 60037.
    reply.set_string("reply", std::string(60000, 'r'));
    for (const message& m : {request, reply}) {
        const message back = decode(encode(m));
        EXPECT_EQ(back.kind, m.kind);
        EXPECT_EQ(back.id, m.id);
        EXPECT_EQ(back.reply_to, m.reply_to);
        EXPECT_EQ(back.entries, m.entries);
    }
    EXPECT_EQ(reply.reply_to, request.id);
    EXPECT_EQ(decode(encode(request)).string("count"), std::nullopt) << "an integer is not a string";
    EXPECT_EQ(decode(encode(request)).string("missing"), std::nullopt);
}

TEST(XpcMessage, EveryDepartureFromTheWireFormatIsRefused) {
    struct mutation {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    };
    // Offsets into the 43-byte packet: the header fills 0 to 25, the key length is at 26, the key
    // at 27 to 33, the type at 34, the string length at 35 to 38 and the text at 39 to 42. Setting
    // byte 25 to 1 makes the count 257, while a count of 2 passes the limit and fails when the
    // second key is missing.
    const mutation cases[] = {
        {"magic", 0, 'X'},          {"version", 4, 2},         {"kind 0", 5, 0},
        {"kind 3", 5, 3},           {"reserved", 6, 1},        {"id 0", 8, 0},
        {"reply-to on a message", 16, 1}, {"count above the entries", 24, 2}, {"count above limit", 25, 1},
        {"key length 0", 26, 0},    {"key with a blank", 27, ' '}, {"type 3", 34, 3},
        {"string length beyond packet", 35, 5}, {"NUL in string", 39, 0}, {"non-ASCII string", 40, 0xc3},
    };
    for (const mutation& m : cases) {
        std::vector<std::uint8_t> packet = hand_written_request;
        packet[m.at] = m.value;
        EXPECT_THROW(decode(packet), decode_error) << m.what;
    }
    // Cuts the packet at each length from 0 to 42, so the end falls inside every field in turn.
    for (std::size_t size = 0; size < hand_written_request.size(); ++size)
        EXPECT_THROW(decode(std::span(hand_written_request).first(size)), decode_error) << "cut at " << size;
    std::vector<std::uint8_t> trailing = hand_written_request;
    trailing.push_back(0);
    EXPECT_THROW(decode(trailing), decode_error);

    std::vector<std::uint8_t> duplicate = hand_written_request;
    // The count must match the two entries; otherwise the packet would be refused for trailing
    // bytes and not for the repeated key.
    duplicate[24] = 2;
    duplicate.insert(duplicate.end(), hand_written_request.begin() + 26, hand_written_request.end());
    EXPECT_THROW(decode(duplicate), decode_error) << "duplicate key";
    // Undoing both changes must make the packet decode again, which shows that they caused the
    // refusal.
    duplicate[24] = 1;
    duplicate.resize(hand_written_request.size());
    EXPECT_NO_THROW(decode(duplicate));

    message two;
    two.id = 1;
    two.set_string("b", "1");
    two.set_string("a", "2");
    std::vector<std::uint8_t> swapped = encode(two);  // "a" then "b"
    ASSERT_EQ(swapped[27], 'a');
    // Byte 27 is the first key's only character, so the keys now read "c", "b".
    swapped[27] = 'c';
    EXPECT_THROW(decode(swapped), decode_error) << "keys out of order";
    std::vector<std::uint8_t> reply_without_target = hand_written_request;
    // Kind 2 is a reply, but the reply-to id is still 0.
    reply_without_target[5] = 2;
    EXPECT_THROW(decode(reply_without_target), decode_error);
}

TEST(XpcMessage, UnwritableMessagesAreRefusedByTheEncoder) {
    message ok;
    ok.id = 1;
    message no_id = ok;
    no_id.id = 0;
    message bad_key = ok;
    bad_key.set_string("with blank", "x");
    message long_key = ok;
    // One character over max_key_length.
    long_key.set_string(std::string(65, 'k'), "x");
    message non_ascii = ok;
    non_ascii.set_string("request", "caf\xc3\xa9");
    message too_big = ok;
    // The text alone just meets max_packet, so it passes the string's own size check and fails on
    // the whole packet's size.
    too_big.set_string("request", std::string(max_packet, 'a'));
    message orphan_reply = ok;
    orphan_reply.kind = message_kind::reply;
    message many = ok;
    // The inclusive bound adds 33 entries, one over the limit.
    for (int i = 0; i <= static_cast<int>(max_entries); ++i) many.entries["k" + std::to_string(i)] = std::int64_t{i};
    for (const message* m : {&no_id, &bad_key, &long_key, &non_ascii, &too_big, &orphan_reply, &many})
        EXPECT_THROW(encode(*m), std::invalid_argument);
    // The shared base encodes even without entries, so each refusal above comes from its one
    // change.
    EXPECT_NO_THROW(encode(ok));
}

TEST(XpcPacketSocket, PacketsArriveWholeAndOversizedOnesAreReportedNotCut) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    // The owners close both ends even when an ASSERT leaves the test early.
    unique_fd a(pair[0]), b(pair[1]);
    // 5000 bytes exceed even the 4097-byte buffer used for a limit of 4096, so this takes the
    // MSG_TRUNC path.
    const std::vector<std::uint8_t> small(100, 1), large(5000, 2);
    ASSERT_TRUE(send_packet(a.get(), small));
    ASSERT_TRUE(send_packet(a.get(), large));
    ASSERT_TRUE(send_packet(a.get(), small));
    std::vector<std::uint8_t> got;
    EXPECT_EQ(receive_packet(b.get(), got, 4096), receive_result::packet);
    EXPECT_EQ(got, small);
    EXPECT_EQ(receive_packet(b.get(), got, 4096), receive_result::oversized);
    EXPECT_TRUE(got.empty());
    // The kernel discards the unread rest of an oversized packet, so the next receive starts at a
    // packet boundary.
    EXPECT_EQ(receive_packet(b.get(), got, 4096), receive_result::packet) << "the next packet is intact";
    EXPECT_EQ(got, small);
    // Closing one end makes the other read end of stream.
    a.reset();
    EXPECT_EQ(receive_packet(b.get(), got, 4096), receive_result::closed);
}

} // namespace
