// "OrvelHttpServer" against a scripted service: the registration order, each method's request keys, its
// outcomes for no connection, a bad reply, "success" false and true, and the list file written before the
// service is asked.
#include "RNOrvelHttpServer/ReactPackageProvider.h"

#include "foundation/Inspectable.h"
#include "reactnative/JSValueJson.h"
#include "testing/ModuleTesting.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace tervalo::modules::testing;
using tervalo::testing::readFile;
using winrt::box_value;
using winrt::Microsoft::ReactNative::CallOutcome;
using winrt::Microsoft::ReactNative::JSValueObject;
using winrt::Microsoft::ReactNative::ModuleMemberKind;
using winrt::Microsoft::ReactNative::ToJsonText;

Packages httpServerPackage() {
    return {std::make_shared<winrt::RNOrvelHttpServer::ReactPackageProvider>()};
}

// Builds an item with the nine keys the list file needs. "length" and "size" are numbers and
// "videopathreal" holds backslashes, so writing the item exercises number conversion and JSON
// escaping. Tests that need an incomplete item erase a key from the result.
JSValueObject listItem(const char* index) {
    return JSValueObject{{"index", index},
                         {"length", 61},
                         {"poster", "p"},
                         {"posterpath", "1.jpg"},
                         {"posterpathreal", "/v/1.jpg"},
                         {"size", 1048576},
                         {"video", "v"},
                         {"videopath", "1.mp4"},
                         {"videopathreal", "C:\\v\\1.mp4"}};
}
const JSValue kList = JSValueObject{{"number", 1}, {"items", JSValueArray{listItem("0")}}};

// Flattens a result into one line so that a whole outcome fits in one table cell. Strings go
// through ToJsonText and keep their quotes: an empty code reads as "", and a resolved text could
// not pass for the boolean true.
std::string outcomeText(const MethodCallResult& result) {
    if (result.Outcome == CallOutcome::Rejected) {
        return "reject " + ToJsonText(result.Error.Code) + " " + ToJsonText(result.Error.Message);
    }
    return "resolve " + ToJsonText(result.Value);
}

// Members are built in declaration order and destroyed in reverse, so the data root is in place
// before the host loads the package and is removed after the host is gone. No connection is stored
// here; a test that needs one calls StoreConnection itself.
class OrvelHttpServerModuleTest : public ::testing::Test {
protected:
    // Uses forward slashes for the test's own file access. The path the module sends to the
    // service ends in the same names with backslashes, so the two strings differ although they
    // name one file.
    std::string listPath() const { return data_.LocalFolder() + "/defaultUser/Video/VideoListInfo.json"; }

    AppDataRoot data_;
    ScriptedService service_;
    ModuleHost host_{httpServerPackage()};
};

// One row drives three calls with the same arguments, each against another reply, and gives the
// outcome text expected from each.
struct Method {
    const char* name;
    JSValueArray arguments;
    // Each entry is "key=value" in the order of the request. Texts and arrays appear as JSON, so
    // an empty message is written message="" with its quotes.
    std::vector<std::string> keys; // after the envelope
    ValueSet goodReply;            // "success" true with the keys the method reads
    const char* succeeded;
    const char* failed; // "success" false
    // Kept apart from the "success" false outcome because several methods tell the two cases
    // apart: closeTCPServer resolves false when the service says no, but rejects when no message
    // comes back.
    const char* bad;    // no reply message
};

