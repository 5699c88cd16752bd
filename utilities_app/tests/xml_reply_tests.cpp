/*
 * Feeds scripted server replies to an XMLDownloader and compares the events it reports to a
 * recording master with exact strings. A ScriptedTransport takes the place of the network: its
 * callback receives the posted body and returns the reply. Final expectations are read once the
 * downloader is idle or destroyed, because its destructor waits for running requests. GatedReplies
 * adds a semaphore per request, so a test can decide which reply arrives first.
 */
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch.h"
#include "utilities_app/tests/recording_master.h"
#include "utilities_app/xml_downloader.h"

namespace {

using namespace std::chrono_literals;
using velmora_test::RecordingMaster;
using velmora_test::reply;
using velmora_test::ScriptedTransport;

// A reply that parses but holds no element of the requested kind yields this event alone; a body
// that cannot be parsed yields no_connection first and then this one.
const std::string invalid = "failed: Failed due to invalid data from server";
const std::string no_connection = "failed: Failed to connect to server.";
// Shared by the pack and camera-list cases. The ids 1 to 4 come out as usa, europe, asia and
// australia, so id 1 is region index 0 in URLGroup.
const std::string server_list =
    R"(<Server><bucket server_id="1" domain="https://us.example/"/><bucket server_id="2" domain="https://eu.example/"/>)"
    R"(<bucket server_id="3" domain="https://as.example/"/><bucket server_id="4" domain="https://au.example/"/></Server>)";

// Polls every 5 ms for at most 1000 rounds, about 5 seconds. A timeout is not reported here; it is
// left to the expectations that follow the call.
void wait_idle(XMLDownloader const& d) {
    for (int i = 0; i < 1000 && !d.idle(); ++i) std::this_thread::sleep_for(5ms);
}

// One row of the reply table. The events are the full list the master must record, in order, so a
// surplus event fails the row too.
struct Case {
    const char* what;
    int mode;  // 0 profiles, 1 packs, 2 camera lists
    std::string reply;
    std::vector<std::string> events;
};

// Runs one request of `mode` answered with `body`; returns the master's events.
std::vector<std::string> run_one(int mode, std::string const& body) {
    // The master is created outside the inner scope so it can be read after the downloader is
    // gone. The lambda may hold body by reference because the downloader's destructor waits for
    // the request that uses it.
    auto master = std::make_shared<RecordingMaster>();
    {
        XMLDownloader d(std::make_shared<ScriptedTransport>([&](auto const&, auto const&) { return reply(body); }),
                        "https://info.example");
        if (mode == 0) d.getProfileXMLs(master, {42});
        else if (mode == 1) d.getPackXMLs(master, {42});
        else d.getXMLXML(master);
    }  // waits for the request
    return master->events();
}

TEST(DownloadInfoReplies, EachModeReadsOnlyItsOwnElements) {
    // A group element without a usable url still completes, as an empty pair of brackets, while a
    // reply without a group is invalid. A pack style is joined with the domains known when it is
    // read, which is why a style ahead of the server list gets no address. In the entity row, six
    // levels of sixteen references would unfold into 16^6, about 16.8 million, copies of the first
    // string, and the parser must give up instead.
    const Case cases[] = {
        {"profile: all four regions", 0,
         R"(<r><ProfilesVL><url server_id="1" url="https://u/p.zip"/><url server_id="2" url="https://e/p.zip"/>)"
         R"(<url server_id="3" url="https://a/p.zip"/><url server_id="4" url="https://o/p.zip"/></ProfilesVL></r>)",
         {"completed [usa=https://u/p.zip europe=https://e/p.zip asia=https://a/p.zip australia=https://o/p.zip]"}},
        {"profile: a VL and an RK group", 0,
         R"(<r><ProfilesVL><url server_id="1" url="https://u/vl.zip"/></ProfilesVL>)"
         R"(<ProfilesRK><url server_id="2" url="https://e/rk.zip"/></ProfilesRK></r>)",
         {"completed [usa=https://u/vl.zip] [europe=https://e/rk.zip]"}},
        {"profile: unknown or missing server_id and missing url count for nothing", 0,
         R"(<r><ProfilesVL><url server_id="5" url="https://x/p.zip"/><url url="https://y/p.zip"/>)"
         R"(<url server_id="2"/><url server_id="02" url="https://z/p.zip"/><url server_id="2" url="https://e/p.zip"/></ProfilesVL></r>)",
         {"completed [europe=https://e/p.zip]"}},
        {"profile: url outside a profile element is ignored", 0,
         R"(<r><url server_id="1" url="https://x/p.zip"/><ProfilesVL><url server_id="1" url="https://u/p.zip"/></ProfilesVL>)"
         R"(<url server_id="2" url="https://late/p.zip"/></r>)",
         {"completed [usa=https://u/p.zip]"}},
        {"profile: spaces become plus signs", 0,
         R"(<ProfilesVL><url server_id="1" url="https://u/My Camera v2.zip"/></ProfilesVL>)",
         {"completed [usa=https://u/My+Camera+v2.zip]"}},
        {"profile: names are case-sensitive; pack elements mean nothing here", 0,
         R"(<r><profilesvl><url server_id="1" url="https://u/p.zip"/></profilesvl>)" + server_list +
             R"(<PackVL><style base_path="x"/></PackVL></r>)",
         {invalid}},
        {"profile: an empty group still counts", 0, R"(<r><ProfilesVL/></r>)", {"completed []"}},
        {"pack: domains joined with base paths", 1,
         "<r>" + server_list + R"(<PackVL><style base_path="packs/Cam A.zip"/></PackVL><PackRK><style base_path="rk/b.zip"/></PackRK></r>)",
         {"completed [usa=https://us.example/packs/Cam+A.zip europe=https://eu.example/packs/Cam+A.zip "
          "asia=https://as.example/packs/Cam+A.zip australia=https://au.example/packs/Cam+A.zip] "
          "[usa=https://us.example/rk/b.zip europe=https://eu.example/rk/b.zip asia=https://as.example/rk/b.zip "
          "australia=https://au.example/rk/b.zip]"}},
        {"pack: a style before the server list has no address", 1,
         R"(<r><PackVL><style base_path="p.zip"/></PackVL>)" + server_list + "</r>",
         {"completed []"}},
        {"pack: style without base_path, bucket outside Server, bad server_id", 1,
         R"(<r><bucket server_id="1" domain="https://x/"/><Server><bucket server_id="9" domain="https://y/"/>)"
         R"(<bucket server_id="2" domain="https://eu.example/"/></Server><PackVL><style/><style base_path="q.zip"/></PackVL></r>)",
         {"completed [] [europe=https://eu.example/q.zip]"}},
        {"camera lists: sable and velmora entries", 2,
         "<r>" + server_list + R"(<xml_path><sable path="lists/rkCamList_v3.xml"/><velmora path="lists/vl list_v9.xml"/></xml_path>)"
         R"(<velmora path="outside.xml"/></r>)",
         {"completed [usa=https://us.example/lists/rkCamList_v3.xml europe=https://eu.example/lists/rkCamList_v3.xml "
          "asia=https://as.example/lists/rkCamList_v3.xml australia=https://au.example/lists/rkCamList_v3.xml] "
          "[usa=https://us.example/lists/vl+list_v9.xml europe=https://eu.example/lists/vl+list_v9.xml "
          "asia=https://as.example/lists/vl+list_v9.xml australia=https://au.example/lists/vl+list_v9.xml]"}},
        {"camera lists: profile elements mean nothing here", 2,
         R"(<r><ProfilesVL><url server_id="1" url="https://u/p.zip"/></ProfilesVL></r>)", {invalid}},
        {"empty but well-formed reply", 0, "<Reply/>", {invalid}},
        {"empty body", 0, "", {no_connection, invalid}},
        {"malformed reply", 1, "<r><Server><bucket server_id=\"1\"", {no_connection, invalid}},
        {"mismatched tags after a complete group", 0,
         R"(<r><ProfilesVL><url server_id="1" url="https://u/p.zip"/></ProfilesVL></x>)", {no_connection, invalid}},
        {"entity expansion bomb", 0,
         R"(<!DOCTYPE r [<!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">)"
         R"(<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">)"
         R"(<!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">)"
         R"(<!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;"><!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;">)"
         R"(]><r><ProfilesVL><url server_id="1" url="&g;"/></ProfilesVL></r>)",
         {no_connection, invalid}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run_one(c.mode, c.reply), c.events);
    }
}

