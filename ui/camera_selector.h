#pragma once

// Camera selection panel ("Step 1: Sensor Match"), drawn in custom-interface
// parameter 187: the source and the target camera, each a row with its make,
// model and profile and a "Choose your camera" button that opens the camera
// chooser; with no target camera, a bypass choice and a help link in the
// target's place; and a "Download profile(s)" button while a chosen profile
// is not installed. When the utility cannot be started, its failure text
// (with the support address) is shown beside that button until the next
// click, wrapped in the column right of the buttons.
//
// The panel keeps no copy of the choice: every event reads the identifiers
// in parameters 7 (source) and 9 (target). A chooser's OK writes the chosen
// profile's identifier and data range into 7 and 8, or 9 and 10; Cancel
// writes nothing. An identifier the camera list does not hold stands for the
// list's first profile, as in the render: it is shown, chosen from and
// downloaded as that profile. 0 and 1 are no camera.
//
// What the panel needs of the plug-in (the camera list, install states, the
// utility launch, the help pages) is handed in as callables by its owner.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/profile.h"
#include "platform/host_sdk/effect.h"
#include "ui/adobeui/buttons.h"
#include "ui/adobeui/label.h"
#include "ui/adobeui/panel.h"

struct CameraSelectorServices {
    // The camera list in list order.
    std::function<const std::vector<VelmoraCore::Profile>&()> profiles;
    // The remembered install state (true for 0 and 1), a fresh look on
    // disk, and remembering a state.
    std::function<bool(unsigned id)> is_profile_installed;
    std::function<bool(int id)> profile_in_filesystem;
    std::function<void(unsigned id, bool installed)> set_is_profile_installed;
    // Starts the utility application for the missing profiles (0: nothing
    // for that camera); does nothing while a run is under way. Answers the
    // failure text when the utility could not be started.
    std::function<std::optional<std::string>(int source_id, int target_id)> launch_downloader;
    // Opens a page of the help site: path and fragment.
    std::function<void(const std::string& page)> open_help;
    // Runs the camera chooser opened on `current_id`: the chosen profile
    // after OK, nothing after Cancel. The panel uses the camera-chooser
    // dialog when this is empty.
    std::function<std::optional<VelmoraCore::Profile>(std::uint32_t current_id,
                                                      const std::vector<VelmoraCore::Profile>& list)>
        choose_camera;
};

// One camera row: make, model and profile of the row's camera and the button
// that opens the chooser for it.
class CameraSelector {
public:
    // `id_param` and `range_param`: the row's identifier and data-range
    // parameters (7 and 8, or 9 and 10). `services` stays the owner's.
    CameraSelector(int id_param, int range_param, const CameraSelectorServices* services);
    CameraSelector(const CameraSelector&) = delete;
    CameraSelector& operator=(const CameraSelector&) = delete;

    float x() const { return x_; }
    float y() const { return y_; }
    float width() const { return width_; }
    float height() const { return height_; }
    void set_position(float x, float y) {
        x_ = x;
        y_ = y;
    }
    int id_param() const { return id_param_; }
    // Where the row's button stands, from the frame's left edge: the names
    // end before it.
    void set_button_offset(float offset) { button_offset_ = offset; }
    // The row's make, model and profile names as their labels show them
    // with no width limit.
    std::vector<std::string> shown_names(PF_ParamDef** params) const;

    void setup_ui(PF_EventExtra* event);
    // Paints the row's band and draws it; returns the first Drawbot error.
    PF_Err draw(adobeui::panel_drawing& drawing, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params,
                PF_EventExtra* event);
    // The row's button, in the control area only; true when it was hit.
    bool click_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                     PF_EventExtra* event);
    void cursor_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                      PF_EventExtra* event);

    // Runs the chooser for this row; after OK writes the chosen identifier
    // and data range (each marked changed); after Cancel writes nothing.
    // Stops drags and asks for a redraw in either case.
    void open_camera_dialog(PF_InData* in_data, PF_ParamDef** params, PF_EventExtra* event);

    const adobeui::push_button& button() const { return button_; }
    const adobeui::label& make_value() const { return make_; }
    const adobeui::label& model_value() const { return model_; }
    const adobeui::label& profile_value() const { return profile_; }

private:
    int id_param_;
    int range_param_;
    float x_ = 0, y_ = 0, width_ = 800, height_ = 45;
    float button_offset_ = 230;
    adobeui::label make_caption_, make_, model_caption_, model_, profile_caption_, profile_;
    adobeui::push_button button_;
    const CameraSelectorServices* services_;
};

class VelmoraCameraSelector : public adobeui::panel {
public:
    VelmoraCameraSelector();
    VelmoraCameraSelector(const VelmoraCameraSelector&) = delete;
    VelmoraCameraSelector& operator=(const VelmoraCameraSelector&) = delete;

    // Installed by the owner before the first event; events throw
    // std::logic_error naming what is missing.
    void set_services(CameraSelectorServices services) { services_ = std::move(services); }

    void setup_ui(PF_EventExtra* event);

    // Event handlers with the host's five records; each returns an error code.
    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                PF_EventExtra* event) override;
    PF_Err click_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                       PF_EventExtra* event) override;
    PF_Err cursor_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                        PF_EventExtra* event) override;

    // True when both chosen profiles are installed; when either is not marked
    // installed, looks on disk for both (source first) and remembers what it
    // finds.
    bool check_profile_downloaded(PF_ParamDef** params);

    // The identifier of the profile a camera parameter stands for: its value
    // truncated toward zero (a value no 32-bit identifier holds is no camera,
    // 0), then looked up in the camera list (camera_profile).
    std::uint32_t chosen_id(PF_ParamDef** params, int id_param) const;

    // What the last download click could not start, shown beside the
    // download button until the next click; empty when nothing failed.
    const std::string& launch_failure() const { return launch_failure_; }

    bool target_chosen() const { return target_chosen_; }
    const adobeui::push_button& download_button() const { return download_; }
    const adobeui::push_button& bypass_button() const { return bypass_choose_; }
    const adobeui::push_button& help_button() const { return help_; }
    const CameraSelector& source_row() const { return source_row_; }
    const CameraSelector& target_row() const { return target_row_; }

private:
    const CameraSelectorServices& services(const char* what, bool present) const;
    bool download_offered(PF_ParamDef** params) const;
    // The rows' buttons' column, clear of the names drawn now.
    void layout_rows(adobeui::panel_drawing& drawing, PF_ParamDef** params);
    // The failure lines for the frame `f`, wrapped in their column.
    void layout_failure(adobeui::panel_drawing& drawing, const PF_Rect& f);
    void download(PF_ParamDef** params, PF_EventExtra* event);

    CameraSelectorServices services_;
    adobeui::push_button download_;
    adobeui::label source_heading_;
    adobeui::label target_heading_;
    CameraSelector source_row_;
    CameraSelector target_row_;
    adobeui::push_button bypass_choose_;
    adobeui::label bypass_label_;
    adobeui::push_button help_;
    adobeui::push_button info_;
    float help_width_ = 0;  // the help text's measured width in the last draw (0: unmeasured)
    bool target_chosen_ = false;
    std::string launch_failure_;
    std::vector<adobeui::label> failure_lines_;  // launch_failure_ wrapped, one label a line (each draw)
    // The names the rows' buttons were last placed for, their font size and
    // the widest one's width: measured again only when they change.
    std::vector<std::string> measured_names_;
    float measured_size_ = 0, widest_name_ = 0;
};
