#pragma once

// A bench for widgets and panels without a plug-in: the host's basic suite
// with the Drawbot suites over a Cairo window, the panel-colour suite and
// the custom-interface suite, a parameter array of 237 definitions and an
// event record. It counts suite acquisitions and can refuse suites.

#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "platform/drawbot/cairo_drawbot.h"
#include "platform/host_sdk/drawbot.h"
#include "platform/host_sdk/suites.h"

namespace widget_bench {

class Bench {
public:
    explicit Bench(int width = 240, int height = 120);
    ~Bench();
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    platform::drawbot::Canvas canvas;
    DRAWBOT_Suites suites{};
    PF_InData in{};
    PF_OutData out{};
    PF_EventExtra event{};
    PF_ContextRecord context{PF_Window_EFFECT, nullptr};
    PF_AppColor background{0x3333, 0x3333, 0x3333};
    std::array<PF_ParamDef, 237> defs{};
    std::array<PF_ParamDef*, 237> pointers{};
    std::set<std::string> refused;
    std::map<std::string, int> outstanding;

    PF_ParamDef** params() { return pointers.data(); }
    DRAWBOT_SupplierRef supplier() { return canvas.supplier_ref(); }
    DRAWBOT_SurfaceRef surface() { return canvas.surface_ref(); }
    int outstanding_total() const;

    // Declares parameters the way the effect does.
    void float_slider(int index, double value, double slider_min, double slider_max);
    void checkbox(int index, int value);
    void angle(int index, PF_Fixed value);
    // Clears change flags and the event's out flags.
    void clear_flags();

    // Event records with the point in window coordinates.
    PF_EventExtra* click(int h, int v);
    PF_EventExtra* drag(int h, int v);
    PF_EventExtra* cursor(int h, int v);
    PF_EventExtra* draw_event(PF_Rect frame);

    // Draws into a fresh window (backdrop the panel colour) and returns the result.
    template <typename Widget>
    PF_Err draw(Widget& widget) {
        canvas.clear_calls();
        return widget.draw(&in, &out, &suites, surface(), supplier());
    }

    // The folder for the PNGs the tests write, inside the build tree.
    static std::filesystem::path out_folder(const std::string& name);
};

}  // namespace widget_bench
