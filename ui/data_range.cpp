#include "ui/data_range.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "ui/adobeui/parameters.h"
#include "ui/panel_values.h"
#include "ui/parameter_positions.h"

namespace {
constexpr const char* help_page = "/velmora-workflow#premiere-selecting-source-and-target-cameras";
}

DataRange::DataRange()
    : source_(SOURCE_DATA_RANGE), target_(TARGET_DATA_RANGE), open_help_(panel_hooks::browser_help()) {
    source_caption_.set_text("Source Camera");
    target_caption_.set_text("Target Camera");
    for (auto* l : {&source_limited_, &target_limited_}) l->set_text("Limited");
    for (auto* l : {&source_full_, &target_full_}) l->set_text("Full");
    help_.set_text("Data range");
    help_.set_text_aligment(kDRAWBOT_TextAlignment_Left);
    help_.set_on_click_handler([this](PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, PF_EventExtra*) {
        if (open_help_) open_help_(help_page);
    });
    info_.set_text("i");
    info_.set_corner_radius(1);
}

std::int32_t DataRange::range_checkbox(std::int32_t profile_range) noexcept { return profile_range == 0 ? 0 : 1; }

void DataRange::reset(PF_ParamDef** params) {
    if (!range_of_) throw std::logic_error("DataRange has no profile look-up");
    auto range_of_camera = [&](std::int32_t camera_index) -> std::int32_t {
        const double id = panel_values::number(params, camera_index);
        if (!(id > 1)) return 0;  // no camera; also NaN
        return range_of_(id < 2147483647.0 ? static_cast<int>(id) : 2147483647);
    };
    const std::int32_t source = range_of_camera(SOURCE_CAMERA);
    const std::int32_t target = range_of_camera(TARGET_CAMERA);
    adobeui::params::write_checkbox(params, SOURCE_DATA_RANGE, range_checkbox(source));
    adobeui::params::write_checkbox(params, TARGET_DATA_RANGE, range_checkbox(target));
}

void DataRange::setup_ui(PF_EventExtra* event) {
    if (!event) return;
    const PF_Rect& f = event->effect_win.current_frame;
    const float L = static_cast<float>(f.left), T = static_cast<float>(f.top);
    source_caption_.set_position(L + 2, T + 15);
    target_caption_.set_position(L + 2, source_caption_.y() + 25);
    struct Row {
        adobeui::label& caption;
        adobeui::toggle_switch& sw;
        adobeui::label& limited;
        adobeui::label& full;
    };
    for (Row r : {Row{source_caption_, source_, source_limited_, source_full_},
                  Row{target_caption_, target_, target_limited_, target_full_}}) {
        const float cx = r.caption.x(), cy = r.caption.y();
        r.sw.set_color({0.15f, 0.64f, 0.6f, 1});
        r.sw.set_size(40, 20);
        r.sw.set_position(cx + 210, cy - 13);
        r.sw.set_clickbox(cx + 160, r.sw.y(), 130, 20);
        r.limited.set_position(r.sw.x() - 50, cy);
        r.full.set_position(r.sw.x() + 50, cy);
    }
    help_.set_size(std::max(90.0f, help_width_), 20);
    help_.set_position(L + 2, target_caption_.y() + 20);
    info_.set_size(13, 13);
    info_.set_position(adobeui::right_of_text(help_.x() + 60, help_.x(), help_width_, adobeui::text_gap),
                       help_.y() + 4);
}

PF_Err DataRange::draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef*,
                       PF_EventExtra* event) {
    setup_ui(event);
    source_.set_checked(panel_values::checkbox(params, SOURCE_DATA_RANGE) > 0);
    target_.set_checked(panel_values::checkbox(params, TARGET_DATA_RANGE) > 0);
    adobeui::panel_drawing drawing(in_data, out_data, event);
    help_width_ = drawing.text_width(help_.text_label().text(), drawing.font_size());
    setup_ui(event);
    const DRAWBOT_ColorRGBA text = drawing.text_color(0.6f);
    for (auto* l : {&source_caption_, &target_caption_, &source_limited_, &target_limited_, &source_full_,
                    &target_full_}) {
        l->set_font_size(drawing.font_size());
        l->set_font_color(text);
    }
    help_.set_font_size(drawing.font_size());
    help_.set_font_color(text);
    help_.set_color(drawing.background());
    info_.set_font_size(drawing.font_size());
    info_.set_color({0.75f, 0.75f, 0.75f, 1});
    info_.set_font_color(drawing.background());
    drawing.draw(source_caption_, in_data, out_data);
    drawing.draw(source_limited_, in_data, out_data);
    drawing.draw(source_full_, in_data, out_data);
    drawing.draw(source_, in_data, out_data);
    drawing.draw(target_caption_, in_data, out_data);
    drawing.draw(target_limited_, in_data, out_data);
    drawing.draw(target_full_, in_data, out_data);
    drawing.draw(target_, in_data, out_data);
    drawing.draw(help_, in_data, out_data);
    drawing.draw(info_, in_data, out_data);
    return drawing.error();
}

PF_Err DataRange::click_event(PF_InData* in, PF_OutData* out, PF_ParamDef** params, PF_LayerDef* output,
                              PF_EventExtra* event) {
    if (!adobeui::in_control_area(event)) return PF_Err_NONE;
    source_.click_event(in, out, params, output, event);
    target_.click_event(in, out, params, output, event);
    help_.click_event(in, out, params, output, event);
    return PF_Err_NONE;
}

PF_Err DataRange::cursor_event(PF_InData* in, PF_OutData* out, PF_ParamDef** params, PF_LayerDef* output,
                               PF_EventExtra* event) {
    if (!adobeui::in_control_area(event)) return PF_Err_NONE;
    source_.cursor_event(in, out, params, output, event);
    target_.cursor_event(in, out, params, output, event);
    help_.cursor_event(in, out, params, output, event);
    return PF_Err_NONE;
}
