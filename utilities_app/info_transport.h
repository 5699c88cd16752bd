#pragma once

// The HTTPS POST of a download-info request, over libcurl. Certificates and
// host names are always checked, TLS 1.2 or later, HTTPS only (redirects
// too); the CA bundle, the endpoint's host and the reply size limit are
// settings.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace velmora::platform {
class user_defaults;
}

namespace vlutilities {

struct InfoSettings {
    // Scheme, host and optional port of the maker's web server.
    std::string info_server = "https://www.brackwater.com";
    // PEM file of trusted certificates; empty: libcurl's built-in bundle.
    std::string ca_bundle;
    std::chrono::milliseconds timeout{60000};
    // A longer reply is refused.
    std::size_t max_reply_bytes = 1u << 20;
    // Downloads: the longest wait for more data before a download is
    // resumed (setting "download_stall_seconds").
    std::chrono::milliseconds download_stall_timeout{200000};

    // The settings "info_server", "ca_bundle" and "download_stall_seconds"
    // of `defaults`, where present.
    static InfoSettings from_user_defaults(velmora::platform::user_defaults const& defaults);
};

struct PostResult {
    bool transferred = false;  // a whole reply arrived
    long status = 0;           // HTTP status, 0 without a reply
    std::string body;          // empty unless transferred
    std::string error;         // transport failure text
};

class InfoTransport {
public:
    virtual ~InfoTransport() = default;
    // Sends `body` by POST to `url` and waits for the reply. Never throws.
    virtual PostResult post(std::string const& url, std::string const& body) noexcept = 0;
    // Ends the posts under way (they answer without a reply, "Cancelled.")
    // and fails every later one at once. Callable on any thread. A transport
    // that cannot end a post early lets it run its course.
    virtual void cancel() noexcept {}
};

class CurlInfoTransport final : public InfoTransport {
public:
    explicit CurlInfoTransport(InfoSettings settings);
    PostResult post(std::string const& url, std::string const& body) noexcept override;
    // A transfer under way ends at libcurl's next progress call (about once
    // a second while no data arrives).
    void cancel() noexcept override { cancelled_ = true; }

private:
    InfoSettings settings_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace vlutilities
