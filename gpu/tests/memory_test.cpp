/*
 * Checks the buffer shape arithmetic, then how OpenCL buffers and textures use it, own their
 * memory and report failures. The shape tests need no device: they compare computed fields with
 * hand-worked tables. The fixture tests take a context and a queue from opencl_fixture and look at
 * the memory objects through OpenCL queries. Ownership is proved by reference counts, for which a
 * test takes a reference of its own so that the handle can still be queried after its wrapper is
 * gone. Failures are staged by replacing entries of the OpenCL function table within a block.
 */
#include "gpu/memory.h"
#include "gpu_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace VelmoraCore::gpu {

using platform::opencl::scoped_override;

namespace {

// The number of entries in sizes picks the shape_of overload, and element, the size of one element
// in bytes, picks its type.
struct shape_case {
    const char* what;
    std::size_t element;
    std::vector<std::size_t> sizes; // n | w, h | w, h, r
    buffer_shape expected;
};

// Needs one to three sizes; whatever is not one or two takes the last path, which reads s[0] to
// s[2].
template <typename T>
buffer_shape shape_for(const std::vector<std::size_t>& s)
{
    if (s.size() == 1)
        return shape_of<T>(s[0]);
    if (s.size() == 2)
        return shape_of<T>(s[0], s[1]);
    return shape_of<T>(s[0], s[1], s[2]);
}

// Turns an element size known at run time into a template argument. Sizes other than 16 and 8 end
// up as uchar4, so a new element type needs its own case here or its rows would be tested with
// 4-byte elements.
buffer_shape shape_by_element(std::size_t element, const std::vector<std::size_t>& s)
{
    switch (element) {
    case 16: return shape_for<float4>(s);
    case 8: return shape_for<half4>(s);
    default: return shape_for<uchar4>(s);
    }
}

// Gives one answer for all six fields, so a failing table row is told apart by its streamed text
// and not by the field that differs.
bool same(const buffer_shape& a, const buffer_shape& b)
{
    return a.count == b.count && a.bytes == b.bytes && a.row_bytes == b.row_bytes && a.width == b.width && a.height == b.height &&
           a.pitch == b.pitch;
}

// Lets a buffer be compared with a plain shape. The initializer is positional and must keep the
// member order of buffer_shape, because the members are filled without names.
template <typename B>
buffer_shape fields(const B& b)
{
    return {b.count, b.bytes, b.row_bytes, b.width, b.height, b.pitch};
}

cl_mem_flags flags_of(cl_mem m)
{
    // Starts at zero because the result of the query is not checked; a failed query then shows up
    // as missing flags.
    cl_mem_flags f = 0;
    clGetMemObjectInfo(m, CL_MEM_FLAGS, sizeof(f), &f, nullptr);
    return f;
}

}  // namespace

TEST(BufferShapes, FieldsFollowTheShape)
{
    //                                         count bytes row   width height pitch
    const std::vector<shape_case> cases = {
        {"float4 (4)", 16, {4}, {4, 64, 64, 4, 1, 4}},
        {"float4 (3, 2)", 16, {3, 2}, {6, 96, 48, 3, 2, 3}},
        {"float4 (3, 5, 64)", 16, {3, 5, 64}, {15, 320, 64, 3, 5, 4}},
        {"float4 (3, 5, 48) tight", 16, {3, 5, 48}, {15, 240, 48, 3, 5, 3}},
        {"uchar4 (1920, 1080)", 4, {1920, 1080}, {2073600, 8294400, 7680, 1920, 1080, 1920}},
        {"uchar4 (5, 2, 32)", 4, {5, 2, 32}, {10, 64, 32, 5, 2, 8}},
        {"half4 (7)", 8, {7}, {7, 56, 56, 7, 1, 7}},
    };
    // Padding enlarges bytes and pitch but not count: float4 (3, 5, 64) has pitch 64 / 16 = 4 and
    // 64 * 5 = 320 bytes, yet count stays 3 * 5 = 15. Without a row size the row is tight, as in 3
    // * 16 = 48.
    for (const auto& c : cases)
        EXPECT_TRUE(same(shape_by_element(c.element, c.sizes), c.expected)) << c.what;
}

