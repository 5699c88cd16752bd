/*
 * Sends text requests to the privileged helper over one kept connection, installing the helper
 * first when the recorded version or the tool on disk does not fit. A request passes through
 * startAndBlessXPC, which reuses or builds the connection, and then waits on a small waiter that
 * the reply handler fills in. Events that end a connection arrive on its own thread and clear it,
 * so the next request builds a new one. The connection and its open flag sit behind one mutex. For
 * the process-wide client, configure has to run before sharedInstance.
 */
#include "utilities_app/helper_client/talk_to_xpc.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/paths.h"
#include "platform/xpc/helper_service.h"
#include "platform/xpc/message.h"
#include "utilities_app/helper_client/utility_identity.h"

namespace vlutilities {

// Held by shared_ptr so that event handlers can watch it through a weak_ptr. The mutex guards
// connection and connection_open; setup is filled in by the constructor and only read afterwards.
struct TalkToXPC::shared {
    helper_client_setup setup;
    mutable std::mutex mutex;
    std::shared_ptr<helper_connection> connection;
    bool connection_open = false;

    // Takes no lock, so it may be called with the mutex held. Text beyond 2047 characters is cut
    // off by vsnprintf. The attribute counts from 2 because `this` is the first argument.
    void log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        char line[2048];
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        if (setup.log) setup.log(line);
    }

    std::shared_ptr<helper_connection> make_connection() {
        return std::make_shared<helper_connection>(setup.socket_path, setup.replies);
    }

    // Forgets `connection` when it is still the current one: it has ended.
    void forget(const std::shared_ptr<helper_connection>& ended) {
        // Declared before the lock and so destroyed after it: the connection is let go with the
        // mutex free, and its end cannot block an event handler that waits for that mutex.
        std::shared_ptr<helper_connection> dropped;
        std::lock_guard lock(mutex);
        if (!ended || connection != ended) return;
        connection_open = false;
        dropped = std::move(connection);
    }

    // The connection's event handler; it holds only a weak share, so a late
    // event after the client has gone does nothing.
    static void on_event(const std::weak_ptr<shared>& weak, const helper_connection* source, connection_event event) {
        std::shared_ptr<shared> self = weak.lock();
        if (!self) return;
        std::shared_ptr<helper_connection> dropped;
        std::lock_guard lock(self->mutex);
        switch (event) {
            case connection_event::interrupted:
                self->log("XPC connection interupted.");
                break;
            case connection_event::invalid:
                self->log("XPC connection invalid, releasing.");
                // The mark differs from expected_helper_version, so the next startAndBlessXPC
                // installs again instead of reusing the tool on disk.
                self->setup.write_default(helper_version_key, broken_helper_version);
                break;
            case connection_event::busy:
                // A full helper, not a broken one: no new install.
                self->log("XPC connection refused: the helper is busy.");
                break;
            case connection_event::unexpected_error:
                self->log("Unexpected XPC connection error.");
                break;
            case connection_event::unexpected_message:
                // Not an error: the connection stays.
                self->log("Unexpected XPC connection event.");
                return;
        }
        // The source is compared as an address and not dereferenced. An event from a connection
        // that has already been replaced must not close the newer one.
        if (self->connection.get() == source) {
            self->connection_open = false;
            dropped = std::move(self->connection);
        }
    }
};

namespace {

std::mutex shared_setup_mutex;
std::optional<helper_client_setup> shared_setup;

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

void TalkToXPC::configure(helper_client_setup setup) {
    std::lock_guard lock(shared_setup_mutex);
    if (!shared_setup) shared_setup = std::move(setup);
}

TalkToXPC& TalkToXPC::sharedInstance() {
    // The initializer runs once even under concurrent calls. If it throws, the instance stays
    // unmade and a later call tries again. The client is never deleted, so it remains usable while
    // the program exits.
    static TalkToXPC* instance = [] {
        std::lock_guard lock(shared_setup_mutex);
        if (!shared_setup) throw std::logic_error("Helper client not configured");
        return new TalkToXPC(*shared_setup);
    }();
    return *instance;
}

TalkToXPC::TalkToXPC(helper_client_setup setup) : shared_(std::make_shared<shared>()) {
    (void)utility_identity_note();
    if (setup.socket_path.empty()) setup.socket_path = platform::xpc::helper_socket_path();
    // A missing log is allowed because the log method tests for it; these four are used without a
    // test.
    if (!setup.authorizer || !setup.read_default || !setup.write_default || !setup.replies)
        throw std::invalid_argument("Helper client setup incomplete");
    shared_->setup = std::move(setup);
}

TalkToXPC::~TalkToXPC() {
    std::shared_ptr<helper_connection> dropped;
    std::lock_guard lock(shared_->mutex);
    dropped = std::move(shared_->connection);
}

bool TalkToXPC::connectionOpen() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->connection_open;
}

