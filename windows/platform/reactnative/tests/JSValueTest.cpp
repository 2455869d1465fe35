// Script values: forgiving conversions, ordered objects, number text, and JSON reading and writing.
#include "reactnative/JSValue.h"
#include "reactnative/JSValueJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace winrt::Microsoft::ReactNative;

// NaN compares unequal even to itself, so expectations that hold it need std::isnan instead of
// EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One value with the result expected from each of its four conversions; none of them may fail,
// whatever kind the value is.
struct ConversionCase {
    const char* name;
    JSValue value;
    std::string asString;
    std::int64_t asInt64;
    double asDouble;
    bool asBoolean;
};

TEST(JSValueTest, ForgivingConversions) {
    // Fractions are cut toward zero (-3.9 gives -3), numbers beyond 64 bits stop at the nearest
    // end of the range, and NaN gives 0. Text is read as a number with surrounding spaces ignored,
    // so " 12.5 " gives 12 and 12.5. Its boolean does not follow that number: "abc" is 0 as a
    // number yet true.
    const ConversionCase cases[] = {
        {"null", JSValue(), "", 0, 0.0, false},
        {"true", JSValue(true), "true", 1, 1.0, true},
        {"false", JSValue(false), "false", 0, 0.0, false},
        {"integer", JSValue(-42), "-42", -42, -42.0, true},
        {"zero", JSValue(0), "0", 0, 0.0, false},
        {"fraction", JSValue(-3.9), "-3.9", -3, -3.9, true},
        {"NaN", JSValue(kNaN), "NaN", 0, kNaN, false},
        {"huge", JSValue(1e300), "1e+300", INT64_MAX, 1e300, true},
        {"minus huge", JSValue(-kInfinity), "-Infinity", INT64_MIN, -kInfinity, true},
        {"numeric text", JSValue(" 12.5 "), " 12.5 ", 12, 12.5, true},
        {"hex text", JSValue("0x1F"), "0x1F", 31, 31.0, true},
        {"other text", JSValue("abc"), "abc", 0, 0.0, true},
        {"empty text", JSValue(""), "", 0, 0.0, false},
        {"object", JSValue(JSValueObject{{"a", 1}}), "", 0, 0.0, true},
        {"array", JSValue(JSValueArray{1}), "", 0, 0.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.AsString(), c.asString);
        EXPECT_EQ(c.value.AsInt64(), c.asInt64);
        if (std::isnan(c.asDouble)) {
            EXPECT_TRUE(std::isnan(c.value.AsDouble()));
        } else {
            EXPECT_EQ(c.value.AsDouble(), c.asDouble);
        }
        EXPECT_EQ(c.value.AsBoolean(), c.asBoolean);
    }
    // The value is 4294967301, that is 2^32 + 5, so dropping the high bits leaves 5. AsInt32 wraps
    // in this way where AsInt64 clamps.
    EXPECT_EQ(JSValue(std::int64_t{0x1'0000'0005}).AsInt32(), 5) << "the low 32 bits, as the script's | 0";
    // 18446744073709551615 doesn't fit a signed 64-bit integer. Keeping it as a double loses its
    // last digits but not its size or sign.
    EXPECT_EQ(JSValue(std::uint64_t{UINT64_MAX}).Type(), JSValueType::Double);
}

// Reading a value as the wrong kind gives an empty container or null, so lookups can be chained
// without checking each step.
TEST(JSValueTest, ObjectsAndArraysReadForgivingly) {
    JSValue text("x");
    EXPECT_TRUE(text.AsObject().empty());
    EXPECT_TRUE(text.AsArray().empty());
    EXPECT_TRUE(text["missing"].IsNull());
    JSValue object(JSValueObject{{"list", JSValueArray{10, "b"}}});
    EXPECT_EQ(object["list"][1].AsString(), "b");
    // The list has two items, so index 2 is one past its end and reads as null.
    EXPECT_TRUE(object["list"][2].IsNull());
    EXPECT_TRUE(object["list"]["key"].IsNull());
}

