#pragma once

// `velmora-host params-ui`: sends the update-parameters-interface command to
// a fresh effect instance and prints how each colour-management parameter is
// offered afterwards, as the host keeps it: shown, disabled or hidden, the
// interface flags, and in After Effects the hidden flag of its stream.
//
//   velmora-host params-ui [--host ae|premiere] [--version MAJOR.MINOR]
//                          [--color-management on|off] [--refuse "SUITE:VERSION"]...
//                          [--plugin PATH]
//
// --version is Premiere's application version (default 25.2, the first with
// the new colour management); After Effects has none. --color-management
// sets parameter 190 before the command (default on).

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "host/host.h"

namespace velmora::host {

// How the host offers a parameter after the plug-in's interface updates.
struct ParamOffer {
    std::int32_t index = 0;
    std::string name;
    std::string state;  // "shown", "disabled", "hidden", or "disabled+hidden"
    std::int32_t ui_flags = 0;
    bool stream_hidden = false;  // After Effects only
};

// The offers of parameters 189 to 194 and 197 for `instance`, read back from
// the host.
std::vector<ParamOffer> colour_management_offers(Host& host, EffectInstance& instance);

// The whole command; arguments after the verb. Exit status 0 when the
// command answered 0 and the host found no fault, 1 otherwise, 2 on a usage
// error.
int params_ui_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace velmora::host
