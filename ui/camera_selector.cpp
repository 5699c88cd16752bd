/*
 * Draws and runs a panel of two camera rows, source and target, with a bypass group in the target
 * row's place until a target is chosen. The parameters hold the choice: drawing looks up the
 * profile they name, and the camera dialog writes a new one back. A download button shows while a
 * chosen profile is not known to be installed, and a failed start of the utility leaves a message
 * beside the buttons until the next click. Draw also sets positions and notes whether a target is
 * chosen, and the event handlers rely on both.
 */
#include "ui/camera_selector.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ui/adobeui/parameters.h"
#include "ui/adobeui/text_fit.h"
#include "ui/parameter_positions.h"
#include "ui/windows/camera_chooser.h"

namespace {

constexpr const char* help_page = "/velmora-workflow#premiere-selecting-source-and-target-cameras";

constexpr DRAWBOT_ColorRGBA download_face{0.886f, 0.42f, 0.23f, 1};
constexpr DRAWBOT_ColorRGBA info_face{0.75f, 0.75f, 0.75f, 1};
constexpr float failure_line_height = 13;
constexpr float failure_margin = 8;    // kept free at the panel's right edge
constexpr float failure_descent = 4;   // below a failure line's baseline, kept inside the frame
constexpr float text_indent = 2;
constexpr float button_offset = 230;  // the rows' buttons from the frame's left edge, names permitting
constexpr float button_margin = 8;    // kept free right of a button moved out of the names' way
constexpr float button_width = 128;
constexpr float caption_amount = 0.6f;
constexpr float value_amount = 0.71f;

// A service that was not set throws with its name, which says more than the exception an empty
// std::function throws when called. The result refers to the service itself, so it must not
// outlive it.
template <typename F>
const F& required(const F& f, const char* what) {
    if (!f) throw std::logic_error(std::string("VelmoraCameraSelector has no ") + what);
    return f;
}

// Reads the float-slider member of the parameter, so it suits the camera parameters but not the
// check boxes.
double parameter_value(PF_ParamDef** params, int index) {
    if (params == nullptr || params[index] == nullptr)
        throw std::invalid_argument("Missing parameter " + std::to_string(index));
    return params[index]->u.fs_d.value;
}

// The identifier a parameter names, truncated toward zero; values no 32-bit
// signed identifier holds (negative ones included) name no camera.
std::uint32_t identifier(PF_ParamDef** params, int index) {
    const double v = parameter_value(params, index);
    // Written as a negation so that a value that is not a number gives 0 too. -0.5 passes and
    // truncates to 0, and 2147483647.9 gives 2147483647. The test must come before the cast, which
    // is undefined for values out of range.
    if (!(v > -1.0 && v < 2147483648.0)) return 0;
    return static_cast<std::uint32_t>(std::trunc(v));
}

// The identifier of the profile a camera parameter stands for in `list`
// (camera_profile: an unlisted identifier is the list's first profile).
std::uint32_t chosen_identifier(PF_ParamDef** params, int index, const std::vector<VelmoraCore::Profile>& list) {
    // Unlike identifier(), the result is the id of a profile in the list, so code that asks about
    // installation deals with the camera that is shown.
    return camera_profile(identifier(params, index), list).id;
}

// A check box holds 0 or 1: limited (0) stays 0; full (1) and a profile
// whose camera list names no range (2), which the render takes as full, are 1.
std::int32_t range_checkbox(std::int32_t profile_range) { return profile_range == 0 ? 0 : 1; }

}  // namespace

// ---------------------------------------------------------------- one row

CameraSelector::CameraSelector(int id_param, int range_param, const CameraSelectorServices* services)
    : id_param_(id_param), range_param_(range_param), services_(services) {
    // The constructor keeps the services pointer without using it, so the services may be filled
    // in later, but before the first draw or click. The handler below captures `this`, which ties
    // it to this row's address.
    make_caption_.set_text("Make:");
    model_caption_.set_text("Model:");
    profile_caption_.set_text("Profile:");
    button_.set_text("Choose your camera");
    // The parameter is read again after the dialog, so this works for a new choice and a cancelled
    // dialog alike. Recording whether the profile is on disk lets the panel's download button
    // follow at the next draw.
    button_.set_on_click_handler([this](PF_InData* in, PF_OutData*, PF_ParamDef** params, PF_LayerDef*,
                                        PF_EventExtra* event) {
        open_camera_dialog(in, params, event);
        const std::uint32_t id =
            chosen_identifier(params, id_param_, required(services_->profiles, "camera list")());
        const bool on_disk = required(services_->profile_in_filesystem, "install test")(static_cast<int>(id));
        required(services_->set_is_profile_installed, "install states")(id, on_disk);
    });
}

