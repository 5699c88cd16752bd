/*
 * Lays out, paints and serves the mouse for one panel of the effect's controls, keeping the host
 * parameters as the single source of its values. Each draw copies the parameters into the widgets,
 * measures the texts, places everything and paints it. Clicks and drags are passed on to the
 * widgets, and the handlers installed by the constructor write parameters and ask for a redraw,
 * which brings the new values back onto the panel. Text widths measured in a draw are kept in the
 * object, since setup_ui places widgets by them. A picked colour takes a longer way, through a
 * camera lookup and a solver, to temperature and tint.
 */
#include "ui/primary_controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/adobeui/drawbot_objects.h"
#include "ui/adobeui/parameters.h"
#include "ui/panel_values.h"
#include "ui/parameter_positions.h"

namespace {

// Handlers that write parameters add both flags to the event: the host learns that the event was
// consumed, and it refreshes at once, so that draw runs with the new values.
constexpr std::int32_t handled_and_redraw = PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;
// The index into this table is the row index of sliders_, captions_, readouts_ and resets_ too,
// and draw formats row 1 as temperature. A new order here has to be carried through all of them.
constexpr UIParamPosition slider_params[3] = {EXPOSURE, TEMPERATURE, TINT};
// The guide switches' width, which the guide column is measured from.
constexpr float switch_width = 40, switch_height = 20;
// The captions of the temperature and tint rows stand right of the bracket
// that joins them around the eyedropper, which stands this far left of them.
constexpr float row_caption_indent = 20, bracket_offset = 10;
// From a slider's end to its readout.
constexpr float readout_gap = 10;
// How far a reset button's arrow reaches beyond its 9-pixel box: on the
// left, as the readouts keep clear of it, and on the right.
constexpr float reset_reach_left = 2, reset_reach_right = 2;

// The two popups number their entries differently: choice 2 is Rec.2020 in the new list but HLG in
// the old one, which has no Rec.2020 entry. A choice outside the list gives nullptr, which the
// caller must test before using it as text.
const char* transform_text(bool new_cm, std::int32_t choice) {
    if (new_cm) {
        switch (choice) {
        case 1: return "Apply Rec.709 transform";
        case 2: return "Apply Rec.2020 transform";
        case 3: return "Apply Rec.2100 HLG transform";
        case 4: return "Apply Rec.2100 PQ transform";
        default: return nullptr;
        }
    }
    switch (choice) {
    case 1: return "Apply Rec.709 transform";
    case 2: return "Apply Rec.2100 HLG transform";
    case 3: return "Apply Rec.2100 PQ transform";
    default: return nullptr;
    }
}

// A camera slider's profile id, truncated; values no int holds give 0.
int profile_id(double v) {
    // Written as a negated range test so that NaN, for which both comparisons are false, also ends
    // at 0. The cast below is undefined for a value outside int, so the test has to come first.
    // 2.9 gives 2.
    if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
    return static_cast<int>(v);
}

}  // namespace

