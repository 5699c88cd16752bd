/*
 * Exercises the resource manager against pack files in a scratch folder, with a manual clock and
 * controlled environment variables. Packs are asked for in two ways: load_camera_pack is called
 * with the manager's mutex held and gives a bare cache entry, while get_camera_pack is called
 * without it and gives a lease that returns itself. The tests follow a pack from file to cache,
 * through lease and return, to the sweep that drops it, and cover the failure paths inside and
 * outside the sandbox. Other caches are seeded directly to show which entries a sweep of one GPU
 * index may touch.
 */
#include "pipeline/resources/resource_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include "logging/debug_log.h"
#include "pipeline/resources/resource_keys.h"
#include "pipeline/resources/tests/test_support.h"
#include "pipeline/resources/tests/resource_manager_access.h"

namespace {

using namespace VelmoraCore;
using velmora_test::profile;
using velmora_test::ScopedEnv;
using velmora_test::write_pack;

constexpr std::int64_t second = 1'000'000'000;

// Gives each test a new manager over its own folder tree. The clock starts at 1000 s, so an entry
// whose last_used is still 0 already counts as long idle.
class ResourceManagerTest : public ::testing::Test {
protected:
    explicit ResourceManagerTest(bool sandboxed = false)
        : root_env_("VELMORA_ROOT", root_.path().string()),
          home_env_("HOME", std::string("/home/tester")),
          sandbox_env_("APP_SANDBOX_CONTAINER_ID",
                       sandboxed ? std::optional<std::string>("test") : std::nullopt),
          clock_(1000 * second),
          manager_(std::make_unique<ResourceManager>(clock_)) {}

    // Tries the lock and gives it straight back, to show that a call which threw or returned left
    // nothing locked. The calling thread must not hold the mutex itself, because try_lock is
    // undefined in that case.
    bool mutex_is_free() {
        if (!manager_mutex(*manager_).try_lock()) return false;
        manager_mutex(*manager_).unlock();
        return true;
    }

