// Bridge messages: what the script's lines decode to, and the form of the host's lines.
#include "reactnative/BridgeMessages.h"

#include "reactnative/JSValueJson.h"

#include <gtest/gtest.h>

namespace {

using namespace winrt::Microsoft::ReactNative;

// The id is written as 7.0 and must still come out as the integer 7: a whole number passes
// whatever its spelling, while 1.5 is refused in the next test.
TEST(BridgeMessagesTest, DecodesCalls) {
    auto decoded =
        DecodeScriptMessage(R"({"type":"callSync","id":7.0,"module":"M","method":"m","args":[1,"a"]})");
    // Stops the test here on failure, since the lines below dereference Call.
    ASSERT_TRUE(decoded.Call) << decoded.Error.Message;
    EXPECT_TRUE(decoded.Call->Synchronous);
    EXPECT_EQ(decoded.Call->Id, 7);
    EXPECT_EQ(decoded.Call->Module, "M");
    EXPECT_EQ(decoded.Call->Method, "m");
    EXPECT_EQ(JSValue(decoded.Call->Arguments), JSValue(JSValueArray{1, "a"}));
}

// A refused line still hands back the id and the synchronous flag where they could be read, so the
// error can be tied to the call that caused it. For the callSync line with id 4 and a bad module,
// the result is an error plus id 4 and true.
TEST(BridgeMessagesTest, RefusesBadMessagesKeepingWhatCanBeAnswered) {
    struct Case {
        std::string line;
        const char* messagePart;
        // Empty when the line holds no usable integer id, as with 1.5, or with 1e300, which is
        // whole but far outside 64 bits.
        std::optional<std::int64_t> id;
        bool synchronous;
    };
    const Case cases[] = {
        {"not json", "malformed message: at offset 0", std::nullopt, false},
        {"[1]", "not a JSON object", std::nullopt, false},
        {R"({"type":"reply","id":3})", "\"type\" must be", 3, false},
        {R"({"type":"call","id":1.5,"module":"M","method":"m","args":[]})", "\"id\" must be an integer",
         std::nullopt, false},
        {R"({"type":"call","id":1e300,"module":"M","method":"m","args":[]})", "\"id\" must be", std::nullopt,
         false},
        {R"({"type":"callSync","id":4,"module":"","method":"m","args":[]})", "non-empty texts", 4, true},
        {R"({"type":"callSync","id":5,"module":"M","method":7,"args":[]})", "non-empty texts", 5, true},
        {R"({"type":"call","id":6,"module":"M","method":"m"})", "\"args\" must be an array", 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto decoded = DecodeScriptMessage(c.line);
        EXPECT_FALSE(decoded.Call);
        EXPECT_EQ(decoded.Error.Code, ReactErrorCode::InvalidCall);
        // Looks for a part of the message only, so the rest of its wording can change without
        // breaking the test.
        EXPECT_NE(decoded.Error.Message.find(c.messagePart), std::string::npos) << decoded.Error.Message;
        EXPECT_EQ(decoded.Id, c.id);
        EXPECT_EQ(decoded.Synchronous, c.synchronous);
    }
}

// The channel is split at line breaks, so a message must hold exactly one, at its end. The break
// inside "a\nb" therefore has to leave as a backslash and an n.
TEST(BridgeMessagesTest, HostLinesAreSingleJsonLines) {
    JSEvent withArgument{"RCTDeviceEventEmitter", "ApplicationEnterFullScreen",
                         JSValue(JSValueObject{{"width", 905.0}, {"height", 600.0}})};
    // With no argument the event is still sent with an args array, an empty one, so the script
    // finds the same members in both forms.
    JSEvent bare{"RCTDeviceEventEmitter", "ApplicationExistFullScreen", std::nullopt};
    // The expected texts are compared character by character, so the order of members counts too,
    // and 905.0 must be written as 905.
    const std::pair<std::string, const char*> cases[] = {
        {EncodeResolve(1, JSValue("a\nb")), R"({"type":"resolve","id":1,"value":"a\nb"})"},
        {EncodeReject(2, {"-1", "m"}), R"({"type":"reject","id":2,"code":"-1","message":"m"})"},
        {EncodeEvent(withArgument),
         R"({"type":"event","emitter":"RCTDeviceEventEmitter","name":"ApplicationEnterFullScreen","args":[{"width":905,"height":600}]})"},
        {EncodeEvent(bare),
         R"({"type":"event","emitter":"RCTDeviceEventEmitter","name":"ApplicationExistFullScreen","args":[]})"},
        {EncodeError(std::nullopt, {"EINVALIDCALL", "x"}),
         R"({"type":"error","id":null,"code":"EINVALIDCALL","message":"x"})"},
        {EncodeSyncResult(3, JSValue(false)), R"({"type":"result","id":3,"value":false})"},
        {EncodeHello({{"M", JSValueObject{{"k", 1}}, {{"f", "promise"}, {"g", "sync"}}}}),
         R"({"type":"hello","modules":[{"name":"M","constants":{"k":1},"methods":[{"name":"f","kind":"promise"},{"name":"g","kind":"sync"}]}]})"},
    };
    for (const auto& [line, expected] : cases) {
        // Calling back() on an empty string is undefined, so an empty line ends the test first.
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        // The first line break found is also the last character, which rules out a second one
        // earlier in the line.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        EXPECT_EQ(line.substr(0, line.size() - 1), expected);
    }
}

} // namespace
