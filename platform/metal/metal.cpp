/*
 * Provides Metal-style objects that do their work through OpenCL. A device translates and builds
 * Metal source into a library, from which functions and pipeline states are made. Encoders only
 * record dispatches in their command buffer; commit() sends them to the OpenCL queue, and
 * waitUntilCompleted() waits, settles the status and drops the resources. Objects are reference
 * counted and hold references to what they depend on, so a device outlives its libraries, queues,
 * buffers and textures. Objects returned without ownership sit in a per-thread autorelease pool
 * until it drains.
 */
#include "platform/metal/metal.h"

#include "platform/metal/msl_translate.h"
#include "platform/opencl_api.h"
#include "platform/texture_buffer.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace platform::metal {

namespace {

opencl::api& cl() noexcept
{
    return opencl::functions();
}

std::string cl_failure(const char* what, cl_int err)
{
    return std::string(what) + " (OpenCL error " + std::to_string(err) + ")";
}

// --- autorelease pools: a stack per thread; the bottom one drains at thread exit ---

struct thread_pools {
    // Starts with one empty pool, so autorelease() has a place to put objects even when no
    // autorelease_pool exists on the thread.
    std::vector<std::vector<MTLObject*>> stack{1};
    ~thread_pools()
    {
        while (!stack.empty()) {
            auto objects = std::move(stack.back());
            stack.pop_back();
            for (MTLObject* o : objects)
                o->release();
        }
    }
};

thread_pools& pools()
{
    // Each thread has its own stack, which is why the pools need no lock. An object is released on
    // the thread that autoreleased it.
    thread_local thread_pools p;
    return p;
}

// --- layer controls ---

std::atomic<int>& availability()
{
    // The environment is read once, on first use. Only the exact text "1" turns the layer off;
    // "0", "true" or an unset variable leave it on. set_system_device_available() can change the
    // value afterwards.
    static std::atomic<int> available{[] {
        const char* off = std::getenv("VELMORA_NO_METAL");
        return (off && std::strcmp(off, "1") == 0) ? 0 : 1;
    }()};
    return available;
}

// Guards the list below, since command buffers may be committed from several threads.
std::mutex injection_mutex;
std::vector<std::string> injected_errors; // used front first

// Removes at most one entry per call, in the order of injection, and leaves description alone if
// there is none.
bool take_injected_error(std::string& description)
{
    std::lock_guard<std::mutex> lock(injection_mutex);
    if (injected_errors.empty())
        return false;
    description = injected_errors.front();
    injected_errors.erase(injected_errors.begin());
    return true;
}

// One mutex per pipeline state: an OpenCL kernel holds its arguments from
// clSetKernelArg until the enqueue, and a pipeline may be shared by threads.
std::mutex& kernel_mutex(const MTLComputePipelineState* state)
{
    // States share sixteen mutexes, chosen by address. The shift drops the low bits, which
    // alignment tends to make equal: address 0x1230 becomes 0x123, and 0x123 % 16 picks mutex 3.
    // Two states on one mutex merely wait for each other, and run() holds only one at a time, so
    // they cannot deadlock.
    static std::mutex mutexes[16];
    return mutexes[(reinterpret_cast<std::uintptr_t>(state) >> 4) % 16];
}

// Bytes per texel of the pixel formats the layer keeps; 0 for any other.
std::size_t texel_bytes(MTLPixelFormat format)
{
    switch (format) {
    case MTLPixelFormatR32Float: return 4;
    case MTLPixelFormatRGBA32Float: return 16;
    case MTLPixelFormatRGBA8Uint: return 4;
    default: return 0;
    }
}

// Names and values are pasted into the OpenCL build option string, where a space or a quote would
// split or change the options. A name must look like an identifier; a value may also start with a
// digit and contain dots. So "1.5f" passes as a value, while "-1" and an empty value are refused.
bool valid_macro(const std::string& name, const std::string& value)
{
    auto word = [](const std::string& s, bool allow_leading_digit) {
        if (s.empty())
            return false;
        if (!allow_leading_digit && std::isdigit(static_cast<unsigned char>(s[0])))
            return false;
        // The cast matters because isalnum() is undefined for negative values, which a plain char
        // can hold.
        return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; });
    };
    return word(name, false) && name.find('.') == std::string::npos && word(value, true);
}

}  // namespace

// --- MTLObject ---

void MTLObject::retain() noexcept
{
    // Relaxed order is enough, as the caller already holds a reference that keeps the object
    // alive.
    references_.fetch_add(1, std::memory_order_relaxed);
}

