// A small effect whose only custom interface is a gallery of every widget,
// built as a plug-in of its own so that the stand-in host drives the widgets
// through an exported entry point, as it drives VelmoraPP's panels.
//
// Parameters: 1 the gallery (420 x 150), 2 check box, 3 and 4 a radio pair,
// 5 toggle button, 6 toggle switch, 7 slider (-4..6), 8 wheel distance,
// 9 wheel hue (angle), 10 push-button presses. For the host's own checks,
// the key 'l' makes the next draw leave a brush alive and 'd' makes it
// release one twice.

#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <numbers>

#include "platform/host_sdk/effect.h"
#include "platform/host_sdk/gpu_filter.h"
#include "ui/adobeui/buttons.h"
#include "ui/adobeui/color_wheel.h"
#include "ui/adobeui/label.h"
#include "ui/adobeui/panel.h"
#include "ui/adobeui/parameters.h"
#include "ui/adobeui/slider.h"

// C linkage keeps the entry points' names unmangled, so that a host can look them up, and default
// visibility exports them even from a library built with hidden symbols.
#define GALLERY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// These are indices into the host's parameter array, so params_setup must add the parameters at
// the same places. They serve as parameter identifiers too.
enum : int { GALLERY = 1, CHECK, RADIO_A, RADIO_B, TOGGLE, SWITCH, SLIDER, DISTANCE, HUE, PRESSES, COUNT };

// Draws the widgets and passes events on to them. Positions are set in setup_ui, which draw calls,
// so a click or drag meets the widgets where the last draw put them.
class Gallery : public adobeui::panel {
public:
    Gallery() {
        check_.set_text("Check box");
        radio_a_.set_text("Mode A");
        radio_b_.set_text("Mode B");
        // The handler it returns holds references to two members, so the Gallery must stay at one
        // address; the static object in gallery() does. It ignores the bool it is passed: a click
        // on the button already chosen leaves that one checked and its partner unchecked.
        auto exclusive = [](adobeui::radio_button& self, adobeui::radio_button& other) {
            return [&self, &other](bool, PF_InData*, PF_OutData*, PF_ParamDef** p, PF_LayerDef*, PF_EventExtra*) {
                self.set_checked(true, p);
                other.set_checked(false, p);
            };
        };
        radio_a_.set_on_toggler_handler(exclusive(radio_a_, radio_b_));
        radio_b_.set_on_toggler_handler(exclusive(radio_b_, radio_a_));
        toggle_.set_text("Toggle");
        switch_.set_gradient_colors({0.1f, 0.35f, 0.9f, 1}, {0.95f, 0.8f, 0.2f, 1});
        press_.set_text("Press");
        press_.set_corner_radius(1);
        press_.set_color({0.75f, 0.75f, 0.75f, 1});
        // The count lives in the PRESSES parameter, not in the panel: a value of 3 is read and
        // written back as 4. The flags tell the host that the click is used up and the panel needs
        // a redraw.
        press_.set_on_click_handler([](PF_InData*, PF_OutData*, PF_ParamDef** p, PF_LayerDef*, PF_EventExtra* e) {
            adobeui::params::write_float(p, PRESSES, p[PRESSES]->u.fs_d.value + 1);
            e->evt_out_flags |= PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;
        });
        // A reset writes the parameter rather than the slider widget, which takes the new value at
        // the next draw.
        reset_.set_on_click_handler([](PF_InData*, PF_OutData*, PF_ParamDef** p, PF_LayerDef*, PF_EventExtra* e) {
            adobeui::params::write_float(p, SLIDER, 0);
            e->evt_out_flags |= PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;
        });
        slider_.set_gradient_colors({0.3f, 0.3f, 0.3f, 1}, {1, 1, 1, 1});
        title_.set_text("Widget gallery");
    }

