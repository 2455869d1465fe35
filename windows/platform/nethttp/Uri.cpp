// URI parsing through libcurl's URL parser, which the transfers use as well.
#include "nethttp/Uri.h"

#include <curl/curl.h>

#include <memory>

namespace System {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct TextDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};

std::string part(CURLU* url, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) {
        return {};
    }
    std::unique_ptr<char, TextDeleter> text(raw);
    return text.get();
}

} // namespace

Uri::Uri(const std::string& text) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    // Any scheme parses here; whether it can be fetched is the client's answer.
    if (!url || text.find_first_of(std::string("\0\r\n", 3)) != std::string::npos ||
        curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        throw UriFormatException("Invalid URI: The format of the URI could not be determined.");
    }
    absolute_ = part(url.get(), CURLUPART_URL);
    scheme_ = part(url.get(), CURLUPART_SCHEME);
    host_ = part(url.get(), CURLUPART_HOST);
    if (absolute_.empty() || scheme_.empty()) {
        throw UriFormatException("Invalid URI: The format of the URI could not be determined.");
    }
}

} // namespace System
