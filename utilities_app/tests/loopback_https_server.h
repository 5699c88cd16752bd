#pragma once

// A small HTTPS server for tests: 127.0.0.1 only, a self-signed certificate
// made when it starts, one thread per connection, one request per connection.
// It is bounded: it accepts at most `max_requests` connections and stops
// accepting after `lifetime`; every read and write has a time-out, and a
// scripted delay ends early when the server is destroyed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora_test {

// A self-signed certificate for 127.0.0.1 (subject alternative name IP) and
// its key, written as PEM files.
void write_self_signed_certificate(std::filesystem::path const& certificate, std::filesystem::path const& key);

class LoopbackHttpsServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };
    struct Reply {
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};  // before the reply is sent
        // Further header lines ("Content-Type" replaces the default).
        std::map<std::string, std::string> headers = {};
        // The body is this file's contents, streamed (body is then unused).
        std::filesystem::path body_file = {};
        // A request "Range: bytes=N-" (N inside the body) is answered 206
        // with the rest of the body; with "If-Range" only when it equals the
        // reply's "ETag".
        bool ranges = false;
        // Only this many body bytes are sent; then the server waits
        // `stall` and closes the connection without ending the reply.
        std::optional<std::size_t> cut_after = std::nullopt;
        std::chrono::milliseconds stall{0};
        // A hostile or broken server: a range request is answered 206 from
        // this offset whatever was asked, and "If-Range" is not looked at.
        std::optional<std::uint64_t> range_from = std::nullopt;
        bool ignore_if_range = false;
        // The body goes `drip_bytes` bytes every `drip` (cut_after and stall
        // hold as well).
        std::chrono::milliseconds drip{0};
        // Instead of the body: this many zero bytes in chunked encoding, then
        // the reply is held open, never ended, until the server is destroyed.
        std::optional<std::uint64_t> endless_zeros = std::nullopt;
        std::size_t drip_bytes = 1;
    };
    using Handler = std::function<Reply(Request const&)>;

    // Certificate and key files go into `folder` (created when missing).
    LoopbackHttpsServer(std::filesystem::path const& folder, Handler handler, std::size_t max_requests = 16,
                        std::chrono::seconds lifetime = std::chrono::seconds(60));
    ~LoopbackHttpsServer();
    LoopbackHttpsServer(LoopbackHttpsServer const&) = delete;
    LoopbackHttpsServer& operator=(LoopbackHttpsServer const&) = delete;

    int port() const { return port_; }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    // The server's certificate: the CA bundle a client needs to trust it.
    std::filesystem::path const& certificate_file() const { return certificate_; }
    // Requests received so far, in the order they were read completely.
    std::vector<Request> requests() const;

private:
    void accept_loop();
    void serve(int fd);
    bool wait_stopping(std::chrono::milliseconds delay);

    std::filesystem::path certificate_;
    std::filesystem::path key_;
    Handler handler_;
    std::size_t max_requests_;
    std::chrono::steady_clock::time_point deadline_;
    void* ssl_context_ = nullptr;  // SSL_CTX
    int listen_fd_ = -1;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stopping_changed_;
    bool stopping_ = false;
    std::vector<Request> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace velmora_test