TEST(JSValueTest, ObjectKeepsInsertionOrderAtEverySize) {
    for (int size : {3, 50}) {
        SCOPED_TRACE(size);
        JSValueObject object;
        // Keys go in from the highest number down, so a container that sorted them would put k0
        // first and fail the checks below.
        for (int i = size - 1; i >= 0; --i) {
            object["k" + std::to_string(i)] = i;
        }
        object["k0"] = "replaced";
        // k1 sits just before k0, so removing it moves the entry behind it. The later lookup of k0
        // shows that finding by key still works after that.
        ASSERT_TRUE(object.erase("k1"));
        EXPECT_FALSE(object.erase("k1"));
        // The remaining checks run on the copy, so copying has to carry over both the order and
        // the lookup by key.
        JSValueObject copy = object;
        std::vector<std::string> keys;
        for (const auto& [key, value] : copy) {
            keys.push_back(key);
        }
        ASSERT_EQ(keys.size(), static_cast<size_t>(size - 1));
        EXPECT_EQ(keys.front(), "k" + std::to_string(size - 1));
        EXPECT_EQ(keys.back(), "k0") << "assignment keeps a key in its place";
        EXPECT_EQ(copy.find("k0")->second.AsString(), "replaced");
        EXPECT_EQ(copy.find("k2")->second.AsInt64(), 2);
        EXPECT_FALSE(copy.contains("k1"));
    }
}

// Equality doesn't go through the forgiving conversions: 1 and true both read as the integer 1 but
// differ. Integers and doubles compare by numeric value, objects ignore the order of their keys,
// and arrays don't.
TEST(JSValueTest, EqualityIsDeepAndNumeric) {
    EXPECT_EQ(JSValue(1), JSValue(1.0));
    EXPECT_NE(JSValue(1), JSValue(true));
    EXPECT_NE(JSValue(""), JSValue());
    EXPECT_EQ(JSValue(JSValueObject{{"a", 1}, {"b", 2}}), JSValue(JSValueObject{{"b", 2}, {"a", 1.0}}));
    EXPECT_NE(JSValue(JSValueArray{1, 2}), JSValue(JSValueArray{2, 1}));
}

