#pragma once

// The two back-ends as test parameters: how a test gets a queue for a GPU
// index and reads a cached texture or buffer back to the host.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/device.h"
#include "gpu/memory.h"
#include "pipeline/resources/resource_manager.h"
#include "pipeline/resources/tests/resource_manager_access.h"
#include "platform/metal/metal.h"
#include "platform/opencl_api.h"

namespace velmora_test {

struct OpenClBackend {
    using Queue = VelmoraCore::gpu::cl_command_queue;
    static constexpr std::size_t alternative = 2;
    static constexpr bool is_opencl = true;

    static Queue make_queue(VelmoraCore::ResourceManager& manager, std::uint64_t gpu_index) {
        return manager.opencl_queue(gpu_index);
    }
};

struct MetalBackend {
    using Queue = VelmoraCore::gpu::mtl_command_queue;
    static constexpr std::size_t alternative = 1;
    static constexpr bool is_opencl = false;

    static Queue make_queue(VelmoraCore::ResourceManager&, std::uint64_t) {
        platform::metal::MTLDevice* device = platform::metal::MTLCreateSystemDefaultDevice();
        if (!device) throw std::runtime_error("no Metal device");
        platform::metal::MTLCommandQueue* queue = device->newCommandQueue();
        device->release();
        if (!queue) throw std::runtime_error("no Metal queue");
        return Queue(queue, /*is_borrowed=*/false);
    }
};

// Every texel of a texture or element of a buffer, through the GPU layer's reads.
template <typename Queue, typename T, int N, VelmoraCore::gpu::texture_access A, VelmoraCore::gpu::texture_pixel_format F,
          template <typename, int, VelmoraCore::gpu::texture_access, VelmoraCore::gpu::texture_pixel_format> class Texture>
std::vector<T> read_all(const Queue& queue, const Texture<T, N, A, F>& texture) {
    std::vector<T> texels(texture.width * texture.height * texture.depth);
    VelmoraCore::gpu::read(queue, texture, texels.data());
    return texels;
}

template <typename Queue, typename T, template <typename> class Buffer>
std::vector<T> read_all(const Queue& queue, const Buffer<T>& buffer) {
    std::vector<T> elements(buffer.count);
    VelmoraCore::gpu::read(queue, buffer, elements.data());
    return elements;
}

// On OpenCL a texture is a read-only buffer; every other buffer is read-write.
inline bool is_texture(cl_mem_flags flags) { return (flags & CL_MEM_READ_ONLY) != 0; }

// The back-end's object inside a cache entry, read back whole.
template <typename Backend, typename Holder>
auto read_back(const typename Backend::Queue& queue, const Holder& holder) {
    return read_all(queue, std::get<Backend::alternative>(holder));
}

// A test with a resource manager and the back-end's queue bound to GPU index
// `Index`; key_ is the bound queue's key for the loaders.
template <typename Backend, std::uint64_t Index>
class BoundQueueTest : public ::testing::Test {
protected:
    using Queue = typename Backend::Queue;

    BoundQueueTest() : queue_(Backend::make_queue(manager_, gpu_index)) {
        std::lock_guard<std::mutex> lock(manager_mutex(manager_));
        key_ = manager_.bind_gpu_key(gpu_index, queue_);
    }

    static constexpr std::uint64_t gpu_index = Index;
    VelmoraCore::ResourceManager manager_;
    Queue queue_;
    std::string key_;
};

} // namespace velmora_test
