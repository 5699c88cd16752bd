/*
 * Tests the store that collects the leases of one render and returns them when it is destroyed.
 * Entries, mutex and clock are local variables, so the lease counts can be read directly. The
 * caller holds the mutex while leasing from shared entries, but must have released it when the
 * store dies, since the store locks it to return what it holds. The remaining tests cover refused
 * leases, moves, a load that fails halfway and the typed accessors.
 */
#include "pipeline/resources/scoped_resource_store.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <variant>

namespace {

using namespace VelmoraCore;

constexpr std::int64_t second = 1'000'000'000;

// Call it only from a thread that does not hold the mutex, since try_lock is undefined otherwise.
bool is_free(std::mutex& mutex) {
    if (!mutex.try_lock()) return false;
    mutex.unlock();
    return true;
}

// Source and target may be the same pack. Each type counts as a lease of its own, so the count
// goes from 3 to 5 and back to 3, and the other renders' leases are untouched.
TEST(ScopedResourceStore, SameEntryUnderTwoTypesHoldsTwoLeasesAndReturnsBoth) {
    std::mutex mutex;
    ManualResourceClock clock(500 * second);
    Resource<camerapack::pack> pack{camerapack::pack(0x88001)};
    pack.ref_count = 3; // leases of other renders
    {
        ScopedResourceStore store(mutex, clock);
        std::lock_guard<std::mutex> lock(mutex);
        store.lease(ResourceType::source_camera_pack, pack);
        store.lease(ResourceType::target_camera_pack, pack);
        EXPECT_EQ(pack.ref_count, 5);
        EXPECT_EQ(&store.camera_packs.at(ResourceType::target_camera_pack).get(), &pack);
        // Set after leasing, so the stamp of 600 s shows that the time is taken when the leases
        // are returned.
        clock.set(600 * second);
    }
    EXPECT_EQ(pack.ref_count, 3);
    EXPECT_EQ(pack.last_used, 600 * second);
    EXPECT_TRUE(is_free(mutex));
}

// Each type belongs to one kind of cache and can be held once per store. A refused lease must
// throw before it counts, or the entry would have a lease that nobody returns.
TEST(ScopedResourceStore, RefusesATypeOfAnotherCacheOrOneItAlreadyHolds) {
    std::mutex mutex;
    Resource<camerapack::pack> pack{camerapack::pack(1)};
    Resource<BufferFloat4Holder> buffer{BufferFloat4Holder{}};
    Resource<BufferFloat4Holder> other{BufferFloat4Holder{}};
    // Declared after the entries, so it is destroyed first and lowers their counts while they
    // still exist.
    ScopedResourceStore store(mutex);
    EXPECT_THROW(store.lease(ResourceType::source_colorscience_model, pack), std::invalid_argument);
    EXPECT_THROW(store.lease(ResourceType::hsl_texture, buffer), std::invalid_argument);
    store.lease(ResourceType::wheels_data, buffer);
    EXPECT_THROW(store.lease(ResourceType::wheels_data, other), std::logic_error);
    // Even the same entry is refused a second time under one type, and its count stays at 1.
    EXPECT_THROW(store.lease(ResourceType::wheels_data, buffer), std::logic_error);
    EXPECT_EQ(pack.ref_count, 0);
    EXPECT_EQ(buffer.ref_count, 1);
    EXPECT_EQ(other.ref_count, 0);
}

TEST(ScopedResourceStore, MovingHandsEveryLeaseOverSoEachIsReturnedOnce) {
    std::mutex mutex;
    ManualResourceClock clock(1 * second);
    Resource<Lut3dHolder> lut{Lut3dHolder{}};
    Resource<BufferUchar4Holder> histogram{BufferUchar4Holder{}};
    // Lets the store outlive the block below and be destroyed on demand with reset.
    std::optional<ScopedResourceStore> moved;
    {
        ScopedResourceStore store(mutex, clock);
        store.lease(ResourceType::camera_match_texture, lut);
        store.lease(ResourceType::histogram_buffer, histogram);
        moved.emplace(std::move(store));
        EXPECT_TRUE(store.luts_3d.empty());
    }
    // The moved-from store has been destroyed by now. The counts are still 1, so it returned
    // nothing.
    EXPECT_EQ(lut.ref_count, 1);
    EXPECT_EQ(histogram.ref_count, 1);
    moved.reset();
    EXPECT_EQ(lut.ref_count, 0);
    EXPECT_EQ(histogram.ref_count, 0);
}

// The shape of a resource load: the store is made first and the lock after
// it, so a failure unlocks before the store locks again to return its leases.
void load_then_fail(std::mutex& mutex, const ResourceClock& clock, Resource<Lut1dHolder>& a,
                    Resource<BufferFloat4Holder>& b) {
    ScopedResourceStore store(mutex, clock);
    std::unique_lock<std::mutex> lock(mutex);
    store.lease(ResourceType::yrgb_texture, a);
    store.lease(ResourceType::chromatic_adaptation_matrix, b);
    // Unwinding destroys the lock first and then the store. In the other order the store would
    // wait for a mutex that its own thread holds.
    throw std::runtime_error("loader failed");
}

TEST(ScopedResourceStore, FailedLoadReturnsExactlyTheLeasesTakenSoFar) {
    std::mutex mutex;
    ManualResourceClock clock(9 * second);
    Resource<Lut1dHolder> a{Lut1dHolder{}};
    Resource<BufferFloat4Holder> b{BufferFloat4Holder{}};
    // Two leases from elsewhere: the count rises to 3 during the load and must come back to 2, not
    // to 0.
    a.ref_count = 2;
    EXPECT_THROW(load_then_fail(mutex, clock, a, b), std::runtime_error);
    EXPECT_EQ(a.ref_count, 2);
    EXPECT_EQ(b.ref_count, 0);
    // A lease returned because of a failure is stamped like any other, so the entry starts its
    // idle time at 9 s.
    EXPECT_EQ(b.last_used, 9 * second);
    EXPECT_TRUE(is_free(mutex));
}

// The accessors fail in two ways that callers can tell apart: out_of_range when the store has no
// lease of that type, and bad_variant_access when it has one but the holder does not contain the
// requested API's object.
TEST(ScopedResourceStore, AccessorsThrowForAMissingTypeOrAnotherApisObject) {
    std::mutex mutex;
    Resource<Lut1dHolder> lut1{Lut1dHolder{}};
    Resource<Lut3dHolder> lut3{Lut3dHolder{}};
    Resource<ImageUchar4Holder> image{ImageUchar4Holder{}};
    Resource<BufferFloat4Holder> buffer4{BufferFloat4Holder{}};
    Resource<BufferUchar4Holder> buffer1{BufferUchar4Holder{}};
    ScopedResourceStore store(mutex);
    EXPECT_THROW(store.lut_1d<gpu::opencl>(ResourceType::hsl_texture), std::out_of_range);
    EXPECT_THROW(store.lut_3d<gpu::metal>(ResourceType::view_lut_texture), std::out_of_range);
    EXPECT_THROW(store.img_uchar4<gpu::opencl>(ResourceType::profile_watermark_texture), std::out_of_range);
    EXPECT_THROW(store.buffer_float4<gpu::metal>(ResourceType::wheels_data), std::out_of_range);
    EXPECT_THROW(store.buffer_uchar4<gpu::opencl>(ResourceType::histogram_buffer), std::out_of_range);
    store.lease(ResourceType::hsl_texture, lut1);
    store.lease(ResourceType::view_lut_texture, lut3);
    store.lease(ResourceType::profile_watermark_texture, image);
    store.lease(ResourceType::wheels_data, buffer4);
    store.lease(ResourceType::histogram_buffer, buffer1);
    // Empty holders: neither API's object is there.
    EXPECT_THROW(store.lut_1d<gpu::opencl>(ResourceType::hsl_texture), std::bad_variant_access);
    EXPECT_THROW(store.lut_3d<gpu::metal>(ResourceType::view_lut_texture), std::bad_variant_access);
    EXPECT_THROW(store.img_uchar4<gpu::opencl>(ResourceType::profile_watermark_texture), std::bad_variant_access);
    EXPECT_THROW(store.buffer_float4<gpu::metal>(ResourceType::wheels_data), std::bad_variant_access);
    EXPECT_THROW(store.buffer_uchar4<gpu::opencl>(ResourceType::histogram_buffer), std::bad_variant_access);
    // The store does hold a 1-D LUT, but under hsl_texture. The lookup goes by type, so
    // yrgb_texture is still missing.
    EXPECT_THROW(store.lut_1d<gpu::opencl>(ResourceType::yrgb_texture), std::out_of_range);
}

} // namespace
