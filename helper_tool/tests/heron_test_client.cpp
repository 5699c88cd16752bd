// A client program for the helper tests. Installed as the utility
// application, it carries the utility's identity note (it links the helper
// client) and talks to the helper two ways:
//
//   heron_test_client raw <step>...
//     request <text>   one request on a fresh connection; prints
//                      "REPLY:<text>", "NOTICE:<event>" (handed back with
//                      "idle" or "busy"), "CLOSED" or "TIMEOUT"; the helper's
//                      notices that it is working are counted, not printed
//     wait <ms>        how long later requests wait for their reply
//                      (default 5000 ms)
//     notices          prints "NOTICES:<n>", the working notices the last
//                      request got
//     bare             a message without "request", then "request No colon"
//                      on the same connection
//     garbage | oversized   a malformed or a too-large packet
//     silent <n>       opens n connections and sends nothing on them; they
//                      are kept to the end
//     count            prints "OPEN:<k>", how many of those the helper has
//                      not closed
//     refusals         prints "BUSY:<k>", how many of those the helper
//                      closed after its notice "event": "busy"
//     which            prints "CLOSED:<i>=<event>,..." for those of them
//                      (numbered from 0 in the order opened) the helper has
//                      closed, with the notice it sent first, or "CLOSED:-"
//     await <path>     waits until a file exists at <path>; after 60 s
//                      without one prints "AWAIT TIMED OUT:<path>" and goes on
//     touch <path>     creates an empty file at <path>
//     on-sent <path>   the next request, once sent, creates an empty file at
//                      <path>: the test's sign that the request is with the
//                      helper while its reply is awaited
//     idle             one silent connection; prints "NOTICE:<event>" for a
//                      notice the helper sends, then "CLOSED" or "TIMEOUT"
//     flood <n> <text> n requests of <text> on one connection, each awaiting
//                      its reply; prints "FLOOD:<replies>"
//     flood-varied <n> <text>   the same with each request's number written
//                      over <text> after its first colon, so no two are alike
//     hammer <n> <folder> <text>   n connections, each sending <text> back to
//                      back (two requests always under way, so each has one
//                      waiting or running and one unread) and connecting
//                      again whenever closed, until <folder>/release exists
//                      (at most 120 s); writes <folder>/ready-<uid> once
//                      every connection has had a reply; prints
//                      "HAMMER:replies=<r> interrupted=<i> refused=<b>
//                      lost=<l>": requests answered, handed back with the
//                      notice "idle", turned away with "busy" (a refused
//                      connection's requests were never read), and ended
//                      any other way
//   heron_test_client talk <step>...
//     start | send <command> <argument or -> | wait-closed
//                      through TalkToXPC (wait-closed: until the connection
//                      is closed, at most 5 s, then "OPEN:<0|1>"); log lines
//                      are printed as "LOG:..."
//
// In talk mode the user defaults live in the file named by
// HERON_TEST_DEFAULTS, the reply time-out is HERON_TEST_TIMEOUT_MS, and the
// authorizer is scripted by the test over descriptors 3 (questions) and 4
// (answers), the test playing the part of the system's authorization.
//
// Built a second time as heron_unsigned_client: raw mode only, without the
// helper client and so without the identity note.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "platform/xpc/helper_service.h"
#include "platform/xpc/message.h"
#include "platform/xpc/packet_socket.h"
#ifndef HERON_TEST_CLIENT_RAW_ONLY
#include "utilities_app/helper_client/talk_to_xpc.h"
#endif