    // Offsets count from the control's top left corner, since the host decides where in its window
    // the control lies.
    void setup_ui(PF_EventExtra* e) {
        const float l = static_cast<float>(e->effect_win.current_frame.left);
        const float t = static_cast<float>(e->effect_win.current_frame.top);
        check_.set_position(l + 10, t + 10);
        radio_a_.set_position(l + 10, t + 34);
        radio_a_.set_size(14, 14);
        // The click box is larger than the 14 x 14 mark so that the text beside it answers too. It
        // spans t + 31 to t + 51, and the second button's starts at t + 55, so one click cannot
        // land in both.
        radio_a_.set_clickbox(l + 5, t + 31, 90, 20);
        radio_b_.set_position(l + 10, t + 58);
        radio_b_.set_size(14, 14);
        radio_b_.set_clickbox(l + 5, t + 55, 90, 20);
        toggle_.set_position(l + 130, t + 8);
        toggle_.set_size(60, 18);
        switch_.set_position(l + 130, t + 40);
        switch_.set_size(30, 14);
        reset_.set_position(l + 180, t + 42);
        press_.set_position(l + 130, t + 64);
        press_.set_size(80, 18);
        divider_.set_position(l + 10, t + 92);
        divider_.set_size(220, 1);
        slider_.set_position(l + 10, t + 110);
        slider_.set_size(200, 3);
        wheel_.set_position(l + 270, t + 10);
        wheel_.set_size(120, 120);
        title_.set_position(l + 10, t + 140);
    }

    PF_Err draw(PF_InData* in, PF_OutData* out, PF_ParamDef** p, PF_LayerDef*, PF_EventExtra* e) override {
        setup_ui(e);
        // The parameters hold the state and the widgets merely mirror it, so each draw copies it
        // again; a value changed elsewhere in the host then shows here as well.
        check_.set_checked(p[CHECK]->u.bd.value != 0);
        radio_a_.set_checked(p[RADIO_A]->u.bd.value != 0);
        radio_b_.set_checked(p[RADIO_B]->u.bd.value != 0);
        toggle_.set_checked(p[TOGGLE]->u.bd.value != 0);
        switch_.set_checked(p[SWITCH]->u.bd.value != 0);
        slider_.set_value(static_cast<float>(p[SLIDER]->u.fs_d.value));
        // The slider spans the range shown to the user, -4 to 6, not the wider valid range of -10
        // to 10.
        slider_.set_range(static_cast<float>(p[SLIDER]->u.fs_d.slider_min),
                          static_cast<float>(p[SLIDER]->u.fs_d.slider_max));
        wheel_.set_distance(static_cast<float>(p[DISTANCE]->u.fs_d.value));
        // An angle parameter holds degrees in 16.16 fixed point, while the wheel is given radians:
        // 5898240 / 65536 is 90 degrees, which becomes about 1.5708.
        wheel_.set_hue(static_cast<float>(p[HUE]->u.ad.value / 65536.0 * std::numbers::pi / 180.0));

        // The text and background colours come from this object, so they are handed to the widgets
        // after it is built and before the loop draws them.
        adobeui::panel_drawing d(in, out, e);
        toggle_.set_font_color(d.background());
        press_.set_font_color(d.background());
        title_.set_font_color(d.text_color());
        radio_a_.set_font_color(d.text_color());
        radio_b_.set_font_color(d.text_color());
        for (adobeui::icomponent* w : widgets()) d.draw(*w, in, out);
        // This runs after the widgets are drawn and clears the request at its end, so one key
        // press affects one draw.
        if (misbehave_) {
            const DRAWBOT_ColorRGBA red{1, 0, 0, 1};
            DRAWBOT_BrushRef brush = nullptr;
            d.suites()->supplier_suiteP->NewBrush(d.supplier(), &red, &brush);
            if (misbehave_ == 'd') d.suites()->supplier_suiteP->ReleaseObject(brush);
            if (misbehave_ == 'd') d.suites()->supplier_suiteP->ReleaseObject(brush);
            misbehave_ = 0;
        }
        return d.error();
    }

    // Other keys leave a waiting request alone; of two requests made before a draw, the later one
    // counts.
    void key(int code) {
        if (code == 'l' || code == 'd') misbehave_ = code;
    }