void TalkToXPC::setConnectionOpen(bool open) {
    std::lock_guard lock(shared_->mutex);
    shared_->connection_open = open;
}

// Holds the mutex throughout, the install included. Other callers queue here and then find the
// connection open, and events of the new connection wait until this returns.
bool TalkToXPC::startAndBlessXPC() {
    shared& s = *shared_;
    s.log("Requesting connection...");
    std::lock_guard lock(s.mutex);
    if (s.connection_open) {
        s.log("XPC connection already open.");
        return true;
    }
    // Set ahead of the work, so each failure path below has to put it back; otherwise later calls
    // would report success with no connection.
    s.connection_open = true;
    const std::optional<std::string> version = s.setup.read_default(helper_version_key);
    s.log("Installed XPC service version: %s", version ? version->c_str() : "(null)");
    std::shared_ptr<helper_connection> connection;
    // No stored version compares unequal, so a first run installs. A matching version is not
    // enough on its own: with "1.0" stored but the tool file gone, the install runs as well.
    if (version == expected_helper_version && file_exists(velmora::platform::helper_tool_executable())) {
        s.log("XPC service is already installed in PrivilegedHelperTools and up to date with app.");
        s.log(file_exists(velmora::platform::helper_job_file()) ? "XPC service plist is installed in LaunchDaemons."
                                                                : "XPC service plist not found in LaunchDaemons.");
        connection = s.make_connection();
    }
    if (!connection) {
        s.log("Attempting to install XPC service.");
        std::optional<helper_error> error;
        if (!blessHelperWithLabel(helper_label, error)) {
            s.log("Failed to install XPC service.");
            if (error) s.log(" %s \n%i \n%s", error->description.c_str(), error->code, error->info.c_str());
            s.connection_open = false;
            return false;
        }
        connection = s.make_connection();
        if (!connection) {
            s.log("Failed to create XPC connection.");
            s.connection_open = false;
            return false;
        }
    }
    s.log("XPC connection created.");
    // Written before resume, so that a later `invalid` event overwrites it with the broken mark
    // and not the other way round.
    s.setup.write_default(helper_version_key, expected_helper_version);
    // The handler gets a plain pointer as an identity; a shared_ptr here would make the connection
    // own itself through its handler.
    const helper_connection* source = connection.get();
    connection->set_event_handler([weak = std::weak_ptr<shared>(shared_), source](connection_event event) {
        shared::on_event(weak, source, event);
    });
    // Stored before resume, so that an early event finds this connection as the current one and
    // can drop it.
    s.connection = connection;
    connection->resume();
    return true;
}

// Must not take the mutex, as startAndBlessXPC calls it with the mutex held.
bool TalkToXPC::blessHelperWithLabel(const std::string& label, std::optional<helper_error>& error) {
    shared& s = *shared_;
    const int status = s.setup.authorizer->create_authorization(blesshelper_right);
    const bool asked_at_install = status == helper_authorizer::approval_at_install;
    if (status != 0 && !asked_at_install) {
        s.log("Failed to create AuthorizationRef. Error code: %i", status);
        return false;
    }
    // Logged once someone has approved: now, or after an install step that
    // asks for the approval itself.
    if (!asked_at_install) s.log("User approved XPC service install.");
    // From here on `error` holds a value even after a successful install, so callers have to go by
    // the return value.
    error = helper_error{};
    helper_error reported;
    const bool installed = s.setup.authorizer->install_helper(label, reported);
    if (asked_at_install && s.setup.authorizer->install_approved()) s.log("User approved XPC service install.");
    if (!installed) error = reported;
    return installed;
}

