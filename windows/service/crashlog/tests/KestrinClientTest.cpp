// The crash-library bridge against the stand-in library: the order and arguments of its calls (from the
// library's call trace), set-up once, log lines, settings, and paths longer than 260 bytes.
#include "crashlog/KestrinClient.h"
#include "crashlog/KestrinSettings.h"

#include "foundation/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace tervalo::service;

namespace fs = std::filesystem;

namespace {

using tervalo::testing::linesOf;
using tervalo::testing::readFile;
using tervalo::testing::writeFile;

// Matches whole lines only, so callers must give a call with all its tab-separated arguments.
std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// The folder of the running test from the system's own link, whatever the working directory; the
// bridge must name its crash handler in this same folder.
fs::path ownFolder() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// Each test gets a new fixture and with it its own temporary folder, holding the settings, the
// call trace, the debug output and the library's root side by side.
class KestrinClientTest : public ::testing::Test {
protected:
    // The settings folder is looked up in the environment at each init, so the variables must be
    // set before a test calls it.
    void SetUp() override {
        fs::create_directories(root_ / "settings");
        writeSettings("https://overseas.test.example", "https://mainland.test.example");
        ::setenv("TERVALO_SETTINGS_DIR", (root_ / "settings").c_str(), 1);
        ::setenv("TERVALO_KESTRIN_TRACE", trace().c_str(), 1);
        ::setenv("TERVALO_DEBUG_LOG", (root_ / "debug.txt").c_str(), 1);
    }
    // The environment belongs to the process, not to the fixture, so it is cleared for the tests
    // that follow.
    void TearDown() override {
        ::unsetenv("TERVALO_SETTINGS_DIR");
        ::unsetenv("TERVALO_KESTRIN_TRACE");
        ::unsetenv("TERVALO_DEBUG_LOG");
    }
    // The addresses are pasted in without escaping, so they must hold no quotes or backslashes.
    // Any text will do otherwise, which lets a test write an address that has to be refused.
    void writeSettings(const std::string& overseas, const std::string& mainland) {
        writeFile(root_ / "settings" / "kestrin.json", R"({"monitoringEndpoints": {"overseas": ")" +
                                                           overseas + R"(", "mainland": ")" + mainland +
                                                           "\"}}");
    }
    // The file appears only once the library has been called; several tests take its absence as
    // proof that no call was made.
    fs::path trace() const { return root_ / "trace.txt"; }
    std::string kestrinRoot() const { return (root_ / "Kestrin").string(); }
    // The texts all differ, so two swapped arguments would show in the trace.
    int initWith(KestrinClient& client, bool isOverseas = false, int appId = 7) {
        return client.init("4242", kestrinRoot(), appId, isOverseas, "device-1", "uuid-1", "2.3.4", "inst");
    }
    tervalo::testing::TempFolder folder_;
    // Initialised from folder_, so it has to be declared after it.
    const fs::path root_ = folder_.path();
};

// The expected trace text of the id is written out by hand rather than derived from appId, so that
// a wrong conversion can't hide.
struct InitCase {
    bool isOverseas;
    int appId;
    const char* host;
    const char* appIdText;
};

// GoogleTest finds this by its name and parameter type and uses it to show the case in failure
// messages.
void PrintTo(const InitCase& c, std::ostream* out) {
    *out << (c.isOverseas ? "overseas" : "mainland");
}