// pick_ is built from the member cursor_, not from the argument, so cursor_ must stay declared
// before pick_ in the class. Several handlers installed here capture `this`, which is why the
// object cannot be copied: a copy's buttons would act on the original.
PrimaryControls::PrimaryControls(const VelmoraCore::Bitmap& icon, const VelmoraCore::Bitmap& cursor)
    : output_transform_(APPLY_OUTPUT_TRANSFORM),
      sliders_{adobeui::slider(EXPOSURE), adobeui::slider(TEMPERATURE), adobeui::slider(TINT)},
      cursor_(cursor),
      pick_(panel_hooks::screen_picker(cursor_)),
      open_help_(panel_hooks::browser_help()) {
    const char* captions[3] = {"Exposure", "Temp", "Tint"};
    for (int i = 0; i < 3; ++i) {
        captions_[i].set_text(captions[i]);
        // The row index is captured by value because the handler runs long after the loop has
        // ended. It writes 0, whereas reset() takes its values from param_defaults.
        resets_[i].set_on_click_handler([i](PF_InData*, PF_OutData*, PF_ParamDef** params, PF_LayerDef*,
                                            PF_EventExtra* event) {
            adobeui::params::write_float(params, slider_params[i], 0);
            if (event) event->evt_out_flags |= handled_and_redraw;
        });
    }
    sliders_[0].set_gradient_colors({0.3f, 0.3f, 0.3f, 1}, {1, 1, 1, 1});
    sliders_[1].set_gradient_colors({0, 0.3f, 1, 1}, {1, 0.54f, 0, 1});
    sliders_[2].set_gradient_colors({0, 1, 0.15f, 1}, {1, 0, 0.92f, 1});

    // An empty icon is skipped and the button stays without a picture. The row length is
    // multiplied in 64 bits and assumes rows without padding.
    if (icon.width() > 0)
        eyedropper_.set_icon(icon.width(), icon.height(), static_cast<std::uint64_t>(icon.width()) * icon.channels(),
                             icon.pixels(), adobeui::icon_order::rgba);
    // Stays off until a draw finds a source camera chosen.
    eyedropper_.set_enabled(false);
    // The inner callback holds `params` and `event` by reference, and both belong to the click
    // being handled. A picker handed in through set_color_pick must therefore call back before it
    // returns, not later.
    eyedropper_.set_on_click_handler([this](PF_InData*, PF_OutData*, PF_ParamDef** params, PF_LayerDef*,
                                            PF_EventExtra* event) {
        if (!pick_) return;
        pick_([&](const math::vector3<float>& colour) { white_balance_picked(colour, params, event); });
    });

    help_.set_text("False Color guide");
    help_.set_text_aligment(kDRAWBOT_TextAlignment_Left);
    // The opener is looked up at click time, so one set after construction takes effect, and an
    // empty one turns the click into a no-op.
    help_.set_on_click_handler([this](PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, PF_EventExtra*) {
        if (open_help_) open_help_("/velmora-workflow#premiere-false-color-guide");
    });
    info_.set_text("i");
    info_.set_corner_radius(1.0f);

    const char* guide_texts[4] = {"Exposure guide:    Middle grey", "Skintones", "Temperature guide", "Tint guide"};
    for (int k = 0; k < 4; ++k) {
        guide_labels_[k].set_text(guide_texts[k]);
        guides_[k].set_use_color_when_unchecked(false);
        guides_[k].set_size(switch_width, switch_height);
        // The four switches share one check box and one popup and so act as a radio group. Turning
        // on the third (k = 2) writes mode 3, and the next draw unchecks the others. Turning a
        // switch off clears the check box but leaves the mode as it was.
        guides_[k].set_on_toggler_handler([k](bool on, PF_InData*, PF_OutData*, PF_ParamDef** params, PF_LayerDef*,
                                              PF_EventExtra* event) {
            adobeui::params::write_checkbox(params, FALSE_COLORS, on ? 1 : 0);
            if (on) adobeui::params::write_popup(params, FALSE_COLOR_MODE, k + 1);
            if (event) event->evt_out_flags |= handled_and_redraw;
        });
    }
    guides_[0].set_color({0, 1, 0.15f, 1});
    guides_[1].set_color({1, 0.54f, 0, 1});
    guides_[2].set_gradient_colors({0, 0.3f, 1, 1}, {1, 0.54f, 0, 1});
    guides_[3].set_gradient_colors({0, 1, 0.15f, 1}, {1, 0, 0.92f, 1});
}

// Gets no event and so requests no redraw itself; that is left to the caller. The widgets show the
// defaults after the next draw.
void PrimaryControls::reset(PF_ParamDef** params) {
    namespace p = adobeui::params;
    p::write_float(params, EXPOSURE, param_defaults::exposure);
    p::write_float(params, TEMPERATURE, param_defaults::temperature);
    p::write_float(params, TINT, param_defaults::tint);
    p::write_checkbox(params, APPLY_OUTPUT_TRANSFORM, param_defaults::apply_output_transform);
    p::write_checkbox(params, FALSE_COLORS, param_defaults::false_colors);
    p::write_popup(params, FALSE_COLOR_MODE, param_defaults::false_color_mode);
}