// Row order is the registration order, which the first test compares, so a new method needs its
// row at the same position. Messages are matched letter by letter; the two spaces in the
// sendBroadcast message surround the empty text that was sent. Values such as port 70000 or socket
// number -7 are expected in the request unchanged, since the module passes them on without a range
// check.
std::vector<Method> methods() {
    // Serves the methods whose outcome depends on "success" alone.
    auto yes = [] { return Reply({{u"success", box_value(true)}}); };
    return {
        {"getSocketUDPIsRunning",
         {},
         {},
         Reply({{u"success", box_value(true)}, {u"socketUDPRunning", box_value(true)}}),
         "resolve true",
         "resolve false",
         "resolve false"},
        {"getSocketUDPBroadcastAddresses",
         {},
         {},
         Reply(
             {{u"success", box_value(true)},
              {u"broadcastAddresses", box_value(winrt::com_array_hstring{u"192.168.1.255", u"10.0.0.255"})}}),
         R"(resolve ["192.168.1.255","10.0.0.255"])",
         R"(reject "-1" "getSocketUDPBroadcastAddressest failed")",
         R"(reject "-1" "getSocketUDPBroadcastAddressest failed")"},
        {"getSocketUDPNum",
         {},
         {},
         Reply({{u"success", box_value(true)}, {u"socketUDPNum", box_value(std::int32_t{0})}}),
         "resolve 0",
         "resolve -1",
         "resolve -1"},
        {"startUDPBroadcastSocket",
         {8999},
         {"port=8999"},
         Reply({{u"success", box_value(true)}, {u"socketUDPNum", box_value(std::int32_t{0})}}),
         "resolve 0",
         R"(reject "StartUDPSocketFailed" "start UDP socket failed")",
         R"(reject "StartUDPSocketFailed" "start UDP socket failed")"},
        {"closeSocketUDP",
         {-7},
         {"socketUDPNum=-7"},
         yes(),
         "resolve true",
         "resolve false",
         "resolve false"},
        {"sendBroadcast",
         {JSValueArray{"192.168.1.255", "127.0.0.1"}, ""},
         {R"(broadcastAddresses=["192.168.1.255","127.0.0.1"])", R"(message="")"},
         yes(),
         "resolve true",
         "resolve false",
         R"(reject "UDPSocketSendMsgFailed" "sendBroadcast content:  failed")"},
        {"checkUDPPortAvailable",
         {0},
         {"port=0"},
         yes(),
         "resolve true",
         "resolve false",
         R"(reject "" "checkUDPPortAvailable failed")"},
        {"getTcpServerIsRunning",
         {},
         {},
         Reply({{u"success", box_value(true)}, {u"tcpServerIsRunning", box_value(true)}}),
         "resolve true",
         "resolve false",
         "resolve false"},
        {"checkTCPPortAvailable",
         {70000},
         {"port=70000"},
         yes(),
         "resolve true",
         "resolve false",
         "resolve false"},
        {"loadTCPServerVideoListInfo",
         {kList},
         {"videoListInfoFilePath=<list path>"},
         yes(),
         "resolve null",
         R"(reject "" "loadTCPServerVideoListInfo failed")",
         R"(reject "" "loadTCPServerVideoListInfo failed")"},
        {"loadTCPServerSubtitleFileFormats",
         {JSValueArray{}},
         {"formats=[]"},
         yes(),
         "resolve null",
         R"(reject "" "loadTCPServerSubtitleFileFormats failed")",
         R"(reject "" "loadTCPServerSubtitleFileFormats failed")"},
        {"startTCPServerWithIPAddress",
         {"", 8080},
         {R"(ipAddress="")", "port=8080"},
         yes(),
         "resolve true",
         "resolve false",
         R"(reject "StartTCPServerFailed" "Start TCP Server Faild")"},
        {"closeTCPServer",
         {},
         {},
         yes(),
         "resolve true",
         "resolve false",
         R"(reject "" "closeTCPServer TCP Server Faild")"},
    };
}

TEST_F(OrvelHttpServerModuleTest, RegistersThirteenPromiseMethodsInOrderThenItsInitializer) {
    const auto* members = host_.Instance()->Members("OrvelHttpServer");
    ASSERT_NE(members, nullptr);
    std::vector<std::string> names;
    for (const auto& member : *members) {
        // The initializer gets a fixed marker in place of its name, so its position after the
        // methods can be compared in the same list.
        names.push_back(member.Kind == ModuleMemberKind::Initializer ? "<initializer>" : member.Name);
        if (member.Kind == ModuleMemberKind::Method) {
            EXPECT_EQ(member.ReturnType, winrt::Microsoft::ReactNative::MethodReturnType::Promise)
                << member.Name;
        }
    }
    std::vector<std::string> expected;
    // Takes the names from the table, so a method registered without a row, or a row without a
    // method, fails the comparison.
    for (const auto& method : methods()) {
        expected.push_back(method.name);
    }
    expected.push_back("<initializer>");
    EXPECT_EQ(names, expected);
}

TEST_F(OrvelHttpServerModuleTest, WithoutAConnectionEveryMethodRejectsAndNothingIsWritten) {
    // The arguments are the valid ones from the table, including a complete list for
    // loadTCPServerVideoListInfo. The missing file therefore shows that the connection is checked
    // before anything is written, not that the list was refused.
    for (const auto& method : methods()) {
        EXPECT_EQ(outcomeText(host_.Call("OrvelHttpServer", method.name, method.arguments)),
                  R"(reject "" "AppServiceConnection is null")")
            << method.name;
    }
    EXPECT_TRUE(service_.Received().empty());
    EXPECT_FALSE(std::filesystem::exists(listPath()));
    EXPECT_TRUE(std::filesystem::is_directory(data_.LocalFolder() + "/defaultUser/Video"))
        << "the initializer makes the list's folder";
}

