/*
 * Declares the function tables and opaque references for reaching one effect parameter's stream
 * and changing its flags. RegisterWithAEGP yields the plug-in id that the next two steps take.
 * GetNewEffectForEffect turns the host's effect reference into an AEGP one, and
 * GetNewEffectStreamByIndex turns that and a parameter index into a stream for
 * SetDynamicStreamFlag. The stream and the effect handle are each released through their own
 * suite's dispose call.
 */
#pragma once

// After Effects' plug-in layer (AEGP) suites the effect uses to hide a
// parameter's stream.

#include "platform/host_sdk/effect.h"

extern "C" {

using AEGP_PluginID = std::int32_t;
struct AEGP_GlobalRefconRecord;
using AEGP_GlobalRefcon = AEGP_GlobalRefconRecord*;
struct AEGP_EffectRecord;
using AEGP_EffectRefH = AEGP_EffectRecord*;
struct AEGP_StreamRecord;
using AEGP_StreamRefH = AEGP_StreamRecord*;

using AEGP_DynStreamFlags = std::int32_t;
enum : AEGP_DynStreamFlags {
    AEGP_DynStreamFlag_ACTIVE_EYEBALL = 1 << 0,
    AEGP_DynStreamFlag_HIDDEN = 1 << 1,
    AEGP_DynStreamFlag_DISABLED = 1 << 2,
};

inline constexpr const char* kAEGPUtilitySuite = "AEGP Utility Suite";
// Name and version together select a table, so a changed version needs the struct below checked
// against that version's layout.
inline constexpr std::int32_t kAEGPUtilitySuiteVersion = 7;

struct AEGP_UtilitySuite {
    PF_Err (*RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const char* plugin_name, AEGP_PluginID* plugin_id);
    PF_Err (*StartUndoGroup)(const char* undo_name);
    PF_Err (*EndUndoGroup)();
};

inline constexpr const char* kAEGPPFInterfaceSuite = "AEGP PF Interface Suite";
inline constexpr std::int32_t kAEGPPFInterfaceSuiteVersion = 1;

struct AEGP_PFInterfaceSuite {
    // A new AEGP effect handle for the effect instance; dispose it with the effect suite.
    PF_Err (*GetNewEffectForEffect)(AEGP_PluginID plugin_id, PF_EffectRef effect_ref, AEGP_EffectRefH* effect);
};

inline constexpr const char* kAEGPStreamSuite = "AEGP Stream Suite";
inline constexpr std::int32_t kAEGPStreamSuiteVersion = 10;

struct AEGP_StreamSuite {
    // The stream of the effect parameter at `param_index`; dispose it.
    PF_Err (*GetNewEffectStreamByIndex)(AEGP_PluginID plugin_id, AEGP_EffectRefH effect, std::int32_t param_index,
                                        AEGP_StreamRefH* stream);
    PF_Err (*DisposeStream)(AEGP_StreamRefH stream);
};

inline constexpr const char* kAEGPDynamicStreamSuite = "AEGP Dynamic Stream Suite";
inline constexpr std::int32_t kAEGPDynamicStreamSuiteVersion = 5;

struct AEGP_DynamicStreamSuite {
    // `flag` picks the bit and `set` its new state: AEGP_DynStreamFlag_HIDDEN (2) with true hides
    // the stream, and with false shows it again.
    PF_Err (*SetDynamicStreamFlag)(AEGP_StreamRefH stream, AEGP_DynStreamFlags flag, bool undoable, bool set);
};

inline constexpr const char* kAEGPEffectSuite = "AEGP Effect Suite";
inline constexpr std::int32_t kAEGPEffectSuiteVersion = 4;

struct AEGP_EffectSuite {
    PF_Err (*DisposeEffect)(AEGP_EffectRefH effect);
};

}  // extern "C"
