/*
 * Tests the Metal layer at two levels: the signature translation as plain text in, text out, and
 * the device objects by running small kernels through OpenCL. The Layer fixture creates a device
 * and a queue, and its helpers compile libraries and make pipelines and buffers that it releases
 * at the end. The free function run carries one dispatch from encoding to completion and returns
 * the status. Some tests replace an OpenCL entry point or inject an error to reach failure paths;
 * both are process-wide effects that have to be undone before the next test.
 */
#include "platform/metal/metal.h"
#include "platform/metal/msl_translate.h"
#include "platform/opencl_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace platform::metal;

namespace {

// Returns an empty string when the source is accepted, so a case that wrongly translates fails the
// message comparison instead of ending the test with an exception.
std::string translation_error_of(const std::string& source)
{
    try {
        translate_metal_source(source);
    } catch (const translation_error& e) {
        return e.what();
    }
    return {};
}

// Device, queue and one library for the tests that run kernels.
class Layer : public ::testing::Test {
protected:
    // The queue is made from the device, so device must stay declared before queue: members are
    // initialised in declaration order.
    Layer() : device(MTLCreateSystemDefaultDevice()), queue(device->newCommandQueue()) {}
    ~Layer() override
    {
        // A test that stops early may leave injected errors pending, and they would fail the
        // command buffers of the next test. The objects go before the queue and the device, and
        // the pool, being a member, drains only after this body has run.
        clear_injected_errors();
        for (auto* o : owned)
            o->release();
        queue->release();
        device->release();
    }

    // Returns a library the fixture owns, or null with the reason in last_error. The default
    // macros define DEVICE_METAL as a Metal build would; a test that passes its own map replaces
    // them entirely.
    MTLLibrary* library(const std::string& source, std::map<std::string, std::string> macros = {{"DEVICE_METAL", "1"}})
    {
        MTLCompileOptions* options = MTLCompileOptions::create();
        options->preprocessorMacros = std::move(macros);
        NSError* error = nullptr;
        MTLLibrary* l = device->newLibraryWithSource(source, options, &error);
        options->release();
        if (!l) {
            last_error = error ? error->localizedDescription() : "no error";
            return nullptr;
        }
        owned.push_back(l);
        return l;
    }
    MTLComputePipelineState* pipeline(MTLLibrary* l, const std::string& name)
    {
        // The function may be null for an unknown name. It is passed on as it is, so that a test
        // can see the error the device gives for it. The local reference is released right after
        // the pipeline is made.
        MTLFunction* f = l->newFunctionWithName(name);
        NSError* error = nullptr;
        MTLComputePipelineState* p = device->newComputePipelineStateWithFunction(f, &error);
        if (f)
            f->release();
        if (p)
            owned.push_back(p);
        else
            last_error = error ? error->localizedDescription() : "no error";
        return p;
    }
    // For lengths the device accepts, since the result is stored and used unchecked. Refused
    // lengths are tested on the device directly.
    MTLBuffer* buffer(std::size_t length)
    {
        MTLBuffer* b = device->newBufferWithLength(length, MTLResourceStorageModeShared);
        owned.push_back(b);
        return b;
    }

    // Declared first and therefore destroyed last, so autoreleased command buffers from the test
    // body are still covered while the other members go away.
    autorelease_pool pool;
    MTLDevice* device;
    MTLCommandQueue* queue;
    // Holds one reference to each object, released in the destructor. A test must not release an
    // object it got from the helpers.
    std::vector<MTLObject*> owned;
    std::string last_error;
};

// Each kernel checks its position, so a launch may cover more threads than there are elements: the
// surplus ones write nothing. In sum_table the buffer indices run against the parameter order,
// which shows that binding goes by index and not by position in the list.
const char* const kernels = R"(
kernel void fill(device uint* out [[buffer(0)]], constant uint& value [[buffer(1)]], constant uint& count [[buffer(2)]],
                 uint2 pos [[thread_position_in_grid]])
{
    if (pos.x < count && pos.y == 0)
        out[pos.x] = value + pos.x;
}

kernel void double_words(device uint* words [[buffer(0)]], constant uint& count [[buffer(1)]],
                         uint2 pos [[thread_position_in_grid]])
{
    if (pos.x < count && pos.y == 0)
        words[pos.x] = 2 * words[pos.x] + 1;
}

kernel void flag_bytes(device uint* out [[buffer(0)]], constant bool& flag [[buffer(1)]], uint2 pos [[thread_position_in_grid]])
{
    if (pos.x == 0 && pos.y == 0)
        out[0] = (uint)flag;
}

kernel void sum_table(device float* out [[buffer(1)]], constant float* table [[buffer(0)]], uint2 pos [[thread_position_in_grid]])
{
    if (pos.x == 0 && pos.y == 0)
        out[0] = table[0] + table[1] + table[2];
}

kernel void which_branch(device uint* out [[buffer(0)]], uint2 pos [[thread_position_in_grid]])
{
    if (pos.x != 0 || pos.y != 0)
        return;
#if defined(DEVICE_METAL_EMULATED) && DEVICE_METAL_EMULATED
    out[0] = 1;
#elif defined(DEVICE_METAL)
    out[0] = 2;
#else
    out[0] = 3;
#endif
#ifdef EXTRA
    out[1] = EXTRA;
#endif
}
)";