void MTLObject::release() noexcept
{
    // fetch_sub returns the count before the subtraction, so 1 means that this was the last
    // reference. The acquire-release order makes other threads' writes to the object visible
    // before it is deleted.
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

std::size_t MTLObject::retainCount() const noexcept
{
    // A snapshot only: other threads may change the count before the caller looks at it.
    return references_.load(std::memory_order_relaxed);
}

MTLObject* MTLObject::autorelease() noexcept
{
    try {
        // Takes over a reference the caller holds and does not add one. The pool releases it
        // later, so a caller that wants to keep the object must retain it.
        pools().stack.back().push_back(this);
    } catch (...) {
        // Out of memory: keep the reference rather than free an object in use.
    }
    return this;
}

autorelease_pool::autorelease_pool()
{
    // Pools nest. They have to be destroyed in reverse order of creation on the same thread,
    // because the destructor drains whichever pool is on top.
    pools().stack.emplace_back();
}

autorelease_pool::~autorelease_pool()
{
    auto& stack = pools().stack;
    // The list is moved out and the pool popped before anything is released. A destructor started
    // by release() may autorelease another object, which then lands in the enclosing pool instead
    // of growing the list being walked.
    auto objects = std::move(stack.back());
    stack.pop_back();
    for (MTLObject* o : objects)
        o->release();
}

// --- small objects ---

NSError* NSError::errorWithDescription(std::string description, long code)
{
    return new NSError(std::move(description), code);
}

MTLCompileOptions* MTLCompileOptions::create()
{
    return new MTLCompileOptions();
}

MTLTextureDescriptor* MTLTextureDescriptor::create()
{
    return new MTLTextureDescriptor();
}

// --- library, function, pipeline state ---

MTLFunction::MTLFunction(MTLLibrary* library, std::string name, std::vector<parameter_binding> bindings)
    : library_(library), name_(std::move(name)), bindings_(std::move(bindings))
{
    // Keeps the library, and through it the OpenCL program, alive for as long as the function
    // exists, even if the caller releases the library first.
    library_->retain();
}

MTLFunction::~MTLFunction()
{
    library_->release();
}

MTLLibrary::MTLLibrary(MTLDevice* device, cl_program program, std::string translated,
                       std::map<std::string, std::vector<parameter_binding>> functions)
    : device_(device), program_(program), translated_(std::move(translated)), functions_(std::move(functions))
{
    device_->retain();
}

MTLLibrary::~MTLLibrary()
{
    // The program goes before the device, because the device's last release also releases the
    // OpenCL context. The other destructors here keep the same order.
    cl().ReleaseProgram(program_);
    device_->release();
}

// Makes a new function object on each call, and the caller owns it. An unknown name gives null
// without an error object.
MTLFunction* MTLLibrary::newFunctionWithName(std::string_view name)
{
    const auto it = functions_.find(std::string(name));
    if (it == functions_.end())
        return nullptr;
    return new MTLFunction(this, it->first, it->second);
}

std::vector<std::string> MTLLibrary::functionNames() const
{
    std::vector<std::string> names;
    for (const auto& f : functions_)
        names.push_back(f.first);
    return names;
}

MTLComputePipelineState::MTLComputePipelineState(MTLDevice* device, MTLFunction* function, cl_kernel kernel,
                                                 std::size_t width, std::size_t max_threads)
    : device_(device), function_(function), kernel_(kernel), execution_width_(width), max_threads_(max_threads)
{
    // Both references are needed: the device for its context, and the function for its name and
    // the parameter bindings that dispatches are checked against.
    device_->retain();
    function_->retain();
}

MTLComputePipelineState::~MTLComputePipelineState()
{
    cl().ReleaseKernel(kernel_);
    function_->release();
    device_->release();
}

// --- buffer and texture ---

MTLBuffer::MTLBuffer(MTLDevice* device, cl_mem buffer, void* contents, std::size_t length,
                     MTLBufferDeallocator deallocator)
    : device_(device), buffer_(buffer), contents_(contents), length_(length), deallocator_(std::move(deallocator))
{
    device_->retain();
}

MTLBuffer::~MTLBuffer()
{
    // The OpenCL buffer goes first: it uses the contents as its storage.
    cl().ReleaseMemObject(buffer_);
    // An empty deallocator means that the memory stays with whoever supplied it.
    if (deallocator_)
        deallocator_(contents_, length_);
    device_->release();
}

MTLTexture::MTLTexture(MTLDevice* device, cl_mem image, const MTLTextureDescriptor& d)
    : device_(device),
      image_(image),
      type_(d.textureType),
      format_(d.pixelFormat),
      width_(d.width),
      height_(d.height),
      depth_(d.depth),
      usage_(d.usage)
{
    // The descriptor's fields have been copied by now, so the caller may change or release the
    // descriptor afterwards.
    device_->retain();
}

MTLTexture::~MTLTexture()
{
    cl().ReleaseMemObject(image_);
    device_->release();
}

std::size_t MTLTexture::bytes_per_texel() const noexcept
{
    return texel_bytes(format_);
}

namespace {

// Checks a region against the texture; then calls row(byte offset in the
// texture's buffer, byte offset in the host memory, bytes) for each run of
// texels, one run when the region and the host rows are the whole texture.
template <typename Row>
bool for_each_row(const MTLTexture& t, const MTLRegion& r, std::size_t level, std::size_t slice, std::size_t bytes_per_row,
                  std::size_t bytes_per_image, Row row)
{
    // Textures have a single mipmap level and a single slice, so any other index is refused.
    if (level != 0 || slice != 0)
        return false;
    const std::size_t extent[3] = {t.width(), t.height(), t.depth()};
    const std::size_t o[3] = {r.origin.x, r.origin.y, r.origin.z};
    const std::size_t s[3] = {r.size.width, r.size.height, r.size.depth};
    // Subtracting the origin from the extent, after checking that it fits, avoids a sum that could
    // wrap around. With an extent of 8 and an origin of 6, a size of 3 exceeds the remaining 2 and
    // is refused. An empty region is refused too.
    for (int i = 0; i < 3; ++i)
        if (s[i] == 0 || o[i] > extent[i] || s[i] > extent[i] - o[i])
            return false;
    const std::size_t texel = t.bytes_per_texel();
    if (bytes_per_row < s[0] * texel)
        return false;
    // Only 3D textures use the caller's image stride. For the others it is derived from the rows,
    // so whatever the caller passed is ignored.
    if (t.textureType() != MTLTextureType3D)
        bytes_per_image = bytes_per_row * s[1];
    else if (bytes_per_image < bytes_per_row * s[1])
        return false;
    const std::size_t row_bytes = extent[0] * texel;
    // Without gaps on either side the whole texture moves in one transfer: 4 x 2 texels of 16
    // bytes with 64-byte host rows make one run of 128 bytes.
    if (s[0] == extent[0] && s[1] == extent[1] && s[2] == extent[2] && bytes_per_row == row_bytes &&
        bytes_per_image == row_bytes * extent[1]) {
        row(platform::opencl::texture_head_bytes, std::size_t{0}, row_bytes * extent[1] * extent[2]);
        return true;
    }
    // Otherwise each row of each slice is its own run. In a texture 4 texels wide with 4-byte
    // texels, a region at (1, 1, 0) starts at texel 1 * 4 + 1 = 5, which is 20 bytes behind the
    // head.
    for (std::size_t z = 0; z < s[2]; ++z)
        for (std::size_t y = 0; y < s[1]; ++y)
            row(platform::opencl::texture_head_bytes + (((o[2] + z) * extent[1] + o[1] + y) * extent[0] + o[0]) * texel,
                z * bytes_per_image + y * bytes_per_row, s[0] * texel);
    return true;
}

}  // namespace

// Writes are blocking, so the host memory may be reused on return. They go through the device's
// transfer queue, which is not ordered against command queues, so committed work that uses the
// texture should be finished first. A region that fails the checks changes nothing and reports no
// error.
void MTLTexture::replaceRegion(MTLRegion region, std::size_t mipmapLevel, std::size_t slice, const void* bytes,
                               std::size_t bytesPerRow, std::size_t bytesPerImage)
{
    if (!bytes)
        return;
    const auto* host = static_cast<const unsigned char*>(bytes);
    for_each_row(*this, region, mipmapLevel, slice, bytesPerRow, bytesPerImage,
                 [&](std::size_t at, std::size_t from, std::size_t n) {
                     cl().EnqueueWriteBuffer(device_->transfer_queue(), image_, CL_TRUE, at, n, host + from, 0, nullptr,
                                             nullptr);
                 });
}

// The reverse of replaceRegion, under the same region checks. Only texel bytes are written, so
// padding between host rows keeps its contents, and a refused region leaves the whole destination
// as it was.
void MTLTexture::getBytes(void* bytes, std::size_t bytesPerRow, std::size_t bytesPerImage, MTLRegion region,
                          std::size_t mipmapLevel, std::size_t slice)
{
    if (!bytes)
        return;
    auto* host = static_cast<unsigned char*>(bytes);
    for_each_row(*this, region, mipmapLevel, slice, bytesPerRow, bytesPerImage,
                 [&](std::size_t at, std::size_t to, std::size_t n) {
                     cl().EnqueueReadBuffer(device_->transfer_queue(), image_, CL_TRUE, at, n, host + to, 0, nullptr,
                                            nullptr);
                 });
}

// --- encoder ---

MTLComputeCommandEncoder::MTLComputeCommandEncoder(MTLCommandBuffer* buffer) : command_buffer_(buffer) {}

MTLComputeCommandEncoder::~MTLComputeCommandEncoder()
{
    clear_bindings();
}

// Drops only the encoder's own references. Dispatches already recorded took theirs, so they stay
// valid.
void MTLComputeCommandEncoder::clear_bindings() noexcept
{
    if (pipeline_)
        pipeline_->release();
    pipeline_ = nullptr;
    for (auto& b : buffers_)
        if (b.second)
            b.second->release();
    buffers_.clear();
    for (auto& t : textures_)
        if (t.second)
            t.second->release();
    textures_.clear();
    bytes_.clear();
}

void MTLComputeCommandEncoder::fail(const std::string& description)
{
    // Encoder calls return nothing, so a mistake is kept on the command buffer and stops commit()
    // from running any of its dispatches. The encoder holds no reference to that buffer, since the
    // buffer holds the encoder and a reference back would form a cycle; it must not be used once
    // the buffer is gone.
    command_buffer_->record_error(description);
}

void MTLComputeCommandEncoder::setComputePipelineState(MTLComputePipelineState* state)
{
    if (ended_)
        return fail("setComputePipelineState after endEncoding");
    // The new state is retained before the old one is released. If both are the same object, the
    // opposite order could delete it in between. setBuffer and setTexture do the same.
    if (state)
        state->retain();
    if (pipeline_)
        pipeline_->release();
    pipeline_ = state;
}

void MTLComputeCommandEncoder::setBuffer(MTLBuffer* buffer, std::size_t offset, std::size_t index)
{
    if (ended_)
        return fail("setBuffer after endEncoding");
    if (offset != 0)
        return fail("setBuffer with a non-zero offset is not supported");
    if (buffer)
        buffer->retain();
    auto& slot = buffers_[index];
    if (slot)
        slot->release();
    slot = buffer;
    // An index holds either a buffer or inline bytes, and the latest call wins. A null buffer also
    // removes earlier bytes, which leaves the index unbound.
    bytes_.erase(index);
}

void MTLComputeCommandEncoder::setBytes(const void* bytes, std::size_t length, std::size_t index)
{
    if (ended_)
        return fail("setBytes after endEncoding");
    if (!bytes || length == 0 || length > 4096)
        return fail("setBytes needs between 1 and 4096 bytes");
    const auto* p = static_cast<const unsigned char*>(bytes);
    // The bytes are copied, so the caller's memory may change or disappear right after the call.
    bytes_[index].assign(p, p + length);
    // A buffer left at this index would hide the new bytes, because a dispatch looks among the
    // buffers first.
    if (auto it = buffers_.find(index); it != buffers_.end()) {
        if (it->second)
            it->second->release();
        buffers_.erase(it);
    }
}

void MTLComputeCommandEncoder::setTexture(MTLTexture* texture, std::size_t index)
{
    if (ended_)
        return fail("setTexture after endEncoding");
    if (texture)
        texture->retain();
    // Textures are numbered separately from buffers, so texture 0 and buffer 0 can be bound
    // together.
    auto& slot = textures_[index];
    if (slot)
        slot->release();
    slot = texture;
}

void MTLComputeCommandEncoder::dispatchThreadgroups(MTLSize groups, MTLSize threads)
{
    if (ended_)
        return fail("dispatchThreadgroups after endEncoding");
    if (!pipeline_)
        return fail("dispatchThreadgroups without a compute pipeline state");
    const std::size_t per_group = threads.width * threads.height * threads.depth;
    // A zero in any dimension makes the product 0, which is refused here along with a group that
    // is too large for the pipeline.
    if (per_group == 0 || per_group > pipeline_->maxTotalThreadsPerThreadgroup())
        return fail("threadsPerThreadgroup exceeds maxTotalThreadsPerThreadgroup of " + pipeline_->function_name());
    if (groups.width == 0 || groups.height == 0 || groups.depth == 0)
        return; // an empty grid dispatches nothing
    if (groups.depth != 1 || threads.depth != 1)
        return fail("only two-dimensional dispatches are supported");

    // The record holds plain pointers until every argument has been accepted. The error returns in
    // the loop therefore have no references to undo.
    recorded_dispatch d;
    d.threadgroups = groups;
    d.threads_per_threadgroup = threads;
    for (const parameter_binding& b : pipeline_->bindings()) {
        // The thread position is not something a caller binds, so no argument is recorded for it.
        if (b.kind == parameter_binding::thread_position)
            continue;
        recorded_dispatch::argument a;
        a.binding = b;
        if (b.kind == parameter_binding::texture) {
            const auto it = textures_.find(b.index);
            if (it == textures_.end() || !it->second)
                return fail("texture " + std::to_string(b.index) + " (" + b.name + ") of " + pipeline_->function_name() + " is not bound");
            a.texture = it->second;
        } else if (const auto buffer = buffers_.find(b.index); buffer != buffers_.end() && buffer->second) {
            // A constant value is later passed to OpenCL by content, and a buffer object in its
            // place would not fit the kernel's parameter.
            if (b.kind == parameter_binding::buffer_value)
                return fail("buffer " + std::to_string(b.index) + " (" + b.name + ") of " + pipeline_->function_name() +
                            " is a constant value; bind it with setBytes");
            a.buffer = buffer->second;
        } else if (const auto bytes = bytes_.find(b.index); bytes != bytes_.end()) {
            // Too few bytes are an error and surplus ones are cut off below. For a 16-byte value,
            // 12 bytes fail, while 64 bytes are shortened to the first 16.
            if (b.kind == parameter_binding::buffer_value && bytes->second.size() < b.value_size)
                return fail("buffer " + std::to_string(b.index) + " (" + b.name + ") of " + pipeline_->function_name() + " needs " +
                            std::to_string(b.value_size) + " bytes, " + std::to_string(bytes->second.size()) + " were set");
            // A constant reference reads its first bytes; a pointer sees all of them.
            a.bytes = bytes->second;
            // Keeps the number of bytes the caller set, because the resize that follows may
            // shorten the copy. OpenCL requires the size of a by-value argument to match its
            // parameter exactly.
            a.bytes_set = bytes->second.size();
            if (b.kind == parameter_binding::buffer_value)
                a.bytes.resize(b.value_size);
        } else {
            return fail("buffer " + std::to_string(b.index) + " (" + b.name + ") of " + pipeline_->function_name() + " is not bound");
        }
        a.bound = true;
        d.arguments.push_back(std::move(a));
    }
    // Puts the arguments in OpenCL index order, whatever the order of the function's bindings.
    std::sort(d.arguments.begin(), d.arguments.end(),
              [](const auto& x, const auto& y) { return x.binding.opencl_index < y.binding.opencl_index; });
    d.pipeline = pipeline_;
    // From here on the dispatch has its own references, so the caller may rebind or release
    // everything before the commit. release_resources() gives them back.
    pipeline_->retain();
    for (auto& a : d.arguments) {
        if (a.buffer)
            a.buffer->retain();
        if (a.texture)
            a.texture->retain();
    }
    command_buffer_->dispatches_.push_back(std::move(d));
}

void MTLComputeCommandEncoder::endEncoding()
{
    if (ended_)
        return;
    ended_ = true;
    // Later calls on this encoder fail because of ended_, so its bindings have no further use.
    clear_bindings();
}

// --- command buffer ---

MTLCommandBuffer::MTLCommandBuffer(MTLCommandQueue* queue) : queue_(queue)
{
    queue_->retain();
}

MTLCommandBuffer::~MTLCommandBuffer()
{
    // A committed buffer that was never waited for may still have commands in flight that use its
    // resources, so the queue is drained before they are released.
    if (status_ == MTLCommandBufferStatusCommitted)
        cl().Finish(queue_->native_queue());
    release_resources();
    for (MTLComputeCommandEncoder* e : encoders_)
        e->release();
    if (error_)
        error_->release();
    queue_->release();
}

void MTLCommandBuffer::release_resources() noexcept
{
    for (auto& d : dispatches_) {
        if (d.pipeline)
            d.pipeline->release();
        // Pointers are cleared as they are released because this runs twice for a completed
        // buffer: in waitUntilCompleted() and again in the destructor.
        d.pipeline = nullptr;
        for (auto& a : d.arguments) {
            if (a.buffer)
                a.buffer->release();
            if (a.texture)
                a.texture->release();
            a.buffer = nullptr;
            a.texture = nullptr;
        }
    }
    for (cl_mem m : temporaries_)
        cl().ReleaseMemObject(m);
    temporaries_.clear();
}

void MTLCommandBuffer::record_error(const std::string& description)
{
    // The first error is kept, since later ones are often only its consequences.
    if (!error_)
        error_ = NSError::errorWithDescription(description);
}

MTLComputeCommandEncoder* MTLCommandBuffer::computeCommandEncoder()
{
    // Once committed, a buffer takes no further work, and callers get null.
    if (status_ != MTLCommandBufferStatusNotEnqueued)
        return nullptr;
    auto* encoder = new MTLComputeCommandEncoder(this);
    encoders_.push_back(encoder);
    // Two references are needed: one belongs to encoders_ and lasts as long as the command buffer,
    // the other goes to the autorelease pool on behalf of the caller.
    encoder->retain();
    encoder->autorelease();
    return encoder;
}

void MTLCommandBuffer::commit()
{
    if (status_ != MTLCommandBufferStatusNotEnqueued)
        return;
    for (MTLComputeCommandEncoder* e : encoders_)
        if (!e->ended())
            record_error("commit with an encoder that has not ended");
    std::string injected;
    // An injected error is used up even if the buffer already has an error of its own, in which
    // case its text is dropped.
    if (take_injected_error(injected))
        record_error(injected);
    // The status becomes committed even when an error keeps run() from being called.
    // waitUntilCompleted() needs this state to turn the error into the final status.
    status_ = MTLCommandBufferStatusCommitted;
    if (!error_)
        run();
}

void MTLCommandBuffer::run()
{
    const cl_command_queue q = queue_->native_queue();
    cl_context context = queue_->device()->native_context();

    // Shared storage: the device sees the buffers' contents at commit, and the
    // host sees the device's results once the command buffer has completed.
    // Each buffer is made over its contents, so on a device that shares host
    // memory (a CPU device) these transfers copy nothing.
    std::vector<MTLBuffer*> buffers;
    // The set finds duplicates, while the vector keeps the order of first use. A buffer bound in
    // three dispatches is uploaded and downloaded once.
    std::set<MTLBuffer*> seen;
    for (const auto& d : dispatches_)
        for (const auto& a : d.arguments)
            if (a.buffer && seen.insert(a.buffer).second)
                buffers.push_back(a.buffer);
    for (MTLBuffer* b : buffers) {
        // The transfer does not block. The queue is created without out-of-order execution, so
        // uploads, dispatches and downloads run in the order they are enqueued, with no events
        // between them.
        const cl_int err = cl().EnqueueWriteBuffer(q, b->native_buffer(), CL_FALSE, 0, b->length(), b->contents(), 0, nullptr, nullptr);
        if (err != CL_SUCCESS)
            return record_error(cl_failure("Buffer upload failed", err));
    }
    for (const auto& d : dispatches_) {
        // Held until this dispatch has been enqueued. Another thread using the same kernel could
        // otherwise replace arguments between SetKernelArg and the enqueue.
        std::lock_guard<std::mutex> lock(kernel_mutex(d.pipeline));
        const cl_kernel kernel = d.pipeline->native_kernel();
        for (const auto& a : d.arguments) {
            cl_int err = CL_SUCCESS;
            const cl_uint index = a.binding.opencl_index;
            if (a.buffer) {
                const cl_mem m = a.buffer->native_buffer();
                err = cl().SetKernelArg(kernel, index, sizeof(cl_mem), &m);
            } else if (a.texture) {
                const cl_mem m = a.texture->native_image();
                err = cl().SetKernelArg(kernel, index, sizeof(cl_mem), &m);
            } else if (a.binding.kind == parameter_binding::buffer_pointer) {
                // A pointer parameter needs a memory object, so the inline bytes are copied into a
                // temporary one. It is kept in temporaries_ until the work has finished.
                cl_mem m = cl().CreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, a.bytes.size(),
                                             const_cast<unsigned char*>(a.bytes.data()), &err);
                if (err == CL_SUCCESS) {
                    temporaries_.push_back(m);
                    err = cl().SetKernelArg(kernel, index, sizeof(cl_mem), &m);
                }
            } else {
                // What remains are constant values, passed by content; OpenCL copies them during
                // the call.
                err = cl().SetKernelArg(kernel, index, a.bytes.size(), a.bytes.data());
            }
            if (err != CL_SUCCESS)
                return record_error(cl_failure(("Argument " + a.binding.name + " of " + d.pipeline->function_name() + " was refused").c_str(), err));
        }
        // Metal counts threadgroups, while OpenCL wants the total number of work items. 10 x 6
        // groups of 32 x 8 threads become a global size of 320 x 48 with a local size of 32 x 8.
        const std::size_t global[2] = {d.threadgroups.width * d.threads_per_threadgroup.width,
                                       d.threadgroups.height * d.threads_per_threadgroup.height};
        const std::size_t local[2] = {d.threads_per_threadgroup.width, d.threads_per_threadgroup.height};
        const cl_int err = cl().EnqueueNDRangeKernel(q, kernel, 2, nullptr, global, local, 0, nullptr, nullptr);
        if (err != CL_SUCCESS)
            return record_error(cl_failure(("Dispatch of " + d.pipeline->function_name() + " failed").c_str(), err));
    }
    // Each bound buffer is read back whole, even one that the kernels only read. These reads do
    // not block either, so the host must wait for completion before it looks at the contents.
    for (MTLBuffer* b : buffers) {
        const cl_int err = cl().EnqueueReadBuffer(q, b->native_buffer(), CL_FALSE, 0, b->length(), b->contents(), 0, nullptr, nullptr);
        if (err != CL_SUCCESS)
            return record_error(cl_failure("Buffer download failed", err));
    }
}

