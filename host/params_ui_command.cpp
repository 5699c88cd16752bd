/*
 * Turns the arguments into a host identity, a Color Management value and a list of suites to
 * refuse, then runs a single interface update on a new instance. The table is read back from the
 * host's parameter definitions and, for After Effects, its stream flags, so it shows what the
 * update left behind and not just what it answered. Findings are read only after the sequence
 * setdown, so those recorded during set-up and teardown also count towards the exit status.
 */
#include "host/params_ui_command.h"

#include <exception>
#include <iomanip>
#include <ostream>

#include "host/render_command.h"
#include "platform/host_sdk/aegp.h"
#include "ui/parameter_positions.h"

namespace velmora::host {

namespace {

const char* state_of(std::int32_t ui_flags) {
    const bool disabled = (ui_flags & PF_PUI_DISABLED) != 0, hidden = (ui_flags & PF_PUI_INVISIBLE) != 0;
    // The two bits are independent, so the combination is tested first; otherwise it would read as
    // hidden alone.
    if (disabled && hidden) return "disabled+hidden";
    return hidden ? "hidden" : disabled ? "disabled" : "shown";
}

int usage(std::ostream& err) {
    err << "usage: velmora-host params-ui [--host ae|premiere] [--version MAJOR.MINOR] [--color-management on|off]"
           " [--refuse \"SUITE:VERSION\"]... [--plugin PATH]\n";
    return 2;
}

// "MAJOR.MINOR" as two decimal numbers.
bool parse_version(const std::string& text, std::uint32_t& major, std::uint32_t& minor) {
    // Each side needs 1 to 9 digits, which keeps stoul from throwing and the result within 32
    // bits. "25.2" gives 25 and 2, while "25", ".2", "25." and "25.2.1" are refused with both
    // outputs untouched. The minor part is a whole number, so "25.02" also gives 2.
    const auto dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size() || dot > 9 || text.size() - dot - 1 > 9 ||
        text.find_first_not_of("0123456789.") != std::string::npos || text.find('.', dot + 1) != std::string::npos)
        return false;
    major = static_cast<std::uint32_t>(std::stoul(text.substr(0, dot)));
    minor = static_cast<std::uint32_t>(std::stoul(text.substr(dot + 1)));
    return true;
}

}  // namespace

std::vector<ParamOffer> colour_management_offers(Host& host, EffectInstance& instance) {
    std::vector<ParamOffer> offers;
    for (std::int32_t index : {INPUT_COLOR_MANAGEMENT, COLOR_MANAGEMENT, WORKING_COLOR_SPACE_OLD,
                               WORKING_COLOR_SPACE_NEW, OUTPUT_COLOR_SPACE, HDR_GRAPHICS_WHITE, COLOR_SETTINGS_PANEL}) {
        // The lookup throws std::out_of_range if the plug-in declared too few parameters;
        // params_ui_command turns that into exit status 1.
        const PF_ParamDef& d = host.params().at(index).def;
        ParamOffer o;
        o.index = index;
        o.name = d.name;
        o.ui_flags = d.ui_flags;
        o.state = state_of(d.ui_flags);
        // The Premiere test comes first so that the stream flags are not asked for there, and
        // stream_hidden is then false.
        o.stream_hidden =
            !host.is_premiere() && (host.aegp().stream_flags(instance.ref(), index) & AEGP_DynStreamFlag_HIDDEN) != 0;
        offers.push_back(o);
    }
    return offers;
}

int params_ui_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string plugin = default_plugin_path();
    bool premiere = false, color_management = true;
    std::uint32_t major = 25, minor = 2;
    std::vector<std::pair<std::string, std::int32_t>> refused;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that lacks its value fails every test below and ends in the last branch, which
        // treats it like an unknown option.
        const bool has_value = i + 1 < args.size();
        if (a == "--host" && has_value) {
            const std::string h = args[++i];
            if (h != "ae" && h != "premiere") return usage(err);
            premiere = h == "premiere";
        } else if (a == "--version" && has_value) {
            if (!parse_version(args[++i], major, minor)) return usage(err);
        } else if (a == "--color-management" && has_value) {
            const std::string v = args[++i];
            if (v != "on" && v != "off") return usage(err);
            color_management = v == "on";
        } else if (a == "--refuse" && has_value) {
            const std::string suite = args[++i];
            // Splitting at the last colon lets the suite name contain colons itself. The length
            // test counts the colon too, so it allows at most 9 digits, which fit an int: "Some
            // Suite:3" gives the name "Some Suite" and version 3.
            const auto colon = suite.rfind(':');
            if (colon == std::string::npos || colon == 0 || colon + 1 == suite.size() || suite.size() - colon > 10 ||
                suite.find_first_not_of("0123456789", colon + 1) != std::string::npos)
                return usage(err);
            refused.emplace_back(suite.substr(0, colon), std::stoi(suite.substr(colon + 1)));
        } else if (a == "--plugin" && has_value) {
            plugin = args[++i];
        } else {
            return usage(err);
        }
    }
    try {
        // Only the Premiere identity takes the version, so --version with --host ae is checked for
        // form and then has no effect.
        Host host(plugin, premiere ? Identity::premiere(major, minor, 0) : Identity::after_effects());
        RenderSettings settings;
        settings.values = {{COLOR_MANAGEMENT, color_management ? 1.0 : 0.0}};
        EffectInstance& instance = set_up_instance(host, settings, {});
        // Refused only after set-up, so that the update alone meets the missing suites, and
        // allowed again before the teardown.
        for (const auto& [name, version] : refused) host.suites().refuse(name, version);
        const PF_Err result = host.update_params_ui(instance);
        for (const auto& [name, version] : refused) host.suites().allow(name, version);

        out << (premiere ? "Premiere " + std::to_string(major) + "." + std::to_string(minor) : "After Effects")
            << ", Color Management " << (color_management ? "on" : "off") << '\n';
        out << "update parameters interface -> " << result;
        if (host.last_out().return_msg[0]) out << " \"" << host.last_out().return_msg << '"';
        out << '\n';
        for (const ParamOffer& o : colour_management_offers(host, instance)) {
            // Alignment, number base and fill stay set on a stream, so each is put back after use.
            // Otherwise the next row's index 190 would print as "be". Flags of 0x20 appear as
            // 0x0020.
            out << std::setw(4) << o.index << "  " << std::left << std::setw(26) << o.name << std::setw(16) << o.state
                << std::right << "flags 0x" << std::hex << std::setw(4) << std::setfill('0') << o.ui_flags << std::dec
                << std::setfill(' ');
            if (!premiere) out << (o.stream_hidden ? "  stream hidden" : "  stream shown");
            out << '\n';
        }
        host.sequence_setdown(instance);
        for (const auto& f : host.findings().all()) err << "finding: " << f << '\n';
        // An update that answered 0 still fails the command if the host recorded a finding.
        return result == PF_Err_NONE && host.findings().empty() ? 0 : 1;
    } catch (const std::exception& e) {
        err << "velmora-host params-ui: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace velmora::host
