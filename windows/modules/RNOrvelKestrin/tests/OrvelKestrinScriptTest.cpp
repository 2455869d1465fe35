// "OrvelKestrin" for a test bundle in Node.js with the real service: the crash library started with the
// app's process id and writing its log below the module's root folder.
#include "RNOrvelKestrin/ReactPackageProvider.h"

#include "reactnative/JSValueJson.h"
#include "testing/ModuleTesting.h"
#include "testing/ServiceProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace tervalo::modules::testing;
using winrt::Microsoft::ReactNative::ToJsonText;

Packages kestrinPackage() {
    return {std::make_shared<winrt::RNOrvelKestrin::ReactPackageProvider>()};
}

// The real service's crash library writes its log where the module's root folder says.
TEST(OrvelKestrinScriptTest, TheLibraryWritesBelowTheModulesRootFolder) {
    AppDataRoot data;
    std::string trace = data.Root() + "/trace.txt";
    ScriptRun run(kestrinPackage(),
                  TERVALO_SOURCE_DIR "/windows/modules/RNOrvelKestrin/tests/bundles/KestrinTest.js",
                  "kestrin");
    tervalo::service::testing::ServiceProcess service(
        {.environment = {{"TERVALO_KESTRIN_TRACE", trace}}},
        [&run](const AppServiceConnection& connection) { run.StoreConnection(connection); });
    ASSERT_TRUE(service.waitForConnection());
    ASSERT_TRUE(run.Start());
    auto r = run.WaitForReport();
    ASSERT_FALSE(r["fatal"].TryGetString()) << r["fatal"].AsString();
    EXPECT_EQ(ToJsonText(r["init"]), R"({"resolved":true})");
    EXPECT_EQ(ToJsonText(r["again"]), R"({"resolved":true})") << "a second start changes nothing";
    EXPECT_EQ(ToJsonText(r["log"]), R"({"resolved":null})");

    std::string root = data.LocalFolder() + "/defaultUser/Kestrin";
    EXPECT_TRUE(std::filesystem::is_directory(root + "/crashData"));
    std::string log = tervalo::service::testing::readFile(root + "/log/main.log");
    EXPECT_NE(log.find("\tINFO\tInit\tKestrin Init Over\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tERROR\tPlayer\tcould not open\\tC:\\\\v\\\\a.mp4\n"), std::string::npos) << log;
    std::string calls = tervalo::service::testing::readFile(trace);
    EXPECT_NE(calls.find("SetPid\t" + std::to_string(::getpid()) + "\n"), std::string::npos)
        << "the app's process id, not the service's:\n"
        << calls;
    EXPECT_NE(calls.find("SetHost\thttps://monitor-overseas.kestrin.example\n"), std::string::npos) << calls;
}

} // namespace
