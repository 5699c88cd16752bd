/*
 * Fills a helper_client_setup with the process's real services, leaving the socket path and the
 * time limits at their defaults.
 */
#include "utilities_app/helper_client/standard_setup.h"

#include "platform/dispatch.h"
#include "platform/user_defaults.h"

namespace vlutilities {

helper_client_setup standard_helper_client_setup(std::function<void(const std::string& line)> log) {
    // One reply queue for the process, like the client it serves.
    static velmora::platform::dispatch::serial_queue replies(TalkToXPC::reply_queue_label);
    helper_client_setup setup;
    setup.authorizer = std::make_shared<pkexec_authorizer>();
    setup.read_default = [](const std::string& key) {
        return velmora::platform::user_defaults::standard().string_for_key(key);
    };
    setup.write_default = [](const std::string& key, const std::string& value) {
        auto& defaults = velmora::platform::user_defaults::standard();
        defaults.set_string(key, value);
        // Needed for the write-through promise: setting the string comes first, then the defaults
        // are synchronized.
        defaults.synchronize();
    };
    setup.log = std::move(log);
    // The queue is static, so the lambda captures nothing but its job, and copies of the setup
    // share one queue.
    setup.replies = [](std::function<void()> job) { replies.async(std::move(job)); };
    return setup;
}

} // namespace vlutilities
