#pragma once

// The addresses of one file to download, one per regional server.

#include <optional>
#include <string>

class URLGroup {
public:
    // Region indices (the `serverID` setting): 0 USA, 1 Europe, 2 Asia, 3 Australia.
    static constexpr int region_count = 4;

    const std::optional<std::string>& usaURL() const noexcept { return urls_[0]; }
    const std::optional<std::string>& europeURL() const noexcept { return urls_[1]; }
    const std::optional<std::string>& asiaURL() const noexcept { return urls_[2]; }
    const std::optional<std::string>& australiaURL() const noexcept { return urls_[3]; }
    void setUsaURL(std::optional<std::string> url) { urls_[0] = std::move(url); }
    void setEuropeURL(std::optional<std::string> url) { urls_[1] = std::move(url); }
    void setAsiaURL(std::optional<std::string> url) { urls_[2] = std::move(url); }
    void setAustraliaURL(std::optional<std::string> url) { urls_[3] = std::move(url); }

    // The address of region `region` (0..3), if the group has it.
    const std::optional<std::string>& regionURL(int region) const;
    void setRegionURL(int region, std::optional<std::string> url);

    // The address for region `serverID`; when the group lacks it (or the index
    // is out of range) the first present in the order USA, Europe, Asia,
    // Australia; nothing when the group has no address.
    std::optional<std::string> getServerURL(int serverID) const;
    // True when `url` equals one of the present addresses.
    bool urlInGroup(std::string const& url) const;

    bool operator==(URLGroup const&) const = default;

private:
    std::optional<std::string> urls_[region_count];
};

// True when `url` may be downloaded from: an https address with a host,
// without spaces or control characters. Every other scheme (http, file,
// ftp...) is refused.
bool isDownloadAddress(std::string const& url);
