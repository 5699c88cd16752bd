// The Metal side of the GPU layer: ownership of the Metal wrappers, programs,
// buffers and textures on the Metal layer, threadgroups, and the encoding bracket.

#include "backends.h"
#include "gpu_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace VelmoraCore::gpu {

using namespace platform::metal;

namespace {

// Gives each test a fresh Metal backend with its device, queue and program.
class Metal : public ::testing::Test {
protected:
    // An injected error that a test did not use up would otherwise fail the first command buffer
    // of a later test.
    ~Metal() override { clear_injected_errors(); }
    backend<metal> gpu;
};

// Names two kernels in its text but defines one, because the first line is a comment. Dropping
// everything up to the first newline leaves a source in which text and library agree.
const std::string ghost_source = "// kernel void ghost(device float* x [[buffer(0)]], uint2 pos [[thread_position_in_grid]]) { }\n"
                                 "kernel void real(device float* x [[buffer(0)]], uint2 pos [[thread_position_in_grid]]) { x[0] = 1.0f; }\n";

}  // namespace

TEST(MetalThreadgroups, CoverTheGridWithWholeGroupsOfTheFullWidth)
{
    struct Case {
        std::size_t x, y, w, m;
        MTLSize groups, threads;
    };
    // The group width is w and its height is m / w, so 1024 / 32 gives 32 rows. Group counts round
    // up: 1080 / 32 = 33.75 becomes 34, which covers 1088 rows, eight more than the grid has. A
    // zero size gives zero groups, while the threads per group stay full.
    const Case cases[] = {
        {1920, 1080, 32, 1024, {60, 34, 1}, {32, 32, 1}},
        {1, 1, 32, 1024, {1, 1, 1}, {32, 32, 1}},
        {0, 1080, 32, 1024, {0, 34, 1}, {32, 32, 1}},
        {64, 64, 32, 512, {2, 4, 1}, {32, 16, 1}},
        {65, 17, 16, 256, {5, 2, 1}, {16, 16, 1}},
    };
    for (const auto& c : cases) {
        const auto l = layout_threadgroups(c.x, c.y, c.w, c.m);
        EXPECT_EQ(l.groups.width, c.groups.width);
        EXPECT_EQ(l.groups.height, c.groups.height);
        EXPECT_EQ(l.groups.depth, 1u);
        EXPECT_EQ(l.threads.width, c.threads.width);
        EXPECT_EQ(l.threads.height, c.threads.height);
        EXPECT_EQ(l.threads.depth, 1u);
    }
}

TEST_F(Metal, FrameDispatchIsRoundedUpToThreadgroupsAndScalarsKeepTheirMetalWidths)
{
    const auto& kernel = gpu.program.kernel("count_pixels");
    EXPECT_EQ(kernel.handle->threadExecutionWidth(), 32u);
    EXPECT_EQ(kernel.handle->maxTotalThreadsPerThreadgroup(), 1024u);
    auto frame = gpu.make_buffer<float4>(1920, 1080);
    // execute_kernel encodes into the innermost open encoding, so one has to be open first.
    gpu.queue.begin_encoding();
    execute_kernel<2>(gpu.queue, kernel, {1920, 1080}, frame, std::size_t(1920), std::size_t(1080), 1920u, true);
    // Looked at before end_encoding, which empties command_buffers; the reference must not be used
    // after that.
    const auto& dispatches = gpu.queue.command_buffers.back()->dispatches();
    // Stops the test here on a mismatch, since the next line indexes the first element.
    ASSERT_EQ(dispatches.size(), 1u);
    const auto& d = dispatches[0];
    EXPECT_EQ(d.threadgroups.width, 60u);
    EXPECT_EQ(d.threadgroups.height, 34u);
    EXPECT_EQ(d.threads_per_threadgroup.width, 32u);
    EXPECT_EQ(d.threads_per_threadgroup.height, 32u);
    // The frame and the four scalars, in the order in which they were passed.
    ASSERT_EQ(d.arguments.size(), 5u);
    EXPECT_EQ(d.arguments[0].buffer, frame.handle);
    // A size takes 8 bytes of argument space; the kernel reads the first 4.
    EXPECT_EQ(d.arguments[1].bytes_set, 8u);
    std::uint32_t width = 0;
    ASSERT_EQ(d.arguments[1].bytes.size(), 4u);
    // The four bytes kept are the low half of the 8-byte size, which is where a little-endian
    // machine stores a value as small as 1920.
    std::memcpy(&width, d.arguments[1].bytes.data(), 4);
    EXPECT_EQ(width, 1920u);
    EXPECT_EQ(d.arguments[3].bytes_set, 4u);
    // A flag is one byte, true.
    EXPECT_EQ(d.arguments[4].bytes_set, 1u);
    EXPECT_EQ(d.arguments[4].bytes, std::vector<unsigned char>{1});
    gpu.queue.end_encoding();
    EXPECT_TRUE(gpu.queue.command_buffers.empty());
    EXPECT_TRUE(gpu.queue.encoders.empty());
}