// Encodes one dispatch, commits it and waits. Buffers and bytes are given as pairs of binding
// index and content. The error string is written only when the command buffer has an error, so
// after a success it keeps what it held before. The command buffer is not released here because it
// is autoreleased.
MTLCommandBufferStatus run(MTLCommandQueue* queue, MTLComputePipelineState* state, const std::vector<std::pair<std::size_t, MTLBuffer*>>& buffers,
                           const std::vector<std::pair<std::size_t, std::vector<unsigned char>>>& bytes, MTLSize groups = {1, 1, 1},
                           std::string* error = nullptr)
{
    MTLCommandBuffer* cb = queue->commandBuffer();
    MTLComputeCommandEncoder* enc = cb->computeCommandEncoder();
    enc->setComputePipelineState(state);
    for (const auto& [index, b] : buffers)
        enc->setBuffer(b, 0, index);
    for (const auto& [index, data] : bytes)
        enc->setBytes(data.data(), data.size(), index);
    // A group is one execution width wide and one thread high, so the default single group covers
    // x from 0 to width - 1 at y = 0.
    enc->dispatchThreadgroups(groups, {state->threadExecutionWidth(), 1, 1});
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    if (error && cb->error())
        *error = cb->error()->localizedDescription();
    return cb->status();
}

// The value's bytes in host order, as passing its address to setBytes would give them.
std::vector<unsigned char> bytes_of(std::uint32_t v)
{
    std::vector<unsigned char> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

}  // namespace

TEST(MetalTranslation, SignaturesBecomeOpenClAndKeepTheirLines)
{
    // Two decoys, in a comment and in a string, surround the edge cases: a two-word type, a bool
    // constant, const after the address space, a texture alias and a header over three lines. The
    // last line is already OpenCL and must come through unchanged.
    const std::string source = "// kernel void not_this(device float* a [[buffer(0)]]) {}\n"
                               "const char* s = \"kernel void nor_this(\";\n"
                               "kernel void k(device float4* frame [[buffer(0)]], constant unsigned int& width [[buffer(1)]],\n"
                               "              constant bool& flag [[buffer(2)]], device const float4* m [[buffer(3)]],\n"
                               "              mtl_texture_3d_sample<float4> lut [[texture(0)]], uint2 pos [[thread_position_in_grid]])\n"
                               "{\n    body;\n}\n"
                               "__kernel void opencl_one(__global float* a) {}\n";
    const auto t = translate_metal_source(source);
    // The header's three line breaks reappear between the closing parenthesis and the brace, and
    // the position's declaration shares the brace's line, so "body;" keeps its line number.
    EXPECT_NE(t.opencl_source.find("__kernel void k(__global float4* frame, unsigned int width, uchar flag, "
                                   "__global const float4* m, vl_texture_3d_float4 lut)\n\n\n"
                                   "{ const uint2 pos = (uint2)((uint)get_global_id(0), (uint)get_global_id(1));\n    body;\n}"),
              std::string::npos)
        << t.opencl_source;
    EXPECT_EQ(std::count(t.opencl_source.begin(), t.opencl_source.end(), '\n'), std::count(source.begin(), source.end(), '\n'));
    EXPECT_NE(t.opencl_source.find("// kernel void not_this("), std::string::npos);
    EXPECT_NE(t.opencl_source.find("__kernel void opencl_one(__global float* a) {}"), std::string::npos);
    // Only k is registered; the decoys and the OpenCL kernel are copied but not listed.
    ASSERT_EQ(t.functions.size(), 1u);
    const auto& b = t.functions.at("k");
    // The list has all six parameters in source order, including the thread position, although the
    // OpenCL signature has only five.
    ASSERT_EQ(b.size(), 6u);
    EXPECT_EQ(b[5].kind, parameter_binding::thread_position);
    EXPECT_EQ(b[1].kind, parameter_binding::buffer_value);
    EXPECT_EQ(b[1].value_size, 4u);
    EXPECT_EQ(b[2].value_size, 1u);
    // m is the fourth argument of the OpenCL kernel, counted from 0.
    EXPECT_EQ(b[3].opencl_index, 3u);
    EXPECT_EQ(b[4].kind, parameter_binding::texture);
}

