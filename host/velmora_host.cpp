// velmora-host: loads the built plug-in and drives it as either host would.
//
//   velmora-host describe  [--host ae|premiere] [--plugin PATH]
//       global setup and parameters setup; prints the declared parameter table
//   velmora-host lifecycle [--host ae|premiere] [--plugin PATH]
//       every command of an effect's life; prints each command's result and
//       the balance of handles, suites and checkouts
//   velmora-host about     [--host ae|premiere] [--plugin PATH]
//   (these three also take --refuse "SUITE NAME:VERSION", any number of times:
//   the host then refuses that suite, as a host lacking it would)
//   velmora-host render    --in IMAGE --out IMAGE [--settings FILE] [--host ae|premiere]
//                          [--depth 8|32] [--plugin PATH]
//       applies the effect to an image file (see host/render_command.h)
//   velmora-host chart     --camera ID|NAME --out IMAGE [--patch PIXELS]
//       writes the demo chart in a demo camera's encoding
//   velmora-host export-lut --size N --save-as FILE [--params SETTINGS] [--host ae|premiere]
//                          [--plugin PATH]
//       exports the grade as an N cubed .cube LUT through the plug-in's own export
//   velmora-host params-ui [--host ae|premiere] [--version MAJOR.MINOR] [--color-management on|off]
//                          [--refuse "SUITE:VERSION"]... [--plugin PATH]
//       the parameter-interface update; prints how the colour-management
//       parameters are offered afterwards (see host/params_ui_command.h)
//   velmora-host ui --param N --out FILE.png [--events SCRIPT] [--host ae|premiere] [--settings FILE]
//                   [--origin X,Y] [--frames DIR] [--layout bgra|argb] [--plugin PATH]
//       draws one custom-interface parameter into a PNG and drives it with a
//       script of clicks, drags, pointer moves and keys (see host/ui_command.h)
//
// No command, --help or -h prints the usage, and COMMAND --help that
// command's, with exit status 0. Otherwise exit status 0 when every command
// succeeded and the host found no fault, 1 otherwise, 2 on a usage error.

#include "host/describe.h"
#include "host/frames.h"
#include "host/host.h"
#include "host/lut_command.h"
#include "host/params_ui_command.h"
#include "host/render_chart.h"
#include "host/render_command.h"
#include "host/start_failure.h"
#include "host/ui_command.h"

#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

// Each command's usage line, as its help prints it.
const std::map<std::string, std::string>& command_usages() {
    static const std::map<std::string, std::string> usages{
        {"describe", "velmora-host describe [--host ae|premiere] [--plugin PATH] [--refuse \"SUITE:VERSION\"]...\n"
                     "  global setup and parameters setup; prints the declared parameter table"},
        {"lifecycle", "velmora-host lifecycle [--host ae|premiere] [--plugin PATH] [--refuse \"SUITE:VERSION\"]...\n"
                      "  every command of an effect's life; prints each result and the balance of handles,\n"
                      "  suites and checkouts"},
        {"about", "velmora-host about [--host ae|premiere] [--plugin PATH] [--refuse \"SUITE:VERSION\"]...\n"
                  "  prints the plug-in's about message"},
        {"render", "velmora-host render --in IMAGE --out IMAGE [--settings FILE] [--host ae|premiere] [--depth 8|32]\n"
                   "                    [--plugin PATH]\n"
                   "  applies the effect to a PNG, TIFF or OpenEXR image of at most 8192x4320 pixels"},
        {"chart", "velmora-host chart --camera ID|NAME --out IMAGE [--patch PIXELS]\n"
                  "  writes the demo chart in a demo camera's encoding"},
        {"export-lut", "velmora-host export-lut --size 16|17|32|33|64|65 --save-as FILE [--params SETTINGS]\n"
                       "                        [--host ae|premiere] [--plugin PATH]\n"
                       "  exports the grade as a .cube 3D LUT through the plug-in's own export"},
        {"params-ui", "velmora-host params-ui [--host ae|premiere] [--version MAJOR.MINOR] [--color-management on|off]\n"
                      "                       [--refuse \"SUITE:VERSION\"]... [--plugin PATH]\n"
                      "  the parameter-interface update; prints how the colour-management parameters are offered"},
        {"ui", "velmora-host ui --param N --out FILE.png [--events SCRIPT] [--host ae|premiere] [--settings FILE]\n"
               "                [--origin X,Y] [--frames DIR] [--layout bgra|argb] [--plugin PATH]\n"
               "  draws one custom-interface parameter into a PNG and drives it with a script of events"},
    };
    return usages;
}

void print_usage(std::ostream& out) {
    out << "usage: velmora-host COMMAND [OPTIONS]   (velmora-host COMMAND --help for one command)\n";
    for (const auto& [name, text] : command_usages()) out << "  " << text.substr(0, text.find('\n')) << '\n';
    out << "The plug-in's fixed folders (camera list, profiles) lie under the root VELMORA_ROOT names"
           " (default /; the demo's is build/demo).\n";
}

int usage() {
    print_usage(std::cerr);
    return 2;
}

bool asks_for_help(const std::string& a) { return a == "--help" || a == "-h"; }

int report(velmora::host::Host& host, bool ok) {
    for (const auto& f : host.findings().all()) std::cerr << "finding: " << f << '\n';
    return ok && host.findings().empty() ? 0 : 1;
}