TEST_F(Metal, ZeroGridEncodesNoDispatch)
{
    auto frame = gpu.make_buffer<float4>(4, 4);
    gpu.queue.begin_encoding();
    // One zero dimension is enough to make the grid empty, even though 1080 rows would need 34
    // groups. The launch is left out altogether and not encoded with zero groups.
    execute_kernel<2>(gpu.queue, gpu.program.kernel("count_pixels"), {0, 1080}, frame, std::size_t(4), std::size_t(4),
                      std::size_t(4), false);
    EXPECT_TRUE(gpu.queue.command_buffers.back()->dispatches().empty());
    // Ending an encoding that holds no work must not throw.
    gpu.queue.end_encoding();
}

TEST_F(Metal, FailedCommandBufferThrowsAndTheQueueWorksAgain)
{
    auto frame = gpu.make_buffer<float4>(2, 2);
    const std::vector<float4> zero(4);
    gpu.upload(frame, zero);
    // Strikes the next command buffer and is then used up, which is why the launch further down
    // succeeds.
    inject_command_buffer_error("GPU timed out");
    gpu.queue.begin_encoding();
    execute_kernel<2>(gpu.queue, gpu.program.kernel("count_pixels"), {2, 2}, frame, std::size_t(2), std::size_t(2),
                      std::size_t(2), false);
    try {
        // Encoding the kernel raises no error; the failure surfaces when the encoding ends and its
        // work is run.
        gpu.queue.end_encoding();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Metal render failed: GPU timed out");
    }
    // The stacks must be emptied even though end_encoding throws. A leftover entry would make the
    // next encoding a nested one.
    EXPECT_TRUE(gpu.queue.command_buffers.empty());
    EXPECT_TRUE(gpu.queue.encoders.empty());
    EXPECT_EQ(gpu.download(frame), zero); // the failed work did not run

    // launch opens and ends its own encoding, so none is opened here.
    gpu.launch("count_pixels", {2, 2}, frame, std::size_t(2), std::size_t(2), std::size_t(2), false);
    // Index 3 is the last pixel of the 2 x 2 frame, which shows that the work reached the far
    // corner.
    EXPECT_EQ(gpu.download(frame)[3].x, 1.0f);
    EXPECT_TRUE(gpu.queue.command_buffers.empty());
}

TEST_F(Metal, ErrorDescriptionWithoutAsciiFormStillThrows)
{
    // Holds one character of two bytes and one of three. Each turns into a single question mark in
    // the message, so the replacement goes by character and not by byte. The hex escapes end at
    // the h and at the space, which are not hex digits.
    inject_command_buffer_error("Ausf\xC3\xBChrung \xE2\x9C\x93 fehlgeschlagen");
    gpu.queue.begin_encoding();
    try {
        // No kernel was encoded, yet the command buffer is still committed and its injected error
        // reported.
        gpu.queue.end_encoding();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Metal render failed: Ausf?hrung ? fehlgeschlagen");
    }
}