TEST(MetalTranslation, UnsupportedSignaturesAreCompileErrorsWithTheirLine)
{
    struct Case {
        std::string source, message;
    };
    const Case cases[] = {
        {"\nkernel void k(device float* a) {}\n", "program_source:2: error: kernel parameter 'device float* a' needs a binding attribute"},
        {"kernel void k(thread float* a [[buffer(0)]]) {}\n", "unsupported kernel parameter"},
        {"kernel void k(constant double& a [[buffer(0)]]) {}\n", "unsupported constant type"},
        {"kernel void k(device float* a [[buffer(0)]], device float* b [[buffer(0)]]) {}\n", "binds index 0 twice"},
        {"kernel void k(uint pos [[thread_position_in_grid]]) {}\n", "the thread position must be uint2"},
        {"kernel void k(texture2d<float, access::write> t [[texture(0)]]) {}\n", "needs [[buffer(n)]]"},
        {"kernel void k(device float* a [[buffer(0)]]);\n", "kernel 'k' has no body"},
        {"kernel void k(device float* a [[buffer(0)]]) {}\nkernel void k(device float* a [[buffer(0)]]) {}\n",
         "program_source:2: error: redefinition of kernel 'k'"},
    };
    for (const auto& c : cases) {
        const auto e = translation_error_of(c.source);
        EXPECT_NE(e.find(c.message), std::string::npos) << c.source << " gave: " << e;
        // An rfind limited to position 0 tests for a prefix: each message has to start with the
        // program_source location.
        EXPECT_EQ(e.rfind("program_source:", 0), 0u) << e;
    }
}

TEST(MetalDevice, OneProcessWideDeviceThatCanBeSwitchedOff)
{
    MTLDevice* a = MTLCreateSystemDefaultDevice();
    MTLDevice* b = MTLCreateSystemDefaultDevice();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(a->name().find("Metal on OpenCL"), std::string::npos);
    // Compared with a count taken here rather than a fixed number, since other holders of the
    // shared device may exist. Each creation call gave one reference, so b is released at once and
    // a at the end.
    const std::size_t count = a->retainCount();
    b->release();
    EXPECT_EQ(a->retainCount(), count - 1);
    // Affects later calls only: a stays usable and is still released below. The switch is
    // process-wide, so it must be turned on again, or the fixtures of later tests would get no
    // device.
    set_system_device_available(false);
    EXPECT_EQ(MTLCreateSystemDefaultDevice(), nullptr);
    set_system_device_available(true);
    EXPECT_TRUE(system_device_available());
    a->release();
}

TEST_F(Layer, AutoreleasedCommandBuffersLiveUntilTheirPoolDrains)
{
    const std::size_t queue_count = queue->retainCount();
    {
        // The inner pool takes the command buffer in place of the fixture's pool, so its end of
        // scope is the moment the command buffer goes.
        autorelease_pool inner;
        MTLCommandBuffer* cb = queue->commandBuffer();
        MTLComputeCommandEncoder* enc = cb->computeCommandEncoder();
        // The one extra reference is the command buffer's hold on its queue. It must be gone once
        // the inner pool has drained, even though the work completed earlier.
        EXPECT_EQ(queue->retainCount(), queue_count + 1);
        EXPECT_EQ(cb->commandQueue(), queue);
        enc->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
        EXPECT_EQ(cb->status(), MTLCommandBufferStatusCompleted);
        EXPECT_EQ(cb->error(), nullptr);
    }
    EXPECT_EQ(queue->retainCount(), queue_count);
}

