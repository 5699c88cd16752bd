#pragma once

// The effect instance the panel tests drive through the plug-in's real entry
// point in the stand-in host, with the panel frame away from the window's
// corner, and the tables of events they send.

#include "plugin/tests/entry_test_support.h"

#include "host/gpu_filter_host.h"
#include "host/render_command.h"
#include "platform/windows/windows.h"
#include "tools/demo_reference.h"
#include "ui/parameter_positions.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace panel_test {

using velmora::host::EffectInstance;
using velmora::host::EventResult;
using velmora::host::Host;
using velmora::host::Identity;
namespace fs = std::filesystem;

inline fs::path out_dir() {
    const fs::path d = fs::path(VELMORA_BINARY_DIR) / "test-out" / "panels";
    fs::create_directories(d);
    return d;
}

inline std::uint32_t sony_id() { return testdata::demo::describe(testdata::demo::camera::sony_slog3).profile_id; }

// One effect instance with its panels, the panel frame at `origin` in the window.
struct PanelHost {
    explicit PanelHost(bool premiere, PF_Point origin = {53, 41})
        : PanelHost(premiere ? Identity::premiere(25, 1, 0) : Identity::after_effects(), origin) {}
    PanelHost(Identity identity, PF_Point origin)
        : host(std::make_unique<Host>(velmora::host::default_plugin_path(), identity)) {
        const bool premiere = host->is_premiere();
        EXPECT_EQ(host->global_setup(), PF_Err_NONE);
        EXPECT_EQ(host->params_setup(), PF_Err_NONE);
        instance = &host->new_instance(premiere ? 4242 : 0);
        EXPECT_EQ(host->sequence_setup(*instance), PF_Err_NONE);
        host->set_panel_origin(origin);
    }
    ~PanelHost() {
        EXPECT_EQ(host->suites().outstanding_total(), 0);
        std::string findings;
        for (const auto& f : host->findings().all()) findings += f + "\n";
        EXPECT_EQ(findings, "");
    }

    PF_Point at(int x, int y) const {
        const PF_Point o = host->panel_origin();
        return {x + o.h, y + o.v};
    }
    EventResult draw(std::int32_t panel) { return host->event(*instance, PF_Event_DRAW, panel); }
    EventResult click(std::int32_t panel, int x, int y, int clicks = 1) {
        return host->event(*instance, PF_Event_DO_CLICK, panel, at(x, y), clicks);
    }
    EventResult drag(std::int32_t panel, int x, int y, bool last = false) {
        return host->event(*instance, PF_Event_DRAG, panel, at(x, y), 1, last);
    }
    EventResult cursor(std::int32_t panel, int x, int y) {
        return host->event(*instance, PF_Event_ADJUST_CURSOR, panel, at(x, y));
    }
    PF_ParamDef& value(std::int32_t index) { return instance->values.at(index).def; }
    // The value by the parameter's kind: slider, check box, popup, angle in degrees.
    double number(std::int32_t index) {
        const PF_ParamDef& d = value(index);
        switch (d.param_type) {
        case PF_Param_CHECKBOX: return d.u.bd.value;
        case PF_Param_POPUP: return d.u.pd.value;
        case PF_Param_ANGLE: return d.u.ad.value / 65536.0;
        default: return d.u.fs_d.value;
        }
    }
    void set(std::int32_t index, double v) {
        PF_ParamDef& d = value(index);
        switch (d.param_type) {
        case PF_Param_CHECKBOX: d.u.bd.value = static_cast<std::int32_t>(v); break;
        case PF_Param_POPUP: d.u.pd.value = static_cast<std::int32_t>(v); break;
        case PF_Param_ANGLE: d.u.ad.value = static_cast<PF_Fixed>(v * 65536.0); break;
        default: d.u.fs_d.value = v; break;
        }
    }
    void png(const std::string& name) { host->window()->write_png((out_dir() / name).string()); }

    std::unique_ptr<Host> host;
    EffectInstance* instance = nullptr;
};