namespace {

using namespace platform::xpc;

std::mutex print_mutex;

void print(const std::string& line) {
    std::lock_guard lock(print_mutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int reply_wait_ms = 5000;
thread_local int notices_seen = 0;
std::string sent_sign;  // on-sent

void touch(const std::string& path) { std::ofstream(path, std::ios::app).flush(); }

// Waits until `done`, looked at every 10 ms, for at most `limit`; its answer
// at the end.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string await_reply(int fd, std::uint64_t id, int timeout_ms) {
    notices_seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return "TIMEOUT";
        std::vector<std::uint8_t> packet;
        if (receive_packet(fd, packet, max_packet) != receive_result::packet) return "CLOSED";
        try {
            const message reply = decode(packet);
            if (reply.kind == message_kind::message && reply.string("event") == "working") {
                ++notices_seen;
                continue;
            }
            // "idle" or "busy": the request was handed back unheard.
            if (reply.kind == message_kind::message && reply.string("event")) return "NOTICE:" + *reply.string("event");
            if (reply.reply_to != id) return "WRONG REPLY";
            return "REPLY:" + reply.string("reply").value_or("(none)");
        } catch (const decode_error&) {
            return "BAD REPLY";
        }
    }
}

std::string send_request(int fd, const std::optional<std::string>& text, std::uint64_t id) {
    message m;
    m.id = id;
    if (text) m.set_string("request", *text);
    if (!send_packet(fd, encode(m))) return "CLOSED";
    if (!sent_sign.empty()) touch(std::exchange(sent_sign, std::string()));
    return await_reply(fd, id, text ? reply_wait_ms : 1000);
}

// A kept connection as seen now: its notices read, and whether the helper
// has closed it (an end of file is waiting).
struct kept_connection {
    unique_fd fd;
    bool closed = false;
    std::string last_event;

    void read_waiting() {
        pollfd readable{fd.get(), POLLIN, 0};
        while (!closed && ::poll(&readable, 1, 0) > 0) {
            std::vector<std::uint8_t> packet;
            if (receive_packet(fd.get(), packet, max_packet) != receive_result::packet) {
                closed = true;
                break;
            }
            try {
                last_event = decode(packet).string("event").value_or("");
            } catch (const decode_error&) {
                last_event = "(bad)";
            }
        }
    }
};

// What came of a hammering connection's requests: answered, handed back with
// the notice "idle", turned away with "busy", or ended any other way.
struct hammer_counts {
    int replies = 0, interrupted = 0, refused = 0, lost = 0;
};

// Sends `text` on `fd` with two requests always under way, the next sent as
// soon as one is answered, until the connection ends or `stop` says so. The
// requests under way at the end are counted by the helper's last notice; a
// reset is read past, to the notice sent before it. `answered` is told of
// every reply.
hammer_counts hammer_connection(int fd, const std::string& text, const std::function<bool()>& stop,
                                const std::function<void()>& answered) {
    hammer_counts counts;
    std::uint64_t next_id = 1;
    int under_way = 0;
    const auto send_next = [&] {
        message m;
        m.id = next_id++;
        m.set_string("request", text);
        if (!send_packet(fd, encode(m))) return false;
        ++under_way;
        return true;
    };
    std::string last_event;
    bool ended = !send_next() || !send_next();
    while (!ended) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 30000) <= 0) break;
        std::vector<std::uint8_t> packet;
        if (receive_packet(fd, packet, max_packet) != receive_result::packet) {
            ended = true;
            break;
        }
        try {
            const message got = decode(packet);
            if (got.kind == message_kind::message) {
                last_event = got.string("event").value_or("");
                continue;
            }
        } catch (const decode_error&) {
            break;
        }
        --under_way;
        ++counts.replies;
        answered();
        if (stop()) return counts;
        if (!send_next()) ended = true;
    }
    for (pollfd readable{fd, POLLIN, 0}; ended && ::poll(&readable, 1, 0) > 0;) {
        std::vector<std::uint8_t> packet;
        if (receive_packet(fd, packet, max_packet) != receive_result::packet) break;
        try {
            last_event = decode(packet).string("event").value_or(last_event);
        } catch (const decode_error&) {
        }
    }
    (ended && last_event == "idle"   ? counts.interrupted
     : ended && last_event == "busy" ? counts.refused
                                     : counts.lost) += under_way;
    return counts;
}

void hammer(int connections, const std::string& folder, const std::string& text) {
    const std::string release = folder + "/release";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const auto stop = [&] { return ::access(release.c_str(), F_OK) == 0 || std::chrono::steady_clock::now() >= until; };
    std::mutex mutex;
    hammer_counts all;
    int replied_once = 0;
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c)
        threads.emplace_back([&] {
            bool replied = false;
            const auto answered = [&] {
                if (replied) return;
                replied = true;
                std::lock_guard lock(mutex);
                if (++replied_once == connections) std::ofstream(folder + "/ready-" + std::to_string(::getuid())).put('\n');
            };
            while (!stop()) {
                unique_fd fd(connect_packet_socket(helper_socket_path()));
                const hammer_counts got = fd ? hammer_connection(fd.get(), text, stop, answered) : hammer_counts{0, 0, 0, 1};
                std::lock_guard lock(mutex);
                all.replies += got.replies;
                all.interrupted += got.interrupted;
                all.refused += got.refused;
                all.lost += got.lost;
            }
        });
    for (std::thread& t : threads) t.join();
    print("HAMMER:replies=" + std::to_string(all.replies) + " interrupted=" + std::to_string(all.interrupted) +
          " refused=" + std::to_string(all.refused) + " lost=" + std::to_string(all.lost));
}

