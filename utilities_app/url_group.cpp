#include "utilities_app/url_group.h"

#include <stdexcept>

const std::optional<std::string>& URLGroup::regionURL(int region) const {
    if (region < 0 || region >= region_count) throw std::out_of_range("Invalid region index.");
    return urls_[region];
}

void URLGroup::setRegionURL(int region, std::optional<std::string> url) {
    if (region < 0 || region >= region_count) throw std::out_of_range("Invalid region index.");
    urls_[region] = std::move(url);
}

std::optional<std::string> URLGroup::getServerURL(int serverID) const {
    if (serverID >= 0 && serverID < region_count && urls_[serverID]) return urls_[serverID];
    for (auto const& url : urls_)
        if (url) return url;
    return std::nullopt;
}

bool URLGroup::urlInGroup(std::string const& url) const {
    for (auto const& present : urls_)
        if (present && *present == url) return true;
    return false;
}