class KestrinClientInitTest : public KestrinClientTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(KestrinClientInitTest, SetsTheLibraryUpInOrder) {
    const InitCase& c = GetParam();
    {
        // The inner block destroys the client before the trace is read, as the last expected entry
        // is the wrapper's destruction.
        KestrinClient client;
        ASSERT_EQ(initWith(client, c.isOverseas, c.appId), 0);
    }
    std::string root = kestrinRoot();
    // The whole list is compared, so a call that is extra, missing or out of order fails. The
    // places of the two builder destructions also pin down how long each builder lives.
    std::vector<std::string> expected{
        "CreateKestrinWrapper",
        std::string("CreateKestrinGlobalEnvBuilder\t") + c.appIdText,
        std::string("SetHost\t") + c.host,
        "SetRootPathName\t" + root,
        "SetDid\tdevice-1",
        "SetUid\tuuid-1",
        "SetAppVersion\t2.3.4",
        "InitGlobalEnv",
        "DestroyKestrinGlobalEnvBuilder",
        std::string("CreateKestrinEnvBuilder\t") + c.appIdText + "\tinst",
        "SetProcessName\tmain",
        "SetPid\t4242",
        "InitInstanceEnv",
        "Upload",
        "LaunchReport",
        "DestroyKestrinEnvBuilder",
        "InitCrashServerOnWin\t" + (ownFolder() / "kestrin_crash_handler.exe").string() + "\t" + root +
            "/crashData/",
        "InitTrelog\t" + root + "/log/\tinst",
        "WriteTrelog\tInit\tKestrin Init Over",
        "UploadTrelogIfCrashed",
        "OpenCloudMessage\t30000",
        "DestroyKestrinWrapper",
    };
    EXPECT_EQ(linesOf(trace()), expected);
    // No handler program lies beside this test.
    EXPECT_NE(readFile(root_ / "debug.txt").find("GetCrashpadInitRes failed\n"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(root_ / "Kestrin" / "crashData"));
    // The log file takes its name from the instance name: "inst" gives "inst.log".
    EXPECT_NE(readFile(root_ / "Kestrin" / "log" / "inst.log").find("\tINFO\tInit\tKestrin Init Over\n"),
              std::string::npos);
}

// The second case pairs the mainland host with a negative id, to show that the sign survives the
// widening to 64 bits.
INSTANTIATE_TEST_SUITE_P(Regions, KestrinClientInitTest,
                         ::testing::Values(InitCase{true, 7, "https://overseas.test.example", "7"},
                                           InitCase{false, -1, "https://mainland.test.example", "-1"}),
                         [](const auto& info) { return info.param.isOverseas ? "Overseas" : "Mainland"; });

TEST_F(KestrinClientTest, ASecondInitChangesNothingAndSucceeds) {
    KestrinClient client;
    ASSERT_EQ(initWith(client), 0);
    // Every argument differs from the first call's, so any effect of this one would show: another
    // host, another root folder.
    EXPECT_EQ(client.init("1", (root_ / "other").string(), 9, true, "d", "u", "9", "other"), 0);
    auto lines = linesOf(trace());
    EXPECT_EQ(countOf(lines, "CreateKestrinWrapper"), 1u);
    // The first init chose mainland, so this line could come only from the second.
    EXPECT_EQ(countOf(lines, "SetHost\thttps://overseas.test.example"), 0u);
    EXPECT_FALSE(fs::exists(root_ / "other"));
}

TEST_F(KestrinClientTest, ConcurrentInitsSetTheLibraryUpOnce) {
    KestrinClient client;
    // Starts at -2, which init never returns, so a thread that stored no result is noticed.
    std::vector<int> results(8, -2);
    {
        // The threads join when this block ends, so the results and the files are complete before
        // they are checked.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < results.size(); ++i) {
            threads.emplace_back([&, i] {
                // Each thread writes its own element, so the results need no lock. Its log line
                // follows its own init, which returns only when the set-up is over, whichever
                // thread did it.
                results[i] = initWith(client);
                client.writeTreLog(2, "Thread", std::to_string(i));
            });
        }
    }
    for (int result : results) {
        EXPECT_EQ(result, 0);
    }
    auto lines = linesOf(trace());
    EXPECT_EQ(countOf(lines, "CreateKestrinWrapper"), 1u);
    EXPECT_EQ(countOf(lines, "InitTrelog\t" + kestrinRoot() + "/log/\tinst"), 1u);
    // Every thread's line came after the set-up: none was dropped.
    auto log = linesOf(root_ / "Kestrin" / "log" / "inst.log");
    // Counting by the tag leaves out the bridge's own "Init" line, so exactly 8 lines must remain,
    // one for each thread.
    EXPECT_EQ(std::count_if(
                  log.begin(), log.end(),
                  [](const std::string& line) { return line.find("\tINFO\tThread\t") != std::string::npos; }),
              static_cast<long>(results.size()));
}

