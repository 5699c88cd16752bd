#include "ui/product_settings.h"

#include <optional>

#include "logging/debug_log.h"
#include "platform/user_defaults.h"
#include "platform/windows/open_url.h"

namespace product_settings {

namespace {

// A settings file that cannot be used is named in the log, and the built-in
// default serves.
std::string setting(const char* key, const char* fallback) {
    const velmora::platform::user_defaults defaults(defaults_domain);
    const std::optional<std::string> value = defaults.string_for_key(key);
    if (const auto refusal = defaults.refusal())
        LOG_MESSAGE(WRN, product_settings, "%s; the built-in %s is used", refusal->c_str(), key);
    return value && !value->empty() ? *value : fallback;
}

}  // namespace

std::string support_address() { return setting("support_address", default_support_address); }

std::string help_site() {
    std::string site = setting("help_site", default_help_site);
    while (site.size() > 1 && site.back() == '/') site.pop_back();
    return site;
}

void open_help_page(const std::string& page) { platform::open_url(help_site() + page); }

}  // namespace product_settings
