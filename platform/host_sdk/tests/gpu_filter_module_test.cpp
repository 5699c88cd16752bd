/*
 * Runs a small filter through the function table that PrGPUFilterModule fills, against a fake host
 * that counts suite acquisitions, freed memory and deleted filters. One test follows an instance
 * from creation through its calls to disposal, then repeats the creation with a failing setup. The
 * counters are static and are not reset between the two halves, so later expectations build on
 * earlier ones.
 */
#include "platform/host_sdk/gpu_filter_module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// A host of the bare minimum: a suite registry that counts, a video segment
// suite with one property and a memory manager that counts its frees.
struct FakeHost {
    // Acquisitions minus releases for each suite name. An entry stays in the map after its count
    // returns to zero, so size() tells how many different suites were ever requested.
    static inline std::map<std::string, int> held;
    static inline int frees = 0;
    static inline int deleted = 0;

    static PF_Err acquire(const char* name, std::int32_t, const void** suite) {
        // GetParam is null here, as the test filter reads a property but no parameters.
        static const PrSDKVideoSegmentSuite segments{&get_property, nullptr};
        static const PrSDKMemoryManagerSuite memory{&new_ptr, &dispose_ptr};
        // Every other suite: a table of absent functions.
        static void* const other[8] = {};
        ++held[name];
        if (std::strcmp(name, kPrSDKVideoSegmentSuite) == 0) *suite = &segments;
        else if (std::strcmp(name, kPrSDKMemoryManagerSuite) == 0) *suite = &memory;
        else *suite = &other;
        return PF_Err_NONE;
    }
    static PF_Err release(const char* name, std::int32_t) {
        --held[name];
        return PF_Err_NONE;
    }
    static PrSuiteError get_property(std::int32_t node, const char* key, PrMemoryPtr* value) {
        // Answers for node 9 and this one key only, so the test also proves that the instance's
        // node identifier reaches the suite.
        if (node != 9 || std::strcmp(key, kVideoSegmentProperty_Effect_RuntimeInstanceID) != 0) return -1;
        *value = new_ptr(8);
        std::strcpy(*value, "4711");
        return kPrSuiteError_None;
    }
    static PrMemoryPtr new_ptr(std::uint32_t size) { return new char[size]; }
    static void dispose_ptr(PrMemoryPtr p) {
        delete[] p;
        ++frees;
    }
};

class TestFilter : public PrGPUFilterBase {
public:
    static inline PrSuiteError answer = 0;
    static inline std::string property;
    ~TestFilter() override { ++FakeHost::deleted; }
    PrSuiteError Initialize(PrGPUFilterInstance* instance) override {
        acquire_suites(instance);
        get_property(kVideoSegmentProperty_Effect_RuntimeInstanceID, property);
        return answer;
    }
    // Returning the frame count shows that the argument passed through the table and the virtual
    // call unchanged.
    PrSuiteError Render(const PrGPUFilterRenderParams*, const PPixHand*, std::uint64_t count, PPixHand*) override {
        return static_cast<PrSuiteError>(count);
    }
};

TEST(GpuFilterModule, KeepsOneObjectPerInstanceAndBalancesItsSuites) {
    PF_BasicSuite basic{&FakeHost::acquire, &FakeHost::release};
    PrGPUFilterSuites suites{&basic};
    PrGPUFilter table{};
    PrGPUFilterModule<TestFilter>::fill(&table);
    PrGPUFilterInstance instance{&suites, 0, 1, 9, nullptr};

    TestFilter::answer = 0;
    ASSERT_EQ(table.CreateInstance(&instance), 0);
    ASSERT_NE(instance.private_data, nullptr);
    EXPECT_EQ(TestFilter::property, "4711");
    // One property was read, so exactly one host allocation had to be given back.
    EXPECT_EQ(FakeHost::frees, 1);
    EXPECT_EQ(FakeHost::held.size(), 7u);
    EXPECT_EQ(table.Render(&instance, nullptr, nullptr, 3, nullptr), 3);
    EXPECT_EQ(table.GetFrameDependencies(&instance, nullptr, nullptr, nullptr), kPrSuiteError_NotSupported);
    EXPECT_EQ(table.Precompute(&instance, nullptr, 0, nullptr), kPrSuiteError_NotSupported);
    EXPECT_EQ(table.DisposeInstance(&instance), 0);
    EXPECT_EQ(instance.private_data, nullptr);
    EXPECT_EQ(FakeHost::deleted, 1);
    // Deleting the filter must have released every suite as often as it was acquired.
    for (const auto& [name, count] : FakeHost::held) EXPECT_EQ(count, 0) << name;

    // A negative answer from the setup deletes the object and reaches the host.
    TestFilter::answer = kPrSuiteError_NotSupported;
    EXPECT_EQ(table.CreateInstance(&instance), kPrSuiteError_NotSupported);
    EXPECT_EQ(instance.private_data, nullptr);
    // The total is cumulative: one deletion from DisposeInstance and one from the failed creation.
    EXPECT_EQ(FakeHost::deleted, 2);
    for (const auto& [name, count] : FakeHost::held) EXPECT_EQ(count, 0) << name;
    // With an object present this call would return 1, so the error proves that no filter was
    // reached.
    EXPECT_EQ(table.Render(&instance, nullptr, nullptr, 1, nullptr), kPrSuiteError_NotSupported);
}

}  // namespace
