#pragma once

// The utility application's client of the privileged helper HeronTool: it
// installs the helper when it is missing or out of date (through an
// authorizer and the fixed installer), keeps one connection to it and sends
// file-move requests, waiting for each reply while the helper shows it is
// working, up to a bound.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "utilities_app/helper_client/helper_authorizer.h"
#include "utilities_app/helper_client/helper_connection.h"

namespace vlutilities {

// What the client works with; the program binds these at start-up.
struct helper_client_setup {
    std::shared_ptr<helper_authorizer> authorizer;
    // The user default of `key`, or none.
    std::function<std::optional<std::string>(const std::string& key)> read_default;
    // Sets the user default `key` and writes it through.
    std::function<void(const std::string& key, const std::string& value)> write_default;
    // Writes one line to the program's log.
    std::function<void(const std::string& line)> log;
    // The serial queue "com.bkw.HeronQueue" on which reply handlers run.
    executor replies;
    // The helper's socket; empty for its fixed place.
    std::string socket_path;
    // A request is given up when the helper has sent nothing (no reply, no
    // notice that it is working) for reply_timeout, or after reply_limit in
    // all; a connection that closes ends the wait at once.
    std::chrono::milliseconds reply_timeout{10000};
    std::chrono::milliseconds reply_limit{std::chrono::minutes(10)};
    // A helper that turns the client away as busy (it serves as many
    // connections as it can) is asked again after growing pauses until
    // busy_limit has passed since the request; then the request ends as
    // helper_busy. The helper is not reinstalled for it.
    std::chrono::milliseconds busy_limit{10000};
};

// What came of one request.
enum class request_result {
    sent,         // sent (answered or not: the caller judges the effect on disk)
    not_sent,     // no connection could be set up, or the text is not ASCII
    helper_busy,  // the helper was busy with other clients for all of busy_limit
};

// A request's result as its callers take it; a bool converts as sent (true)
// or not sent (false).
struct request_outcome {
    request_outcome(request_result r) : result(r) {}
    request_outcome(bool sent) : result(sent ? request_result::sent : request_result::not_sent) {}
    request_result result;
};

class TalkToXPC {
public:
    static constexpr char helper_label[] = "com.bkw.HeronTool";
    static constexpr char expected_helper_version[] = "1.0";
    static constexpr char broken_helper_version[] = "xpc-broken";
    static constexpr char helper_version_key[] = "helper_version";
    static constexpr char reply_queue_label[] = "com.bkw.HeronQueue";
    static constexpr char blesshelper_right[] = "com.apple.ServiceManagement.blesshelper";

    // Sets up the process-wide client; only the first call counts. The
    // program passes standard_helper_client_setup (standard_setup.h).
    static void configure(helper_client_setup setup);
    // The process-wide client. Throws std::logic_error "Helper client not
    // configured" before configure.
    static TalkToXPC& sharedInstance();

    explicit TalkToXPC(helper_client_setup setup);
    ~TalkToXPC();
    TalkToXPC(const TalkToXPC&) = delete;
    TalkToXPC& operator=(const TalkToXPC&) = delete;

    // Makes sure a connection exists, installing the helper first when it
    // is missing, out of date or marked broken. False when it could not.
    bool startAndBlessXPC();
    // Asks for the right to install and installs the helper `label`.
    // `error` receives the install's error; it is left alone when the
    // authorization itself fails.
    bool blessHelperWithLabel(const std::string& label, std::optional<helper_error>& error);
    // Sends "<command><args>" and waits for the reply, or until the helper
    // falls silent or the overall limit passes (see helper_client_setup).
    // False only when no connection could be set up or the text is not
    // ASCII; the caller judges the effect on disk.
    bool sendRequest(const std::string& command, const std::optional<std::string>& args);
    // The same, telling a helper that stayed busy from one that was asked.
    request_result send_request(const std::string& command, const std::optional<std::string>& args);

    bool connectionOpen() const;
    void setConnectionOpen(bool open);

private:
    struct shared;
    std::shared_ptr<shared> shared_;
};

} // namespace vlutilities
