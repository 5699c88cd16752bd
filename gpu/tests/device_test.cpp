/*
 * Checks OpenCL error names, the choice of the default device, reference counting in the device,
 * context and queue wrappers, and the variant holders over both back-ends. Device choice runs
 * against a made-up machine: fake query functions are put into the OpenCL function table and
 * answer from the global machine, whose positions are encoded in the fake handles. Ownership tests
 * use real OpenCL objects and compare reference counts, or replace single table entries to count
 * calls and force errors. The table, the machine, the counters and the Metal availability switch
 * are shared state, so each test sets what it depends on.
 */
#include "gpu/device.h"
#include "gpu/ocl_error.h"
#include "gpu_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace VelmoraCore::gpu {

using platform::opencl::scoped_override;

namespace {

// The # operator keeps the macro's name unexpanded while the first use expands to its value, so
// CL_SUCCESS becomes {0, "CL_SUCCESS"}.
#define NAMED(code) {code, #code}

// The OpenCL 1.0 result codes with their names, taken from the OpenCL header itself.
const std::vector<std::pair<int, std::string>> header_codes = {
    NAMED(CL_SUCCESS), NAMED(CL_DEVICE_NOT_FOUND), NAMED(CL_DEVICE_NOT_AVAILABLE), NAMED(CL_COMPILER_NOT_AVAILABLE),
    NAMED(CL_MEM_OBJECT_ALLOCATION_FAILURE), NAMED(CL_OUT_OF_RESOURCES), NAMED(CL_OUT_OF_HOST_MEMORY),
    NAMED(CL_PROFILING_INFO_NOT_AVAILABLE), NAMED(CL_MEM_COPY_OVERLAP), NAMED(CL_IMAGE_FORMAT_MISMATCH),
    NAMED(CL_IMAGE_FORMAT_NOT_SUPPORTED), NAMED(CL_BUILD_PROGRAM_FAILURE), NAMED(CL_MAP_FAILURE),
    NAMED(CL_INVALID_VALUE), NAMED(CL_INVALID_DEVICE_TYPE), NAMED(CL_INVALID_PLATFORM), NAMED(CL_INVALID_DEVICE),
    NAMED(CL_INVALID_CONTEXT), NAMED(CL_INVALID_QUEUE_PROPERTIES), NAMED(CL_INVALID_COMMAND_QUEUE),
    NAMED(CL_INVALID_HOST_PTR), NAMED(CL_INVALID_MEM_OBJECT), NAMED(CL_INVALID_IMAGE_FORMAT_DESCRIPTOR),
    NAMED(CL_INVALID_IMAGE_SIZE), NAMED(CL_INVALID_SAMPLER), NAMED(CL_INVALID_BINARY), NAMED(CL_INVALID_BUILD_OPTIONS),
    NAMED(CL_INVALID_PROGRAM), NAMED(CL_INVALID_PROGRAM_EXECUTABLE), NAMED(CL_INVALID_KERNEL_NAME),
    NAMED(CL_INVALID_KERNEL_DEFINITION), NAMED(CL_INVALID_KERNEL), NAMED(CL_INVALID_ARG_INDEX), NAMED(CL_INVALID_ARG_VALUE),
    NAMED(CL_INVALID_ARG_SIZE), NAMED(CL_INVALID_KERNEL_ARGS), NAMED(CL_INVALID_WORK_DIMENSION),
    NAMED(CL_INVALID_WORK_GROUP_SIZE), NAMED(CL_INVALID_WORK_ITEM_SIZE), NAMED(CL_INVALID_GLOBAL_OFFSET),
    NAMED(CL_INVALID_EVENT_WAIT_LIST), NAMED(CL_INVALID_EVENT), NAMED(CL_INVALID_OPERATION), NAMED(CL_INVALID_GL_OBJECT),
    NAMED(CL_INVALID_BUFFER_SIZE), NAMED(CL_INVALID_MIP_LEVEL), NAMED(CL_INVALID_GLOBAL_WORK_SIZE),
};

// --- a machine made of fake devices, served through the function table ---

struct fake_device {
    // The field order matters, because the cases below fill this struct by position: {GB, 1, "A",
    // 1000} is memory, image support, vendor, clock.
    cl_ulong memory;
    cl_bool images;
    std::string vendor;
    cl_uint clock;
    cl_int failing_query = CL_SUCCESS; // returned by the clock query
};

// Written as {{cpus}, {gpus}} in the cases, so a device in the second inner list is a GPU.
struct fake_platform {
    std::vector<fake_device> cpus, gpus;
};

// The fake handles are only positions in this vector, so it must not change while a handle made
// from it is still in use.
std::vector<fake_platform> machine;

// The offset keeps the handle of platform 0 from being null. These handles are never dereferenced,
// only turned back into an index.
cl_platform_id platform_id(std::size_t i)
{
    return reinterpret_cast<cl_platform_id>(std::uintptr_t(0x100 + i));
}
// Packs the position into a number: GPU 0 of platform 1 becomes 0x10000 + 0x1000 + 0x800 =
// 0x11800. The low 11 bits hold the index, so a list may have at most 2048 devices.
cl_device_id device_id(std::size_t platform, bool gpu, std::size_t i)
{
    return reinterpret_cast<cl_device_id>(std::uintptr_t(0x10000 + platform * 0x1000 + (gpu ? 0x800 : 0) + i));
}
const fake_device& device_of(cl_device_id id)
{
    // Undoes device_id: 0x11800 gives 0x1800, which is platform 1, with bit 0x800 set for GPU and
    // index 0.
    const auto v = reinterpret_cast<std::uintptr_t>(id) - 0x10000;
    const auto& p = machine[v / 0x1000];
    return (v & 0x800) ? p.gpus[v & 0x7ff] : p.cpus[v & 0x7ff];
}

// Serves both steps of the usual OpenCL query: the count with ids null, then at most n handles. An
// empty machine writes a count of 0 and returns an error code, not success.
cl_int CL_API_CALL fake_platforms(cl_uint n, cl_platform_id* ids, cl_uint* count)
{
    if (count)
        *count = static_cast<cl_uint>(machine.size());
    for (cl_uint i = 0; ids && i < n && i < machine.size(); ++i)
        ids[i] = platform_id(i);
    return machine.empty() ? -1001 : CL_SUCCESS;
}

cl_int CL_API_CALL fake_devices(cl_platform_id platform, cl_device_type type, cl_uint n, cl_device_id* ids, cl_uint* count)
{
    // Takes away the offset added by platform_id.
    const std::size_t p = reinterpret_cast<std::uintptr_t>(platform) - 0x100;
    // Any type other than exactly CL_DEVICE_TYPE_GPU is answered from the CPU list.
    const bool gpu = type == CL_DEVICE_TYPE_GPU;
    const auto& list = gpu ? machine[p].gpus : machine[p].cpus;
    // OpenCL reports a missing device type as an error and not as a count of zero; count is left
    // unwritten here, so the caller must not rely on it.
    if (list.empty())
        return CL_DEVICE_NOT_FOUND;
    if (count)
        *count = static_cast<cl_uint>(list.size());
    for (cl_uint i = 0; ids && i < n && i < list.size(); ++i)
        ids[i] = device_id(p, gpu, i);
    return CL_SUCCESS;
}

// Answers four queries only; a device choice that asked for anything else would get
// CL_INVALID_VALUE.
cl_int CL_API_CALL fake_info(cl_device_id id, cl_device_info what, size_t size, void* value, size_t*)
{
    const fake_device& d = device_of(id);
    switch (what) {
    // Copies as many bytes as the caller asks for, so that size has to match the field's type.
    case CL_DEVICE_GLOBAL_MEM_SIZE: std::memcpy(value, &d.memory, size); return CL_SUCCESS;
    case CL_DEVICE_IMAGE_SUPPORT: std::memcpy(value, &d.images, size); return CL_SUCCESS;
    // strncpy fills the rest of the range with zeros, so a vendor text shorter than size - 1
    // arrives terminated.
    case CL_DEVICE_VENDOR: std::strncpy(static_cast<char*>(value), d.vendor.c_str(), size - 1); return CL_SUCCESS;
    case CL_DEVICE_MAX_CLOCK_FREQUENCY:
        // The clock is written even when the query is set to fail, so only the return code tells
        // the caller about the failure.
        std::memcpy(value, &d.clock, size);
        return d.failing_query;
    default: return CL_INVALID_VALUE;
    }
}

// Runs the real device choice on the given machine and returns the result as text: "p1 gpu 0" for
// the first GPU of the second platform, or the exception's message. Successes and failures can so
// be compared in one table of cases.
std::string chosen_on(const std::vector<fake_platform>& m)
{
    machine = m;
    // Stays alive until the function returns, so the choice and the destruction of the chosen
    // device both happen with the fakes in place.
    scoped_override table;
    table.table().GetPlatformIDs = fake_platforms;
    table.table().GetDeviceIDs = fake_devices;
    table.table().GetDeviceInfo = fake_info;
    try {
        const cl_device d = system::default_device<opencl, 0>();
        // An enumerated device carries no reference of its own. With these handles that matters
        // twice over, as ReleaseDevice is not faked and would be given a made-up pointer.
        EXPECT_FALSE(d.retained);
        // The same decoding as in device_of.
        const auto v = reinterpret_cast<std::uintptr_t>(d.id) - 0x10000;
        return "p" + std::to_string(v / 0x1000) + ((v & 0x800) ? " gpu " : " cpu ") + std::to_string(v & 0x7ff);
    } catch (const std::exception& e) {
        return e.what();
    }
}

constexpr cl_ulong GB = 1ull << 30;

// Counts of device retains and releases through the table.
int device_retains = 0, device_releases = 0;
// Counts the call and passes it on to the real function, so the runtime's own reference counting
// stays in balance.
cl_int CL_API_CALL counting_retain_device(cl_device_id id)
{
    ++device_retains;
    return platform::opencl::real_functions().RetainDevice(id);
}
cl_int CL_API_CALL counting_release_device(cl_device_id id)
{
    ++device_releases;
    return platform::opencl::real_functions().ReleaseDevice(id);
}

}  // namespace

