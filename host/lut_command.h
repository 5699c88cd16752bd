#pragma once

// The 3D LUT export as a user starts it: a size chosen in the "Generate 3D
// LUT" popup, sent to the plug-in as a parameter change, with the save panel
// answered by the host.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/save_panel.h"

namespace velmora::host {

struct LutExportRun {
    PF_Err err = PF_Err_NONE;
    // The panels the plug-in opened (none when it exported nothing).
    std::vector<platform::appkit::save_panel_request> panels;
    // ERR lines the plug-in logged during the command.
    std::vector<std::string> errors;
};

// The popup choice (2 to 7) of lattice size n; throws std::invalid_argument
// for a size the popup does not offer.
std::int32_t lut_popup_choice(std::uint32_t n);

// Sets the popup to `choice` and sends the parameter change; the save panel
// is answered with `save_as` (an empty path cancels it).
LutExportRun export_lut_through_entry(Host& host, EffectInstance& instance, std::int32_t choice,
                                      const std::string& save_as);

// `velmora-host export-lut --size N --save-as FILE [--params SETTINGS]
// [--host ae|premiere] [--plugin PATH]`; arguments after the verb. The
// settings file is the render command's (host/render_command.h). Exit status
// 0 when the file was written, 1 when the export failed, 2 on a usage error.
int export_lut_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace velmora::host