void MTLCommandBuffer::waitUntilCompleted()
{
    // Does nothing before the commit or after an earlier wait, so repeated calls are harmless.
    if (status_ != MTLCommandBufferStatusCommitted)
        return;
    // Waits for everything on the queue, including other command buffers committed to it.
    const cl_int err = cl().Finish(queue_->native_queue());
    if (err != CL_SUCCESS)
        record_error(cl_failure("Command buffer execution failed", err));
    // Covers errors from encoding, commit and execution alike, since they are all recorded in
    // error_. Only after the Finish above may the resources go.
    status_ = error_ ? MTLCommandBufferStatusError : MTLCommandBufferStatusCompleted;
    release_resources();
}

// --- queue ---

MTLCommandQueue::MTLCommandQueue(MTLDevice* device, cl_command_queue queue) : device_(device), queue_(queue)
{
    device_->retain();
}

MTLCommandQueue::~MTLCommandQueue()
{
    cl().ReleaseCommandQueue(queue_);
    device_->release();
}

MTLCommandBuffer* MTLCommandQueue::commandBuffer()
{
    auto* buffer = new MTLCommandBuffer(this);
    // The caller does not own the result and must retain it to keep it beyond the current pool.
    buffer->autorelease();
    return buffer;
}

// --- device ---