TEST(OpenClErrorNames, MatchTheOpenClHeaderForEveryCode)
{
    // The expected numbers come from the header's macros, so a wrong entry in the function's own
    // table shows up here.
    for (const auto& [code, name] : header_codes)
        EXPECT_EQ(ocl_error_string(code), name) << code;
    for (int code = -13; code >= -29; --code)
        EXPECT_EQ(ocl_error_string(code), "") << code;
    // Codes on both sides of the known range. The last one is the smallest int, written as a
    // subtraction because 2147483648 does not fit an int literal.
    for (int code : {-64, -1001, 5, 1, -2147483647 - 1})
        EXPECT_EQ(ocl_error_string(code), "Unspecified Error") << code;
    // Guards the list itself: 13 codes from 0 to -12 and 34 from -30 to -63, so a forgotten entry
    // is noticed.
    EXPECT_EQ(header_codes.size(), 13u + 34u);
}

TEST(DeviceChoice, RanksByEffectiveClockThenMemoryThenListPosition)
{
    struct Case {
        const char* what;
        std::vector<fake_platform> machine;
        std::string chosen;
    };
    // Numbers sit close to the limits they test. Intel at 101 counts as 1010 and just beats 1000,
    // which also fails if the vendor match depends on letter case; 999 with 16 GB loses to 1000
    // with 1 GB. In the two cases of full equality the CPU wins within a platform, but a GPU of
    // the first platform wins over a CPU of the second.
    const std::vector<Case> cases = {
        {"Intel clock counts ten times", {{{{GB, 1, "Advanced Micro Devices", 1000}, {GB, 1, "GenuineIntel", 400}}, {}}}, "p0 cpu 1"},
        {"Intel matched in any letter case", {{{{GB, 1, "ACME", 1000}, {GB, 1, "iNtEl(R) Corporation", 101}}, {}}}, "p0 cpu 1"},
        {"equal clocks: more memory", {{{{GB, 1, "A", 1000}}, {{2 * GB, 1, "B", 1000}}}}, "p0 gpu 0"},
        {"no image support is never chosen", {{{{GB, 1, "A", 100}}, {{8 * GB, 0, "B", 5000}}}}, "p0 cpu 0"},
        {"equal in all: the CPU listed first", {{{{GB, 1, "A", 1000}}, {{GB, 1, "A", 1000}}}}, "p0 cpu 0"},
        {"equal in all: the first platform", {{{}, {{GB, 1, "A", 1000}}}, {{{GB, 1, "A", 1000}}, {}}}, "p0 gpu 0"},
        {"the later platform when it is faster", {{{{GB, 1, "A", 1000}}, {}}, {{}, {{GB, 1, "A", 1001}}}}, "p1 gpu 0"},
        {"clock beats memory", {{{{16 * GB, 1, "A", 999}, {GB, 1, "A", 1000}}, {}}}, "p0 cpu 1"},
        {"a platform without GPUs counts as none", {{{{GB, 1, "A", 10}}, {}}}, "p0 cpu 0"},
        {"only device lacks images", {{{{GB, 0, "A", 1000}}, {}}}, "No devices supporting OpenCL!"},
        {"no platforms", {}, "No devices supporting OpenCL!"},
        {"platform without devices", {{{}, {}}}, "No devices supporting OpenCL!"},
        {"a failing query", {{{{GB, 1, "A", 1000, CL_INVALID_DEVICE}}, {}}},
         "Failed to retrieve device info for OpenCL GPU device! CL_INVALID_DEVICE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chosen_on(c.machine), c.chosen) << c.what;
}

TEST(DeviceChoice, EqualCandidatesKeepTheirListOrder)
{
    // Clock and memory take only two values each, so 40 candidates share four combinations and
    // ties are plentiful. Entries 0 and 6, for example, both have 2 GB and clock 200 and must stay
    // in that order.
    std::vector<system::device_candidate> candidates;
    // Ids grow with the position in the list, so comparing them later shows whether the original
    // order survived.
    for (std::uintptr_t i = 0; i < 40; ++i)
        candidates.push_back({i % 2 ? GB : 2 * GB, cl_uint(i % 3 ? 100 : 200), reinterpret_cast<cl_device_id>(i + 1)});
    system::rank_candidates(candidates);
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        const auto& a = candidates[i - 1];
        const auto& b = candidates[i];
        // Compares neighbours by clock, then memory, both descending, then by ascending id. Since
        // the ids are distinct, exactly one arrangement passes.
        const bool ordered = a.effective_clock > b.effective_clock ||
                             (a.effective_clock == b.effective_clock &&
                              (a.global_memory > b.global_memory || (a.global_memory == b.global_memory && a.id < b.id)));
        EXPECT_TRUE(ordered) << i;
    }
}

TEST(DeviceChoice, FindsTheImageCapableDeviceOfThisMachine)
{
    // The real platform list, asked directly.
    cl_uint platforms = 0;
    // These calls go to the OpenCL library itself and not through the function table, which keeps
    // the expected list independent of the code under test.
    ASSERT_EQ(clGetPlatformIDs(0, nullptr, &platforms), CL_SUCCESS);
    std::vector<cl_platform_id> ids(platforms);
    clGetPlatformIDs(platforms, ids.data(), nullptr);
    std::vector<cl_device_id> expected;
    for (auto p : ids)
        for (cl_device_type t : {cl_device_type(CL_DEVICE_TYPE_CPU), cl_device_type(CL_DEVICE_TYPE_GPU)}) {
            cl_uint n = 0;
            // A platform without this device type returns an error, which is normal and only means
            // there is nothing to add.
            if (clGetDeviceIDs(p, t, 0, nullptr, &n) != CL_SUCCESS)
                continue;
            std::vector<cl_device_id> d(n);
            clGetDeviceIDs(p, t, n, d.data(), nullptr);
            for (auto id : d) {
                // Starts as false, so a failed query counts as a device without images.
                cl_bool images = CL_FALSE;
                clGetDeviceInfo(id, CL_DEVICE_IMAGE_SUPPORT, sizeof(images), &images, nullptr);
                if (images)
                    expected.push_back(id);
            }
        }
    // The test needs at least one image-capable device on the machine that runs it.
    ASSERT_FALSE(expected.empty());
    const cl_device chosen = system::default_device<opencl, 0>();
    // Checks only that the choice is one of the capable devices; the ranking is covered by the
    // fake machines above.
    EXPECT_NE(std::find(expected.begin(), expected.end(), chosen.id), expected.end());
    EXPECT_FALSE(chosen.retained);
}

class DeviceOwnership : public opencl_fixture {};

TEST_F(DeviceOwnership, QueueDeviceIsRetainedOnceAndReleasedOnceEnumeratedDeviceNever)
{
    scoped_override table;
    // The counters are global and are set to zero here so that the exact counts below hold.
    device_retains = device_releases = 0;
    table.table().RetainDevice = counting_retain_device;
    table.table().ReleaseDevice = counting_release_device;
    {
        cl_device from_queue = get_device(queue);
        EXPECT_EQ(from_queue.id, device.id);
        EXPECT_TRUE(from_queue.retained);
        // The move must hand over the reference: the source ends up null and no second retain is
        // made.
        cl_device moved(std::move(from_queue));
        EXPECT_EQ(from_queue.id, nullptr);
        EXPECT_EQ(device_retains, 1);
        EXPECT_EQ(device_releases, 0);
    }
    // Both wrappers are gone by now, but only the one that still held the id released it.
    EXPECT_EQ(device_releases, 1);
    {
        cl_device enumerated = system::default_device<opencl, 0>();
    }
    // The counts have not moved since the first block, so the enumerated device was neither
    // retained nor released.
    EXPECT_EQ(device_retains, 1);
    EXPECT_EQ(device_releases, 1);
}

TEST_F(DeviceOwnership, ContextOfQueueHoldsItsOwnReference)
{
    // Others, such as the fixture's own wrapper, hold references too, so the test compares with
    // this starting value and not with a fixed number.
    const cl_uint before = reference_count(context.handle);
    {
        cl_context own = get_context(queue);
        EXPECT_EQ(own.handle, context.handle);
        EXPECT_EQ(reference_count(context.handle), before + 1);
        // Moving passes the extra reference along, so the count stays at before + 1 until the
        // block ends.
        cl_context moved(std::move(own));
        EXPECT_EQ(own.handle, nullptr);
        EXPECT_EQ(reference_count(context.handle), before + 1);
    }
    EXPECT_EQ(reference_count(context.handle), before);
}

TEST_F(DeviceOwnership, MoveAssignmentReleasesTheTargetOnceAndSelfAssignmentNothing)
{
    cl_context a(device);
    cl_context b(device);
    ::cl_context a_handle = a.handle;
    ::cl_context b_handle = b.handle;
    clRetainContext(a_handle); // keep both observable after the wrappers let go
    clRetainContext(b_handle);
    // Taken after the extra retains: a fresh context with one reference counts 2 here.
    const cl_uint a_before = reference_count(a_handle);
    const cl_uint b_before = reference_count(b_handle);

    // Through the alias, source and target are the same object. A move assignment without a self
    // check would release the context and lose the handle.
    cl_context& self = a;
    a = std::move(self);
    EXPECT_EQ(a.handle, a_handle);
    EXPECT_EQ(reference_count(a_handle), a_before);

    // The target's old context loses the wrapper's reference, 2 to 1 for example, while the
    // reference to the other context only changes its owner.
    a = std::move(b);
    EXPECT_EQ(a.handle, b_handle);
    EXPECT_EQ(b.handle, nullptr);
    EXPECT_EQ(reference_count(a_handle), a_before - 1);
    EXPECT_EQ(reference_count(b_handle), b_before);

    b = std::move(a); // into an emptied wrapper: nothing released
    EXPECT_EQ(reference_count(b_handle), b_before);
    {
        // The last owner is destroyed at the end of this block, and only now does the count of the
        // second context fall.
        cl_context gone(std::move(b));
    }
    EXPECT_EQ(reference_count(b_handle), b_before - 1);
    // Gives back the test's own references from the start.
    clReleaseContext(a_handle);
    clReleaseContext(b_handle);
}

TEST_F(DeviceOwnership, QueueWrapperReleasesItsQueueExactlyOnce)
{
    ::cl_command_queue handle = nullptr;
    {
        cl_command_queue q(context, device);
        handle = q.handle;
        // Keeps the queue alive after the wrappers are gone, so its count can still be read: one
        // reference from creation plus this one makes 2.
        clRetainCommandQueue(handle);
        EXPECT_EQ(reference_count(handle), 2u);
        cl_command_queue moved(std::move(q));
        // Alternative 2 is the OpenCL one in these holders.
        command_queue_holder holder(std::in_place_index<2>, std::move(moved));
        command_queue_holder next(std::move(holder));
        // A moved-from variant keeps its active alternative, so the old holder still has index 2,
        // but the wrapper inside it is empty.
        EXPECT_EQ(holder.index(), 2u);
        EXPECT_EQ(std::get<2>(holder).handle, nullptr);
        EXPECT_EQ(std::get<2>(next).handle, handle);
        EXPECT_EQ(reference_count(handle), 2u);
    }
    // Four wrappers have been destroyed and the count fell by just one, from 2 to 1.
    EXPECT_EQ(reference_count(handle), 1u);
    clReleaseCommandQueue(handle);
}

TEST_F(DeviceOwnership, FailedReleaseWritesOneErrLineAndGoesOn)
{
    {
        // Log capture and override stand outside the inner block, so both are still active when
        // the wrapper's destructor runs at its end.
        log_capture log;
        scoped_override table;
        // Performs the real release before reporting failure, so the test provokes the log line
        // without leaking the context.
        table.table().ReleaseContext = [](::cl_context c) -> cl_int {
            platform::opencl::real_functions().ReleaseContext(c);
            return CL_INVALID_CONTEXT;
        };
        {
            cl_context c(device);
        }
        // Comparing the whole list checks the text and also that exactly one line was written.
        EXPECT_EQ(log.lines(), std::vector<std::string>{"[ERR] cl_context: Failed to release OpenCL context! CL_INVALID_CONTEXT."});
    }
    {
        log_capture log;
        scoped_override table;
        table.table().ReleaseCommandQueue = [](::cl_command_queue q) -> cl_int {
            platform::opencl::real_functions().ReleaseCommandQueue(q);
            return CL_INVALID_COMMAND_QUEUE;
        };
        {
            cl_command_queue q(context, device);
        }
        EXPECT_EQ(log.lines(), std::vector<std::string>{"[ERR] cl_command_queue: Failed to release command queue! CL_INVALID_COMMAND_QUEUE."});
    }
    {
        log_capture log;
        scoped_override table;
        table.table().ReleaseDevice = [](cl_device_id) -> cl_int { return CL_INVALID_DEVICE; };
        {
            // Only a retained device is released, so it has to come from the queue; an enumerated
            // one would write no line.
            cl_device d = get_device(queue);
        }
        EXPECT_EQ(log.lines(), std::vector<std::string>{"[ERR] cl_device: Failed to release OpenCL device! CL_INVALID_DEVICE."});
    }
}

TEST_F(DeviceOwnership, CreationFailuresThrowTheirTexts)
{
    {
        scoped_override table;
        // Behaves as a failing OpenCL creation does: a null object with the reason in err.
        table.table().CreateContext = [](const cl_context_properties*, cl_uint, const cl_device_id*,
                                         void(CL_CALLBACK*)(const char*, const void*, size_t, void*), void*, cl_int* err) -> ::cl_context {
            *err = CL_OUT_OF_HOST_MEMORY;
            return nullptr;
        };
        // The inner handler checks the message and throws again, so EXPECT_THROW can check the
        // type and also fails if nothing was thrown.
        EXPECT_THROW(
            {
                try {
                    cl_context c(device);
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "Failed to create context! CL_OUT_OF_HOST_MEMORY");
                    throw;
                }
            },
            std::runtime_error);
    }
    {
        scoped_override table;
        table.table().CreateCommandQueue = [](::cl_context, cl_device_id, cl_command_queue_properties, cl_int* err) -> ::cl_command_queue {
            *err = CL_INVALID_DEVICE;
            return nullptr;
        };
        try {
            cl_command_queue q(context, device);
            // Reached only if the constructor did not throw; without it a missing exception would
            // pass unnoticed.
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to create command queue! Err:CL_INVALID_DEVICE");
        }
    }
    {
        scoped_override table;
        table.table().RetainDevice = [](cl_device_id) -> cl_int { return CL_INVALID_DEVICE; };
        try {
            // Passing true asks the wrapper to take a reference, which is the call that fails
            // here.
            cl_device d(device.id, true);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to retain OpenCL device! CL_INVALID_DEVICE.");
        }
    }
    {
        scoped_override table;
        table.table().GetCommandQueueInfo = [](::cl_command_queue, cl_command_queue_info, size_t, void*, size_t*) -> cl_int {
            return CL_INVALID_COMMAND_QUEUE;
        };
        // Round 0 asks for the context and round 1 for the device. Both depend on the same failing
        // queue query, and both expect the same message.
        for (int which = 0; which < 2; ++which) {
            try {
                if (which == 0)
                    get_context(queue);
                else
                    get_device(queue);
                ADD_FAILURE();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Failed to retrieve context! Err:CL_INVALID_COMMAND_QUEUE");
            }
        }
    }
}

