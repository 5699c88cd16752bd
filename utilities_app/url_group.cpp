/*
 * Keeps up to four regional addresses in a fixed array, falls back to another region when the
 * wanted one is absent, and tests with libcurl's URL parser whether an address may be downloaded.
 */
#include "utilities_app/url_group.h"

#include <curl/curl.h>

#include <stdexcept>
#include <string_view>

const std::optional<std::string>& URLGroup::regionURL(int region) const {
    if (region < 0 || region >= region_count) throw std::out_of_range("Invalid region index.");
    return urls_[region];
}

void URLGroup::setRegionURL(int region, std::optional<std::string> url) {
    if (region < 0 || region >= region_count) throw std::out_of_range("Invalid region index.");
    urls_[region] = std::move(url);
}

std::optional<std::string> URLGroup::getServerURL(int serverID) const {
    // A group holding just an asia address answers index 0 with it, and 7 or -1 as well: the loop
    // below picks the first one present.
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

bool isDownloadAddress(std::string const& url) {
    // Bytes of 0x80 and above are refused as well, so a non-ASCII address must arrive already
    // encoded.
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7f) return false;
    CURLU* parsed = curl_url();
    if (!parsed) return false;
    bool ok = false;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        ok = curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
             curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && scheme &&
             std::string_view(scheme) == "https" && host && *host != '\0';
        // Both strings were allocated by curl_url_get and belong to the caller; curl_free accepts
        // null.
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(parsed);
    return ok;
}
