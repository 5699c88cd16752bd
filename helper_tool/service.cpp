#include "helper_tool/service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "helper_tool/content_check.h"
#include "helper_tool/helper_log.h"
#include "helper_tool/peer_check.h"
#include "helper_tool/request_handler.h"
#include "platform/xpc/message.h"
#include "platform/xpc/packet_socket.h"

namespace heron {

namespace {

using platform::xpc::unique_fd;

constexpr int first_activated_fd = 3;
using clock = std::chrono::steady_clock;

volatile sig_atomic_t termination_requested = 0;

std::function<void(service_step)>& service_hook() {
    static std::function<void(service_step)> hook;
    return hook;
}

void request_termination(int) { termination_requested = 1; }

struct client {
    std::uint64_t serial = 0;  // names the connection in its worker's answers
    unique_fd socket;
    peer_identity peer;
    clock::time_point last_heard;
    // A request of this client is with its user's worker; the connection is
    // not read meanwhile and cannot turn idle.
    bool busy = false;
    clock::time_point next_notice;
};

// One request for a user's worker, and what came of it.
struct job {
    std::uint64_t serial = 0;
    platform::xpc::message request;
    move_caller caller;
    long log_key = 0;  // the client's process, under which its lines are folded
    std::optional<std::string> status;
};

// The worker threads, one per user with an open connection. The service
// loop hands them requests; they carry them out in order and hand back the
// status texts, waking the loop through an event descriptor. Only the loop
// touches the sockets.
class user_workers {
public:
    user_workers() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~user_workers() { stop(); }
    user_workers(const user_workers&) = delete;
    user_workers& operator=(const user_workers&) = delete;

    bool usable() const { return static_cast<bool>(wake_); }
    int wake_fd() const { return wake_.get(); }

    void post(job j) {
        const uid_t uid = j.caller.uid;
        std::lock_guard lock(mutex_);
        worker& w = workers_[uid];
        w.queue.push_back(std::move(j));
        if (!w.thread.joinable()) w.thread = std::thread([this, uid] { run(uid); });
        work_.notify_all();
    }

    // The jobs done since the last call.
    std::vector<job> take_done() {
        std::uint64_t count;
        while (::read(wake_.get(), &count, sizeof count) > 0) {
        }
        std::lock_guard lock(mutex_);
        std::vector<job> done;
        done.swap(done_);
        return done;
    }

    // The connections whose request a worker is carrying out now, or whose
    // reply waits to be sent.
    std::set<std::uint64_t> in_hand() {
        std::lock_guard lock(mutex_);
        std::set<std::uint64_t> serials;
        for (const auto& [uid, w] : workers_)
            if (w.running) serials.insert(*w.running);
        for (const job& j : done_) serials.insert(j.serial);
        return serials;
    }

    // Takes back the request of connection `serial` while it waits for its
    // worker; false when the worker has begun it (or its reply waits).
    bool withdraw(std::uint64_t serial) {
        std::lock_guard lock(mutex_);
        for (auto& [uid, w] : workers_) {
            if (w.running == serial) return false;
            const auto queued =
                std::find_if(w.queue.begin(), w.queue.end(), [&](const job& j) { return j.serial == serial; });
            if (queued != w.queue.end()) {
                w.queue.erase(queued);
                return true;
            }
        }
        return std::none_of(done_.begin(), done_.end(), [&](const job& j) { return j.serial == serial; });
    }

    // Ends the worker of a user who has no connection left (so nothing queued).
    void retire(uid_t uid) {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            auto found = workers_.find(uid);
            if (found == workers_.end()) return;
            found->second.retiring = true;
            thread = std::move(found->second.thread);
            work_.notify_all();
        }
        if (thread.joinable()) thread.join();
        std::lock_guard lock(mutex_);
        workers_.erase(uid);
    }

