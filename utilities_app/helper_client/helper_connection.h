#pragma once

// The client end of the helper connection, in place of the platform's XPC
// connection: one Unix-domain SOCK_SEQPACKET socket, requests matched to
// their replies by id, and error events when the connection breaks. While
// the helper works on a request it sends the notice "event": "working" now
// and then, so a waiting client can tell a busy helper from one that is gone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/xpc/message.h"

namespace vlutilities {

// Runs a job on the queue that reply handlers belong to.
using executor = std::function<void(std::function<void()>)>;

enum class connection_event {
    interrupted,         // the helper went away after serving; the next request reconnects
    invalid,             // the helper cannot be reached or refused this client
    busy,                // the helper turned this client away for now ("event": "busy"): it is full, not broken
    unexpected_error,    // the helper sent what is not a packet of the format; the connection is dropped
    unexpected_message,  // a well-formed packet that is no reply to a waiting request; the connection stays
};

class helper_connection {
public:
    // The reply, or none when the connection failed before one came.
    using reply_handler = std::function<void(std::optional<platform::xpc::message>)>;
    using event_handler = std::function<void(connection_event)>;

    // A connection to the socket at `socket_path`; nothing is connected
    // before resume. Reply handlers run through `replies`.
    helper_connection(std::string socket_path, executor replies);
    // Cancels: no handler is called afterwards.
    ~helper_connection();
    helper_connection(const helper_connection&) = delete;
    helper_connection& operator=(const helper_connection&) = delete;

    // Called on the connection's own thread with each event; set it before
    // resume. After an error event (all but unexpected_message) the
    // connection is over.
    void set_event_handler(event_handler handler);
    // Connects and starts receiving. A connection that cannot be made
    // reports `invalid`.
    void resume();
    // Sends `request` (its id is assigned here); `reply` runs once, with the
    // reply or with none.
    void send(platform::xpc::message request, reply_handler reply);
    void cancel();
    // When the helper last sent a well-formed packet (a reply or a notice);
    // the time of resume before it has sent any.
    std::chrono::steady_clock::time_point last_heard() const;

    // How the helper ended the connection: not (yet), closed without a
    // word, or closed after its notice "idle" or "busy". After either
    // notice it had taken no request still waiting for its reply, so such a
    // request may be sent again.
    enum class ending { none, closed, idle, busy };
    ending ended() const;

private:
    struct state;
    std::shared_ptr<state> state_;
};

} // namespace vlutilities
