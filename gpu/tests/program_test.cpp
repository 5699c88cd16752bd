/*
 * Checks the OpenCL program wrapper against the real driver: the options it builds with, which
 * kernels it finds, what it throws and logs, and what it releases. Each test that watches or fails
 * driver calls swaps entries of the function table through a scoped_override, and most
 * replacements pass the call on to the real function. The replacements are plain functions without
 * captures, so what they see lands in the two shared variables below. In this namespace cl_program
 * is the wrapper, while ::cl_program is the driver's own handle.
 */
#include "gpu/program.h"
#include "gpu/test_kernel_text.h"
#include "gpu_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace VelmoraCore::gpu {

using platform::opencl::scoped_override;

namespace {

// Calls through the table, in order, for the tests that care about counts and order.
std::vector<std::string> calls;
// Overwritten by each build, so a test must read it before it makes the next program.
std::string last_options;

cl_int CL_API_CALL recording_build(::cl_program p, cl_uint n, const cl_device_id* d, const char* options,
                                   void(CL_CALLBACK* notify)(::cl_program, void*), void* data)
{
    // A std::string cannot be made from a null pointer; null and empty options therefore look the
    // same here.
    last_options = options ? options : "";
    return platform::opencl::real_functions().BuildProgram(p, n, d, options, notify, data);
}
::cl_program CL_API_CALL counting_create_program(::cl_context c, cl_uint n, const char** s, const size_t* l, cl_int* e)
{
    calls.push_back("create program");
    return platform::opencl::real_functions().CreateProgramWithSource(c, n, s, l, e);
}
cl_int CL_API_CALL counting_release_program(::cl_program p)
{
    calls.push_back("release program");
    return platform::opencl::real_functions().ReleaseProgram(p);
}
::cl_kernel CL_API_CALL counting_create_kernel(::cl_program p, const char* name, cl_int* e)
{
    calls.push_back(std::string("create kernel ") + name);
    return platform::opencl::real_functions().CreateKernel(p, name, e);
}
cl_int CL_API_CALL counting_release_kernel(::cl_kernel k)
{
    calls.push_back("release kernel");
    return platform::opencl::real_functions().ReleaseKernel(k);
}

// Empties the shared list first, as it outlives each test. BuildProgram is not replaced, so builds
// leave no entry in the list.
void count_calls(scoped_override& table)
{
    calls.clear();
    table.table().CreateProgramWithSource = counting_create_program;
    table.table().ReleaseProgram = counting_release_program;
    table.table().CreateKernel = counting_create_kernel;
    table.table().ReleaseKernel = counting_release_kernel;
}

// Matches whole entries: a creation carries its kernel's name, so "create kernel a" does not count
// one of b, while releases carry no name and count together.
long count_of(const std::string& what)
{
    return std::count(calls.begin(), calls.end(), what);
}

// Makes a program and drops it at once. Returns the exception's text, or an empty string when the
// program was made; an exception not derived from std::runtime_error passes through and fails the
// test.
std::string build_error(const cl_context& context, const cl_device& device, const std::string& source,
                        const std::string& options = "")
{
    try {
        cl_program p(context, device, source, options);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

// The order matters: the test that fails the creation of b expects a to have been made before it.
const std::string two_kernels = "__kernel void a(__global float* x) { x[0] = 1.0f; }\n"
                                "__kernel void b(__global float* x) { x[0] = 2.0f; }\n";

}  // namespace

class Programs : public opencl_fixture {};

TEST_F(Programs, BuildOptionsAreTheFixedPrefixAndTheLaneWidthThenTheCallersOwn)
{
    scoped_override table;
    table.table().BuildProgram = recording_build;
    // The device's lane width for the kernel text follows the fixed prefix:
    // sixteen on a CPU device.
    cl_device_type type = 0;
    ASSERT_EQ(::clGetDeviceInfo(device.id, CL_DEVICE_TYPE, sizeof(type), &type, nullptr), CL_SUCCESS);
    const unsigned width = platform::opencl::lane_width(device.id);
    if (type & CL_DEVICE_TYPE_CPU) {
        EXPECT_EQ(width, 16u);
    }
    // The blank at the end stays even when the caller adds nothing: with sixteen lanes the plain
    // program gets "-cl-fast-relaxed-math -D MAC -D VL_LANES=16 ", and the second one "-D EXTRA=1"
    // straight after it.
    const std::string lanes = "-D VL_LANES=" + std::to_string(width) + " ";
    cl_program plain(context, device, two_kernels, "");
    EXPECT_EQ(last_options, "-cl-fast-relaxed-math -D MAC " + lanes);
    cl_program extra(context, device, two_kernels, "-D EXTRA=1");
    EXPECT_EQ(last_options, "-cl-fast-relaxed-math -D MAC " + lanes + "-D EXTRA=1");
}

TEST_F(Programs, KernelsAreFoundByThePatternNotByTheCompiler)
{
    // Extra blanks after void and before the parenthesis are accepted, but not two blanks after
    // __kernel, nor a comment before the parenthesis, though the compiler takes both. That leaves
    // spaced and uses_helper. two_blanks is also hidden from the compiler, so matching it would
    // ask the driver for a kernel that does not exist.
    const std::string source = "__kernel void  spaced (__global float* x) { x[0] = 1.0f; }\n"
                               "#if 0\n"
                               "__kernel  void two_blanks(__global float* x) { }\n"
                               "#endif\n"
                               "__kernel void commented/**/(__global float* x) { x[0] = 3.0f; }\n"
                               "float helper(float v) { return v * 2.0f; }\n"
                               "__kernel void uses_helper(__global float* x) { x[0] = helper(x[0]); }\n";
    const cl_program p(context, device, source, "");
    EXPECT_EQ(p.kernels.size(), 2u);
    EXPECT_EQ(p.kernel("spaced").name, "spaced");
    EXPECT_NE(p.kernel("uses_helper").handle, nullptr);
    for (const char* missing : {"two_blanks", "commented", "helper"}) {
        try {
            p.kernel(missing);
            // Reached only when the lookup did not throw.
            ADD_FAILURE() << missing;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Kernel ") + missing + " not found in program!");
        }
    }
    // Characters 4 to 14 spell "uses_helper" with no terminator after them, so the lookup must
    // respect the view's length and not read on to "_and_more".
    const std::string longer = "usesuses_helper_and_more";
    EXPECT_EQ(p.kernel(std::string_view(longer).substr(4, 11)).name, "uses_helper");
}

TEST_F(Programs, SameNameTwiceKeepsTheKernelMadeLast)
{
    // The compiler sees one kernel; the pattern sees the hidden one too.
    const std::string source = "#if 0\n__kernel void k(__global float* x) { }\n#endif\n"
                               "__kernel void k(__global float* x) { x[0] = 5.0f; }\n";
    scoped_override table;
    count_calls(table);
    {
        const cl_program p(context, device, source, "");
        EXPECT_EQ(p.kernels.size(), 1u);
        // Both matches ask the driver for k, and both succeed because the compiled program has a
        // k.
        EXPECT_EQ(count_of("create kernel k"), 2);
        EXPECT_EQ(count_of("release kernel"), 1); // the displaced one
    }
    // Leaving the block releases the kernel that was kept, so two creations meet two releases.
    EXPECT_EQ(count_of("release kernel"), 2);
    EXPECT_EQ(count_of("release program"), 1);
}

TEST_F(Programs, DestructionReleasesTheProgramBeforeItsKernels)
{
    scoped_override table;
    count_calls(table);
    {
        const cl_program p(context, device, two_kernels, "");
        // Drops the entries of construction, so that the list holds the destructor's calls alone.
        calls.clear();
    }
    // OpenCL keeps a program alive while kernels made from it exist, so this order is valid. Which
    // kernel goes first is not checked, as the entries have no names.
    EXPECT_EQ(calls, (std::vector<std::string>{"release program", "release kernel", "release kernel"}));
}

TEST_F(Programs, SyntaxErrorLogsTheBuildLogOnceAndReleasesTheProgram)
{
    scoped_override table;
    count_calls(table);
    log_capture log;
    // The #error text ends up in the compiler's build log. Its percent signs would be taken as
    // conversions if that log were ever used as a format string, so they must come out unchanged.
    const std::string source = "#error 100% broken %s %n\n__kernel void a(__global float* x) { x[0] = 1.0f; }\n";
    EXPECT_EQ(build_error(context, device, source), "clBuildprogram failed!CL_BUILD_PROGRAM_FAILURE");
    const auto lines = log.lines();
    // Must stop the test here when it fails, as lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[ERR] cl_program: Failed to build OpenCL program: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("100% broken %s %n"), std::string::npos) << lines[0];
    EXPECT_EQ(count_of("create program"), 1);
    // The constructor threw, so this release has to happen while construction unwinds.
    EXPECT_EQ(count_of("release program"), 1);
    EXPECT_EQ(count_of("create kernel a"), 0);
}

TEST_F(Programs, OtherFailuresThrowTheirTextsAndKeepNothing)
{
    {
        scoped_override table;
        count_calls(table);
        log_capture log;
        // Set after count_calls, which leaves this entry alone. Any build error other than
        // CL_BUILD_PROGRAM_FAILURE, as here, is expected to throw without logging a build log.
        table.table().BuildProgram = [](::cl_program, cl_uint, const cl_device_id*, const char*,
                                        void(CL_CALLBACK*)(::cl_program, void*), void*) -> cl_int { return CL_INVALID_BUILD_OPTIONS; };
        EXPECT_EQ(build_error(context, device, two_kernels), "clBuildprogram failed!CL_INVALID_BUILD_OPTIONS");
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(count_of("release program"), 1);
    }
    {
        scoped_override table;
        table.table().CreateProgramWithSource = [](::cl_context, cl_uint, const char**, const size_t*, cl_int* e) -> ::cl_program {
            *e = CL_OUT_OF_HOST_MEMORY;
            return nullptr;
        };
        EXPECT_EQ(build_error(context, device, two_kernels), "clCreateprogramWithSource failed!CL_OUT_OF_HOST_MEMORY");
    }
    {
        scoped_override table;
        count_calls(table);
        // Has to follow count_calls, whose own CreateKernel entry it replaces; it therefore
        // records the call itself.
        table.table().CreateKernel = [](::cl_program p, const char* name, cl_int* e) -> ::cl_kernel {
            calls.push_back(std::string("create kernel ") + name);
            if (std::string(name) == "b") {
                *e = CL_OUT_OF_RESOURCES;
                return nullptr;
            }
            return platform::opencl::real_functions().CreateKernel(p, name, e);
        };
        EXPECT_EQ(build_error(context, device, two_kernels), "clCreatekernel failed for b err: CL_OUT_OF_RESOURCES");
        // Only a was made before b failed, so one kernel is released.
        EXPECT_EQ(count_of("release kernel"), 1);
        EXPECT_EQ(count_of("release program"), 1);
    }
}

TEST_F(Programs, FailedReleasesWriteOneErrLineEach)
{
    // Declared outside the block so that it is still there to read after the program has been
    // destroyed.
    log_capture log;
    {
        scoped_override table;
        // Really releases the object before reporting failure, so the test itself leaks nothing.
        table.table().ReleaseProgram = [](::cl_program p) -> cl_int {
            platform::opencl::real_functions().ReleaseProgram(p);
            return CL_INVALID_PROGRAM;
        };
        table.table().ReleaseKernel = [](::cl_kernel k) -> cl_int {
            platform::opencl::real_functions().ReleaseKernel(k);
            return CL_INVALID_KERNEL;
        };
        // Declared after the table, so it is destroyed first, while the failing releases are still
        // in place.
        const cl_program p(context, device, "__kernel void a(__global float* x) { x[0] = 1.0f; }\n", "");
    }
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[ERR] cl_program: Failed to release OpenCL program! CL_INVALID_PROGRAM.",
                                                     "[ERR] cl_kernel: Failed to release OpenCL kernel! CL_INVALID_KERNEL."}));
}

