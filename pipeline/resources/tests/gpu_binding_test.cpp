/*
 * Exercises how a resource manager ties a GPU index to one GPU context, and what a change of
 * binding does to the float4 buffers cached under that index. A test takes queues from the manager
 * or builds one on a context of its own, puts buffers straight into the cache, calls bind and then
 * checks which keys are left. Binding the same context again keeps the entries, another context or
 * back-end drops them, and a leased entry makes the bind throw instead.
 */
#include "pipeline/resources/resource_manager.h"

#include <gtest/gtest.h>

#include <CL/cl.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "pipeline/resources/tests/test_support.h"
#include "pipeline/resources/tests/resource_manager_access.h"

namespace {

using namespace VelmoraCore;
using velmora_test::ScopedEnv;

constexpr std::int64_t second = 1'000'000'000;

::cl_context context_of(const gpu::cl_command_queue& queue) { return gpu::get_context(queue).handle; }

::cl_context context_of(cl_mem memory) {
    ::cl_context context = nullptr;
    clGetMemObjectInfo(memory, CL_MEM_CONTEXT, sizeof context, &context, nullptr);
    return context;
}

// OpenCL runs on PoCL's CPU device here; each test makes its own objects.
class GpuBindingTest : public ::testing::Test {
protected:
    GpuBindingTest()
        : root_env_("VELMORA_ROOT", root_.path().string()),
          clock_(1000 * second),
          manager_(std::make_unique<ResourceManager>(clock_)) {}

    // A buffer made on the context of `queue`, cached under `key`.
    Resource<BufferFloat4Holder>& add_buffer(const std::string& key, const gpu::cl_command_queue& queue) {
        // The buffer must live on the queue's own context, since the tests later tell bindings
        // apart by asking a buffer for its context. An existing key keeps its old entry, because
        // try_emplace then inserts nothing.
        gpu::cl_context context = gpu::get_context(queue);
        BufferFloat4Holder holder{std::in_place_index<2>, gpu::cl_buffer<gpu::float4>(context, 4)};
        return manager_caches(*manager_).buffers_float4.try_emplace(key, std::move(holder)).first->second;
    }

    // Takes the manager's mutex around bind_gpu_key, so a caller must not hold that mutex already:
    // std::mutex is not recursive.
    std::string bind(std::uint64_t index, const gpu::cl_command_queue& queue) {
        std::lock_guard<std::mutex> lock(manager_mutex(*manager_));
        return manager_->bind_gpu_key(index, queue);
    }

