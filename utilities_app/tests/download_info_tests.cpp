/*
 * Runs info requests against a real HTTPS server on the loopback address and judges them by the
 * events a recording master collected and the requests the server saw. The usual path is
 * settings_for(), which takes the server's address and certificate, then run(), which gives a
 * fresh master and downloader one list of identifiers and hands back the events. The cancel test
 * drives the downloader itself, because it has to act while a transfer is still open.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "utilities_app/info_transport.h"
#include "platform/tests/scratch_folder.h"
#include "utilities_app/tests/loopback_https_server.h"
#include "utilities_app/tests/recording_master.h"
#include "utilities_app/xml_downloader.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velmora_test::LoopbackHttpsServer;
using velmora_test::RecordingMaster;

const std::string invalid = "failed: Failed due to invalid data from server";
const std::string no_connection = "failed: Failed to connect to server.";

using velmora_test::profile_reply;

class DownloadInfoOverHttps : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_.emplace("https");
        folder_ = scratch_->path();
    }

    vlutilities::InfoSettings settings_for(LoopbackHttpsServer const& server) const {
        vlutilities::InfoSettings s;
        s.info_server = server.base_url();
        s.ca_bundle = server.certificate_file().string();
        s.timeout = 10s;
        return s;
    }
    std::vector<std::string> run(vlutilities::InfoSettings const& settings, std::vector<int> const& ids) {
        auto master = std::make_shared<RecordingMaster>();
        {
            // The downloader lives in a block of its own so that it is gone before the events are
            // read. Nothing else here waits for the replies, so reading the events inside the
            // block could find them incomplete.
            XMLDownloader d(std::make_shared<vlutilities::CurlInfoTransport>(settings), settings.info_server);
            d.getProfileXMLs(master, ids);
        }
        return master->events();
    }

    std::optional<velmora_test::ScratchFolder> scratch_;
    fs::path folder_;
};

TEST_F(DownloadInfoOverHttps, EachIdentifierIsPostedToTheInfoPathAndTheRepliesAreCombined) {
    LoopbackHttpsServer server(folder_ / "server", [](LoopbackHttpsServer::Request const& r) {
        // The body holds two equals signs, so the search runs from the end:
        // "event_name=DOWNLOAD_PS&event_data=12" gives "12".
        const std::string id = r.body.substr(r.body.rfind('=') + 1);
        return LoopbackHttpsServer::Reply{200, profile_reply(id), 0ms};
    });
    const auto events = run(settings_for(server), {12, 34});
    ASSERT_EQ(events.size(), 1u);
    // The two replies may arrive in either order.
    const std::string g12 = "[usa=https://us.example/12.zip europe=https://eu.example/12.zip]";
    const std::string g34 = "[usa=https://us.example/34.zip europe=https://eu.example/34.zip]";
    EXPECT_TRUE(events[0] == "completed " + g12 + " " + g34 || events[0] == "completed " + g34 + " " + g12)
        << events[0];

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Requests for several identifiers may reach the server in either order; sorting by body puts
    // the one for 12 before the one for 34, to match the array below.
    std::sort(requests.begin(), requests.end(), [](auto const& a, auto const& b) { return a.body < b.body; });
    const char* bodies[] = {"event_name=DOWNLOAD_PS&event_data=12", "event_name=DOWNLOAD_PS&event_data=34"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].path, "/Activate/InfoVL");
        EXPECT_EQ(requests[i].body, bodies[i]);
        // The header is looked up by its lower-case name. For identifier 12 the body is 36 bytes
        // long.
        EXPECT_EQ(requests[i].headers["content-length"], std::to_string(std::string(bodies[i]).size()));
    }
}

TEST_F(DownloadInfoOverHttps, TheReplyStatusIsNotExamined) {
    LoopbackHttpsServer server(folder_ / "server", [](auto const&) {
        return LoopbackHttpsServer::Reply{500, profile_reply("7"), 0ms};
    });
    EXPECT_EQ(run(settings_for(server), {7}),
              std::vector<std::string>{"completed [usa=https://us.example/7.zip europe=https://eu.example/7.zip]"});
}

// The texts tell three kinds of failure apart. A body that cannot be parsed gives the connection
// text and then the invalid-data text, one that parses but holds no group gives the second alone,
// and a transfer that fails gives the first alone.
TEST_F(DownloadInfoOverHttps, FailedRepliesGiveTheFailureTextsInOrder) {
    struct Case {
        const char* what;
        LoopbackHttpsServer::Reply reply;
        bool trust_server;
        std::size_t max_reply_bytes;
        std::chrono::milliseconds client_timeout;
        std::vector<std::string> events;
        bool request_reaches_server;
    };
    // White space after the root element is legal XML, so the oversized reply is well formed and
    // fails for its size alone: 4096 spaces are already more than the 1024 bytes allowed.
    const std::string big(4096, ' ');
    const Case cases[] = {
        {"empty reply", {200, "", 0ms}, true, 1u << 20, 10s, {no_connection, invalid}, true},
        {"well-formed reply without a group", {200, "<Reply></Reply>", 0ms}, true, 1u << 20, 10s, {invalid}, true},
        {"malformed reply", {200, "<Reply><ProfilesVL>", 0ms}, true, 1u << 20, 10s, {no_connection, invalid}, true},
        // No reply at all: the connection failure alone.
        {"certificate not trusted", {200, profile_reply("1"), 0ms}, false, 1u << 20, 10s, {no_connection}, false},
        {"slow reply", {200, profile_reply("1"), 3000ms}, true, 1u << 20, 500ms, {no_connection}, true},
        {"oversized reply", {200, profile_reply("1") + big, 0ms}, true, 1024, 10s, {no_connection}, true},
        {"reply at the size limit", {200, profile_reply("1"), 0ms}, true, profile_reply("1").size(), 10s,
         {"completed [usa=https://us.example/1.zip europe=https://eu.example/1.zip]"}, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackHttpsServer server(folder_ / "server", [&](auto const&) { return c.reply; }, 4, 30s);
        auto settings = settings_for(server);
        if (!c.trust_server) {
            // Another self-signed certificate for the same address: not the server's.
            velmora_test::write_self_signed_certificate(folder_ / "other-cert.pem", folder_ / "other-key.pem");
            settings.ca_bundle = (folder_ / "other-cert.pem").string();
        }
        // The limit is inclusive: the last row sets it to exactly the length of the reply and
        // still completes.
        settings.max_reply_bytes = c.max_reply_bytes;
        settings.timeout = c.client_timeout;
        EXPECT_EQ(run(settings, {1}), c.events);
        // An untrusted certificate ends the TLS handshake before a request is sent, hence zero.
        // One in the other rows also shows that a failed reply is not asked for again.
        EXPECT_EQ(server.requests().size(), c.request_reaches_server ? 1u : 0u);
    }
}

// A request the server never answers ends soon after cancel(), well before
// its time-out, and neither it nor a request made afterwards reaches the
// master.
TEST_F(DownloadInfoOverHttps, ACancelledRequestEndsSoonWithoutAWordToTheMaster) {
    LoopbackHttpsServer server(folder_ / "server", [](auto const&) {
        return LoopbackHttpsServer::Reply{200, profile_reply("1"), 600s};  // ends when the server does
    });
    auto settings = settings_for(server);
    // The time-out is far above the 10 s allowed for the cancel below, so an idle downloader
    // within that time cannot be the work of the time-out.
    settings.timeout = 120s;
    auto master = std::make_shared<RecordingMaster>();
    XMLDownloader d(std::make_shared<vlutilities::CurlInfoTransport>(settings), settings.info_server);
    d.getXMLXML(master);
    // Waits up to 10 s for the request to arrive; cancelling earlier might stop a transfer that
    // had not begun.
    for (int i = 0; i < 1000 && server.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server.requests().size(), 1u);
    std::this_thread::sleep_for(300ms);  // the transfer waits for the reply
    EXPECT_FALSE(d.idle());

    const auto cancelled = std::chrono::steady_clock::now();
    d.cancel();
    for (int i = 0; i < 2000 && !d.idle(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(d.idle());
    // libcurl looks at the cancel about once a second while nothing arrives.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 10s);

    // The cancel outlasts the request it stopped: this later call goes idle without sending, so
    // the server's count stays at one.
    d.getProfileXMLs(master, {2});
    for (int i = 0; i < 1000 && !d.idle(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(d.idle());
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(master->events().empty()) << ::testing::PrintToString(master->events());
}

TEST_F(DownloadInfoOverHttps, PlainHttpIsRefusedWithoutSending) {
    vlutilities::InfoSettings settings;
    settings.info_server = "http://127.0.0.1:9";
    settings.timeout = 5s;
    EXPECT_EQ(run(settings, {1}), (std::vector<std::string>{no_connection}));
}

}  // namespace