int raw(int argc, char** argv) {
    std::vector<kept_connection> kept;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "silent") == 0 && i + 1 < argc) {
            const int count = std::atoi(argv[++i]);
            for (int n = 0; n < count; ++n) kept.push_back(kept_connection{unique_fd(connect_packet_socket(helper_socket_path())), false, {}});
            continue;
        }
        if (std::strcmp(argv[i], "count") == 0 || std::strcmp(argv[i], "refusals") == 0) {
            int open = 0, busy = 0;
            for (kept_connection& k : kept) {
                if (!k.fd) continue;
                k.read_waiting();
                open += k.closed ? 0 : 1;
                busy += k.closed && k.last_event == "busy" ? 1 : 0;
            }
            print(std::strcmp(argv[i], "count") == 0 ? "OPEN:" + std::to_string(open) : "BUSY:" + std::to_string(busy));
            continue;
        }
        if (std::strcmp(argv[i], "which") == 0) {
            std::string closed;
            for (std::size_t n = 0; n < kept.size(); ++n) {
                kept_connection& k = kept[n];
                if (!k.fd) continue;
                k.read_waiting();
                if (k.closed) closed += (closed.empty() ? "" : ",") + std::to_string(n) + "=" + k.last_event;
            }
            print("CLOSED:" + (closed.empty() ? std::string("-") : closed));
            continue;
        }
        if (std::strcmp(argv[i], "hammer") == 0 && i + 3 < argc) {
            const int connections = std::atoi(argv[i + 1]);
            hammer(connections, argv[i + 2], argv[i + 3]);
            i += 3;
            continue;
        }
        if (std::strcmp(argv[i], "await") == 0 && i + 1 < argc) {
            const std::string path = argv[++i];
            if (!wait_for([&] { return ::access(path.c_str(), F_OK) == 0; }, std::chrono::seconds(60)))
                print("AWAIT TIMED OUT:" + path);
            continue;
        }
        if (std::strcmp(argv[i], "touch") == 0 && i + 1 < argc) {
            touch(argv[++i]);
            continue;
        }
        if (std::strcmp(argv[i], "on-sent") == 0 && i + 1 < argc) {
            sent_sign = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "wait") == 0 && i + 1 < argc) {
            reply_wait_ms = std::atoi(argv[++i]);
            continue;
        }
        if (std::strcmp(argv[i], "notices") == 0) {
            print("NOTICES:" + std::to_string(notices_seen));
            continue;
        }
        unique_fd fd(connect_packet_socket(helper_socket_path()));
        if (!fd) {
            print("NO CONNECTION");
            continue;
        }
        const std::string step = argv[i];
        if (step == "request" && i + 1 < argc) {
            print(send_request(fd.get(), std::string(argv[++i]), 1));
        } else if ((step == "flood" || step == "flood-varied") && i + 2 < argc) {
            const int count = std::atoi(argv[++i]);
            const std::string text = argv[++i];
            int replies = 0;
            for (int n = 0; n < count; ++n) {
                std::string request = text;
                if (step == "flood-varied") {
                    const std::string number = std::to_string(n);
                    const std::size_t at = std::min(request.find(':') + 1, request.size());
                    request.replace(at, std::min(number.size(), request.size() - at), number);
                }
                if (send_request(fd.get(), request, static_cast<std::uint64_t>(n) + 1).rfind("REPLY:", 0) != 0) break;
                ++replies;
            }
            print("FLOOD:" + std::to_string(replies));
        } else if (step == "bare") {
            print(send_request(fd.get(), std::nullopt, 1));
            print(send_request(fd.get(), std::string("No colon"), 2));
        } else if (step == "idle") {
            pollfd readable{fd.get(), POLLIN, 0};
            std::vector<std::uint8_t> packet;
            if (::poll(&readable, 1, 5000) > 0 && receive_packet(fd.get(), packet, max_packet) == receive_result::packet) {
                try {
                    print("NOTICE:" + decode(packet).string("event").value_or("(none)"));
                } catch (const decode_error&) {
                    print("BAD NOTICE");
                }
            }
            print(await_reply(fd.get(), 0, 5000) == "CLOSED" ? "CLOSED" : "NOT CLOSED");
        } else if (step == "garbage") {
            const std::uint8_t bytes[] = {'V', 'X', 'P', 'C', 9, 9, 9};
            send_packet(fd.get(), bytes);
            print(await_reply(fd.get(), 1, 5000));
        } else if (step == "oversized") {
            message m;
            m.id = 1;
            m.set_string("request", std::string(60000, 'a'));
            std::vector<std::uint8_t> bytes = encode(m);
            bytes.resize(max_packet + 100, 0);
            send_packet(fd.get(), bytes);
            print(await_reply(fd.get(), 1, 5000));
        } else {
            print("UNKNOWN STEP " + step);
            return 2;
        }
    }
    return 0;
}