TEST(JSValueTest, NumbersPrintAsTheScriptPrintsThem) {
    // Plain digits are used from 0.000001 up to below 1e21, and an exponent outside that range, so
    // 1e20 is written out in full and 1e21 is not. Negative zero loses its sign.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1"},
        {0.1, "0.1"},
        {-0.5, "-0.5"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {1e-7, "1e-7"},
        {0.000001, "0.000001"},
        {123.456, "123.456"},
        {5e-324, "5e-324"},
        {-0.0, "0"},
        {kInfinity, "Infinity"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(NumberToString(value), text);
    }
}

// The two raw literals join into one JSON text. A number with a fraction or exponent stays a
// double even when it is whole, as -12.5e1 is -125. The one called big is one more than the
// largest signed 64-bit integer.
TEST(JSValueJsonTest, ReadsEveryKindKeepingOrderAndNumberTypes) {
    auto parsed =
        ParseJSValue(R"( {"z":[true,false,null],"a":{"n":-12,"d":-12.5e1,"big":9223372036854775808,)"
                     R"("t":"q\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"},"z2":1e400,"tiny":1e-400} )");
    ASSERT_TRUE(parsed.value) << parsed.error;
    const JSValue& value = *parsed.value;
    EXPECT_EQ(value["a"]["n"].Type(), JSValueType::Int64);
    EXPECT_EQ(value["a"]["d"].Type(), JSValueType::Double);
    EXPECT_EQ(value["a"]["d"].AsDouble(), -125.0);
    EXPECT_EQ(value["a"]["big"].Type(), JSValueType::Double) << "beyond 64 bits it is a double";
    // The escapes d83d and de00 are a surrogate pair for the single code point U+1F600, which
    // takes the four bytes f0 9f 98 80 in UTF-8.
    EXPECT_EQ(value["a"]["t"].AsString(), "q\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
    // A number too large for a double is read as infinity and one too small as zero; neither is a
    // parse error.
    EXPECT_EQ(value["z2"].AsDouble(), kInfinity);
    EXPECT_EQ(value["tiny"].AsDouble(), 0.0);
    EXPECT_EQ(value.AsObject().begin()->first, "z");
}

TEST(JSValueJsonTest, RepeatedKeyKeepsFirstPlaceAndLastValueAndLoneSurrogatesAreReplaced) {
    auto parsed = ParseJSValue(R"({"a":1,"b":2,"a":3,"s":"\ud800x\udc00"})");
    ASSERT_TRUE(parsed.value) << parsed.error;
    EXPECT_EQ(ToJsonText(*parsed.value), "{\"a\":3,\"b\":2,\"s\":\"\xef\xbf\xbdx\xef\xbf\xbd\"}");
}

TEST(JSValueJsonTest, RefusesWhatIsNotStrictJson) {
    // In "01" the 0 is already a complete number, which leaves the 1 as extra text. The bytes c0
    // af are an overlong form of a slash, and ed a0 80 encode a surrogate, both forbidden in
    // UTF-8.
    const std::pair<std::string, const char*> cases[] = {
        {"", "unexpected end"},
        {"{", "expected a key"},
        {"[1,]", "unexpected character"},
        {R"({"a" 1})", "expected ':'"},
        {"01", "unexpected text after"},
        {"1.", "expected a digit"},
        {"1e", "expected an exponent"},
        {"-", "unexpected character"},
        {"tru", "unknown literal"},
        {"NaN", "unexpected character"},
        {"\"\x01\"", "control character"},
        {"\"\xff\"", "invalid UTF-8"},
        {"\"\xc0\xaf\"", "invalid UTF-8"},
        {"\"\xed\xa0\x80\"", "invalid UTF-8"},
        {R"("\x")", "unknown escape"},
        {R"("\u12")", "\\u escape"},
        {"\"abc", "unterminated text"},
        {"{} x", "unexpected text after"},
        {std::string(300, '[') + std::string(300, ']'), "nesting too deep"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.substr(0, 20));
        auto parsed = ParseJSValue(text);
        EXPECT_FALSE(parsed.value);
        EXPECT_NE(parsed.error.find(expected), std::string::npos) << parsed.error;
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the offset.
        EXPECT_EQ(parsed.error.rfind("at offset ", 0), 0u) << parsed.error;
    }
    EXPECT_TRUE(ParseJSValue(std::string(256, '[') + std::string(256, ']')).value)
        << "the limit itself is fine";
}

TEST(JSValueJsonTest, WritesValidJsonForAnyValue) {
    // The explicit lengths match the bytes listed. Each of the two bad bytes becomes its own
    // U+FFFD, and NaN and infinity become null because JSON has no form for them.
    JSValue value(JSValueObject{
        {"ctl", std::string("a\x01\x1f\"\\\n", 6)},
        {"bad", std::string("ok\xff\xc3", 4)},
        {"nan", kNaN},
        {"inf", -kInfinity},
        {"min", INT64_MIN},
        {"d", 0.1},
        {"e", JSValueArray{}},
        {"o", JSValueObject{}},
    });
    std::string text = ToJsonText(value);
    EXPECT_EQ(text, R"({"ctl":"a\u0001\u001f\"\\\n","bad":"ok)"
                    "\xef\xbf\xbd\xef\xbf\xbd"
                    R"(","nan":null,"inf":null,"min":-9223372036854775808,"d":0.1,"e":[],"o":{}})");
    auto reread = ParseJSValue(text);
    ASSERT_TRUE(reread.value) << reread.error;
    // Compares texts, not values: the replaced bytes and the nulls mean the reread value differs
    // from the one first written.
    EXPECT_EQ(ToJsonText(*reread.value), text);
}

} // namespace
