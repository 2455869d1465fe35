// Range rules: every form a player sends, and every request that must be refused with 416.
#include "http/RangeCheck.h"

#include <gtest/gtest.h>

using namespace tervalo::service;

namespace {

// Two parts are tested here. The first hands checkRanges a table of requested ranges with a body
// length and compares the bounded result, where one bad range is enough to refuse the whole
// request. The second gives the same header value to parseRangeHeader and to httplib's own parser
// and demands the same verdict and, on success, the same ranges. The library is the reference
// there, so that part holds no expected results. Both parts are pure function calls without a
// server.
constexpr std::uint64_t fiveGiB = 5ull << 30;

// In requested, -1 marks a bound the client left out: {100, -1} runs from byte 100 to the end and
// {-1, 100} asks for the last 100 bytes. Bounds in expected are inclusive at both ends, and
// nullopt there means refusal.
struct RangeCase {
    const char* name;
    httplib::Ranges requested;
    std::uint64_t length;
    std::optional<std::vector<ByteRange>> expected;
};
// GoogleTest finds this overload by argument-dependent lookup and shows the case name in failures
// in place of the raw bytes of the struct.
void PrintTo(const RangeCase& c, std::ostream* out) {
    *out << c.name;
}

class RangeCheckTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeCheckTest, BoundsOrRefuses) {
    const RangeCase& c = GetParam();
    auto checked = checkRanges(c.requested, c.length);
    // This has to be fatal: once both sides agree on having a value, a set checked guarantees that
    // c.expected may be dereferenced below.
    ASSERT_EQ(checked.has_value(), c.expected.has_value());
    if (checked) {
        EXPECT_EQ(*checked, *c.expected);
    }
}

// Gives ranges of five bytes with gaps of five: 0-4, 10-14, 20-24. Even the seventeenth, 160-164,
// lies within 1000 bytes and overlaps nothing, so in the table the count alone decides between
// acceptance and refusal.
httplib::Ranges manyRanges(std::size_t count) {
    httplib::Ranges ranges;
    for (std::size_t i = 0; i < count; ++i) {
        ranges.emplace_back(static_cast<ssize_t>(i * 10), static_cast<ssize_t>(i * 10 + 4));
    }
    return ranges;
}

// Holds the same bounds as manyRanges in the same order, since valid ranges must come through
// unchanged. Keep the two formulas in step.
std::vector<ByteRange> manyBounded(std::size_t count) {
    std::vector<ByteRange> ranges;
    for (std::size_t i = 0; i < count; ++i) {
        ranges.push_back({i * 10, i * 10 + 4});
    }
    return ranges;
}

using R = std::vector<ByteRange>;

