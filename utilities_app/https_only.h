#pragma once
// The transfer rules every request of VLUtilities keeps: https only, also
// after a redirect (at most five), a verified peer and host name, TLS 1.2 or
// later, and the configured CA bundle when one is named.

#include <curl/curl.h>

#include <string>

namespace vlutilities {

inline constexpr long max_redirects = 5;

inline void restrict_to_https(CURL* c, std::string const& ca_bundle) {
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!ca_bundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_bundle.c_str());
}

}  // namespace vlutilities