TEST_F(Metal, ExceptionInsideAnEncodingLeavesTheStacksEmptyAndRunsNothing)
{
    auto frame = gpu.make_buffer<float4>(2, 2);
    const std::vector<float4> zero(4);
    gpu.upload(frame, zero);
    try {
        // Opens the encoding and, if end() is not reached, drops it during unwinding without
        // committing it.
        encoding_scope<mtl_command_queue> encoding(gpu.queue);
        // Encoded before the exception, so a frame that is still zero afterwards proves that valid
        // work was discarded too.
        execute_kernel<2>(gpu.queue, gpu.program.kernel("count_pixels"), {2, 2}, frame, std::size_t(2), std::size_t(2),
                          std::size_t(2), false);
        gpu.program.kernel("no_such_kernel"); // throws before the encoding ends
        encoding.end();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Kernel no_such_kernel not found in program!");
    }
    EXPECT_TRUE(gpu.queue.command_buffers.empty());
    EXPECT_TRUE(gpu.queue.encoders.empty());
    EXPECT_EQ(gpu.download(frame), zero);
    // A fresh launch shows that the queue is usable after the unwinding.
    gpu.launch("count_pixels", {2, 2}, frame, std::size_t(2), std::size_t(2), std::size_t(2), false);
    EXPECT_EQ(gpu.download(frame)[0].x, 1.0f);
}

TEST_F(Metal, NestedEncodingsRunInnermostFirstEachOnItsOwnWork)
{
    auto outer = gpu.make_buffer<float4>(1);
    auto inner = gpu.make_buffer<float4>(1);
    // Both buffers start at zero, so a 1 marks the kernel that has run.
    gpu.upload(outer, std::vector<float4>(1));
    gpu.upload(inner, std::vector<float4>(1));
    const auto& count = gpu.program.kernel("count_pixels");
    gpu.queue.begin_encoding();
    execute_kernel<2>(gpu.queue, count, {1, 1}, outer, std::size_t(1), std::size_t(1), std::size_t(1), false);
    // Opens a second command buffer on top of the first; kernels launched from here on go to the
    // new one.
    gpu.queue.begin_encoding();
    execute_kernel<2>(gpu.queue, count, {1, 1}, inner, std::size_t(1), std::size_t(1), std::size_t(1), false);
    EXPECT_EQ(gpu.queue.command_buffers.size(), 2u);
    // Closes the innermost encoding alone and runs its work, while the outer one stays open.
    gpu.queue.end_encoding();
    EXPECT_EQ(gpu.download(inner)[0].x, 1.0f);
    EXPECT_EQ(gpu.download(outer)[0].x, 0.0f); // not committed yet
    gpu.queue.end_encoding();
    EXPECT_EQ(gpu.download(outer)[0].x, 1.0f);
    EXPECT_EQ(gpu.download(inner)[0].x, 1.0f);
}

TEST_F(Metal, LaunchOrEndWithoutAnOpenEncodingThrows)
{
    auto frame = gpu.make_buffer<float4>(1);
    // There is no implicit encoding: execute_kernel refuses to run outside the bracket, and
    // end_encoding refuses when there is nothing to close.
    EXPECT_THROW(execute_kernel<2>(gpu.queue, gpu.program.kernel("count_pixels"), {1, 1}, frame, std::size_t(1), std::size_t(1),
                                   std::size_t(1), false),
                 std::runtime_error);
    EXPECT_THROW(gpu.queue.end_encoding(), std::runtime_error);
}

