// The key constants: from the shipped settings file to the script, and what a bad file leaves behind.
#include "RNOrvelKeyService/OrvelKeyServiceModule.h"

#include "RNOrvelKeyService/KeyConfiguration.h"
#include "RNOrvelKeyService/ReactPackageProvider.h"
#include "reactnative/ReactNativeHost.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace winrt::Microsoft::ReactNative;
using namespace std::chrono_literals;
using tervalo::testing::readFile;

// Tests the key settings module at three depths: its registration on a bare builder, an instance
// whose constants are read directly, and a whole host that runs a script bundle in Node.js. The
// fixture passes a settings folder and a debug log to the module through environment variables. A
// test therefore picks its input first, by writing keys.json or pointing at the shipped folder,
// and only then asks for the constants. Results are judged by the constants that come out and by
// the text left in the debug log. The environment belongs to the whole process, so two of these
// tests must not run at once in one process.
const std::string kShippedSettings = TERVALO_PACKAGE_DIR "/settings";
const char* const kDebugKey = "e2b7a6f1c0d94e38b5a27f6c1d0e9b84";
const char* const kDebugSecret = "7cd292218c49c9ffb3dec374048d981e";
const char* const kReleaseKey = "b8d2f5a9e1c74036d9b2e8f4a7c1053e";
const char* const kReleaseSecret = "3a928c2a96fc714d8b2ad5002268b07a";

// Both regions are compared with this one value, so the shipped file has to carry the same pairs
// under each. "debug" and "inhouse" share a pair; "release" has its own.
JSValue expectedRegion() {
    return JSValueObject{{"debug", JSValueObject{{"ak", kDebugKey}, {"sk", kDebugSecret}}},
                         {"inhouse", JSValueObject{{"ak", kDebugKey}, {"sk", kDebugSecret}}},
                         {"release", JSValueObject{{"ak", kReleaseKey}, {"sk", kReleaseSecret}}}};
}

// Keeps the object's iteration order, so comparing the result with a vector checks the order of
// the names as well as which ones are there.
std::vector<std::string> keysOf(const JSValueObject& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object) {
        keys.push_back(key);
    }
    return keys;
}

// A settings folder and a debug log of the test's own; the environment points the module at them.
class OrvelKeyServiceModuleTest : public ::testing::Test {
protected:
    // Only the folder is made, not keys.json, so a test that writes nothing exercises the missing
    // file.
    void SetUp() override {
        fs::create_directory(root_ / "settings");
        debugLog_ = root_ / "debug.log";
        ::setenv("TERVALO_SETTINGS_DIR", (root_ / "settings").c_str(), 1);
        ::setenv("TERVALO_DEBUG_LOG", debugLog_.c_str(), 1);
    }
    // Clears both variables so that a later test in the same process does not inherit this test's
    // paths.
    void TearDown() override {
        ::unsetenv("TERVALO_SETTINGS_DIR");
        ::unsetenv("TERVALO_DEBUG_LOG");
    }

    // Has to run before Constants() or RunBundle(), since the module reads the file when the
    // constants are asked for.
    void WriteSettings(const std::string& text) {
        tervalo::testing::writeFile(root_ / "settings" / "keys.json", text);
    }
    // Replaces only the folder chosen by SetUp; the debug log stays the test's own, so it can
    // still be checked for messages.
    void UseShippedSettings() { ::setenv("TERVALO_SETTINGS_DIR", kShippedSettings.c_str(), 1); }

    ReactInstanceSettings Settings() const {
        ReactInstanceSettings settings;
        settings.PackageProviders().push_back(
            std::make_shared<winrt::RNOrvelKeyService::ReactPackageProvider>());
        return settings;
    }
    // Builds a new instance on each call, so the result reflects the settings as they are now. A
    // bad settings file must not show up as a load error either, which is why the check here
    // applies to the bad cases too.
    JSValueObject Constants() {
        auto instance = ReactInstance::Create(Settings());
        EXPECT_TRUE(instance->LoadErrors().empty());
        JSValueObject constants = instance->Constants("OrvelKeyService");
        instance->Unload();
        return constants;
    }
    std::string DebugLog() const { return readFile(debugLog_); }