// Positions build on one another from top to bottom, so the order of the statements matters. With
// M as the y of the middle divider, the exposure, temperature and tint captions stand at M + 25, M
// + 85 and M + 145, with guide labels 30 below each. Without an event there is no frame to measure
// from, and the earlier layout stays.
void PrimaryControls::setup_ui(PF_EventExtra* event) {
    if (!event) return;
    const PF_Rect& f = event->effect_win.current_frame;
    const float L = static_cast<float>(f.left), T = static_cast<float>(f.top);
    const float W = static_cast<float>(f.right - f.left);
    const float X = L + 2;
    // G is the left edge of the guide switches. In a frame at 0 that is 400 wide, X is 2 and G is
    // 2 + 55 + 278 - 40 = 295, so the switches end at 335, 65 short of the right edge. The floor
    // of 10 stops G from moving further left in frames narrower than 132.
    const float G = X + 55 + std::max(W - 122, 10.0f) - switch_width;
    // The sliders start where a knob at the minimum stays clear of the
    // captions, and end where the widest readout and the reset button
    // still fit inside the frame.
    float caption_room = 0;
    // Before the first measurement the widths are 0, and the fixed offsets passed beside them
    // serve as the starting layout.
    for (float w : caption_widths_) caption_room = std::max(caption_room, w);
    const float S = adobeui::right_of_text(X + 55, X, caption_room, adobeui::text_gap + adobeui::slider::knob_radius);
    float readout_room = 0;  // the widest readout, so that the reset buttons stay in one column
    for (float w : readout_widths_) readout_room = std::max(readout_room, w);
    // Both positions handed on move with the readout, so shifting a slider's end shifts its reset
    // button by the same amount. The overflow correction below relies on this.
    auto reset_x = [&](float readout_x) {
        return adobeui::right_of_text(readout_x + 40, readout_x, readout_room, adobeui::text_gap + reset_reach_left);
    };
    float slider_end = G + switch_width;
    // How far the reset button's arrow would pass the frame's right edge. A positive value, say
    // 12, pulls the slider's end 12 to the left and takes readout and button along; a negative one
    // leaves the sliders ending level with the guide switches.
    const float overflow = reset_x(slider_end + readout_gap) + resets_[0].width() + reset_reach_right - (L + W);
    if (overflow > 0) slider_end -= overflow;
    // The slider keeps at least 10 pixels of length, even where captions and readouts leave less
    // than that.
    const float A = std::max(slider_end - S, 10.0f);
    const float rule = std::max(W - 10, 0.0f);

    top_.set_position(X, T + 4);
    top_.set_size(rule, 1);
    output_transform_.set_position(X, top_.y() + 10);
    output_transform_.set_clickbox(output_transform_.x() - 5, output_transform_.y() - 5, 185,
                                   output_transform_.height() + 10);
    middle_.set_position(X, output_transform_.y() + output_transform_.height() + 10);
    middle_.set_size(rule, 1);

    const float row_y[3] = {middle_.y() + 25, 0, 0};
    captions_[0].set_position(X, row_y[0]);
    guide_labels_[0].set_position(G - 272, captions_[0].y() + 30);
    guides_[0].set_position(G - 115, guide_labels_[0].y() - 14);
    guide_labels_[1].set_position(G - 57, guide_labels_[0].y());
    guides_[1].set_position(G, guide_labels_[1].y() - 14);
    captions_[1].set_position(X + row_caption_indent, guide_labels_[1].y() + 30);
    guide_labels_[2].set_position(G - 102, captions_[1].y() + 30);
    guides_[2].set_position(G, guide_labels_[2].y() - 14);
    captions_[2].set_position(X + row_caption_indent, guide_labels_[2].y() + 30);
    guide_labels_[3].set_position(G - 60, captions_[2].y() + 30);
    guides_[3].set_position(G, guide_labels_[3].y() - 14);
    // Click boxes do not come from set_position here, so they are set again after the switches
    // have their final places.
    for (auto& g : guides_) g.set_clickbox(g.x(), g.y(), g.width(), g.height());
    // A guide label wider than its room ends short of its switch.
    for (int k = 0; k < 4; ++k)
        guide_labels_[k].set_position(adobeui::left_of_widget(guide_labels_[k].x(), guide_label_widths_[k],
                                                               guides_[k].x(), adobeui::text_gap),
                                      guide_labels_[k].y());

    // The readout is placed from the slider's end and the reset button from the readout, so each
    // slider needs its size before the other two are positioned.
    for (int i = 0; i < 3; ++i) {
        sliders_[i].set_position(S, captions_[i].y() - 4);
        sliders_[i].set_size(A, sliders_[i].height());
        readouts_[i].set_position(sliders_[i].x() + sliders_[i].width() + readout_gap, captions_[i].y() + 2);
        resets_[i].set_position(reset_x(readouts_[i].x()), captions_[i].y() - 10);
    }
    // The size comes first because centring uses the width: the bracket is at X + 10, and half of
    // 24 to its left puts the button at X - 2, the frame's left edge.
    eyedropper_.set_size(24, 22);
    // Centred on the bracket.
    eyedropper_.set_position(X + row_caption_indent - bracket_offset - eyedropper_.width() / 2, sliders_[1].y() + 19);
    help_.set_size(std::max(110.0f, help_width_), 20);
    help_.set_position(X, captions_[2].y() + 20);
    info_.set_size(13, 13);
    info_.set_position(adobeui::right_of_text(help_.x() + 90, help_.x(), help_width_, adobeui::text_gap),
                       help_.y() + 4);
}