#ifndef HERON_TEST_CLIENT_RAW_ONLY
// A serial queue for reply handlers.
class reply_queue {
public:
    reply_queue() : worker_([this] { run(); }) {}
    ~reply_queue() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_all();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};

// Asks the test over descriptors 3 and 4.
class scripted_authorizer final : public vlutilities::helper_authorizer {
public:
    int create_authorization(const std::string& right) override { return std::atoi(ask("authorize " + right).c_str()); }
    bool install_helper(const std::string& label, vlutilities::helper_error& error) override {
        const std::string answer = ask("install " + label);
        if (answer == "ok") return true;
        error = {"scripted", 5, answer, "installer"};
        return false;
    }

private:
    static std::string ask(const std::string& question) {
        const std::string line = question + "\n";
        if (::write(3, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "no answer";
        std::string answer;
        char c;
        while (::read(4, &c, 1) == 1 && c != '\n') answer += c;
        return answer;
    }
};

std::map<std::string, std::string> read_defaults(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

int talk(int argc, char** argv) {
    const std::string defaults_path = std::getenv("HERON_TEST_DEFAULTS") ? std::getenv("HERON_TEST_DEFAULTS") : "";
    reply_queue queue;
    vlutilities::helper_client_setup setup;
    setup.authorizer = std::make_shared<scripted_authorizer>();
    setup.read_default = [defaults_path](const std::string& key) -> std::optional<std::string> {
        auto values = read_defaults(defaults_path);
        if (auto it = values.find(key); it != values.end()) return it->second;
        return std::nullopt;
    };
    setup.write_default = [defaults_path](const std::string& key, const std::string& value) {
        auto values = read_defaults(defaults_path);
        values[key] = value;
        std::ofstream out(defaults_path, std::ios::trunc);
        for (const auto& [k, v] : values) out << k << "=" << v << "\n";
    };
    setup.log = [](const std::string& line) { print("LOG:" + line); };
    setup.replies = [&queue](std::function<void()> job) { queue.post(std::move(job)); };
    if (const char* ms = std::getenv("HERON_TEST_TIMEOUT_MS")) setup.reply_timeout = std::chrono::milliseconds(std::atoi(ms));
    vlutilities::TalkToXPC client(setup);
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "start") {
            print(std::string("START:") + (client.startAndBlessXPC() ? "1" : "0"));
        } else if (step == "send" && i + 2 < argc) {
            const std::string command = argv[i + 1];
            const std::string argument = argv[i + 2];
            i += 2;
            const bool sent = client.sendRequest(command, argument == "-" ? std::nullopt : std::optional(argument));
            print(std::string("SEND:") + (sent ? "1" : "0"));
        } else if (step == "wait-closed") {
            wait_for([&] { return !client.connectionOpen(); }, std::chrono::seconds(5));
            print(std::string("OPEN:") + (client.connectionOpen() ? "1" : "0"));
        } else {
            print("UNKNOWN STEP " + step);
            return 2;
        }
    }
    return 0;
}
#endif

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "raw") == 0) return raw(argc, argv);
#ifndef HERON_TEST_CLIENT_RAW_ONLY
    if (argc >= 2 && std::strcmp(argv[1], "talk") == 0) return talk(argc, argv);
#endif
    std::fprintf(stderr, "usage: heron_test_client raw|talk <step>...\n");
    return 2;
}