TEST_F(Layer, DispatchesRunAtCommitAndBuffersAreSharedWithTheHost)
{
    MTLLibrary* l = library(kernels);
    ASSERT_NE(l, nullptr) << last_error;
    MTLComputePipelineState* fill = pipeline(l, "fill");
    ASSERT_NE(fill, nullptr) << last_error;
    MTLBuffer* out = buffer(64 * 4);
    // A fill value the kernel would not write, so untouched words can be told from written ones.
    std::fill_n(static_cast<std::uint32_t*>(out->contents()), 64, 7u);
    // Taken before encoding; the two later comparisons show the reference gained by encoding and
    // given back on completion.
    const std::size_t buffer_count = out->retainCount();

    MTLCommandBuffer* cb = queue->commandBuffer();
    MTLComputeCommandEncoder* enc = cb->computeCommandEncoder();
    enc->setComputePipelineState(fill);
    enc->setBuffer(out, 0, 0);
    const std::uint32_t value = 100, count = 40;
    enc->setBytes(&value, 4, 1);
    enc->setBytes(&count, 4, 2);
    // Two groups of 32 threads make 64, one for each word, but count is 40. Words 0 to 39 become
    // 100 to 139, and the other 24 must keep their 7.
    enc->dispatchThreadgroups({2, 1, 1}, {32, 1, 1});
    enc->endEncoding();
    EXPECT_GT(out->retainCount(), buffer_count); // the command buffer holds what it uses
    EXPECT_EQ(static_cast<std::uint32_t*>(out->contents())[0], 7u); // nothing ran yet
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_EQ(cb->status(), MTLCommandBufferStatusCompleted);
    EXPECT_EQ(out->retainCount(), buffer_count); // given back on completion
    const auto* words = static_cast<const std::uint32_t*>(out->contents());
    for (std::uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(words[i], i < 40 ? 100 + i : 7u) << i;
}

TEST_F(Layer, ConstantsReadTheirOwnWidthFromTheBytesSet)
{
    MTLLibrary* l = library(kernels);
    ASSERT_NE(l, nullptr) << last_error;
    MTLBuffer* out = buffer(16);
    // A one-byte bool.
    MTLComputePipelineState* flag = pipeline(l, "flag_bytes");
    // The kernel's bool is translated to a one-byte uchar, so a single byte is the exact size and
    // must be accepted.
    const unsigned char yes = 1;
    EXPECT_EQ(run(queue, flag, {{0, out}}, {{1, {yes}}}), MTLCommandBufferStatusCompleted);
    EXPECT_EQ(static_cast<std::uint32_t*>(out->contents())[0], 1u);
    // Eight bytes for a four-byte constant: the first four count.
    MTLComputePipelineState* fill = pipeline(l, "fill");
    // The lower half is 9 and the upper half 5. On a little-endian host the first four bytes hold
    // 9, so the thread at x = 0 writes 9 + 0.
    const std::uint64_t wide = 0x0000000500000009ull;
    std::vector<unsigned char> eight(8);
    std::memcpy(eight.data(), &wide, 8);
    EXPECT_EQ(run(queue, fill, {{0, out}}, {{1, eight}, {2, bytes_of(1)}}), MTLCommandBufferStatusCompleted);
    EXPECT_EQ(static_cast<std::uint32_t*>(out->contents())[0], 9u);
    // Too few bytes: the command buffer fails and names the parameter.
    std::string error;
    EXPECT_EQ(run(queue, fill, {{0, out}}, {{1, {1, 0}}, {2, bytes_of(1)}}, {1, 1, 1}, &error), MTLCommandBufferStatusError);
    EXPECT_NE(error.find("(value) of fill needs 4 bytes, 2 were set"), std::string::npos) << error;
    // Nothing bound at an index the kernel uses.
    EXPECT_EQ(run(queue, fill, {{0, out}}, {{1, bytes_of(1)}}, {1, 1, 1}, &error), MTLCommandBufferStatusError);
    EXPECT_NE(error.find("buffer 2 (count) of fill is not bound"), std::string::npos) << error;
    // Bytes for a constant pointer become a small buffer of their own.
    MTLComputePipelineState* sum = pipeline(l, "sum_table");
    std::vector<unsigned char> table(12);
    const float values[3] = {1.5f, 2.0f, 4.0f};
    std::memcpy(table.data(), values, 12);
    // The table is bound at index 0 and the output at index 1, opposite to the kernel's parameter
    // order. The sum is 1.5 + 2 + 4 = 7.5, exact in float, so plain equality works.
    EXPECT_EQ(run(queue, sum, {{1, out}}, {{0, table}}), MTLCommandBufferStatusCompleted);
    EXPECT_EQ(static_cast<float*>(out->contents())[0], 7.5f);
}

TEST_F(Layer, InjectedErrorsFailTheNextCommandBuffersWithoutRunningThem)
{
    MTLLibrary* l = library(kernels);
    ASSERT_NE(l, nullptr) << last_error;
    MTLComputePipelineState* fill = pipeline(l, "fill");
    MTLBuffer* out = buffer(4);
    *static_cast<std::uint32_t*>(out->contents()) = 0;
    // The count of 2 covers exactly the next two command buffers; the third run below must go
    // through.
    inject_command_buffer_error("Caused GPU Hang Error", 2);
    std::string error;
    EXPECT_EQ(run(queue, fill, {{0, out}}, {{1, bytes_of(5)}, {2, bytes_of(1)}}, {1, 1, 1}, &error), MTLCommandBufferStatusError);
    EXPECT_EQ(error, "Caused GPU Hang Error");
    EXPECT_EQ(run(queue, fill, {{0, out}}, {{1, bytes_of(5)}, {2, bytes_of(1)}}), MTLCommandBufferStatusError);
    // The kernel would have written 5, so a 0 shows that neither failed command buffer ran it. The
    // same arguments then give 5 on the third run.
    EXPECT_EQ(*static_cast<std::uint32_t*>(out->contents()), 0u);
    EXPECT_EQ(run(queue, fill, {{0, out}}, {{1, bytes_of(5)}, {2, bytes_of(1)}}), MTLCommandBufferStatusCompleted);
    EXPECT_EQ(*static_cast<std::uint32_t*>(out->contents()), 5u);
}

TEST_F(Layer, OpenClFailuresDuringARunBecomeTheCommandBuffersError)
{
    MTLLibrary* l = library(kernels);
    ASSERT_NE(l, nullptr) << last_error;
    MTLComputePipelineState* fill = pipeline(l, "fill");
    MTLBuffer* out = buffer(4);
    // Installed only after the pipeline exists, because making a pipeline state launches its
    // kernel too and would already fail on this entry. The override ends with the scope.
    platform::opencl::scoped_override table;
    // A lambda without captures converts to the plain function pointer the table holds.
    // CL_OUT_OF_RESOURCES is -5, the number expected in the message.
    table.table().EnqueueNDRangeKernel = [](cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*, const size_t*, cl_uint,
                                            const cl_event*, cl_event*) -> cl_int { return CL_OUT_OF_RESOURCES; };
    std::string error;
    EXPECT_EQ(run(queue, fill, {{0, out}}, {{1, bytes_of(5)}, {2, bytes_of(1)}}, {1, 1, 1}, &error), MTLCommandBufferStatusError);
    EXPECT_EQ(error, "Dispatch of fill failed (OpenCL error -5)");
}

// Globals, because the replacement is a plain C function and has nowhere else to keep state. The
// shapes hold the latest launch only, while the kernel list grows with each launch and so also
// counts them.
std::vector<std::size_t> prepared_global, prepared_local;
std::vector<cl_kernel> prepared_kernels;

// Records the launch and then performs it, so the pipeline is really prepared. It forwards to the
// real function table; going through the overridden entry would call this function again. Both
// size arrays are read, so a launch must give an explicit local size.
cl_int CL_API_CALL recording_enqueue(cl_command_queue queue, cl_kernel kernel, cl_uint dims, const size_t* offset,
                                     const size_t* global, const size_t* local, cl_uint waits, const cl_event* wait_list,
                                     cl_event* event)
{
    prepared_kernels.push_back(kernel);
    prepared_global.assign(global, global + dims);
    prepared_local.assign(local, local + dims);
    return platform::opencl::real_functions().EnqueueNDRangeKernel(queue, kernel, dims, offset, global, local, waits,
                                                                   wait_list, event);
}

// Making a pipeline state compiles its function for the threadgroup shape
// dispatches use, by one launch over one group, as Metal compiles when the
// state is made; the state then runs as usual.
TEST_F(Layer, MakingAPipelineStateLaunchesItsKernelOnceInTheDispatchShape)
{
    MTLLibrary* l = library(kernels);
    ASSERT_NE(l, nullptr) << last_error;
    MTLBuffer* out = buffer(4);
    // The list is a global that earlier launches may have filled; the comparison below needs it to
    // start empty.
    prepared_kernels.clear();
    MTLComputePipelineState* flag = nullptr;
    {
        // The scope closes before run is called, so only launches caused by making the pipeline
        // are recorded.
        platform::opencl::scoped_override table;
        table.table().EnqueueNDRangeKernel = recording_enqueue;
        flag = pipeline(l, "flag_bytes");
    }
    ASSERT_NE(flag, nullptr) << last_error;
    // Comparing with a list of one element checks two things at once: there was a single launch,
    // and it used the pipeline's own kernel.
    ASSERT_EQ(prepared_kernels, std::vector<cl_kernel>{flag->native_kernel()});
    // Width by rows: an execution width of 32 and a limit of 256 threads would give 32 by 8. An
    // equal global and local size means exactly one group.
    const std::vector<std::size_t> shape = {flag->threadExecutionWidth(),
                                            flag->maxTotalThreadsPerThreadgroup() / flag->threadExecutionWidth()};
    EXPECT_EQ(prepared_local, shape);
    EXPECT_EQ(prepared_global, shape);
    const unsigned char yes = 1;
    EXPECT_EQ(run(queue, flag, {{0, out}}, {{1, {yes}}}), MTLCommandBufferStatusCompleted);
    EXPECT_EQ(*static_cast<std::uint32_t*>(out->contents()), 1u);
}

TEST_F(Layer, DeviceMetalMacroSelectsTheEmulatedBranchAndOtherMacrosPassThrough)
{
    // Only DEVICE_METAL is passed, yet the first branch is expected, so the layer itself has to
    // define DEVICE_METAL_EMULATED. EXTRA shows that other macros arrive with their values, in the
    // second word.
    MTLLibrary* l = library(kernels, {{"DEVICE_METAL", "1"}, {"EXTRA", "42"}});
    ASSERT_NE(l, nullptr) << last_error;
    MTLBuffer* out = buffer(8);
    EXPECT_EQ(run(queue, pipeline(l, "which_branch"), {{0, out}}, {}), MTLCommandBufferStatusCompleted);
    EXPECT_EQ(static_cast<std::uint32_t*>(out->contents())[0], 1u);
    EXPECT_EQ(static_cast<std::uint32_t*>(out->contents())[1], 42u);
    // A name with a blank is no identifier, and a value that carries a further compiler option is
    // refused as well. Both must give no library instead of changing how the source is built.
    EXPECT_EQ(library(kernels, {{"BAD NAME", "1"}}), nullptr);
    EXPECT_NE(last_error.find("invalid preprocessor macro"), std::string::npos);
    EXPECT_EQ(library(kernels, {{"X", "1 -cl-opt-disable"}}), nullptr);
}

TEST_F(Layer, CompileErrorsCarryTheCompilersLog)
{
    // This signature translates, so the failure comes from the OpenCL compiler and its log must
    // name the unknown identifier. The next source already fails in translation, and its message
    // has to arrive by the same route.
    EXPECT_EQ(library("kernel void k(device float* a [[buffer(0)]], uint2 pos [[thread_position_in_grid]]) { a[0] = undefined_name; }\n"),
              nullptr);
    EXPECT_EQ(last_error.rfind("Compilation failed", 0), 0u);
    EXPECT_NE(last_error.find("undefined_name"), std::string::npos) << last_error;
    EXPECT_EQ(library("kernel void k(device float* a) {}\n"), nullptr);
    EXPECT_NE(last_error.find("program_source:1: error:"), std::string::npos) << last_error;

    MTLLibrary* l = library(kernels);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->newFunctionWithName("missing"), nullptr);
    // The missing function reaches the device as null, which must be answered with an error and
    // not a crash.
    EXPECT_EQ(pipeline(l, "missing"), nullptr);
    EXPECT_EQ(last_error, "function is nil");
    const auto names = l->functionNames();
    // The names come in alphabetical order, not in the order of the source, where fill stands
    // first.
    EXPECT_EQ(names, (std::vector<std::string>{"double_words", "fill", "flag_bytes", "sum_table", "which_branch"}));
}

