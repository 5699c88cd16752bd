// vl_ui_bench: what one draw of a custom interface costs, as a host that
// redraws a panel on every pointer move would pay it. Each draw goes through
// the stand-in host and the plug-in's entry point into the Cairo Drawbot
// suites: the Info panel of VelmoraPP, and the widget gallery (every widget,
// the colour wheel included) in its resting and its dragged states.
//
// Peer, measured in the same run: building the colour-wheel image once,
// which is what every draw would add if the image were not kept.
//
//   vl_ui_bench [Google Benchmark options]

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "host/host.h"
#include "ui/adobeui/color_wheel.h"

namespace {

namespace fs = std::filesystem;
using velmora::host::EffectInstance;
using velmora::host::Host;
using velmora::host::Identity;

// A scratch copy of the demo installation, so the plug-in's log files stay out of the build tree.
struct Root {
    fs::path path;
    Root() {
        std::string pattern = (fs::temp_directory_path() / "velmora-ui-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path = pattern;
        fs::copy(VELMORA_DEMO_ROOT, path, fs::copy_options::recursive);
        ::setenv("VELMORA_ROOT", path.c_str(), 1);
        ::setenv("HOME", "/home/bench", 1);
    }
    ~Root() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

struct Session {
    std::unique_ptr<Host> host;
    EffectInstance* inst = nullptr;
    explicit Session(const std::string& plugin) {
        host = std::make_unique<Host>(plugin, Identity::after_effects());
        if (host->global_setup() || host->params_setup()) std::abort();
        inst = &host->new_instance();
        if (host->sequence_setup(*inst)) std::abort();
    }
    ~Session() {
        host->sequence_setdown(*inst);
        host->global_setdown();
    }
    void draw(benchmark::State& state, std::int32_t index) {
        for (auto _ : state) {
            const auto r = host->event(*inst, PF_Event_DRAW, index);
            if (r.err) state.SkipWithError("draw failed");
        }
        if (!host->findings().empty()) state.SkipWithError(host->findings().all().front().c_str());
    }
};

void BM_InfoPanelDraw(benchmark::State& state) {
    static Root root;
    Session s(velmora::host::default_plugin_path());
    s.draw(state, 1);
}

void BM_GalleryDraw(benchmark::State& state) {
    Session s(VELMORA_GALLERY_PATH);
    s.draw(state, 1);
}

// The gallery while its wheel is dragged: every control on, the crosshair
// away from the centre, one drag step and one redraw per pointer move.
void BM_GalleryWheelDragAndRedraw(benchmark::State& state) {
    Session s(VELMORA_GALLERY_PATH);
    Host& h = *s.host;
    const PF_Point o = h.panel_origin();
    h.event(*s.inst, PF_Event_DRAW, 1);
    for (PF_Point p : {PF_Point{15, 15}, PF_Point{150, 15}, PF_Point{140, 47}})
        h.event(*s.inst, PF_Event_DO_CLICK, 1, {o.h + p.h, o.v + p.v});
    h.event(*s.inst, PF_Event_DO_CLICK, 1, {o.h + 330, o.v + 70});
    int step = 0;
    for (auto _ : state) {
        const int dx = (step++ % 40) - 20;
        h.event(*s.inst, PF_Event_DRAG, 1, {o.h + 330 + dx, o.v + 40});
        const auto r = h.event(*s.inst, PF_Event_DRAW, 1);
        if (r.err) state.SkipWithError("draw failed");
    }
}

void BM_WheelImageBuild(benchmark::State& state) {
    adobeui::color_wheel wheel;
    wheel.set_size(120, 120);
    for (auto _ : state) {
        wheel.make_image();
        benchmark::DoNotOptimize(wheel.pixels().data());
    }
}

}  // namespace

BENCHMARK(BM_InfoPanelDraw)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GalleryDraw)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GalleryWheelDragAndRedraw)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WheelImageBuild)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
