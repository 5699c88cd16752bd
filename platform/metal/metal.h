#pragma once

// A Metal-shaped compute layer that runs on OpenCL.
//
// The objects, their creation calls and their reference counting follow the
// Metal compute API that the GPU layer uses: one process-wide device (owning one
// OpenCL context), libraries compiled from Metal-dialect source, functions,
// compute pipeline states, command queues, command buffers that record dispatches
// and run them when committed, compute command encoders, shared-storage buffers
// with host-visible contents and read-only textures filled with replaceRegion.
//
// Reference counting is manual: objects made by a new... or ...Create... call are
// returned with one reference that the caller owns and gives back with release();
// commandBuffer and computeCommandEncoder return autoreleased objects that live
// until the innermost autorelease_pool of the thread drains (or the thread ends).
//
// Library source is the Metal dialect of the kernel text. It is compiled by the
// OpenCL device after its kernel signatures have been rewritten into OpenCL C;
// the preprocessor macro DEVICE_METAL becomes DEVICE_METAL_EMULATED, under which
// the shared kernel head keeps Metal's behaviour (one-byte bools, half stores
// rounding to nearest, the float4 mix that keeps w).

#include <CL/cl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::metal {

// Reference-counted base of every object of the layer.
class MTLObject {
public:
    MTLObject(const MTLObject&) = delete;
    MTLObject& operator=(const MTLObject&) = delete;

    void retain() noexcept;
    void release() noexcept; // destroys the object when the last reference goes
    std::size_t retainCount() const noexcept;
    // Hands one reference to the thread's innermost autorelease pool.
    MTLObject* autorelease() noexcept;

protected:
    MTLObject() = default;
    virtual ~MTLObject() = default;

private:
    std::atomic<std::size_t> references_{1};
};

// Drains (releases) every object autoreleased on this thread while it is the
// innermost pool. Pools nest; objects autoreleased outside any pool are released
// when the thread ends.
class autorelease_pool {
public:
    autorelease_pool();
    ~autorelease_pool();
    autorelease_pool(const autorelease_pool&) = delete;
    autorelease_pool& operator=(const autorelease_pool&) = delete;
};

struct MTLSize {
    std::size_t width = 0, height = 0, depth = 0;
};
struct MTLOrigin {
    std::size_t x = 0, y = 0, z = 0;
};
struct MTLRegion {
    MTLOrigin origin;
    MTLSize size;
};

enum MTLPixelFormat : unsigned long {
    MTLPixelFormatInvalid = 0,
    MTLPixelFormatR32Float = 55,
    MTLPixelFormatRGBA8Uint = 73,
    MTLPixelFormatRGBA32Float = 125,
};

enum MTLTextureType : unsigned long {
    MTLTextureType1D = 0,
    MTLTextureType2D = 2,
    MTLTextureType3D = 7,
};

enum MTLTextureUsage : unsigned long {
    MTLTextureUsageUnknown = 0,
    MTLTextureUsageShaderRead = 1,
    MTLTextureUsageShaderWrite = 2,
};

// Storage mode shared, default CPU cache mode: the only buffer kind there is.
enum MTLResourceOptions : unsigned long {
    MTLResourceStorageModeShared = 0,
    MTLResourceCPUCacheModeDefaultCache = 0,
};

enum MTLCommandBufferStatus : unsigned long {
    MTLCommandBufferStatusNotEnqueued = 0,
    MTLCommandBufferStatusEnqueued = 1,
    MTLCommandBufferStatusCommitted = 2,
    MTLCommandBufferStatusScheduled = 3,
    MTLCommandBufferStatusCompleted = 4,
    MTLCommandBufferStatusError = 5,
};

class NSError final : public MTLObject {
public:
    // Returned with one reference, like the other constructors of the layer.
    static NSError* errorWithDescription(std::string description, long code = 1);
    const std::string& localizedDescription() const noexcept { return description_; }
    long code() const noexcept { return code_; }

private:
    NSError(std::string description, long code) : description_(std::move(description)), code_(code) {}
    std::string description_;
    long code_;
};

class MTLCompileOptions final : public MTLObject {
public:
    static MTLCompileOptions* create(); // alloc + init: one reference
    bool fastMathEnabled = true;
    // Preprocessor macros by name; a number is kept as its decimal text.
    std::map<std::string, std::string> preprocessorMacros;

private:
    MTLCompileOptions() = default;
};