TEST_F(DeviceOwnership, ContextIsNotOwnedWhenItsRetainFails)
{
    const cl_uint before = reference_count(context.handle);
    {
        scoped_override table;
        // The queue query itself still works, so the failure comes after the context handle is
        // known but before a reference to it is held.
        table.table().RetainContext = [](::cl_context) -> cl_int { return CL_OUT_OF_RESOURCES; };
        try {
            // A wrapper that had already stored the handle would release it while the exception
            // unwinds, and the count would end at before - 1.
            get_context(queue);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to retrieve context! Err:CL_OUT_OF_RESOURCES");
        }
    }
    // Nothing was released on the strength of a reference never taken.
    EXPECT_EQ(reference_count(context.handle), before);
}

TEST(Holders, WrongOrEmptyAlternativesThrowBadVariantAccess)
{
    // A default-constructed holder has no device in it, so there is nothing to make a context
    // from.
    EXPECT_THROW(any::make_context(device_holder{}), std::bad_variant_access);
    // With Metal reported as available best_device returns alternative 1, which the mixed pairs
    // below need.
    platform::metal::set_system_device_available(true);
    const device_holder metal = any::best_device();
    ASSERT_EQ(metal.index(), 1u);
    const device_holder cl(std::in_place_index<2>, system::default_device<opencl, 0>());
    const context_holder cl_ctx = any::make_context(cl);
    ASSERT_EQ(cl_ctx.index(), 2u);
    // Device and context must come from the same back-end: Metal with OpenCL, the reverse, and two
    // empty holders are each refused.
    EXPECT_THROW(any::default_command_queue(metal, cl_ctx), std::bad_variant_access);
    EXPECT_THROW(any::default_command_queue(cl, any::make_context(metal)), std::bad_variant_access);
    EXPECT_THROW(any::default_command_queue(device_holder{}, context_holder{}), std::bad_variant_access);

    // The counterpart to the refusals: a matching pair gives a queue of the same alternative with
    // a real handle.
    const command_queue_holder q = any::default_command_queue(cl, cl_ctx);
    ASSERT_EQ(q.index(), 2u);
    EXPECT_NE(std::get<2>(q).handle, nullptr);
    EXPECT_THROW(std::get<1>(q), std::bad_variant_access);
}