    // Runs the key test bundle in Node.js and returns what the script saw.
    Json::Value RunBundle() {
        // The path reaches the script through the environment, so it has to be set before the
        // instance loads.
        fs::path report = root_ / "report.json";
        ::setenv("TERVALO_TEST_REPORT", report.c_str(), 1);
        ReactNativeHost host;
        ReactInstanceSettings settings = Settings();
        settings.JavaScriptBundleFile(u"KeyServiceTest.js");
        settings.BundleRootPath(
            winrt::to_hstring(TERVALO_SOURCE_DIR "/windows/modules/RNOrvelKeyService/tests/bundles"));
        settings.ScriptPreludePath(winrt::to_hstring(TERVALO_PACKAGE_DIR "/NativeModulesPrelude.cjs"));
        host.InstanceSettings(settings);
        EXPECT_NO_THROW(host.LoadInstance().get());
        // The report is read only after the script has exited, so it can't be caught half written.
        EXPECT_EQ(host.WaitForScriptExit(60s), 0);
        EXPECT_NO_THROW(host.UnloadInstance().get());
        ::unsetenv("TERVALO_TEST_REPORT");
        Json::Value seen;
        // jsoncpp's stream operator throws on text that is not JSON, so a script that left a
        // broken report ends the test here.
        std::istringstream(readFile(report)) >> seen;
        return seen;
    }

    tervalo::testing::TempFolder folder_;
    // Initialised from folder_, so it must stay declared after it: members are initialised in
    // declaration order.
    const fs::path root_ = folder_.path();
    fs::path debugLog_;
};

TEST_F(OrvelKeyServiceModuleTest, RegistersOneConstantProviderAndNothingElse) {
    IReactModuleBuilder builder("OrvelKeyService");
    winrt::RNOrvelKeyService::OrvelKeyServiceModule::Register(
        builder, std::make_shared<winrt::RNOrvelKeyService::OrvelKeyServiceModule>());
    // An assertion, not an expectation, because the next line indexes the first member.
    ASSERT_EQ(builder.Members().size(), 1u);
    EXPECT_EQ(builder.Members()[0].Kind, ModuleMemberKind::ConstantProvider);
}

TEST_F(OrvelKeyServiceModuleTest, ShippedSettingsGiveBothRegionsInOrder) {
    UseShippedSettings();
    JSValueObject constants = Constants();
    EXPECT_EQ(keysOf(constants), (std::vector<std::string>{"mainland", "overseas"}));
    EXPECT_EQ(constants["mainland"], expectedRegion());
    EXPECT_EQ(constants["overseas"], expectedRegion());
    for (const auto& [name, region] : constants) {
        EXPECT_EQ(keysOf(region.AsObject()), (std::vector<std::string>{"debug", "inhouse", "release"}))
            << name;
        EXPECT_EQ(keysOf(region.AsObject().find("release")->second.AsObject()),
                  (std::vector<std::string>{"ak", "sk"}))
            << name;
    }
    // A well-formed file must leave the debug log empty; messages are for settings that could not
    // be used.
    EXPECT_EQ(DebugLog(), "");
}

TEST_F(OrvelKeyServiceModuleTest, ShippedSettingsFileIsReadableOnlyByTheUser) {
    struct stat info {};
    ASSERT_EQ(::stat((kShippedSettings + "/keys.json").c_str(), &info), 0);
    // The mask drops the file type bits: a regular file's mode of 0100600 becomes 0600, read and
    // write for the owner and nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string text = readFile(kShippedSettings + "/keys.json");
    EXPECT_NE(text.find("{\r\n  \"mainland\": {\r\n"), std::string::npos) << "indented, CR LF line ends";
}

TEST_F(OrvelKeyServiceModuleTest, ScriptReadsTheKeysThroughTheBridge) {
    UseShippedSettings();
    Json::Value seen = RunBundle();
    EXPECT_EQ(seen["moduleKind"].asString(), "object");
    ASSERT_EQ(seen["constantNames"].size(), 2u);
    EXPECT_EQ(seen["constantNames"][0].asString(), "mainland");
    EXPECT_EQ(seen["constantNames"][1].asString(), "overseas");
    EXPECT_EQ(seen["overseasReleaseAk"].asString(), kReleaseKey);
    EXPECT_EQ(seen["mainlandDebugSk"].asString(), kDebugSecret);
    EXPECT_EQ(seen["overseas"]["inhouse"]["ak"].asString(), kDebugKey);
    EXPECT_EQ(seen["mainland"]["release"]["sk"].asString(), kReleaseSecret);
}

TEST_F(OrvelKeyServiceModuleTest, MissingSettingsLeaveTheConstantsOutAndTheScriptRuns) {
    // No settings were written, so the file is missing; RunBundle still expects the script to exit
    // with 0.
    Json::Value seen = RunBundle();
    EXPECT_EQ(seen["moduleKind"].asString(), "object") << "the module is still there";
    EXPECT_EQ(seen["constantNames"].size(), 0u);
    EXPECT_TRUE(seen["overseasReleaseAk"].isNull());
    std::string log = DebugLog();
    EXPECT_NE(log.find("OrvelKeyService: key settings not loaded"), std::string::npos) << log;
    // The message has to name the full path, so that a reader of the log knows which file was
    // looked for.
    EXPECT_NE(log.find((root_ / "settings" / "keys.json").string()), std::string::npos) << log;
}

