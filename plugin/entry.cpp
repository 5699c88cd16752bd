// The effect entry of VelmoraPP and Premiere's GPU filter entry: every host
// command arrives here, is answered by the small handlers below or handed to
// its owner, and ends with a host error code. Nothing else leaves the entry.

#include "logging/debug_log.h"
#include "platform/handles.h"
#include "platform/host_sdk/effect.h"
#include "platform/host_sdk/gpu_filter_module.h"
#include "plugin/info_panel.h"
#include "plugin/lut_export.h"
#include "plugin/mercury_renderer.h"
#include "plugin/render_roads.h"
#include "plugin/entry_suites.h"
#include "plugin/param_rules.h"
#include "plugin/parameters.h"
#include "plugin/velmora.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

constexpr const char* PRODUCT_LINE = "Velmora by Reelmark";
// The about text puts no dot between minor and patch, so 1, 4, 1 reads 1.41. info_panel.cpp keeps
// its own copy of these numbers for the text on the panel; a version change has to be made in both
// places.
constexpr int VERSION_MAJOR = 1, VERSION_MINOR = 4, VERSION_PATCH = 1;
// The second text of the about message; VELMORA_ABOUT_NOTICE overrides it.
constexpr const char* DEFAULT_ABOUT_NOTICE = "https://www.reelmark.com\rCopyright (c) Reelmark. All rights reserved.";

void set_return_message(PF_OutData* out_data, const char* text) {
    // strncpy writes no terminator when the text fills the whole length, so the line below sets
    // it. This relies on return_msg holding PF_MAX_RETURN_MSG_LEN + 1 characters.
    std::strncpy(out_data->return_msg, text, PF_MAX_RETURN_MSG_LEN);
    out_data->return_msg[PF_MAX_RETURN_MSG_LEN] = '\0';
}

// ---- handles: the host's callbacks, else the platform's

PF_Handle new_handle(const PF_UtilCallbacks* utils, std::uint64_t size) {
    // Each of the four handle functions picks the host or the platform by its own callback. A
    // handle has to go back to the side that made it, so the scheme relies on the host supplying
    // either all four callbacks or none, and on the same utils being passed for a handle's whole
    // life.
    if (utils && utils->new_handle) return utils->new_handle(size);
    return reinterpret_cast<PF_Handle>(platform::handles::new_handle(size));
}

void* lock_handle(const PF_UtilCallbacks* utils, PF_Handle h) {
    if (utils && utils->lock_handle) return utils->lock_handle(h);
    return platform::handles::lock(reinterpret_cast<platform::handles::handle>(h));
}

void unlock_handle(const PF_UtilCallbacks* utils, PF_Handle h) {
    if (utils && utils->unlock_handle) utils->unlock_handle(h);
    else platform::handles::unlock(reinterpret_cast<platform::handles::handle>(h));
}

void dispose_handle(const PF_UtilCallbacks* utils, PF_Handle h) {
    if (utils && utils->dispose_handle) utils->dispose_handle(h);
    else platform::handles::dispose(reinterpret_cast<platform::handles::handle>(h));
}

// Any other application id counts as not Premiere and skips the Premiere suites in the handlers
// below.
bool is_premiere(const PF_InData* in_data) { return in_data->appl_id == PF_APP_ID_PREMIERE; }

// ---- commands

PF_Err about(PF_InData* in_data, PF_OutData* out_data) {
    const char* notice = std::getenv("VELMORA_ABOUT_NOTICE");
    // A variable that is set but empty counts as unset.
    if (!notice || !*notice) notice = DEFAULT_ABOUT_NOTICE;
    // The carriage returns are the line breaks of the message: the first line ends in 1.41, a
    // blank line follows, then the notice.
    const char* format = "%s %d.%d%d\r\r%s";
    // The host's own print is preferred; the fallback gets the same format and buffer size, and
    // snprintf cuts a notice that is too long.
    if (in_data->utils && in_data->utils->print)
        in_data->utils->print(out_data->return_msg, sizeof out_data->return_msg, format, PRODUCT_LINE, VERSION_MAJOR,
                              VERSION_MINOR, VERSION_PATCH, notice);
    else
        std::snprintf(out_data->return_msg, sizeof out_data->return_msg, format, PRODUCT_LINE, VERSION_MAJOR,
                      VERSION_MINOR, VERSION_PATCH, notice);
    return PF_Err_NONE;
}

