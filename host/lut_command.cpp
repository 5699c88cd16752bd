/*
 * Exports a 3D LUT by working the plug-in's own parameter, as a person would, with the save panel
 * answered in code. The command checks its arguments, turns the size into a popup value, sets up a
 * host and an instance, and triggers the parameter change. The panel driver hands over the path,
 * and the run comes back with the call's error, the panels asked for and the error lines logged.
 * Success is then judged from those and from the file on disk. Exit codes are 2 for bad arguments,
 * 1 for a failed run or any host finding, and 0 otherwise.
 */
#include "host/lut_command.h"

#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "host/render_command.h"
#include "pipeline/camera_list.h"
#include "platform/system_log.h"
#include "ui/parameter_positions.h"

namespace velmora::host {

namespace fs = std::filesystem;
namespace appkit = platform::appkit;

std::int32_t lut_popup_choice(std::uint32_t n) {
    // Popup values count from 1, so the entry at index 1 answers 2. Entry 0 is passed over and
    // can't be chosen by size.
    for (std::size_t i = 1; i < LUT_SIZE_CHOICES.size(); ++i)
        if (static_cast<std::uint32_t>(LUT_SIZE_CHOICES[i].size) == n) return static_cast<std::int32_t>(i + 1);
    throw std::invalid_argument("No 3D LUT size " + std::to_string(n) + " (16, 17, 32, 33, 64 or 65)");
}

LutExportRun export_lut_through_entry(Host& host, EffectInstance& instance, std::int32_t choice,
                                      const std::string& save_as) {
    platform::system_log::recording_sink log;
    log.set_enabled(platform::system_log::log_type::info, false);
    log.set_enabled(platform::system_log::log_type::debug, false);
    LutExportRun run;
    appkit::clear_save_panel_requests();
    // An empty `save_as` plays the person cancelling. A relative path is made absolute against the
    // current directory before the plug-in gets it.
    appkit::set_save_panel_driver([&](const appkit::save_panel_request&) {
        if (save_as.empty()) return appkit::save_panel_answer{appkit::modal_response_cancel, {}};
        return appkit::save_panel_answer{appkit::modal_response_ok, fs::absolute(save_as).string()};
    });
    // Set before the call below, which is told only which parameter changed, not its new value.
    instance.values.at(GENERATE_3D_LUT).def.u.pd.value = choice;
    {
        // The sink is in place for this one call; `log` outlives the scope, so its entries can
        // still be read afterwards.
        platform::system_log::scoped_sink scoped(log);
        run.err = host.user_changed_param(instance, GENERATE_3D_LUT);
    }
    appkit::set_save_panel_driver({});
    run.panels = appkit::save_panel_requests();
    for (const auto& e : log.entries())
        if (e.line.rfind("[ERR]", 0) == 0) run.errors.push_back(e.line);
    return run;
}

namespace {

int usage(std::ostream& err) {
    err << "usage: velmora-host export-lut --size 16|17|32|33|64|65 --save-as FILE [--params SETTINGS]"
           " [--host ae|premiere] [--plugin PATH]\n";
    return 2;
}

}  // namespace

int export_lut_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string settings_path, save_as, size, plugin = default_plugin_path();
    Identity identity = Identity::after_effects();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--params" && has_value) settings_path = args[++i];
        else if (a == "--size" && has_value) size = args[++i];
        else if (a == "--save-as" && has_value) save_as = args[++i];
        else if (a == "--plugin" && has_value) plugin = args[++i];
        else if (a == "--host" && has_value) {
            const std::string h = args[++i];
            if (h == "premiere") identity = Identity::premiere(25, 0, 0);
            else if (h != "ae") return usage(err);
        } else {
            return usage(err);
        }
    }
    // At most three digits keeps `std::stoul` from overflowing: "1000" ends in the usage text,
    // while "18" passes here and is refused by `lut_popup_choice`.
    if (size.empty() || save_as.empty() || size.find_first_not_of("0123456789") != std::string::npos ||
        size.size() > 3)
        return usage(err);
    std::int32_t choice = 0;
    try {
        choice = lut_popup_choice(static_cast<std::uint32_t>(std::stoul(size)));
    } catch (const std::invalid_argument& e) {
        err << "velmora-host export-lut: " << e.what() << '\n';
        return 2;
    }
    try {
        const RenderSettings settings = settings_path.empty() ? RenderSettings{} : read_render_settings(settings_path);
        const std::vector<VelmoraCore::Profile> profiles =
            VelmoraCore::parse_camera_xml(VelmoraCore::camera_list_folders());
        Host host(plugin, identity);
        EffectInstance& instance = set_up_instance(host, settings, profiles);

        std::error_code ignored;
        // Taken before the export, so that a file left from an earlier run doesn't pass for a new
        // one.
        const bool existed = fs::exists(save_as, ignored);
        const auto before = existed ? fs::last_write_time(save_as, ignored) : fs::file_time_type{};
        const LutExportRun run = export_lut_through_entry(host, instance, choice, save_as);
        host.sequence_setdown(instance);
        host.global_setdown();
        for (const auto& line : run.errors) err << "plug-in: " << line << '\n';
        for (const auto& f : host.findings().all()) err << "finding: " << f << '\n';
        // A new file counts as written; one that was there before counts only if its write time
        // changed.
        const bool written = fs::exists(save_as, ignored) && (!existed || fs::last_write_time(save_as, ignored) != before);
        if (run.err != PF_Err_NONE || !written || !run.errors.empty()) {
            err << "velmora-host export-lut: no LUT was written (the parameter change answered " << run.err << ")\n";
            return 1;
        }
        out << "velmora-host export-lut: wrote " << save_as << " (" << size << " cubed, "
            << (host.is_premiere() ? "Premiere" : "After Effects") << ")\n";
        // Findings fail the command even when the LUT was written.
        return host.findings().empty() ? 0 : 1;
    } catch (const std::exception& e) {
        err << "velmora-host export-lut: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace velmora::host