class MTLTextureDescriptor final : public MTLObject {
public:
    static MTLTextureDescriptor* create(); // alloc + init: one reference
    MTLTextureType textureType = MTLTextureType2D;
    MTLPixelFormat pixelFormat = MTLPixelFormatRGBA8Uint;
    std::size_t width = 1, height = 1, depth = 1;
    std::size_t mipmapLevelCount = 1, arrayLength = 1;
    MTLTextureUsage usage = MTLTextureUsageShaderRead;

private:
    MTLTextureDescriptor() = default;
};

class MTLDevice;
class MTLLibrary;

// How one kernel parameter of a library function is bound (buffer index, texture
// index or thread position) and passed to the OpenCL kernel.
struct parameter_binding {
    enum kind_type { buffer_pointer, buffer_value, texture, thread_position } kind = buffer_pointer;
    std::size_t index = 0;      // [[buffer(i)]] or [[texture(i)]]
    unsigned opencl_index = 0;  // argument index of the translated kernel
    std::size_t value_size = 0; // buffer_value: bytes the kernel reads
    std::string name;
};

class MTLFunction final : public MTLObject {
public:
    const std::string& name() const noexcept { return name_; }
    const std::vector<parameter_binding>& bindings() const noexcept { return bindings_; }
    MTLLibrary* library() const noexcept { return library_; }
    ~MTLFunction() override;

private:
    friend class MTLLibrary;
    MTLFunction(MTLLibrary* library, std::string name, std::vector<parameter_binding> bindings);
    MTLLibrary* library_; // retained
    std::string name_;
    std::vector<parameter_binding> bindings_;
};

class MTLLibrary final : public MTLObject {
public:
    // One reference, or null when the library has no function of that name.
    MTLFunction* newFunctionWithName(std::string_view name);
    std::vector<std::string> functionNames() const;
    MTLDevice* device() const noexcept { return device_; }
    ~MTLLibrary() override;

    // The OpenCL C the source was translated into (for inspection).
    const std::string& translated_source() const noexcept { return translated_; }
    cl_program native_program() const noexcept { return program_; }

private:
    friend class MTLDevice;
    MTLLibrary(MTLDevice* device, cl_program program, std::string translated,
               std::map<std::string, std::vector<parameter_binding>> functions);
    MTLDevice* device_; // retained
    cl_program program_;
    std::string translated_;
    std::map<std::string, std::vector<parameter_binding>> functions_;
};

class MTLComputePipelineState final : public MTLObject {
public:
    std::size_t threadExecutionWidth() const noexcept { return execution_width_; }
    std::size_t maxTotalThreadsPerThreadgroup() const noexcept { return max_threads_; }
    MTLDevice* device() const noexcept { return device_; }
    const std::string& function_name() const noexcept { return function_->name(); }
    const std::vector<parameter_binding>& bindings() const noexcept { return function_->bindings(); }
    cl_kernel native_kernel() const noexcept { return kernel_; }
    ~MTLComputePipelineState() override;

private:
    friend class MTLDevice;
    MTLComputePipelineState(MTLDevice* device, MTLFunction* function, cl_kernel kernel, std::size_t width,
                            std::size_t max_threads);
    MTLDevice* device_;     // retained
    MTLFunction* function_; // retained
    cl_kernel kernel_;
    std::size_t execution_width_;
    std::size_t max_threads_;
};

// Called once when a buffer made over the caller's memory goes, with that
// memory's pointer and length (Metal's deallocator block); may be empty.
using MTLBufferDeallocator = std::function<void(void* pointer, std::size_t length)>;

class MTLBuffer final : public MTLObject {
public:
    void* contents() noexcept { return contents_; }
    std::size_t length() const noexcept { return length_; }
    MTLDevice* device() const noexcept { return device_; }
    cl_mem native_buffer() const noexcept { return buffer_; }
    ~MTLBuffer() override;

private:
    friend class MTLDevice;
    MTLBuffer(MTLDevice* device, cl_mem buffer, void* contents, std::size_t length, MTLBufferDeallocator deallocator);
    MTLDevice* device_; // retained
    cl_mem buffer_;
    void* contents_;
    std::size_t length_;
    MTLBufferDeallocator deallocator_; // gives contents_ back when the buffer goes
};

