// Item selection by the end of "posterpath"/"videopath", path splitting and the subtitle name rules.
#include "http/ItemSelection.h"

#include <gtest/gtest.h>

using namespace tervalo::service;

namespace {

// Json::Reader accepts a bare scalar at the root as well as an object or array, so the plain
// "null" text below parses too.
Json::Value parse(const std::string& text) {
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

// Both video paths end in "1.mp4" and both posters in "1.jpg", so a short name fits two items and
// the array order decides between them.
const Json::Value twoItems = parse(R"({"items": [
    {"posterpath": "a/1.jpg", "posterpathreal": "/p/1.jpg", "videopath": "a/1.mp4", "videopathreal": "/v/1.mp4"},
    {"posterpath": "b/11.jpg", "posterpathreal": "/p/11.jpg", "videopath": "b/11.mp4", "videopathreal": "/v/11.mp4"}]})");

// A name is compared with the end of the item's path and the first fit wins: "1.mp4" fits
// "a/1.mp4" and "b/11.mp4" and gives the first, while "11.mp4" fits only the second. A name longer
// than the path, such as "x/a/1.mp4", cannot fit. An empty name ends any text, so it picks the
// first item.
TEST(ItemSelectionTest, NameMustEndTheItemPath) {
    EXPECT_EQ(selectItem(twoItems, "1.mp4", "videopath", "videopathreal"), "/v/1.mp4");
    EXPECT_EQ(selectItem(twoItems, "11.mp4", "videopath", "videopathreal"), "/v/11.mp4");
    EXPECT_EQ(selectItem(twoItems, "11.jpg", "posterpath", "posterpathreal"), "/p/11.jpg");
    EXPECT_EQ(selectItem(twoItems, "2.mp4", "videopath", "videopathreal"), std::nullopt);
    EXPECT_EQ(selectItem(twoItems, "x/a/1.mp4", "videopath", "videopathreal"), std::nullopt);
    EXPECT_EQ(selectItem(twoItems, "", "videopath", "videopathreal"), "/v/1.mp4");
    // The poster route looks at posterpath only.
    EXPECT_EQ(selectItem(twoItems, "1.mp4", "posterpath", "posterpathreal"), std::nullopt);
}

TEST(ItemSelectionTest, ListsWithoutItemsSelectNothing) {
    for (const char* text : {"null", R"({"number": "0"})", R"({"items": "x"})", R"({"items": 3})"}) {
        EXPECT_EQ(selectItem(parse(text), "1.mp4", "videopath", "videopathreal"), std::nullopt) << text;
    }
    // An object under "items" is walked by its member values, just like an array.
    Json::Value objectItems = parse(R"({"items": {"k": {"videopath": "1.mp4", "videopathreal": "/v"}}})");
    EXPECT_EQ(selectItem(objectItems, "1.mp4", "videopath", "videopathreal"), "/v");
    // A fitting item without the real path key gives an empty string, not nullopt: the item was
    // found, but its path is missing.
    Json::Value missingKey = parse(R"({"items": [{"videopath": "1.mp4"}]})");
    EXPECT_EQ(selectItem(missingKey, "1.mp4", "videopath", "videopathreal"), "");
}

// Scalars are compared in their text form: 112 reads as "112" and ends in "12", true reads as
// "true" and ends in "rue". Null reads as an empty text, which only the empty name fits.
TEST(ItemSelectionTest, ValuesThatAreNoTextReadAsJsoncppReadsThem) {
    Json::Value items = parse(R"({"items": [{"videopath": null, "videopathreal": "/null"},
        {"videopath": 112, "videopathreal": "/number"}, {"videopath": true, "videopathreal": "/true"}]})");
    EXPECT_EQ(selectItem(items, "12", "videopath", "videopathreal"), "/number");
    EXPECT_EQ(selectItem(items, "rue", "videopath", "videopathreal"), "/true");
    EXPECT_EQ(selectItem(items, "", "videopath", "videopathreal"), "/null");
    EXPECT_EQ(selectItem(items, "x", "videopath", "videopathreal"), std::nullopt);
}