// Runs in a fixed order: place the widgets, load them from the parameters, measure the texts,
// place them again, then paint. The first placement is needed because the caption widths are
// measured from the captions' positions.
PF_Err PrimaryControls::draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef*,
                             PF_EventExtra* event) {
    setup_ui(event);
    const std::int32_t mode = panel_values::popup(params, FALSE_COLOR_MODE);
    const bool false_colours = panel_values::checkbox(params, FALSE_COLORS) != 0;
    // Modes count from 1 and switches from 0, so mode 3 checks guides_[2]. At most one switch is
    // checked, and none while false colours are off.
    for (int k = 0; k < 4; ++k) guides_[k].set_checked(false_colours && mode == k + 1);
    output_transform_.set_checked(panel_values::checkbox(params, APPLY_OUTPUT_TRANSFORM) > 0);
    for (int i = 0; i < 3; ++i) {
        sliders_[i].set_value(static_cast<float>(panel_values::number(params, slider_params[i])));
        sliders_[i].set_range(panel_values::slider_min(params, slider_params[i]),
                              panel_values::slider_max(params, slider_params[i]));
    }
    // Profile ids 0 and 1 stand for no usable source here, matching the early return in
    // white_balance_picked.
    eyedropper_.set_enabled(panel_values::number(params, SOURCE_CAMERA) > 1.0);
    const bool new_cm = new_color_management();
    // With the new colour management active and its check box on, the output transform is not the
    // user's to choose: the box is greyed and its text says so, while the stored parameter is left
    // alone.
    if (new_cm && panel_values::checkbox(params, COLOR_MANAGEMENT) != 0) {
        output_transform_.set_enabled(false);
        output_transform_.set_text("Output Transform Disabled");
    } else {
        output_transform_.set_enabled(true);
        // A popup still at its declared 0 reads as its first choice.
        const std::int32_t choice = panel_values::popup(params, new_cm ? OUTPUT_COLOR_SPACE : WORKING_COLOR_SPACE_OLD);
        // A choice beyond the list yields no text, and the box then keeps the one it had.
        const char* text = transform_text(new_cm, choice == 0 ? 1 : choice);
        if (text) output_transform_.set_text(text);
    }

    adobeui::panel_drawing drawing(in_data, out_data, event);
    const DRAWBOT_ColorRGBA caption = drawing.text_color(0.6f);
    const DRAWBOT_ColorRGBA readout = drawing.text_color(0.71f);
    const DRAWBOT_ColorRGBA& bg = drawing.background();
    const float fs = drawing.font_size();
    top_.set_color(drawing.text_color(0.05f));
    middle_.set_color(drawing.text_color(0.05f));
    output_transform_.set_font_size(fs);
    output_transform_.set_font_color(caption);
    for (auto* l : {&captions_[0], &captions_[1], &captions_[2], &guide_labels_[0], &guide_labels_[1],
                    &guide_labels_[2], &guide_labels_[3]}) {
        l->set_font_size(fs);
        l->set_font_color(caption);
    }
    // Exposure and tint with two decimals, temperature in whole kelvin.
    auto readout_text = [](int i, double v) {
        char text[32];
        // Drops the fraction instead of rounding: 149.9 reads 149 and -149.9 reads -149.
        if (i == 1) std::snprintf(text, sizeof text, "%d", static_cast<int>(std::trunc(v)));
        else std::snprintf(text, sizeof text, "%.2f", v);
        return std::string(text);
    };
    for (int i = 0; i < 3; ++i) readouts_[i].set_text(readout_text(i, sliders_[i].value()));
    for (auto& r : readouts_) {
        r.set_font_size(fs);
        r.set_font_color(readout);
    }
    for (int k = 0; k < 4; ++k) guide_label_widths_[k] = drawing.text_width(guide_labels_[k].text(), fs);
    for (int i = 0; i < 3; ++i) {
        const float w = drawing.text_width(captions_[i].text(), fs);
        // Includes the row's indent, as the slider start is computed from the left column: a
        // 30-pixel caption indented by 20 counts as 50. An unmeasured text stays 0, so that the
        // indent alone does not claim room.
        caption_widths_[i] = w > 0 ? captions_[i].x() - captions_[0].x() + w : 0;
    }
    // The reset buttons make room for the widest value of the sliders' ranges.
    for (int i = 0; i < 3; ++i) {
        // The minimum is measured too because a minus sign can make it the longest text, and the
        // current value in case it is longer than both ends. The column thus stays still while a
        // slider is dragged within its range.
        readout_widths_[i] = 0;
        for (double v : {double(sliders_[i].value()), double(sliders_[i].minimum()), double(sliders_[i].maximum())})
            readout_widths_[i] = std::max(readout_widths_[i], drawing.text_width(readout_text(i, v), fs));
    }
    help_width_ = drawing.text_width(help_.text_label().text(), fs);
    // Places everything again with the widths just measured. Without this, a changed font or text
    // would be laid out by the previous draw's widths, and the first draw by none.
    setup_ui(event);
    eyedropper_.set_color(bg);
    help_.set_color(bg);
    help_.set_font_size(fs);
    help_.set_font_color(caption);
    info_.set_color({0.75f, 0.75f, 0.75f, 1});
    info_.set_font_size(fs);
    info_.set_font_color(bg);

    drawing.draw(top_, in_data, out_data);
    drawing.draw(output_transform_, in_data, out_data);
    drawing.draw(middle_, in_data, out_data);
    for (int i = 0; i < 3; ++i) {
        drawing.draw(readouts_[i], in_data, out_data);
        drawing.draw(captions_[i], in_data, out_data);
    }
    for (auto& s : sliders_) drawing.draw(s, in_data, out_data);
    drawing.draw(eyedropper_, in_data, out_data);
    for (auto& r : resets_) drawing.draw(r, in_data, out_data);
    drawing.draw(help_, in_data, out_data);
    // info_ is painted but takes no part in the event methods below.
    drawing.draw(info_, in_data, out_data);
    for (auto& g : guides_) drawing.draw(g, in_data, out_data);
    for (auto& l : guide_labels_) drawing.draw(l, in_data, out_data);

    // The bracket joining the temperature and tint rows around the eyedropper.
    PF_Err err = drawing.error();
    // The bracket is skipped once a widget has failed to draw, so the earlier error is the one
    // returned.
    if (err == PF_Err_NONE) {
        DRAWBOT_Suites* s = drawing.suites();
        adobeui::pen pen(caption, 2.0f, s, drawing.supplier());
        adobeui::path path(s, drawing.supplier());
        // Two strokes leave a gap for the button. With the middle divider at M, the upper one runs
        // down from M + 82 to M + 100, the eyedropper fills the 22 pixels to M + 122, and the
        // lower one ends at M + 142.
        const float xt = captions_[1].x(), yt = captions_[1].y(), yn = captions_[2].y(), xb = xt - bracket_offset;
        const float ye = eyedropper_.y(), he = eyedropper_.height();
        const auto* ps = s->path_suiteP;
        adobeui::call_chain chain;
        chain([&] { return ps->MoveTo(path, xt - 2, yt - 3); });
        chain([&] { return ps->LineTo(path, xb, yt - 3); });
        chain([&] { return ps->LineTo(path, xb, ye); });
        // MoveTo lifts the pen across the eyedropper; a LineTo here would strike through it.
        chain([&] { return ps->MoveTo(path, xb, ye + he); });
        chain([&] { return ps->LineTo(path, xb, yn - 3); });
        chain([&] { return ps->LineTo(path, xt - 2, yn - 3); });
        chain([&] { return s->surface_suiteP->StrokePath(drawing.surface(), pen, path); });
        err = chain.err;
    }
    return err;
}