// A real file is planted and named as an external entity, so a parser that opened it would put its
// text into the url or change the outcome. The process id in the file name keeps simultaneous runs
// apart.
TEST(DownloadInfoReplies, ExternalEntitiesAreNeverRead) {
    const std::filesystem::path secret =
        std::filesystem::temp_directory_path() / ("velmora-secret-" + std::to_string(::getpid()) + ".txt");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a request refers to it.
    std::ofstream(secret) << "SECRET-CONTENT";
    const std::string doctype = "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret.string() + "\">]>";
    // In an attribute value expat refuses the reference outright.
    EXPECT_EQ(run_one(0, doctype + R"(<r><ProfilesVL><url server_id="1" url="https://u/&x;"/></ProfilesVL></r>)"),
              (std::vector<std::string>{no_connection, invalid}));
    // In content it is skipped, unread.
    const auto events =
        run_one(0, doctype + R"(<r><ProfilesVL>&x;<url server_id="1" url="https://u/p.zip"/></ProfilesVL></r>)");
    EXPECT_EQ(events, std::vector<std::string>{"completed [usa=https://u/p.zip]"});
    std::filesystem::remove(secret);
}

// The replies hold no usable element, so the three runs end as invalid and the test can look at
// the requests themselves: address, body and parser mode.
TEST(DownloadInfoRequests, BodiesNameTheEventAndIdentifierAndGoToTheInfoEndpoint) {
    auto transport = std::make_shared<ScriptedTransport>([](auto const&, auto const&) { return reply("<r/>"); });
    auto master = std::make_shared<RecordingMaster>();
    {
        XMLDownloader d(transport, "https://info.example:8443");
        EXPECT_EQ(d.endpoint(), "https://info.example:8443/Activate/InfoVL");
        d.getProfileXMLs(master, {42});
        // Waiting before the next request keeps the recorded calls in a fixed order and lets the
        // mode be read while nothing is running.
        wait_idle(d);
        EXPECT_EQ(d.parserMode(), 0);
        // A negative identifier is sent with its sign, giving event_data=-7.
        d.getPackXMLs(master, {-7});
        wait_idle(d);
        EXPECT_EQ(d.parserMode(), 1);
        d.getXMLXML(master);
        wait_idle(d);
        EXPECT_EQ(d.parserMode(), 2);
    }
    EXPECT_EQ(transport->calls(),
              (std::vector<std::string>{"https://info.example:8443/Activate/InfoVL event_name=DOWNLOAD_PS&event_data=42",
                                        "https://info.example:8443/Activate/InfoVL event_name=PACK_DOWNLOAD&event_data=-7",
                                        "https://info.example:8443/Activate/InfoVL event_name=XML_DOWNLOAD"}));
    EXPECT_EQ(master->events(), (std::vector<std::string>{invalid, invalid, invalid}));
}

// Replies held back until the test releases them, in the order it chooses.
struct GatedReplies {
    // Both maps are keyed by the complete posted body, such as
    // event_name=DOWNLOAD_PS&event_data=12. They have no lock, so entries are added before the
    // downloader starts its requests.
    std::map<std::string, std::unique_ptr<velmora::platform::dispatch::semaphore>> gates;
    std::map<std::string, std::string> bodies;
    void add(std::string const& request, std::string body) {
        gates[request] = std::make_unique<velmora::platform::dispatch::semaphore>();
        bodies[request] = std::move(body);
    }
    // Blocks the transport's call until the gate for this body is signalled. After 10 seconds it
    // gives up with a default result, so a missing signal ends the wait rather than hanging the
    // test. A body that was never added makes at() throw.
    vlutilities::PostResult answer(std::string const& request) {
        if (!gates.at(request)->wait_for(10s)) return {};
        return reply(bodies.at(request));
    }
};

TEST(DownloadInfoRequests, GroupsOfSeveralRepliesAreHandedOverOnceInArrivalOrder) {
    // Declared ahead of the downloader's scope, since pending requests use the gates until the
    // downloader's destructor returns.
    GatedReplies replies;
    replies.add("event_name=DOWNLOAD_PS&event_data=12",
                R"(<ProfilesVL><url server_id="1" url="https://u/12.zip"/></ProfilesVL>)");
    replies.add("event_name=DOWNLOAD_PS&event_data=34",
                R"(<ProfilesVL><url server_id="1" url="https://u/34.zip"/></ProfilesVL>)");
    auto master = std::make_shared<RecordingMaster>();
    {
        XMLDownloader d(std::make_shared<ScriptedTransport>(
                            [&](auto const&, std::string const& body) { return replies.answer(body); }),
                        "https://info.example");
        d.getProfileXMLs(master, {12, 34});
        EXPECT_EQ(d.downloadsRemaining(), 2);
        replies.gates.at("event_name=DOWNLOAD_PS&event_data=34")->signal();
        // The reply for 34 must be counted before the one for 12 is released; otherwise the
        // arrival order checked at the end would be left to chance.
        for (int i = 0; i < 1000 && d.downloadsRemaining() > 1; ++i) std::this_thread::sleep_for(5ms);
        // One reply is in but one is outstanding, so its group is held back and nothing has been
        // reported.
        EXPECT_TRUE(master->events().empty());
        replies.gates.at("event_name=DOWNLOAD_PS&event_data=12")->signal();
    }
    EXPECT_EQ(master->events(), std::vector<std::string>{"completed [usa=https://u/34.zip] [usa=https://u/12.zip]"});
}

TEST(DownloadInfoRequests, AFailedReplyDoesNotStopTheRunAndALaterOneCompletesIt) {
    GatedReplies replies;
    replies.add("event_name=DOWNLOAD_PS&event_data=1", "<broken");
    replies.add("event_name=DOWNLOAD_PS&event_data=2",
                R"(<ProfilesRK><url server_id="3" url="https://a/2.zip"/></ProfilesRK>)");
    auto master = std::make_shared<RecordingMaster>();
    {
        XMLDownloader d(std::make_shared<ScriptedTransport>(
                            [&](auto const&, std::string const& body) { return replies.answer(body); }),
                        "https://info.example");
        d.getProfileXMLs(master, {1, 2});
        replies.gates.at("event_name=DOWNLOAD_PS&event_data=1")->signal();
        // A parse failure produces two events, so reaching two means the failure has been reported
        // while the other request is still gated.
        for (int i = 0; i < 1000 && master->events().size() < 2; ++i) std::this_thread::sleep_for(5ms);
        EXPECT_FALSE(d.idle());
        replies.gates.at("event_name=DOWNLOAD_PS&event_data=2")->signal();
    }
    // The failure is reported at once, and the run still completes with the group from the good
    // reply; server_id 3 fills the asia slot.
    EXPECT_EQ(master->events(), (std::vector<std::string>{no_connection, invalid, "completed [asia=https://a/2.zip]"}));
}

TEST(DownloadInfoRequests, LearntDomainsServeLaterRunsAndEachRunStartsAFreshList) {
    // The transport reads this by reference at request time, so it is changed only while the
    // downloader is idle. It is declared before the downloader and therefore outlives it.
    std::string next;
    auto master = std::make_shared<RecordingMaster>();
    XMLDownloader d(std::make_shared<ScriptedTransport>([&](auto const&, auto const&) { return reply(next); }),
                    "https://info.example");
    next = "<r>" + server_list + R"(<PackVL><style base_path="one.zip"/></PackVL></r>)";
    d.getPackXMLs(master, {1});
    wait_idle(d);
    next = R"(<r><PackVL><style base_path="two.zip"/></PackVL></r>)";
    d.getPackXMLs(master, {2});
    wait_idle(d);
    ASSERT_EQ(master->events().size(), 2u);
    // The path one.zip is absent, which shows that the group list was emptied between the runs
    // while the domains were kept.
    EXPECT_EQ(master->events()[1],
              "completed [usa=https://us.example/two.zip europe=https://eu.example/two.zip "
              "asia=https://as.example/two.zip australia=https://au.example/two.zip]");
}

}  // namespace