TEST(BufferShapes, RowBytesMustHoldWholeElementsAndTheRow)
{
    const std::vector<std::pair<std::size_t, std::vector<std::size_t>>> refused = {
        {16, {3, 2, 56}},  // not a multiple of 16
        {16, {3, 2, 32}},  // shorter than three elements
        {4, {5, 2, 13}},   // not a multiple of 4
        {4, {5, 2, 16}},   // shorter than five elements
        {8, {2, 2, 12}},   // not a multiple of 8
    };
    for (const auto& [element, sizes] : refused)
        EXPECT_THROW(shape_by_element(element, sizes), std::invalid_argument) << element << " " << sizes[2];
    // Large enough that the byte size wraps: huge * 16 is about twice what size_t holds. In the
    // third case the row of 64 bytes is valid for 16 uchar4, so it is the height that overflows.
    const std::size_t huge = std::numeric_limits<std::size_t>::max() / 8;
    EXPECT_THROW(shape_of<float4>(huge), std::invalid_argument);
    EXPECT_THROW(shape_of<float4>(huge, 4), std::invalid_argument);
    EXPECT_THROW(shape_of<uchar4>(16, huge, 64), std::invalid_argument);
}

class Buffers : public opencl_fixture {};

TEST_F(Buffers, OpenClBuffersTakeTheShapeAndRefuseBadRows)
{
    const cl_buffer<float4> a(context, 4);
    EXPECT_TRUE(same(fields(a), shape_of<float4>(4)));
    EXPECT_FALSE(a.non_owning);
    size_t size = 0;
    clGetMemObjectInfo(a.handle, CL_MEM_SIZE, sizeof(size), &size, nullptr);
    EXPECT_EQ(size, 64u);
    // Masked, so that other flags on the buffer would not matter here.
    EXPECT_EQ(flags_of(a.handle) & CL_MEM_READ_WRITE, cl_mem_flags(CL_MEM_READ_WRITE));
    const cl_buffer<uchar4> b(context, 5, 3, 32);
    EXPECT_TRUE(same(fields(b), shape_of<uchar4>(5, 3, 32)));
    // 56 bytes would hold the three elements (48) but is not a multiple of 16, and the constructor
    // must pass on the refusal of the shape.
    EXPECT_THROW(cl_buffer<float4>(context, 3, 2, 56), std::invalid_argument);
}

TEST_F(Buffers, WriteAndReadCopyEveryByteOfEveryRowPaddingIncluded)
{
    cl_buffer<float4> b(context, 3, 4, 80); // 5 elements per row, 2 of them padding
    // Sized by pitch, giving 5 * 4 = 20 elements, which matches b.bytes = 320. Using count (12)
    // would make write and read run past the vectors.
    std::vector<float4> in(b.pitch * b.height), out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = {float(i), float(i) + 0.25f, -float(i), 1e30f};
    write(queue, b, in.data());
    read(queue, b, out.data());
    // Compares bits, not values, so even the negative zero in the first element has to survive the
    // trip.
    EXPECT_EQ(std::memcmp(in.data(), out.data(), b.bytes), 0);
}

TEST_F(Buffers, OwnershipFollowsMovesAndNonOwningBuffersReleaseNothing)
{
    cl_mem handle = nullptr;
    {
        cl_buffer<float4> b(context, 16);
        handle = b.handle;
        // The test's own reference, which makes two and keeps the handle valid after the block.
        clRetainMemObject(handle);
        EXPECT_EQ(reference_count(handle), 2u);
        cl_buffer<float4> moved(std::move(b));
        EXPECT_EQ(b.handle, nullptr);
        // Alternative 2 of the holder takes the OpenCL buffer. Neither this move nor the one
        // before may retain or release, so the count stays at two.
        buffer_holder<float4> holder(std::in_place_index<2>, std::move(moved));
        EXPECT_EQ(reference_count(handle), 2u);
    }
    // Three wrappers were destroyed but one release happened: the two moved-from ones had given up
    // their handle.
    EXPECT_EQ(reference_count(handle), 1u);
    {
        cl_buffer<float4> borrowed;
        borrowed.handle = handle;
        borrowed.non_owning = true;
        // The flag has to travel with the handle; otherwise the destructor of moved would release
        // the reference that belongs to the test.
        cl_buffer<float4> moved(std::move(borrowed));
        EXPECT_TRUE(moved.non_owning);
    }
    EXPECT_EQ(reference_count(handle), 1u);
    {
        cl_buffer<float4> target(context, 4);
        cl_mem old = target.handle;
        clRetainMemObject(old);
        cl_buffer<float4> borrowed;
        borrowed.handle = handle;
        borrowed.non_owning = true;
        // Assignment has two duties: release the old owned buffer, taking its count from 2 to 1,
        // and take over the non-owning flag so that handle is left alone at the end of the block.
        target = std::move(borrowed);
        EXPECT_EQ(reference_count(old), 1u);
        clReleaseMemObject(old);
    }
    EXPECT_EQ(reference_count(handle), 1u);
    clReleaseMemObject(handle);
}