// Asks Premiere who it is, sets the flags for either host, builds the singleton and hands it what
// was learnt, then registers pixel formats with Premiere. A suite that cannot be acquired throws
// its code out of this function, and EntryPointFunc returns that code to the host.
PF_Err global_setup(PF_InData* in_data, PF_OutData* out_data) {
    const bool premiere = is_premiere(in_data);
    std::int32_t app_code = 0;
    VersionInfo version;
    if (premiere) {
        ScopedSuite<PrAppInfoSuite> app_info(in_data, out_data, kPrAppInfoSuite, kPrAppInfoSuiteVersion);
        // A failed query does not stop the setup: app_code stays 0 or version keeps its default
        // value. The version is asked for only after the application code was read.
        if (app_info->GetAppInfo(kPrAppInfo_ApplicationFourCC, &app_code) == PF_Err_NONE) {
            std::uint32_t v[3] = {0, 0, 0};
            if (app_info->GetAppInfo(kPrAppInfo_Version, v) == PF_Err_NONE) version = {v[0], v[1], v[2]};
        }
    }

    out_data->my_version = PF_EFFECT_VERSION;
    // The flags are added with OR, so bits already present in out_data stay set.
    out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE | PF_OutFlag_CUSTOM_UI | PF_OutFlag_SEND_UPDATE_PARAMS_UI;
    out_data->out_flags2 |= PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE;

    Velmora* velmora = nullptr;
    // Building the singleton can throw. The failure is logged here under this command's own tag,
    // and the return leaves Premiere's pixel formats unregistered.
    try {
        velmora = &Velmora::instance();
        velmora->set_host_utils(in_data->utils);
        if (premiere) velmora->set_version_info(version);
    } catch (const std::exception& e) {
        LOG_MESSAGE(ERR, Plugin::global_setup, "%s", e.what());
        return PF_Err_INTERNAL_FAILURE;
    }
    // What follows, the pixel formats and the two log lines, concerns Premiere only.
    if (!premiere) return PF_Err_NONE;

    PF_Err err = PF_Err_NONE;
    {
        ScopedSuite<PF_PixelFormatSuite> formats(in_data, out_data, kPFPixelFormatSuite, kPFPixelFormatSuiteVersion);
        // Clearing first leaves just the two formats added below, 8-bit and 32-bit float BGRA.
        // Each call runs only if the one before succeeded, so err keeps the first failure.
        err = formats->ClearSupportedPixelFormats(in_data->effect_ref);
        if (!err) err = formats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_BGRA_4444_8u);
        if (!err) err = formats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_BGRA_4444_32f);
    }

    const auto code = static_cast<std::uint32_t>(app_code);
    // The code packs four characters with the first in the highest byte: 0x5050726F is logged as
    // PPro. It is made unsigned above so that the shifts bring in zeros and not a sign bit.
    LOG_MESSAGE(INF, global_setup, "kPrSDKAppInfoSuite Application id %c%c%c%c", static_cast<char>(code >> 24),
                static_cast<char>(code >> 16), static_cast<char>(code >> 8), static_cast<char>(code));
    // The line's text is kept as users' log readers know it; the blank flag
    // has no effect on an unsigned number.
    const std::string version_line = "kPrSDKAppInfoSuite Application version %u.% u.%u";
    LOG_MESSAGE(INF, global_setup, version_line.c_str(), version.major, version.minor, version.patch);
    // A pixel format failure is returned only now, so the application's code and version are
    // logged either way.
    return err;
}

