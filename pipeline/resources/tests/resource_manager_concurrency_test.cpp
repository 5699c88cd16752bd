/*
 * Runs one resource manager from six threads at once: four render loops, one loop that requests
 * packs and one that moves the clock. Worker threads only count failures in an atomic, and the
 * main thread checks that count after joining them. It then verifies that no entry still has a
 * lease and that releasing each index empties both caches used here.
 */
#include "pipeline/resources/resource_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/resources/resource_keys.h"
#include "pipeline/resources/tests/test_support.h"
#include "pipeline/resources/tests/resource_manager_access.h"

namespace {

using namespace VelmoraCore;
using velmora_test::profile;
using velmora_test::ScopedEnv;
using velmora_test::write_pack;

constexpr std::int64_t second = 1'000'000'000;

// Render threads load and lease under the mutex, read their leased values
// without it and sweep their own GPU index afterwards, while an interface
// thread requests packs, an export sweeps its index and the clock runs. Every
// leased value must stay intact, and every lease must come back.
TEST(ResourceManagerConcurrency, RendersRequestsAndSweepsRunTogetherAndReturnEveryLease) {
    velmora_test::ScratchRoot root;
    ScopedEnv root_env("VELMORA_ROOT", root.path().string());
    ScopedEnv sandbox_env("APP_SANDBOX_CONTAINER_ID", std::nullopt);
    const char* models[] = {"Camera Two", "Camera Three", "Camera Four"};
    for (int i = 0; i < 3; ++i) write_pack(root.system_profiles(), "pack" + std::to_string(i + 2), models[i]);

    ManualResourceClock clock(1000 * second);
    ResourceManager manager(clock);
    std::atomic<int> failures{0};
    constexpr int iterations = 300;
    const std::uint64_t indices[] = {555, 5, 1, 12};

    auto render = [&](std::uint64_t gpu_index, int seed) {
        const std::string gpu = resource_keys::gpu_key(gpu_index);
        for (int n = 0; n < iterations; ++n) {
            // Cycles through packs 2 to 4, offset by the thread's seed, so the threads share packs
            // but seldom in step. With n = 0 and seed 3 this is pack 2, whose model is models[0].
            const int pack = 2 + (n + seed) % 3;
            {
                // Must be declared outside the locked block. Its destructor locks the same
                // non-recursive mutex to return the leases, so the lock has to be gone by then.
                ScopedResourceStore store(manager_mutex(manager), manager.clock());
                {
                    std::lock_guard<std::mutex> lock(manager_mutex(manager));
                    auto entry = manager.load_camera_pack(profile(pack, "pack" + std::to_string(pack)));
                    if (!entry) {
                        ++failures;
                        continue;
                    }
                    store.lease(ResourceType::source_camera_pack, entry->get());
                    // Five keys per index make the loop meet entries again as well as add ones
                    // that a sweep has erased.
                    const std::string key = gpu + "_YRGB_" + std::to_string(n % 5);
                    store.lease(ResourceType::yrgb_texture,
                                manager_caches(manager).luts_1d.try_emplace(key, Lut1dHolder{}).first->second);
                }
                // No lock is needed here: the lease keeps sweeps away from the entry, and
                // inserting or erasing other entries does not move it.
                const auto& leased = store.camera_packs.at(ResourceType::source_camera_pack).get();
                if (leased.value.model() != models[pack - 2]) ++failures;
                // A holder made with empty braces sits at its first alternative, index 0.
                if (store.luts_1d.at(ResourceType::yrgb_texture).get().value.index() != 0) ++failures;
            }
            manager.expire_resources(gpu_index);
        }
    };
    auto interface = [&] {
        for (int n = 0; n < iterations; ++n) {
            const int pack = 2 + n % 3;
            auto lease = manager.get_camera_pack(profile(pack, "pack" + std::to_string(pack)));
            if (!lease || lease->pack().model() != models[pack - 2]) ++failures;
            // No LUT key here has index 42, but unleased camera packs are dropped whatever the
            // index, so this competes with the renders for them.
            if (n % 7 == 0) manager.release_resources(42);
        }
    };
    std::atomic<bool> running{true};
    auto ticking = [&] {
        while (running.load()) {
            clock.advance(second / 3);
            std::this_thread::yield();
        }
    };

    std::thread clock_thread(ticking);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(render, indices[i], i);
    threads.emplace_back(interface);
    // The workers are joined first so that time keeps moving while they run. The clock loop ends
    // only once running is false, so joining it earlier would hang.
    for (auto& t : threads) t.join();
    running = false;
    clock_thread.join();

    EXPECT_EQ(failures.load(), 0);
    // All threads have ended, so the caches can be read without the mutex.
    for (const auto& [id, entry] : manager_caches(manager).camera_packs) EXPECT_EQ(entry.ref_count, 0) << id;
    for (const auto& [key, entry] : manager_caches(manager).luts_1d) EXPECT_EQ(entry.ref_count, 0) << key;
    // LUT entries go only with their own index, so each of the four has to be released.
    for (std::uint64_t index : indices) manager.release_resources(index);
    EXPECT_TRUE(manager_caches(manager).camera_packs.empty());
    EXPECT_TRUE(manager_caches(manager).luts_1d.empty());
}

} // namespace
