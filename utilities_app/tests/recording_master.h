/*
 * Helpers that let a test drive download-info code without a network and compare the outcome as
 * plain text. ScriptedTransport logs each request, then answers it through the test's own
 * function, for which reply and profile_reply build successful results. RecordingMaster turns each
 * notification into one string, with describe spelling out the address groups. Both guard their
 * log with a mutex and hand out copies, so a test may read while other threads still add.
 */
#pragma once

// Test doubles for the download-info requests: a master that records what it
// is told, in order, and a transport that answers from a script.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "utilities_app/download_master.h"
#include "utilities_app/info_transport.h"
#include "utilities_app/url_group.h"

namespace velmora_test {

// "[usa=... europe=... asia=... australia=...]" with absent regions left out.
inline std::string describe(URLGroup const& g) {
    // Indexed by region number, so the order has to match URLGroup's numbering from 0 to 3.
    static const char* names[] = {"usa", "europe", "asia", "australia"};
    std::string out = "[";
    for (int r = 0; r < URLGroup::region_count; ++r) {
        if (!g.regionURL(r)) continue;
        // The size passes 1 once an entry follows the bracket, so a group with Europe alone starts
        // "[europe=" without a space, and an empty group gives "[]".
        if (out.size() > 1) out += ' ';
        out += std::string(names[r]) + "=" + *g.regionURL(r);
    }
    return out + "]";
}

class RecordingMaster final : public DownloadMaster {
public:
    void completedXMLRequest(std::vector<URLGroup> const& groups) override {
        std::string text = "completed";
        for (auto const& g : groups) text += " " + describe(g);
        add(text);
    }
    void downloadFailed(std::string const& message) override { add("failed: " + message); }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    void add(std::string text) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(text));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

class ScriptedTransport final : public vlutilities::InfoTransport {
public:
    using Script = std::function<vlutilities::PostResult(std::string const& url, std::string const& body)>;
    explicit ScriptedTransport(Script script) : script_(std::move(script)) {}

    vlutilities::PostResult post(std::string const& url, std::string const& body) noexcept override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(url + " " + body);
        }
        // Runs after the lock is released, so a script may call calls() itself. Concurrent posts
        // can run it at the same time, and an exception from it ends the program because post is
        // noexcept.
        return script_(url, body);
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    Script script_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A profile reply with the USA and Europe addresses of "<id>.zip".
inline std::string profile_reply(std::string const& id) {
    return R"(<?xml version="1.0"?><Reply><ProfilesVL><url server_id="1" url="https://us.example/)" + id +
           R"(.zip"/><url server_id="2" url="https://eu.example/)" + id + R"(.zip"/></ProfilesVL></Reply>)";
}

inline vlutilities::PostResult reply(std::string body) {
    vlutilities::PostResult r;
    r.transferred = true;
    r.status = 200;
    r.body = std::move(body);
    return r;
}

}  // namespace velmora_test