bool TalkToXPC::sendRequest(const std::string& command, const std::optional<std::string>& args) {
    return send_request(command, args) != request_result::not_sent;
}

namespace {

// What came of sending a request once.
enum class attempt { answered, unanswered, busy, not_taken };

} // namespace

request_result TalkToXPC::send_request(const std::string& command, const std::optional<std::string>& args) {
    shared& s = *shared_;
    const std::string text = command + args.value_or("");
    const auto asked = std::chrono::steady_clock::now();
    std::chrono::milliseconds pause{250};
    for (;;) {
        if (!startAndBlessXPC()) return request_result::not_sent;
        // The request format carries ASCII only; another text is not sent.
        if (!platform::xpc::is_wire_text(text)) {
            s.log("Request not sent: not ASCII text");
            return request_result::not_sent;
        }
        platform::xpc::message request;
        request.set_string("request", text);

        struct waiter {
            std::mutex mutex;
            std::condition_variable done;
            bool answered = false;
            bool replied = false;
        };
        // Shared with the handler, which may run after this call has stopped waiting and returned.
        auto wait = std::make_shared<waiter>();
        // The handler keeps its own copy of the log: it logs after the sender
        // has been released, possibly after this client has gone.
        auto on_reply = [wait, log = s.setup.log](std::optional<platform::xpc::message> reply) {
            const std::optional<std::string> text = reply ? reply->string("reply") : std::nullopt;
            {
                std::lock_guard lock(wait->mutex);
                wait->answered = true;
                wait->replied = reply.has_value();
            }
            wait->done.notify_all();
            if (log) log("Received response: " + text.value_or("(null)"));
        };
        std::shared_ptr<helper_connection> connection;
        {
            std::lock_guard lock(s.mutex);
            connection = s.connection;
        }
        const auto started = std::chrono::steady_clock::now();
        if (connection)
            connection->send(std::move(request), std::move(on_reply));
        else
            s.setup.replies([on_reply] { on_reply(std::nullopt); });
        // Each sign of the helper moves the end of the wait on, up to the limit.
        // The connection is asked outside the waiter's lock: its thread may run
        // the reply handler, which takes that lock, while holding its own.
        const auto limit = started + s.setup.reply_limit;
        bool replied = false, answered = false;
        for (;;) {
            // The start is the floor, so a sign from an earlier request cannot shorten this wait.
            // With the default limits of 10 s and 10 min, a notice at 8 s moves the deadline to 18
            // s, and one at 595 s moves it to 600 s, not 605 s.
            const auto heard = connection ? std::max(started, connection->last_heard()) : started;
            const auto deadline = std::min(heard + s.setup.reply_timeout, limit);
            std::unique_lock lock(wait->mutex);
            answered = wait->answered;
            replied = wait->replied;
            if (answered || std::chrono::steady_clock::now() >= deadline) break;
            // Waking at the deadline does not end the wait by itself: the loop asks last_heard
            // again and goes on if a newer notice has moved the deadline.
            wait->done.wait_until(lock, deadline, [&] { return wait->answered; });
        }
        attempt outcome = replied ? attempt::answered : attempt::unanswered;
        // A connection that ended without the request, as the helper said
        // before closing it: the request may go again on a new connection.
        if (!replied && answered && connection) {
            const helper_connection::ending ended = connection->ended();
            if (ended == helper_connection::ending::busy) outcome = attempt::busy;
            if (ended == helper_connection::ending::idle) outcome = attempt::not_taken;
        }
        if (outcome == attempt::answered || outcome == attempt::unanswered) return request_result::sent;
        s.forget(connection);
        // The coming pause is counted in. With the default 10 s and instant refusals, tries fall
        // at 0, 0.25, 0.75, 1.75, 3.75, 5.75, 7.75 and 9.75 s; the next would come at 11.75 s, so
        // it is not made.
        if (std::chrono::steady_clock::now() + pause - asked > s.setup.busy_limit) {
            if (outcome == attempt::busy) {
                s.log("The helper stayed busy; request not served: %s", command.c_str());
                return request_result::helper_busy;
            }
            return request_result::sent;
        }
        if (outcome == attempt::busy) s.log("The helper is busy; asking again.");
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(2000));
    }
}

} // namespace vlutilities
