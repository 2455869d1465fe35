// "OrvelKestrin" against a scripted service: the two requests with their keys and kinds, the outcomes of
// each, and the connection it keeps.
#include "RNOrvelKestrin/ReactPackageProvider.h"

#include "foundation/Inspectable.h"
#include "reactnative/JSValueJson.h"
#include "testing/ModuleTesting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace tervalo::modules::testing;
using winrt::box_value;
using winrt::Microsoft::ReactNative::CallOutcome;
using winrt::Microsoft::ReactNative::JSValueArray;
using winrt::Microsoft::ReactNative::ToJsonText;

// Drives the module through a module host, with a scripted service in place of the real one. The
// tests store a connection in the host, script the reply, call a method by its script name, then
// check both the promise's outcome and the requests the service received. Connections and received
// requests accumulate within a test, so the order of calls matters and the indexes into Received()
// follow it.
Packages kestrinPackage() {
    return {std::make_shared<winrt::RNOrvelKestrin::ReactPackageProvider>()};
}

// In the order of initKestrine's parameters; the values differ from each other so that two swapped
// arguments would show up in the request.
const JSValueArray kInitArguments{7, true, "device-1", "user-1", "2.4.0", "10.0.19045", "main"};
const JSValueArray kLogArguments{3, "Player", "no video"};
// The text writeTreLog builds from kLogArguments, so the two must be changed together.
const char* const kLogFailed = "writeTreLog logLevel: 3, tag: Player, message: no video failed";

class OrvelKestrinModuleTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the data root and the service
    // exist before the host and outlive it.
    AppDataRoot data_;
    ScriptedService service_;
    ModuleHost host_{kestrinPackage()};
};

TEST_F(OrvelKestrinModuleTest, InitSendsItsKeysInOrderWithTheAppsProcessAndRoot) {
    host_.StoreConnection(service_.AppConnection());
    service_.AnswerAlways(Reply({{u"success", box_value(true)}}));
    auto result = host_.Call("OrvelKestrin", "initKestrine", kInitArguments);
    ASSERT_EQ(result.Outcome, CallOutcome::Resolved) << result.Error.Message;
    EXPECT_EQ(ToJsonText(result.Value), "true");

    auto received = service_.Received();
    ASSERT_EQ(received.size(), 1u);
    const ValueSet& request = received[0];
    // Compares the whole key list, so an added, missing or reordered key fails here. The first two
    // keys are not inserted by the module itself but come from MakeServiceRequest.
    EXPECT_EQ(Keys(request),
              (std::vector<std::string>{"REQUEST_SERVICE_TYPE", "METHOD_NAME", "appId", "isOverseas",
                                        "deviceID", "uuid", "appVersion", "osVersion", "instanceName",
                                        "rootDirect", "processId"}));
    EXPECT_EQ(ValueText(request, u"REQUEST_SERVICE_TYPE"), "5");
    // ValueText gives JSON text, so a string keeps its quotes while numbers and flags stand bare;
    // that is how the checks tell a boxed 7 from a boxed "7".
    EXPECT_EQ(ValueText(request, u"METHOD_NAME"), R"("initKestrine")");
    EXPECT_EQ(ValueText(request, u"appId"), "7");
    EXPECT_EQ(ValueText(request, u"isOverseas"), "true") << "a boxed flag, not a number";
    EXPECT_EQ(ValueText(request, u"deviceID"), R"("device-1")");
    EXPECT_EQ(ValueText(request, u"uuid"), R"("user-1")");
    EXPECT_EQ(ValueText(request, u"appVersion"), R"("2.4.0")");
    EXPECT_EQ(ValueText(request, u"osVersion"), R"("10.0.19045")");
    EXPECT_EQ(ValueText(request, u"instanceName"), R"("main")");
    // The expected path has backslashes, as the module joins it, and ToJsonText escapes them the
    // same way as the received value.
    EXPECT_EQ(ValueText(request, u"rootDirect"), ToJsonText(data_.LocalFolder() + "\\defaultUser\\Kestrin"));
    // The quotes are part of the expectation: the process id travels as a string. The host runs
    // the module inside the test process, so getpid() is the right id.
    EXPECT_EQ(ValueText(request, u"processId"), "\"" + std::to_string(::getpid()) + "\"");
    EXPECT_TRUE(std::filesystem::is_directory(data_.LocalFolder() + "/defaultUser/Kestrin"));

    // The same host is used again, now with a reply that is well formed but says false.
    service_.AnswerAlways(Reply({{u"success", box_value(false)}}));
    result = host_.Call("OrvelKestrin", "initKestrine", kInitArguments);
    ASSERT_EQ(result.Outcome, CallOutcome::Resolved) << "a false success is a result";
    EXPECT_EQ(ToJsonText(result.Value), "false");
}

