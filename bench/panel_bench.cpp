// vl_panel_bench: how long one draw event of each effect-controls panel takes
// through the plug-in's entry point in the stand-in host (Drawbot over Cairo),
// against the Info panel's draw (one image and one text) in the same run.
//
//   vl_panel_bench [--iterations N] [--host ae|premiere] [--panel INDEX] [--window reused|fresh]
//
// The draws of a panel go to one window, as a host's panel is drawn again
// and again; with --window fresh each draw gets a new window (its making is
// timed too, for the peer as well). The demo installation is copied to a scratch root first. Prints, per panel,
// the median and 90th percentile in milliseconds and the median's ratio to
// the peer's.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/plugin_library.h"
#include "ui/parameter_positions.h"

namespace fs = std::filesystem;
using velmora::host::Host;
using velmora::host::Identity;

namespace {

struct Timing {
    double median, p90;
};

Timing time_draws(Host& host, velmora::host::EffectInstance& inst, std::int32_t panel, int iterations, bool fresh) {
    std::vector<double> ms;
    for (int i = 0; i < iterations + 3; ++i) {
        // A window of another size makes the host open a new one.
        host.set_panel_origin({36 + (fresh ? i % 2 : 0), 24});
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = host.event(inst, PF_Event_DRAW, panel);
        const auto t1 = std::chrono::steady_clock::now();
        if (r.err != PF_Err_NONE) {
            std::fprintf(stderr, "draw of %d failed: %d\n", panel, r.err);
            std::exit(1);
        }
        if (i >= 3) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
}

}  // namespace

int main(int argc, char** argv) {
    int iterations = 200;
    bool premiere = false;
    int only = 0;
    bool fresh = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--iterations" && i + 1 < argc) iterations = std::max(1, std::atoi(argv[++i]));
        else if (a == "--host" && i + 1 < argc) premiere = std::string(argv[++i]) == "premiere";
        else if (a == "--panel" && i + 1 < argc) only = std::atoi(argv[++i]);
        else if (a == "--window" && i + 1 < argc) fresh = std::string(argv[++i]) == "fresh";
        else {
            std::fprintf(stderr, "usage: vl_panel_bench [--iterations N] [--host ae|premiere] [--panel INDEX] "
                                 "[--window reused|fresh]\n");
            return 2;
        }
    }
    const fs::path root = fs::temp_directory_path() / ("vl-panel-bench-" + std::to_string(::getpid()));
    fs::copy(VELMORA_DEMO_ROOT, root, fs::copy_options::recursive);
    ::setenv("VELMORA_ROOT", root.c_str(), 1);
    int status = 0;
    {
        Host host(velmora::host::default_plugin_path(),
                  premiere ? Identity::premiere(25, 1, 0) : Identity::after_effects());
        host.global_setup();
        host.params_setup();
        auto& inst = host.new_instance(premiere ? 77 : 0);
        host.sequence_setup(inst);
        const Timing peer = time_draws(host, inst, INFO_PANEL, iterations, fresh);
        std::printf("%-28s median %7.3f ms  p90 %7.3f ms  (peer)\n", "Info panel", peer.median, peer.p90);
        const struct {
            const char* name;
            std::int32_t index;
        } panels[] = {{"Camera selection (187)", CAMERA_SELECTION_PANEL},
                      {"Colour settings (197)", COLOR_SETTINGS_PANEL}, {"Data range (198)", DATA_RANGE_PANEL},
                      {"Primary controls (200)", PRIMARY_CONTROLS_PANEL}, {"HSL curves (201)", HSL_CURVES_PANEL},
                      {"Colour wheels (203)", COLOR_WHEELS_PANEL}, {"RGB curves (204)", RGB_CURVES_PANEL},
                      {"Levels (205)", LEVELS_PANEL}};
        for (const auto& p : panels) {
            if (only != 0 && p.index != only) continue;
            // The camera panel with both rows drawn (a demo source and target),
            // the other panels with the instance's own values.
            double& source = inst.values.at(SOURCE_CAMERA).def.u.fs_d.value;
            double& target = inst.values.at(TARGET_CAMERA).def.u.fs_d.value;
            const double kept_source = source, kept_target = target;
            if (p.index == CAMERA_SELECTION_PANEL) {
                source = 10;
                target = 20;
            }
            const Timing t = time_draws(host, inst, p.index, iterations, fresh);
            source = kept_source;
            target = kept_target;
            std::printf("%-28s median %7.3f ms  p90 %7.3f ms  %5.2fx peer\n", p.name, t.median, t.p90,
                        t.median / peer.median);
            if (t.median >= 8.0) status = 1;
        }
        host.sequence_setdown(inst);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return status;
}
