/*
 * Checks the generator that turns one kernel source with KERNEL markers into an OpenCL and a Metal
 * text, and the check that both texts declare the same kernels. The first tests feed short bodies
 * to generate_dialects or hand-written pairs to check_dialects; the helpers turn a thrown
 * exception into its message, so that tables of cases can be compared with expected wording. The
 * later tests use the generated test library, build its OpenCL text on a device, and run the
 * generator tool as a separate process whose exit status must report a mismatch.
 */
#include "gpu/kernelgen/kernel_signature.h"
#include "gpu/test_kernel_text.h"

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

using namespace velmora_kernelgen;

namespace {

// Puts a one-line head before the body. Errors cite the second name and count lines from the start
// of the body, not of the joined text: a fault on the body's second line is reported as
// body.kernel:2.
Dialects generate_one(const std::string& body)
{
    return generate_dialects({{"head", "// head\n"}, {"body.kernel", body}});
}

// Returns the exception's message, or an empty string when generation succeeds. A source that is
// wrongly accepted therefore fails the caller's search for the message, and the remaining cases
// still run.
std::string error_of(const std::string& body)
{
    try {
        generate_one(body);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// An empty result means that the two texts agree.
std::string check_error(const std::string& opencl, const std::string& metal)
{
    try {
        check_dialects(opencl, metal);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Collects the first capture group of each match in text order, so comparing the result with a
// list also checks the order of the kernels and finds repeats.
std::vector<std::string> names_by_pattern(const std::string& text, const char* pattern)
{
    std::vector<std::string> out;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str());
    return out;
}

// The lazy last group matches nothing, so a match ends at the opening parenthesis and a parameter
// list spread over several lines does no harm.
const char* const opencl_pattern = R"(__kernel void\s+(\w+)\s*\((.*?))";
// This also matches inside "__kernel void", so it must be run on the Metal text alone to say
// anything about that dialect.
const char* const metal_pattern = R"(kernel void\s+(\w+)\s*\((.*?))";

} // namespace

TEST(KernelText, MarkerBecomesLiteralSignatureOfEachDialect)
{
    // One parameter of each kind: mutable and const buffers, scalars, bool, vectors and a texture,
    // spread over three lines.
    const auto d = generate_one("KERNEL void apply(global float4* buffer, uint width, int pitch, bool is_half,\n"
                                "                  float gain, float2 range, float4 colour, global const float4* matrix,\n"
                                "                  texture3d<float4> lut)\n"
                                "{\n    body();\n}\n");
    // OpenCL has no position parameter here: pos becomes a constant declared right after the
    // brace, on the same line, so the body's lines do not move.
    EXPECT_NE(d.opencl.find("__kernel void apply(__global float4* buffer, unsigned int width, int pitch, DEVICE_BOOL is_half,\n"
                            "                  float gain, float2 range, float4 colour, __global const float4* matrix,\n"
                            "                  vl_texture_3d_float4 lut)\n"
                            "{ const uint2 pos = kernel_xy();\n    body();"),
              std::string::npos)
        << d.opencl;
    // Buffers and scalars share one run of buffer indices in parameter order, 0 to 7, while the
    // texture counts from 0 in its own index space. The position goes last.
    EXPECT_NE(d.metal.find("kernel void apply(device float4* buffer [[buffer(0)]], constant unsigned int& width [[buffer(1)]],"
                           " constant int& pitch [[buffer(2)]], constant bool& is_half [[buffer(3)]],\n"
                           "                  constant float& gain [[buffer(4)]], constant float2& range [[buffer(5)]],"
                           " constant float4& colour [[buffer(6)]], device const float4* matrix [[buffer(7)]],\n"
                           "                  mtl_texture_3d_sample<float4> lut [[texture(0)]], uint2 pos [[thread_position_in_grid]])\n"
                           "{\n    body();"),
              std::string::npos)
        << d.metal;
    EXPECT_EQ(d.opencl.find("KERNEL"), std::string::npos);
    EXPECT_EQ(d.metal.find("KERNEL"), std::string::npos);
}

TEST(KernelText, KeepsLineNumbersAndTextOutsideSignatures)
{
    // The helper has no KERNEL marker and must pass through unchanged; the signature is split over
    // two lines to show that its line break is kept.
    const std::string body = "// one\nint helper(int a) { return a; }\nKERNEL void k(global float4* b,\n  uint n)\n{\n}\n/* tail */\n";
    const auto d = generate_one(body);
    const auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
    // The head has one line and the body seven, so both texts must have eight. Equal counts keep
    // the line numbers in compiler messages usable for the source.
    EXPECT_EQ(lines(d.opencl), lines("// head\n" + body));
    EXPECT_EQ(lines(d.metal), lines("// head\n" + body));
    EXPECT_NE(d.opencl.find("int helper(int a) { return a; }"), std::string::npos);
    EXPECT_NE(d.metal.find("/* tail */"), std::string::npos);
}

TEST(KernelText, KernelWithoutParametersStillGetsThePosition)
{
    // With no parameters, the Metal position must be added without a comma before it.
    const auto d = generate_one("KERNEL void empty() {}\n");
    EXPECT_NE(d.opencl.find("__kernel void empty() { const uint2 pos = kernel_xy();}"), std::string::npos) << d.opencl;
    EXPECT_NE(d.metal.find("kernel void empty(uint2 pos [[thread_position_in_grid]]) {}"), std::string::npos) << d.metal;
}

TEST(KernelText, RejectsSourcesTheCheckCouldNotVouchFor)
{
    struct Case {
        const char* body;
        const char* message;
    };
    // Messages are matched as substrings; the file and line are spelled out where the position
    // matters. For the duplicate kernel, the line is that of the second definition, 2.
    const Case cases[] = {
        {"x\n__kernel void raw(__global float4* b) {}\n", "body.kernel:2: literal kernel signature"},
        {"kernel void raw(device float4* b [[buffer(0)]]) {}\n", "body.kernel:1: literal kernel signature"},
        {"KERNEL void k(double d) {}\n", "parameter \"double d\" has an unknown type"},
        {"KERNEL void k(float4* b) {}\n", "has an unknown type"},
        {"KERNEL void k(global float3* b) {}\n", "must read global [const] T* name"},
        {"KERNEL void k(texture3d<float4> t, uint n) {}\n", "the texture must be the last parameter"},
        {"KERNEL void k(texture2d<float4> t) {}\n", "the textures are"},
        {"KERNEL void k(uint pos) {}\n", "reserved for the thread position"},
        {"KERNEL void k(uint n) {}\nKERNEL void k(uint n) {}\n", "body.kernel:2: kernel k is defined twice"},
        {"KERNEL void k(uint n;\n", "parameter list is not closed"},
        {"KERNEL void k(uint n);\n", "the body must follow the parameter list"},
        {"KERNEL void k(uint) {}\n", "needs a type and a name"},
    };
    for (const auto& c : cases) {
        const auto e = error_of(c.body);
        EXPECT_NE(e.find(c.message), std::string::npos) << c.body << " gave: " << e;
    }
}

TEST(KernelText, CheckFindsEveryDifferenceBetweenDialects)
{
    // Two matching pairs, a and b, from which the cases below mostly differ in one respect.
    const std::string cl_a = "__kernel void a(__global float4* b, unsigned int n) {}\n";
    const std::string cl_b = "__kernel void b(DEVICE_BOOL f) {}\n";
    const std::string mtl_a = "kernel void a(device float4* b [[buffer(0)]], constant unsigned int& n [[buffer(1)]], uint2 pos [[thread_position_in_grid]]) {}\n";
    const std::string mtl_b = "kernel void b(constant bool& f [[buffer(0)]], uint2 pos [[thread_position_in_grid]]) {}\n";
    // The unchanged pairs must agree first; otherwise a case below could fail the check for a
    // reason other than its own change.
    EXPECT_EQ(check_error(cl_a + cl_b, mtl_a + mtl_b), "");

    struct Case {
        std::string opencl, metal, message;
    };
    // Order, names, types, constness and bindings all count. Parameter n has index 1, so Metal
    // must bind it to buffer 1, and buffer 2 is refused. Where the Metal text is empty, the
    // expected message still concerns the OpenCL parameter, so an unreadable signature is reported
    // ahead of the missing kernel.
    const Case cases[] = {
        {cl_a + cl_b, mtl_b + mtl_a, "OpenCL has a, Metal has b"},
        {cl_a + cl_b, mtl_a, "kernel b (OpenCL line 2) is missing from the Metal text"},
        {cl_a, mtl_a + mtl_b, "kernel b (Metal line 2) is missing from the OpenCL text"},
        {"__kernel void a(__global float4* b, int n) {}\n", mtl_a, "parameter 1: OpenCL int n, Metal uint n"},
        {"__kernel void a(__global const float4* b, unsigned int n) {}\n", mtl_a, "OpenCL buffer<const float4> b, Metal buffer<float4> b"},
        {"__kernel void a(__global float4* c, unsigned int n) {}\n", mtl_a, "OpenCL buffer<float4> c, Metal buffer<float4> b"},
        {cl_a, "kernel void a(device float4* b [[buffer(0)]], uint2 pos [[thread_position_in_grid]]) {}\n", "takes 2 parameters in OpenCL and 1 in Metal"},
        {cl_a, "kernel void a(device float4* b [[buffer(0)]], constant unsigned int& n [[buffer(2)]], uint2 pos [[thread_position_in_grid]]) {}\n",
         "bound to buffer 2, expected 1"},
        {cl_a, "kernel void a(device float4* b [[buffer(0)]], constant unsigned int& n [[buffer(1)]]) {}\n", "no thread-position parameter"},
        {"__kernel void b(bool f) {}\n", mtl_b, "unrecognised parameter \"bool f\""},
        {cl_a + cl_a, mtl_a + mtl_a, "kernel a appears twice"},
        {"__kernel void t(vl_texture_3d_float4 l, unsigned int n) {}\n", "", "the texture must be the last parameter"},
        {"__kernel void t(__read_only image3d_t l) {}\n", "", "unrecognised parameter"},
        {"__kernel void t(vl_texture_3d_half l) {}\n", "", "unrecognised texture parameter"},
        {"__kernel void t(vl_texture_1d_float l) {}\n",
         "kernel void t(mtl_texture_1d_sample<float4> l [[texture(0)]], uint2 pos [[thread_position_in_grid]]) {}\n",
         "OpenCL texture1d<float> l, Metal texture1d<float4> l"},
    };
    for (const auto& c : cases) {
        const auto e = check_error(c.opencl, c.metal);
        EXPECT_NE(e.find(c.message), std::string::npos) << "expected \"" << c.message << "\", got: " << e;
    }
}

TEST(KernelText, GeneratedTestLibraryExposesTheSameKernelsToBothPatterns)
{
    const std::string cl = vl_str_test_kernels_opencl;
    const std::string mtl = vl_str_test_kernels_metal;
    EXPECT_NO_THROW(check_dialects(cl, mtl));
    // The comparison below is of whole vectors, so a kernel added to or moved in the test library
    // needs the same change here.
    const std::vector<std::string> expected = {"echo_arguments", "count_pixels", "store_half", "load_half", "mix_pixels",
                                               "sample_1d", "sample_1d_scalar", "sample_3d", "fetch_2d"};
    EXPECT_EQ(names_by_pattern(cl, opencl_pattern), expected);
    EXPECT_EQ(names_by_pattern(mtl, metal_pattern), expected);
    // The shared head opens both texts.
    EXPECT_EQ(cl.rfind("// Shared head of every kernel text.", 0), 0u);
    EXPECT_EQ(mtl.rfind("// Shared head of every kernel text.", 0), 0u);
}

TEST(KernelText, OpenClDialectBuildsOnTheOpenClDevice)
{
    cl_platform_id platform = nullptr;
    cl_uint platforms = 0;
    ASSERT_EQ(clGetPlatformIDs(1, &platform, &platforms), CL_SUCCESS);
    cl_device_id device = nullptr;
    ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr), CL_SUCCESS);
    cl_int err = 0;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    const char* text = vl_str_test_kernels_opencl;
    cl_program program = clCreateProgramWithSource(context, 1, &text, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    // A device count of 0 with a null list builds for every device of the context, here the one
    // device found above.
    err = clBuildProgram(program, 0, nullptr, "-cl-fast-relaxed-math -D MAC ", nullptr, nullptr);
    if (err != CL_SUCCESS) {
        size_t size = 0;
        // The first query returns the log's size, the second fills a buffer of that size.
        clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
        std::string log(size, '\0');
        clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
        ADD_FAILURE() << log;
    }
    cl_uint kernels = 0;
    // With no output array, the call creates no kernel objects and just reports how many there
    // are; the nine are those named in the previous test.
    EXPECT_EQ(clCreateKernelsInProgram(program, 0, nullptr, &kernels), CL_SUCCESS);
    EXPECT_EQ(kernels, 9u);
    clReleaseProgram(program);
    clReleaseContext(context);
}

TEST(KernelText, GeneratorFailsTheBuildOnMismatchedTexts)
{
    const auto dir = std::filesystem::path(VELMORA_BINARY_DIR) / "gpu" / "kernelgen_test_scratch";
    std::filesystem::create_directories(dir);
    // The temporary stream is closed at the end of its statement, so the file is complete before
    // the tool opens it. The returned path goes into the command line.
    const auto write = [&](const char* name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    };
    const auto cl = write("a.cl", "__kernel void a(unsigned int n) {}\n");
    const auto good = write("a.metal", "kernel void a(constant unsigned int& n [[buffer(0)]], uint2 pos [[thread_position_in_grid]]) {}\n");
    // Differs from the good text in the type of n alone: float against unsigned int.
    const auto bad = write("b.metal", "kernel void a(constant float& n [[buffer(0)]], uint2 pos [[thread_position_in_grid]]) {}\n");
    const std::string tool = KERNELGEN_PATH;
    const auto run = [&](const std::string& metal) {
        // The tool's error output is dropped because one run is meant to fail; the exit status
        // carries the result.
        return std::system((tool + " check --opencl " + cl + " --metal " + metal + " 2>/dev/null").c_str());
    };
    // A success first shows that the tool starts and reads its files, so the failure that follows
    // can be put down to the mismatch.
    EXPECT_EQ(run(good), 0);
    EXPECT_NE(run(bad), 0);
}