    PF_Err click_event(PF_InData* in, PF_OutData* out, PF_ParamDef** p, PF_LayerDef* o, PF_EventExtra* e) override {
        if (!adobeui::in_control_area(e)) return PF_Err_NONE;
        // The loop does not stop at a widget that takes the click, so the widgets' click areas
        // have to stay apart.
        for (adobeui::iclickable_component* w : clickables()) w->click_event(in, out, p, o, e);
        return PF_Err_NONE;
    }

    PF_Err cursor_event(PF_InData* in, PF_OutData* out, PF_ParamDef** p, PF_LayerDef* o, PF_EventExtra* e) override {
        if (!adobeui::in_control_area(e)) return PF_Err_NONE;
        for (adobeui::iclickable_component* w : clickables()) w->cursor_event(in, out, p, o, e);
        return PF_Err_NONE;
    }

    PF_Err drag_event(PF_InData* in, PF_OutData* out, PF_ParamDef** p, PF_LayerDef* o, PF_EventExtra* e) override {
        if (!adobeui::in_control_area(e)) return PF_Err_NONE;
        // Only the slider and the wheel follow a drag; the other widgets act on the click alone.
        slider_.drag_event(in, out, p, o, e);
        wheel_.drag_event(in, out, p, o, e);
        return PF_Err_NONE;
    }

private:
    // The order is the drawing order, later widgets on top. The size must match the list: a larger
    // one would leave null pointers at the end, which draw would dereference.
    std::array<adobeui::icomponent*, 11> widgets() {
        return {&check_, &radio_a_, &radio_b_, &toggle_, &switch_, &reset_, &press_, &divider_, &slider_, &wheel_, &title_};
    }
    // The widgets above without the divider and the title, which take no input.
    std::array<adobeui::iclickable_component*, 9> clickables() {
        return {&check_, &radio_a_, &radio_b_, &toggle_, &switch_, &reset_, &press_, &slider_, &wheel_};
    }

    // The constructor arguments tie a widget to its parameters. The reset and push buttons have
    // none, which is why their handlers write the parameters themselves.
    adobeui::check_box check_{CHECK};
    adobeui::radio_button radio_a_{RADIO_A}, radio_b_{RADIO_B};
    adobeui::toggle_button toggle_{TOGGLE};
    adobeui::toggle_switch switch_{SWITCH};
    adobeui::reset_button reset_;
    adobeui::push_button press_;
    adobeui::divider divider_;
    adobeui::slider slider_{SLIDER};
    adobeui::color_wheel wheel_{DISTANCE, HUE};
    adobeui::label title_;
    // The key code waiting for the next draw, 0 for none.
    int misbehave_ = 0;
};

// The structure starts zeroed and at most one byte less than the name field is copied, so a name
// stays terminated even when it is cut.
PF_ParamDef named(const char* name, PF_ParamType type, int id) {
    PF_ParamDef d{};
    d.param_type = type;
    d.id = id;
    std::strncpy(d.name, name, sizeof d.name - 1);
    return d;
}

// The definition is taken by value, so the host gets the address of a copy and the caller's stays
// as it was.
PF_Err add(PF_InData* in, int index, PF_ParamDef d) { return in->inter.add_param(in->effect_ref, index, &d); }

