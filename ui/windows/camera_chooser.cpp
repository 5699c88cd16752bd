/*
 * Lets the user pick one camera profile from a list through three dependent pop-ups in a modal
 * window. choose_camera makes a controller, init loads the window and fills the pop-ups, and the
 * session runs until a button or the closing of the window stops it. The pop-up actions rewrite
 * selected_profile_ at once, so the session's code, not the stored profile, tells whether a choice
 * counts. Widgets and handlers are tied by name: the window description, connect_outlet and
 * action_for have to agree on the same strings.
 */
#include "ui/windows/camera_chooser.h"

#include <algorithm>
#include <stdexcept>

#include "logging/debug_log.h"

namespace pw = platform::windows;

namespace {

// Not an owner: init sets it, and the destructor clears it when it still points to the dying
// controller.
VelmoraController* shared_controller = nullptr;
std::unique_ptr<VelmoraController> made_controller;  // the one initialize_dialog made

// Consecutive repeats dropped; nothing sorted.
std::vector<std::string> without_repeats(const std::vector<std::string>& list) {
    // Compares with the last title kept, so X, X, Y, X gives X, Y, X. A list that does not keep
    // equal titles together therefore yields a title more than once.
    std::vector<std::string> out;
    for (const auto& s : list)
        if (out.empty() || out.back() != s) out.push_back(s);
    return out;
}

bool holds_id(const std::vector<VelmoraCore::Profile>& list, std::uint32_t id) {
    return std::any_of(list.begin(), list.end(), [id](const VelmoraCore::Profile& p) { return p.id == id; });
}

}  // namespace

VelmoraController::~VelmoraController() {
    // The test matters when another controller has since become the shared one: destroying the
    // older one must not clear its pointer.
    if (shared_controller == this) shared_controller = nullptr;
}

VelmoraController* VelmoraController::velmora_controller() { return shared_controller; }

VelmoraController* VelmoraController::init(const VelmoraCore::Profile* current,
                                           const std::vector<VelmoraCore::Profile>* list) {
    // Set before the load, so a controller whose window fails to load is still the shared one; its
    // show_window then returns 0. Neither argument is tested for null below.
    shared_controller = this;
    window_holder_ = velmora_bundle().load("CameraSelectWindow", *this);
    if (!window_holder_) {
        // No outlet set during a failed load may stay behind, since the fields do not own what
        // they point to.
        window = nullptr;
        manufacturer_popup = model_popup = profile_popup = nullptr;
        ok_button = cancel_button = nullptr;
        LOG_MESSAGE(ERR, VelmoraController, "Failed to load CameraSelectWindow nib!");
        return nullptr;
    }
    // A caller may pass the controller's own list, got from profiles(); there is nothing to copy
    // then.
    if (list != &profiles_) profiles_ = *list;
    manufacturer_popup->remove_all_items();
    model_popup->remove_all_items();
    profile_popup->remove_all_items();
    // An identifier the list does not hold would be handed back unchanged on
    // OK; it stands for the profile the render takes for it instead.
    selected_profile_ = holds_id(profiles_, current->id) ? *current : camera_profile(current->id, profiles_);

    // One pass narrows step by step. With (X, A, n1), (X, A, n2), (X, B, n1), (Y, C, n1) and the
    // third selected, the pop-ups get X and Y, then A and B, then n1 alone.
    std::vector<std::string> manufacturers, models, names;
    for (const auto& p : profiles_) {
        manufacturers.push_back(p.manufacturer);
        if (p.manufacturer == selected_profile_.manufacturer) {
            models.push_back(p.model);
            if (p.model == selected_profile_.model) names.push_back(p.name);
        }
    }
    manufacturer_popup->add_items(without_repeats(manufacturers));
    model_popup->add_items(without_repeats(models));
    profile_popup->add_items(without_repeats(names));
    // Selection goes by title, so it has to follow the filling of the pop-ups.
    manufacturer_popup->select_item_with_title(selected_profile_.manufacturer);
    model_popup->select_item_with_title(selected_profile_.model);
    profile_popup->select_item_with_title(selected_profile_.name);
    return this;
}