TEST_F(Buffers, FailuresThrowOrLogTheirTexts)
{
    {
        scoped_override table;
        // OpenCL reports creation errors through the last parameter, so the replacement must set
        // it as well as return null. The lambda captures nothing, which lets it convert to a
        // function pointer.
        table.table().CreateBuffer = [](::cl_context, cl_mem_flags, size_t, void*, cl_int* e) -> cl_mem {
            *e = CL_MEM_OBJECT_ALLOCATION_FAILURE;
            return nullptr;
        };
        try {
            cl_buffer<float4> b(context, 4);
            // Reached when nothing was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to create OCL memory buffer: CL_MEM_OBJECT_ALLOCATION_FAILURE");
        }
    }
    // Created after the override's block has ended, so the real creation is in force again.
    cl_buffer<uchar4> b(context, 4);
    std::vector<uchar4> data(4);
    {
        scoped_override table;
        table.table().EnqueueWriteBuffer = [](::cl_command_queue, cl_mem, cl_bool, size_t, size_t, const void*, cl_uint,
                                              const cl_event*, cl_event*) -> cl_int { return CL_INVALID_MEM_OBJECT; };
        table.table().EnqueueReadBuffer = [](::cl_command_queue, cl_mem, cl_bool, size_t, size_t, void*, cl_uint, const cl_event*,
                                             cl_event*) -> cl_int { return CL_OUT_OF_RESOURCES; };
        try {
            write(queue, b, data.data());
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to write CPU buffer to OpenCL device buffer: CL_INVALID_MEM_OBJECT");
        }
        try {
            read(queue, b, data.data());
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to read OpenCL buffer: CL_OUT_OF_RESOURCES");
        }
    }
    log_capture log;
    {
        scoped_override table;
        // Releases the object for real before reporting an error, so the error path runs without
        // leaking memory.
        table.table().ReleaseMemObject = [](cl_mem m) -> cl_int {
            platform::opencl::real_functions().ReleaseMemObject(m);
            return CL_INVALID_MEM_OBJECT;
        };
        cl_buffer<float4> gone(context, 4);
        // Locals are destroyed in reverse order: first the texture, then the buffer, and the
        // override last. The replacement is thus still active for both, and the texture's line
        // comes first in the log.
        cl_texture_1d_float4 texture(context, 4, nullptr);
    }
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[ERR] cl_texture: Failed to release OpenCL texture: CL_INVALID_MEM_OBJECT",
                                                     "[ERR] cl_buffer: Failed to release OpenCL memory! CL_INVALID_MEM_OBJECT"}));
}

class Textures : public opencl_fixture {};