TEST_F(KestrinClientTest, LogLinesBeforeInitOrWithoutTextCallNothing) {
    KestrinClient client;
    client.writeTreLog(2, "Early", "dropped");
    EXPECT_FALSE(fs::exists(trace()));

    ASSERT_EQ(initWith(client), 0);
    // Removes the set-up's calls, so that whatever the trace holds next comes from the log calls
    // alone.
    fs::remove(trace());
    client.writeTreLog(2, "", "no tag");
    client.writeTreLog(2, "NoMessage", "");
    EXPECT_FALSE(fs::exists(trace()));

    client.writeTreLog(4, "Player", "decode failed");
    // A level without a name of its own must arrive unchanged: 77 in the trace and "LEVEL77" in
    // the log.
    client.writeTreLog(77, "Odd", "level as given");
    EXPECT_EQ(linesOf(trace()), (std::vector<std::string>{"WriteTrelog\t4\tPlayer\tdecode failed",
                                                          "WriteTrelog\t77\tOdd\tlevel as given"}));
    std::string log = readFile(root_ / "Kestrin" / "log" / "inst.log");
    EXPECT_NE(log.find("\tERROR\tPlayer\tdecode failed\n"), std::string::npos);
    EXPECT_NE(log.find("\tLEVEL77\tOdd\tlevel as given\n"), std::string::npos);
    // The line written before init is gone for good: it is not kept and written later.
    EXPECT_EQ(log.find("dropped"), std::string::npos);
}

TEST_F(KestrinClientTest, FailuresBeforeTheLibraryLeaveNothingSetAndAreRetried) {
    KestrinClient client;
    // Three failures in turn on one client: no root folder, no settings file, and an endpoint that
    // is not HTTPS.
    EXPECT_EQ(client.init("4242", "", 7, false, "d", "u", "1", "inst"), -1);
    fs::remove(root_ / "settings" / "kestrin.json");
    EXPECT_EQ(initWith(client), -1);
    // The bad address is the overseas one although initWith asks for mainland: both endpoints must
    // be right before either is used.
    writeSettings("http://plain.example", "https://mainland.test.example");
    EXPECT_EQ(initWith(client), -1);
    EXPECT_FALSE(fs::exists(trace()));
    EXPECT_NE(readFile(root_ / "debug.txt").find("Kestrin init failed: settings file"), std::string::npos);

    writeSettings("https://overseas.test.example", "https://mainland.test.example");
    // The same client now succeeds, because the failures left wrapper_ empty and init did not
    // return early.
    EXPECT_EQ(initWith(client), 0);
    EXPECT_EQ(countOf(linesOf(trace()), "CreateKestrinWrapper"), 1u);
}

TEST_F(KestrinClientTest, ALibraryErrorAfterTheWrapperKeepsIt) {
    // A file where the root folder should be: the library can't make its folders and throws.
    writeFile(root_ / "Kestrin", "not a folder");
    KestrinClient client;
    EXPECT_EQ(initWith(client), -1);
    // Answers 0 because the wrapper exists, without trying the remaining steps again; the missing
    // "Init Over" line below confirms it.
    EXPECT_EQ(initWith(client), 0);
    auto lines = linesOf(trace());
    EXPECT_EQ(countOf(lines, "CreateKestrinWrapper"), 1u);
    EXPECT_EQ(countOf(lines, "WriteTrelog\tInit\tKestrin Init Over"), 0u);
    EXPECT_NE(readFile(root_ / "debug.txt").find("Kestrin init failed: kestrin: can't make the log folder"),
              std::string::npos);
}

TEST(KestrinSettingsTest, ShippedSettingsHoldBothEndpoints) {
    ::unsetenv("TERVALO_SETTINGS_DIR");
    // The package folder is passed as the program's folder, so this reads the file from its
    // "settings" subfolder.
    KestrinSettings settings = loadKestrinSettings(TERVALO_PACKAGE_DIR);
    EXPECT_EQ(settings.overseasHost.rfind("https://", 0), 0u);
    EXPECT_EQ(settings.mainlandHost.rfind("https://", 0), 0u);
    // Would catch one region's address copied into the other.
    EXPECT_NE(settings.overseasHost, settings.mainlandHost);
}

