#pragma once

// The effect's declared parameters as the host keeps them: declarations are
// checked as they arrive (kinds, ranges, identifiers, indices), each
// declaration's texts are copied, and the values live in one copy per effect
// instance.

#include "host/findings.h"
#include "platform/host_sdk/effect.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora::host {

// A parameter definition with its texts owned by the host.
struct StoredParam {
    PF_ParamDef def{};
    std::string label;  // checkbox or button text
    std::string names;  // popup choices

    StoredParam() = default;
    explicit StoredParam(const PF_ParamDef& d);
    StoredParam(const StoredParam& other);
    StoredParam& operator=(const StoredParam& other);
    // Points the definition's text fields at this record's own copies.
    void repoint();
};

const char* kind_name(PF_ParamType kind);

class ParamStore {
public:
    explicit ParamStore(Findings& findings) : findings_(findings) {}

    // Starts a fresh declaration (parameters setup); index 0 is the input layer.
    void begin_declaration();
    // Checks and stores one declaration. Returns 0, or the host's refusal
    // code when the declaration cannot be taken (bad index or kind).
    PF_Err add(std::int32_t index, const PF_ParamDef* def);
    // Makes the next add at `index` fail with `code` (for error roads).
    void fail_add_at(std::int32_t index, PF_Err code) { fail_index_ = index; fail_code_ = code; }
    // Checks that happen once the declaration is over: groups closed.
    void end_declaration();

    std::int32_t count() const { return static_cast<std::int32_t>(params_.size()); }
    const StoredParam& at(std::int32_t index) const { return params_.at(static_cast<std::size_t>(index)); }
    StoredParam& at(std::int32_t index) { return params_.at(static_cast<std::size_t>(index)); }
    const std::vector<StoredParam>& all() const { return params_; }

    // Identifiers that more than one parameter declared, with their indices.
    std::map<std::int32_t, std::vector<std::int32_t>> shared_ids() const;

    // A four-character identifier as text, or its hexadecimal value when not printable.
    static std::string id_text(std::int32_t id);

private:
    void check(std::int32_t index, const PF_ParamDef& def);
    void finding(std::int32_t index, const std::string& what);

    Findings& findings_;
    std::vector<StoredParam> params_;
    int open_groups_ = 0;
    std::int32_t fail_index_ = -1;
    PF_Err fail_code_ = 0;
};

// The values of one effect instance, and the parameter array the host
// hands to a command: a fresh copy per command, whose changes the host
// takes over afterwards only where the plug-in set the changed flag.
class ParamValues {
public:
    ParamValues() = default;
    explicit ParamValues(const ParamStore& store);

    std::int32_t count() const { return static_cast<std::int32_t>(values_.size()); }
    StoredParam& at(std::int32_t index) { return values_.at(static_cast<std::size_t>(index)); }
    const StoredParam& at(std::int32_t index) const { return values_.at(static_cast<std::size_t>(index)); }

    // The array for one command: copies of the current values.
    PF_ParamDef** begin_command();
    // Takes over every value the plug-in marked changed; records a value
    // written without the changed flag (and leaves it untaken). Returns the
    // indices taken over.
    std::vector<std::int32_t> end_command(Findings& findings);

    // The input layer (parameter 0) for render commands.
    void set_input_layer(const PF_LayerDef& layer);

private:
    std::vector<StoredParam> values_;
    std::vector<StoredParam> scratch_;
    std::vector<PF_ParamDef*> pointers_;
};

// Whether two definitions hold the same value (by kind).
bool same_value(const PF_ParamDef& a, const PF_ParamDef& b);

}  // namespace velmora::host
