/*
 * Answers HTTPS requests on the loopback address with scripted replies, broken ones included:
 * late, stalled, slowly dripped, cut short, endless or from the wrong offset. The constructor
 * writes a new certificate, loads it into a TLS context, binds a port and starts the accepting
 * thread. That thread hands each accepted connection to a thread of its own, which reads one
 * request, records it, asks the handler for a reply and plays it out. One mutex guards the
 * recorded requests and the stop flag. Scripted waits sleep on a condition variable tied to that
 * flag, so the destructor can cut them short before it joins the threads.
 */
#include "utilities_app/tests/loopback_https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace velmora_test {

namespace fs = std::filesystem;

namespace {

// Takes the oldest entry of this thread's OpenSSL error queue, so it belongs directly after a
// failed OpenSSL call.
[[noreturn]] void fail(std::string const& what) {
    char text[256] = "";
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    throw std::runtime_error(what + ": " + text);
}

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so the extension made here is freed here; -1 appends it at the end.
void add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) fail("Cannot make a certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char can hold.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

// The order matters: the public key must be set before the subject key identifier is hashed from
// it, and signing comes last because the signature covers all the other fields.
void write_self_signed_certificate(fs::path const& certificate, fs::path const& key_file) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    if (!key) fail("Cannot make a key");
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    X509* c = cert.get();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(c, 2);
    unsigned char serial_bytes[8];
    for (unsigned char& b : serial_bytes) b = static_cast<unsigned char>(std::rand());
    BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(c));
    BN_free(serial);
    // Valid from one minute ago, so a small clock difference does not make it "not yet valid",
    // until 24 hours from now.
    X509_gmtime_adj(X509_getm_notBefore(c), -60);
    X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600);
    X509_set_pubkey(c, key.get());
    // This points into the certificate itself, so the entry added next changes the subject in
    // place.
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(c, name);
    // As its own CA, the certificate can be given to a client as the whole CA bundle.
    add_extension(c, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(c, NID_subject_key_identifier, "hash");
    // A client that connects by IP address checks it against this entry, not against a DNS name.
    add_extension(c, NID_subject_alt_name, "IP:127.0.0.1");
    if (X509_sign(c, key.get(), EVP_sha256()) == 0) fail("Cannot sign the certificate");

    // Both files are flushed and closed when this function returns; the constructor relies on
    // that, since it loads them by path straight afterwards.
    std::unique_ptr<FILE, decltype(&std::fclose)> cert_out(std::fopen(certificate.c_str(), "w"), &std::fclose);
    std::unique_ptr<FILE, decltype(&std::fclose)> key_out(std::fopen(key_file.c_str(), "w"), &std::fclose);
    if (!cert_out || !key_out) throw std::runtime_error("Cannot write the certificate files");
    if (!PEM_write_X509(cert_out.get(), c) ||
        !PEM_write_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        fail("Cannot write the certificate files");
}

// The lifetime runs from here, so making the certificate counts towards it. The thread is started
// as the last step, when the context and the listening socket it works with are ready.
LoopbackHttpsServer::LoopbackHttpsServer(fs::path const& folder, Handler handler, std::size_t max_requests,
                                         std::chrono::seconds lifetime)
    : certificate_(folder / "server-cert.pem"), key_(folder / "server-key.pem"), handler_(std::move(handler)),
      max_requests_(max_requests), deadline_(std::chrono::steady_clock::now() + lifetime) {
    fs::create_directories(folder);
    write_self_signed_certificate(certificate_, key_);
    // A client that stops reading mid-reply must not end the test program.
    ::signal(SIGPIPE, SIG_IGN);

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) fail("Cannot make a TLS context");
    ssl_context_ = ctx;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_file(ctx, certificate_.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key_.c_str(), SSL_FILETYPE_PEM) != 1)
        fail("Cannot load the server certificate");

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("Cannot make a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so servers can run side by side; getsockname below
    // reads back which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listen_fd_);
        // The destructor does not run for a constructor that throws, so the socket and the context
        // are released by hand on this path.
        SSL_CTX_free(ctx);
        throw std::runtime_error("Cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor is joined first: after that nothing adds to connections_, and the list can be
// walked without the mutex. Holding the mutex while joining would deadlock, because connection
// threads take it to record requests and to wait. The socket and context go last, when no thread
// uses them.
LoopbackHttpsServer::~LoopbackHttpsServer() {
    {
        // Setting the flag under the lock keeps a waiter from missing the wake-up between its
        // check of the flag and its sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_changed_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& t : connections_) t.join();
    ::close(listen_fd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ssl_context_));
}

// Returns a copy made under the lock, since connection threads may still be appending.
std::vector<LoopbackHttpsServer::Request> LoopbackHttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Sleeps for the delay and returns false, or returns true as soon as the server is stopping, at
// once if it already was. The predicate also covers spurious wake-ups.
bool LoopbackHttpsServer::wait_stopping(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return stopping_changed_.wait_for(lock, delay, [this] { return stopping_; });
}

// Ends at the connection limit, at the deadline or on stopping. Connections already handed out
// carry on after it ends.
void LoopbackHttpsServer::accept_loop() {
    std::size_t accepted = 0;
    while (accepted < max_requests_ && std::chrono::steady_clock::now() < deadline_) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        // The 50 ms limit on each poll lets the loop look at the stop flag and the deadline again
        // even when no client comes.
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counted on acceptance, so a client that then refuses the certificate uses up one of
        // max_requests_ too.
        ++accepted;
        // Five seconds for each blocking read or write; after that the TLS call fails and serve
        // gives up the connection.
        const timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        std::lock_guard lock(mutex_);
        // Finished threads stay in the list until the destructor joins them; max_requests_ bounds
        // its length.
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

// Runs on the connection's own thread. Any early return drops the connection without a TLS close,
// which a client can tell from a reply that ended properly.
void LoopbackHttpsServer::serve(int fd) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_context_));
    // Releases the connection on every return. SSL_set_fd does not make the SSL object own the
    // socket, so the socket needs its own close. It is set up before the null check so that a
    // failed SSL_new still closes it.
    struct cleanup {
        SSL* ssl;
        int fd;
        ~cleanup() {
            if (ssl) SSL_free(ssl);
            ::close(fd);
        }
    } done{ssl, fd};
    if (!ssl) return;
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) return;  // e.g. the client refused the certificate

    std::string data;
    char buffer[4096];
    std::size_t header_end = std::string::npos;
    // The whole buffer is searched each time because the blank line may be split between two
    // reads.
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        // The size is tested before the append, so the data can pass 1 MiB by up to one buffer
        // before the connection is dropped.
        if (n <= 0 || data.size() > (1u << 20)) return;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    Request request;
    const std::string head = data.substr(0, header_end);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const std::size_t sp1 = request_line.find(' ');
    // Without a first space, sp1 + 1 wraps to 0 and this search finds nothing either; both are
    // tested below. For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the path "/a".
    const std::size_t sp2 = request_line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    request.method = request_line.substr(0, sp1);
    request.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    // line_end stands at the line break before the next header. The last header has no break after
    // it, so next becomes npos and ends the loop, as does a request without headers from the
    // start.
    while (line_end != std::string::npos && line_end < head.size()) {
        const std::size_t next = head.find("\r\n", line_end + 2);
        const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::size_t value = colon + 1;
            while (value < line.size() && line[value] == ' ') ++value;
            // Lower-case names make the lookups below independent of the client's spelling; a
            // repeated header keeps its last value.
            request.headers[lower(line.substr(0, colon))] = line.substr(value);
        }
        line_end = next;
    }
    std::size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end())
        length = std::min<std::size_t>(std::stoul(it->second), 1u << 20);
    // Body bytes that arrived together with the head are kept; the loop fetches only what is still
    // lacking of the announced length, capped at 1 MiB.
    request.body = data.substr(header_end + 4);
    while (request.body.size() < length) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) return;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    {
        // Recorded before the handler runs, so a request shows up in requests() even when its
        // reply is delayed, cut or never sent.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }

    // Called without the mutex and possibly from several connection threads at once, so a handler
    // with shared state needs its own lock.
    const Reply reply = handler_(request);
    if (reply.delay.count() > 0 && wait_stopping(reply.delay)) return;

    // The body: a string, or a file streamed from an offset.
    std::uint64_t size = reply.body.size();
    std::FILE* file = nullptr;
    if (!reply.body_file.empty()) {
        file = std::fopen(reply.body_file.c_str(), "rb");
        if (!file) return;
        std::fseek(file, 0, SEEK_END);
        size = static_cast<std::uint64_t>(std::ftell(file));
    }
    struct file_closer {
        std::FILE* f;
        ~file_closer() {
            if (f) std::fclose(f);
        }
    } closer{file};
    int status = reply.status;
    std::uint64_t from = 0;
    std::map<std::string, std::string> headers = {{"Content-Type", "text/xml"}};
    // Assignment replaces a default of the same name, but this map is case-sensitive: only "ETag"
    // in exactly this spelling is found for the If-Range check below.
    for (auto const& [name, value] : reply.headers) headers[name] = value;
    if (reply.ranges && status == 200) {
        headers["Accept-Ranges"] = "bytes";
        auto range = request.headers.find("range");
        auto if_range = request.headers.find("if-range");
        auto etag = headers.find("ETag");
        // If-Range is compared as text with the ETag alone. A client that sends a date there gets
        // the whole body with status 200.
        const bool current = reply.ignore_if_range || if_range == request.headers.end() ||
                             (etag != headers.end() && if_range->second == etag->second);
        unsigned long long start = 0;
        // Only the start is read, so "bytes=100-199" is answered from 100 to the end. Requiring
        // start < size also rules out an empty body, which keeps size - 1 from wrapping.
        if (range != request.headers.end() && current && std::sscanf(range->second.c_str(), "bytes=%llu-", &start) == 1 &&
            start < size) {
            if (reply.range_from) start = std::min<unsigned long long>(*reply.range_from, size - 1);
            // For example, a start of 100000 in a body of 200000 bytes gives "bytes
            // 100000-199999/200000" and a Content-Length of 100000.
            status = 206;
            from = start;
            headers["Content-Range"] =
                "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
        }
    }
    std::string reply_head = "HTTP/1.1 " + std::to_string(status) + " Reply\r\n";
    // Values go out exactly as given, control characters included, so a handler can script
    // malformed header lines.
    for (auto const& [name, value] : headers) reply_head += name + ": " + value + "\r\n";
    // The length announced is that of the full remaining body even when cut_after will send less;
    // this is how the client notices that bytes are lacking.
    if (reply.endless_zeros)
        reply_head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    else
        reply_head += "Content-Length: " + std::to_string(size - from) + "\r\nConnection: close\r\n\r\n";
    // SSL_write takes an int length, hence pieces of at most 1 MiB. Returns false when the client
    // is gone or a write times out; a length of zero succeeds without a write, as an empty body
    // needs.
    auto send_all = [&](const char* data, std::size_t length) {
        std::size_t sent = 0;
        while (sent < length) {
            const int n = SSL_write(ssl, data + sent, static_cast<int>(std::min<std::size_t>(length - sent, 1 << 20)));
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    };
    if (!send_all(reply_head.data(), reply_head.size())) return;
    if (reply.endless_zeros) {
        // The chunk size is hexadecimal: 10000 is 65536 bytes. Whole chunks are sent, so a request
        // for 100000 zeros yields two chunks, 131072 bytes.
        const std::string chunk = "10000\r\n" + std::string(0x10000, '\0') + "\r\n";
        for (std::uint64_t sent = 0; sent < *reply.endless_zeros; sent += 0x10000)
            if (!send_all(chunk.data(), chunk.size())) return;
        // The closing zero-length chunk is left out, so the reply stays unfinished for the client
        // while this waits.
        wait_stopping(std::chrono::hours(1));
        return;
    }
    if (reply.drip.count() > 0) {
        const std::uint64_t end = reply.cut_after ? std::min<std::uint64_t>(size, from + *reply.cut_after) : size;
        // At least one byte a step, or the loop below would never advance.
        const std::size_t step = std::max<std::size_t>(reply.drip_bytes, 1);
        // Paced by the clock: each wake sends what is due by then, so a late
        // wake on a busy machine does not take the reply below its rate.
        const auto started = std::chrono::steady_clock::now();
        for (std::uint64_t at = from; at < end;) {
            const auto since = std::chrono::steady_clock::now() - started;
            // The first step is due at once. With 40 bytes every 10 ms, a wake at 35 ms finds 3 +
            // 1 steps due and sends up to byte 160, counted from the start offset.
            const auto due = static_cast<std::uint64_t>(since / reply.drip) + 1;
            const std::uint64_t upto = std::min<std::uint64_t>(end, from + due * step);
            if (upto > at && !send_all(reply.body.data() + at, static_cast<std::size_t>(upto - at))) return;
            at = std::max(at, upto);
            // The time left until the next step: at 35 ms with a 10 ms drip, 5 ms. The cast rounds
            // the elapsed part down, so the wake falls on or just after the step, not before it.
            const auto to_next = reply.drip - std::chrono::duration_cast<std::chrono::milliseconds>(since % reply.drip);
            if (wait_stopping(at < end ? to_next : reply.drip)) return;
        }
        if (reply.cut_after) {
            if (reply.stall.count() > 0) wait_stopping(reply.stall);
            return;
        }
        SSL_shutdown(ssl);
        return;
    }
    // Counted from the range start, like cut_after, so a resumed reply is cut after that many
    // further bytes.
    std::uint64_t limit = size - from;
    if (reply.cut_after) limit = std::min<std::uint64_t>(limit, *reply.cut_after);
    if (file) {
        std::fseek(file, static_cast<long>(from), SEEK_SET);
        std::vector<char> chunk(256 * 1024);
        for (std::uint64_t done = 0; done < limit;) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - done));
            const std::size_t got = std::fread(chunk.data(), 1, want, file);
            // A file that yields no more bytes before the limit ends the reply short.
            if (got == 0 || !send_all(chunk.data(), got)) return;
            done += got;
        }
    } else if (!send_all(reply.body.data() + from, static_cast<std::size_t>(limit))) {
        return;
    }
    if (reply.cut_after) {
        if (reply.stall.count() > 0) wait_stopping(reply.stall);
        return;  // closed without a TLS close: the reply ends short
    }
    // Sends the TLS close notice, which marks the reply as properly ended.
    SSL_shutdown(ssl);
}

}  // namespace velmora_test
