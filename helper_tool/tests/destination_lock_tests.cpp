#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helper_tool/destination_lock.h"

namespace {

using namespace std::chrono_literals;
using heron::destination_lock;

// Waits until `count` moves wait for `destination`, looked at every
// millisecond, for at most 10 s; whether exactly that many wait then.
bool waiters_reach(const std::string& destination, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (destination_lock::waiting(destination) < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return destination_lock::waiting(destination) == count;
}

// The order the waiters were served in, shared with their threads, which may
// outlive the test when a release never wakes them.
struct served_order {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> order;
};

// Moves into one destination are served in the order they asked: a waiter
// is served before every move that asked after it, however many there are,
// and a move into another destination does not wait at all. Every wait is
// bounded: a release that wakes the wrong waiter, or none, fails in seconds
// naming the waiter never served.
TEST(DestinationLock, WaitersAreServedInTheOrderTheyAsked) {
    const std::string destination = "/VLProfiles/CamA";
    constexpr int waiters = 12;
    const auto served = std::make_shared<served_order>();
    std::vector<std::thread> threads;
    std::optional<destination_lock> first(std::in_place, destination);
    for (int i = 0; i < waiters; ++i) {
        threads.emplace_back([served, destination, i] {
            const destination_lock held(destination);
            std::lock_guard lock(served->mutex);
            served->order.push_back(i);
            served->changed.notify_all();
        });
        if (!waiters_reach(destination, static_cast<std::size_t>(i) + 1)) {
            ADD_FAILURE() << "waiter " << i << " is not waiting within 10 s (" << destination_lock::waiting(destination)
                          << " waiting)";
            break;
        }
    }
    {
        const destination_lock elsewhere("/VLProfiles/CamB");
        EXPECT_EQ(destination_lock::waiting("/VLProfiles/CamB"), 0u);
    }
    first.reset();

    std::vector<int> order;
    {
        std::unique_lock lock(served->mutex);
        served->changed.wait_for(lock, 10s, [&] { return served->order.size() == threads.size(); });
        order = served->order;
    }
    if (order.size() != threads.size()) {
        std::ostringstream never;
        for (int i = 0; i < static_cast<int>(threads.size()); ++i)
            if (std::find(order.begin(), order.end(), i) == order.end()) never << " " << i;
        std::ostringstream seen;
        for (int i : order) seen << " " << i;
        ADD_FAILURE() << "within 10 s of the release, waiter(s)" << never.str() << " were never woken (served:" << seen.str()
                      << ")";
        // Each lock taken and released elsewhere wakes waiters again, so the
        // stuck ones may still end; any left are let go with their shared
        // state.
        const auto all_served = [&] {
            std::lock_guard lock(served->mutex);
            return served->order.size() == threads.size();
        };
        const auto give_up = std::chrono::steady_clock::now() + 1s;
        while (!all_served() && std::chrono::steady_clock::now() < give_up) {
            const destination_lock elsewhere("/VLProfiles/CamC");
            std::this_thread::sleep_for(1ms);
        }
        for (std::thread& t : threads) t.detach();
        return;
    }
    for (std::thread& t : threads) t.join();
    std::vector<int> asked;
    for (int i = 0; i < waiters; ++i) asked.push_back(i);
    EXPECT_EQ(order, asked);
    EXPECT_EQ(destination_lock::waiting(destination), 0u);
}

} // namespace