    // Drops every queued request and waits for those under way.
    void stop() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (auto& [uid, w] : workers_) {
                w.queue.clear();
                threads.push_back(std::move(w.thread));
            }
            work_.notify_all();
        }
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    }

private:
    struct worker {
        std::deque<job> queue;
        std::thread thread;
        std::optional<std::uint64_t> running;  // the connection whose request runs now
        bool retiring = false;
    };

    void run(uid_t uid) {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The map's nodes stay put while others are added.
            worker& w = workers_[uid];
            work_.wait(lock, [&] { return stopping_ || w.retiring || !w.queue.empty(); });
            if (stopping_ || w.retiring) return;
            job j = std::move(w.queue.front());
            w.queue.pop_front();
            w.running = j.serial;
            lock.unlock();
            {
                const helper_log_client log_client(j.log_key, static_cast<unsigned>(j.caller.uid));
                j.status = handle_request(j.request.string("request"), j.caller);
            }
            lock.lock();
            w.running.reset();
            done_.push_back(std::move(j));
            const std::uint64_t one = 1;
            // Cannot fail short of a counter overflow; a missed wake is
            // caught at the loop's next one.
            [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
        }
    }

    unique_fd wake_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::map<uid_t, worker> workers_;
    std::vector<job> done_;
    bool stopping_ = false;
};

