/*
 * Writes a parameter store to a stream as tab-separated text, a heading and then a row for each
 * index from 1 up. Two helpers build the last two columns from the stored definition; either may
 * come back empty, and its tab is still written.
 */
#include "host/describe.h"

#include <iomanip>
#include <sstream>

namespace velmora::host {

namespace {

std::string flags_text(const PF_ParamDef& d) {
    std::string s;
    if (d.ui_flags & PF_PUI_INVISIBLE) s += "hidden ";
    if (d.ui_flags & PF_PUI_DISABLED) s += "disabled ";
    if (d.ui_flags & PF_PUI_CONTROL) s += "control ";
    if (d.flags & PF_ParamFlag_SUPERVISE) s += "S ";
    if (d.flags & PF_ParamFlag_CANNOT_TIME_VARY) s += "T ";
    // Each flag adds a trailing space, so the last is dropped: hidden and supervised give "hidden
    // S". pop_back on an empty string is undefined, hence the test.
    if (!s.empty()) s.pop_back();
    return s;
}

std::string details(const StoredParam& p) {
    const auto& d = p.def;
    std::ostringstream s;
    switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER:
        s << d.u.fs_d.valid_min << " to " << d.u.fs_d.valid_max << ", default " << d.u.fs_d.default_value << ", "
          << d.u.fs_d.precision << " decimals";
        if (d.u.fs_d.display_flags & PF_ValueDisplayFlag_PERCENT) s << ", percent";
        break;
    case PF_Param_CHECKBOX: s << "default " << d.u.bd.default_value << ", label \"" << p.label << "\""; break;
    case PF_Param_POPUP:
        s << d.u.pd.num_choices << " choices \"" << p.names << "\", value " << d.u.pd.value << ", default "
          << d.u.pd.default_value;
        break;
    case PF_Param_BUTTON: s << "label \"" << p.label << "\""; break;
    // Angles are 16.16 fixed point: 5898240 / 65536.0 prints 90.
    case PF_Param_ANGLE: s << "default " << d.u.ad.default_value / 65536.0; break;
    case PF_Param_CUSTOM_UI: s << d.ui_width << " x " << d.ui_height; break;
    default: break;
    }
    return s.str();
}

}  // namespace

void describe_parameters(const ParamStore& store, std::ostream& out) {
    out << "index\tid\tkind\tname\tflags\tdetails\n";
    // Index 0 is the effect's input layer, so a count of 1 prints the heading alone.
    for (std::int32_t i = 1; i < store.count(); ++i) {
        const auto& p = store.at(i);
        const char* kind = kind_name(p.def.param_type);
        // Streaming a null char pointer is undefined, so a kind without a name prints "?".
        out << i << '\t' << ParamStore::id_text(p.def.id) << '\t' << (kind ? kind : "?") << "\t\"" << p.def.name
            << "\"\t" << flags_text(p.def) << '\t' << details(p) << '\n';
    }
}

}  // namespace velmora::host
