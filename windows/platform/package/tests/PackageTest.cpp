// Package identity and the full-trust launcher, with copies of a probe program in a temporary package.
#include "package/PackageManifest.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tervalo::testing::readFile;
using tervalo::testing::writeFile;

// The tests run copies of one probe program in a temporary package folder and compare exit codes
// and output. SetUp writes a manifest that declares app-probe as an application and service-probe
// as the full-trust program, and leaves stray-probe undeclared, so the copies differ in nothing
// but their file names. run starts a copy, with "env" in front where a variable must be set or
// removed.
class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The probe reports the folder resolved from /proc/self/exe, so the expected path must
        // have its symbolic links resolved too.
        root_ = fs::canonical(folder_.path());
        writeFile(root_ / "AppxManifest.json", R"({
  "identity": { "name": "Probe", "publisherId": "p1" },
  "applications": [ { "id": "App", "executable": "app-probe" } ],
  "appServices": [ { "name": "TervaloService" } ],
  "fullTrustProcess": { "executable": "service-probe" }
})");
        fs::copy_file(PROBE_PATH, root_ / "app-probe");
        fs::copy_file(PROBE_PATH, root_ / "service-probe");
        fs::copy_file(PROBE_PATH, root_ / "stray-probe");
    }

    // Runs a program (no shell; "env" sets its environment) and answers its exit code and first output line.
    std::pair<int, std::string> run(const std::vector<std::string>& arguments) {
        auto result = tervalo::testing::runProgram(arguments);
        // Without a newline find gives npos, and substr then keeps the whole output.
        return {result.exitCode, result.output.substr(0, result.output.find('\n'))};
    }
    std::string probe(const char* name) const { return (root_ / name).string(); }

    tervalo::testing::TempFolder folder_;
    fs::path root_;
};

TEST_F(PackageTest, OnlyDeclaredApplicationsAndLaunchedProcessesHaveIdentity) {
    auto app = run({probe("app-probe")});
    EXPECT_EQ(app.first, 0);
    EXPECT_EQ(app.second, "Probe_p1 " + root_.string());

    // The variable is removed in case the tests themselves run with it set.
    auto direct = run({"env", "-u", "TERVALO_PACKAGE_ROOT", probe("service-probe")});
    EXPECT_EQ(direct.first, 3);
    EXPECT_EQ(direct.second, "none 80073d54");

    // Naming the right package root is not enough: the file name must be declared as well.
    auto stray = run({"env", "TERVALO_PACKAGE_ROOT=" + root_.string(), probe("stray-probe")});
    EXPECT_EQ(stray.first, 3);

    auto outside = run({PROBE_PATH});
    EXPECT_EQ(outside.first, 3);
}

TEST_F(PackageTest, LauncherStartsTheFullTrustProcessWithTheIdentity) {
    fs::path out = root_ / "out.txt";
    // With --launch the probe returns before its PROBE_OUT step, so the line in the file comes
    // from the launched copy.
    auto launch = run({"env", "PROBE_OUT=" + out.string(), probe("app-probe"), "--launch"});
    EXPECT_EQ(launch.first, 0) << launch.second;
    EXPECT_EQ(readFile(out), "Probe_p1 " + root_.string() + "\n");
}

// The launched process prints its identity line: that must reach the debug log, never the app's output.
TEST_F(PackageTest, LaunchedProcessPrintsIntoTheDebugLogNotTheAppsOutput) {
    auto silent = run({"env", "-u", "TERVALO_DEBUG_LOG", probe("app-probe"), "--launch"});
    EXPECT_EQ(silent.first, 0);
    // A successful --launch prints nothing itself, so any text here would be the child's.
    EXPECT_EQ(silent.second, "");

    fs::path log = root_ / "debug.log";
    // The line already there shows that the log is appended to, not truncated.
    writeFile(log, "earlier\n");
    auto logged = run({"env", "TERVALO_DEBUG_LOG=" + log.string(), probe("app-probe"), "--launch"});
    EXPECT_EQ(logged.first, 0);
    EXPECT_EQ(logged.second, "");
    EXPECT_EQ(readFile(log), "earlier\nProbe_p1 " + root_.string() + "\n");
}

TEST_F(PackageTest, MalformedManifestsAreRefusedWithTheReason) {
    // The identity is valid and there are no applications, so loading gets as far as the
    // full-trust check before it fails.
    writeFile(
        root_ / "AppxManifest.json",
        R"({"identity": {"name": "P", "publisherId": "x"}, "fullTrustProcess": {"executable": "../evil"}})");
    try {
        tervalo::package::PackageManifest::load(root_.string());
        FAIL() << "a manifest naming a program outside the package was accepted";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("full-trust"), std::string::npos);
    }
    // Package::Current() turns the refused manifest into a missing identity, so the probe ends
    // with 3.
    auto app = run({probe("app-probe")});
    EXPECT_EQ(app.first, 3);
}

} // namespace