// Unlocks a locked handle when the scope ends, on every path.
struct HandleLock {
    const PF_UtilCallbacks* utils;
    PF_Handle handle;
    ~HandleLock() { unlock_handle(utils, handle); }
};

// Gives the instance a handle holding one 32-bit id: Premiere's filter instance id, or 0 in
// another host. The handle is locked only while the id is written, and whoever disposes it later
// must go through dispose_handle with the same callbacks.
PF_Err sequence_setup(PF_InData* in_data, PF_OutData* out_data) {
    static constexpr const char* alloc_failure = "Failed to allocate sequence_data";
    const PF_UtilCallbacks* utils = in_data->utils;
    PF_Handle handle = new_handle(utils, sizeof(std::int32_t));
    out_data->sequence_data = handle;
    // A failed allocation and a failed lock both leave bytes null and share the out-of-memory path
    // below.
    void* bytes = handle ? lock_handle(utils, handle) : nullptr;
    if (!bytes) {
        // A handle that cannot be reached is as good as none: give it back.
        if (handle) dispose_handle(utils, handle);
        // Cleared so that the host is not left with a handle that was just disposed.
        out_data->sequence_data = nullptr;
        LOG_MESSAGE(ERR, sequence_setup, "%s", alloc_failure);
        set_return_message(out_data, alloc_failure);
        return PF_Err_OUT_OF_MEMORY;
    }
    // Made only once the lock has succeeded, so the failure path above does not unlock a handle
    // that was never locked. From here each return, and a throw from ScopedSuite, unlocks it.
    HandleLock locked{utils, handle};
    // The id is set to 0 before Premiere is asked, so other hosts find a defined value.
    auto* instance_id = static_cast<std::int32_t*>(bytes);
    *instance_id = 0;
    if (is_premiere(in_data)) {
        ScopedSuite<PF_UtilitySuite> utility(in_data, out_data, kPFUtilitySuite, kPFUtilitySuiteVersion);
        const PF_Err err = utility->GetFilterInstanceID(in_data->effect_ref, instance_id);
        if (err != PF_Err_NONE) {
            static constexpr const char* id_failure = "Failed to get effect instance ID";
            LOG_MESSAGE(ERR, sequence_setup, "%s", id_failure);
            set_return_message(out_data, id_failure);
            return err;
        }
    }
    return PF_Err_NONE;
}

// Old sequence data is thrown away and not converted. sequence_setup then makes a new handle and
// asks for the instance id again, so an id from an earlier session is not carried over.
PF_Err sequence_resetup(PF_InData* in_data, PF_OutData* out_data) {
    if (in_data->sequence_data) {
        dispose_handle(in_data->utils, in_data->sequence_data);
        // Both pointers are cleared: in_data's so that nothing later in this command reaches the
        // freed handle, out_data's so that the host does not keep it.
        in_data->sequence_data = nullptr;
        out_data->sequence_data = nullptr;
    }
    return sequence_setup(in_data, out_data);
}

// Flatten and setdown: the sequence data is never saved with the project.
PF_Err sequence_dispose(PF_InData* in_data, PF_OutData* out_data) {
    // With no sequence data there is nothing to free and the command still succeeds, so a repeated
    // dispose does no harm once the pointer is null.
    if (in_data->sequence_data) {
        dispose_handle(in_data->utils, in_data->sequence_data);
        in_data->sequence_data = nullptr;
        out_data->sequence_data = nullptr;
    }
    return PF_Err_NONE;
}

// Setdown: the instance goes away, and the panels forget what they kept for
// it. A singleton that could not be built kept nothing.
PF_Err sequence_setdown(PF_InData* in_data, PF_OutData* out_data) {
    Velmora* velmora = nullptr;
    try {
        velmora = &Velmora::instance();
    } catch (const std::exception&) {
    }
    // This comes before the dispose, while in_data still carries the instance's sequence data. The
    // curves panel is held by pointer and may not exist.
    if (velmora && velmora->hsl_curves) velmora->hsl_curves->instance_gone(in_data);
    return sequence_dispose(in_data, out_data);
}