TEST_F(Layer, BuffersWithoutACopyWorkOnTheCallersMemoryAndRefuseWhatMetalRefuses)
{
    MTLLibrary* l = library(kernels);
    ASSERT_NE(l, nullptr) << last_error;
    MTLComputePipelineState* twice = pipeline(l, "double_words");
    ASSERT_NE(twice, nullptr) << last_error;
    const std::size_t page = page_size();
    // The alignment arithmetic below, and std::aligned_alloc, rely on the page size being a power
    // of two.
    ASSERT_GE(page, 4096u);
    ASSERT_EQ(page & (page - 1), 0u);
    const std::size_t length = 3 * page, words = length / 4;
    // One page more than the buffer will cover. It serves as a guard area that must keep its
    // content, and the total of four pages is a multiple of the alignment, as std::aligned_alloc
    // asks.
    auto* memory = static_cast<std::uint32_t*>(std::aligned_alloc(page, length + page));
    ASSERT_NE(memory, nullptr);

    int given_back = 0;
    void* given_pointer = nullptr;
    std::size_t given_length = 0;
    // Only records the call and frees nothing, since the test goes on reading the memory. It
    // captures locals by reference, so the buffer must be gone before they are.
    const auto deallocator = [&](void* p, std::size_t n) {
        ++given_back;
        given_pointer = p;
        given_length = n;
    };
    // Metal's rules: a page-aligned pointer, a non-zero length that is whole
    // pages, within the device's limit. Refused memory is left alone.
    const auto unaligned = reinterpret_cast<std::byte*>(memory) + 16;
    EXPECT_EQ(device->newBufferWithBytesNoCopy(unaligned, length, MTLResourceStorageModeShared, deallocator), nullptr);
    EXPECT_EQ(device->newBufferWithBytesNoCopy(reinterpret_cast<std::byte*>(memory) + page / 2, length,
                                               MTLResourceStorageModeShared, deallocator), nullptr);
    EXPECT_EQ(device->newBufferWithBytesNoCopy(memory, length - 16, MTLResourceStorageModeShared, deallocator), nullptr);
    EXPECT_EQ(device->newBufferWithBytesNoCopy(memory, 0, MTLResourceStorageModeShared, deallocator), nullptr);
    EXPECT_EQ(device->newBufferWithBytesNoCopy(nullptr, length, MTLResourceStorageModeShared, deallocator), nullptr);
    // The smallest whole number of pages above the limit, so that only the limit can be the reason
    // for refusal. With pages of 4096 and a limit of 10000 this is 3 pages, 12288 bytes.
    const std::size_t beyond = (device->maxBufferLength() / page + 1) * page;
    EXPECT_EQ(device->newBufferWithBytesNoCopy(memory, beyond, MTLResourceStorageModeShared, deallocator), nullptr);
    EXPECT_EQ(given_back, 0);

    // Every word gets its own index, the guard page included, so a misplaced or surplus write
    // shows up at its exact place.
    for (std::size_t i = 0; i < words + page / 4; ++i)
        memory[i] = static_cast<std::uint32_t>(i);
    MTLBuffer* b = device->newBufferWithBytesNoCopy(memory, length, MTLResourceStorageModeShared, deallocator);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->contents(), memory);
    EXPECT_EQ(b->length(), length);
    // The host's writes before the commit are what the device reads; the
    // device's writes are in the host's memory once the command buffer has
    // completed, and the memory past the buffer is untouched.
    memory[5] = 1000;
    // Two rounds turn x into 2x + 1 and then 4x + 3, so the second must read what the first wrote.
    // The group count is rounded up to cover all words; surplus threads stop at the kernel's count
    // check.
    for (int round = 0; round < 2; ++round)
        ASSERT_EQ(run(queue, twice, {{0, b}}, {{1, bytes_of(static_cast<std::uint32_t>(words))}},
                      {(words + twice->threadExecutionWidth() - 1) / twice->threadExecutionWidth(), 1, 1}),
                  MTLCommandBufferStatusCompleted);
    for (std::size_t i = 0; i < words + page / 4; ++i) {
        const std::uint32_t start = i == 5 ? 1000u : static_cast<std::uint32_t>(i);
        // Word 5 started at 1000 and must be 4003. Words past the buffer keep their index.
        ASSERT_EQ(memory[i], i < words ? 4 * start + 3 : start) << i;
    }
    EXPECT_EQ(given_back, 0);
    // This drops the last reference, as the finished command buffers have given theirs back. The
    // deallocator must run now, once, with the original pointer and length.
    b->release();
    EXPECT_EQ(given_back, 1);
    EXPECT_EQ(given_pointer, memory);
    EXPECT_EQ(given_length, length);

    // Without a deallocator the memory stays the caller's.
    b = device->newBufferWithBytesNoCopy(memory, page, MTLResourceStorageModeShared, nullptr);
    ASSERT_NE(b, nullptr);
    b->release();
    // Writing and then freeing here shows that the release above left the memory to the caller.
    memory[0] = 1;
    std::free(memory);
}

