// Which texts are absolute URIs.
#include "nethttp/Uri.h"

#include <gtest/gtest.h>

namespace {

// Runs a table of texts through the System::Uri constructor: absolute ones must give the expected
// scheme, the rest must throw UriFormatException.
TEST(UriTest, AbsoluteUrisParseAndOthersFail) {
    struct Case {
        std::string text;
        bool parses;
        const char* scheme;
    };
    // Schemes are expected in lower case, so HTTPS gives https. The last text passes its length,
    // 19, because a plain literal would end at the embedded NUL.
    const Case cases[] = {
        {"http://127.0.0.1:8080/a/b?c=d", true, "http"},
        {"HTTPS://localhost/x", true, "https"},
        {"ftp://127.0.0.1/file", true, "ftp"},
        {"relative/path", false, ""},
        {"/absolute/path", false, ""},
        {"", false, ""},
        {"http://exa mple/", false, ""},
        {"http://127.0.0.1/a\r\nX: y", false, ""},
        {std::string("http://127.0.0.1/\0x", 19), false, ""},
    };
    for (const auto& c : cases) {
        if (!c.parses) {
            EXPECT_THROW(System::Uri{c.text}, System::UriFormatException) << c.text;
            continue;
        }
        System::Uri uri(c.text);
        EXPECT_EQ(uri.Scheme(), c.scheme) << c.text;
        EXPECT_FALSE(uri.AbsoluteUri().empty());
    }
}

} // namespace
