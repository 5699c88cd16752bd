/*
 * Hands a loaded plug-in a set of C callbacks and suites, sends it commands and checks what it
 * does in return. Each command goes through Host::send, which builds the in-data, calls the entry,
 * judges the result and journals it. While the entry runs, the plug-in calls back through the free
 * functions at the top, which find the host in one process-wide slot and forward to its members.
 * Global setup comes first, then parameters setup, then new_instance and the sequence commands,
 * since instances take their values from the declared parameters. Misuse is mostly added to the
 * findings, and the run goes on.
 */
#include "host/host.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>
#include <stdexcept>

namespace velmora::host {

namespace {

// Null while no host is alive. Atomic so that the constructor can test the slot and claim it in
// one step.
std::atomic<Host*> the_host{nullptr};

Host& active() {
    Host* h = the_host.load();
    if (!h) std::abort();  // a callback outside any host's life: the plug-in kept a stale pointer
    return *h;
}

// ---- C trampolines

int cb_print(char* buffer, std::size_t size, const char* format, ...) {
    if (!buffer || !format) {
        active().findings().add("print called without a buffer or format");
        return -1;
    }
    // Both throwing cases leave before the buffer is touched. One throws a standard exception and
    // the other a bare integer, which a handler for std::exception does not catch; whichever
    // escapes the plug-in ends in send's catch-all.
    switch (active().print_failure()) {
    case Host::PrintFailure::exception: throw std::runtime_error("host print failed");
    case Host::PrintFailure::error_code: throw PF_Err{77};
    case Host::PrintFailure::none: break;
    }
    va_list args;
    va_start(args, format);
    // The result is the length of the whole text, not of what fitted: ten characters into a buffer
    // of 8 store seven and a terminator and return 10. A caller detects truncation by n >= size.
    const int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

// The reference is checked for the finding alone. Copying needs no instance, so an unknown
// reference is recorded and the copy still runs.
PF_Err cb_copy(PF_EffectRef ref, PF_LayerDef* src, PF_LayerDef* dst, const PF_Rect* src_rect, const PF_Rect* dst_rect) {
    active().instance_of(ref, "copy");
    return active().cb_copy(src, dst, src_rect, dst_rect);
}

// The handle callbacks carry no effect reference, so misuse is judged by the handle alone, inside
// the handle table.
PF_Handle cb_new_handle(std::uint64_t size) { return active().handles().make(size); }
void* cb_lock_handle(PF_Handle h) { return active().handles().lock(h); }
void cb_unlock_handle(PF_Handle h) { active().handles().unlock(h); }
void cb_dispose_handle(PF_Handle h) { active().handles().dispose(h); }
std::uint64_t cb_handle_size(PF_Handle h) { return active().handles().size(h); }

PF_Err cb_add_param(PF_EffectRef ref, std::int32_t index, PF_ParamDef* def) {
    return active().cb_add_param(ref, index, def);
}
// The three unnamed arguments are dropped: the plug-in gets the instance's present value whatever
// it passes there.
PF_Err cb_checkout_param(PF_EffectRef ref, std::int32_t index, std::int32_t, std::int32_t, std::uint32_t,
                         PF_ParamDef* param) {
    return active().cb_checkout_param(ref, index, param);
}
PF_Err cb_checkin_param(PF_EffectRef ref, PF_ParamDef* param) { return active().cb_checkin_param(ref, param); }
PF_Err cb_register_ui(PF_EffectRef ref, PF_CustomUIInfo* info) { return active().cb_register_ui(ref, info); }

PF_Err cb_acquire_suite(const char* name, std::int32_t version, const void** suite) {
    return active().suites().acquire(name, version, suite);
}
PF_Err cb_release_suite(const char* name, std::int32_t version) { return active().suites().release(name, version); }

PF_Err cb_app_info(PrAppInfoType type, void* out) { return active().cb_app_info(type, out); }
PF_Err cb_clear_formats(PF_EffectRef ref) { return active().cb_clear_pixel_formats(ref); }
PF_Err cb_add_format(PF_EffectRef ref, PrPixelFormat f) { return active().cb_add_pixel_format(ref, f); }
PF_Err cb_get_format(PF_LayerDef* world, PrPixelFormat* f) {
    if (!world || !f) {
        active().findings().add("GetPixelFormat without a world or result");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    *f = (world->world_flags & PF_WorldFlag_FLOAT) ? PrPixelFormat_BGRA_4444_32f : PrPixelFormat_BGRA_4444_8u;
    return PF_Err_NONE;
}
PF_Err cb_instance_id(PF_EffectRef ref, std::int32_t* id) { return active().cb_instance_id(ref, id); }
PF_Err cb_update_param_ui(PF_EffectRef ref, std::int32_t index, const PF_ParamDef* def) {
    return active().cb_update_param_ui(ref, index, def);
}
PF_Err cb_background(PF_AppColor* c) { return active().cb_background_color(c); }
PF_Err cb_drawing_reference(PF_ContextH context, DRAWBOT_DrawRef* ref) {
    return active().cb_drawing_reference(context, ref);
}

// Four channels of 4, 2 or 1 bytes. The float flag is tested first, so it wins when both flags are
// set.
int bytes_per_pixel(const PF_LayerDef& w) {
    if (w.world_flags & PF_WorldFlag_FLOAT) return 16;
    if (w.world_flags & PF_WorldFlag_DEEP) return 8;
    return 4;
}

}  // namespace

// The defaults already describe After Effects. The version stays absent.
Identity Identity::after_effects() { return Identity{}; }

Identity Identity::premiere(std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
    Identity id;
    id.app = HostApp::premiere;
    id.appl_id = PF_APP_ID_PREMIERE;
    id.version[0] = major;
    id.version[1] = minor;
    id.version[2] = patch;
    return id;
}

// The library is loaded before the slot is claimed, so a failed load leaves the slot free. When
// another host holds the slot the constructor throws, and since the destructor of a half-built
// object does not run, the living host's claim stays intact.
Host::Host(const std::string& plugin_path, Identity identity)
    : identity_(identity), plugin_(&PluginLibrary::load(plugin_path)) {
    Host* expected = nullptr;
    if (!the_host.compare_exchange_strong(expected, this))
        throw std::runtime_error("Only one stand-in host may be alive at a time");
    global_instance_.host = this;

    utils_.print = &velmora::host::cb_print;
    // The qualified name is needed: Host has a member called cb_copy, which an unqualified name
    // would find first. The same goes for the other qualified callbacks in this file.
    utils_.copy = &velmora::host::cb_copy;
    utils_.new_handle = &cb_new_handle;
    utils_.lock_handle = &cb_lock_handle;
    utils_.unlock_handle = &cb_unlock_handle;
    utils_.dispose_handle = &cb_dispose_handle;
    utils_.get_handle_size = &cb_handle_size;
    basic_.AcquireSuite = &cb_acquire_suite;
    basic_.ReleaseSuite = &cb_release_suite;
    register_suites();
}

// Runs before the members are destroyed, so a callback that arrives during their destruction finds
// no host and aborts instead of reaching half-destroyed state.
Host::~Host() { the_host.store(nullptr); }

Host* Host::current() noexcept { return the_host.load(); }

// Fills the function tables first, then offers them by name and version. The tables are members of
// the host, so their addresses hold for as long as it lives.
void Host::register_suites() {
    app_info_suite_.GetAppInfo = &velmora::host::cb_app_info;
    pixel_format_suite_.ClearSupportedPixelFormats = &cb_clear_formats;
    pixel_format_suite_.AddSupportedPixelFormat = &cb_add_format;
    pixel_format_suite_.GetPixelFormat = &cb_get_format;
    utility_suite_.GetFilterInstanceID = &velmora::host::cb_instance_id;
    param_utils_suite_.UpdateParamUI = &velmora::host::cb_update_param_ui;
    ae_app_suite_.GetBackgroundColor = &cb_background;
    custom_ui_suite_.GetDrawingReference = &velmora::host::cb_drawing_reference;

    suites_.add(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion, &param_utils_suite_);
    suites_.add(kPFAEAppSuite, kPFAEAppSuiteVersion, &ae_app_suite_);
    suites_.add(kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion, &custom_ui_suite_);
    suites_.add(kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuiteVersion, platform::drawbot::draw_suite());
    suites_.add(kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuiteVersion, platform::drawbot::supplier_suite());
    suites_.add(kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuiteVersion, platform::drawbot::surface_suite());
    suites_.add(kDRAWBOT_PathSuite, kDRAWBOT_PathSuiteVersion, platform::drawbot::path_suite());
    suites_.add(kDRAWBOT_TextSuite, kDRAWBOT_TextSuiteVersion, platform::drawbot::text_suite());
    // What is offered depends on the application: the AEGP suites in After Effects, the
    // application-info, pixel-format and utility suites in Premiere. The suites above are offered
    // in both.
    if (!is_premiere()) aegp_.register_suites(suites_);
    if (is_premiere()) {
        suites_.add(kPrAppInfoSuite, kPrAppInfoSuiteVersion, &app_info_suite_);
        suites_.add(kPFPixelFormatSuite, kPFPixelFormatSuiteVersion, &pixel_format_suite_);
        suites_.add(kPFUtilitySuite, kPFUtilitySuiteVersion, &utility_suite_);
    }
}

// A reference is the address of an EffectInstance. It is only compared with the known addresses
// and never followed before it matches, so a stale or invented one does no harm here. Callers that
// need the instance must handle null.
EffectInstance* Host::instance_of(PF_EffectRef ref, const char* what) {
    auto* inst = reinterpret_cast<EffectInstance*>(ref);
    if (inst == &global_instance_) return inst;
    for (auto& i : instances_)
        if (&i == inst) return inst;
    findings_.add(std::string(what) + " with an effect reference the host did not hand out");
    return nullptr;
}

// Clears the whole record first, so a field not set below reads as zero or null. Without an
// instance the global record's reference is sent, with no sequence data.
void Host::fill_in_data(PF_InData& in, EffectInstance* instance) {
    std::memset(&in, 0, sizeof in);
    in.appl_id = identity_.appl_id;
    in.effect_ref = instance ? instance->ref() : global_instance_.ref();
    in.utils = omit_utils_ ? nullptr : &utils_;
    in.inter.add_param = &velmora::host::cb_add_param;
    in.inter.checkout_param = &velmora::host::cb_checkout_param;
    in.inter.checkin_param = &velmora::host::cb_checkin_param;
    in.inter.register_ui = &velmora::host::cb_register_ui;
    in.current_time = 0;
    // With time_scale this makes a step of 1/24 second; each command is sent at time 0.
    in.time_step = 1;
    in.time_scale = 24;
    in.output_origin = {0, 0};
    in.sequence_data = instance ? instance->sequence_data : nullptr;
    in.basic_suite = &basic_;
}

// The one road to the plug-in's main entry. The steps after the call also run when the entry
// throws, because the exception is turned into a result first.
PF_Err Host::send(PF_Cmd cmd, EffectInstance* instance, void* extra, PF_LayerDef* output) {
    PF_InData in;
    fill_in_data(in, instance);
    PF_OutData out;
    std::memset(&out, 0, sizeof out);
    // Starts as the handle sent in, so a plug-in that leaves the field alone reports no change.
    // Starting from null, an untouched field would lose the handle on a sequence command and count
    // as a replacement on other commands.
    out.sequence_data = in.sequence_data;

    PF_ParamDef** params = nullptr;
    // Parameters stay null for a command without an instance or without values. Otherwise
    // begin_command is paired with end_command below, which gets the findings to report to.
    if (instance && instance->values.count() > 0) params = instance->values.begin_command();
    current_instance_ = instance;

    PF_Err err;
    try {
        err = plugin_->entry(cmd, &in, &out, params, output, extra);
    } catch (...) {
        findings_.add("an exception left the entry on command " + std::to_string(cmd));
        err = PF_Err_INTERNAL_FAILURE;
    }
    current_instance_ = nullptr;
    if (params) instance->values.end_command(findings_);
    // The search covers the whole array because the journal builds a string from it and would read
    // past the end without a terminator. Ending it by force costs the last character.
    if (std::memchr(out.return_msg, '\0', sizeof out.return_msg) == nullptr) {
        findings_.add("return message not terminated on command " + std::to_string(cmd));
        out.return_msg[sizeof out.return_msg - 1] = '\0';
    }

    // These four commands alone may change an instance's sequence data.
    const bool sequence_cmd = cmd == PF_Cmd_SEQUENCE_SETUP || cmd == PF_Cmd_SEQUENCE_RESETUP ||
                              cmd == PF_Cmd_SEQUENCE_FLATTEN || cmd == PF_Cmd_SEQUENCE_SETDOWN;
    if (instance && instance != &global_instance_) {
        if (sequence_cmd) {
            // Stored even when the command failed. A setdown that disposes of its handle must also
            // set the field to null; otherwise the old handle comes back, is no longer live and is
            // recorded.
            instance->sequence_data = out.sequence_data;
            // Without the host's handle callbacks the plug-in holds handles of its own.
            if (out.sequence_data && !omit_utils_ && !handles_.is_live(out.sequence_data))
                findings_.add("sequence data is not a live host handle after command " + std::to_string(cmd));
        } else if (out.sequence_data != in.sequence_data) {
            // The new handle is recorded but not taken over: the instance keeps the one it had.
            findings_.add("sequence data replaced outside the sequence commands (command " + std::to_string(cmd) + ")");
        }
    }
    // global_setup and params_setup read this right after their send; the next command overwrites
    // it.
    last_out_ = out;
    journal_.push_back({cmd, err, out.out_flags, out.out_flags2, out.return_msg});
    return err;
}

PF_Err Host::about() { return send(PF_Cmd_ABOUT, &global_instance_); }

PF_Err Host::global_setup() {
    // The plug-in may add formats during the command, so the list is emptied beforehand and a
    // repeated setup does not pile them up.
    pixel_formats_.clear();
    const PF_Err err = send(PF_Cmd_GLOBAL_SETUP, &global_instance_);
    // A copy that outlasts later commands, taken even when setup failed.
    global_out_ = last_out_;
    return err;
}

PF_Err Host::global_setdown() { return send(PF_Cmd_GLOBAL_SETDOWN, &global_instance_); }

PF_Err Host::params_setup() {
    params_.begin_declaration();
    ui_registrations_ = 0;
    // Opens the window in which cb_add_param accepts parameters. send lets no exception from the
    // entry through, so the line that closes it is reached after a throwing entry too.
    in_params_setup_ = true;
    const PF_Err err = send(PF_Cmd_PARAMS_SETUP, &global_instance_);
    in_params_setup_ = false;
    // A failed setup neither ends the declaration nor has its parameter count compared.
    if (err == PF_Err_NONE) {
        params_.end_declaration();
        if (last_out_.num_params != params_.count())
            findings_.add("parameter count " + std::to_string(last_out_.num_params) + " declared for " +
                          std::to_string(params_.count()) + " parameters");
    }
    return err;
}

EffectInstance& Host::new_instance(std::int32_t filter_instance_id) {
    // A deque keeps its elements in place when it grows at the end, which both the returned
    // reference and the effect reference made from the address depend on.
    instances_.emplace_back();
    EffectInstance& inst = instances_.back();
    inst.host = this;
    // Zero asks for the next free number: two such calls on a new host give 1001 and 1002. A
    // number passed in is used as it is, without a check for duplicates, and does not advance the
    // counter.
    inst.filter_instance_id = filter_instance_id ? filter_instance_id : next_filter_instance_id_++;
    inst.values = ParamValues(params_);
    return inst;
}

PF_Err Host::sequence_setup(EffectInstance& i) { return send(PF_Cmd_SEQUENCE_SETUP, &i); }
PF_Err Host::sequence_resetup(EffectInstance& i) { return send(PF_Cmd_SEQUENCE_RESETUP, &i); }
PF_Err Host::sequence_flatten(EffectInstance& i) { return send(PF_Cmd_SEQUENCE_FLATTEN, &i); }
PF_Err Host::sequence_setdown(EffectInstance& i) { return send(PF_Cmd_SEQUENCE_SETDOWN, &i); }

PF_Err Host::user_changed_param(EffectInstance& i, std::int32_t index) {
    PF_UserChangedParamExtra extra{index};
    return send(PF_Cmd_USER_CHANGED_PARAM, &i, &extra);
}

PF_Err Host::type_value(EffectInstance& i, std::int32_t index, double value) {
    if (index <= 0 || index >= i.values.count() || i.values.at(index).def.param_type != PF_Param_FLOAT_SLIDER)
        throw std::invalid_argument("Parameter " + std::to_string(index) + " is no float slider");
    // The limits come from the declaration, not from the instance's own definition. With a valid
    // range of 0 to 100, a typed 250 is stored as 100. std::clamp needs valid_min to be no greater
    // than valid_max.
    const PF_FloatSliderDef& declared = params_.at(index).def.u.fs_d;
    i.values.at(index).def.u.fs_d.value = std::clamp(value, declared.valid_min, declared.valid_max);
    return user_changed_param(i, index);
}

PF_Err Host::update_params_ui(EffectInstance& i) { return send(PF_Cmd_UPDATE_PARAMS_UI, &i); }

// At the default origin of 36, 24 a control of 200 by 100 gets left 36, top 24, right 236 and
// bottom 124. An index of 0 or out of range gives an empty frame at the origin.
PF_Rect Host::panel_frame(std::int32_t index) const {
    PF_Rect r{panel_origin_.h, panel_origin_.v, panel_origin_.h, panel_origin_.v};
    if (index > 0 && index < params_.count()) {
        const auto& d = params_.at(index).def;
        r.right += d.ui_width;
        r.bottom += d.ui_height;
    }
    return r;
}

platform::drawbot::Canvas& Host::window_for(const PF_Rect& frame) {
    // The panel sits at its origin with as wide a border on the far sides.
    const int w = frame.right + panel_origin_.h, h = frame.bottom + 1 + panel_origin_.v;
    // For that frame the window is 236 + 36 = 272 wide and 124 + 1 + 24 = 149 high. A canvas of
    // the right size is cleared and used again, so its account of objects can span several draws;
    // another size replaces it, and pointers from window() then dangle.
    if (!canvas_ || canvas_->width() != w || canvas_->height() != h)
        canvas_ = std::make_unique<platform::drawbot::Canvas>(w, h, window_backdrop_);
    else
        canvas_->clear(window_backdrop_);
    canvas_->begin_draw();
    // Set on each draw, so changed options reach a reused canvas too.
    canvas_->options() = drawbot_options_;
    return *canvas_;
}

EventResult Host::event(EffectInstance& inst, PF_EventType type, std::int32_t index, PF_Point point,
                        std::int32_t clicks, bool last) {
    // The record's event part is a union: only the member belonging to the event's type is filled,
    // and only that one is read back afterwards.
    PF_EventExtra e;
    std::memset(&e, 0, sizeof e);
    e.contextH = &effect_window_;
    e.e_type = type;
    e.effect_win.index = index;
    e.effect_win.area = PF_EA_CONTROL;
    e.effect_win.current_frame = panel_frame(index);
    if (type == PF_Event_ADJUST_CURSOR) {
        e.u.adjust_cursor.screen_point = point;
    } else if (type == PF_Event_DO_CLICK || type == PF_Event_DRAG) {
        e.u.do_click.screen_point = point;
        e.u.do_click.num_clicks = clicks;
        // Only a drag can carry the end mark; a click sends 0 even when `last` is true.
        e.u.do_click.last_time = type == PF_Event_DRAG && last ? 1 : 0;
    } else if (type == PF_Event_KEYDOWN) {
        e.u.key_down.screen_point = point;
        // For a key event `clicks` holds the character.
        e.u.key_down.char_code = clicks;
    }
    platform::drawbot::Canvas* window = nullptr;
    std::size_t faults_before = 0;
    if (type == PF_Event_DRAW) {
        window = &window_for(e.effect_win.current_frame);
        // Where this draw's faults begin: with 2 on the list before and 5 after, those at 2, 3 and
        // 4 become findings and the older ones are not reported again.
        faults_before = window->faults().size();
        // Non-null only while a draw event is being sent. cb_drawing_reference relies on this to
        // refuse a drawing reference at other times.
        effect_window_.host_private = window;
    }
    EventResult r;
    r.err = send(PF_Cmd_EVENT, &inst, &e);
    effect_window_.host_private = nullptr;
    if (window) {
        // Every object of a draw is released within it.
        window->account_leaks();
        drawing_objects_made_ += window->created();
        const auto& faults = window->faults();
        // Has to follow account_leaks, so that objects left alive are among the faults copied
        // here.
        for (std::size_t i = faults_before; i < faults.size(); ++i) findings_.add("drawing: " + faults[i]);
    }
    r.evt_out_flags = e.evt_out_flags;
    if (type == PF_Event_ADJUST_CURSOR) r.cursor = e.u.adjust_cursor.set_cursor;
    if (type == PF_Event_DO_CLICK || type == PF_Event_DRAG) r.send_drag = e.u.do_click.send_drag;
    return r;
}

// Calls the library directly, not through send: nothing is journaled and last_out_ stays as it
// was. The answer starts zeroed, so what the entry does not fill reads as zero. The index goes by
// address of a local copy, and a change to it is dropped.
Host::GpuFilterAnswer Host::gpu_filter_entry(std::int32_t index, bool startup) {
    GpuFilterAnswer a{};
    PrGPUFilterSuites suites{&basic_};
    std::int32_t i = index;
    a.status = plugin_->gpu_filter_entry(PR_GPU_FILTER_INTERFACE_VERSION, &i, startup, &suites, &a.table, &a.info);
    return a;
}

// ---- callbacks

PF_Err Host::cb_add_param(PF_EffectRef ref, std::int32_t index, PF_ParamDef* def) {
    // Called for its finding only. An unknown reference is recorded but does not by itself refuse
    // the parameter.
    instance_of(ref, "add_param");
    if (!in_params_setup_) {
        findings_.add("add_param outside parameters setup");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    return params_.add(index, def);
}

PF_Err Host::cb_checkout_param(PF_EffectRef ref, std::int32_t index, PF_ParamDef* param) {
    EffectInstance* inst = instance_of(ref, "checkout_param");
    // Valid indexes run from 0 to count - 1. An unknown reference leaves two findings, one from
    // instance_of and this one.
    if (!inst || !param || index < 0 || index >= inst->values.count()) {
        findings_.add("checkout_param of index " + std::to_string(index) + " refused");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    *param = inst->values.at(index).def;
    // The checkout is remembered by the address of the caller's record, so the same record must be
    // handed back; a copy of it does not count.
    checkouts_.push_back(param);
    return PF_Err_NONE;
}

PF_Err Host::cb_checkin_param(PF_EffectRef ref, PF_ParamDef* param) {
    instance_of(ref, "checkin_param");
    auto it = std::find(checkouts_.begin(), checkouts_.end(), param);
    if (it == checkouts_.end()) {
        findings_.add("checkin_param of a definition that is not checked out");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // Removes one entry only: a record checked out twice needs two check-ins.
    checkouts_.erase(it);
    return PF_Err_NONE;
}

PF_Err Host::cb_register_ui(PF_EffectRef ref, PF_CustomUIInfo* info) {
    instance_of(ref, "register_ui");
    if (!info) {
        findings_.add("register_ui without a record");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // Recorded, yet the registration still takes effect. The latest one sets the events, while the
    // counter shows how many there were.
    if (!in_params_setup_) findings_.add("register_ui outside parameters setup");
    registered_ui_events_ = info->events;
    ++ui_registrations_;
    return PF_Err_NONE;
}

PF_Err Host::cb_copy(PF_LayerDef* src, PF_LayerDef* dst, const PF_Rect* src_rect, const PF_Rect* dst_rect) {
    if (!src || !dst || !src->data || !dst->data) {
        findings_.add("copy without source or destination pixels");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (bytes_per_pixel(*src) != bytes_per_pixel(*dst)) {
        findings_.add("copy between pictures of different depths");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // A null rectangle stands for the whole picture.
    const PF_Rect s = src_rect ? *src_rect : PF_Rect{0, 0, src->width, src->height};
    const PF_Rect d = dst_rect ? *dst_rect : PF_Rect{0, 0, dst->width, dst->height};
    // Only the part inside both pictures is copied; a rectangle reaching out
    // of a picture is recorded.
    if (s.left < 0 || s.top < 0 || s.right > src->width || s.bottom > src->height || d.left < 0 || d.top < 0 ||
        d.right > dst->width || d.bottom > dst->height)
        findings_.add("copy rectangle reaches outside a picture");
    const int bpp = bytes_per_pixel(*src);
    // Nothing is scaled: the smaller of the two rectangles sets the size, counted from each one's
    // top left corner.
    const int w = std::min(s.right - s.left, d.right - d.left);
    const int h = std::min(s.bottom - s.top, d.bottom - d.top);
    // The columns x inside both pictures: one span, the same on every row.
    const int x0 = std::max({0, -s.left, -d.left});
    // Example: source columns -10 to 50 go to columns 0 to 60 of a picture 60 wide, the source
    // being 100 wide. Then w is 60, x0 is 10 and x1 is min(60, 110, 60) = 60, so 50 pixels are
    // copied, from source column 0 to destination column 10.
    const int x1 = std::min({w, src->width - s.left, dst->width - d.left});
    // An empty or inverted rectangle, or no shared column, is a success that copies nothing.
    if (x1 <= x0 || h <= 0) return PF_Err_NONE;
    const std::size_t span = std::size_t(x1 - x0) * bpp;
    const auto copy_rows = [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            const int sy = s.top + y, dy = d.top + y;
            // Rows are clipped here one at a time, unlike the columns, whose span is fixed
            // beforehand.
            if (sy < 0 || sy >= src->height || dy < 0 || dy >= dst->height) continue;
            // Offsets are widened before multiplying, so large pictures do not overflow an int.
            // Each picture uses its own row_bytes, as row padding may differ.
            std::memcpy(static_cast<char*>(dst->data) + std::ptrdiff_t(dy) * dst->row_bytes +
                            std::ptrdiff_t(d.left + x0) * bpp,
                        static_cast<const char*>(src->data) + std::ptrdiff_t(sy) * src->row_bytes +
                            std::ptrdiff_t(s.left + x0) * bpp,
                        span);
        }
    };
    // A large picture's rows are split over the machine's cores, as a host's
    // own copy would be.
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    // A core count the library cannot tell comes as 0 and is raised to 1. The limit is 8 MiB: 1920
    // by 1080 at 4 bytes is 8,294,400 bytes and stays on this thread, at 8 bytes it is 16,588,800
    // and is split.
    if (cores == 1 || span * std::size_t(h) < (std::size_t(8) << 20)) {
        copy_rows(0, h);
        return PF_Err_NONE;
    }
    std::vector<std::thread> threads;
    // Rounded up, so there are no more bands than cores and the step is never 0. Ten rows on 4
    // cores give bands of 3, 3, 3 and 1. Bands share no destination row, so the threads need no
    // lock.
    const int band = (h + int(cores) - 1) / int(cores);
    for (int from = 0; from < h; from += band) threads.emplace_back(copy_rows, from, std::min(h, from + band));
    // The threads use this function's locals by reference, so they must end before it returns.
    for (std::thread& t : threads) t.join();
    return PF_Err_NONE;
}

// The result is untyped: the caller must provide 4 bytes for the application code and 12 for the
// version. Other types get an error without a finding.
PF_Err Host::cb_app_info(PrAppInfoType type, void* out) {
    if (!out) {
        findings_.add("GetAppInfo without a result");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (type == kPrAppInfo_ApplicationFourCC) {
        std::memcpy(out, &identity_.appl_id, 4);
        return PF_Err_NONE;
    }
    if (type == kPrAppInfo_Version) {
        // One absent part is enough to refuse the query; no partial version is written.
        if (!identity_.version[0] || !identity_.version[1] || !identity_.version[2]) return PF_Err_BAD_CALLBACK_PARAM;
        const std::uint32_t v[3] = {*identity_.version[0], *identity_.version[1], *identity_.version[2]};
        std::memcpy(out, v, sizeof v);
        return PF_Err_NONE;
    }
    return PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err Host::cb_clear_pixel_formats(PF_EffectRef ref) {
    instance_of(ref, "ClearSupportedPixelFormats");
    pixel_formats_.clear();
    return PF_Err_NONE;
}

PF_Err Host::cb_add_pixel_format(PF_EffectRef ref, PrPixelFormat format) {
    instance_of(ref, "AddSupportedPixelFormat");
    if (std::find(pixel_formats_.begin(), pixel_formats_.end(), format) != pixel_formats_.end())
        findings_.add("pixel format added twice");
    // A repeated format is recorded and still kept, so the list shows just what the plug-in asked
    // for, in order.
    pixel_formats_.push_back(format);
    return PF_Err_NONE;
}

PF_Err Host::cb_instance_id(PF_EffectRef ref, std::int32_t* id) {
    EffectInstance* inst = instance_of(ref, "GetFilterInstanceID");
    if (!id || !inst) return PF_Err_BAD_CALLBACK_PARAM;
    // Bad arguments are answered before the forced error. In either case the caller's identifier
    // is left untouched.
    if (instance_id_error_ != PF_Err_NONE) return instance_id_error_;
    *id = inst->filter_instance_id;
    return PF_Err_NONE;
}

PF_Err Host::cb_update_param_ui(PF_EffectRef ref, std::int32_t index, const PF_ParamDef* def) {
    EffectInstance* inst = instance_of(ref, "UpdateParamUI");
    if (!inst || !def || index < 1 || index >= params_.count()) {
        findings_.add("UpdateParamUI of index " + std::to_string(index) + " refused");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (def->param_type != params_.at(index).def.param_type)
        findings_.add("UpdateParamUI of index " + std::to_string(index) + " with another kind");
    // Only the interface flags are taken from the plug-in's definition. They go to the declaration
    // and to each existing instance that has the parameter, not just to the one the reference
    // names.
    params_.at(index).def.ui_flags = def->ui_flags;
    for (auto& i : instances_)
        if (i.values.count() > index) i.values.at(index).def.ui_flags = def->ui_flags;
    ui_updates_.emplace_back(index, def->ui_flags);
    return PF_Err_NONE;
}

PF_Err Host::cb_drawing_reference(PF_ContextH context, DRAWBOT_DrawRef* ref) {
    if (!ref) {
        findings_.add("GetDrawingReference without a result");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    *ref = nullptr;
    // The result is already null here, so each error below leaves the caller with a null reference
    // and not an old one.
    if (custom_ui_error_ != PF_Err_NONE) return custom_ui_error_;
    if (context != &effect_window_ || !effect_window_.host_private) {
        findings_.add("GetDrawingReference outside a draw event's context");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    *ref = static_cast<platform::drawbot::Canvas*>(effect_window_.host_private)->draw_ref();
    return PF_Err_NONE;
}

PF_Err Host::cb_background_color(PF_AppColor* color) {
    if (!color) return PF_Err_BAD_CALLBACK_PARAM;
    *color = background_;
    return PF_Err_NONE;
}

}  // namespace velmora::host
