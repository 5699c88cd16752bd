/*
 * Sends an HTTPS POST over a libcurl handle that lives for one call and reports the outcome,
 * failures included, as a PostResult. While curl_easy_perform() blocks, libcurl passes the reply
 * to collect(), which gathers it in a buffer on post()'s stack, and polls on_progress() for
 * cancellation. The changing state shared between threads is cancelled_: post() reads it before
 * starting and on_progress() during the transfer, and once set it stays set, so a cancelled
 * transport cannot be used again.
 */
#include "utilities_app/info_transport.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/user_defaults.h"
#include "utilities_app/bounded_settings.h"
#include "utilities_app/https_only.h"

namespace vlutilities {

namespace {

struct reply_buffer {
    std::string body;
    std::size_t limit;
    bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* reply = static_cast<reply_buffer*>(user);
    const std::size_t bytes = size * count;
    // The sum may reach the limit but not pass it: with 1048576 bytes allowed and 1048000 held, a
    // piece of 576 is taken and one of 577 is refused.
    if (reply->body.size() + bytes > reply->limit) {
        reply->too_large = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    reply->body.append(data, bytes);
    return bytes;
}

// Non-zero ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool> const*>(user)->load() ? 1 : 0;
}

constexpr const char* cancelled_text = "Cancelled.";

}  // namespace

InfoSettings InfoSettings::from_user_defaults(velmora::platform::user_defaults const& defaults) {
    InfoSettings settings;
    // An empty address keeps the built-in server, whereas an empty ca_bundle is taken as it is,
    // since empty already has a meaning there.
    if (auto server = defaults.string_for_key("info_server"); server && !server->empty())
        settings.info_server = *server;
    if (auto bundle = defaults.string_for_key("ca_bundle")) settings.ca_bundle = *bundle;
    settings.download_stall_timeout = std::chrono::seconds(bounded_setting(defaults, "download_stall_seconds"));
    return settings;
}

CurlInfoTransport::CurlInfoTransport(InfoSettings settings) : settings_(std::move(settings)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

PostResult CurlInfoTransport::post(std::string const& url, std::string const& body) noexcept {
    PostResult result;
    if (cancelled_) {
        result.error = cancelled_text;
        return result;
    }
    try {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
        if (!curl) {
            result.error = "Cannot create a transfer.";
            return result;
        }
        reply_buffer reply{{}, settings_.max_reply_bytes};
        char error[CURL_ERROR_SIZE] = "";
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        restrict_to_https(c, settings_.ca_bundle);
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying, so `body` must stay unchanged until the
        // transfer returns; the explicit size lets it contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
        // libcurl calls the progress function only with NOPROGRESS off; without this line cancel()
        // could not end a running transfer.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &cancelled_);

        const CURLcode code = curl_easy_perform(c);
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
        // Cancellation and the size limit are tested before the general case, because both also
        // make `code` an error and would otherwise get libcurl's generic text.
        if (code == CURLE_ABORTED_BY_CALLBACK) {
            result.error = cancelled_text;
        } else if (reply.too_large) {
            result.error = "Reply larger than " + std::to_string(settings_.max_reply_bytes) + " bytes refused.";
        } else if (code != CURLE_OK) {
            result.error = error[0] ? error : curl_easy_strerror(code);
        } else {
            result.transferred = true;
            result.body = std::move(reply.body);
        }
    } catch (...) {
        result = PostResult{};
        result.error = "Out of memory.";
    }
    return result;
}

}  // namespace vlutilities