void VelmoraController::awake_from_nib() {
    if (window) window->background_color = pw::color::white(0.113f, 1.0f);
    if (cancel_button) cancel_button->inverted = true;
}

long VelmoraController::show_window() {
    if (!window) return 0;
    window->center();
    window->make_key_and_order_front();
    long response;
    // A session that throws must not leave the window on screen; it is hidden and the exception
    // passed on.
    try {
        response = pw::run_modal_for_window(*window);
    } catch (...) {
        window->order_out();
        throw;
    }
    window->order_out();
    // Any code other than 1 counts as Cancel.
    return response == 1 ? 1 : 0;
}

// Turns the three shown titles back into a profile. Entries that share all three titles cannot be
// told apart: the first in list order wins. With no match the earlier selection stays.
void VelmoraController::set_current_profile() {
    const std::string m = manufacturer_popup->title_of_selected_item();
    const std::string d = model_popup->title_of_selected_item();
    const std::string n = profile_popup->title_of_selected_item();
    for (const auto& p : profiles_)
        if (p.manufacturer == m && p.model == d && p.name == n) {
            selected_profile_ = p;
            return;
        }
}

// Selects the manufacturer's first profile in list order and refills both lower pop-ups. That
// profile supplies the first model and the first name added, so selected_profile_ agrees with the
// top entries. The pop-ups are emptied first, so they stay empty when this throws.
void VelmoraController::populate_mopdels(const std::string& manufacturer) {
    model_popup->remove_all_items();
    profile_popup->remove_all_items();
    std::vector<std::string> models;
    for (const auto& p : profiles_)
        if (p.manufacturer == manufacturer) {
            // An empty list of models marks the first match; later matches leave the selection
            // alone.
            if (models.empty()) selected_profile_ = p;
            models.push_back(p.model);
        }
    models = without_repeats(models);
    if (models.empty()) throw std::runtime_error("Invalid camera model name.");
    model_popup->add_items(models);
    std::vector<std::string> names;
    // Names come from the first model only, the one selected_profile_ belongs to.
    for (const auto& p : profiles_)
        if (p.manufacturer == manufacturer && p.model == models.front()) names.push_back(p.name);
    names = without_repeats(names);
    if (names.empty()) throw std::runtime_error("Invalid camera profile name.");
    profile_popup->add_items(names);
}

// Does for the profile pop-up what populate_mopdels does for both: the first match becomes the
// selection, and the model pop-up is left as it is.
void VelmoraController::populate_profiles(const std::string& manufacturer, const std::string& model) {
    profile_popup->remove_all_items();
    std::vector<std::string> names;
    for (const auto& p : profiles_)
        if (p.manufacturer == manufacturer && p.model == model) {
            if (names.empty()) selected_profile_ = p;
            names.push_back(p.name);
        }
    names = without_repeats(names);
    if (names.empty()) throw std::runtime_error("Invalid camera profile name.");
    profile_popup->add_items(names);
}

// A new manufacturer also resets model and profile, so the selection is complete even if the user
// touches nothing else before OK.
void VelmoraController::manufacturer_changed(pw::control&) {
    populate_mopdels(manufacturer_popup->title_of_selected_item());
}

void VelmoraController::model_changed(pw::control&) {
    populate_profiles(manufacturer_popup->title_of_selected_item(), model_popup->title_of_selected_item());
}

void VelmoraController::profile_changed(pw::control&) { set_current_profile(); }

// Only ends the session; the choice is already in selected_profile_, kept up to date by the pop-up
// actions.
void VelmoraController::ok_pressed(pw::control&) { pw::stop_modal_with_code(1); }

void VelmoraController::cancel_pressed(pw::control&) { pw::stop_modal_with_code(0); }

