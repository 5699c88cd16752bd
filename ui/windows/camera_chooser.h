#pragma once

// The camera chooser: a modal dialog in which the user picks one camera
// profile by manufacturer, model and profile name. Its window comes from the
// window description "CameraSelectWindow" of the plug-in's bundle.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/profile.h"
#include "platform/windows/windows.h"
#include "ui/windows/black_widgets.h"

class VelmoraController : public platform::windows::description_owner {
public:
    VelmoraController() = default;
    VelmoraController(const VelmoraController&) = delete;
    VelmoraController& operator=(const VelmoraController&) = delete;
    ~VelmoraController() override;

    // The controller of the latest initialize_dialog; null before the first.
    static VelmoraController* velmora_controller();

    // Makes this the shared controller, loads the window and fills the
    // pop-ups for `current` (a profile the list does not hold by identifier
    // stands for the one camera_profile gives). Returns this, or null when the window
    // description cannot be loaded (the failure is logged).
    VelmoraController* init(const VelmoraCore::Profile* current, const std::vector<VelmoraCore::Profile>* list);

    // Runs the modal session; 1 after OK, 0 after Cancel or closing the
    // window any other way. Throws what the session throws (a script that
    // runs out of events).
    long show_window();

    void set_current_profile();
    // Refill the model and profile pop-ups for a manufacturer, and the
    // profile pop-up for a manufacturer and model. Throw std::runtime_error
    // "Invalid camera model name." / "Invalid camera profile name." when no
    // profile matches.
    void populate_mopdels(const std::string& manufacturer);
    void populate_profiles(const std::string& manufacturer, const std::string& model);

    // Actions of the pop-ups and buttons.
    void manufacturer_changed(platform::windows::control& sender);
    void model_changed(platform::windows::control& sender);
    void profile_changed(platform::windows::control& sender);
    void ok_pressed(platform::windows::control& sender);
    void cancel_pressed(platform::windows::control& sender);

    VelmoraCore::Profile selected_profile() const { return selected_profile_; }
    const std::vector<VelmoraCore::Profile>& profiles() const { return profiles_; }

    // description_owner
    bool connect_outlet(std::string_view outlet, platform::windows::window& w, platform::windows::view* v) override;
    platform::windows::control::action_type action_for(std::string_view selector) override;
    void awake_from_nib() override;

    // Outlets, connected by the window description.
    platform::windows::window* window = nullptr;
    platform::windows::popup_button* manufacturer_popup = nullptr;
    platform::windows::popup_button* model_popup = nullptr;
    platform::windows::popup_button* profile_popup = nullptr;
    SmallBlackButtonSB* ok_button = nullptr;
    SmallBlackButtonSB* cancel_button = nullptr;

private:
    VelmoraCore::Profile selected_profile_;
    std::vector<VelmoraCore::Profile> profiles_;
    std::unique_ptr<platform::windows::window> window_holder_;
};

// The window descriptions of the plug-in's bundle ("CameraSelectWindow").
platform::windows::description_bundle& velmora_bundle();

// A new controller, made the shared one and initialised with `current` and
// `list`; the previous controller and its window are released. Throws
// std::runtime_error "Failed to load camera dialog nib" when the window
// description cannot be loaded.
VelmoraController* initialize_dialog(const VelmoraCore::Profile& current, const std::vector<VelmoraCore::Profile>& list);

// Runs the shared controller's dialog: 1 after OK, 0 after Cancel (0 too
// when there is no shared controller).
long show_window();

// The profile a camera identifier stands for in `list`, by the look-up the
// render uses: the first profile with that identifier; for an identifier the
// list does not hold, the list's first profile. Identifiers 0 and 1 are no
// camera: when the list has no entry for them, its entry for the other one,
// else an empty profile (identifier 0). An empty list gives an empty profile.
VelmoraCore::Profile camera_profile(std::uint32_t id, const std::vector<VelmoraCore::Profile>& list);

// One whole choice for a camera row: the dialog opened on the profile of
// `current_id` (camera_profile) and run; the chosen profile after OK,
// nothing after Cancel, so that a cancelled choice writes nothing.
std::optional<VelmoraCore::Profile> choose_camera(std::uint32_t current_id, const std::vector<VelmoraCore::Profile>& list);