void send_notice(client& c, const char* event, std::uint64_t& next_id) {
    platform::xpc::message notice;
    notice.id = next_id++;
    notice.set_string("event", event);
    const std::vector<std::uint8_t> bytes = platform::xpc::encode(notice);
    ::send(c.socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Tells an idle client why it is closed; it may be gone already.
void send_idle_notice(client& c, std::uint64_t& next_id) {
    send_notice(c, idle_event, next_id);
    helper_log(log_info, "Client closed after being idle: pid %d uid %u.", static_cast<int>(c.peer.pid),
               static_cast<unsigned>(c.peer.uid));
}

// Reads and drops what a client sent and the helper has not read, so that
// closing its connection does not reset it ahead of a notice sent before.
void discard_unread(int socket) {
    char discarded[256];
    for (int i = 0; i < 16 && ::recv(socket, discarded, sizeof discarded, MSG_DONTWAIT) > 0; ++i) {
    }
}

// Tells a client it is refused for now, then closes it.
void refuse_busy(unique_fd socket, const char* reason, std::uint64_t& next_id) {
    platform::xpc::message notice;
    notice.id = next_id++;
    notice.set_string("event", busy_event);
    notice.set_string("reason", reason);
    const std::vector<std::uint8_t> bytes = platform::xpc::encode(notice);
    ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    discard_unread(socket.get());
}

void log_connection_error(const char* detail) {
    helper_log(log_error, "XPC error occurred.");
    if (detail) helper_log(log_error, "%s", detail);
}

// Reads one packet of a readable client and hands its request to the user's
// worker; false when the connection is to be closed.
bool read_request(client& c, user_workers& workers) {
    const helper_log_client log_client(static_cast<long>(c.peer.pid), static_cast<unsigned>(c.peer.uid));
    std::vector<std::uint8_t> packet;
    switch (platform::xpc::receive_packet(c.socket.get(), packet, platform::xpc::max_packet)) {
        case platform::xpc::receive_result::closed:
        case platform::xpc::receive_result::failed:
            log_connection_error("XPC connection invalid.");
            return false;
        case platform::xpc::receive_result::oversized:
            log_connection_error("Message refused: larger than the packet limit.");
            return false;
        case platform::xpc::receive_result::packet: break;
    }
    job j;
    try {
        j.request = platform::xpc::decode(packet);
    } catch (const platform::xpc::decode_error& e) {
        helper_log(log_error, "Message refused: %s", e.what());
        return false;
    }
    if (j.request.kind != platform::xpc::message_kind::message) {
        helper_log(log_error, "Message refused: a reply where a request was expected");
        return false;
    }
    j.serial = c.serial;
    j.caller = move_caller{c.peer.uid, c.peer.gid};
    j.log_key = static_cast<long>(c.peer.pid);
    workers.post(std::move(j));
    c.busy = true;
    if (service_hook()) service_hook()(service_step::request_queued);
    return true;
}

// Sends the reply of a finished request; false when the connection is to be
// closed.
bool send_reply(client& c, const job& done, std::uint64_t& next_reply_id) {
    if (!done.status) return true;
    platform::xpc::message reply = done.request.reply(next_reply_id++);
    reply.set_string("reply", *done.status);
    std::vector<std::uint8_t> bytes;
    try {
        bytes = platform::xpc::encode(reply);
    } catch (const std::exception& e) {
        helper_log(log_error, "Reply not sent: %s", e.what());
        return false;
    }
    // A client that does not read its replies is dropped rather than
    // allowed to stall every other client.
    if (::send(c.socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
        static_cast<ssize_t>(bytes.size())) {
        helper_log(log_error, "Reply not sent: %s", std::strerror(errno));
        return false;
    }
    return true;
}

void close_clients(std::vector<client>& clients, const std::vector<bool>& closing, user_workers& workers);

// At the cap: closes the connection that connection_to_close names, told
// it was idle, so its client asks again on a new connection. A request of
// it that waits for its worker is taken back unheard; one the worker has
// begun keeps its connection, and its reply is sent. False when none may go.
bool make_room(std::vector<client>& clients, std::size_t holding, user_workers& workers, std::uint64_t& next_id) {
    const std::set<std::uint64_t> in_hand = workers.in_hand();
    std::vector<connection_slot> slots;
    for (const client& c : clients) slots.push_back({c.peer.uid, c.last_heard, c.busy && in_hand.count(c.serial) != 0});
    for (std::size_t tries = 0; tries <= slots.size(); ++tries) {
        const std::optional<std::size_t> chosen = connection_to_close(slots, holding);
        if (!chosen) return false;
        client& victim = clients[*chosen];
        // Its worker may have begun it since.
        if (victim.busy && !workers.withdraw(victim.serial)) {
            slots[*chosen].in_hand = true;
            continue;
        }
        send_notice(victim, idle_event, next_id);
        discard_unread(victim.socket.get());
        helper_log(log_info, "Client closed to make room: pid %d uid %u.", static_cast<int>(victim.peer.pid),
                   static_cast<unsigned>(victim.peer.uid));
        std::vector<bool> closing(clients.size(), false);
        closing[*chosen] = true;
        close_clients(clients, closing, workers);
        return true;
    }
    return false;
}

void accept_client(int listener, std::vector<client>& clients, std::uint64_t& next_serial, std::uint64_t& next_id,
                   user_workers& workers) {
    unique_fd socket(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket) return;
    client c;
    std::string why;
    const bool checked = check_peer(socket.get(), c.peer, why);
    // What a client causes here, a rotation's lines included, takes its
    // user's share of the log.
    const helper_log_client log_client(static_cast<long>(c.peer.pid), static_cast<unsigned>(c.peer.uid));
    if (!checked) {
        helper_log(log_error, "Client refused: pid %d uid %u: %s", static_cast<int>(c.peer.pid),
                   static_cast<unsigned>(c.peer.uid), why.c_str());
        return;
    }
    const auto same_user = static_cast<std::size_t>(std::count_if(
        clients.begin(), clients.end(), [&](const client& other) { return other.peer.uid == c.peer.uid; }));
    if (same_user >= max_clients_per_user) {
        helper_log(log_error, "Client refused: pid %d uid %u: the user already has %zu connections",
                   static_cast<int>(c.peer.pid), static_cast<unsigned>(c.peer.uid), max_clients_per_user);
        refuse_busy(std::move(socket), "the user already has its four connections", next_id);
        return;
    }
    if (service_hook()) service_hook()(service_step::admitting);
    if (clients.size() >= max_clients && !make_room(clients, same_user + 1, workers, next_id)) {
        helper_log(log_error, "Client refused: pid %d uid %u: too many connections", static_cast<int>(c.peer.pid),
                   static_cast<unsigned>(c.peer.uid));
        refuse_busy(std::move(socket), "too many connections", next_id);
        return;
    }
    c.last_heard = clock::now();
    helper_log(log_info, "Configuring message handler for client pid %d uid %u.", static_cast<int>(c.peer.pid),
               static_cast<unsigned>(c.peer.uid));
    rotate_helper_logs(helper_logs_folder());
    c.serial = next_serial++;
    c.socket = std::move(socket);
    clients.push_back(std::move(c));
}

// Closes the clients marked in `closing`, ending the worker of a user left
// without connections.
void close_clients(std::vector<client>& clients, const std::vector<bool>& closing, user_workers& workers) {
    std::vector<client> kept;
    std::vector<uid_t> left;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (closing[i])
            left.push_back(clients[i].peer.uid);
        else
            kept.push_back(std::move(clients[i]));
    }
    clients = std::move(kept);
    for (uid_t uid : left)
        if (std::none_of(clients.begin(), clients.end(), [&](const client& c) { return c.peer.uid == uid; }))
            workers.retire(uid);
}

timespec as_timespec(clock::duration left) {
    left = std::max(clock::duration::zero(), left);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    return timespec{static_cast<time_t>(seconds.count()),
                    static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
}

} // namespace

std::optional<std::size_t> connection_to_close(const std::vector<connection_slot>& slots, std::size_t holding) {
    std::map<uid_t, std::size_t> held;
    for (const connection_slot& c : slots) ++held[c.uid];
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const connection_slot& c = slots[i];
        const std::size_t n = held[c.uid];
        if (c.in_hand || n <= holding) continue;
        if (!chosen) {
            chosen = i;
            continue;
        }
        const std::size_t best = held[slots[*chosen].uid];
        if (n > best || (n == best && c.last_heard < slots[*chosen].last_heard)) chosen = i;
    }
    return chosen;
}

int activated_listener() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    const bool for_us = pid && count && std::strtol(pid, nullptr, 10) == static_cast<long>(::getpid()) &&
                        std::strtol(count, nullptr, 10) >= 1;
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (!for_us) return -1;
    int domain = 0, type = 0, listening = 0;
    socklen_t size = sizeof domain;
    if (::getsockopt(first_activated_fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX) return -1;
    size = sizeof type;
    if (::getsockopt(first_activated_fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET) return -1;
    size = sizeof listening;
    if (::getsockopt(first_activated_fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) return -1;
    ::fcntl(first_activated_fd, F_SETFD, FD_CLOEXEC);
    return first_activated_fd;
}

void set_service_hook(std::function<void(service_step)> hook) { service_hook() = std::move(hook); }

namespace {

// A thread beside the service loop, waited for when the loop ends.
struct beside_thread {
    std::thread thread;
    ~beside_thread() {
        if (thread.joinable()) thread.join();
    }
};

} // namespace

bool serve(int listener, std::chrono::milliseconds idle_timeout, std::chrono::milliseconds keep_alive_interval,
           std::function<void()> beside) {
    termination_requested = 0;
    // Removals and checks stopped by an earlier loop's stop may run again.
    stop_removals(false);
    stop_checks(false);
    // SIGTERM is let through only while waiting, so a stop request can
    // never fall between the check and the wait. The workers start with it
    // blocked and so never take it.
    struct sigaction action {};
    action.sa_handler = request_termination;
    ::sigaction(SIGTERM, &action, nullptr);
    sigset_t blocked, waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &blocked, &waiting);
    sigdelset(&waiting, SIGTERM);
    // Declared first, so it is waited for after the workers; it starts with
    // SIGTERM blocked, as the workers do.
    beside_thread beside_work;
    user_workers workers;
    if (!workers.usable()) {
        helper_log(log_error, "Service stopped: %s", std::strerror(errno));
        return false;
    }
    if (beside) beside_work.thread = std::thread(std::move(beside));
    std::vector<client> clients;
    std::uint64_t next_message_id = 1, next_serial = 1;
    std::vector<pollfd> watched;
    std::vector<std::size_t> watched_client;  // the client of each watched connection
    for (;;) {
        watched.assign({pollfd{listener, POLLIN, 0}, pollfd{workers.wake_fd(), POLLIN, 0}});
        watched_client.clear();
        // Wakes when a client reaches the idle time-out or is due a notice.
        std::optional<clock::time_point> wake_at;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            const client& c = clients[i];
            const clock::time_point due = c.busy ? c.next_notice : c.last_heard + idle_timeout;
            wake_at = wake_at ? std::min(*wake_at, due) : due;
            if (c.busy) continue;
            watched.push_back(pollfd{c.socket.get(), POLLIN, 0});
            watched_client.push_back(i);
        }
        std::optional<timespec> wait_limit;
        if (wake_at) wait_limit = as_timespec(*wake_at - clock::now());
        const int ready = ::ppoll(watched.data(), watched.size(), wait_limit ? &*wait_limit : nullptr, &waiting);
        if (termination_requested) {
            log_connection_error("XPC termination imminent.");
            // Removals under way end at their next entry; what they leave is
            // removed at the next start. Checks under way are killed (their
            // user may have stopped them) and their items given back.
            stop_removals();
            stop_checks();
            workers.stop();
            return true;
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            helper_log(log_error, "Service stopped: %s", std::strerror(errno));
            workers.stop();
            return false;
        }
        std::vector<bool> closing(clients.size(), false);
        // Finished requests first: their replies, and the connection is
        // read again.
        if (watched[1].revents != 0) {
            for (const job& done : workers.take_done()) {
                const auto found = std::find_if(clients.begin(), clients.end(),
                                                [&](const client& c) { return c.serial == done.serial; });
                if (found == clients.end()) continue;
                found->busy = false;
                found->last_heard = clock::now();
                const helper_log_client log_client(static_cast<long>(found->peer.pid),
                                                   static_cast<unsigned>(found->peer.uid));
                if (!send_reply(*found, done, next_message_id))
                    closing[static_cast<std::size_t>(found - clients.begin())] = true;
            }
        }
        // Then the clients that sent something, in the order they connected.
        for (std::size_t w = 2; w < watched.size(); ++w) {
            const std::size_t i = watched_client[w - 2];
            if (watched[w].revents == 0) continue;
            clients[i].last_heard = clock::now();
            if (!read_request(clients[i], workers)) closing[i] = true;
            clients[i].next_notice = clock::now() + keep_alive_interval;
        }
        // Then notices to waiting clients and the idle time-out.
        const clock::time_point now = clock::now();
        for (std::size_t i = 0; i < clients.size(); ++i) {
            client& c = clients[i];
            if (closing[i]) continue;
            if (c.busy && now >= c.next_notice) {
                send_notice(c, working_event, next_message_id);
                c.next_notice = now + keep_alive_interval;
            } else if (!c.busy && now - c.last_heard >= idle_timeout) {
                const helper_log_client log_client(static_cast<long>(c.peer.pid), static_cast<unsigned>(c.peer.uid));
                send_idle_notice(c, next_message_id);
                closing[i] = true;
            }
        }
        close_clients(clients, closing, workers);
        if (watched[0].revents & (POLLERR | POLLNVAL)) {
            helper_log(log_error, "Failed to create service.");
            workers.stop();
            return false;
        }
        if (watched[0].revents & POLLIN) accept_client(listener, clients, next_serial, next_message_id, workers);
    }
}

} // namespace heron
