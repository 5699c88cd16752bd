#include "utilities_app/helper_client/helper_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/xpc/packet_socket.h"

namespace vlutilities {

struct helper_connection::state {
    std::string socket_path;
    executor replies;
    std::mutex mutex;
    int fd = -1;
    bool resumed = false;
    bool cancelled = false;
    bool served = false;  // a reply has arrived on this connection
    ending closing_notice = ending::closed;  // what the helper's last notice announced
    ending ended = ending::none;
    std::chrono::steady_clock::time_point last_heard{};
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, reply_handler> pending;
    event_handler events;

    ~state() {
        if (fd >= 0) ::close(fd);
    }

    // Hands every waiting reply handler "none" and reports `event`, unless
    // cancelled. Runs on the connection's thread.
    void fail(connection_event event) {
        std::map<std::uint64_t, reply_handler> orphans;
        event_handler handler;
        {
            std::lock_guard lock(mutex);
            if (ended == ending::none) ended = event == connection_event::busy ? ending::busy : closing_notice;
            if (cancelled) return;
            orphans.swap(pending);
            handler = events;
            cancelled = true;
            for (auto& [id, reply] : orphans) replies([reply = std::move(reply)] { reply(std::nullopt); });
        }
        if (handler) handler(event);
    }

    // Reports an event that does not end the connection.
    void notify(connection_event event) {
        event_handler handler;
        {
            std::lock_guard lock(mutex);
            if (cancelled) return;
            handler = events;
        }
        if (handler) handler(event);
    }

    enum class taken { more, stop, failed };

    // Handles one packet from the helper.
    taken take(std::vector<std::uint8_t>& packet) {
        platform::xpc::message reply;
        try {
            reply = platform::xpc::decode(packet);
        } catch (const platform::xpc::decode_error&) {
            return taken::failed;
        }
        bool unexpected = false;
        {
            std::lock_guard lock(mutex);
            if (cancelled) return taken::stop;
            last_heard = std::chrono::steady_clock::now();
            // The helper's notice before it closes an idle connection, or
            // that it is still working on a request: it had accepted us, so
            // a close that follows is an interruption. Its notice that it
            // is busy comes instead of being accepted.
            if (reply.kind == platform::xpc::message_kind::message) {
                const std::optional<std::string> event = reply.string("event");
                if (event == "idle" || event == "working") {
                    served = true;
                    if (event == "idle") closing_notice = ending::idle;
                    return taken::more;
                }
                if (event == "busy" && !served) {
                    closing_notice = ending::busy;
                    return taken::more;
                }
            }
            auto waiting = pending.find(reply.reply_to);
            if (reply.kind != platform::xpc::message_kind::reply || waiting == pending.end()) {
                unexpected = true;
            } else {
                served = true;
                replies([handler = std::move(waiting->second), reply = std::move(reply)] { handler(reply); });
                pending.erase(waiting);
            }
        }
        if (unexpected) notify(connection_event::unexpected_message);
        return taken::more;
    }

    static void receive(std::shared_ptr<state> self) {
        std::vector<std::uint8_t> packet;
        for (;;) {
            const auto result = platform::xpc::receive_packet(self->fd, packet, platform::xpc::max_packet);
            if (result == platform::xpc::receive_result::oversized) {
                self->fail(connection_event::unexpected_error);
                return;
            }
            if (result != platform::xpc::receive_result::packet) break;
            const taken t = self->take(packet);
            if (t == taken::stop) return;
            if (t == taken::failed) {
                self->fail(connection_event::unexpected_error);
                return;
            }
        }
        // A helper that closes a connection with a request of ours unread
        // resets it, and what it sent before closing is read after the
        // reset: its notice that it was idle or busy.
        for (pollfd waiting{self->fd, POLLIN, 0}; ::poll(&waiting, 1, 0) > 0;) {
            if (platform::xpc::receive_packet(self->fd, packet, platform::xpc::max_packet) !=
                    platform::xpc::receive_result::packet ||
                self->take(packet) != taken::more)
                break;
        }
        bool served;
        ending notice;
        {
            std::lock_guard lock(self->mutex);
            served = self->served;
            notice = self->closing_notice;
        }
        // A helper that closes before answering anything has refused us,
        // unless it said it was busy.
        self->fail(notice == ending::busy ? connection_event::busy
                   : served               ? connection_event::interrupted
                                          : connection_event::invalid);
    }
};

helper_connection::helper_connection(std::string socket_path, executor replies) : state_(std::make_shared<state>()) {
    state_->socket_path = std::move(socket_path);
    state_->replies = std::move(replies);
}

helper_connection::~helper_connection() { cancel(); }

void helper_connection::set_event_handler(event_handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->events = std::move(handler);
}

void helper_connection::resume() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->resumed || state_->cancelled) return;
        state_->resumed = true;
        state_->last_heard = std::chrono::steady_clock::now();
        state_->fd = platform::xpc::connect_packet_socket(state_->socket_path);
    }
    // The thread owns a share of the state, so it may outlive this object.
    std::thread([s = state_] {
        if (s->fd < 0)
            s->fail(connection_event::invalid);
        else
            state::receive(s);
    }).detach();
}

void helper_connection::send(platform::xpc::message request, reply_handler reply) {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled || state_->fd < 0) {
        state_->replies([reply = std::move(reply)] { reply(std::nullopt); });
        return;
    }
    request.kind = platform::xpc::message_kind::message;
    request.reply_to = 0;
    request.id = state_->next_id++;
    std::vector<std::uint8_t> packet;
    try {
        packet = platform::xpc::encode(request);
    } catch (const std::invalid_argument&) {
        state_->replies([reply = std::move(reply)] { reply(std::nullopt); });
        return;
    }
    if (!platform::xpc::send_packet(state_->fd, packet)) {
        // The helper has closed the connection: its end, seen by the
        // receiving thread with the notice that came before it, answers
        // the request.
        if (errno == EPIPE || errno == ECONNRESET)
            state_->pending.emplace(request.id, std::move(reply));
        else
            state_->replies([reply = std::move(reply)] { reply(std::nullopt); });
        return;
    }
    state_->pending.emplace(request.id, std::move(reply));
}

void helper_connection::cancel() {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled && state_->fd < 0) return;
    state_->cancelled = true;
    state_->pending.clear();
    state_->events = nullptr;
    // Wakes the receiving thread, which then closes nothing itself.
    if (state_->fd >= 0) ::shutdown(state_->fd, SHUT_RDWR);
}

std::chrono::steady_clock::time_point helper_connection::last_heard() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_heard;
}

helper_connection::ending helper_connection::ended() const {
    std::lock_guard lock(state_->mutex);
    return state_->ended;
}

} // namespace vlutilities