// A texture is a read-only buffer: the size in texels as four 32-bit words,
// then the texels, x fastest; texels without data are zeros.
TEST_F(Textures, EachKindIsABufferHeadedByItsSize)
{
    const std::vector<float> scalars(8, 0.5f);
    // The same 64 texels serve as a row of 64 and as a cube of 4 * 4 * 4.
    std::vector<float4> texels(64);
    for (std::size_t i = 0; i < texels.size(); ++i)
        texels[i] = {float(i), -float(i), 0.25f, 1.0f};
    const std::vector<uchar4> pixels{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}, {17, 18, 19, 20}, {21, 22, 23, 24}};
    const cl_texture_1d_float a(context, 8, scalars.data());
    const cl_texture_1d_float4 b(context, 64, texels.data());
    const cl_texture_3d_float4 c(context, 4, texels.data());
    const cl_texture_2d_uchar4 d(context, 3, 2, pixels.data());
    const cl_texture_3d_float4 empty(context, 2, nullptr);
    // Pairs the size expected in the header with the size fields of the wrapper (tw, th, td). A
    // null data pointer means that zeros are expected.
    struct expect {
        cl_mem m;
        std::uint32_t w, h, dd;
        std::size_t tw, th, td, texel;
        const void* data;
    };
    for (const auto& e : {expect{a.handle, 8, 1, 1, a.width, a.height, a.depth, 4, scalars.data()},
                          expect{b.handle, 64, 1, 1, b.width, b.height, b.depth, 16, texels.data()},
                          expect{c.handle, 4, 4, 4, c.width, c.height, c.depth, 16, texels.data()},
                          expect{d.handle, 3, 2, 1, d.width, d.height, d.depth, 4, pixels.data()},
                          expect{empty.handle, 2, 2, 2, empty.width, empty.height, empty.depth, 16, nullptr}}) {
        cl_mem_object_type type = 0;
        clGetMemObjectInfo(e.m, CL_MEM_TYPE, sizeof(type), &type, nullptr);
        EXPECT_EQ(type, cl_mem_object_type(CL_MEM_OBJECT_BUFFER));
        EXPECT_EQ(flags_of(e.m), cl_mem_flags(CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR));
        EXPECT_EQ(e.tw, e.w);
        EXPECT_EQ(e.th, e.h);
        EXPECT_EQ(e.td, e.dd);
        // For the cube this is 4 * 4 * 4 * 16 = 1024 bytes, read together with the 16 bytes of the
        // header.
        const std::size_t bytes = std::size_t{e.w} * e.h * e.dd * e.texel;
        std::vector<unsigned char> all(16 + bytes);
        ASSERT_EQ(clEnqueueReadBuffer(queue.handle, e.m, CL_TRUE, 0, all.size(), all.data(), 0, nullptr, nullptr), CL_SUCCESS);
        std::uint32_t head[4];
        std::memcpy(head, all.data(), 16);
        EXPECT_EQ(head[0], e.w);
        EXPECT_EQ(head[1], e.h);
        EXPECT_EQ(head[2], e.dd);
        EXPECT_EQ(head[3], 0u);
        const std::vector<unsigned char> zeros(bytes, 0);
        EXPECT_EQ(std::memcmp(all.data() + 16, e.data ? e.data : zeros.data(), bytes), 0);
    }
}

TEST_F(Textures, ThreeDimensionalLutReadsBackEveryTexelXFastest)
{
    const std::size_t n = 5;
    std::vector<float4> lut(n * n * n);
    for (std::size_t z = 0; z < n; ++z)
        for (std::size_t y = 0; y < n; ++y)
            for (std::size_t x = 0; x < n; ++x)
                lut[(z * n + y) * n + x] = {float(x), float(y), float(z), 1.0f};
    const cl_texture_3d_float4 t(context, n, lut.data());
    std::vector<float4> back(lut.size());
    // Copies the texels without the header: back has room for 125 elements, the same as lut.
    read(queue, t, back.data());
    EXPECT_EQ(back, lut);
}

TEST_F(Textures, MoveAssignmentReleasesTheOldImageOnceAndSelfAssignmentNothing)
{
    cl_texture_1d_float a(context, 4, nullptr);
    cl_texture_1d_float b(context, 6, nullptr);
    cl_mem a_handle = a.handle, b_handle = b.handle;
    // Keeps a_handle valid for the queries made after the texture has let go of it.
    clRetainMemObject(a_handle);
    cl_texture_1d_float& self = a;
    // Must change nothing. An assignment that released first and took the handle afterwards would
    // drop the count to 1 and lose the image.
    a = std::move(self);
    EXPECT_EQ(a.handle, a_handle);
    EXPECT_EQ(reference_count(a_handle), 2u);
    a = std::move(b);
    EXPECT_EQ(reference_count(a_handle), 1u);
    EXPECT_EQ(a.handle, b_handle);
    EXPECT_EQ(a.width, 6u);
    EXPECT_EQ(b.handle, nullptr);
    clReleaseMemObject(a_handle);
}

TEST_F(Textures, CreationFailureThrowsItsText)
{
    scoped_override table;
    // Textures are stored in buffers, so replacing CreateBuffer is enough to make their creation
    // fail.
    table.table().CreateBuffer = [](::cl_context, cl_mem_flags, size_t, void*, cl_int* e) -> cl_mem {
        *e = CL_INVALID_BUFFER_SIZE;
        return nullptr;
    };
    try {
        cl_texture_3d_float4 t(context, 64, nullptr);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "clCreateImage failed! CL_INVALID_BUFFER_SIZE");
    }
}

}  // namespace VelmoraCore::gpu