bool VelmoraController::connect_outlet(std::string_view outlet, pw::window& w, pw::view* v) {
    if (outlet == "window") {
        window = &w;
        // Closing the window other than by OK or Cancel ends the session as
        // Cancel; the window would otherwise vanish with its session running.
        w.will_close = [](pw::window& closed) {
            // The test keeps a close outside this window's own session from stopping some other
            // window's session.
            if (pw::modal_window() == &closed) pw::stop_modal_with_code(0);
        };
        return true;
    }
    // A missing view or one of another class makes the cast null; the outlet is then null and the
    // connection reported as failed.
    const auto popup = [&](pw::popup_button*& field) {
        field = dynamic_cast<BlackPopupSB*>(v);
        return field != nullptr;
    };
    const auto button = [&](SmallBlackButtonSB*& field) {
        field = dynamic_cast<SmallBlackButtonSB*>(v);
        return field != nullptr;
    };
    if (outlet == "manufacturer_popup") return popup(manufacturer_popup);
    if (outlet == "model_popup") return popup(model_popup);
    if (outlet == "profile_popup") return popup(profile_popup);
    if (outlet == "ok_button") return button(ok_button);
    if (outlet == "cancel_button") return button(cancel_button);
    return false;
}

pw::control::action_type VelmoraController::action_for(std::string_view selector) {
    using member = void (VelmoraController::*)(pw::control&);
    // Member pointers carry no object, so one table serves all controllers; the returned action
    // adds `this`. An action must therefore not be called after its controller is gone.
    static const std::pair<std::string_view, member> table[] = {
        {"manufacturer_changed:", &VelmoraController::manufacturer_changed},
        {"model_changed:", &VelmoraController::model_changed},
        {"profile_changed:", &VelmoraController::profile_changed},
        {"ok_pressed:", &VelmoraController::ok_pressed},
        {"cancel_pressed:", &VelmoraController::cancel_pressed},
    };
    for (const auto& [name, fn] : table)
        if (name == selector) return [this, fn](pw::control& sender) { (this->*fn)(sender); };
    // An unknown selector gives an empty action.
    return {};
}

// ---- the window description ---------------------------------------------------

namespace {

// Builds the window unconnected; outlets and actions are attached by name from the bundle's
// tables. The pop-ups and the OK button share the right edge at 436 (136 + 300 and 340 + 96),
// which leaves 24 on both sides of the 460 wide window.
std::unique_ptr<pw::window> build_camera_select_window() {
    auto w = std::make_unique<pw::window>(pw::rect{0, 0, 460, 214}, pw::style_titled | pw::style_closable);
    w->set_title("Choose your camera");
    pw::view& content = w->content_view();
    const pw::font text_font{"DejaVu Sans", 13, false};

    auto heading = std::make_unique<pw::text_field>(pw::rect{24, 16, 412, 20});
    heading->set_string_value("Choose your camera");
    heading->set_font({"DejaVu Sans", 14, true});
    heading->text_color = pw::color::from_rgb(0xC5C5C5);
    content.add(std::move(heading));

    const char* labels[] = {"Manufacturer", "Model", "Profile"};
    // These identifiers are repeated in velmora_bundle's tables and must match them.
    const char* ids[] = {"manufacturer_popup", "model_popup", "profile_popup"};
    for (int i = 0; i < 3; ++i) {
        // Rows start at 50, 90 and 130; the label sits 5 lower than its 26 high pop-up.
        const double y = 50 + 40.0 * i;
        auto label = std::make_unique<pw::text_field>(pw::rect{24, y + 5, 110, 20});
        label->set_string_value(labels[i]);
        label->set_font(text_font);
        label->text_color = pw::color::from_rgb(0xB2B2B2);
        content.add(std::move(label));
        auto popup = std::make_unique<BlackPopupSB>(pw::rect{136, y, 300, 26});
        popup->set_identifier(ids[i]);
        popup->set_font(text_font);
        // BlackPopupSB::black_cell returns null unless the cell is of this class.
        popup->set_cell(std::make_unique<BlackPopupButtonCellSB>());
        content.add(std::move(popup));
    }
    auto cancel = std::make_unique<SmallBlackButtonSB>(pw::rect{236, 172, 96, 28});
    cancel->set_identifier("cancel_button");
    cancel->set_title("Cancel");
    cancel->set_font(text_font);
    cancel->set_key_equivalent("escape");
    content.add(std::move(cancel));
    auto ok = std::make_unique<SmallBlackButtonSB>(pw::rect{340, 172, 96, 28});
    ok->set_identifier("ok_button");
    ok->set_title("OK");
    ok->set_font(text_font);
    ok->set_key_equivalent("return");
    content.add(std::move(ok));
    return w;
}

}  // namespace