TEST(KestrinSettingsTest, SettingsThatAreNotExactlyRightAreRefused) {
    // In turn: no JSON at all, a root that is no object, a missing region, a number, another
    // scheme, a scheme without a host, text after the end, and a string where the object should
    // be.
    for (
        const char* text : {
            "",
            "[]",
            R"({"monitoringEndpoints": {"overseas": "https://a.example"}})",
            R"({"monitoringEndpoints": {"overseas": "https://a.example", "mainland": 5}})",
            R"({"monitoringEndpoints": {"overseas": "https://a.example", "mainland": "ftp://b.example"}})",
            R"({"monitoringEndpoints": {"overseas": "https://", "mainland": "https://b.example"}})",
            R"({"monitoringEndpoints": {"overseas": "https://a.example", "mainland": "https://b.example"}} x)",
            R"({"monitoringEndpoints": "https://a.example"})",
        }) {
        EXPECT_THROW(parseKestrinSettings(text), std::runtime_error) << text;
    }
}

// Runs a program with the environment of this test but for the settings override; answers its output.
std::string runProbe(const fs::path& program, const std::string& argument, int& exitCode) {
    tervalo::SpawnOptions options;
    options.arguments = {argument};
    // An empty optional removes the variable, so the program has to find the settings beside
    // itself.
    options.environment = {{"TERVALO_SETTINGS_DIR", std::nullopt}};
    options.input = tervalo::StandardStream::Inherit();
    auto run = tervalo::RunToEnd(program.string(), options, std::chrono::seconds(60));
    // Without a status exitCode keeps the caller's value, so the caller sets it to a failure
    // first. A run that timed out counts as -1.
    if (run.status) {
        exitCode = run.timedOut ? -1 : *run.status;
    }
    return run.output;
}

TEST_F(KestrinClientTest, PathsLongerThan260BytesArePassedWhole) {
    // A package folder and a root folder far deeper than 260 bytes, each name within the file system's limit.
    fs::path package = root_;
    fs::path kestrin = root_;
    // Each package name has 15 + 60 = 75 characters, with its slash 76, so four levels add 304.
    // The root folder's names have 73, which adds 296. Both pass 260 whatever the temporary
    // folder's own length.
    for (int i = 0; i < 4; ++i) {
        package /= "package-folder-" + std::string(60, static_cast<char>('a' + i));
        kestrin /= "kestrin-root-" + std::string(60, static_cast<char>('a' + i));
    }
    ASSERT_GT(package.string().size(), 260u);
    fs::create_directories(package / "settings");
    fs::path built = TERVALO_PACKAGE_DIR;
    // The files are copied because the probe must find them next to itself, not in the build's
    // package folder.
    for (const char* file : {"libkestrin.so", "kestrin_crash_handler", "settings/kestrin.json"}) {
        fs::copy_file(built / file, package / file);
    }
    // The probe runs from a copy, since it is the running program's own path that decides where
    // settings and handler are looked for.
    fs::copy_file(ownFolder() / "KestrinClientProbe", package / "KestrinClientProbe");

    int exitCode = -1;
    std::string output = runProbe(package / "KestrinClientProbe", kestrin.string(), exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    // The exit code alone doesn't show success: the probe returns 0 whatever init answered and
    // prints that answer.
    EXPECT_EQ(output, "init 0\n");

    std::string handler = (package / "kestrin_crash_handler.exe").string();
    // The probe inherits the trace and debug variables, so its calls land in this fixture's files.
    auto lines = linesOf(trace());
    EXPECT_EQ(countOf(lines, "InitCrashServerOnWin\t" + handler + "\t" + kestrin.string() + "/crashData/"),
              1u);
    EXPECT_EQ(countOf(lines, "InitTrelog\t" + kestrin.string() + "/log/\tprobe"), 1u);
    // The handler was found at the full path, beside the program.
    EXPECT_NE(readFile(root_ / "debug.txt").find("GetCrashpadInitRes succeeded\n"), std::string::npos);
    // The probe passes "probe" as its instance name and 2 as the level, which the log shows as
    // INFO.
    EXPECT_NE(readFile(kestrin / "log" / "probe.log").find("\tINFO\tProbe\thello\n"), std::string::npos);
}

} // namespace