MTLDevice::MTLDevice(cl_device_id device, cl_context context, cl_command_queue transfer, std::string name,
                     std::size_t max_buffer_length)
    : device_(device), context_(context), transfer_queue_(transfer), name_(std::move(name)), max_buffer_length_(max_buffer_length)
{
}

MTLDevice::~MTLDevice()
{
    // The device's own queue belongs to the context, so it is released first.
    cl().ReleaseCommandQueue(transfer_queue_);
    cl().ReleaseContext(context_);
}

MTLCommandQueue* MTLDevice::newCommandQueue()
{
    cl_int err = CL_SUCCESS;
    // Zero properties make an in-order queue, which MTLCommandBuffer::run() depends on.
    cl_command_queue queue = cl().CreateCommandQueue(context_, device_, 0, &err);
    if (err != CL_SUCCESS)
        return nullptr;
    return new MTLCommandQueue(this, queue);
}

MTLLibrary* MTLDevice::newLibraryWithSource(std::string_view source, MTLCompileOptions* options, NSError** error)
{
    // The error object is autoreleased, so a caller that keeps it must retain it. Passing no error
    // pointer is allowed and just loses the text.
    auto report = [&](const std::string& description) -> MTLLibrary* {
        if (error)
            *error = static_cast<NSError*>(NSError::errorWithDescription(description)->autorelease());
        return nullptr;
    };
    translated_library translated;
    try {
        translated = translate_metal_source(source);
    } catch (const translation_error& e) {
        return report(std::string("Compilation failed: \n\n") + e.what());
    }

    std::string build_options;
    // Missing options count as fast maths enabled. The macro options added below start with a
    // space, so they can follow this one directly.
    if (!options || options->fastMathEnabled)
        build_options += "-cl-fast-relaxed-math";
    if (options) {
        for (const auto& [name, value] : options->preprocessorMacros) {
            if (!valid_macro(name, value))
                return report("Compilation failed: \n\ninvalid preprocessor macro '" + name + "'");
            // The Metal dialect switch selects the OpenCL branch that keeps Metal's behaviour.
            const std::string opencl_name = name == "DEVICE_METAL" ? "DEVICE_METAL_EMULATED" : name;
            build_options += " -D " + opencl_name + "=" + value;
        }
    }

    build_options += ::platform::opencl::lane_width_option(device_);

    const char* text = translated.opencl_source.c_str();
    const std::size_t length = translated.opencl_source.size();
    cl_int err = CL_SUCCESS;
    cl_program program = cl().CreateProgramWithSource(context_, 1, &text, &length, &err);
    if (err != CL_SUCCESS)
        return report(cl_failure("Compilation failed: the program could not be created", err));
    err = cl().BuildProgram(program, 1, &device_, build_options.c_str(), nullptr, nullptr);
    if (err != CL_SUCCESS) {
        // The log is fetched in two steps, first its size and then its text. That size includes
        // the terminating zero, so the string is cut at the first zero before it joins the
        // message.
        std::size_t size = 0;
        cl().GetProgramBuildInfo(program, device_, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
        std::string log(size, '\0');
        if (size > 0)
            cl().GetProgramBuildInfo(program, device_, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
        log.resize(std::strlen(log.c_str()));
        // No library owns the program yet, so it has to be released here.
        cl().ReleaseProgram(program);
        return report(cl_failure("Compilation failed", err) + ": \n\n" + log);
    }
    // The library takes over the program and releases it in its destructor.
    return new MTLLibrary(this, program, std::move(translated.opencl_source), std::move(translated.functions));
}

MTLComputePipelineState* MTLDevice::newComputePipelineStateWithFunction(MTLFunction* function, NSError** error)
{
    auto report = [&](const std::string& description) -> MTLComputePipelineState* {
        if (error)
            *error = static_cast<NSError*>(NSError::errorWithDescription(description)->autorelease());
        return nullptr;
    };
    if (!function)
        return report("function is nil");
    // A program belongs to its device's context, and a kernel made from it could not run on this
    // device's queues.
    if (function->library()->device() != this)
        return report("function " + function->name() + " belongs to another device");
    const cl_program program = function->library()->native_program();
    cl_int err = CL_SUCCESS;
    // Every pipeline state gets a kernel of its own, so two states made from the same function do
    // not share argument values.
    cl_kernel kernel = cl().CreateKernel(program, function->name().c_str(), &err);
    if (err != CL_SUCCESS)
        return report(cl_failure(("Compiler encountered an internal error for " + function->name()).c_str(), err));
    std::size_t group = 0;
    err = cl().GetKernelWorkGroupInfo(kernel, device_, CL_KERNEL_WORK_GROUP_SIZE, sizeof(group), &group, nullptr);
    // A group size of 0 would make width 0 and lead to a division by zero below.
    if (err != CL_SUCCESS || group == 0) {
        cl().ReleaseKernel(kernel);
        return report(cl_failure(("Compiler encountered an internal error for " + function->name()).c_str(), err));
    }
    // A SIMD width of 32 and at most 1024 threads per threadgroup, within what the device allows.
    const std::size_t width = std::min<std::size_t>(32, group);
    const std::size_t max_threads = std::max(width, std::min<std::size_t>(1024, group) / width * width);
    // As Metal compiles a function when its pipeline state is made, the
    // work-group function for the threadgroup shape dispatches use (width x
    // max_threads / width) is compiled here, not on the first frame. A kernel
    // that cannot be prepared compiles on first use instead.
    static const std::vector<unsigned char> zeros(64 * 1024, 0);
    cl_mem scratch = cl().CreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, zeros.size(),
                                       const_cast<unsigned char*>(zeros.data()), &err);
    if (err == CL_SUCCESS) {
        // With the limits 32 and 1024 the prepared shape is 32 x 32; with 32 and 96 it is 32 x 3.
        const std::size_t shape[2] = {width, max_threads / width};
        if (platform::opencl::prepare_kernel(transfer_queue_, kernel, scratch, shape) == CL_SUCCESS)
            cl().Finish(transfer_queue_);
        cl().ReleaseMemObject(scratch);
    }
    return new MTLComputePipelineState(this, function, kernel, width, max_threads);
}

MTLBuffer* MTLDevice::newBufferWithLength(std::size_t length, MTLResourceOptions)
{
    if (length == 0 || length > max_buffer_length_)
        return nullptr;
    // Page-aligned contents, which the OpenCL buffer uses as its own storage.
    const std::size_t alignment = page_size();
    // aligned_alloc expects a size that is a multiple of the alignment. With 4096-byte pages, 5000
    // bytes are rounded up to 8192, but the buffer still reports a length of 5000.
    const std::size_t rounded = (length + alignment - 1) / alignment * alignment;
    void* contents = std::aligned_alloc(alignment, rounded);
    if (!contents)
        return nullptr;
    cl_int err = CL_SUCCESS;
    cl_mem buffer = cl().CreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, length, contents, &err);
    if (err != CL_SUCCESS) {
        // No MTLBuffer exists yet to run the deallocator, so the memory is freed directly.
        std::free(contents);
        return nullptr;
    }
    return new MTLBuffer(this, buffer, contents, length, [](void* p, std::size_t) { std::free(p); });
}