TEST_F(Programs, MovingAProgramMovesItsHandleAndKernels)
{
    cl_program p(context, device, two_kernels, "");
    ::cl_program handle = p.handle;
    // Taken before the move: a move that retained the handle would show one more afterwards.
    const cl_uint count = reference_count(handle);
    cl_program moved(std::move(p));
    EXPECT_EQ(p.handle, nullptr);
    EXPECT_TRUE(p.kernels.empty());
    EXPECT_EQ(moved.handle, handle);
    EXPECT_EQ(moved.kernels.size(), 2u);
    EXPECT_EQ(reference_count(handle), count);

    program_holder holder(std::in_place_index<2>, std::move(moved));
    program_holder other(std::in_place_index<2>, cl_program(context, device, two_kernels, ""));
    // Both variants hold alternative 2, so this runs the wrapper's move assignment onto a live
    // program, not a construction.
    other = std::move(holder);
    EXPECT_EQ(std::get<2>(other).handle, handle);
    EXPECT_EQ(std::get<2>(other).kernel("b").name, "b");
}

TEST_F(Programs, TestLibraryBuildsWithEveryKernelFound)
{
    const cl_program p(context, device, vl_str_test_kernels_opencl, "");
    // Changes with the number of kernels in the test text; a kernel written in a form the pattern
    // does not match would lower it.
    EXPECT_EQ(p.kernels.size(), 9u);
    EXPECT_NE(p.kernel("fetch_2d").handle, nullptr);
}

}  // namespace VelmoraCore::gpu