// The routing table of the custom-interface parameters: each row names the
// parameter, its owner (null while the singleton holds none) and the events
// the owner takes. A new panel is a new row.
struct PanelRoute {
    std::int32_t index;
    // A lambda without captures converts to this plain pointer, so the table can be constexpr
    // while the owner is still looked up at each event. Rows that call get() can return null.
    adobeui::panel* (*owner)(Velmora&);
    // An event whose flag is false is dropped without an error.
    bool click, drag, draw, cursor;
};

// The flags follow the order click, drag, draw, cursor: the camera row's true, false, true, true
// takes all but a drag. route_of stops at the first match, so a second row with the same index
// would never be reached.
constexpr PanelRoute panel_routes[] = {
    {INFO_PANEL, [](Velmora&) -> adobeui::panel* { return &info_panel(); }, false, false, true, false},
    {CAMERA_SELECTION_PANEL, [](Velmora& v) -> adobeui::panel* { return &v.camera_selector; }, true, false, true, true},
    {COLOR_SETTINGS_PANEL, [](Velmora& v) -> adobeui::panel* { return &v.color_settings; }, true, false, true, true},
    {DATA_RANGE_PANEL, [](Velmora& v) -> adobeui::panel* { return &v.data_range; }, true, false, true, true},
    {PRIMARY_CONTROLS_PANEL, [](Velmora& v) -> adobeui::panel* { return v.primary_controls.get(); }, true, true, true, true},
    {HSL_CURVES_PANEL, [](Velmora& v) -> adobeui::panel* { return v.hsl_curves.get(); }, true, true, true, true},
    {COLOR_WHEELS_PANEL, [](Velmora& v) -> adobeui::panel* { return &v.color_wheels; }, true, true, true, true},
    {RGB_CURVES_PANEL, [](Velmora& v) -> adobeui::panel* { return &v.rgb_curves; }, true, true, true, true},
    {LEVELS_PANEL, [](Velmora& v) -> adobeui::panel* { return &v.levels; }, true, true, true, true},
};

const PanelRoute* route_of(std::int32_t index) {
    for (const PanelRoute& r : panel_routes)
        if (r.index == index) return &r;
    return nullptr;
}

// Narrows the event down by type, then by parameter, then by owner; a miss at any stage returns
// PF_Err_NONE and leaves the event unmarked. The singleton is fetched only after the first two
// checks, so an event that no row matches does not cause it to be built.
PF_Err event(PF_InData* in, PF_OutData* out, PF_ParamDef* params[], PF_LayerDef* output, PF_EventExtra* e) {
    if (!e) return PF_Err_NONE;
    const PF_EventType type = e->e_type;
    if (type != PF_Event_DO_CLICK && type != PF_Event_DRAG && type != PF_Event_DRAW && type != PF_Event_ADJUST_CURSOR)
        return PF_Err_NONE;
    const PanelRoute* route = route_of(e->effect_win.index);
    if (!route) return PF_Err_NONE;

    Velmora& v = Velmora::instance();
    // Done for a draw of any routed panel, not just the levels panel, and before the owner is
    // known to exist.
    if (type == PF_Event_DRAW) v.levels.reset_is_drawing();
    adobeui::panel* panel = route->owner(v);
    if (!panel) return PF_Err_NONE;
    // The panels answer the host through the event's out flags; their
    // return values are not passed on.
    switch (type) {
    case PF_Event_DO_CLICK:
        if (route->click) panel->click_event(in, out, params, output, e);
        break;
    case PF_Event_DRAG:
        if (route->drag) panel->drag_event(in, out, params, output, e);
        break;
    case PF_Event_DRAW:
        if (route->draw) panel->draw(in, out, params, output, e);
        break;
    case PF_Event_ADJUST_CURSOR:
        if (route->cursor) panel->cursor_event(in, out, params, output, e);
        break;
    default: break;
    }
    return PF_Err_NONE;
}