// One event of a table: what is sent, at panel coordinates.
struct Step {
    enum Kind { click, double_click, drag, release, draw } kind;
    int x = 0, y = 0;
};

inline void run(PanelHost& p, std::int32_t panel, const std::vector<Step>& steps) {
    p.draw(panel);
    for (const Step& s : steps) {
        EventResult r;
        switch (s.kind) {
        case Step::click: r = p.click(panel, s.x, s.y); break;
        case Step::double_click: r = p.click(panel, s.x, s.y, 2); break;
        case Step::drag: r = p.drag(panel, s.x, s.y); break;
        case Step::release: r = p.drag(panel, s.x, s.y, true); break;
        case Step::draw: r = p.draw(panel); break;
        }
        ASSERT_EQ(r.err, PF_Err_NONE);
        // The host redraws when asked, as a host does.
        if (r.evt_out_flags & PF_EO_UPDATE_NOW) p.draw(panel);
    }
}

struct Expect {
    std::int32_t index;
    double value;
    double tolerance = 1e-6;
};

struct Case {
    const char* name;
    std::vector<std::pair<std::int32_t, double>> before;  // slider values set first
    std::vector<Step> steps;
    std::vector<Expect> after;
};

// `prelude`: events that bring the panel's own state (shared by every
// instance of the process) to where each case starts.
inline void run_table(std::int32_t panel, const std::vector<Case>& cases, const std::vector<Step>& prelude = {}) {
    for (bool premiere : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(premiere ? "Premiere: " : "After Effects: ") + c.name);
            PanelHost p(premiere);
            for (const auto& [i, v] : c.before) p.set(i, v);
            run(p, panel, prelude);
            run(p, panel, c.steps);
            for (const Expect& e : c.after) EXPECT_NEAR(p.number(e.index), e.value, e.tolerance) << "parameter " << e.index;
        }
    }
}

inline double degrees(PanelHost& p, std::int32_t index) { return p.value(index).u.ad.value / 65536.0; }

// Renders `frame` once through Premiere's GPU road with the rest settings:
// the filter is created, `before_render` runs, the frame is rendered and the
// filter disposed, as a host does for one frame.
inline void render_on_premieres_gpu_road(PanelHost& p, const velmora::host::Image& frame,
                                         const std::function<void()>& before_render = {}) {
    velmora::host::RenderSettings rest;
    velmora::host::apply_settings(*p.instance, rest, {});
    const Host::GpuFilterAnswer answer = p.host->gpu_filter_entry(0, true);
    ASSERT_EQ(answer.status, kPrSuiteError_None);
    velmora::host::GpuFilterHost gpu(*p.host, answer.table);
    velmora::host::GpuFilterInstance filter;
    ASSERT_EQ(gpu.create(filter, *p.instance), kPrSuiteError_None);
    velmora::host::GpuFrame gpu_frame(gpu.device(), frame.width, frame.height, false);
    gpu_frame.set(frame);
    if (before_render) before_render();
    EXPECT_EQ(gpu.render(filter, gpu_frame), kPrSuiteError_None);
    EXPECT_EQ(gpu.dispose(filter), kPrSuiteError_None);
}

// The HSL curves panel's source pick, then its target pick, each taken with
// the colour picker from the screens already added: the source at (30, 20)
// and the target at (90, 20). The pick buttons sit at (635, 5) and (735, 5)
// in an 800 frame.
inline void pick_source_then_target(PanelHost& p) {
    namespace pw = platform::windows;
    using ev = pw::scripted_event;
    pw::set_mouse_location({5, 5});
    pw::post_events({ev::move_to({30, 20}), ev::click()});
    run(p, HSL_CURVES_PANEL, {{Step::click, 640, 15}});
    pw::set_mouse_location({65, 5});
    pw::post_events({ev::move_to({90, 20}), ev::click()});
    run(p, HSL_CURVES_PANEL, {{Step::click, 740, 15}});
    EXPECT_EQ(pw::pending_events(), 0u);
}

}  // namespace panel_test