// Each widget gets the click and judges by its own area whether it is meant. Events outside the
// control area end here with no flags changed, and the widgets' results do not affect the returned
// code.
PF_Err PrimaryControls::click_event(PF_InData* in, PF_OutData* out, PF_ParamDef** params, PF_LayerDef* output,
                                    PF_EventExtra* event) {
    if (!adobeui::in_control_area(event)) return PF_Err_NONE;
    output_transform_.click_event(in, out, params, output, event);
    for (auto& s : sliders_) s.click_event(in, out, params, output, event);
    eyedropper_.click_event(in, out, params, output, event);
    for (auto& r : resets_) r.click_event(in, out, params, output, event);
    help_.click_event(in, out, params, output, event);
    for (auto& g : guides_) g.click_event(in, out, params, output, event);
    return PF_Err_NONE;
}

PF_Err PrimaryControls::cursor_event(PF_InData* in, PF_OutData* out, PF_ParamDef** params, PF_LayerDef* output,
                                     PF_EventExtra* event) {
    if (!adobeui::in_control_area(event)) return PF_Err_NONE;
    output_transform_.cursor_event(in, out, params, output, event);
    for (auto& s : sliders_) s.cursor_event(in, out, params, output, event);
    eyedropper_.cursor_event(in, out, params, output, event);
    for (auto& r : resets_) r.cursor_event(in, out, params, output, event);
    help_.cursor_event(in, out, params, output, event);
    for (auto& g : guides_) g.cursor_event(in, out, params, output, event);
    return PF_Err_NONE;
}