MTLBuffer* MTLDevice::newBufferWithBytesNoCopy(void* pointer, std::size_t length, MTLResourceOptions,
                                               MTLBufferDeallocator deallocator)
{
    const std::size_t page = page_size();
    // The pointer must lie on a page boundary and the length must be whole pages: with 4096-byte
    // pages, 12288 is accepted and 10000 is not. On any null return the deallocator is not called,
    // so the memory remains the caller's.
    if (pointer == nullptr || reinterpret_cast<std::uintptr_t>(pointer) % page != 0 || length == 0 ||
        length % page != 0 || length > max_buffer_length_)
        return nullptr;
    // The caller's memory is the OpenCL buffer's storage: on a device that
    // shares host memory the transfers at commit and completion copy nothing.
    cl_int err = CL_SUCCESS;
    cl_mem buffer = cl().CreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, length, pointer, &err);
    if (err != CL_SUCCESS)
        return nullptr;
    return new MTLBuffer(this, buffer, pointer, length, std::move(deallocator));
}

MTLTexture* MTLDevice::newTextureWithDescriptor(MTLTextureDescriptor* d)
{
    // One level and one slice are all that the transfer functions can address, so mipmapped and
    // array textures are refused at creation.
    if (!d || d->mipmapLevelCount != 1 || d->arrayLength != 1 || d->width == 0 || d->height == 0 || d->depth == 0)
        return nullptr;
    const std::size_t texel = texel_bytes(d->pixelFormat);
    // A zero size marks a pixel format the layer does not keep.
    if (texel == 0)
        return nullptr;
    switch (d->textureType) {
    case MTLTextureType1D:
        if (d->height != 1 || d->depth != 1)
            return nullptr;
        break;
    case MTLTextureType2D:
        if (d->depth != 1)
            return nullptr;
        break;
    case MTLTextureType3D:
        break;
    default:
        return nullptr;
    }
    // Kernels sample the texture from a buffer: its size in texels as four
    // 32-bit words, then the texels, x fastest (gpu/generic_kernel).
    const std::vector<unsigned char> block = platform::opencl::texture_block(d->width, d->height, d->depth, texel, nullptr);
    cl_int err = CL_SUCCESS;
    // The contents are copied during creation, so the local block may go out of scope afterwards.
    cl_mem image = cl().CreateBuffer(context_, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, block.size(),
                                     const_cast<unsigned char*>(block.data()), &err);
    if (err != CL_SUCCESS)
        return nullptr;
    return new MTLTexture(this, image, *d);
}

