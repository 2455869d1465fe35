// The video list file: the member conversion table, the exact bytes of the layout, the members a list
// needs, and the replacement of the file in one step.
#include "RNOrvelHttpServer/VideoListFile.h"

#include "foundation/Errors.h"
#include "storage/StorageFolder.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace {

using namespace winrt::RNOrvelHttpServer;
using tervalo::testing::readFile;
using winrt::Microsoft::ReactNative::JSValue;
using winrt::Microsoft::ReactNative::JSValueArray;
using winrt::Microsoft::ReactNative::JSValueObject;

TEST(VideoListFileTest, MemberTextOfEachKindOfScriptValue) {
    // Pairs a script value with the text it must have in the file, where members are written as
    // JSON strings whatever their kind.
    struct Case {
        JSValue value;
        const char* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Floating-point values keep at most 15 significant digits, so 0.1 + 0.2, stored as
    // 0.30000000000000004, becomes "0.3". They turn to exponent form from 1e15 upwards and at
    // 1e-5, while 123456789012345 and 0.0001 stay plain. Negative zero loses its sign, and objects
    // and arrays become an empty text.
    const Case cases[] = {
        {"C:\\v\\a.mp4", "C:\\v\\a.mp4"},
        {std::int64_t{1048576}, "1048576"},
        {std::int64_t{-42}, "-42"},
        {std::int64_t{1234567890123456789}, "1234567890123456789"}, // a whole number keeps all its digits
        {1048576.0, "1048576"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E+15"},
        {1.5, "1.5"},
        {-0.25, "-0.25"},
        {1e-5, "1E-05"},
        {0.0001, "0.0001"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {-0.0, "0"},
        {nan, "NaN"},
        {inf, "Infinity"},
        {-inf, "-Infinity"},
        {true, "true"},
        {false, "false"},
        {nullptr, "null"},
        {JSValueObject{{"a", 1}}, ""},
        {JSValueArray{1, 2}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VideoListMemberText(c.value, '.'), c.text) << c.text;
    }
    EXPECT_EQ(VideoListMemberText(1.5, ','), "1,5") << "the user's decimal separator";
    // The separator also applies in exponent form, where the exponent keeps at least two digits.
    EXPECT_EQ(VideoListMemberText(2.5e-7, ','), "2,5E-07");
}

// Returns a complete item. The last key is a parameter of any kind because the tests place their
// awkward texts there; "size" stays a number so that its conversion to text is covered too.
JSValueObject item(const char* index, JSValue videopathreal) {
    return JSValueObject{{"index", index},
                         {"length", "01:02"},
                         {"poster", "p.jpg"},
                         {"posterpath", "7.jpg"},
                         {"posterpathreal", "/v/7.jpg"},
                         {"size", 1048576},
                         {"video", "a.mp4"},
                         {"videopath", "7.mp4"},
                         {"videopathreal", std::move(videopathreal)}};
}

// A function that returns a value can't use the ASSERT macros, so a failed build is recorded with
// the name of the missing member and an empty text is returned. The list is not dereferenced in
// that case.
std::string textOf(const JSValue& script) {
    auto build = BuildVideoListInfo(script, '.');
    EXPECT_TRUE(build.list) << "lacks " << build.missing;
    return build.list ? VideoListInfoText(*build.list) : std::string();
}

TEST(VideoListFileTest, GoldenBytesOfTheIndentedLayout) {
    // Members come in another order, with extras and of every kind; the file has the nine keys in order.
    JSValueObject mixed{{"videopathreal", "C:\\v\\b.mp4"},
                        {"extra", "ignored"},
                        {"size", 1.5},
                        {"videopath", "8.mp4"},
                        {"index", 1e-5},
                        {"length", JSValueObject{{"m", 1}}},
                        {"poster", nullptr},
                        {"posterpath", JSValueArray{}},
                        {"posterpathreal", true},
                        {"video", "say \"hi\"\t/\xc3\xa9\xe2\x80\xa8\x01"}};
    // "items" comes before "number" here, yet the file must start with "number": the layout fixes
    // the order, not the script.
    JSValue script =
        JSValueObject{{"items", JSValueArray{item("0", "C:\\v\\a.mp4"), mixed}}, {"number", 1e15}};
    // Lines end in CR LF, each level is indented by two spaces, and nothing follows the last
    // brace. In the "video" text the quotes, the tab, U+2028 and U+0001 are escaped, while the
    // slash and the two bytes of the accented letter stay as they are.
    const std::string expected = "{\r\n"
                                 "  \"number\": \"1E+15\",\r\n"
                                 "  \"items\": [\r\n"
                                 "    {\r\n"
                                 "      \"index\": \"0\",\r\n"
                                 "      \"length\": \"01:02\",\r\n"
                                 "      \"poster\": \"p.jpg\",\r\n"
                                 "      \"posterpath\": \"7.jpg\",\r\n"
                                 "      \"posterpathreal\": \"/v/7.jpg\",\r\n"
                                 "      \"size\": \"1048576\",\r\n"
                                 "      \"video\": \"a.mp4\",\r\n"
                                 "      \"videopath\": \"7.mp4\",\r\n"
                                 "      \"videopathreal\": \"C:\\\\v\\\\a.mp4\"\r\n"
                                 "    },\r\n"
                                 "    {\r\n"
                                 "      \"index\": \"1E-05\",\r\n"
                                 "      \"length\": \"\",\r\n"
                                 "      \"poster\": \"null\",\r\n"
                                 "      \"posterpath\": \"\",\r\n"
                                 "      \"posterpathreal\": \"true\",\r\n"
                                 "      \"size\": \"1.5\",\r\n"
                                 "      \"video\": \"say \\\"hi\\\"\\t/\xc3\xa9\\u2028\\u0001\",\r\n"
                                 "      \"videopath\": \"8.mp4\",\r\n"
                                 "      \"videopathreal\": \"C:\\\\v\\\\b.mp4\"\r\n"
                                 "    }\r\n"
                                 "  ]\r\n"
                                 "}";
    EXPECT_EQ(textOf(script), expected);

    // An empty array stays on one line as [] with no break between the brackets.
    EXPECT_EQ(textOf(JSValueObject{{"number", 0}, {"items", JSValueArray{}}}),
              "{\r\n  \"number\": \"0\",\r\n  \"items\": []\r\n}");
    // "items" only has to be present: a value that is not an array counts as an empty list and is
    // not an error.
    EXPECT_EQ(textOf(JSValueObject{{"number", "3"}, {"items", "not an array"}}),
              "{\r\n  \"number\": \"3\",\r\n  \"items\": []\r\n}");
    EXPECT_EQ(
        textOf(JSValueObject{{"number", "\b\f\n\r\x1f\xc2\x85\xe2\x80\xa9\x7f"}, {"items", JSValueArray{}}}),
        "{\r\n  \"number\": \"\\b\\f\\n\\r\\u001f\\u0085\\u2029\x7f\",\r\n  \"items\": []\r\n}");
}

// What the service's JSON reader makes of the file is exactly the texts the module wrote, whatever they hold.
TEST(VideoListFileTest, TheServicesReaderGetsBackEveryText) {
    std::string awkward;
    // Covers the ASCII characters from 1 to 0x7f, among them the quote, the backslash and the
    // control characters that need escaping.
    for (int c = 1; c < 0x80; ++c) {
        awkward += static_cast<char>(c);
    }
    // Adds the three line separators outside ASCII that the writer escapes, a character of four
    // UTF-8 bytes that lies beyond one UTF-16 unit, and a path with backslashes.
    awkward += "\xc2\x85\xe2\x80\xa8\xe2\x80\xa9\xf0\x9f\x98\x80 C:\\v\\a.mp4";
    JSValueObject element = item("0", awkward);
    JSValue script = JSValueObject{{"number", awkward}, {"items", JSValueArray{element}}};
    std::string text = textOf(script);
    Json::Value parsed;
    Json::Reader reader;
    ASSERT_TRUE(reader.parse(text, parsed)) << reader.getFormattedErrorMessages();
    EXPECT_EQ(parsed["number"].asString(), awkward);
    EXPECT_EQ(parsed["items"][0]["videopathreal"].asString(), awkward);
    // The script gave a number, but the file holds a JSON string with its digits.
    EXPECT_EQ(parsed["items"][0]["size"].asString(), "1048576");
    EXPECT_EQ(parsed["items"][0].getMemberNames().size(), 9u);
}

TEST(VideoListFileTest, AListLackingAMemberIsNotBuilt) {
    JSValueObject noVideo = item("1", "x");
    noVideo.erase("videopathreal");
    struct Case {
        JSValue script;
        const char* missing;
    };
    // Members are looked for in a fixed order: "number", then "items", then the keys of each item.
    // An element that is not an object has no keys, so it is reported by the first one, "index".
    // In the fourth case the complete first item passes and the second is named.
    const Case cases[] = {
        {"not an object", "number"},
        {JSValueObject{{"items", JSValueArray{}}}, "number"},
        {JSValueObject{{"number", 1}}, "items"},
        {JSValueObject{{"number", 1}, {"items", JSValueArray{item("0", "a"), noVideo}}},
         "items[1].videopathreal"},
        {JSValueObject{{"number", 1}, {"items", JSValueArray{"not an object"}}}, "items[0].index"},
    };
    for (const auto& c : cases) {
        // The outcome is either a list or the name of the first missing member, and both sides are
        // checked.
        auto build = BuildVideoListInfo(c.script, '.');
        EXPECT_FALSE(build.list) << c.missing;
        EXPECT_EQ(build.missing, c.missing);
    }
}

class ReplaceFileTextTest : public ::testing::Test {
protected:
    // Gives the bare names of the entries, folders included. The iterator has no fixed order,
    // which doesn't matter while a single entry is expected; a test with more would have to sort
    // them.
    std::vector<std::string> names(const std::string& folder) {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            found.push_back(entry.path().filename().string());
        }
        return found;
    }
    tervalo::testing::TempFolder folder_;
    // Initialised from the member above, so the two must stay in this order.
    const std::string dir_ = folder_.path().string();
};

TEST_F(ReplaceFileTextTest, AShorterTextLeavesNothingOfTheOldAndNoTemporaryFile) {
    winrt::Windows::Storage::StorageFolder local(winrt::to_hstring(dir_));
    // The folders below the temporary one don't exist yet, so this call also has to create them.
    ReplaceFileText(local, u"\\defaultUser\\Video\\VideoListInfo.json", std::string(5000, 'x'));
    // Writing 5 characters over 5000 shows a real replacement: if the old file were overwritten in
    // place without being cut, 4995 of the old characters would remain.
    ReplaceFileText(local, u"\\defaultUser\\Video\\VideoListInfo.json", "short");
    EXPECT_EQ(readFile(dir_ + "/defaultUser/Video/VideoListInfo.json"), "short");
    EXPECT_EQ(names(dir_ + "/defaultUser/Video"), std::vector<std::string>{"VideoListInfo.json"});
}

TEST_F(ReplaceFileTextTest, AFailedReplacementKeepsWhatWasThere) {
    winrt::Windows::Storage::StorageFolder local(winrt::to_hstring(dir_));
    // Puts a folder where the file belongs, which makes the last step of the replacement fail.
    std::filesystem::create_directories(dir_ + "/defaultUser/Video/VideoListInfo.json");
    EXPECT_THROW(ReplaceFileText(local, u"\\defaultUser\\Video\\VideoListInfo.json", "new"),
                 winrt::hresult_error);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/defaultUser/Video/VideoListInfo.json"));
    // The single entry is the folder itself, so the failed attempt has left no temporary file
    // beside it.
    EXPECT_EQ(names(dir_ + "/defaultUser/Video"), std::vector<std::string>{"VideoListInfo.json"});
}

} // namespace
