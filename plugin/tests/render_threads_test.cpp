// Render commands arriving on several render threads at once share the
// resource manager and the cached programs; each gets the picture a lone
// render gets.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/metal/metal.h"
#include "plugin/render_roads.h"
#include "plugin/tests/render_test_params.h"
#include "plugin/tests/smart_render_call.h"

namespace {

namespace fs = std::filesystem;

// The demo installation in a scratch root for the process's singleton.
class DemoRoot : public ::testing::Environment {
public:
    // Runs before the first test, so both variables are set before any render or render thread
    // starts.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora-threads-XXXXXX").string();
        // mkdtemp replaces the six X in place, so it needs the string's own writable buffer; the
        // unique name keeps parallel runs apart.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        fs::copy(fs::path(VELMORA_BINARY_DIR) / "demo", root_, fs::copy_options::recursive);
        ::setenv("VELMORA_ROOT", root_.c_str(), 1);
        ::setenv("HOME", "/tester", 1);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

private:
    fs::path root_;
};
// Registered during static initialisation; GoogleTest takes ownership of the object and deletes
// it.
const auto* const root_env = ::testing::AddGlobalTestEnvironment(new DemoRoot);

constexpr int width = 24, height = 10;

// One smart render's host side: the parameters of one grade, an 8-bit ARGB
// input, and callbacks that touch nothing shared but read-only values.
struct Call {
    render_test::Params params;
    std::vector<std::uint8_t> in, out;
    PF_EffectWorld input{}, output{};
    std::atomic<int> outstanding{0};
};
// One pointer per thread: the callbacks receive no context of the test's own, so they find their
// render's Call here and must run on the thread that called render().
thread_local Call* current = nullptr;

PF_Err checkout_param(PF_EffectRef, std::int32_t index, std::int32_t, std::int32_t, std::uint32_t, PF_ParamDef* d) {
    *d = current->params.at(index);
    ++current->outstanding;
    return PF_Err_NONE;
}
PF_Err checkin_param(PF_EffectRef, PF_ParamDef*) {
    --current->outstanding;
    return PF_Err_NONE;
}
PF_Err checkout_pixels(PF_EffectRef, std::int32_t, PF_EffectWorld** w) {
    *w = &current->input;
    return PF_Err_NONE;
}
PF_Err checkin_pixels(PF_EffectRef, std::int32_t) { return PF_Err_NONE; }
PF_Err checkout_output(PF_EffectRef, PF_EffectWorld** w) {
    *w = &current->output;
    return PF_Err_NONE;
}
PF_Err copy(PF_EffectRef, PF_LayerDef* src, PF_LayerDef* dst, const PF_Rect*, const PF_Rect*) {
    // Ignores the rectangles and copies whole rows, which needs both worlds to have the same
    // row_bytes and height; here 96 * 10 = 960 bytes.
    std::memcpy(dst->data, src->data, static_cast<std::size_t>(src->row_bytes) * src->height);
    return PF_Err_NONE;
}

std::vector<std::uint8_t> render(double exposure) {
    Call call;
    call.params.set(SOURCE_CAMERA, 10).set(TARGET_CAMERA, 20).set(EXPOSURE, exposure).set(SATURATION, 130);
    call.in.resize(width * height * 4);
    // A fixed pattern that repeats only after 251 bytes, so neighbouring pixels and rows differ;
    // byte 7, for example, is 259 % 251 = 8.
    for (std::size_t i = 0; i < call.in.size(); ++i) call.in[i] = static_cast<std::uint8_t>((i * 37) % 251);
    call.out.assign(call.in.size(), 0);
    // The worlds keep raw pointers into the vectors, so this must follow the sizing; a later
    // resize could leave them dangling.
    for (auto [world, data] : {std::pair{&call.input, &call.in}, std::pair{&call.output, &call.out}}) {
        world->data = data->data();
        world->row_bytes = width * 4;
        world->width = width;
        world->height = height;
    }
    current = &call;
    const PF_Err err = render_test::call_smart_render_8bit(
        {&copy, &checkout_param, &checkin_param, {&checkout_pixels, &checkin_pixels, &checkout_output}});
    current = nullptr;
    EXPECT_EQ(err, PF_Err_NONE);
    EXPECT_EQ(call.outstanding.load(), 0);
    return call.out;
}

class RenderThreads : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { platform::metal::set_system_device_available(GetParam()); }
    // Puts the device back so that the case without it does not carry over to later tests.
    void TearDown() override { platform::metal::set_system_device_available(true); }
};

INSTANTIATE_TEST_SUITE_P(Devices, RenderThreads, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Metal" : "OpenCL"; });

TEST_P(RenderThreads, ConcurrentRendersGiveWhatALoneRenderGives) {
    const double exposures[] = {0.0, 0.5, -1.0, 1.5};
    std::vector<std::vector<std::uint8_t>> alone;
    for (double e : exposures) alone.push_back(render(e));
    // Without this, renders that ignored the exposure would still pass the comparisons below.
    EXPECT_NE(alone[0], alone[1]);

    constexpr int threads = 6, rounds = 3;
    // Sized before the threads start, so each thread appends only to its own element and no lock
    // is needed.
    std::vector<std::vector<std::vector<std::uint8_t>>> got(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // Shifts the exposures per thread so that different grades can overlap: thread 3
            // renders 1.5, 0.0, 0.5 while thread 4 starts again at 0.0.
            for (int r = 0; r < rounds; ++r) got[t].push_back(render(exposures[(t + r) % 4]));
        });
    // All threads must have ended before their results are read here without a lock.
    for (auto& th : pool) th.join();
    for (int t = 0; t < threads; ++t)
        for (int r = 0; r < rounds; ++r) EXPECT_EQ(got[t][r], alone[(t + r) % 4]) << "thread " << t << " round " << r;
}

}  // namespace
