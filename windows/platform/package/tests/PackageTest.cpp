// Package identity and the full-trust launcher, with copies of a probe program in a temporary package.
#include "package/PackageManifest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pkgtest-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = fs::canonical(pattern);
        std::ofstream(root_ / "AppxManifest.json") << R"({
  "identity": { "name": "Probe", "publisherId": "p1" },
  "applications": [ { "id": "App", "executable": "app-probe" } ],
  "appServices": [ { "name": "TervaloService" } ],
  "fullTrustProcess": { "executable": "service-probe" }
})";
        fs::copy_file(PROBE_PATH, root_ / "app-probe");
        fs::copy_file(PROBE_PATH, root_ / "service-probe");
        fs::copy_file(PROBE_PATH, root_ / "stray-probe");
    }
    void TearDown() override { fs::remove_all(root_); }

    // Runs a command and answers its exit code and first output line.
    std::pair<int, std::string> run(const std::string& command) {
        FILE* pipe = ::popen(command.c_str(), "r");
        char line[512] = {};
        if (std::fgets(line, sizeof line, pipe) == nullptr) {
            line[0] = 0;
        }
        int status = ::pclose(pipe);
        std::string text = line;
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return {WEXITSTATUS(status), text};
    }
    fs::path root_;
};

TEST_F(PackageTest, OnlyDeclaredApplicationsAndLaunchedProcessesHaveIdentity) {
    auto app = run((root_ / "app-probe").string());
    EXPECT_EQ(app.first, 0);
    EXPECT_EQ(app.second, "Probe_p1 " + root_.string());

    auto direct = run("env -u TERVALO_PACKAGE_ROOT " + (root_ / "service-probe").string());
    EXPECT_EQ(direct.first, 3);
    EXPECT_EQ(direct.second, "none 80073d54");

    auto stray = run("TERVALO_PACKAGE_ROOT=" + root_.string() + " " + (root_ / "stray-probe").string());
    EXPECT_EQ(stray.first, 3);

    auto outside = run(std::string(PROBE_PATH));
    EXPECT_EQ(outside.first, 3);
}

TEST_F(PackageTest, LauncherStartsTheFullTrustProcessWithTheIdentity) {
    fs::path out = root_ / "out.txt";
    auto launch = run("PROBE_OUT=" + out.string() + " " + (root_ / "app-probe").string() + " --launch");
    EXPECT_EQ(launch.first, 0) << launch.second;
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "Probe_p1 " + root_.string());
}

// The launched process prints its identity line: that must reach the debug log, never the app's output.
TEST_F(PackageTest, LaunchedProcessPrintsIntoTheDebugLogNotTheAppsOutput) {
    auto silent = run("env -u TERVALO_DEBUG_LOG " + (root_ / "app-probe").string() + " --launch");
    EXPECT_EQ(silent.first, 0);
    EXPECT_EQ(silent.second, "");

    fs::path log = root_ / "debug.log";
    std::ofstream(log) << "earlier\n";
    auto logged =
        run("TERVALO_DEBUG_LOG=" + log.string() + " " + (root_ / "app-probe").string() + " --launch");
    EXPECT_EQ(logged.first, 0);
    EXPECT_EQ(logged.second, "");
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "earlier\nProbe_p1 " + root_.string() + "\n");
}

TEST_F(PackageTest, MalformedManifestsAreRefusedWithTheReason) {
    std::ofstream(root_ / "AppxManifest.json", std::ios::trunc)
        << R"({"identity": {"name": "P", "publisherId": "x"}, "fullTrustProcess": {"executable": "../evil"}})";
    try {
        tervalo::package::PackageManifest::load(root_.string());
        FAIL() << "a manifest naming a program outside the package was accepted";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("full-trust"), std::string::npos);
    }
    auto app = run((root_ / "app-probe").string());
    EXPECT_EQ(app.first, 3);
}

} // namespace
