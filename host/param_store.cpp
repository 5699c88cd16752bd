/*
 * Takes parameter declarations in one at a time, then lends each command a disposable copy of one
 * instance's values and judges what came back. Declaration runs through begin_declaration, add for
 * each index in turn and end_declaration, and a ParamValues built afterwards starts from the
 * declared definitions. begin_command and end_command form a pair: the first fills a scratch
 * array, the second compares it with the stored values. Questionable input is mostly recorded as a
 * finding while work goes on; add refuses only what would break the numbering or has no usable
 * kind.
 */
#include "host/param_store.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

namespace velmora::host {

// The plain copy of def still points at the caller's text, so the text is copied first and the
// pointer redirected afterwards. A null text becomes an empty string, which leaves the stored
// pointer non-null for these kinds.
StoredParam::StoredParam(const PF_ParamDef& d) : def(d) {
    switch (d.param_type) {
    case PF_Param_CHECKBOX:
        if (d.u.bd.label) label = d.u.bd.label;
        break;
    case PF_Param_BUTTON:
        if (d.u.button_d.label) label = d.u.button_d.label;
        break;
    case PF_Param_POPUP:
        if (d.u.pd.names) names = d.u.pd.names;
        break;
    default:
        break;
    }
    repoint();
}

// Copying def alone would leave its text pointer in the other record's strings. Declaring this
// constructor also leaves the type without an implicit move, so a growing vector copies its
// records through here and each one ends up pointing at its own text.
StoredParam::StoredParam(const StoredParam& other) : def(other.def), label(other.label), names(other.names) {
    repoint();
}

StoredParam& StoredParam::operator=(const StoredParam& other) {
    def = other.def;
    label = other.label;
    names = other.names;
    // Must come last, because assigning the strings may move their buffers and def still holds the
    // other record's pointers.
    repoint();
    return *this;
}

// A pointer set here holds only until label or names is changed or the record is relocated; short
// strings usually live inside the object itself.
void StoredParam::repoint() {
    switch (def.param_type) {
    case PF_Param_CHECKBOX: def.u.bd.label = label.c_str(); break;
    case PF_Param_BUTTON: def.u.button_d.label = label.c_str(); break;
    case PF_Param_POPUP: def.u.pd.names = names.c_str(); break;
    default: break;
    }
}

// The null result is also add's test for an unknown kind, so a kind given a name here becomes one
// that can be declared.
const char* kind_name(PF_ParamType kind) {
    switch (kind) {
    case PF_Param_LAYER: return "layer";
    case PF_Param_FLOAT_SLIDER: return "float slider";
    case PF_Param_CHECKBOX: return "checkbox";
    case PF_Param_POPUP: return "popup";
    case PF_Param_BUTTON: return "button";
    case PF_Param_ANGLE: return "angle";
    case PF_Param_GROUP_START: return "group start";
    case PF_Param_GROUP_END: return "group end";
    case PF_Param_CUSTOM_UI: return "custom UI";
    default: return nullptr;
    }
}

std::string ParamStore::id_text(std::int32_t id) {
    // Bytes are read from the highest down: 0x41424344 gives "ABCD", while 5 has unprintable bytes
    // and gives "0x00000005".
    const auto u = static_cast<std::uint32_t>(id);
    const char c[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                       static_cast<char>(u)};
    bool printable = true;
    for (char ch : c) printable = printable && ch >= 0x20 && ch < 0x7f;
    if (printable) return std::string(c, 4);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", u);
    return hex;
}

// The placeholder layer takes index 0, so the plug-in's first parameter must be 1. A failure armed
// with fail_add_at survives a new declaration.
void ParamStore::begin_declaration() {
    params_.clear();
    PF_ParamDef input{};
    input.param_type = PF_Param_LAYER;
    params_.emplace_back(input);
    open_groups_ = 0;
}

void ParamStore::finding(std::int32_t index, const std::string& what) {
    findings_.add("parameter " + std::to_string(index) + ": " + what);
}

PF_Err ParamStore::add(std::int32_t index, const PF_ParamDef* def) {
    // An add without an explicit start still gets its input layer, so count() is at least 1 in the
    // order check below.
    if (params_.empty()) begin_declaration();
    // The armed failure fires once. Nothing is stored, so count() stays as it was and the same
    // index can be added again.
    if (index == fail_index_) {
        fail_index_ = -1;
        return fail_code_;
    }
    if (!def) {
        finding(index, "declared without a definition");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // Indices must be dense, since a parameter's index is its position in params_: with 0 to 4
    // stored, only 5 is accepted.
    if (index != count()) {
        finding(index, "declared out of order (next index is " + std::to_string(count()) + ")");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // A layer has a name in kind_name but is refused all the same, because the input layer is
    // already in place at index 0.
    if (!kind_name(def->param_type) || def->param_type == PF_Param_LAYER) {
        finding(index, "unknown kind " + std::to_string(def->param_type));
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // Findings made here do not stop the declaration. The check needs the caller's definition,
    // since the stored copy turns a null label into an empty one and would hide that it was
    // missing.
    check(index, *def);
    params_.emplace_back(*def);
    return PF_Err_NONE;
}

void ParamStore::check(std::int32_t index, const PF_ParamDef& d) {
    if (std::memchr(d.name, '\0', sizeof d.name) == nullptr) finding(index, "name is not terminated");
    if (d.change_flags != 0) finding(index, "declared with change flags set");
    const bool custom = d.param_type == PF_Param_CUSTOM_UI;
    if (custom) {
        if ((d.ui_flags & (PF_PUI_CONTROL | PF_PUI_DONT_ERASE_CONTROL)) != (PF_PUI_CONTROL | PF_PUI_DONT_ERASE_CONTROL))
            finding(index, "custom interface without the control flags");
        if (d.ui_width <= 0 || d.ui_height <= 0) finding(index, "custom interface without a size");
    } else if (d.ui_width != 0 || d.ui_height != 0) {
        finding(index, "interface size on a parameter without custom interface");
    }
    switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER: {
        const auto& f = d.u.fs_d;
        // The negated form also catches NaN: every ordered comparison with it is false, so the
        // conjunction fails and the finding is made.
        if (!(f.valid_min <= f.slider_min && f.slider_min <= f.slider_max && f.slider_max <= f.valid_max))
            finding(index, "slider range outside the valid range");
        if (!(f.valid_min <= f.default_value && f.default_value <= f.valid_max))
            finding(index, "default outside the valid range");
        if (!(f.valid_min <= f.value && f.value <= f.valid_max)) finding(index, "value outside the valid range");
        if (f.precision < 0 || f.precision > 6) finding(index, "precision out of range");
        break;
    }
    case PF_Param_CHECKBOX: {
        const auto& b = d.u.bd;
        if ((b.value != 0 && b.value != 1) || (b.default_value != 0 && b.default_value != 1))
            finding(index, "checkbox value or default other than 0 or 1");
        if (!b.label) finding(index, "checkbox without a label");
        break;
    }
    case PF_Param_POPUP: {
        const auto& p = d.u.pd;
        if (!p.names) {
            finding(index, "popup without choices");
            break;
        }
        int choices = 1;
        // Names are separated by bars, so "A|B|C" has two bars and counts as three. Declaring
        // fewer choices than names is accepted.
        for (const char* c = p.names; *c; ++c) choices += *c == '|';
        if (p.num_choices < 1 || p.num_choices > choices)
            finding(index, "popup declares " + std::to_string(p.num_choices) + " choices over " +
                               std::to_string(choices) + " names");
        // Choices count from 1, and 0 is let through as well, in line with the range end_command
        // accepts.
        if (p.default_value < 0 || p.default_value > p.num_choices) finding(index, "popup default out of range");
        if (p.value < 0 || p.value > p.num_choices) finding(index, "popup value out of range");
        break;
    }
    case PF_Param_BUTTON:
        if (!d.u.button_d.label) finding(index, "button without a label");
        break;
    case PF_Param_GROUP_START:
        ++open_groups_;
        break;
    case PF_Param_GROUP_END:
        // A stray end leaves the count at zero, so it cannot cancel out a group that is opened
        // later and left open.
        if (open_groups_ == 0) finding(index, "group end without a group start");
        else --open_groups_;
        break;
    default:
        break;
    }
}

void ParamStore::end_declaration() {
    if (open_groups_ != 0) findings_.add(std::to_string(open_groups_) + " parameter group(s) left open");
}

std::map<std::int32_t, std::vector<std::int32_t>> ParamStore::shared_ids() const {
    std::map<std::int32_t, std::vector<std::int32_t>> by_id;
    // Starts at 1 because the input layer's identifier was not declared by the plug-in.
    for (std::int32_t i = 1; i < count(); ++i) by_id[params_[static_cast<std::size_t>(i)].def.id].push_back(i);
    std::map<std::int32_t, std::vector<std::int32_t>> shared;
    for (auto& [id, indices] : by_id)
        if (indices.size() > 1) shared.emplace(id, std::move(indices));
    return shared;
}

ParamValues::ParamValues(const ParamStore& store) : values_(store.all()) {}

PF_ParamDef** ParamValues::begin_command() {
    scratch_ = values_;
    // The pointers are taken once scratch_ has its final size, because they point into its
    // elements. They hold until end_command or the next begin_command.
    pointers_.assign(scratch_.size(), nullptr);
    for (std::size_t i = 0; i < scratch_.size(); ++i) pointers_[i] = &scratch_[i].def;
    return pointers_.data();
}

bool same_value(const PF_ParamDef& a, const PF_ParamDef& b) {
    switch (a.param_type) {
    case PF_Param_FLOAT_SLIDER:
        // Two NaNs count as equal, so a NaN the plug-in left alone is not reported as an unflagged
        // write.
        return a.u.fs_d.value == b.u.fs_d.value || (std::isnan(a.u.fs_d.value) && std::isnan(b.u.fs_d.value));
    case PF_Param_CHECKBOX: return a.u.bd.value == b.u.bd.value;
    case PF_Param_POPUP: return a.u.pd.value == b.u.pd.value;
    case PF_Param_ANGLE: return a.u.ad.value == b.u.ad.value;
    case PF_Param_BUTTON: return a.u.button_d.value == b.u.button_d.value;
    // Kinds without a value compared here count as unchanged. The caller must make sure both kinds
    // match, since only the first one selects the union member.
    default: return true;
    }
}

std::vector<std::int32_t> ParamValues::end_command(Findings& findings) {
    std::vector<std::int32_t> taken;
    for (std::size_t i = 1; i < scratch_.size(); ++i) {
        PF_ParamDef& in = scratch_[i].def;
        StoredParam& stored = values_[i];
        const auto index = static_cast<std::int32_t>(i);
        // Checked before any value is read, because the kind decides which union member is valid.
        // A parameter whose kind changed keeps its stored value.
        if (in.param_type != stored.def.param_type) {
            findings.add("parameter " + std::to_string(index) + ": kind changed by the plug-in");
            continue;
        }
        const bool changed = (in.change_flags & PF_ChangeFlag_CHANGED_VALUE) != 0;
        if (changed) {
            bool in_range = true;
            // The limits come from the stored definition, so limits the plug-in altered in its
            // scratch copy do not widen the range.
            if (in.param_type == PF_Param_FLOAT_SLIDER)
                in_range = in.u.fs_d.value >= stored.def.u.fs_d.valid_min && in.u.fs_d.value <= stored.def.u.fs_d.valid_max;
            if (in.param_type == PF_Param_POPUP)
                // 0 is the value popups are declared with, read as the first choice.
                in_range = in.u.pd.value >= 0 && in.u.pd.value <= stored.def.u.pd.num_choices;
            if (in.param_type == PF_Param_CHECKBOX) in_range = in.u.bd.value == 0 || in.u.bd.value == 1;
            if (!in_range)
                findings.add("parameter " + std::to_string(index) + ": changed value outside the declared range");
            // Taken over as the host would, out of range or not; the finding tells.
            switch (in.param_type) {
            case PF_Param_FLOAT_SLIDER: stored.def.u.fs_d.value = in.u.fs_d.value; break;
            case PF_Param_CHECKBOX: stored.def.u.bd.value = in.u.bd.value; break;
            case PF_Param_POPUP: stored.def.u.pd.value = in.u.pd.value; break;
            case PF_Param_ANGLE: stored.def.u.ad.value = in.u.ad.value; break;
            case PF_Param_BUTTON: stored.def.u.button_d.value = in.u.button_d.value; break;
            default: break;
            }
            // Listed even when the kind has no value to copy, so a custom interface marked as
            // changed is also reported as taken.
            taken.push_back(index);
        } else if (!same_value(in, stored.def)) {
            findings.add("parameter " + std::to_string(index) + ": value written without the changed flag");
        }
    }
    scratch_.clear();
    pointers_.clear();
    return taken;
}

void ParamValues::set_input_layer(const PF_LayerDef& layer) {
    // Default-constructed values have no slots at all, so the one for the layer is made here. Call
    // this before begin_command, which copies the layer along with the rest.
    if (values_.empty()) values_.emplace_back();
    values_[0].def.param_type = PF_Param_LAYER;
    values_[0].def.u.ld = layer;
}

}  // namespace velmora::host
