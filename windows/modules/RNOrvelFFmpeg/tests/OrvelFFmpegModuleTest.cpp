// "OrvelFFmpeg" against a scripted service: the request it sends, its one rejection for the three failures,
// the 64-bit size and the errors inside its body.
#include "RNOrvelFFmpeg/ReactPackageProvider.h"

#include "foundation/Inspectable.h"
#include "reactnative/JSValueJson.h"
#include "testing/ModuleTesting.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace tervalo::modules::testing;
using winrt::box_value;
using winrt::hstring;
using winrt::Microsoft::ReactNative::CallOutcome;
using winrt::Microsoft::ReactNative::JSValueObject;
using winrt::Microsoft::ReactNative::ToJsonText;

// Runs the module in a test host against a service whose answers are set in advance, so both the
// outgoing request and the script's outcome can be checked exactly. The fixture supplies a data
// root, the service and the host; a test stores the service's connection in the host, sets an
// answer and calls "fetchVideoInfo". The tests separate two kinds of rejection: service failures
// with the named code, and errors in the options or reply fields with code "-1".
Packages ffmpegPackage() {
    return {std::make_shared<winrt::RNOrvelFFmpeg::ReactPackageProvider>()};
}

// "thumbnailQuality" is an extra option the module does not read; the first test's key list shows
// that it is not forwarded.
JSValueObject options(const char* width = "320") {
    return JSValueObject{{"videoPath", "C:\\v\\a.mp4"},
                         {"thumbnailName", "7.jpg"},
                         {"thumbnailWidth", width},
                         {"thumbnailQuality", "80"}};
}

// The kinds must match what the module reads: int32 for the numbers but a string for the size.
// Passing the size as text lets a test supply a malformed one.
ValueSet goodReply(const char16_t* size) {
    return Reply({{u"success", box_value(true)},
                  {u"videoWidth", box_value(std::int32_t{1920})},
                  {u"videoHeight", box_value(std::int32_t{1080})},
                  {u"videoDuration", box_value(std::int32_t{61})},
                  {u"videoSize", box_value(hstring(size))},
                  {u"thumbnailWidth", box_value(std::int32_t{320})},
                  {u"thumbnailHeight", box_value(std::int32_t{180})}});
}

// Members are built from top to bottom and destroyed in reverse, so the data root and the service
// outlive the host.
class OrvelFFmpegModuleTest : public ::testing::Test {
protected:
    AppDataRoot data_;
    ScriptedService service_;
    ModuleHost host_{ffmpegPackage()};
};

// The size 3000000000 lies above the int32 maximum of 2147483647, so a narrower type anywhere on
// the way would show.
TEST_F(OrvelFFmpegModuleTest, SendsTheWidthTwiceAndResolvesTheNineKeysWithA64BitSize) {
    host_.StoreConnection(service_.AppConnection());
    service_.AnswerAlways(goodReply(u"3000000000"));
    auto result = host_.Call("OrvelFFmpeg", "fetchVideoInfo", {options()});
    ASSERT_EQ(result.Outcome, CallOutcome::Resolved) << result.Error.Message;

    std::string thumbnail = data_.LocalFolder() + "\\defaultUser\\Video\\thumbnail\\7.jpg";
    // Comparing the whole JSON text checks key order and number formatting along with the values.
    // The thumbnail path goes through ToJsonText so that its backslashes are escaped the same way.
    EXPECT_EQ(ToJsonText(result.Value),
              R"({"videoPath":"C:\\v\\a.mp4","videoWidth":1920,"videoHeight":1080,"videoDuration":61,)"
              R"("videoSize":3000000000,"thunbnailName":"7.jpg","thumbnailPath":)" +
                  ToJsonText(thumbnail) + R"(,"thumbnailWidth":320,"thumbnailHeight":180})");
    EXPECT_TRUE(std::filesystem::is_directory(data_.LocalFolder() + "/defaultUser/Video/thumbnail"))
        << "the initializer makes the folder";

    auto received = service_.Received();
    ASSERT_EQ(received.size(), 1u);
    // The exact list also proves that nothing beyond these five keys is sent.
    EXPECT_EQ(Keys(received[0]),
              (std::vector<std::string>{"REQUEST_SERVICE_TYPE", "videoFilePath", "thumbnailPath",
                                        "thumbnailWidth", "thumbnailHeight"}));
    EXPECT_EQ(ValueText(received[0], u"REQUEST_SERVICE_TYPE"), "1");
    EXPECT_EQ(ValueText(received[0], u"videoFilePath"), R"("C:\\v\\a.mp4")");
    EXPECT_EQ(ValueText(received[0], u"thumbnailPath"), ToJsonText(thumbnail));
    EXPECT_EQ(ValueText(received[0], u"thumbnailWidth"), "320");
    // The request carries 320 although the reply says 180, which shows that the two heights are
    // independent.
    EXPECT_EQ(ValueText(received[0], u"thumbnailHeight"), "320");
}