TEST(MetalOwnership, OwnedWrappersReleaseOnceAndBorrowedOnesNever)
{
    // Objects autoreleased during the test are let go when this pool is destroyed.
    autorelease_pool pool;
    MTLDevice* device = MTLCreateSystemDefaultDevice();
    ASSERT_NE(device, nullptr);
    // Measured and not assumed to be 1, because others may hold the same system device.
    const std::size_t base = device->retainCount();
    {
        // The reference that the owning wrapper will release; the wrapper takes it over without
        // retaining again.
        device->retain();
        // The second argument says whether the handle is borrowed, so false hands over ownership.
        mtl_device owned(device, false);
        mtl_device moved(std::move(owned));
        EXPECT_EQ(owned.device, nullptr);
        // Alternative 1 of the holder takes the Metal device. The count is still base + 1 after
        // three wrappers, so no move retained anything.
        device_holder holder(std::in_place_index<1>, std::move(moved));
        EXPECT_EQ(device->retainCount(), base + 1);
    }
    EXPECT_EQ(device->retainCount(), base);
    {
        mtl_device borrowed(device, true);
        // The borrowed flag moves along with the device. If it were lost, the destructor would
        // release a reference that the test still needs.
        mtl_device moved(std::move(borrowed));
    }
    EXPECT_EQ(device->retainCount(), base);

    MTLCommandQueue* queue = device->newCommandQueue();
    // Makes two references: one for the owning wrapper and one for the test to look at the count
    // afterwards.
    queue->retain();
    {
        mtl_command_queue owned(queue, false);
        mtl_command_queue moved(std::move(owned));
        EXPECT_EQ(owned.queue, nullptr);
        EXPECT_EQ(queue->retainCount(), 2u);
        // Left on the stacks: the destructor sends nothing to them.
        moved.begin_encoding();
        // The device is handed out as borrowed, so destroying of_queue leaves the queue's device
        // alone.
        const mtl_device of_queue = get_device(moved);
        EXPECT_EQ(of_queue.device, device);
        EXPECT_TRUE(of_queue.borrowed);
        // Metal has no counterpart to an OpenCL context, so the handle is null.
        const mtl_context context = get_context(moved);
        EXPECT_EQ(context.handle, nullptr);
    }
    EXPECT_EQ(queue->retainCount(), 1u + 1u); // the open command buffer still holds its queue
    {
        // Goes out of scope without a release, leaving the test's own reference for the call
        // below.
        mtl_command_queue borrowed(queue, true);
    }
    queue->release();
    device->release();
}

TEST_F(Metal, ProgramFailuresThrowTheirTexts)
{
    {
        mtl_program p;
        try {
            p.build_program(gpu.device, "kernel void broken(device float* x [[buffer(0)]], uint2 pos [[thread_position_in_grid]]) { x[0] = ; }\n");
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            // Tests for a prefix, because the compiler's own message follows. Searching backwards
            // from position 0 can match at the start and nowhere else.
            EXPECT_EQ(std::string(e.what()).rfind("Metal newLibraryWithSource failed! Compilation failed", 0), 0u) << e.what();
        }
    }
    {
        // The pattern finds the kernel in the comment; the library has no such function.
        mtl_program p;
        // Compiles without error, since the compiler skips the comment. The mismatch appears in
        // build_kernels, which looks up every name found in the text.
        p.build_program(gpu.device, ghost_source);
        try {
            p.build_kernels(gpu.device, ghost_source);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Metal newComputePipelineStateWithFunction failed for ghost err: function is nil");
        }
    }
    {
        mtl_program p;
        p.build_program(gpu.device, ghost_source.substr(ghost_source.find('\n') + 1));
        p.build_kernels(gpu.device, ghost_source.substr(ghost_source.find('\n') + 1));
        EXPECT_EQ(p.kernels.size(), 1u);
        MTLLibrary* library = p.handle;
        // Keeps the library alive so that its count can be read after the program has dropped it.
        library->retain();
        // Taken after the kernels are built, so it includes whatever they hold; the move must
        // leave it unchanged.
        const std::size_t count = library->retainCount();
        mtl_program moved(std::move(p));
        EXPECT_EQ(p.handle, nullptr);
        EXPECT_TRUE(p.kernels.empty());
        EXPECT_EQ(library->retainCount(), count);
        // Assigning an empty program must let go of everything the old one held on the library,
        // leaving the test's single reference.
        moved = mtl_program();
        EXPECT_EQ(library->retainCount(), 1u);
        library->release();
    }
}