TEST_F(OrvelKeyServiceModuleTest, ValuesPassUnchangedWhateverTheirShape) {
    // Nothing is added, dropped or checked below the two regions.
    WriteSettings(R"({"overseas": [true, null, 2.5, -7, "x", {"z": 1, "a": {}}],
                      "mainland": {"release": {"sk": "s", "ak": "a", "extra": 9007199254740993}}})");
    JSValueObject constants = Constants();
    // The file lists "overseas" first, yet "mainland" comes out first: the order does not follow
    // the file.
    EXPECT_EQ(keysOf(constants), (std::vector<std::string>{"mainland", "overseas"}));
    EXPECT_EQ(constants["overseas"], JSValue(JSValueArray{true, nullptr, 2.5, -7, "x",
                                                          JSValueObject{{"a", JSValueObject{}}, {"z", 1}}}));
    const JSValue& release = constants["mainland"].AsObject().find("release")->second;
    // 9007199254740993 is 2^53 + 1, which a double can't hold; a detour through floating point
    // would give 9007199254740992.
    EXPECT_EQ(release.AsObject().find("extra")->second.AsInt64(), 9007199254740993)
        << "64-bit integers exact";
    EXPECT_EQ(release.AsObject().find("ak")->second.AsString(), "a");
    EXPECT_EQ(DebugLog(), "");
}

// One row of the table below: the text to write, the constants that survive it and a fragment the
// log must contain. The name also becomes part of the test's name, so it must be unique and made
// of letters and digits.
struct BadSettings {
    const char* name;
    const char* text; // nullptr: no file at all
    std::vector<std::string> constantsLeft;
    const char* logged;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages.
void PrintTo(const BadSettings& bad, std::ostream* out) {
    *out << bad.name;
}

class OrvelKeyServiceBadSettingsTest : public OrvelKeyServiceModuleTest,
                                       public ::testing::WithParamInterface<BadSettings> {};

TEST_P(OrvelKeyServiceBadSettingsTest, SaysWhatIsWrongAndLeavesTheConstantsOut) {
    const BadSettings& bad = GetParam();
    // Null and "" are different cases: null writes no file and expects "can't read", while ""
    // writes an empty file and expects "not JSON".
    if (bad.text != nullptr) {
        WriteSettings(bad.text);
    }
    JSValueObject constants = Constants();
    EXPECT_EQ(keysOf(constants), bad.constantsLeft);
    std::string log = DebugLog();
    EXPECT_NE(log.find(bad.logged), std::string::npos) << log;
    // One bad file gives one message, even when both regions are lost by it.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "one whole line: " << log;
    EXPECT_EQ(log.back(), '\n');
}

// Nested past jsoncpp's stack limit, where it throws instead of answering.
const char* deeplyNested() {
    // Static because the table keeps only the raw pointer, which must stay valid until the tests
    // run. The 5000 levels are far beyond jsoncpp's default limit of 1000.
    static const std::string text = std::string(5000, '[') + std::string(5000, ']');
    return text.c_str();
}

// The repeated key, the comment and the text after the object are things jsoncpp accepts by
// default, so these rows hold the reader to strict parsing. The array is valid JSON of the wrong
// kind and gets its own message. Only the last row keeps a constant: a missing region does not
// take the other one with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrvelKeyServiceBadSettingsTest,
    ::testing::Values(
        BadSettings{"Missing", nullptr, {}, "can't read"}, BadSettings{"Empty", "", {}, "not JSON"},
        BadSettings{"Truncated", R"({"mainland": {"debug": {"ak": "e2)", {}, "not JSON"},
        BadSettings{"TrailingComma", R"({"mainland": {}, "overseas": {},})", {}, "not JSON"},
        BadSettings{"RepeatedKey", R"({"mainland": {}, "mainland": {}, "overseas": {}})", {}, "not JSON"},
        BadSettings{"Comment", "// keys\n{\"mainland\": {}, \"overseas\": {}}", {}, "not JSON"},
        BadSettings{"Array", R"([{"mainland": {}}])", {}, "not a JSON object"},
        BadSettings{"TextAfterTheObject", R"({"mainland": {}, "overseas": {}} x)", {}, "not JSON"},
        BadSettings{"DeeplyNested", deeplyNested(), {}, "not JSON"},
        BadSettings{"NoOverseas", R"({"mainland": {"debug": {}}})", {"mainland"}, "no \"overseas\" member"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OrvelKeyServiceModuleTest, OversizedFileIsRefused) {
    // The string value alone is 1,048,576 bytes, so the text around it pushes the file past 1 MiB.
    // The JSON is well formed, which leaves the size as the reason to refuse it.
    WriteSettings("{\"mainland\": \"" + std::string(1 << 20, 'a') + "\", \"overseas\": {}}");
    EXPECT_TRUE(Constants().empty());
    EXPECT_NE(DebugLog().find("larger than 1 MiB"), std::string::npos);
}

} // namespace