// The meaning of extra depends on the command, so each cast is right only under its own case. A
// new command must cast to the type the host passes for it.
PF_Err dispatch(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
    switch (cmd) {
    case PF_Cmd_ABOUT: return about(in, out);
    case PF_Cmd_GLOBAL_SETUP: return global_setup(in, out);
    case PF_Cmd_PARAMS_SETUP: return parameters_setup(in, out, params, output);
    case PF_Cmd_SEQUENCE_SETUP: return sequence_setup(in, out);
    case PF_Cmd_SEQUENCE_RESETUP: return sequence_resetup(in, out);
    // Flatten takes the setdown path too, so the instance has no sequence data afterwards until a
    // setup or resetup makes it again.
    case PF_Cmd_SEQUENCE_FLATTEN:
    case PF_Cmd_SEQUENCE_SETDOWN: return sequence_setdown(in, out);
    case PF_Cmd_RENDER: return premiere_render(in, out, params, output);
    case PF_Cmd_USER_CHANGED_PARAM:
        // The exporter is passed in as a function pointer, so the parameter rules can start an
        // export without depending on the export code.
        return user_changed_param(in, out, params, static_cast<PF_UserChangedParamExtra*>(extra),
                                  &export_3d_lut);
    case PF_Cmd_UPDATE_PARAMS_UI: return update_params_ui(in, out, params);
    case PF_Cmd_EVENT: return event(in, out, params, output, static_cast<PF_EventExtra*>(extra));
    case PF_Cmd_SMART_PRE_RENDER: return smart_pre_render(in, out, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER: return smart_render(in, out, static_cast<PF_SmartRenderExtra*>(extra));
    // A command that is not handled here is answered as a success, not as an error.
    default: return PF_Err_NONE;
    }
}

}  // namespace

extern "C" PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                 PF_LayerDef* output, void* extra) {
    // The host calls through a C interface, so no exception may leave this function; the last
    // handler catches whatever the first two do not.
    try {
        // The handlers read both structures without checking them, so null has to be turned away
        // here.
        if (!in_data || !out_data) return PF_Err_BAD_CALLBACK_PARAM;
        return dispatch(cmd, in_data, out_data, params, output, extra);
    } catch (PF_Err code) {
        // A thrown host code, such as the one from raise_missing_suite, goes back unchanged and is
        // not logged here.
        return code;
    } catch (const std::exception& e) {
        LOG_MESSAGE(ERR, EntryPointFunc, "%s", e.what());
        return PF_Err_INTERNAL_FAILURE;
    } catch (...) {
        LOG_MESSAGE(ERR, EntryPointFunc, "%s", "Unknown failure");
        return PF_Err_INTERNAL_FAILURE;
    }
}

extern "C" PrSuiteError xGPUFilterEntry(std::uint32_t, std::int32_t* index, bool startup, PrGPUFilterSuites*,
                                        PrGPUFilter* filter, PrGPUFilterInfo* info) {
    // Shutdown has nothing to release.
    if (!startup) return kPrSuiteError_None;
    // The table of callbacks is filled before the index is checked; the host must go by the
    // returned code.
    if (filter) PrGPUFilterModule<MercuryRenderer>::fill(filter);
    // There is one filter, at index 0. Index 1 or above, or a null index pointer, gets the
    // out-of-range answer.
    if (!index || *index > 0) return kPrSuiteError_IndexOutOfRange;
    if (info) {
        info->interface_version = PR_GPU_FILTER_INTERFACE_VERSION;
        info->match_name = nullptr;
        info->match_name_localized = nullptr;
    }
    return kPrSuiteError_None;
}