void CameraSelector::setup_ui(PF_EventExtra* event) {
    if (!event) return;
    const float L = static_cast<float>(event->effect_win.current_frame.left);
    // Each position builds on the one before, so the order of these calls matters.
    make_caption_.set_position(x_, y_);
    make_.set_position(x_ + 45, y_);
    model_caption_.set_position(x_, make_caption_.y() + 17);
    model_.set_position(x_ + 45, model_caption_.y());
    profile_caption_.set_position(x_, model_caption_.y() + 17);
    profile_.set_position(x_ + 45, profile_caption_.y());
    button_.set_size(button_width, 25);
    button_.set_corner_radius(1.0f);
    // Measured from the frame, not from the row, so that the buttons of both rows share a column.
    // The top lies 2 below y_, since the model line is at y_ + 17.
    button_.set_position(L + button_offset_, model_caption_.y() - 15);
    // The names end before the button; a longer one loses its middle, so
    // that the end that tells names apart shows.
    for (adobeui::label* value : {&make_, &model_, &profile_}) {
        // The button has to be placed first. With the row 2 in from the frame and the button at
        // 230, a name starts at 47 and has 183 less the gap.
        value->set_max_width(button_.x() - adobeui::text_gap - value->x());
        value->set_cut_in_middle(true);
    }
}

std::vector<std::string> CameraSelector::shown_names(PF_ParamDef** params) const {
    const VelmoraCore::Profile p =
        camera_profile(identifier(params, id_param_), required(services_->profiles, "camera list")());
    std::vector<std::string> names;
    // A width of 0 and no measure leave only the unit limit, so layout_rows measures the names as
    // they can be shown and not at a length that is cut anyway.
    for (const std::string* name : {&p.manufacturer, &p.model, &p.name})
        names.push_back(adobeui::fit_text_middle(*name, 0, {}, adobeui::label::capacity - 1));
    return names;
}

// Keeps the first error but goes on drawing, so one failed widget does not take the others with
// it.
PF_Err CameraSelector::draw(adobeui::panel_drawing& drawing, PF_InData* in_data, PF_OutData* out_data,
                            PF_ParamDef** params, PF_EventExtra* event) {
    setup_ui(event);
    PF_Err first = drawing.error();
    if (first == PF_Err_NONE) {
        // The band covers the frame's full width because the button moves with the names' width;
        // what was drawn at its former place is painted over.
        const PF_Rect& f = drawing.frame();
        const DRAWBOT_RectF32 band{static_cast<float>(f.left), y_, static_cast<float>(f.right - f.left), height_};
        first = drawing.suites()->surface_suiteP->PaintRect(drawing.surface(), &drawing.background(), &band);
    }

    const VelmoraCore::Profile p =
        camera_profile(identifier(params, id_param_), required(services_->profiles, "camera list")());
    make_.set_text(p.manufacturer);
    model_.set_text(p.model);
    profile_.set_text(p.name);
    const DRAWBOT_ColorRGBA caption = drawing.text_color(caption_amount);
    const DRAWBOT_ColorRGBA value = drawing.text_color(value_amount);
    for (adobeui::label* l : {&make_caption_, &model_caption_, &profile_caption_}) l->set_font_color(caption);
    for (adobeui::label* l : {&make_, &model_, &profile_}) l->set_font_color(value);
    for (adobeui::label* l : {&make_caption_, &make_, &model_caption_, &model_, &profile_caption_, &profile_})
        l->set_font_size(drawing.font_size());
    button_.set_font_color(drawing.background());
    button_.set_font_size(drawing.font_size());

    for (adobeui::icomponent* w : std::initializer_list<adobeui::icomponent*>{
             &make_caption_, &make_, &model_caption_, &model_, &profile_caption_, &profile_, &button_}) {
        // The button is last in the list, so it is drawn over the names.
        const PF_Err err = w->draw(in_data, out_data, drawing.suites(), drawing.surface(), drawing.supplier());
        if (first == PF_Err_NONE) first = err;
    }
    return first;
}

