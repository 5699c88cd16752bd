#pragma once

// What the user is told of a settings file that was refused (a FIFO, a
// device, a file larger than a settings file may be): its name and why, in
// the console and in the download window, where the utility shows its other
// errors. The run goes on with the settings' defaults.

#include <optional>
#include <string>

namespace velmora::platform {
class user_defaults;
}

namespace vlutilities {

// "The settings file FILE was refused: WHY" when the settings file was
// refused when it was last read; nothing when it was read or there is none.
std::optional<std::string> settings_refusal(velmora::platform::user_defaults const& defaults);

// The notice at start: `refusal` and that the default settings are used.
std::string settings_refused_notice(std::string const& refusal);

// The failure when the helper could not be started: "Permission not given to
// install helper tool", or, when the settings file was refused, `refusal`
// and that the helper's installed version (one of the settings) was unknown.
std::string helper_start_failure(std::optional<std::string> const& refusal);

}  // namespace vlutilities
