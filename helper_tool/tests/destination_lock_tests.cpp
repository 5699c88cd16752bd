#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helper_tool/destination_lock.h"

namespace {

using namespace std::chrono_literals;
using heron::destination_lock;

// Waits up to five seconds until `count` moves wait for `destination`.
bool waiters_reach(const std::string& destination, std::size_t count) {
    for (int i = 0; i < 500 && destination_lock::waiting(destination) < count; ++i) std::this_thread::sleep_for(10ms);
    return destination_lock::waiting(destination) == count;
}

// Moves into one destination are served in the order they asked: a waiter
// is served before every move that asked after it, however many there are,
// and a move into another destination does not wait at all.
TEST(DestinationLock, WaitersAreServedInTheOrderTheyAsked) {
    const std::string destination = "/VLProfiles/CamA";
    constexpr int waiters = 12;
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::thread> threads;
    {
        std::optional<destination_lock> first(std::in_place, destination);
        for (int i = 0; i < waiters; ++i) {
            threads.emplace_back([&, i] {
                const destination_lock held(destination);
                std::lock_guard lock(order_mutex);
                order.push_back(i);
            });
            ASSERT_TRUE(waiters_reach(destination, static_cast<std::size_t>(i) + 1)) << "waiter " << i << " is waiting";
        }
        {
            const destination_lock elsewhere("/VLProfiles/CamB");
            EXPECT_EQ(destination_lock::waiting("/VLProfiles/CamB"), 0u);
        }
        first.reset();
        for (std::thread& t : threads) t.join();
    }
    std::vector<int> asked;
    for (int i = 0; i < waiters; ++i) asked.push_back(i);
    EXPECT_EQ(order, asked);
    EXPECT_EQ(destination_lock::waiting(destination), 0u);
}

} // namespace