// The image library reads its settings from the environment as it is
// loaded, before main, and ends the program there on a value it cannot
// read. This runs before any library is set up and puts the host's limits in
// place of those the environment holds, and leaves out the settings the
// library could not read; the C library then takes this same array as the
// program's environment.
void image_library_limits_before_loading(int, char**, char** environment) {
    velmora::host::put_image_library_limits_in_place(environment);
}
[[gnu::section(".preinit_array"), gnu::used]] void (*const image_library_limits_entry)(int, char**, char**) =
    image_library_limits_before_loading;

}  // namespace

// The image library reads its limits with getenv as it is loaded. Where the
// environment lacks them, adding them would take starting the program again,
// which an environment near the system's limit does not allow: this
// program's getenv gives the library the host's limits instead.
extern "C" char* getenv(const char* name) noexcept { return velmora::host::environment_with_image_library_limits(name); }

int main(int argc, char** argv) {
    using namespace velmora::host;
    if (argc < 2 || asks_for_help(argv[1]) || std::strcmp(argv[1], "help") == 0) {
        print_usage(std::cout);
        return 0;
    }
    const std::string verb = argv[1];
    if (const auto it = command_usages().find(verb); it != command_usages().end())
        for (int i = 2; i < argc; ++i)
            if (asks_for_help(argv[i])) {
                std::cout << "usage: " << it->second << '\n';
                return 0;
            }
    // The commands that decode image files do so only under the host's limits.
    if ((verb == "render" || verb == "ui") && !image_library_limits_hold()) {
        std::cerr << "velmora-host: the image library keeps its own size limits: it takes more than "
                  << max_image_pixels << " pixels (8192x4320) or " << max_image_side << " a side; nothing is decoded\n";
        return 1;
    }
    if (verb == "params-ui")
        return params_ui_command(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
    if (verb == "ui") return ui_command(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
    if (verb == "export-lut")
        return export_lut_command(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
    if (verb == "render" || verb == "chart") {
        const std::vector<std::string> args(argv + 2, argv + argc);
        return verb == "render" ? render_command(args, std::cout, std::cerr) : chart_command(args, std::cout, std::cerr);
    }
    std::string plugin = default_plugin_path();
    Identity identity = Identity::after_effects();
    std::vector<std::pair<std::string, std::int32_t>> refused;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--refuse" && i + 1 < argc) {
            const std::string suite = argv[++i];
            const auto colon = suite.rfind(':');
            if (colon == std::string::npos || colon + 1 == suite.size() ||
                suite.find_first_not_of("0123456789", colon + 1) != std::string::npos)
                return usage();
            refused.emplace_back(suite.substr(0, colon), std::stoi(suite.substr(colon + 1)));
        } else if (a == "--plugin" && i + 1 < argc) {
            plugin = argv[++i];
        } else if (a == "--host" && i + 1 < argc) {
            const std::string h = argv[++i];
            if (h == "premiere") identity = Identity::premiere(25, 0, 0);
            else if (h != "ae") return usage();
        } else {
            return usage();
        }
    }
    try {
        Host host(plugin, identity);
        for (const auto& [name, version] : refused) host.suites().refuse(name, version);
        if (verb == "about") {
            const PF_Err err = host.about();
            std::cout << host.last_out().return_msg << '\n';
            return report(host, err == PF_Err_NONE);
        }
        if (verb == "describe") {
            PF_Err err = host.global_setup();
            if (err == PF_Err_NONE) err = host.params_setup();
            if (err != PF_Err_NONE) std::cerr << "velmora-host: " << start_failure_text(host, "setup", err) << '\n';
            else describe_parameters(host.params(), std::cout);
            // Identifiers shared by several parameters are part of the saved
            // format; they are listed, not treated as faults.
            for (const auto& [id, indices] : host.params().shared_ids()) {
                std::cout << "shared id " << ParamStore::id_text(id) << ':';
                for (auto i : indices) std::cout << ' ' << i;
                std::cout << '\n';
            }
            return report(host, err == PF_Err_NONE);
        }
        if (verb == "lifecycle") {
            bool ok = host.global_setup() == PF_Err_NONE;
            ok = host.params_setup() == PF_Err_NONE && ok;
            auto& inst = host.new_instance();
            ok = host.sequence_setup(inst) == PF_Err_NONE && ok;
            ok = host.sequence_flatten(inst) == PF_Err_NONE && ok;
            ok = host.sequence_resetup(inst) == PF_Err_NONE && ok;
            ok = host.sequence_setdown(inst) == PF_Err_NONE && ok;
            ok = host.global_setdown() == PF_Err_NONE && ok;
            for (const auto& c : host.journal())
                std::cout << "command " << c.cmd << " -> " << c.result
                          << (c.return_msg.empty() ? "" : " \"" + c.return_msg + "\"") << '\n';
            std::cout << "handles live " << host.handles().live() << ", suites held "
                      << host.suites().outstanding_total() << ", checkouts " << host.outstanding_checkouts() << '\n';
            ok = ok && host.handles().live() == 0 && host.suites().outstanding_total() == 0;
            return report(host, ok);
        }
        return usage();
    } catch (const std::exception& e) {
        std::cerr << "velmora-host: " << e.what() << '\n';
        return 1;
    }
}
