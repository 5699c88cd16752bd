#pragma once

// The stand-in host: loads the built plug-in and drives its entry points as
// After Effects or Premiere Pro would. It offers the callbacks and suites a
// host offers, keeps the declared parameters and their values per effect
// instance, checks what the plug-in does with them and records every fault in
// its findings instead of repairing it.
//
// One host exists at a time in a process: the hosts' plain C callbacks (the
// suite registry, printing, handles) carry no context, so they reach the
// host through Host::current().

#include "host/aegp_host.h"
#include "host/findings.h"
#include "host/handle_table.h"
#include "host/param_store.h"
#include "host/plugin_library.h"
#include "host/suite_registry.h"
#include "platform/drawbot/cairo_drawbot.h"
#include "platform/host_sdk/aegp.h"
#include "platform/host_sdk/gpu_filter.h"
#include "platform/host_sdk/suites.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::host {

enum class HostApp { after_effects, premiere };

struct Identity {
    HostApp app = HostApp::after_effects;
    std::int32_t appl_id = vl_fourcc("AEFX");
    // What Premiere's application-info suite reports; absent: the host
    // answers the version query with an error.
    std::optional<std::uint32_t> version[3];

    static Identity after_effects();
    static Identity premiere(std::uint32_t major, std::uint32_t minor, std::uint32_t patch);
};

class Host;

// One effect instance: its sequence data, its parameter values and, in
// Premiere, its filter-instance identifier.
struct EffectInstance {
    Host* host = nullptr;
    std::int32_t filter_instance_id = 0;
    PF_Handle sequence_data = nullptr;
    ParamValues values;
    PF_EffectRef ref() { return reinterpret_cast<PF_EffectRef>(this); }
};

// One command as the host sent it and what came back.
struct CommandRecord {
    PF_Cmd cmd;
    PF_Err result;
    std::int32_t out_flags;
    std::int32_t out_flags2;
    std::string return_msg;
};

// What one event sent back besides the error code.
struct EventResult {
    PF_Err err = 0;
    std::int32_t evt_out_flags = 0;
    std::int32_t send_drag = 0;
    PF_CursorType cursor = PF_Cursor_NONE;
};

class Host {
public:
    // Loads the plug-in at `plugin_path` (kept loaded for the rest of the
    // process). Throws std::runtime_error when it cannot be loaded, lacks an
    // entry point, or another host is alive.
    Host(const std::string& plugin_path, Identity identity);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    static Host* current() noexcept;

    const Identity& identity() const { return identity_; }
    bool is_premiere() const { return identity_.app == HostApp::premiere; }
    const PluginLibrary& plugin() const { return *plugin_; }

    // ---- commands (each returns the entry's result)
    // Sends any command with the instance's data and parameters; `extra`
    // is the command's extra record.
    PF_Err send(PF_Cmd cmd, EffectInstance* instance, void* extra = nullptr, PF_LayerDef* output = nullptr);
    PF_Err about();
    PF_Err global_setup();
    PF_Err global_setdown();
    PF_Err params_setup();
    EffectInstance& new_instance(std::int32_t filter_instance_id = 0);
    PF_Err sequence_setup(EffectInstance& instance);
    PF_Err sequence_resetup(EffectInstance& instance);
    PF_Err sequence_flatten(EffectInstance& instance);
    PF_Err sequence_setdown(EffectInstance& instance);
    PF_Err user_changed_param(EffectInstance& instance, std::int32_t index);
    // A value the user types into a float slider's entry: stored, limited to
    // the declared valid range as the hosts limit typed values, then
    // reported with the user-changed-parameter command. Throws
    // std::invalid_argument when `index` is no float slider.
    PF_Err type_value(EffectInstance& instance, std::int32_t index, double value);
    PF_Err update_params_ui(EffectInstance& instance);
    // Sends one interface event for the custom-interface parameter `index`,
    // with its frame at the panel origin. `point` is in window coordinates;
    // `clicks` is the click count, or the character of a key event. A draw
    // event draws into the host's window (window()); objects it leaves
    // alive and other drawing faults become findings.
    // `last` marks the drag event that ends a drag.
    EventResult event(EffectInstance& instance, PF_EventType type, std::int32_t index, PF_Point point = {0, 0},
                      std::int32_t clicks = 1, bool last = false);

    // Premiere's GPU filter entry: startup (or shutdown) for filter `index`.
    struct GpuFilterAnswer {
        PrSuiteError status;
        PrGPUFilter table;
        PrGPUFilterInfo info;
    };
    GpuFilterAnswer gpu_filter_entry(std::int32_t index, bool startup);

    // ---- what the host knows
    const PF_OutData& last_out() const { return last_out_; }
    const PF_OutData& global_out() const { return global_out_; }
    const std::vector<CommandRecord>& journal() const { return journal_; }
    const std::vector<PrPixelFormat>& pixel_formats() const { return pixel_formats_; }
    std::int32_t registered_ui_events() const { return registered_ui_events_; }
    int ui_registrations() const { return ui_registrations_; }
    // Parameter interface updates the plug-in asked for, in order (index, interface flags).
    const std::vector<std::pair<std::int32_t, std::int32_t>>& ui_updates() const { return ui_updates_; }

    SuiteRegistry& suites() { return suites_; }
    // The basic suite the host hands to every entry (GPU filters included).
    PF_BasicSuite* basic_suite() { return &basic_; }
    HandleTable& handles() { return handles_; }
    ParamStore& params() { return params_; }
    // After Effects' AEGP suites (offered in After Effects only).
    AegpHost& aegp() { return aegp_; }
    Findings& findings() { return findings_; }
    // Parameter checkouts not yet checked in.
    int outstanding_checkouts() const { return static_cast<int>(checkouts_.size()); }