TEST(Holders, BestDeviceFallsBackToOpenClWithoutMetal)
{
    // The switch is global. It is turned on again right after the call, before an ASSERT can leave
    // the test early and pass the setting on to later tests.
    platform::metal::set_system_device_available(false);
    const device_holder d = any::best_device();
    platform::metal::set_system_device_available(true);
    ASSERT_EQ(d.index(), 2u);
    const cl_device chosen = system::default_device<opencl, 0>();
    // The fallback must pick the same device as a direct OpenCL choice, again without a reference
    // of its own.
    EXPECT_EQ(std::get<2>(d).id, chosen.id);
    EXPECT_FALSE(std::get<2>(d).retained);

    const device_holder m = any::best_device();
    ASSERT_EQ(m.index(), 1u);
    // Not borrowed, in contrast to a device object that belongs to someone else.
    EXPECT_FALSE(std::get<1>(m).borrowed);
    EXPECT_EQ(any::make_context(m).index(), 1u);
}

TEST(Holders, BestDeviceLeavesOpenClFailuresToTheCaller)
{
    platform::metal::set_system_device_available(false);
    // With an empty machine fake_platforms hands out no platform, so no device query can follow
    // and one replaced entry is enough.
    machine.clear();
    scoped_override table;
    table.table().GetPlatformIDs = fake_platforms;
    try {
        // With Metal off and no OpenCL platform there is nothing left to fall back on; the
        // exception has to reach the caller and not turn into an empty holder.
        any::best_device();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No devices supporting OpenCL!");
    }
    // Restores the setting that the other holder tests leave behind.
    platform::metal::set_system_device_available(true);
}

}  // namespace VelmoraCore::gpu