class MTLTexture final : public MTLObject {
public:
    MTLTextureType textureType() const noexcept { return type_; }
    MTLPixelFormat pixelFormat() const noexcept { return format_; }
    std::size_t width() const noexcept { return width_; }
    std::size_t height() const noexcept { return height_; }
    std::size_t depth() const noexcept { return depth_; }
    MTLTextureUsage usage() const noexcept { return usage_; }

    // Copies host texels into a region of mipmap level 0, slice 0. Rows are
    // bytesPerRow apart and 2-D slices of a 3-D texture bytesPerImage apart.
    // A region outside the texture, another level or slice, or rows shorter
    // than the region are ignored, as Metal's validation would refuse them.
    void replaceRegion(MTLRegion region, std::size_t mipmapLevel, std::size_t slice, const void* bytes,
                       std::size_t bytesPerRow, std::size_t bytesPerImage);
    // Copies a region of the texture to host memory; the reverse of replaceRegion.
    void getBytes(void* bytes, std::size_t bytesPerRow, std::size_t bytesPerImage, MTLRegion region,
                  std::size_t mipmapLevel, std::size_t slice);

    cl_mem native_image() const noexcept { return image_; }
    std::size_t bytes_per_texel() const noexcept;
    ~MTLTexture() override;

private:
    friend class MTLDevice;
    MTLTexture(MTLDevice* device, cl_mem image, const MTLTextureDescriptor& descriptor);
    MTLDevice* device_; // retained
    cl_mem image_;
    MTLTextureType type_;
    MTLPixelFormat format_;
    std::size_t width_, height_, depth_;
    MTLTextureUsage usage_;
};

class MTLCommandQueue;
class MTLCommandBuffer;

// One recorded dispatch, as the command buffer will run it.
struct recorded_dispatch {
    struct argument {
        parameter_binding binding;
        MTLBuffer* buffer = nullptr;   // retained
        MTLTexture* texture = nullptr; // retained
        std::vector<unsigned char> bytes; // what the kernel reads
        std::size_t bytes_set = 0;        // length given to setBytes
        bool bound = false;
    };
    MTLComputePipelineState* pipeline = nullptr; // retained
    std::vector<argument> arguments;             // one per parameter, in OpenCL order
    MTLSize threadgroups;
    MTLSize threads_per_threadgroup;
};

class MTLComputeCommandEncoder final : public MTLObject {
public:
    void setComputePipelineState(MTLComputePipelineState* state);
    void setBuffer(MTLBuffer* buffer, std::size_t offset, std::size_t index);
    void setBytes(const void* bytes, std::size_t length, std::size_t index);
    void setTexture(MTLTexture* texture, std::size_t index);
    void dispatchThreadgroups(MTLSize threadgroupsPerGrid, MTLSize threadsPerThreadgroup);
    void endEncoding();
    bool ended() const noexcept { return ended_; }
    ~MTLComputeCommandEncoder() override;

private:
    friend class MTLCommandBuffer;
    explicit MTLComputeCommandEncoder(MTLCommandBuffer* buffer);
    void fail(const std::string& description);
    void clear_bindings() noexcept;

    MTLCommandBuffer* command_buffer_; // not retained: the command buffer owns its encoder
    MTLComputePipelineState* pipeline_ = nullptr; // retained
    std::map<std::size_t, MTLBuffer*> buffers_;   // retained
    std::map<std::size_t, std::vector<unsigned char>> bytes_;
    std::map<std::size_t, MTLTexture*> textures_; // retained
    bool ended_ = false;
};

class MTLCommandBuffer final : public MTLObject {
public:
    // Autoreleased; the command buffer keeps it until the command buffer goes.
    MTLComputeCommandEncoder* computeCommandEncoder();
    // Runs every recorded dispatch, in order, on the queue's OpenCL queue.
    void commit();
    // Returns once the committed work has finished (or failed).
    void waitUntilCompleted();
    MTLCommandBufferStatus status() const noexcept { return status_; }
    NSError* error() const noexcept { return error_; } // not retained for the caller
    MTLCommandQueue* commandQueue() const noexcept { return queue_; }

    // What was recorded (for tests): the dispatches in order.
    const std::vector<recorded_dispatch>& dispatches() const noexcept { return dispatches_; }
    ~MTLCommandBuffer() override;

private:
    friend class MTLCommandQueue;
    friend class MTLComputeCommandEncoder;
    explicit MTLCommandBuffer(MTLCommandQueue* queue);
    void record_error(const std::string& description);
    void run();
    void release_resources() noexcept;