pw::description_bundle& velmora_bundle() {
    // Built at the first call and never deleted, so the reference stays valid until the process
    // ends.
    static pw::description_bundle* bundle = [] {
        auto* b = new pw::description_bundle;
        // The first table pairs the outlet names connect_outlet knows with view identifiers; the
        // second pairs view identifiers with the selectors action_for looks up.
        b->add({"CameraSelectWindow",
                build_camera_select_window,
                {{"window", ""},
                 {"manufacturer_popup", "manufacturer_popup"},
                 {"model_popup", "model_popup"},
                 {"profile_popup", "profile_popup"},
                 {"ok_button", "ok_button"},
                 {"cancel_button", "cancel_button"}},
                {{"manufacturer_popup", "manufacturer_changed:"},
                 {"model_popup", "model_changed:"},
                 {"profile_popup", "profile_changed:"},
                 {"ok_button", "ok_pressed:"},
                 {"cancel_button", "cancel_pressed:"}}});
        return b;
    }();
    return *bundle;
}

// ---- calls of the camera selection panel -------------------------------------

VelmoraController* initialize_dialog(const VelmoraCore::Profile& current, const std::vector<VelmoraCore::Profile>& list) {
    // Copies first: `current` or `list` may belong to the controller released here.
    const VelmoraCore::Profile current_copy = current;
    const std::vector<VelmoraCore::Profile> list_copy = list;
    // The assignment destroys the previous controller, whose destructor clears the shared pointer;
    // init then sets it to the new one.
    made_controller = std::make_unique<VelmoraController>();
    VelmoraController* controller = made_controller.get();
    if (!controller->init(&current_copy, &list_copy)) throw std::runtime_error("Failed to load camera dialog nib");
    return controller;
}

long show_window() {
    VelmoraController* controller = VelmoraController::velmora_controller();
    return controller ? controller->show_window() : 0;
}

// With identifiers 0, 5, 7 in the list, 7 gives its own entry, 1 gives entry 0 and 9 gives the
// first entry, here also 0. With 5 and 7 alone, 1 gives an empty profile, while 9 gives entry 5.
VelmoraCore::Profile camera_profile(std::uint32_t id, const std::vector<VelmoraCore::Profile>& list) {
    for (const auto& p : list)
        if (p.id == id) return p;
    if (id < 2) {
        // The exact search has failed by now, so a match here is the other of 0 and 1.
        for (const auto& p : list)
            if (p.id < 2) return p;
        return VelmoraCore::Profile{};
    }
    return list.empty() ? VelmoraCore::Profile{} : list.front();
}

std::optional<VelmoraCore::Profile> choose_camera(std::uint32_t current_id, const std::vector<VelmoraCore::Profile>& list) {
    initialize_dialog(camera_profile(current_id, list), list);
    // Returns before the stored profile is read: the pop-ups may have changed it although the user
    // cancelled.
    if (show_window() == 0) return std::nullopt;
    return VelmoraController::velmora_controller()->selected_profile();
}
