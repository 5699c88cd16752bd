#pragma once

// After Effects' AEGP suites as the stand-in host offers them: plug-in
// registration, undo groups, effect and stream handles (each tracked until
// disposed) and the dynamic stream flags they set, kept per effect
// instance and parameter index.

#include "host/findings.h"
#include "host/suite_registry.h"
#include "platform/host_sdk/aegp.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace velmora::host {

class AegpHost {
public:
    explicit AegpHost(Findings& findings);

    // Registers the five suites under their names and versions.
    void register_suites(SuiteRegistry& registry);

    // Dynamic stream flags last set on (effect reference, parameter index).
    AEGP_DynStreamFlags stream_flags(PF_EffectRef effect, std::int32_t param_index) const;
    // The names plug-ins registered under.
    std::vector<std::string> registrations() const;
    int open_undo_groups() const;
    // Dynamic stream flag changes asked for as undoable, and those made
    // while no undo group was open.
    int undoable_flag_changes() const;
    int flag_changes_outside_undo_groups() const;
    std::size_t live_effects() const;
    std::size_t live_streams() const;

    // ---- suite functions (public for the C trampolines)
    PF_Err register_with_aegp(AEGP_GlobalRefcon, const char* name, AEGP_PluginID* id);
    PF_Err start_undo_group(const char* name);
    PF_Err end_undo_group();
    PF_Err new_effect_for_effect(AEGP_PluginID id, PF_EffectRef ref, AEGP_EffectRefH* effect);
    PF_Err new_effect_stream(AEGP_PluginID id, AEGP_EffectRefH effect, std::int32_t index, AEGP_StreamRefH* stream);
    PF_Err dispose_stream(AEGP_StreamRefH stream);
    PF_Err set_dynamic_stream_flag(AEGP_StreamRefH stream, AEGP_DynStreamFlags flag, bool undoable, bool set);
    PF_Err dispose_effect(AEGP_EffectRefH effect);

private:
    struct effect_record {
        PF_EffectRef ref;
    };
    struct stream_record {
        PF_EffectRef ref;
        std::int32_t index;
    };

    Findings& findings_;
    mutable std::mutex mutex_;
    std::vector<std::string> registrations_;
    int undo_depth_ = 0;
    int undoable_flag_changes_ = 0;
    int flag_changes_outside_undo_groups_ = 0;
    std::set<effect_record*> effects_;
    std::set<stream_record*> streams_;
    std::map<std::pair<PF_EffectRef, std::int32_t>, AEGP_DynStreamFlags> flags_;

    AEGP_UtilitySuite utility_{};
    AEGP_PFInterfaceSuite pf_interface_{};
    AEGP_StreamSuite stream_{};
    AEGP_DynamicStreamSuite dynamic_stream_{};
    AEGP_EffectSuite effect_{};
};

}  // namespace velmora::host
