#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "helper_tool/service.h"

namespace {

using heron::connection_slot;
using heron::connection_to_close;

// A connection of `uid` last heard `second` seconds into the test; `in_hand`
// when its request is being carried out.
connection_slot slot(uid_t uid, int second, bool in_hand = false) {
    return connection_slot{uid, std::chrono::steady_clock::time_point{} + std::chrono::seconds(second), in_hand};
}

// Which connection makes room at the cap for a client whose user would then
// hold `holding`: the user holding the most gives up its longest-idle
// connection; one whose request is being carried out stays; users holding
// no more than the newcomer's would keep theirs.
TEST(ConnectionToClose, TheUserHoldingTheMostGivesUpItsLongestIdleConnectionNotOneInHand) {
    constexpr uid_t a = 54400, b = 54401, c = 54402;
    const struct {
        const char* name;
        std::vector<connection_slot> slots;
        std::size_t holding;
        std::optional<std::size_t> expected;
    } cases[] = {
        {"the user holding the most, not the longest-idle connection of all",
         {slot(a, 0), slot(a, 1), slot(a, 2), slot(b, 3), slot(b, 4), slot(b, 5), slot(b, 6), slot(c, 7)}, 1, 3},
        {"its longest-idle connection, whatever the order held",
         {slot(b, 9), slot(a, 0), slot(b, 5), slot(b, 2), slot(b, 7), slot(a, 1)}, 1, 3},
        {"between users holding as many, the longest-idle of theirs",
         {slot(a, 0), slot(b, 8), slot(b, 3), slot(b, 6), slot(c, 5), slot(c, 2), slot(c, 9)}, 1, 5},
        {"a connection in hand stays; the next-longest-idle goes",
         {slot(a, 0), slot(b, 1, true), slot(b, 4), slot(b, 2), slot(b, 6)}, 1, 3},
        {"a user whose every connection is in hand gives none; the next holding more does",
         {slot(a, 5), slot(a, 4), slot(b, 1, true), slot(b, 2, true), slot(b, 3, true)}, 1, 1},
        {"a user holding as many as the newcomer's would keeps them", {slot(a, 0), slot(a, 1), slot(b, 2)}, 2, std::nullopt},
        {"one past: a user holding one more gives one up", {slot(a, 0), slot(a, 1), slot(a, 2), slot(b, 3)}, 2, 0},
        {"users each holding three, one of them opening a fourth: none may go",
         {slot(a, 0), slot(a, 1), slot(a, 2), slot(b, 3), slot(b, 4), slot(b, 5)}, 4, std::nullopt},
        {"every connection in hand: none may go", {slot(a, 0, true), slot(a, 1, true), slot(b, 2, true)}, 1, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(connection_to_close(c.slots, c.holding), c.expected) << c.name;
}

} // namespace