// Returns what the button answers, or false for a click outside the control area.
bool CameraSelector::click_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params,
                                 PF_LayerDef* output, PF_EventExtra* event) {
    if (!adobeui::in_control_area(event)) return false;
    return button_.click_event(in_data, out_data, params, output, event);
}

void CameraSelector::cursor_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params,
                                  PF_LayerDef* output, PF_EventExtra* event) {
    if (!adobeui::in_control_area(event)) return;
    button_.cursor_event(in_data, out_data, params, output, event);
}

// Serves the row's own button and, for the target row, the panel's bypass button, which is why it
// is a method of its own.
void CameraSelector::open_camera_dialog(PF_InData*, PF_ParamDef** params, PF_EventExtra* event) {
    const std::vector<VelmoraCore::Profile>& list = required(services_->profiles, "camera list")();
    const std::uint32_t current = identifier(params, id_param_);
    // This service is optional, unlike the others: without it the chooser in the program itself is
    // used. A dialog closed without a choice gives no value, and both parameters stay as they are.
    const std::optional<VelmoraCore::Profile> chosen =
        services_->choose_camera ? services_->choose_camera(current, list) : choose_camera(current, list);
    if (chosen) {
        adobeui::params::write_float(params, id_param_, static_cast<double>(chosen->id));
        // The range follows the camera, so that a range set for the previous one does not linger.
        adobeui::params::write_checkbox(params, range_param_, range_checkbox(chosen->data_range));
    }
    if (event) {
        // The mouse button is released while the dialog is open, so the host must not go on to
        // send drags for this click. This applies to a cancelled dialog as well.
        event->u.do_click.send_drag = 0;
        event->evt_out_flags |= PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;
    }
}

// ---------------------------------------------------------------- the panel

VelmoraCameraSelector::VelmoraCameraSelector()
    : source_row_(SOURCE_CAMERA, SOURCE_DATA_RANGE, &services_),
      target_row_(TARGET_CAMERA, TARGET_DATA_RANGE, &services_) {
    download_.set_text("Download profile(s)");
    download_.set_enabled(true);
    source_heading_.set_text("Source Camera Settings");
    target_heading_.set_text("Target Camera Settings");
    bypass_choose_.set_text("Choose your camera");
    // Stays off until draw finds a source camera.
    bypass_choose_.set_enabled(false);
    bypass_label_.set_text("or    Bypass conversion");
    help_.set_text("Why do I need this?");
    help_.set_text_aligment(kDRAWBOT_TextAlignment_Left);
    info_.set_text("i");
    info_.set_corner_radius(1.0f);

    download_.set_on_click_handler([this](PF_InData*, PF_OutData*, PF_ParamDef** params, PF_LayerDef*,
                                          PF_EventExtra* event) { download(params, event); });
    help_.set_on_click_handler([this](PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, PF_EventExtra*) {
        required(services_.open_help, "help pages")(help_page);
    });
    // Once a target is chosen, the next draw shows its row instead of this group. The check's
    // result is not needed here; it is called to bring the remembered install states up to date,
    // which decide whether the download button shows.
    bypass_choose_.set_on_click_handler([this](PF_InData* in, PF_OutData*, PF_ParamDef** params, PF_LayerDef*,
                                               PF_EventExtra* event) {
        target_row_.open_camera_dialog(in, params, event);
        check_profile_downloaded(params);
    });
}

std::uint32_t VelmoraCameraSelector::chosen_id(PF_ParamDef** params, int id_param) const {
    return chosen_identifier(params, id_param, required(services_.profiles, "camera list")());
}