    // The order of these members matters: root_env_ reads the path of root_, and manager_ is built
    // on clock_. Destruction runs in reverse, so the manager goes before its clock and the folder
    // goes last.
    velmora_test::ScratchRoot root_;
    ScopedEnv root_env_;
    ManualResourceClock clock_;
    std::unique_ptr<ResourceManager> manager_;
};

// Two queues for index 555 have different handles but one context, so objects made through one are
// usable through the other.
TEST_F(GpuBindingTest, EachGpuIndexKeepsOneOpenClContextForTheProcess) {
    gpu::cl_command_queue first = manager_->opencl_queue(555);
    gpu::cl_command_queue second_queue = manager_->opencl_queue(555);
    gpu::cl_command_queue other = manager_->opencl_queue(42);
    EXPECT_NE(first.handle, second_queue.handle);
    EXPECT_EQ(context_of(first), context_of(second_queue));
    EXPECT_NE(context_of(first), context_of(other));
    EXPECT_EQ(bind(555, second_queue), "GPU_ID_555");
}

// The two keys probe the prefix match: "GPU_ID_7" also begins "GPU_ID_70_CA_12_0_3", yet a new
// binding of index 7 must leave index 70 alone.
TEST_F(GpuBindingTest, QueueOnAnotherContextNeverReceivesTheIndexsCachedObjects) {
    gpu::cl_command_queue road = manager_->opencl_queue(7);
    add_buffer("GPU_ID_7_CA_12_0_3", road);
    add_buffer("GPU_ID_70_CA_12_0_3", road);

    gpu::cl_device device = gpu::system::default_device<gpu::opencl, 0>();
    gpu::cl_context foreign_context(device);
    gpu::cl_command_queue foreign(foreign_context, device);
    EXPECT_EQ(bind(7, foreign), "GPU_ID_7");
    EXPECT_EQ(manager_caches(*manager_).buffers_float4.count("GPU_ID_7_CA_12_0_3"), 0u);
    EXPECT_EQ(manager_caches(*manager_).buffers_float4.count("GPU_ID_70_CA_12_0_3"), 1u) << "other index untouched";

    // Entries made for the new binding are kept while it lasts.
    add_buffer("GPU_ID_7_CA_12_0_4", foreign);
    // A second bind with an unchanged context must not clear the cache, or each render would
    // rebuild its resources.
    EXPECT_EQ(bind(7, foreign), "GPU_ID_7");
    ASSERT_EQ(manager_caches(*manager_).buffers_float4.count("GPU_ID_7_CA_12_0_4"), 1u);
    for (const auto& [key, entry] : manager_caches(*manager_).buffers_float4) {
        if (key.starts_with("GPU_ID_7_")) {
            EXPECT_EQ(context_of(std::get<2>(entry.value).handle), foreign_context.handle) << key;
        }
    }
}

TEST_F(GpuBindingTest, LeasedEntriesRefuseAQueueOnAnotherContext) {
    gpu::cl_command_queue road = manager_->opencl_queue(7);
    auto& entry = add_buffer("GPU_ID_7_WHEELS_x", road);
    ScopedResourceStore store(manager_mutex(*manager_), manager_->clock());
    store.lease(ResourceType::wheels_data, entry);

    gpu::cl_device device = gpu::system::default_device<gpu::opencl, 0>();
    gpu::cl_context foreign_context(device);
    gpu::cl_command_queue foreign(foreign_context, device);
    try {
        bind(7, foreign);
        // Reached only when bind returns normally, so a missing exception cannot pass unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GPU index is in use with another GPU context.");
    }
    EXPECT_EQ(manager_caches(*manager_).buffers_float4.count("GPU_ID_7_WHEELS_x"), 1u);
    // The refused bind must leave the earlier binding in force, otherwise the lease holder's own
    // queue would now be turned away.
    EXPECT_EQ(bind(7, road), "GPU_ID_7") << "the bound context still serves";
    // The leased object is the OpenCL one, and the Metal accessor refuses it.
    EXPECT_EQ(&store.buffer_float4<gpu::opencl>(ResourceType::wheels_data), &std::get<2>(entry.value));
    EXPECT_THROW(store.buffer_float4<gpu::metal>(ResourceType::wheels_data), std::bad_variant_access);
}

TEST_F(GpuBindingTest, SwitchingBackEndDropsTheOtherBackEndsEntries) {
    gpu::cl_command_queue road = manager_->opencl_queue(555);
    add_buffer("GPU_ID_555_HIST_1_1", road);
    // A null borrowed handle is enough here because the bind is judged by back-end, so the test
    // needs no Metal device.
    gpu::mtl_command_queue metal(nullptr, /*is_borrowed=*/true);
    {
        std::lock_guard<std::mutex> lock(manager_mutex(*manager_));
        EXPECT_EQ(manager_->bind_gpu_key(555, metal), "GPU_ID_555");
    }
    EXPECT_TRUE(manager_caches(*manager_).buffers_float4.empty());
    // A default holder has no GPU object in it; the test needs just a key that a re-bind could
    // drop.
    manager_caches(*manager_).buffers_float4.try_emplace("GPU_ID_555_HIST_2_2", BufferFloat4Holder{});
    {
        std::lock_guard<std::mutex> lock(manager_mutex(*manager_));
        manager_->bind_gpu_key(555, metal);
    }
    EXPECT_EQ(manager_caches(*manager_).buffers_float4.size(), 1u) << "same back-end keeps its entries";
    // Going back to OpenCL counts as a change too, so the entry made under the Metal binding goes.
    bind(555, road);
    EXPECT_TRUE(manager_caches(*manager_).buffers_float4.empty());
}

} // namespace