// Three depths of wrong type: an array where the root object belongs, a string where an item
// belongs, and an object where a path belongs. Callers must expect Json::LogicError here instead
// of nullopt.
TEST(ItemSelectionTest, ValuesJsoncppRefusesThrow) {
    EXPECT_THROW((void)selectItem(parse("[1, 2]"), "1", "videopath", "videopathreal"), Json::LogicError);
    EXPECT_THROW((void)selectItem(parse(R"({"items": ["x"]})"), "1", "videopath", "videopathreal"),
                 Json::LogicError);
    EXPECT_THROW(
        (void)selectItem(parse(R"({"items": [{"videopath": {}}]})"), "1", "videopath", "videopathreal"),
        Json::LogicError);
}

TEST(ItemSelectionTest, PathsSplitAtTheirLastSlashes) {
    EXPECT_EQ(lastSegment("/video/12.mp4"), "12.mp4");
    EXPECT_EQ(lastSegment("/video/1/abc"), "abc");
    EXPECT_EQ(lastSegment("/video/1x/"), "");
    // Only the last two segments count, so in "/subtitle/1/x/y.srt" the item is "x" and the "1" is
    // dropped.
    SubtitleName name = splitSubtitlePath("/subtitle/12.mp4/a.srt");
    EXPECT_EQ(name.item, "12.mp4");
    EXPECT_EQ(name.file, "a.srt");
    name = splitSubtitlePath("/subtitle/1/x/y.srt");
    EXPECT_EQ(name.item, "x");
    EXPECT_EQ(name.file, "y.srt");
    // The cut falls at the last separator of either kind, slash or backslash. Without a separator
    // the text comes back whole, and a file directly under the root gives an empty folder, not
    // "/".
    EXPECT_EQ(folderOf("C:\\v\\a.mp4"), "C:\\v");
    EXPECT_EQ(folderOf("/v/w\\a.mp4"), "/v/w");
    EXPECT_EQ(folderOf("a.mp4"), "a.mp4");
    EXPECT_EQ(folderOf("/a.mp4"), "");
}

TEST(ItemSelectionTest, OnlyPlainNamesNameAnEntryOfTheFolder) {
    // Leading dots are fine as long as the name is not just "." or "..".
    for (const char* name : {"a.srt", "..a.srt", "a b.ass", "é.srt"}) {
        EXPECT_TRUE(isPlainFileName(name)) << name;
    }
    for (std::string name : {"", ".", "..", "../a.srt", "..\\a.srt", "C:a.srt", "/etc/passwd", "a/b.srt"}) {
        EXPECT_FALSE(isPlainFileName(name)) << name;
    }
    // The explicit length 10 keeps the part after the NUL; built from the literal alone, the
    // string would stop at "a.srt" and be accepted.
    EXPECT_FALSE(isPlainFileName(std::string("a.srt\0../x", 10)));
}

// The result is a count, not a yes or no: "a.SRT" against "srt" and ".srt" gives 2. Only the
// file's extension is lower-cased, and an empty extension or an empty format counts nothing.
TEST(ItemSelectionTest, SubtitleFormatsMatchByTheirEnd) {
    const std::vector<std::string> formats = {"srt", "ass"};
    EXPECT_EQ(subtitleMatchCount("a.SRT", formats), 1u);
    EXPECT_EQ(subtitleMatchCount("b.ass", formats), 1u);
    EXPECT_EQ(subtitleMatchCount("c.txt", formats), 0u);
    EXPECT_EQ(subtitleMatchCount("d.srt", formats), 1u);
    EXPECT_EQ(subtitleMatchCount("noextension", formats), 0u);
    EXPECT_EQ(subtitleMatchCount("dot.", formats), 0u);
    EXPECT_EQ(subtitleMatchCount("a.SRT", {"srt", ".srt"}), 2u);
    EXPECT_EQ(subtitleMatchCount("a.srt", {"", "SRT"}), 0u); // formats are not lower-cased
    EXPECT_EQ(subtitleMatchCount("a.longsrt", {"srt"}), 0u); // a format shorter than the extension
    EXPECT_EQ(subtitleMatchCount("a.srt", {}), 0u);
}

} // namespace