// Draw calls this twice when the bypass group shows: once to place everything, and again after the
// help text has been measured.
void VelmoraCameraSelector::setup_ui(PF_EventExtra* event) {
    if (!event) return;
    const PF_Rect& f = event->effect_win.current_frame;
    const float L = static_cast<float>(f.left), T = static_cast<float>(f.top);
    // The texts stand in from the frame's left edge, which a letter's ink
    // may cross at its origin ("T"), as the colour settings and data range
    // panels' captions do.
    const float X = L + text_indent;
    // Everything below hangs on this line: with it at T + 20 the source row is at T + 45, and the
    // target heading 25 below that row's end. Keep the order, since each call reads the previous
    // position.
    source_heading_.set_position(X, T + 20);
    source_row_.set_position(X, source_heading_.y() + 25);
    target_heading_.set_position(X, source_row_.y() + source_row_.height() + 25);
    target_row_.set_position(X, target_heading_.y() + 25);

    bypass_choose_.set_size(128, 25);
    bypass_choose_.set_corner_radius(1.0f);
    // The group takes the target row's place; draw shows one or the other.
    bypass_choose_.set_position(target_row_.x() + 50, target_row_.y());
    bypass_label_.set_position(bypass_choose_.x() + bypass_choose_.width() + 10,
                               bypass_choose_.y() + 0.5f * bypass_choose_.height() + 2);
    // Grows with the measured text, so that a wider font does not reach past the area that answers
    // clicks.
    help_.set_size(std::max(110.0f, help_width_), 20);
    help_.set_position(bypass_label_.x() + 22, bypass_label_.y() + 2);
    info_.set_size(13, 13);
    info_.set_position(adobeui::right_of_text(help_.x() + 90, help_.x(), help_width_, adobeui::text_gap),
                       help_.y() + 4);
    download_.set_size(128, 25);
    download_.set_corner_radius(1.0f);
    // The top at T + 10 is what layout_failure starts from: 10 further down is the headings'
    // baseline.
    download_.set_position(L + 230, T + 20 - 10);
}

// Must run before the rows are drawn, since a row reads its offset when it places its button.
void VelmoraCameraSelector::layout_rows(adobeui::panel_drawing& drawing, PF_ParamDef** params) {
    // The rows' buttons stand in one column, at their place unless a name
    // needs more room, then right of the widest name, up to the frame's right
    // edge. A failed start keeps its column right of them.
    const PF_Rect& f = drawing.frame();
    float offset = button_offset;
    if (launch_failure_.empty()) {
        // The target's names count only while its row is shown; a hidden long name would push the
        // source button aside for nothing.
        std::vector<std::string> names = source_row_.shown_names(params);
        if (target_chosen_) {
            const std::vector<std::string> target = target_row_.shown_names(params);
            names.insert(names.end(), target.begin(), target.end());
        }
        const float size = drawing.font_size();
        // Measuring goes through the host, so the widest name is kept until a name or the font
        // size changes.
        if (names != measured_names_ || size != measured_size_) {
            widest_name_ = 0;
            for (const std::string& name : names) widest_name_ = std::max(widest_name_, drawing.text_width(name, size));
            measured_names_ = std::move(names);
            measured_size_ = size;
            // The list of names is not empty, so a cleared one cannot equal it and the next draw
            // measures again.
            if (!(widest_name_ > 0)) measured_names_.clear();  // unmeasured: try again next time
        }
        const float widest = widest_name_;
        const float names_x = source_row_.x() + 45 - static_cast<float>(f.left);
        const float most = static_cast<float>(f.right - f.left) - button_margin - button_width;
        // With names at 47 and a frame 600 wide, the button may go up to 464: a name 300 wide puts
        // it at 347 plus the gap, one 500 wide stops it at 464. The inner maximum matters in a
        // narrow frame: at 300 the limit would be 164, below the lower bound of 230, which
        // std::clamp does not allow.
        if (widest > 0) offset = std::clamp(std::ceil(names_x + widest + adobeui::text_gap), button_offset,
                                            std::max(button_offset, most));
    }
    source_row_.set_button_offset(offset);
    target_row_.set_button_offset(offset);
}

