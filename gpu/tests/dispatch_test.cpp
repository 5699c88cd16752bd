/*
 * Checks that visit_same_api calls its visitor when all the variants passed in hold the same
 * alternative, and otherwise throws std::invalid_argument without calling it. The first two tests
 * use a small variant of int and std::string, with std::monostate as its empty state, so they need
 * no device. The last test repeats the check with Metal and OpenCL holders, the OpenCL ones built
 * on the default device.
 */
#include "gpu/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <variant>

using namespace VelmoraCore::gpu;

namespace {

using Pair = std::variant<std::monostate, int, std::string>;

std::string which(const Pair& a, const Pair& b, const Pair& c) {
    return visit_same_api(
        [](const auto& x, const auto& y, const auto& z) -> std::string {
            // Neither branch compiles for mixed types such as int, std::string, int, so this
            // lambda also proves at compile time that mixed combinations are never instantiated.
            if constexpr (std::is_same_v<std::decay_t<decltype(x)>, int>) return "first " + std::to_string(x + y + z);
            else return "second " + x + y + z;
        },
        a, b, c);
}

}  // namespace

TEST(GpuDispatch, CallsWithTheObjectsOfTheOneApiAllHoldersHold) {
    EXPECT_EQ(which(1, 2, 3), "first 6");
    EXPECT_EQ(which(std::string("a"), std::string("b"), std::string("c")), "second abc");

    // The visitor may change the held objects.
    Pair p = 5;
    visit_same_api([](auto& x) {
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, int>) x = 9;
    }, p);
    EXPECT_EQ(std::get<int>(p), 9);
}

TEST(GpuDispatch, MixedOrEmptyHoldersAreRefusedBeforeTheVisitorRuns) {
    // The third case holds two ints and one empty variant: the empty message wins over the mixed
    // one.
    const struct {
        Pair a, b, c;
        const char* message;
    } cases[] = {
        {1, std::string("b"), 3, mixed_gpu_apis_message},
        {std::string("a"), 2, 3, mixed_gpu_apis_message},
        {1, 2, std::monostate{}, empty_gpu_holder_message},
        {std::monostate{}, std::monostate{}, std::monostate{}, empty_gpu_holder_message},
    };
    for (const auto& c : cases) {
        int calls = 0;
        try {
            // The visitor takes any types, so a refusal has to come from visit_same_api at run
            // time.
            visit_same_api([&](const auto&, const auto&, const auto&) { ++calls; }, c.a, c.b, c.c);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(calls, 0);
    }
}

TEST(GpuDispatch, RealHoldersOfOneCallMeetTheirConcreteTypes) {
    // The Metal alternatives are value-initialised by index; the visitor looks at their types
    // alone.
    context_holder metal_context(std::in_place_index<metal_alternative>);
    program_holder metal_program(std::in_place_index<metal_alternative>);
    const bool metal = visit_same_api(
        [](const auto& context, const auto& program) {
            static_assert(std::is_same_v<api_of<decltype(context)>, api_of<decltype(program)>>);
            return std::is_same_v<api_of<decltype(program)>, VelmoraCore::gpu::metal>;
        },
        metal_context, metal_program);
    EXPECT_TRUE(metal);

    device_holder opencl_device(std::in_place_index<opencl_alternative>, system::default_device<opencl>());
    context_holder opencl_context = any::make_context(opencl_device);
    command_queue_holder opencl_queue = any::default_command_queue(opencl_device, opencl_context);
    const bool opencl = visit_same_api(
        [](const auto&, const auto&, auto& queue) {
            return std::is_same_v<std::decay_t<decltype(queue)>, VelmoraCore::gpu::cl_command_queue>;
        },
        opencl_device, opencl_context, opencl_queue);
    EXPECT_TRUE(opencl);
    EXPECT_THROW(visit_same_api([](const auto&, const auto&) {}, opencl_queue, metal_program), std::invalid_argument);
}