TEST_F(OrvelKestrinModuleTest, OutcomesOfEachMethod) {
    struct Case {
        const char* what;
        bool connected;
        // Without a value, a connected case gets a bad reply; in the unconnected cases the reply
        // is never asked for.
        std::optional<ValueSet> reply;
        const char* method;
        CallOutcome outcome;
        const char* message; // of the rejection
    };
    // The unconnected cases must come first: all cases share one host, and a connection stored for
    // one stays for those after it.
    const Case cases[] = {
        {"init, no connection", false, std::nullopt, "initKestrine", CallOutcome::Rejected,
         "initKestrine failed"},
        {"log, no connection", false, std::nullopt, "writeTreLog", CallOutcome::Rejected, kLogFailed},
        {"init, bad reply", true, std::nullopt, "initKestrine", CallOutcome::Rejected, "initKestrine failed"},
        {"log, bad reply", true, std::nullopt, "writeTreLog", CallOutcome::Rejected, kLogFailed},
        {"log, success false", true, Reply({{u"success", box_value(false)}}), "writeTreLog",
         CallOutcome::Rejected, kLogFailed},
        {"log, success", true, Reply({{u"success", box_value(true)}}), "writeTreLog", CallOutcome::Resolved,
         ""},
    };
    for (const auto& c : cases) {
        if (c.connected) {
            host_.StoreConnection(service_.AppConnection());
        }
        service_.AnswerAlways(c.reply);
        std::string method = c.method;
        auto result =
            host_.Call("OrvelKestrin", method, method == "initKestrine" ? kInitArguments : kLogArguments);
        EXPECT_EQ(result.Outcome, c.outcome) << c.what;
        if (c.outcome == CallOutcome::Rejected) {
            EXPECT_EQ(result.Error.Code, "-1") << c.what;
            EXPECT_EQ(result.Error.Message, c.message) << c.what;
        } else {
            // writeTreLog is the only method that resolves in this table, and its promise has no
            // value.
            EXPECT_TRUE(result.Value.IsNull()) << c.what;
        }
    }
    auto received = service_.Received();
    // Six cases less the two without a connection leave four requests.
    ASSERT_EQ(received.size(), 4u) << "nothing is sent without a connection";
    // Index 1 is "log, bad reply", the second connected case; its request is sent in full even
    // though the reply is bad.
    EXPECT_EQ(Keys(received[1]), (std::vector<std::string>{"REQUEST_SERVICE_TYPE", "METHOD_NAME", "logLevel",
                                                           "tag", "message"}));
    EXPECT_EQ(ValueText(received[1], u"METHOD_NAME"), R"("writeTreLog")");
    EXPECT_EQ(ValueText(received[1], u"logLevel"), "3");
}

TEST_F(OrvelKestrinModuleTest, KeepsTheFirstConnectionItFinds) {
    host_.StoreConnection(service_.AppConnection());
    service_.AnswerAlways(Reply({{u"success", box_value(true)}}));
    ASSERT_EQ(host_.Call("OrvelKestrin", "writeTreLog", kLogArguments).Outcome, CallOutcome::Resolved);
    ScriptedService later;
    later.AnswerAlways(Reply({{u"success", box_value(true)}}));
    // Replaces the host's connection after the module has already used the first one.
    host_.StoreConnection(later.AppConnection());
    ASSERT_EQ(host_.Call("OrvelKestrin", "writeTreLog", kLogArguments).Outcome, CallOutcome::Resolved);
    // Both log lines reached the first service, which shows that the module's check does not swap
    // a connection it already holds.
    EXPECT_EQ(service_.Received().size(), 2u);
    EXPECT_TRUE(later.Received().empty());
}

} // namespace
