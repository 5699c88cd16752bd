/*
 * Carries a plug-in's C suite calls into the current host's AegpHost and checks them against the
 * ids and handles it has given out. A plug-in registers for an id, trades the id and an effect
 * reference for an effect handle, trades that for a stream handle, and sets flags through the
 * stream. Handles stay in a set until disposed, and one mutex guards this state for suite calls
 * and readers alike. A refused call is recorded in the findings and leaves the state as it was.
 */
#include "host/aegp_host.h"

#include "host/host.h"

namespace velmora::host {

namespace {

// The suite tables hold plain function pointers that carry no object, so each trampoline looks up
// its host here at the moment of the call.
AegpHost& aegp() {
    Host* h = Host::current();
    if (!h) std::abort();  // an AEGP call outside any host's life
    return h->aegp();
}

PF_Err c_register(AEGP_GlobalRefcon g, const char* name, AEGP_PluginID* id) { return aegp().register_with_aegp(g, name, id); }
PF_Err c_start_undo(const char* name) { return aegp().start_undo_group(name); }
PF_Err c_end_undo() { return aegp().end_undo_group(); }
PF_Err c_new_effect(AEGP_PluginID id, PF_EffectRef ref, AEGP_EffectRefH* e) { return aegp().new_effect_for_effect(id, ref, e); }
PF_Err c_new_stream(AEGP_PluginID id, AEGP_EffectRefH e, std::int32_t i, AEGP_StreamRefH* s) {
    return aegp().new_effect_stream(id, e, i, s);
}
PF_Err c_dispose_stream(AEGP_StreamRefH s) { return aegp().dispose_stream(s); }
PF_Err c_set_flag(AEGP_StreamRefH s, AEGP_DynStreamFlags f, bool undoable, bool set) {
    return aegp().set_dynamic_stream_flag(s, f, undoable, set);
}
PF_Err c_dispose_effect(AEGP_EffectRefH e) { return aegp().dispose_effect(e); }

// Ids run on from here without gaps, so a range check is enough to recognise a registered one.
constexpr AEGP_PluginID FIRST_PLUGIN_ID = 7001;

}  // namespace

AegpHost::AegpHost(Findings& findings) : findings_(findings) {
    utility_.RegisterWithAEGP = &c_register;
    utility_.StartUndoGroup = &c_start_undo;
    utility_.EndUndoGroup = &c_end_undo;
    pf_interface_.GetNewEffectForEffect = &c_new_effect;
    stream_.GetNewEffectStreamByIndex = &c_new_stream;
    stream_.DisposeStream = &c_dispose_stream;
    dynamic_stream_.SetDynamicStreamFlag = &c_set_flag;
    effect_.DisposeEffect = &c_dispose_effect;
}

void AegpHost::register_suites(SuiteRegistry& r) {
    r.add(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion, &utility_);
    r.add(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion, &pf_interface_);
    r.add(kAEGPStreamSuite, kAEGPStreamSuiteVersion, &stream_);
    r.add(kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion, &dynamic_stream_);
    r.add(kAEGPEffectSuite, kAEGPEffectSuiteVersion, &effect_);
}

PF_Err AegpHost::register_with_aegp(AEGP_GlobalRefcon, const char* name, AEGP_PluginID* id) {
    if (!name || !id) {
        findings_.add("RegisterWithAEGP without a name or result");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    std::lock_guard lock(mutex_);
    // The name goes in before the id is worked out, so the size already counts it: the first
    // registration gets 7001 + 1 - 1 = 7001, the second 7002.
    registrations_.emplace_back(name);
    *id = FIRST_PLUGIN_ID + static_cast<AEGP_PluginID>(registrations_.size()) - 1;
    return PF_Err_NONE;
}

PF_Err AegpHost::start_undo_group(const char*) {
    std::lock_guard lock(mutex_);
    ++undo_depth_;
    return PF_Err_NONE;
}

PF_Err AegpHost::end_undo_group() {
    std::lock_guard lock(mutex_);
    // Refusing here keeps the depth from going below zero, where a stray end would cancel out a
    // later start.
    if (undo_depth_ == 0) {
        findings_.add("EndUndoGroup without an open undo group");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    --undo_depth_;
    return PF_Err_NONE;
}

PF_Err AegpHost::new_effect_for_effect(AEGP_PluginID id, PF_EffectRef ref, AEGP_EffectRefH* effect) {
    std::lock_guard lock(mutex_);
    // With two registrations 7001 and 7002 pass and 7003 is refused; with none the range is empty
    // and no id passes.
    if (!effect || id < FIRST_PLUGIN_ID || id >= FIRST_PLUGIN_ID + static_cast<AEGP_PluginID>(registrations_.size())) {
        findings_.add("GetNewEffectForEffect without a registered plug-in id or result");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // A repeated call for the same reference makes another record, so each handle needs its own
    // dispose.
    auto* r = new effect_record{ref};
    effects_.insert(r);
    *effect = reinterpret_cast<AEGP_EffectRefH>(r);
    return PF_Err_NONE;
}

PF_Err AegpHost::new_effect_stream(AEGP_PluginID, AEGP_EffectRefH effect, std::int32_t index, AEGP_StreamRefH* stream) {
    std::lock_guard lock(mutex_);
    auto* e = reinterpret_cast<effect_record*>(effect);
    // The handle is looked up by address before it is read, so a null one is refused without being
    // dereferenced.
    if (!stream || !effects_.count(e)) {
        findings_.add("GetNewEffectStreamByIndex on an effect handle the host does not hold");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The stream copies the reference and index, so it does not depend on the effect handle
    // staying undisposed.
    auto* s = new stream_record{e->ref, index};
    streams_.insert(s);
    *stream = reinterpret_cast<AEGP_StreamRefH>(s);
    return PF_Err_NONE;
}

PF_Err AegpHost::dispose_stream(AEGP_StreamRefH stream) {
    std::lock_guard lock(mutex_);
    auto* s = reinterpret_cast<stream_record*>(stream);
    // Erasing comes first and tells whether the handle was held, so an unknown one never reaches
    // the delete.
    if (!streams_.erase(s)) {
        findings_.add("DisposeStream of a stream the host does not hold");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    delete s;
    return PF_Err_NONE;
}

PF_Err AegpHost::set_dynamic_stream_flag(AEGP_StreamRefH stream, AEGP_DynStreamFlags flag, bool undoable,
                                         bool set) {
    std::lock_guard lock(mutex_);
    auto* s = reinterpret_cast<stream_record*>(stream);
    if (!streams_.count(s)) {
        findings_.add("SetDynamicStreamFlag on a stream the host does not hold");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (undoable) ++undoable_flag_changes_;
    if (undo_depth_ == 0) ++flag_changes_outside_undo_groups_;
    // Keyed by effect and parameter, not by handle: flags outlast the stream, and two streams on
    // one parameter share an entry, which starts at 0.
    auto& flags = flags_[{s->ref, s->index}];
    // Other bits are kept: from 5, setting 2 gives 7, and clearing 4 then gives 3.
    flags = set ? (flags | flag) : (flags & ~flag);
    return PF_Err_NONE;
}

PF_Err AegpHost::dispose_effect(AEGP_EffectRefH effect) {
    std::lock_guard lock(mutex_);
    auto* e = reinterpret_cast<effect_record*>(effect);
    if (!effects_.erase(e)) {
        findings_.add("DisposeEffect of an effect the host does not hold");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    delete e;
    return PF_Err_NONE;
}

AEGP_DynStreamFlags AegpHost::stream_flags(PF_EffectRef effect, std::int32_t index) const {
    std::lock_guard lock(mutex_);
    // A lookup that adds no entry; a parameter never flagged reads 0, just like one whose flags
    // were all cleared.
    const auto it = flags_.find({effect, index});
    return it == flags_.end() ? 0 : it->second;
}

std::vector<std::string> AegpHost::registrations() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock; the name at position k belongs to id 7001 + k.
    return registrations_;
}

int AegpHost::open_undo_groups() const {
    std::lock_guard lock(mutex_);
    return undo_depth_;
}

int AegpHost::undoable_flag_changes() const {
    std::lock_guard lock(mutex_);
    return undoable_flag_changes_;
}

int AegpHost::flag_changes_outside_undo_groups() const {
    std::lock_guard lock(mutex_);
    return flag_changes_outside_undo_groups_;
}

std::size_t AegpHost::live_effects() const {
    std::lock_guard lock(mutex_);
    return effects_.size();
}

std::size_t AegpHost::live_streams() const {
    std::lock_guard lock(mutex_);
    return streams_.size();
}

}  // namespace velmora::host