// Dragging concerns the sliders alone; the other widgets get no drag events.
PF_Err PrimaryControls::drag_event(PF_InData* in, PF_OutData* out, PF_ParamDef** params, PF_LayerDef* output,
                                   PF_EventExtra* event) {
    if (!adobeui::in_control_area(event)) return PF_Err_NONE;
    for (auto& s : sliders_) s.drag_event(in, out, params, output, event);
    return PF_Err_NONE;
}

void PrimaryControls::white_balance_picked(const math::vector3<float>& colour, PF_ParamDef** params,
                                           PF_EventExtra* event) {
    const int source = profile_id(panel_values::number(params, SOURCE_CAMERA));
    // Tested before the lookup, so the camera function is neither called when empty nor asked for
    // ids 0 and 1.
    if (source == 0 || source == 1 || !camera_of_) return;
    const int target = profile_id(panel_values::number(params, TARGET_CAMERA));
    // A chosen target camera takes precedence, since the picture is then in its code values:
    // source 5 with target 7 looks up 7, source 5 with target 1 looks up 5. If the lookup throws,
    // no parameter has been written yet.
    const auto camera = camera_of_(target >= 2 ? target : source);
    if (!camera) return;

    white_balance_pick::ColourManagement cm;
    cm.new_color_management = new_color_management();
    cm.color_management = panel_values::checkbox(params, COLOR_MANAGEMENT) != 0;
    cm.apply_output_transform = panel_values::checkbox(params, APPLY_OUTPUT_TRANSFORM) != 0;
    cm.output_color_space = panel_values::popup(params, OUTPUT_COLOR_SPACE);
    cm.working_color_space_old = panel_values::popup(params, WORKING_COLOR_SPACE_OLD);
    const auto& temperature = panel_values::at(params, TEMPERATURE).u.fs_d;
    const auto& tint = panel_values::at(params, TINT).u.fs_d;
    // The solver receives the current temperature and tint along with the valid range of each, all
    // read before either parameter is overwritten below.
    const auto offsets = white_balance_pick::solve(
        colour, *camera, white_balance_pick::working_gamut(cm, camera->gamut), static_cast<float>(temperature.value),
        static_cast<float>(tint.value), {temperature.valid_min, temperature.valid_max}, {tint.valid_min, tint.valid_max});
    // Without a solution both parameters keep their values and the event stays unflagged, so the
    // pick has no visible effect.
    if (!offsets) return;
    adobeui::params::write_float(params, TEMPERATURE, offsets->temperature);
    adobeui::params::write_float(params, TINT, offsets->tint);
    if (event) event->evt_out_flags |= handled_and_redraw;
}