    // The order of these members matters. They are built from top to bottom, so the folder exists
    // before its path goes into the environment, and the variables and clock are ready before the
    // manager is made. Destruction runs the other way, so the manager goes before the clock it
    // reads.
    velmora_test::ScratchRoot root_;
    ScopedEnv root_env_;
    ScopedEnv home_env_;
    ScopedEnv sandbox_env_;
    ManualResourceClock clock_;
    std::unique_ptr<ResourceManager> manager_;
};

// The same fixture with the sandbox variable set, which makes the manager use a second profiles
// folder.
class SandboxedResourceManagerTest : public ResourceManagerTest {
protected:
    SandboxedResourceManagerTest() : ResourceManagerTest(true) {}
};

TEST_F(ResourceManagerTest, FoldersLieUnderTheFixedPathRoot) {
    EXPECT_EQ(manager_->profiles_folder, root_.system_profiles());
    EXPECT_FALSE(manager_->sandboxed);
    EXPECT_TRUE(manager_->sandbox_profiles_folder.empty());
}

// The expected path lies in the scratch tree, so the path root applies to the home folder too and
// the tests stay out of a real one.
TEST_F(SandboxedResourceManagerTest, SandboxFolderIsTheHomeFolderCopy) {
    EXPECT_TRUE(manager_->sandboxed);
    EXPECT_EQ(manager_->sandbox_profiles_folder, root_.home_profiles());
}

// Ids 0 and 1 mean no camera. A valid pack is put in place for them, so an empty result shows that
// the id alone decides, and get_camera_pack answers with nothing instead of throwing.
TEST_F(ResourceManagerTest, ProfilesWithoutCameraYieldNothingAndLeaveTheCacheAlone) {
    write_pack(root_.system_profiles(), "none", "should not be read");
    for (std::uint32_t id : {0u, 1u}) {
        std::lock_guard<std::mutex> lock(manager_mutex(*manager_));
        EXPECT_FALSE(manager_->load_camera_pack(profile(id, "none")).has_value());
    }
    for (std::uint32_t id : {0u, 1u}) EXPECT_FALSE(manager_->get_camera_pack(profile(id, "none")).has_value());
    EXPECT_TRUE(manager_caches(*manager_).camera_packs.empty());
}

// The file is deleted between the loads, so the second one can succeed only from the cache. Equal
// addresses show that it is the same entry and not an equal copy.
TEST_F(ResourceManagerTest, CachedPackIsReturnedWithoutReadingTheFileAgain) {
    write_pack(root_.system_profiles(), "alpha", "Alpha One");
    Resource<camerapack::pack>* first = nullptr;
    {
        std::lock_guard<std::mutex> lock(manager_mutex(*manager_));
        auto entry = manager_->load_camera_pack(profile(24, "alpha"));
        ASSERT_TRUE(entry.has_value());
        first = &entry->get();
        EXPECT_EQ(first->value.model(), "Alpha One");
        // Loading does not take a lease or stamp a time. Until somebody leases the entry, the next
        // sweep may erase it, which would leave this pointer dangling.
        EXPECT_EQ(first->ref_count, 0);
        EXPECT_EQ(first->last_used, 0);
        EXPECT_EQ(first->expiry_seconds, 1);
    }
    std::filesystem::remove_all(root_.system_profiles() / "alpha");
    {
        std::lock_guard<std::mutex> lock(manager_mutex(*manager_));
        auto again = manager_->load_camera_pack(profile(24, "alpha"));
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(&again->get(), first);
    }
    auto lease = manager_->get_camera_pack(profile(24, "alpha"));
    ASSERT_TRUE(lease.has_value());
    // The lease refers to the cached value itself, so a caller reads the pack in place.
    EXPECT_EQ(&lease->pack(), &first->value);
    EXPECT_EQ(manager_caches(*manager_).camera_packs.size(), 1u);
}

// Outside the sandbox there is one folder to try. When that read fails, load_camera_pack returns
// nothing, and get_camera_pack turns this into a runtime_error with one text for both a missing
// and a damaged file.
TEST_F(ResourceManagerTest, UnreadablePackOutsideSandboxGivesNothingOrTheFixedError) {
    write_pack(root_.system_profiles(), "damaged", "Damaged", /*good_checksum=*/false);
    for (const char* name : {"missing", "damaged"}) {
        {
            std::lock_guard<std::mutex> lock(manager_mutex(*manager_));
            EXPECT_FALSE(manager_->load_camera_pack(profile(30, name)).has_value()) << name;
        }
        try {
            manager_->get_camera_pack(profile(30, name));
            ADD_FAILURE() << "no exception for " << name;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to load camera pack.");
        }
        // A failed read must not leave an entry behind, or later requests would find it and skip
        // the file.
        EXPECT_TRUE(manager_caches(*manager_).camera_packs.empty());
        EXPECT_TRUE(mutex_is_free());
    }
}

// The debug log's file for one test: every line written while it lives.
class CapturedLog {
public:
    CapturedLog() : file_(dir_.path() / "debug.log") { debuglogging::set_output_filename(file_.string()); }
    // Opens the file anew on each call, so it sees whatever has been written by then. Binary mode
    // keeps line ends as they are for the exact comparisons.
    std::string text() const {
        std::ifstream in(file_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    // Declared before file_, whose path is built from it.
    scratch_dir dir_{"velmora-log"};
    std::filesystem::path file_;
};

// The caller sees the general message, and the log gets the path, the profile id and the reader's
// own text. Comparing the whole log also shows that each failure writes exactly one line.
TEST_F(ResourceManagerTest, CauseOfAFailedReadReachesTheLogWhileTheCallerKeepsItsMessage) {
    write_pack(root_.system_profiles(), "damaged", "Damaged", /*good_checksum=*/false);
    const std::filesystem::path folder = root_.system_profiles();
    struct failure {
        const char* pack;
        std::string cause;
    };
    for (const failure& f : {failure{"missing", "Failed to load file. Path not found."},
                             failure{"damaged", "Checksum does not match the original file."}}) {
        const CapturedLog log;
        // The inner handler checks the message and throws again, because EXPECT_THROW looks only
        // at the type.
        EXPECT_THROW(
            {
                try {
                    manager_->get_camera_pack(profile(30, f.pack));
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "Failed to load camera pack.");
                    throw;
                }
            },
            std::runtime_error);
        // Packs lie at folder/name/name.pack, for example missing/missing.pack.
        const std::string file = (folder / f.pack / (std::string(f.pack) + ".pack")).string();
        EXPECT_EQ(log.text(), "[ERR] ResourceManager: Failed to load camera pack \"" + file + "\" of profile 30: " +
                                  f.cause + "\n");
    }
}

TEST_F(ResourceManagerTest, RefusedPackPathsAreLoggedEscapedOnOneLine) {
    const CapturedLog log;
    Profile p = profile(41, "x");
    // The length is given because the text has a zero byte inside. Without it the string would end
    // after "forged", at 34 characters instead of 40.
    p.pack_path = std::string("../x\n[ERR] ResourceManager: forged\0.pack", 40);
    {
        std::lock_guard<std::mutex> lock(manager_mutex(*manager_));
        EXPECT_FALSE(manager_->load_camera_pack(p).has_value());
    }
    // The line break appears as \x0a and the zero byte as \x00. A path therefore cannot start a
    // log line of its own, and the text that looks like an entry stays inside the quotes.
    EXPECT_EQ(log.text(),
              "[ERR] ResourceManager: Camera pack path of profile 41 refused: "
              "\"../x\\x0a[ERR] ResourceManager: forged\\x00.pack\"\n");
}

TEST_F(ResourceManagerTest, PackPathsThatLeaveTheProfilesFolderAreNotRead) {
    // Valid packs placed where a hostile path would reach them.
    write_pack(root_.path(), "outside", "Outside");
    const std::string absolute = (root_.path() / "outside/outside.pack").string();
    // Three ways to miss the folder: climbing out with "..", an absolute path, which replaces the
    // folder when the two are joined with the path operator, and an empty path.
    for (const std::string& path : {std::string("../../../../outside/outside.pack"), absolute, std::string()}) {
        Profile p = profile(40, "outside");
        p.pack_path = path;
        std::lock_guard<std::mutex> lock(manager_mutex(*manager_));
        EXPECT_FALSE(manager_->load_camera_pack(p).has_value()) << path;
    }
    EXPECT_TRUE(manager_caches(*manager_).camera_packs.empty());
}

// The system folder has no such pack, so the manager goes on to the home folder. Deleting that
// copy afterwards shows that the result was cached under the profile id, just like a pack from the
// system folder.
TEST_F(SandboxedResourceManagerTest, PackOnlyInTheHomeFolderIsReadThereAndCached) {
    write_pack(root_.home_profiles(), "beta", "Beta Home");
    {
        std::lock_guard<std::mutex> lock(manager_mutex(*manager_));
        auto entry = manager_->load_camera_pack(profile(7, "beta"));
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->get().value.model(), "Beta Home");
    }
    std::filesystem::remove_all(root_.home_profiles() / "beta");
    auto lease = manager_->get_camera_pack(profile(7, "beta"));
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(lease->pack().model(), "Beta Home");
}

// Both copies are valid and differ only in the model name, which tells which one was read.
TEST_F(SandboxedResourceManagerTest, SystemCopyIsPreferredWhenItLoads) {
    write_pack(root_.system_profiles(), "gamma", "System");
    write_pack(root_.home_profiles(), "gamma", "Home");
    auto lease = manager_->get_camera_pack(profile(9, "gamma"));
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(lease->pack().model(), "System");
}

// In the sandbox the home folder is the last place to look, and a failure there is not turned into
// an empty result. The exception passes through both load_camera_pack and get_camera_pack, so
// callers meet other types and texts than outside the sandbox.
TEST_F(SandboxedResourceManagerTest, SecondReadFailurePropagatesTheReadersOwnException) {
    write_pack(root_.home_profiles(), "delta", "Delta", /*good_checksum=*/false);
    {
        std::lock_guard<std::mutex> lock(manager_mutex(*manager_));
        // A missing file gives invalid_argument, which is a logic_error. A handler for
        // runtime_error alone would catch the damaged pack but not this one.
        EXPECT_THROW(manager_->load_camera_pack(profile(11, "missing")), std::invalid_argument);
        EXPECT_THROW(manager_->load_camera_pack(profile(12, "delta")), std::runtime_error);
    }
    try {
        manager_->get_camera_pack(profile(11, "missing"));
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Failed to load file. Path not found.");
    }
    try {
        manager_->get_camera_pack(profile(12, "delta"));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Checksum does not match the original file.");
    }
    EXPECT_TRUE(manager_caches(*manager_).camera_packs.empty());
    EXPECT_TRUE(mutex_is_free());
}

// Follows the lease count through a move construction and a move assignment. The entry pointer
// stays valid because no sweep runs in this test.
TEST_F(ResourceManagerTest, PackLeaseIsReturnedOnceWhenDestroyedAfterMoves) {
    write_pack(root_.system_profiles(), "alpha", "Alpha");
    Resource<camerapack::pack>* entry = nullptr;
    {
        auto lease = manager_->get_camera_pack(profile(24, "alpha"));
        ASSERT_TRUE(lease.has_value());
        entry = &manager_caches(*manager_).camera_packs.at(24);
        EXPECT_EQ(entry->ref_count, 1);
        CameraPackLease moved(std::move(*lease));
        EXPECT_EQ(entry->ref_count, 1);
        // The optional still has a value, but the lease inside was moved from and refers to no
        // pack, so access throws.
        EXPECT_THROW(lease->pack(), std::logic_error);
        EXPECT_EQ(moved.pack().model(), "Alpha");
        clock_.set(1234 * second);
        // Moving onto a lease returns the lease it held.
        auto other = manager_->get_camera_pack(profile(24, "alpha"));
        EXPECT_EQ(entry->ref_count, 2);
        // The count goes from 2 to 1: the lease that moved held is returned and stamped with 1234
        // s, then it takes over the one from other. The emptied source returns nothing when it is
        // destroyed.
        moved = std::move(*other);
        EXPECT_EQ(entry->ref_count, 1);
        EXPECT_EQ(entry->last_used, 1234 * second);
        // A later time, so that the stamp checked below can come only from the final return at the
        // end of the block.
        clock_.set(1300 * second);
    }
    EXPECT_EQ(entry->ref_count, 0);
    EXPECT_EQ(entry->last_used, 1300 * second);
    EXPECT_TRUE(mutex_is_free());
}

TEST_F(ResourceManagerTest, ReturnedPackIsDroppedTwoSecondsLaterAndReadAgainOnRequest) {
    write_pack(root_.system_profiles(), "alpha", "Old");
    // The unused result is destroyed at the end of the statement, so the lease is returned while
    // the clock still reads 1000 s.
    manager_->get_camera_pack(profile(24, "alpha")); // lease returned at once
    EXPECT_EQ(manager_caches(*manager_).camera_packs.at(24).last_used, 1000 * second);
    // Replaces the file on disk, so the model name shows whether a later request used the cache or
    // read again.
    write_pack(root_.system_profiles(), "alpha", "New");
    clock_.advance(second + second / 2);
    manager_->expire_resources(555);
    ASSERT_EQ(manager_caches(*manager_).camera_packs.size(), 1u);
    // The entry is 1.5 s idle, which counts as 1 whole second, so the old pack is still cached.
    // This request also leases and returns it, which moves last_used to 1001.5 s.
    EXPECT_EQ(manager_->get_camera_pack(profile(24, "alpha"))->pack().model(), "Old");
    // The clock now reads 1003.5 s, 2 s after that return, and the sweep drops the pack.
    clock_.advance(2 * second);
    manager_->expire_resources(555);
    EXPECT_TRUE(manager_caches(*manager_).camera_packs.empty());
    EXPECT_EQ(manager_->get_camera_pack(profile(24, "alpha"))->pack().model(), "New");
}

// Camera packs are cached by profile id and have no GPU index in their key, so a sweep for one
// index covers them all. The lease count is then what protects a pack that another render is
// using.
TEST_F(ResourceManagerTest, UnleasedPacksGoAtEverySweepWhateverTheGpuIndex) {
    write_pack(root_.system_profiles(), "alpha", "Alpha");
    write_pack(root_.system_profiles(), "beta", "Beta");
    struct Sweep {
        std::uint64_t index;
        bool expire;
    };
    for (Sweep sweep : {Sweep{555, true}, Sweep{0, true}, Sweep{42, false}, Sweep{7, false}}) {
        {
            std::lock_guard<std::mutex> lock(manager_mutex(*manager_));
            // With last_used at 0 and the clock at 1000 s, this entry is due for the expiring
            // sweeps as well as the releasing ones.
            manager_->load_camera_pack(profile(24, "alpha")); // never leased
        }
        // Lives until the end of the loop body, so pack 25 is leased during the sweep and is
        // returned before the next round.
        auto held = manager_->get_camera_pack(profile(25, "beta"));
        if (sweep.expire) manager_->expire_resources(sweep.index);
        else manager_->release_resources(sweep.index);
        EXPECT_EQ(manager_caches(*manager_).camera_packs.count(24), 0u) << sweep.index;
        EXPECT_EQ(manager_caches(*manager_).camera_packs.count(25), 1u) << "leased pack kept, index " << sweep.index;
    }
}

// Puts an empty GPU entry under `key` into the 1-D LUT cache.
Resource<Lut1dHolder>& add_lut(ResourceManager& manager, const std::string& key) {
    // If the key is already there, try_emplace leaves the entry and its lease count alone. The
    // reference holds until the entry is erased, and later inserts do not disturb it.
    return manager_caches(manager).luts_1d.try_emplace(key, Lut1dHolder{}).first->second;
}

// The pairs 1 and 12, 5 and 555 begin with the same digits, so a filter that forgot the separator
// after the index would erase the longer one too.
TEST_F(ResourceManagerTest, SweepsTouchOnlyTheSweptGpuIndex) {
    const std::string keys[] = {"GPU_ID_1_HSL_", "GPU_ID_12_HSL_", "GPU_ID_5_HSL_", "GPU_ID_555_HSL_"};
    for (const auto& key : keys) add_lut(*manager_, key);
    manager_->release_resources(1);
    EXPECT_EQ(manager_caches(*manager_).luts_1d.count("GPU_ID_1_HSL_"), 0u);
    EXPECT_EQ(manager_caches(*manager_).luts_1d.count("GPU_ID_12_HSL_"), 1u);
    manager_->release_resources(5);
    EXPECT_EQ(manager_caches(*manager_).luts_1d.count("GPU_ID_5_HSL_"), 0u);
    EXPECT_EQ(manager_caches(*manager_).luts_1d.count("GPU_ID_555_HSL_"), 1u);
}

// Puts one entry in each of the five GPU caches and sweeps on both sides of the limit, so a cache
// left out of the sweep shows up as a wrong total.
TEST_F(ResourceManagerTest, ExpiringSweepDropsEntriesOfEveryCacheFromTwoSecondsAfterTheirLeaseReturned) {
    const std::string gpu = resource_keys::gpu_key(555);
    auto& lut1 = add_lut(*manager_, gpu + "_YRGB_a");
    auto& lut3 = manager_caches(*manager_).luts_3d.try_emplace(gpu + "_VIEW_3", Lut3dHolder{}).first->second;
    auto& image = manager_caches(*manager_).images_uchar4.try_emplace(gpu + "_WM_PROF_1440", ImageUchar4Holder{}).first->second;
    auto& matrix = manager_caches(*manager_).buffers_float4.try_emplace(gpu + "_CA_12_0_3", BufferFloat4Holder{}).first->second;
    auto& histogram = manager_caches(*manager_).buffers_uchar4.try_emplace(gpu + "_HIST_480_270", BufferUchar4Holder{}).first->second;
    {
        // The lock is declared after the store and so is released first. The store then locks the
        // mutex itself and returns all five leases at 1000 s.
        ScopedResourceStore store(manager_mutex(*manager_), clock_);
        std::lock_guard<std::mutex> lock(manager_mutex(*manager_));
        store.lease(ResourceType::yrgb_texture, lut1);
        store.lease(ResourceType::view_lut_texture, lut3);
        store.lease(ResourceType::profile_watermark_texture, image);
        store.lease(ResourceType::chromatic_adaptation_matrix, matrix);
        store.lease(ResourceType::histogram_buffer, histogram);
        EXPECT_EQ(lut1.ref_count + lut3.ref_count + image.ref_count + matrix.ref_count + histogram.ref_count, 5);
    }
    const std::size_t all = 5;
    auto count = [&] {
        return manager_caches(*manager_).luts_1d.size() + manager_caches(*manager_).luts_3d.size() + manager_caches(*manager_).images_uchar4.size() +
               manager_caches(*manager_).buffers_float4.size() + manager_caches(*manager_).buffers_uchar4.size();
    };
    // One nanosecond short of 2 s still counts as 1 whole second, which does not exceed the
    // timeout.
    clock_.advance(2 * second - 1);
    manager_->expire_resources(555);
    EXPECT_EQ(count(), all);
    manager_->expire_resources(5);
    clock_.advance(1);
    // The entries are now old enough to go, so only their index keeps them: "GPU_ID_5_" does not
    // match keys that start with "GPU_ID_555_".
    manager_->expire_resources(5);
    EXPECT_EQ(count(), all) << "another index";
    manager_->expire_resources(555);
    EXPECT_EQ(count(), 0u);
}

TEST_F(ResourceManagerTest, LeasedEntriesSurviveEverySweepHoweverOld) {
    auto& lut = add_lut(*manager_, "GPU_ID_555_HSL_x");
    // Lives to the end of the test, so its lease covers both sweeps. It is destroyed before the
    // fixture's manager, while the mutex and the entry still exist.
    ScopedResourceStore store(manager_mutex(*manager_), clock_);
    {
        std::lock_guard<std::mutex> lock(manager_mutex(*manager_));
        store.lease(ResourceType::hsl_texture, lut);
    }
    // Far beyond any timeout used here, so the open lease is all that can save the entry.
    clock_.advance(100'000 * second);
    manager_->expire_resources(555);
    manager_->release_resources(555);
    EXPECT_EQ(manager_caches(*manager_).luts_1d.size(), 1u);
}

} // namespace
