/*
 * Stands in for the host: code under test acquires suites through in.basic_suite, and the
 * callbacks here look up the table, count what is held and honour refusals. They act on the one
 * current bench, so a second cannot be made until the first is gone. The event builders refill a
 * single record and return its address, so a pointer from an earlier call shows the later event.
 */
#include "ui/adobeui/tests/widget_bench.h"

#include <cstring>
#include <stdexcept>

namespace widget_bench {

namespace {

// The suite callbacks are plain functions without a context argument, so they find the bench here;
// the constructor sets it and the destructor clears it.
Bench* bench = nullptr;

const void* table_of(const std::string& name, std::int32_t version) {
    if (name == kDRAWBOT_DrawSuite && version == kDRAWBOT_DrawSuiteVersion) return platform::drawbot::draw_suite();
    if (name == kDRAWBOT_SupplierSuite && version == kDRAWBOT_SupplierSuiteVersion)
        return platform::drawbot::supplier_suite();
    if (name == kDRAWBOT_SurfaceSuite && version == kDRAWBOT_SurfaceSuiteVersion)
        return platform::drawbot::surface_suite();
    if (name == kDRAWBOT_PathSuite && version == kDRAWBOT_PathSuiteVersion) return platform::drawbot::path_suite();
    if (name == kDRAWBOT_TextSuite && version == kDRAWBOT_TextSuiteVersion) return platform::drawbot::text_suite();
    // Reads the colour when called, so a test may change background after the bench is built.
    static const PF_AEAppSuite app{[](PF_AppColor* c) -> PF_Err {
        *c = bench->background;
        return PF_Err_NONE;
    }};
    if (name == kPFAEAppSuite && version == kPFAEAppSuiteVersion) return &app;
    static const PF_EffectCustomUISuite custom{[](PF_ContextH context, DRAWBOT_DrawRef* ref) -> PF_Err {
        // A null host_private makes the suite answer an error, which lets a test draw without a
        // drawing reference.
        if (!context || !context->host_private) return PF_Err_BAD_CALLBACK_PARAM;
        *ref = static_cast<platform::drawbot::Canvas*>(context->host_private)->draw_ref();
        return PF_Err_NONE;
    }};
    if (name == kPFEffectCustomUISuite && version == kPFEffectCustomUISuiteVersion) return &custom;
    return nullptr;
}

PF_Err acquire(const char* name, std::int32_t version, const void** table) {
    *table = nullptr;
    const std::string key = std::string(name) + " " + std::to_string(version);
    // Refusal goes by name alone, whatever the version, and comes before the count, so a refused
    // suite is not recorded as held.
    if (bench->refused.count(name)) return -1;
    *table = table_of(name, version);
    if (!*table) return -1;
    ++bench->outstanding[key];
    return PF_Err_NONE;
}

PF_Err release(const char* name, std::int32_t version) {
    const std::string key = std::string(name) + " " + std::to_string(version);
    // operator[] starts an unknown key at 0, so releasing a suite that was not acquired gives -1
    // and throws as well.
    if (--bench->outstanding[key] < 0) throw std::logic_error("released more often than acquired: " + key);
    return PF_Err_NONE;
}

PF_BasicSuite basic{&acquire, &release};

}  // namespace

Bench::Bench(int width, int height) : canvas(width, height, {0.2f, 0.2f, 0.2f, 1}) {
    // ~Bench does not run for a constructor that throws, so the first bench stays the current one.
    if (bench) throw std::logic_error("one bench at a time");
    bench = this;
    suites = {platform::drawbot::draw_suite(), platform::drawbot::supplier_suite(), platform::drawbot::surface_suite(),
              platform::drawbot::path_suite()};
    in.basic_suite = &basic;
    context.host_private = &canvas;
    event.contextH = &context;
    event.effect_win.area = PF_EA_CONTROL;
    for (std::size_t i = 0; i < defs.size(); ++i) pointers[i] = &defs[i];
}

Bench::~Bench() { bench = nullptr; }

int Bench::outstanding_total() const {
    int n = 0;
    for (const auto& [k, v] : outstanding) n += v;
    return n;
}

void Bench::float_slider(int index, double value, double slider_min, double slider_max) {
    PF_ParamDef& d = defs.at(static_cast<std::size_t>(index));
    d.param_type = PF_Param_FLOAT_SLIDER;
    d.u.fs_d.value = value;
    d.u.fs_d.valid_min = d.u.fs_d.slider_min = slider_min;
    d.u.fs_d.valid_max = d.u.fs_d.slider_max = slider_max;
}

void Bench::checkbox(int index, int value) {
    PF_ParamDef& d = defs.at(static_cast<std::size_t>(index));
    d.param_type = PF_Param_CHECKBOX;
    d.u.bd.value = value;
}

void Bench::angle(int index, PF_Fixed value) {
    PF_ParamDef& d = defs.at(static_cast<std::size_t>(index));
    d.param_type = PF_Param_ANGLE;
    d.u.ad.value = value;
}

void Bench::clear_flags() {
    for (auto& d : defs) d.change_flags = 0;
    event.evt_out_flags = 0;
}

PF_EventExtra* Bench::click(int h, int v) {
    event.e_type = PF_Event_DO_CLICK;
    event.u.do_click = {{h, v}, 1, 0, 0};
    event.evt_out_flags = 0;
    return &event;
}

PF_EventExtra* Bench::drag(int h, int v) {
    event.e_type = PF_Event_DRAG;
    // A drag carries its point in the do_click part of the union, as a click does.
    event.u.do_click = {{h, v}, 1, 0, 0};
    event.evt_out_flags = 0;
    return &event;
}

PF_EventExtra* Bench::cursor(int h, int v) {
    event.e_type = PF_Event_ADJUST_CURSOR;
    // Starts from NONE so a test can tell whether the widget set a cursor.
    event.u.adjust_cursor = {{h, v}, PF_Cursor_NONE};
    event.evt_out_flags = 0;
    return &event;
}

PF_EventExtra* Bench::draw_event(PF_Rect frame) {
    event.e_type = PF_Event_DRAW;
    event.effect_win.current_frame = frame;
    event.evt_out_flags = 0;
    return &event;
}

std::filesystem::path Bench::out_folder(const std::string& name) {
    std::filesystem::path p = std::filesystem::path(VELMORA_BINARY_DIR) / "ui-out" / name;
    std::filesystem::create_directories(p);
    return p;
}

}  // namespace widget_bench