    MTLCommandQueue* queue_; // retained
    std::vector<MTLComputeCommandEncoder*> encoders_; // retained
    std::vector<recorded_dispatch> dispatches_;
    MTLCommandBufferStatus status_ = MTLCommandBufferStatusNotEnqueued;
    NSError* error_ = nullptr; // owned
    std::vector<cl_mem> temporaries_;
};

class MTLCommandQueue final : public MTLObject {
public:
    // Autoreleased.
    MTLCommandBuffer* commandBuffer();
    MTLDevice* device() const noexcept { return device_; }
    cl_command_queue native_queue() const noexcept { return queue_; }
    ~MTLCommandQueue() override;

private:
    friend class MTLDevice;
    MTLCommandQueue(MTLDevice* device, cl_command_queue queue);
    MTLDevice* device_; // retained
    cl_command_queue queue_;
};

class MTLDevice final : public MTLObject {
public:
    const std::string& name() const noexcept { return name_; }

    MTLCommandQueue* newCommandQueue();
    // Null with *error set when the source does not compile.
    // Errors are returned autoreleased.
    MTLLibrary* newLibraryWithSource(std::string_view source, MTLCompileOptions* options, NSError** error);
    // Compiles the function for the threadgroup shape dispatches use (one
    // launch over one group with zero arguments), as Metal compiles here.
    MTLComputePipelineState* newComputePipelineStateWithFunction(MTLFunction* function, NSError** error);
    // Null when the length is 0 or beyond maxBufferLength. The OpenCL buffer
    // uses the page-aligned contents as its storage.
    MTLBuffer* newBufferWithLength(std::size_t length, MTLResourceOptions options);
    // A buffer whose contents are the caller's memory at `pointer`, used in
    // place: what the host writes there before a commit is what the device
    // reads, and what the device writes is there once the command buffer has
    // completed. As Metal has it, the pointer must be page-aligned and the
    // length a non-zero multiple of the page size (page_size()), at most
    // maxBufferLength(); otherwise null, and the memory is left alone. The
    // memory must stay valid until the buffer goes, when `deallocator` (if
    // any) is called with the pointer and the length.
    MTLBuffer* newBufferWithBytesNoCopy(void* pointer, std::size_t length, MTLResourceOptions options,
                                        MTLBufferDeallocator deallocator);
    // Null for a descriptor the layer does not support or the device cannot hold.
    MTLTexture* newTextureWithDescriptor(MTLTextureDescriptor* descriptor);
    std::size_t maxBufferLength() const noexcept { return max_buffer_length_; }

    cl_context native_context() const noexcept { return context_; }
    cl_device_id native_device() const noexcept { return device_; }
    // In-order queue for the device's own transfers (texture uploads).
    cl_command_queue transfer_queue() const noexcept { return transfer_queue_; }
    ~MTLDevice() override;

private:
    friend MTLDevice* MTLCreateSystemDefaultDevice();
    MTLDevice(cl_device_id device, cl_context context, cl_command_queue transfer, std::string name,
              std::size_t max_buffer_length);
    cl_device_id device_;
    cl_context context_;
    cl_command_queue transfer_queue_;
    std::string name_;
    std::size_t max_buffer_length_;
};

// The virtual memory page size, which newBufferWithBytesNoCopy's pointer and
// length are multiples of (the system's getpagesize()).
std::size_t page_size() noexcept;

// The system's Metal device with one reference for the caller, or null when the
// system has none (see set_system_device_available). Every call returns the same
// process-wide device.
MTLDevice* MTLCreateSystemDefaultDevice();

// --- Controls of the layer itself (no Metal counterpart) ---

// Whether MTLCreateSystemDefaultDevice finds a device. On by default; the
// environment variable VELMORA_NO_METAL=1 starts the process with it off.
void set_system_device_available(bool available) noexcept;
bool system_device_available() noexcept;

// The next `count` command buffers committed, on any queue, fail without running:
// status MTLCommandBufferStatusError and an error with this description.
void inject_command_buffer_error(std::string description, unsigned count = 1);
// Cancels injected errors not used yet.
void clear_injected_errors() noexcept;

}  // namespace platform::metal