// The order of steps matters: the missing connection can only be tried before one is stored, and
// closing comes last because it ends the connection the other cases need.
TEST_F(OrvelFFmpegModuleTest, EveryFailureRejectsWithTheOneCodeAndMessage) {
    auto expectFailed = [&](const char* what) {
        auto result = host_.Call("OrvelFFmpeg", "fetchVideoInfo", {options()});
        EXPECT_EQ(result.Outcome, CallOutcome::Rejected) << what;
        EXPECT_EQ(result.Error.Code, "FetchVideoThumbnailFailed") << what;
        EXPECT_EQ(result.Error.Message, "fetch video: C:\\v\\a.mp4thumbnail failed") << what;
    };
    expectFailed("no connection");
    EXPECT_TRUE(service_.Received().empty()) << "nothing is sent without a connection";

    // Looked up on every call: the connection stored later is used at once.
    host_.StoreConnection(service_.AppConnection());
    service_.AnswerAlways(Reply({{u"success", box_value(false)}}));
    expectFailed("success false");
    // Exactly one request has arrived, so the earlier call without a connection was not queued and
    // sent later.
    EXPECT_EQ(service_.Received().size(), 1u);
    // An empty optional scripts an answer that carries no message.
    service_.AnswerAlways(std::nullopt);
    expectFailed("no reply message");
    service_.Close();
    expectFailed("closed connection");
}

TEST_F(OrvelFFmpegModuleTest, ErrorsInsideTheBodyRejectWithTheirReason) {
    host_.StoreConnection(service_.AppConnection());
    struct Case {
        JSValueObject options;
        std::optional<ValueSet> reply;
        const char* message;
    };
    JSValueObject noPath = options();
    noPath.erase("videoPath");
    // The first three cases fail on the options, so their valid reply plays no part. "99999999999"
    // is all digits but exceeds an int32. The last reply has only "success", and the error names
    // "videoWidth" because that field is read first.
    const Case cases[] = {
        {options("wide"), goodReply(u"1"), "the thumbnail width \"wide\" is not a decimal integer"},
        {options("99999999999"), goodReply(u"1"),
         "the thumbnail width \"99999999999\" is not a decimal integer"},
        {noPath, goodReply(u"1"), "the option \"videoPath\" is missing"},
        {options(), goodReply(u"12kB"), "the reply's \"videoSize\" \"12kB\" is not a decimal integer"},
        {options(), Reply({{u"success", box_value(true)}}),
         "the reply's \"videoWidth\" is missing or of another kind"},
    };
    for (const auto& c : cases) {
        service_.AnswerAlways(c.reply);
        auto result = host_.Call("OrvelFFmpeg", "fetchVideoInfo", {c.options});
        EXPECT_EQ(result.Outcome, CallOutcome::Rejected) << c.message;
        // These errors carry "-1" rather than the named code, so the message is what tells them
        // apart.
        EXPECT_EQ(result.Error.Code, "-1") << c.message;
        EXPECT_EQ(result.Error.Message, c.message);
    }
}

} // namespace