// Each step runs only while no earlier one failed, so the first error is the one returned and
// nothing is added after it.
PF_Err params_setup(PF_InData* in, PF_OutData* out) {
    PF_Err err = PF_Err_NONE;
    PF_ParamDef g = named("Gallery", PF_Param_CUSTOM_UI, 1);
    // The control is drawn by the effect itself, and the host is asked not to erase it before a
    // draw.
    g.ui_flags = PF_PUI_CONTROL | PF_PUI_DONT_ERASE_CONTROL;
    g.ui_width = 420;
    g.ui_height = 150;
    if (!err) err = add(in, GALLERY, g);
    const char* boxes[] = {"Check", "Radio A", "Radio B", "Toggle", "Switch"};
    for (int i = 0; i < 5 && !err; ++i) {
        PF_ParamDef b = named(boxes[i], PF_Param_CHECKBOX, CHECK + i);
        b.u.bd.label = boxes[i];
        // The comparison binds tighter than the conditional: at i = 1, CHECK + i equals RADIO_A
        // and gives 1, the others give 0. So the radio pair starts with exactly one button set.
        b.u.bd.value = b.u.bd.default_value = CHECK + i == RADIO_A ? 1 : 0;
        err = add(in, CHECK + i, b);
    }
    // Mind the order: the arguments give the shown range first and the valid range second, while
    // the structure takes the valid range first.
    auto slider = [](const char* name, int id, double lo, double hi, double valid_lo, double valid_hi) {
        PF_ParamDef s = named(name, PF_Param_FLOAT_SLIDER, id);
        s.u.fs_d = {0, valid_lo, valid_hi, lo, hi, 0, 0, 2, 0};
        return s;
    };
    if (!err) err = add(in, SLIDER, slider("Slider", SLIDER, -4, 6, -10, 10));
    if (!err) err = add(in, DISTANCE, slider("Distance", DISTANCE, 0, 1, 0, 1));
    PF_ParamDef a = named("Hue", PF_Param_ANGLE, HUE);
    if (!err) err = add(in, HUE, a);
    if (!err) err = add(in, PRESSES, slider("Presses", PRESSES, 0, 1000, 0, 1000));
    // Eleven: the ten parameters added above and the input layer at index 0, which the host
    // supplies.
    out->num_params = COUNT;
    PF_CustomUIInfo ui{PF_CustomEFlag_EFFECT};
    if (!err) err = in->inter.register_ui(in->effect_ref, &ui);
    return err;
}

// Built at the first event rather than when the library loads, so an exception from its
// constructor is met by the handlers in EntryPointFunc. One object serves all instances of the
// effect, another reason why draw reads the parameters afresh.
Gallery& gallery() {
    static Gallery g;
    return g;
}

PF_Err event(PF_InData* in, PF_OutData* out, PF_ParamDef** p, PF_LayerDef* o, PF_EventExtra* e) {
    // Events may concern another parameter's control; they are left unhandled without an error.
    if (!e || e->effect_win.index != GALLERY) return PF_Err_NONE;
    switch (e->e_type) {
    case PF_Event_DO_CLICK: return gallery().click_event(in, out, p, o, e);
    case PF_Event_DRAG: return gallery().drag_event(in, out, p, o, e);
    case PF_Event_DRAW: return gallery().draw(in, out, p, o, e);
    case PF_Event_ADJUST_CURSOR: return gallery().cursor_event(in, out, p, o, e);
    case PF_Event_KEYDOWN: gallery().key(e->u.key_down.char_code); return PF_Err_NONE;
    default: return PF_Err_NONE;
    }
}

}  // namespace

// C++ exceptions must not cross into the host, so a thrown PF_Err is returned as it is and a
// standard exception becomes an internal failure.
GALLERY_EXPORT PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[],
                                     PF_LayerDef* output, void* extra) {
    try {
        switch (cmd) {
        case PF_Cmd_GLOBAL_SETUP:
            out->my_version = PF_EFFECT_VERSION;
            out->out_flags |= PF_OutFlag_CUSTOM_UI;
            return PF_Err_NONE;
        case PF_Cmd_PARAMS_SETUP: return params_setup(in, out);
        // What `extra` points to depends on the command; it is event data for this one, so the
        // cast belongs here.
        case PF_Cmd_EVENT: return event(in, out, params, output, static_cast<PF_EventExtra*>(extra));
        default: return PF_Err_NONE;
        }
    } catch (PF_Err code) {
        return code;
    } catch (const std::exception&) {
        return PF_Err_INTERNAL_FAILURE;
    }
}

// The effect has no GPU filter: every index asked for is out of range, which tells the host that
// there is none to load.
GALLERY_EXPORT PrSuiteError xGPUFilterEntry(std::uint32_t, std::int32_t*, bool, PrGPUFilterSuites*, PrGPUFilter*,
                                            PrGPUFilterInfo*) {
    return kPrSuiteError_IndexOutOfRange;
}