// Rebuilds the lines at each draw, so they follow the frame's size and the font. Without a failure
// the list is left empty and nothing is drawn.
void VelmoraCameraSelector::layout_failure(adobeui::panel_drawing& drawing, const PF_Rect& f) {
    failure_lines_.clear();
    if (launch_failure_.empty()) return;
    // The failure text wrapped in the column right of the download button
    // and the rows' buttons below it, which nothing else uses: the first
    // line on the headings' baseline, as many lines as the frame holds.
    const float x = download_.x() + download_.width() + 10;
    // The column starts 368 from the frame's left edge (230 + 128 + 10), so a frame 600 wide
    // leaves 224 for the text.
    const float width = static_cast<float>(f.right) - failure_margin - x;
    if (!(width > 0)) return;
    const float first = download_.y() + 10;
    const float room = static_cast<float>(f.bottom) - failure_descent - first;
    // The first line needs no full line height, just its baseline, hence the 1 added. In a frame
    // 150 high the room is 150 - 4 - 20 = 126, which gives 9 + 1 = 10 lines, the last at 137.
    // Negative room must be caught before the cast to an unsigned type.
    const std::size_t fit = room < 0 ? 0 : 1 + static_cast<std::size_t>(room / failure_line_height);
    const float size = drawing.font_size();
    const adobeui::text_measure measure = [&drawing, size](const std::string& s) { return drawing.text_width(s, size); };
    // More than the frame holds: the last line that fits ends in "…".
    const std::vector<std::string> lines =
        adobeui::wrap_text_lines(launch_failure_, width, measure, fit, adobeui::label::capacity - 1);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        adobeui::label& line = failure_lines_.emplace_back();
        line.set_text(lines[i]);
        line.set_position(x, first + failure_line_height * static_cast<float>(i));
        line.set_max_width(width);
    }
}

PF_Err VelmoraCameraSelector::draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef*,
                                   PF_EventExtra* event) {
    setup_ui(event);
    // An id of 0 or 1 counts as no camera chosen, here and for the target below.
    bypass_choose_.set_enabled(chosen_id(params, SOURCE_CAMERA) > 1);
    // Kept as a member so that clicks and cursor moves go to the group that was last drawn, even
    // if the parameter has changed since.
    target_chosen_ = chosen_id(params, TARGET_CAMERA) > 1;

    adobeui::panel_drawing drawing(in_data, out_data, event);
    const DRAWBOT_ColorRGBA caption = drawing.text_color(caption_amount);
    const float size = drawing.font_size();
    for (adobeui::label* h : {&source_heading_, &target_heading_}) {
        h->set_font_color(caption);
        h->set_font_size(size);
        drawing.draw(*h, in_data, out_data);
    }
    layout_rows(drawing, params);
    source_row_.draw(drawing, in_data, out_data, params, event);
    if (target_chosen_) {
        target_row_.draw(drawing, in_data, out_data, params, event);
    } else {
        // Measured at the size it is drawn in, two below the panel's. The width feeds the help
        // button's size and the place of the info mark, so setup_ui has to run again before they
        // are drawn.
        help_width_ = drawing.text_width(help_.text_label().text(), size - 2);
        setup_ui(event);
        help_.set_font_size(size - 2);
        help_.set_font_color(caption);
        help_.set_color(drawing.background());
        info_.set_font_size(size);
        info_.set_font_color(drawing.background());
        info_.set_color(info_face);
        bypass_label_.set_font_color(caption);
        bypass_label_.set_font_size(size);
        bypass_choose_.set_font_size(size);
        bypass_choose_.set_font_color(drawing.background());
        drawing.draw(bypass_choose_, in_data, out_data);
        drawing.draw(bypass_label_, in_data, out_data);
        drawing.draw(help_, in_data, out_data);
        drawing.draw(info_, in_data, out_data);
    }
    // The button is tested for again here and in both event handlers, so that one that is not
    // shown does not react.
    if (download_offered(params)) {
        download_.set_color(download_face);
        download_.set_font_color(drawing.background());
        download_.set_font_size(size);
        drawing.draw(download_, in_data, out_data);
    }
    // Comes after layout_rows, which puts the rows' buttons back at their usual offset while a
    // failure is shown and so keeps this column free.
    layout_failure(drawing, drawing.frame());
    for (adobeui::label& line : failure_lines_) {
        line.set_font_color(download_face);
        line.set_font_size(size);
        drawing.draw(line, in_data, out_data);
    }
    return PF_Err_NONE;
}