TEST_F(OrvelHttpServerModuleTest, EachMethodsKeysAndOutcomes) {
    host_.StoreConnection(service_.AppConnection());
    // Running total of requests, needed because the service keeps what it received from the
    // earlier rows.
    size_t sent = 0;
    for (const auto& method : methods()) {
        SCOPED_TRACE(method.name);
        service_.AnswerAlways(method.goodReply);
        EXPECT_EQ(outcomeText(host_.Call("OrvelHttpServer", method.name, method.arguments)),
                  method.succeeded);
        // Both running flags are true here although "success" is false. The two methods that read
        // them must still resolve false, which proves that "success" is looked at first and the
        // flag is not passed through.
        service_.AnswerAlways(Reply({{u"success", box_value(false)},
                                     {u"socketUDPRunning", box_value(true)},
                                     {u"tcpServerIsRunning", box_value(true)}}));
        EXPECT_EQ(outcomeText(host_.Call("OrvelHttpServer", method.name, method.arguments)), method.failed);
        // An empty optional stands for a call that brings back no reply message.
        service_.AnswerAlways(std::nullopt);
        EXPECT_EQ(outcomeText(host_.Call("OrvelHttpServer", method.name, method.arguments)), method.bad);

        auto received = service_.Received();
        // The total grows by three for each row, 3 after the first and 39 after the thirteenth, so
        // a method that sent twice or not at all is caught at its own row. The assertion macro
        // evaluates its arguments once, which the += relies on.
        ASSERT_EQ(received.size(), sent += 3);
        const ValueSet& request = received.back();
        std::vector<std::string> keys = Keys(request);
        // Guards the access to the first key below; a request with fewer than two keys stops the
        // test here.
        ASSERT_GE(keys.size(), 2u);
        EXPECT_EQ(keys[0] + "=" + ValueText(request, u"REQUEST_SERVICE_TYPE"), "REQUEST_SERVICE_TYPE=4");
        EXPECT_EQ(ValueText(request, u"METHOD_NAME"), ToJsonText(JSValue(method.name)));
        std::vector<std::string> rest;
        // Starts after the two envelope keys. If METHOD_NAME stood later in the request, it would
        // turn up among the remaining keys and fail the comparison with the table.
        for (size_t i = 2; i < keys.size(); ++i) {
            // Widens byte by byte, which is right only for ASCII keys such as the ones in the
            // table.
            std::u16string key(keys[i].begin(), keys[i].end());
            std::string value = ValueText(request, key.c_str());
            // The list path contains this test's own data folder and can't be written in the
            // table, so exactly that path is replaced with a placeholder. Another path would stay
            // as it is and fail.
            rest.push_back(keys[i] + "=" +
                           (value == ToJsonText(JSValue(data_.LocalFolder() +
                                                        "\\defaultUser\\Video\\VideoListInfo.json"))
                                ? "<list path>"
                                : value));
        }
        EXPECT_EQ(rest, method.keys);
    }
}

TEST_F(OrvelHttpServerModuleTest, KeepsSendingOnTheFirstConnectionItFound) {
    host_.StoreConnection(service_.AppConnection());
    service_.AnswerAlways(Reply({{u"success", box_value(true)}}));
    EXPECT_EQ(outcomeText(host_.Call("OrvelHttpServer", "closeTCPServer")), "resolve true");
    ScriptedService later;
    // The first call has already picked up a connection by now. Storing another one must not
    // redirect the module: both requests arrive at the first service and none at the later one.
    host_.StoreConnection(later.AppConnection());
    EXPECT_EQ(outcomeText(host_.Call("OrvelHttpServer", "closeTCPServer")), "resolve true");
    EXPECT_EQ(service_.Received().size(), 2u);
    EXPECT_TRUE(later.Received().empty());
}

