/*
 * Builds the user's texts for a refused settings file on one another: settings_refusal() adds no
 * closing full stop, because the other two functions continue its sentence with their own.
 */
#include "utilities_app/settings_refusal.h"

#include "platform/user_defaults.h"

namespace vlutilities {

std::optional<std::string> settings_refusal(velmora::platform::user_defaults const& defaults) {
    const std::optional<std::string> why = defaults.read_refusal();
    if (!why) return std::nullopt;
    return "The settings file " + defaults.file().string() + " was refused: " + *why;
}

std::string settings_refused_notice(std::string const& refusal) { return refusal + ". The default settings are used."; }

std::string helper_start_failure(std::optional<std::string> const& refusal) {
    // Without a refusal the failure is put down to the missing permission.
    if (!refusal) return "Permission not given to install helper tool";
    return *refusal +
           ". Without it the helper tool's installed version is unknown, and the helper tool could not be installed.";
}

}  // namespace vlutilities