    // ---- error roads
    // Makes the utility callbacks absent from the in-data (the plug-in
    // must fall back to the platform's handles).
    void omit_util_callbacks(bool omit) { omit_utils_ = omit; }
    // Makes "PF Utility Suite" answer the instance-identifier query with `code`.
    void fail_instance_id(PF_Err code) { instance_id_error_ = code; }
    PF_AppColor& background_color() { return background_; }
    // Makes GetDrawingReference answer `code` (0: answer normally).
    void fail_drawing_reference(PF_Err code) { custom_ui_error_ = code; }

    // ---- drawing
    // Where custom interfaces sit in the host's window (never 0, 0 unless
    // asked for, so that a panel ignoring its frame shows it).
    void set_panel_origin(PF_Point origin) { panel_origin_ = origin; }
    PF_Point panel_origin() const { return panel_origin_; }
    // The frame of a custom-interface parameter: its declared size at the origin.
    PF_Rect panel_frame(std::int32_t index) const;
    // Options of the next windows: the pixel-layout answers, the default font size.
    platform::drawbot::Options& drawbot_options() { return drawbot_options_; }
    // The window of the last draw event (null before one): its picture,
    // the calls of that draw and the account of its objects (and of any
    // object an earlier draw left alive).
    platform::drawbot::Canvas* window() { return canvas_.get(); }
    // Drawing objects the plug-in made over all draw events.
    long drawing_objects_made() const { return drawing_objects_made_; }
    // Makes the print callback raise, as a host whose callback fails
    // abnormally would: a standard exception, or an integer error code.
    enum class PrintFailure { none, exception, error_code };
    void fail_print(PrintFailure how) { print_failure_ = how; }
    PrintFailure print_failure() const { return print_failure_; }

    // ---- callbacks (public for the C trampolines)
    PF_Err cb_add_param(PF_EffectRef ref, std::int32_t index, PF_ParamDef* def);
    PF_Err cb_checkout_param(PF_EffectRef ref, std::int32_t index, PF_ParamDef* param);
    PF_Err cb_checkin_param(PF_EffectRef ref, PF_ParamDef* param);
    PF_Err cb_register_ui(PF_EffectRef ref, PF_CustomUIInfo* info);
    PF_Err cb_copy(PF_LayerDef* src, PF_LayerDef* dst, const PF_Rect* src_rect, const PF_Rect* dst_rect);
    PF_Err cb_app_info(PrAppInfoType type, void* out);
    PF_Err cb_clear_pixel_formats(PF_EffectRef ref);
    PF_Err cb_add_pixel_format(PF_EffectRef ref, PrPixelFormat format);
    PF_Err cb_instance_id(PF_EffectRef ref, std::int32_t* id);
    PF_Err cb_update_param_ui(PF_EffectRef ref, std::int32_t index, const PF_ParamDef* def);
    PF_Err cb_background_color(PF_AppColor* color);
    PF_Err cb_drawing_reference(PF_ContextH context, DRAWBOT_DrawRef* ref);
    EffectInstance* instance_of(PF_EffectRef ref, const char* what);

private:
    void fill_in_data(PF_InData& in, EffectInstance* instance);
    void register_suites();
    platform::drawbot::Canvas& window_for(const PF_Rect& frame);

    Identity identity_;
    const PluginLibrary* plugin_;
    Findings findings_;
    SuiteRegistry suites_{findings_};
    HandleTable handles_{findings_};
    ParamStore params_{findings_};
    AegpHost aegp_{findings_};

    // The record behind the global commands' effect reference.
    EffectInstance global_instance_;
    std::deque<EffectInstance> instances_;
    EffectInstance* current_instance_ = nullptr;
    std::int32_t next_filter_instance_id_ = 1001;

    PF_UtilCallbacks utils_{};
    PF_BasicSuite basic_{};
    PrAppInfoSuite app_info_suite_{};
    PF_PixelFormatSuite pixel_format_suite_{};
    PF_UtilitySuite utility_suite_{};
    PF_ParamUtilsSuite param_utils_suite_{};
    PF_AEAppSuite ae_app_suite_{};
    PF_EffectCustomUISuite custom_ui_suite_{};

    PF_OutData last_out_{};
    PF_OutData global_out_{};
    std::vector<CommandRecord> journal_;
    std::vector<PrPixelFormat> pixel_formats_;
    std::int32_t registered_ui_events_ = 0;
    int ui_registrations_ = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> ui_updates_;
    std::vector<PF_ParamDef*> checkouts_;
    bool in_params_setup_ = false;
    bool omit_utils_ = false;
    PF_Err instance_id_error_ = PF_Err_NONE;
    PrintFailure print_failure_ = PrintFailure::none;
    PF_AppColor background_{0x3333, 0x3333, 0x3333};
    PF_ContextRecord effect_window_{PF_Window_EFFECT, nullptr};
    PF_Err custom_ui_error_ = PF_Err_NONE;
    PF_Point panel_origin_{36, 24};
    platform::drawbot::Options drawbot_options_;
    DRAWBOT_ColorRGBA window_backdrop_{0.13f, 0.13f, 0.14f, 1};
    std::unique_ptr<platform::drawbot::Canvas> canvas_;
    long drawing_objects_made_ = 0;
};

}  // namespace velmora::host