// --- the system device and the layer's controls ---

std::size_t page_size() noexcept
{
    // Asked once and remembered. 4096 is used if the system gives no positive answer.
    static const std::size_t page = [] {
        const long p = ::sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<std::size_t>(p) : std::size_t{4096};
    }();
    return page;
}

MTLDevice* MTLCreateSystemDefaultDevice()
{
    // Tested on every call, before the stored device is looked at. Switching the layer off
    // therefore works even after a device has been made.
    if (!system_device_available())
        return nullptr;
    // The search runs once, even with several threads calling. A failed search is remembered too,
    // so later calls return null without trying again.
    static MTLDevice* const device = []() -> MTLDevice* {
        auto& api = cl();
        cl_uint count = 0;
        if (api.GetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0)
            return nullptr;
        std::vector<cl_platform_id> platforms(count);
        if (api.GetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS)
            return nullptr;
        // A GPU when there is one, else the CPU; it must sample images.
        for (cl_device_type type : {cl_device_type(CL_DEVICE_TYPE_GPU), cl_device_type(CL_DEVICE_TYPE_CPU)}) {
            for (cl_platform_id platform : platforms) {
                cl_device_id id = nullptr;
                cl_uint n = 0;
                // Only the first device of the wanted type on each platform is considered. Any
                // failure moves on to the next platform, and CPUs are tried only after every
                // platform has been asked for a GPU.
                if (api.GetDeviceIDs(platform, type, 1, &id, &n) != CL_SUCCESS || n == 0)
                    continue;
                cl_bool images = CL_FALSE;
                cl_ulong max_alloc = 0;
                char name[256] = {};
                if (api.GetDeviceInfo(id, CL_DEVICE_IMAGE_SUPPORT, sizeof(images), &images, nullptr) != CL_SUCCESS || !images)
                    continue;
                api.GetDeviceInfo(id, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof(max_alloc), &max_alloc, nullptr);
                // Asking for one byte less than the array holds leaves a zero at the end. If the
                // query fails, the name part simply stays empty.
                api.GetDeviceInfo(id, CL_DEVICE_NAME, sizeof(name) - 1, name, nullptr);
                cl_int err = CL_SUCCESS;
                cl_context context = api.CreateContext(nullptr, 1, &id, nullptr, nullptr, &err);
                if (err != CL_SUCCESS)
                    continue;
                cl_command_queue transfer = api.CreateCommandQueue(context, id, 0, &err);
                if (err != CL_SUCCESS) {
                    // The context has no owner yet, so it is given back before the search goes on.
                    api.ReleaseContext(context);
                    continue;
                }
                return new MTLDevice(id, context, transfer, std::string("Metal on OpenCL: ") + name,
                                     static_cast<std::size_t>(max_alloc));
            }
        }
        return nullptr;
    }();
    if (!device)
        return nullptr;
    // The static pointer keeps a reference of its own. Each caller gets another one to release,
    // and balanced releases never destroy the shared device.
    device->retain();
    return device;
}

void set_system_device_available(bool available) noexcept
{
    // Affects later calls of MTLCreateSystemDefaultDevice() only; devices already handed out keep
    // working.
    availability().store(available ? 1 : 0);
}

bool system_device_available() noexcept
{
    return availability().load() != 0;
}

void inject_command_buffer_error(std::string description, unsigned count)
{
    std::lock_guard<std::mutex> lock(injection_mutex);
    // Each entry fails one commit, on whichever queue it happens. A count of 3 makes the next
    // three commits fail with this text, behind any entries still waiting, and 0 adds nothing.
    for (unsigned i = 0; i < count; ++i)
        injected_errors.push_back(description);
}

void clear_injected_errors() noexcept
{
    std::lock_guard<std::mutex> lock(injection_mutex);
    // Forgets errors that no commit has taken yet; those already recorded in command buffers stay
    // there.
    injected_errors.clear();
}

}  // namespace platform::metal
