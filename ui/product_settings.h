#pragma once

// The plug-in's own settings, read from its user defaults ("VelmoraPP"),
// each with a built-in default: the support e-mail address named in
// failure texts and the web site of the help pages.

#include <string>

namespace product_settings {

inline constexpr const char* defaults_domain = "VelmoraPP";
inline constexpr const char* default_support_address = "support@brackwater.com";
inline constexpr const char* default_help_site = "https://www.velmora.com";

// The setting "support_address" when present and not empty, else the default.
std::string support_address();
// The setting "help_site" (scheme and host, no trailing "/") when present and
// not empty, else the default.
std::string help_site();

// Opens a page of the help site in the browser: `page` is the path and
// fragment, such as "/velmora-workflow#premiere-false-color-guide". Throws
// std::runtime_error "Failed to open url" when the opener fails.
void open_help_page(const std::string& page);

}  // namespace product_settings