// Bounds are resolved against the length before ranges are compared: of 1000 bytes, {900, -1}
// becomes 900-999 and {-1, 50} becomes 950-999, which overlap only then. As ends are inclusive,
// 0-100 and 100-200 share byte 100, while 0-99 and 100-199 merely touch. The 5 GiB rows need
// offsets beyond 32 bits, so a narrowed type would show. Case names become test names, so they
// must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Rules, RangeCheckTest,
    ::testing::Values(RangeCase{"FirstToLast", {{100, 199}}, 1000, R{{100, 199}}},
                      RangeCase{"OpenEnded", {{100, -1}}, 1000, R{{100, 999}}},
                      RangeCase{"Suffix", {{-1, 100}}, 1000, R{{900, 999}}},
                      RangeCase{"SuffixLongerThanBody", {{-1, 5000}}, 1000, R{{0, 999}}},
                      RangeCase{"LastBeyondEndIsCut", {{0, 99999}}, 1000, R{{0, 999}}},
                      RangeCase{"SingleLastByte", {{999, 999}}, 1000, R{{999, 999}}},
                      RangeCase{"StartAtEnd", {{1000, -1}}, 1000, std::nullopt},
                      RangeCase{"StartBeyondEnd", {{2000000000, -1}}, 1ull << 30, std::nullopt},
                      RangeCase{"StartBeyondEndWithLast", {{1500, 1600}}, 1000, std::nullopt},
                      RangeCase{"FirstAfterLast", {{5, 3}}, 1000, std::nullopt},
                      RangeCase{"ZeroSuffix", {{-1, 0}}, 1000, std::nullopt},
                      RangeCase{"NoBoundAtAll", {{-1, -1}}, 1000, std::nullopt},
                      RangeCase{"EmptyBody", {{0, -1}}, 0, std::nullopt},
                      RangeCase{"EmptyBodySuffix", {{-1, 10}}, 0, std::nullopt},
                      RangeCase{"NoRanges", {}, 1000, std::nullopt},
                      RangeCase{"TwoApart", {{0, 99}, {200, 299}}, 1000, R{{0, 99}, {200, 299}}},
                      RangeCase{"AdjacentDoNotOverlap", {{0, 99}, {100, 199}}, 1000, R{{0, 99}, {100, 199}}},
                      RangeCase{"OrderIsKept", {{500, 599}, {0, 9}}, 1000, R{{500, 599}, {0, 9}}},
                      RangeCase{"Overlapping", {{0, 100}, {100, 200}}, 1000, std::nullopt},
                      RangeCase{"Contained", {{0, 500}, {10, 20}}, 1000, std::nullopt},
                      RangeCase{"OverlapAfterCutting", {{900, -1}, {-1, 50}}, 1000, std::nullopt},
                      RangeCase{"SameRangeTwice", {{0, 9}, {0, 9}}, 1000, std::nullopt},
                      RangeCase{"SixteenRanges", manyRanges(16), 1000, manyBounded(16)},
                      RangeCase{"SeventeenRanges", manyRanges(17), 1000, std::nullopt},
                      RangeCase{"OneInvalidAmongValid", {{0, 9}, {5000, -1}}, 1000, std::nullopt},
                      RangeCase{"BeyondFourGiB",
                                {{static_cast<ssize_t>(fiveGiB - 10), -1}},
                                fiveGiB,
                                R{{fiveGiB - 10, fiveGiB - 1}}},
                      RangeCase{"SuffixOfFiveGiBFile", {{-1, 100}}, fiveGiB, R{{fiveGiB - 100, fiveGiB - 1}}},
                      RangeCase{"WholeFiveGiB", {{0, -1}}, fiveGiB, R{{0, fiveGiB - 1}}}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The Range field is parsed without the library's regular expressions: every value of a table and of a
// bounded enumeration must parse as the library parses it, or be refused as it refuses it.
void expectParsedAsTheLibraryDoes(const std::string& value) {
    httplib::Ranges ours;
    httplib::Ranges library;
    bool parsed = parseRangeHeader(value, ours);
    // A fatal failure leaves only this helper, so the calling loop goes on to its next value.
    // PrintToString escapes control characters and NUL, which would be invisible in the message
    // otherwise.
    ASSERT_EQ(parsed, httplib::detail::parse_range_header(value, library)) << ::testing::PrintToString(value);
    if (parsed) {
        EXPECT_EQ(ours, library) << ::testing::PrintToString(value);
    }
}

TEST(RangeHeaderTest, ValuesPlayersAndAttackersSendParseAsTheLibraryParsesThem) {
    // Around 9223372036854775807, the largest signed 64-bit number, the values test overflow on
    // either side of the dash. The last entry states its length of 10 because a plain literal
    // would end at the NUL and repeat an ordinary value.
    for (const std::string& value : std::vector<std::string>{"bytes=0-",
                                                             "bytes=0-0",
                                                             "bytes=100-199",
                                                             "bytes=-500",
                                                             "bytes=-",
                                                             "bytes=-0",
                                                             "bytes=9-1",
                                                             "bytes=0-1,5-9",
                                                             "bytes=0-1, 5-9",
                                                             "bytes=0-1,\t 5-9",
                                                             "bytes=0-1 ,5-9",
                                                             "bytes= 0-1",
                                                             "bytes=0-1 ",
                                                             "bytes=",
                                                             "bytes",
                                                             "Bytes=0-1",
                                                             "items=0-1",
                                                             "bytes=abc",
                                                             "bytes=0-1,x",
                                                             "bytes=0-1,",
                                                             "bytes=,0-1",
                                                             "bytes=0--1",
                                                             "bytes=--1",
                                                             "bytes=1-2-3",
                                                             "bytes=007-010",
                                                             "bytes=9223372036854775807-",
                                                             "bytes=9223372036854775808-",
                                                             "bytes=99999999999999999999-",
                                                             "bytes=-9223372036854775807",
                                                             "bytes=0-9223372036854775808",
                                                             "bytes=00000000000000000000000001-2",
                                                             "bytes=4294967296-4294967395",
                                                             "bytes=0-1,\v2-3",
                                                             "bytes=0-1,\f2-3",
                                                             "bytes=0-1,\r\n2-3",
                                                             std::string("bytes=0-1\0", 10)}) {
        expectParsedAsTheLibraryDoes(value);
    }
}

TEST(RangeHeaderTest, EveryShortValueParsesAsTheLibraryParsesIt) {
    const std::string alphabet = "019-, \tx";
    std::vector<std::string> tails = {""};
    // Grows the list breadth first: the slice from begin to end holds the tails of the previous
    // length, and each round appends all eight characters to each of them. Five rounds give
    // lengths 0 to 5, which is 1 + 8 + 64 + 512 + 4096 + 32768 = 37449 tails.
    for (std::size_t begin = 0, length = 0; length < 5; ++length) {
        // The end is fixed before the inner loops, as the vector grows while they run; reading
        // size() there would never finish.
        std::size_t end = tails.size();
        for (std::size_t i = begin; i < end; ++i) {
            for (char c : alphabet) {
                tails.push_back(tails[i] + c);
            }
        }
        begin = end;
    }
    for (const auto& tail : tails) {
        expectParsedAsTheLibraryDoes("bytes=" + tail);
        // Behind a complete first range the same tail meets the code for separators and further
        // ranges, which it could not reach right after the equals sign.
        expectParsedAsTheLibraryDoes("bytes=1-2," + tail);
    }
}

} // namespace