// Asks the remembered install states rather than the disk, as it runs at each draw, click and
// cursor move. One missing profile is enough.
bool VelmoraCameraSelector::download_offered(PF_ParamDef** params) const {
    const auto& installed = required(services_.is_profile_installed, "install states");
    return !installed(chosen_id(params, SOURCE_CAMERA)) || !installed(chosen_id(params, TARGET_CAMERA));
}

PF_Err VelmoraCameraSelector::click_event(PF_InData* in, PF_OutData* out, PF_ParamDef** params, PF_LayerDef* output,
                                          PF_EventExtra* event) {
    if (!adobeui::in_control_area(event)) return PF_Err_NONE;
    // The old message goes before the click is passed on, so a download that fails in this same
    // click can leave a new one.
    if (!launch_failure_.empty()) {
        // A failed start is shown until the next click.
        launch_failure_.clear();
        failure_lines_.clear();
        if (event) event->evt_out_flags |= PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;
    }
    source_row_.click_event(in, out, params, output, event);
    if (target_chosen_) target_row_.click_event(in, out, params, output, event);
    // Tested after the rows have had the click, so a camera chosen a moment ago is the one that
    // counts.
    if (download_offered(params)) download_.click_event(in, out, params, output, event);
    if (!target_chosen_) {
        bypass_choose_.click_event(in, out, params, output, event);
        help_.click_event(in, out, params, output, event);
    }
    return PF_Err_NONE;
}

PF_Err VelmoraCameraSelector::cursor_event(PF_InData* in, PF_OutData* out, PF_ParamDef** params,
                                           PF_LayerDef* output, PF_EventExtra* event) {
    if (!adobeui::in_control_area(event)) return PF_Err_NONE;
    // The same choice of widgets as in click_event, so the cursor changes just where a click would
    // act. Keep the two in step.
    source_row_.cursor_event(in, out, params, output, event);
    if (target_chosen_) target_row_.cursor_event(in, out, params, output, event);
    if (download_offered(params)) download_.cursor_event(in, out, params, output, event);
    if (!target_chosen_) {
        bypass_choose_.cursor_event(in, out, params, output, event);
        help_.cursor_event(in, out, params, output, event);
    }
    return PF_Err_NONE;
}

bool VelmoraCameraSelector::check_profile_downloaded(PF_ParamDef** params) {
    const std::uint32_t s = chosen_id(params, SOURCE_CAMERA), t = chosen_id(params, TARGET_CAMERA);
    const auto& installed = required(services_.is_profile_installed, "install states");
    // Profiles already known to be installed cost no look at the disk.
    if (installed(s) && installed(t)) return true;
    const auto& on_disk = required(services_.profile_in_filesystem, "install test");
    const auto& remember = required(services_.set_is_profile_installed, "install states");
    // Both profiles are tested and recorded before the results are combined; with a direct && a
    // missing source would leave the target's state out of date.
    const bool source = on_disk(static_cast<int>(s));
    remember(s, source);
    const bool target = on_disk(static_cast<int>(t));
    remember(t, target);
    return source && target;
}

void VelmoraCameraSelector::download(PF_ParamDef** params, PF_EventExtra* event) {
    // Set before the early return, since the panel needs a redraw in that case too: the button
    // disappears once both profiles are found.
    if (event) event->evt_out_flags |= PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;
    if (check_profile_downloaded(params)) return;
    const std::uint32_t s = chosen_id(params, SOURCE_CAMERA), t = chosen_id(params, TARGET_CAMERA);
    const auto& installed = required(services_.is_profile_installed, "install states");
    // A 0 stands for a profile that needs no download. With source 5 installed and target 7
    // missing, the launcher gets 0 and 7. The states are fresh from the check above.
    const std::optional<std::string> failure = required(services_.launch_downloader, "utility launch")(
        installed(s) ? 0 : static_cast<int>(s), installed(t) ? 0 : static_cast<int>(t));
    // The text is kept as a member, and layout_failure wraps it at the next draw.
    if (failure) launch_failure_ = *failure;
}