TEST_F(OrvelHttpServerModuleTest, ErrorsReadingAReply) {
    host_.StoreConnection(service_.AppConnection());
    // Claims success but carries no data key. The address method turns this into its own failure
    // message, while getSocketUDPNum reports the key by name under the code "-1".
    service_.AnswerAlways(Reply({{u"success", box_value(true)}}));
    EXPECT_EQ(outcomeText(host_.Call("OrvelHttpServer", "getSocketUDPBroadcastAddresses")),
              R"(reject "-1" "getSocketUDPBroadcastAddressest failed")")
        << "no address: the service leaves the key out";
    EXPECT_EQ(outcomeText(host_.Call("OrvelHttpServer", "getSocketUDPNum")),
              R"(reject "-1" "the reply's \"socketUDPNum\" is missing or of another kind")");
    // "success" is present but holds an integer, and 1 is not accepted as true: the reply is
    // rejected as one of another kind.
    service_.AnswerAlways(Reply({{u"success", box_value(std::int32_t{1})}}));
    EXPECT_EQ(outcomeText(host_.Call("OrvelHttpServer", "checkTCPPortAvailable", {80})),
              R"(reject "-1" "the reply's \"success\" is missing or of another kind")");
}

TEST_F(OrvelHttpServerModuleTest, TheListFileIsWrittenBeforeTheServiceIsAskedAndKeptWhenAMemberLacks) {
    host_.StoreConnection(service_.AppConnection());
    std::string seenByService;
    // Runs while the module's call is still in progress, so it captures the file as the service
    // would find it on receiving the path. It then answers with a failure, which must leave the
    // file in place.
    service_.SetAnswer([&](const ValueSet&) -> std::optional<ValueSet> {
        seenByService = readFile(listPath());
        return Reply({{u"success", box_value(false)}});
    });
    auto result = host_.Call("OrvelHttpServer", "loadTCPServerVideoListInfo", {kList});
    EXPECT_EQ(outcomeText(result), R"(reject "" "loadTCPServerVideoListInfo failed")");
    const std::string written = readFile(listPath());
    // Each backslash of C:\v\1.mp4 is doubled in the file. No comma comes before the line end
    // because this is the last key of an item.
    EXPECT_NE(written.find("\"videopathreal\": \"C:\\\\v\\\\1.mp4\"\r\n"), std::string::npos) << written;
    EXPECT_EQ(seenByService, written) << "the whole file is in place when the service gets the path";

    JSValueObject lacking = listItem("1");
    lacking.erase("videopathreal");
    struct Case {
        JSValue list;
        const char* message;
    };
    // The message names the first missing member, with items counted from 0, so the second item is
    // items[1]. A plain text has no members at all and is therefore reported as lacking "number",
    // the first one looked for.
    const Case cases[] = {
        {JSValueObject{{"number", 2}, {"items", JSValueArray{listItem("0"), lacking}}},
         R"(loadTCPServerVideoListInfo failed: the list has no "items[1].videopathreal")"},
        {JSValueObject{{"items", JSValueArray{}}},
         R"(loadTCPServerVideoListInfo failed: the list has no "number")"},
        {"a text", R"(loadTCPServerVideoListInfo failed: the list has no "number")"},
    };
    for (const auto& c : cases) {
        result = host_.Call("OrvelHttpServer", "loadTCPServerVideoListInfo", {c.list});
        // The messages contain quotes, which outcomeText escapes, so the expected text has to pass
        // through ToJsonText as well.
        EXPECT_EQ(outcomeText(result), std::string(R"(reject "" )") + ToJsonText(JSValue(c.message)));
    }
    // Compares with the file from the first, complete list: a refused list must not truncate or
    // replace it.
    EXPECT_EQ(readFile(listPath()), written);
    EXPECT_EQ(service_.Received().size(), 1u) << "nothing is sent for a list that lacks a member";
}

TEST_F(OrvelHttpServerModuleTest, AListFileThatCantBeWrittenIsReportedAndNotSent) {
    host_.StoreConnection(service_.AppConnection());
    service_.AnswerAlways(Reply({{u"success", box_value(true)}}));
    std::filesystem::create_directories(listPath()); // a folder where the file should go
    auto result = host_.Call("OrvelHttpServer", "loadTCPServerVideoListInfo", {kList});
    EXPECT_EQ(result.Outcome, CallOutcome::Rejected);
    EXPECT_EQ(result.Error.Code, "");
    // A search limited to position 0 returns 0 only if the message starts with this text. What
    // follows is left open and is printed on failure.
    EXPECT_EQ(result.Error.Message.rfind("loadTCPServerVideoListInfo failed: Could not replace the file", 0),
              0u)
        << result.Error.Message;
    EXPECT_TRUE(service_.Received().empty());
}

} // namespace
