// Text crossings: empties, embedded NULs, the byte widening and separator replacement.
#include "text/TextConversions.h"

#include <gtest/gtest.h>

using namespace tervalo::service;

using namespace std::string_literals;

// Checks the conversions at their edges: empty text, embedded NULs, malformed UTF-8 and bytes
// above 0x7F, then replacement where the new text contains the old.
TEST(TextConversionsTest, EmptyStaysEmptyEverywhere) {
    EXPECT_EQ(platformStringToUtf8(winrt::hstring()), "");
    EXPECT_EQ(wstringToUtf8(u""), "");
    EXPECT_EQ(utf8ToWstring(""), u"");
    EXPECT_TRUE(widenToPlatformString("").empty());
}

TEST(TextConversionsTest, EveryConversionCutsAtTheFirstNul) {
    // The s suffix keeps the literal's full length, so the NUL and "cd" really reach the
    // conversion.
    EXPECT_EQ(platformStringToUtf8(winrt::hstring(u"ab\0cd"s)), "ab");
    EXPECT_EQ(wstringToUtf8(u"ab\0cd"s), "ab");
    EXPECT_EQ(utf8ToWstring("ab\0cd"s), u"ab");
    EXPECT_EQ(widenToPlatformString("ab\0cd"s), winrt::hstring(u"ab"));
}

TEST(TextConversionsTest, RoundTripsNonAsciiAndReplacesMalformedUtf8) {
    std::string film = "\xE5\xBD\xB1\xE7\x89\x87 \xC3\xA9t\xC3\xA9.mp4";
    EXPECT_EQ(wstringToUtf8(utf8ToWstring(film)), film);
    // 0xC3 opens a two-byte sequence that the string ends too early, so one U+FFFD stands in for
    // it.
    EXPECT_EQ(utf8ToWstring("a\xC3"), u"a\uFFFD");
}

TEST(TextConversionsTest, WideningSignExtendsEachByte) {
    winrt::hstring widened = widenToPlatformString("\xC3\xA9");
    ASSERT_EQ(widened.size(), 2u);
    EXPECT_EQ(widened.str()[0], u'\uFFC3');
    EXPECT_EQ(widened.str()[1], u'\uFFA9');
    EXPECT_EQ(widenToPlatformString("192.168.1.255"), winrt::hstring(u"192.168.1.255"));
}

TEST(TextConversionsTest, ReplaceAllNeverRescansInsertedText) {
    std::string path = "C:/videos/a/b.mp4";
    replaceAll(path, "/", "\\");
    EXPECT_EQ(path, "C:\\videos\\a\\b.mp4");
    std::string plain = "nothing here";
    replaceAll(plain, "/", "\\");
    EXPECT_EQ(plain, "nothing here");
    std::string grow = "aa";
    // The first "a" gives "aaa" and the search resumes at 2; the second gives "aaaa" and it
    // resumes at 4, the end.
    replaceAll(grow, "a", "aa");
    EXPECT_EQ(grow, "aaaa");
}
