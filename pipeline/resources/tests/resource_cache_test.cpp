/*
 * Checks the cache sweep and the key strings on their own, without a resource manager or a lock.
 * The sweep tests fill a map with entries, set the lease count and last-used time by hand or
 * through return_lease, move a manual clock and call sweep_cache with a key filter and a flag:
 * true erases by idle time, false erases regardless of it. What stays in the map, and in several
 * tests the count of live values, shows what went. The key tests compare whole strings, so a
 * changed prefix, separator or number format fails here.
 */
#include "pipeline/resources/resource.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "pipeline/resources/resource_keys.h"

namespace {

using namespace VelmoraCore;

// One second in nanoseconds, the unit of the clock and of last_used. The 64-bit type matters: 3600
// * second is 3.6e12, far beyond 32 bits.
constexpr std::int64_t second = 1'000'000'000;

// Counts how many values are alive, so a test sees what erasing destroys.
struct Tracked {
    explicit Tracked(int* alive) : alive_(alive) { ++*alive_; }
    // The source gives up its pointer, so a value that moves from a temporary into the map is
    // still counted once: 1 after construction, 1 after the move, 1 after the temporary dies.
    Tracked(Tracked&& other) noexcept : alive_(other.alive_) { other.alive_ = nullptr; }
    ~Tracked() {
        // Null after a move, when the new owner does the counting down.
        if (alive_) --*alive_;
    }
    // Not owned. Each test declares its counter before the cache, so the counter outlives the
    // entries that write to it.
    int* alive_;
};

using Cache = std::unordered_map<std::string, Resource<Tracked>>;

// The clock step after the lease is returned, and whether the sweep must then erase the entry.
struct ExpiryCase {
    std::int64_t idle_ns;
    bool erased;
};

TEST(ExpiringSweep, ErasesAnUnleasedEntryOnceItsWholeIdleSecondsExceedOne) {
    // Idle time counts in whole seconds and must be greater than the one
    // second timeout: the entry goes from 2 s of idleness on.
    const ExpiryCase cases[] = {
        {0, false},
        {1 * second, false},
        {1 * second + second / 2, false},
        {2 * second - 1, false},
        {2 * second, true},
        {2 * second + second / 2, true},
        {3600 * second, true},
        {-5 * second, false}, // a lease returned "after" now is not idle
    };
    for (const auto& c : cases) {
        int alive = 0;
        // Starting at 1000 s leaves room for the negative case, which turns the clock back to 995
        // s.
        ManualResourceClock clock(1000 * second);
        Cache cache;
        auto& entry = cache.try_emplace("GPU_ID_555_X", Tracked(&alive)).first->second;
        // Plays the part of a lease taken earlier, so that return_lease brings the count back to 0
        // and stamps the time.
        entry.ref_count = 1;
        return_lease(entry, clock);
        EXPECT_EQ(entry.last_used, 1000 * second);
        clock.advance(c.idle_ns);
        // The filter accepts every key, which leaves idle time and lease count to decide.
        sweep_cache(cache, [](const std::string&) { return true; }, true, clock);
        EXPECT_EQ(cache.empty(), c.erased) << "idle " << c.idle_ns << " ns";
        EXPECT_EQ(alive, c.erased ? 0 : 1) << "idle " << c.idle_ns << " ns";
    }
}

// With a timeout of 5, idleness of 6 s less 1 ns counts as 5 whole seconds and is not greater than
// 5, so the entry stays. One nanosecond more makes it 6 and the entry goes.
TEST(ExpiringSweep, HonoursALongerTimeoutOfTheEntry) {
    int alive = 0;
    ManualResourceClock clock(100 * second);
    Cache cache;
    auto& entry = cache.try_emplace("k", Tracked(&alive)).first->second;
    entry.expiry_seconds = 5;
    entry.last_used = clock.now();
    clock.advance(6 * second - 1);
    sweep_cache(cache, [](const std::string&) { return true; }, true, clock);
    EXPECT_EQ(cache.size(), 1u);
    clock.advance(1);
    sweep_cache(cache, [](const std::string&) { return true; }, true, clock);
    EXPECT_TRUE(cache.empty());
}

// An entry that was never leased keeps last_used at 0, so its idle time is the whole clock
// reading, here 50 s against a timeout of 1 s. Whoever needs a newly added entry must therefore
// lease it before a sweep can run.
TEST(ExpiringSweep, ErasesAnEntryWhoseLeaseWasNeverReturnedAtTheFirstSweep) {
    int alive = 0;
    ManualResourceClock clock(50 * second); // far from the clock's epoch
    Cache cache;
    cache.try_emplace("k", Tracked(&alive));
    EXPECT_EQ(cache.at("k").last_used, 0);
    EXPECT_EQ(cache.at("k").ref_count, 0);
    EXPECT_EQ(cache.at("k").expiry_seconds, 1);
    sweep_cache(cache, [](const std::string&) { return true; }, true, clock);
    EXPECT_TRUE(cache.empty());
    EXPECT_EQ(alive, 0);
}

// The entry has last_used 0 and so looks 10,000 s idle, yet one open lease outweighs that in both
// modes. Erasing it would leave the holder with a dangling reference.
TEST(Sweeps, NeverEraseALeasedEntry) {
    for (bool expire : {true, false}) {
        int alive = 0;
        ManualResourceClock clock(10'000 * second);
        Cache cache;
        cache.try_emplace("k", Tracked(&alive)).first->second.ref_count = 1;
        sweep_cache(cache, [](const std::string&) { return true; }, expire, clock);
        EXPECT_EQ(cache.size(), 1u) << "expire " << expire;
        EXPECT_EQ(alive, 1);
    }
}

// Entry "a" was returned at the current time, "b" has two leases and "c" was never leased. Only
// "b" may remain, since this mode looks at the lease count and not at the time.
TEST(ReleasingSweep, ErasesEveryUnleasedEntryAtOnceWhateverItsIdleTime) {
    int alive = 0;
    ManualResourceClock clock(10 * second);
    Cache cache;
    auto& fresh = cache.try_emplace("a", Tracked(&alive)).first->second;
    fresh.ref_count = 1;
    return_lease(fresh, clock); // returned just now
    cache.try_emplace("b", Tracked(&alive)).first->second.ref_count = 2;
    cache.try_emplace("c", Tracked(&alive));
    sweep_cache(cache, [](const std::string&) { return true; }, false, clock);
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.count("b"), 1u);
    EXPECT_EQ(alive, 1);
}

// The underscore that ends the prefix keeps the indices apart: "GPU_ID_1_" does not match
// "GPU_ID_12_CS_24", whereas "GPU_ID_1" would.
TEST(Sweeps, TouchOnlyTheKeysOfTheSweptGpuIndex) {
    struct Case {
        std::uint64_t swept;
        std::uint64_t other;
    };
    // Neither index's prefix is a prefix of the other's keys.
    for (Case c : {Case{1, 12}, Case{5, 555}, Case{12, 1}, Case{555, 5}}) {
        int alive = 0;
        ManualResourceClock clock(100 * second);
        Cache cache;
        const std::string swept = resource_keys::colorscience_model(resource_keys::gpu_key(c.swept), 24);
        const std::string other = resource_keys::colorscience_model(resource_keys::gpu_key(c.other), 24);
        cache.try_emplace(swept, Tracked(&alive));
        cache.try_emplace(other, Tracked(&alive));
        const std::string prefix = resource_keys::gpu_prefix(c.swept);
        sweep_cache(cache, [&](const std::string& key) { return key.starts_with(prefix); }, false, clock);
        EXPECT_EQ(cache.count(swept), 0u) << c.swept;
        EXPECT_EQ(cache.count(other), 1u) << c.other;
    }
}

TEST(ResourceKeys, AreFormedAsTheLoadersExpect) {
    const std::string gpu = resource_keys::gpu_key(555);
    EXPECT_EQ(gpu, "GPU_ID_555");
    EXPECT_EQ(resource_keys::gpu_prefix(5), "GPU_ID_5_");
    // The largest 64-bit index must print as an unsigned number, not as -1.
    EXPECT_EQ(resource_keys::gpu_key(18446744073709551615ull), "GPU_ID_18446744073709551615");
    EXPECT_EQ(resource_keys::colorscience_model(gpu, 24), "GPU_ID_555_CS_24");
    EXPECT_EQ(resource_keys::colorscience_model(gpu, -3), "GPU_ID_555_CS_-3");
    EXPECT_EQ(resource_keys::chromatic_adaptation_matrix(gpu, 12, 0, 3), "GPU_ID_555_CA_12_0_3");
    EXPECT_EQ(resource_keys::chromatic_adaptation_matrix(gpu, 15, -2500, -40), "GPU_ID_555_CA_15_-2500_-40");
    EXPECT_EQ(resource_keys::camera_match_texture(gpu, 7, 7), "GPU_ID_555_VL_7_7");
    EXPECT_EQ(resource_keys::camera_match_texture(gpu, 7, 30), "GPU_ID_555_VL_7_30");
    EXPECT_EQ(resource_keys::watermark_texture(gpu, "PROF", 1440), "GPU_ID_555_WM_PROF_1440");
    EXPECT_EQ(resource_keys::view_lut_texture(gpu, 4000000000u), "GPU_ID_555_VIEW_4000000000");
    EXPECT_EQ(resource_keys::histogram_buffer(resource_keys::gpu_key(3), 480, 270), "GPU_ID_3_HIST_480_270");
}

// Fixed six-decimal text rounds the floats, so 3.1415927 becomes 3.141593. Negative zero keeps its
// sign, so 0.0 and -0.0 give different keys although they compare equal.
TEST(ResourceKeys, WheelValuesPrintWithSixDecimals) {
    const std::array<math::vector2<float>, 3> wheels = {
        math::vector2<float>{0.25f, -1.5707963f}, math::vector2<float>{0.0f, -0.0f},
        math::vector2<float>{1.0f, 3.1415927f}};
    EXPECT_EQ(resource_keys::wheels_data(555, wheels),
              "GPU_ID_555_WHEELS_0.250000_-1.570796_0.000000_-0.000000_1.000000_3.141593");
    // Values that print alike share one key.
    auto nearly = wheels;
    // 0.2500001 rounds to 0.250000, the text that 0.25 gives, so both settings would find the same
    // cache entry.
    nearly[0].x = 0.2500001f;
    EXPECT_EQ(resource_keys::wheels_data(555, nearly), resource_keys::wheels_data(555, wheels));
}

// The key builders take this local type, so they ask no more of a curve than a to_string method.
struct FakeCurve {
    std::string text;
    std::string to_string() const { return text; }
};

TEST(ResourceKeys, CurveKeysJoinTheCurveTextsInOrder) {
    const std::string gpu = resource_keys::gpu_key(42);
    // The empty third text still gets its separator, hence the double underscore in "L_R__B".
    // Dropping it would let curves in different positions produce the same key.
    std::array<FakeCurve, 4> rgb = {FakeCurve{"L"}, FakeCurve{"R"}, FakeCurve{""}, FakeCurve{"B"}};
    EXPECT_EQ(resource_keys::yrgb_texture(gpu, rgb), "GPU_ID_42_YRGB_L_R__B");
    std::array<FakeCurve, 3> hsl = {FakeCurve{"h"}, FakeCurve{"s"}, FakeCurve{"l"}};
    EXPECT_EQ(resource_keys::hsl_texture(gpu, hsl), "GPU_ID_42_HSL_h_s_l");
}

} // namespace