TEST_F(Metal, BuffersShareTheShapesAndRefuseBadRows)
{
    const mtl_buffer<float4> a(gpu.device, 3, 5, 64);
    EXPECT_EQ(a.pitch, 4u);
    EXPECT_EQ(a.bytes, 320u);
    EXPECT_EQ(a.handle->length(), 320u);
    // 56 bytes hold three float4 (48) but are not a multiple of 16, so the shape is refused before
    // Metal is asked for memory.
    EXPECT_THROW(mtl_buffer<float4>(gpu.device, 3, 5, 56), std::invalid_argument);
    try {
        // A zero size is a valid shape but yields no Metal buffer, hence a runtime_error here and
        // not invalid_argument.
        mtl_buffer<uchar4> empty(gpu.device, 0);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to create MTL memory buffer");
    }
    MTLBuffer* handle = a.handle;
    {
        mtl_buffer<float4> borrowed;
        borrowed.handle = handle;
        borrowed.non_owning = true;
        // Must not release, because a still owns the handle; the count of 1 below is a's
        // reference.
        mtl_buffer<float4> moved(std::move(borrowed));
    }
    EXPECT_EQ(handle->retainCount(), 1u);
}

TEST_F(Metal, TexturesAreDescribedAndUploadedByRegion)
{
    const std::size_t n = 64;
    std::vector<float4> lut(n * n * n);
    // The first component is the texel's own index, which a float holds exactly up to 262143, so a
    // misplaced row or slice would show.
    for (std::size_t i = 0; i < lut.size(); ++i)
        lut[i] = {float(i), float(i % 7), float(i % 64), 1.0f};
    const mtl_texture_3d_float4 t(gpu.device, n, lut.data());
    EXPECT_EQ(t.handle->textureType(), MTLTextureType3D);
    EXPECT_EQ(t.handle->pixelFormat(), MTLPixelFormatRGBA32Float);
    EXPECT_EQ(t.handle->usage(), MTLTextureUsageShaderRead);
    EXPECT_EQ(t.handle->width(), 64u);
    EXPECT_EQ(t.handle->depth(), 64u);
    std::vector<float4> back(lut.size());
    // A row is 64 * 16 = 1024 bytes and a slice 64 rows, or 65536 bytes. Wrong strides would
    // scatter the texels in back.
    t.handle->getBytes(back.data(), 1024, 65536, MTLRegion{{0, 0, 0}, {n, n, n}}, 0, 0);
    EXPECT_EQ(back, lut);

    const std::vector<uchar4> pixels(6, uchar4{1, 2, 3, 4});
    const mtl_texture_2d_uchar4 overlay(gpu.device, 3, 2, pixels.data());
    EXPECT_EQ(overlay.handle->textureType(), MTLTextureType2D);
    EXPECT_EQ(overlay.handle->pixelFormat(), MTLPixelFormatRGBA8Uint);
    const std::vector<float> table(16, 0.5f);
    const mtl_texture_1d_float curve(gpu.device, 16, table.data());
    EXPECT_EQ(curve.handle->textureType(), MTLTextureType1D);
    EXPECT_EQ(curve.handle->pixelFormat(), MTLPixelFormatR32Float);
    // Dimensions that a texture does not use count as 1, not 0.
    EXPECT_EQ(curve.height, 1u);

    platform::opencl::scoped_override table_override;
    // Metal textures get their memory through the OpenCL function table here, so making its
    // CreateBuffer fail makes the Metal texture fail as well. The error text is the Metal one and
    // leaves out the OpenCL code.
    table_override.table().CreateBuffer = [](::cl_context, cl_mem_flags, size_t, void*, cl_int* e) -> cl_mem {
        *e = CL_OUT_OF_RESOURCES;
        return nullptr;
    };
    try {
        mtl_texture_1d_float4 failing(gpu.device, 4, nullptr);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to create Metal texture: newTextureWithDescriptor failed!");
    }
}

}  // namespace VelmoraCore::gpu