TEST_F(Layer, BuffersAndTexturesRefuseWhatTheDeviceCannotHold)
{
    EXPECT_EQ(device->newBufferWithLength(0, MTLResourceStorageModeShared), nullptr);
    EXPECT_EQ(device->newBufferWithLength(device->maxBufferLength() + 1, MTLResourceStorageModeShared), nullptr);
    // 100 is no multiple of 16: the length must be reported as asked for, while the address is
    // still aligned to 16.
    MTLBuffer* b = device->newBufferWithLength(100, MTLResourceStorageModeShared);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->length(), 100u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b->contents()) % 16, 0u);
    b->release();

    MTLTextureDescriptor* d = MTLTextureDescriptor::create();
    d->textureType = MTLTextureType2D;
    d->pixelFormat = MTLPixelFormatRGBA8Uint;
    d->width = 4;
    d->height = 2;
    MTLTexture* t = device->newTextureWithDescriptor(d);
    ASSERT_NE(t, nullptr);
    std::vector<std::uint32_t> pixels(8);
    // Each texel differs from the others and its four bytes differ among themselves, so swapped
    // channels, texels or rows would be noticed. The second texel, for example, is 0x02040608.
    for (std::uint32_t i = 0; i < 8; ++i)
        pixels[i] = 0x01020304u * (i + 1);
    // Four texels of 4 bytes make a row of 16 bytes, and two rows make 32.
    t->replaceRegion({{0, 0, 0}, {4, 2, 1}}, 0, 0, pixels.data(), 16, 32);
    // A region outside the texture is ignored.
    const std::vector<std::uint32_t> junk(16, 0xFFFFFFFFu);
    // Three calls that must change nothing: columns 2 to 5 in a texture 4 wide, a level other than
    // 0, and a row length of 8 bytes where four texels need 16.
    t->replaceRegion({{2, 0, 0}, {4, 2, 1}}, 0, 0, junk.data(), 16, 32);
    t->replaceRegion({{0, 0, 0}, {4, 2, 1}}, 1, 0, junk.data(), 16, 32);
    t->replaceRegion({{0, 0, 0}, {4, 2, 1}}, 0, 0, junk.data(), 8, 32);
    std::vector<std::uint32_t> back(8);
    t->getBytes(back.data(), 16, 32, {{0, 0, 0}, {4, 2, 1}}, 0, 0);
    EXPECT_EQ(back, pixels);
    t->release();

    // The descriptor is reused, so width 4 and height 2 still apply below. The format is made
    // valid again before the 1-D case, which leaves the height as the only reason to refuse.
    d->pixelFormat = MTLPixelFormatInvalid;
    EXPECT_EQ(device->newTextureWithDescriptor(d), nullptr);
    d->pixelFormat = MTLPixelFormatR32Float;
    d->textureType = MTLTextureType1D;
    EXPECT_EQ(device->newTextureWithDescriptor(d), nullptr); // a 1-D texture has height 1
    d->release();
}
