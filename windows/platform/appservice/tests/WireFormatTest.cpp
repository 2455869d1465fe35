// The wire format: round trips of every kind, and malformed input rejected.
#include "appservice/WireFormat.h"

#include <gtest/gtest.h>

using namespace winrt;
using namespace tervalo::appservice;
using winrt::Windows::Foundation::Collections::ValueSet;

namespace {
// Encodes frames and decodes them again to pin what survives the trip, then feeds the decoder
// damaged bytes and expects WireError. encodeFrame puts a four-byte length in front while
// decodePayload takes only what follows, so payloadOf cuts the prefix off and leaves a valid
// payload that a test can damage. The prefix itself is tested separately through decodeLength.
std::vector<std::uint8_t> payloadOf(const Frame& frame) {
    auto bytes = encodeFrame(frame);
    return std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end());
}
} // namespace

TEST(WireFormatTest, RequestRoundTripKeepsKindsAndOrder) {
    ValueSet message;
    message.Insert(u"REQUEST_SERVICE_TYPE", box_value<std::int32_t>(-7));
    message.Insert(u"success", box_value(true));
    message.Insert(u"filePath", box_value(hstring(u"C:\\v\\\u5f71.mp4")));
    // The empty string must still count as an element, so three come back, not two.
    message.Insert(u"formats", box_value(com_array_hstring{u"srt", u"", u".ass"}));
    auto decoded = decodePayload(payloadOf(RequestFrame{42, message}));
    auto& request = std::get<RequestFrame>(decoded);
    EXPECT_EQ(request.id, 42u);
    auto entries = request.message.Entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].first, hstring(u"REQUEST_SERVICE_TYPE"));
    EXPECT_EQ(unbox_value<std::int32_t>(entries[0].second), -7);
    EXPECT_TRUE(unbox_value<bool>(entries[1].second));
    EXPECT_EQ(unbox_value<hstring>(entries[2].second), hstring(u"C:\\v\\\u5f71.mp4"));
    EXPECT_EQ(unbox_value<com_array_hstring>(entries[3].second).size(), 3u);
}

TEST(WireFormatTest, ResponseWithAndWithoutMessage) {
    // An absent message and a present but empty one must stay distinct after decoding.
    auto none = std::get<ResponseFrame>(decodePayload(payloadOf(ResponseFrame{9, 1, std::nullopt})));
    EXPECT_FALSE(none.message.has_value());
    EXPECT_EQ(none.status, 1);
    auto empty = std::get<ResponseFrame>(decodePayload(payloadOf(ResponseFrame{9, 0, ValueSet()})));
    ASSERT_TRUE(empty.message.has_value());
    EXPECT_EQ(empty.message->Size(), 0u);
}

TEST(WireFormatTest, UnsupportedKindsAreNotSent) {
    ValueSet message;
    // A double can be boxed and stored in a set; it is the encoder that refuses it.
    message.Insert(u"d", box_value(2.5));
    EXPECT_THROW(encodeFrame(RequestFrame{1, message}), WireError);
}

TEST(WireFormatTest, MalformedPayloadsAreRejected) {
    ValueSet message;
    message.Insert(u"a", box_value(u"text"));
    auto good = payloadOf(RequestFrame{1, message});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"unknown kind", {99}});
    cases.push_back({"truncated", std::vector<std::uint8_t>(good.begin(), good.end() - 1)});
    auto trailing = good;
    trailing.push_back(0);
    cases.push_back({"trailing byte", trailing});
    // The count at offset 9 is little-endian 0x7FFFFFFF with no entry behind it. Only WireError
    // passes, so a failed allocation for that many entries would fail the test.
    cases.push_back({"huge count", {3, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}});
    auto badBool = payloadOf(ResponseFrame{1, 0, std::nullopt});
    // Without a message the flag is the payload's last byte, so this changes nothing else.
    badBool.back() = 2;
    cases.push_back({"message flag 2", badBool});
    ValueSet twice;
    twice.Insert(u"k", box_value(true));
    auto dup = payloadOf(RequestFrame{1, twice});
    // Claim two entries and repeat the only one.
    dup[9] = 2;
    dup.insert(dup.end(), dup.begin() + 13, dup.end());
    cases.push_back({"duplicate key", dup});
    for (const auto& c : cases) {
        EXPECT_THROW(decodePayload(c.bytes), WireError) << c.name;
    }
}

TEST(WireFormatTest, LengthPrefixIsBounded) {
    std::array<std::uint8_t, 4> zero{0, 0, 0, 0};
    EXPECT_THROW(decodeLength(zero), WireError);
    // Little-endian, so this reads as 0x10000000, or 268,435,456 bytes, which is over the limit.
    std::array<std::uint8_t, 4> huge{0, 0, 0, 0x10};
    EXPECT_THROW(decodeLength(huge), WireError);
    std::array<std::uint8_t, 4> small{5, 0, 0, 0};
    EXPECT_EQ(decodeLength(small), 5u);
}
