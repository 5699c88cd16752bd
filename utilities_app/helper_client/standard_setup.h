#pragma once

// The helper client as the utility application runs it: polkit's pkexec as
// the authorizer, the application's user defaults (written through at once),
// and replies on the serial queue "com.bkw.HeronQueue".

#include <functional>
#include <string>

#include "utilities_app/helper_client/talk_to_xpc.h"

namespace vlutilities {

// `log` writes one line to the program's log.
helper_client_setup standard_helper_client_setup(std::function<void(const std::string& line)> log);

} // namespace vlutilities
