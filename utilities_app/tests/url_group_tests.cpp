/*
 * Checks which address a URLGroup gives for a chosen region, which addresses it recognises as its
 * own, and which texts pass as download addresses. group_of fills the four regions from optional
 * values, with nullopt for an absent one, and one-letter addresses show at a glance which region
 * was picked.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "utilities_app/url_group.h"

namespace {

URLGroup group_of(std::optional<std::string> usa, std::optional<std::string> europe, std::optional<std::string> asia,
                  std::optional<std::string> australia) {
    URLGroup g;
    g.setUsaURL(std::move(usa));
    g.setEuropeURL(std::move(europe));
    g.setAsiaURL(std::move(asia));
    g.setAustraliaURL(std::move(australia));
    return g;
}

TEST(URLGroup, ServerURLIsTheChosenRegionsElseTheFirstPresentInRegionOrder) {
    const URLGroup all = group_of("u", "e", "a", "o");
    const URLGroup no_asia = group_of("u", "e", std::nullopt, "o");
    const URLGroup europe_only = group_of(std::nullopt, "e", std::nullopt, std::nullopt);
    const URLGroup australia_only = group_of(std::nullopt, std::nullopt, std::nullopt, "o");
    const URLGroup none;
    struct Case {
        const URLGroup* group;
        int region;
        std::optional<std::string> expected;
    };
    // When the chosen region is absent the search starts over at region 0: no_asia with region 2
    // gives "u", not the "o" that comes next. The numbers -1 and 4 lie outside 0 to 3 and fall
    // back the same way.
    const Case cases[] = {
        {&all, 0, "u"},         {&all, 1, "e"},           {&all, 2, "a"},
        {&all, 3, "o"},         {&all, -1, "u"},          {&all, 4, "u"},
        {&no_asia, 2, "u"},     {&europe_only, 0, "e"},   {&europe_only, 3, "e"},
        {&australia_only, 2, "o"}, {&none, 0, std::nullopt}, {&none, 7, std::nullopt},
    };
    for (Case const& c : cases) EXPECT_EQ(c.group->getServerURL(c.region), c.expected) << c.region;
}

TEST(URLGroup, UrlInGroupMatchesPresentAddressesExactly) {
    const URLGroup g = group_of("https://u/x.zip", std::nullopt, "https://a/x.zip", std::nullopt);
    EXPECT_TRUE(g.urlInGroup("https://u/x.zip"));
    EXPECT_TRUE(g.urlInGroup("https://a/x.zip"));
    // Differs only in the case of the host, which is enough to fail, because addresses are
    // compared as plain text.
    EXPECT_FALSE(g.urlInGroup("https://U/x.zip"));
    // An absent region must not match an empty text.
    EXPECT_FALSE(g.urlInGroup(""));
}

}  // namespace

TEST(DownloadAddress, OnlyHttpsAddressesWithAHostAreAccepted) {
    // The scheme is accepted in capitals too, and the host may be a bracketed IPv6 address with a
    // port.
    for (const char* url : {"https://us.example/12.zip", "HTTPS://us.example/a", "https://[::1]:8443/x?y=1"})
        EXPECT_TRUE(isDownloadAddress(url)) << url;
    // Spaces, control characters and bytes beyond ASCII are refused even after a valid scheme and
    // host.
    for (const char* url : {"file:///etc/shadow", "http://us.example/12.zip", "ftp://us.example/x", "https://",
                            "us.example/12.zip", "", "https://us.example/a b", "https://us.example/a\nb",
                            "https://us.example/\x7f", "javascript:alert(1)", "https://us.example/caf\xc3\xa9"})
        EXPECT_FALSE(isDownloadAddress(url)) << url;
}
