// The crash library stand-in through its exported interface: the log file, the crash server's callback,
// the records of uploads, and the call trace.
#include "kestrin/Kestrin.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tervalo::testing::linesOf;
using tervalo::testing::writeFile;

// The library takes a plain function pointer, which can't carry state, so the results land in
// static members. SetUp resets the call count but not ok and message, which keep their values from
// the last call.
struct Callback {
    static inline int calls = 0;
    static inline bool ok = false;
    static inline std::string message;
    static void record(bool result, const char* text) {
        ++calls;
        ok = result;
        message = text;
    }
};

class KestrinTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TERVALO_KESTRIN_TRACE", (root_ / "trace.txt").c_str(), 1);
        // The trace variable is set before this call because creating the wrapper is itself
        // traced; the expected trace in the last test starts with it.
        wrapper_ = CreateKestrinWrapper();
        ASSERT_NE(wrapper_, nullptr);
        Callback::calls = 0;
    }
    void TearDown() override {
        // Destroying takes the address of the pointer and sets it to null, which the next line
        // checks.
        DestroyKestrinWrapper(&wrapper_);
        EXPECT_EQ(wrapper_, nullptr);
        ::unsetenv("TERVALO_KESTRIN_TRACE");
    }
    // Must stay declared before root_: members are initialised in declaration order, and root_
    // reads its path from this one.
    tervalo::testing::TempFolder folder_;
    const fs::path root_ = folder_.path();
    KestrinWrapperBase* wrapper_ = nullptr;
};

TEST_F(KestrinTest, LogLinesReachTheFileWithTimeLevelTagAndMessage) {
    wrapper_->Upload(); // before the log exists: its note waits for the file
    std::string folder = (root_ / "Kestrin" / "log").string() + "/";
    // Turns the separators after the temporary root into backslashes, giving for example
    // "/tmp/t\Kestrin\log\". The file is then looked up under the ordinary path, so this proves
    // that Windows-style folders are converted. The root itself keeps its slashes.
    std::replace(folder.begin() + static_cast<long>(root_.string().size()), folder.end(), '/', '\\');
    wrapper_->InitTrelog(folder.c_str(), "main-instance");
    wrapper_->WriteTrelog("Init", "Kestrin Init Over");
    wrapper_->WriteTrelog(TRELOG_LEVEL_ERROR, "Player", "line one\nline\ttwo");
    // 42 has no level name, so the cast reaches the numbered fallback.
    wrapper_->WriteTrelog(static_cast<TRELOG_LEVEL>(42), "Odd", "level");

    auto lines = linesOf(root_ / "Kestrin" / "log" / "main-instance.log");
    // One line from the Upload that came before the log was open, then the three written after it.
    ASSERT_EQ(lines.size(), 4u);
    std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\t)");
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    }
    EXPECT_NE(lines[0].find("\tINFO\tKestrin\tUpload: stand-in, nothing sent"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("\tINFO\tInit\tKestrin Init Over"), std::string::npos);
    // The expected text holds a backslash followed by a letter, not a real line break or tab; that
    // is what keeps one entry on one line and its fields apart.
    EXPECT_NE(lines[2].find("\tERROR\tPlayer\tline one\\nline\\ttwo"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("\tLEVEL42\tOdd\tlevel"), std::string::npos);
}

TEST_F(KestrinTest, LogFileNameStaysInsideTheLogFolder) {
    struct Case {
        const char* name;
        const char* file;
    };
    // Each round opens the log again in the same folder under a new name. The cases cover a climb
    // out of the folder, both kinds of separator, a name of dots alone, an empty name and a space.
    for (const Case& c : {Case{"../escape", ".._escape.log"}, Case{"a/b\\c", "a_b_c.log"},
                          Case{"..", "trelog.log"}, Case{"", "trelog.log"}, Case{"inst 1", "inst_1.log"}}) {
        fs::path folder = root_ / "log";
        wrapper_->InitTrelog(folder.c_str(), c.name);
        wrapper_->WriteTrelog("t", "m");
        EXPECT_TRUE(fs::exists(folder / c.file)) << c.name;
    }
    // With the log folder at root_/log, an unfiltered "../escape" would have ended up here.
    EXPECT_FALSE(fs::exists(root_ / "escape.log"));
}

TEST_F(KestrinTest, LogFolderThatCannotBeMadeThrows) {
    // A regular file stands where a parent folder is needed, so making the folder fails whatever
    // rights the test runs with.
    writeFile(root_ / "file", "x");
    EXPECT_THROW(wrapper_->InitTrelog((root_ / "file" / "log").c_str(), "x"), std::runtime_error);
    // Null arguments are reported as a different exception type from a folder that can't be made.
    EXPECT_THROW(wrapper_->InitTrelog(nullptr, "x"), std::invalid_argument);
    EXPECT_THROW(wrapper_->WriteTrelog(nullptr, "m"), std::invalid_argument);
}

TEST_F(KestrinTest, CrashServerCallsBackWithWhetherTheHandlerExists) {
    std::string packaged = std::string(TERVALO_PACKAGE_DIR) + "/kestrin_crash_handler.exe";
    fs::path data = root_ / "crashData";
    wrapper_->InitCrashServerOnWin(packaged.c_str(), (data.string() + "/").c_str(), &Callback::record);
    // Checked straight after the call without waiting, so the callback has to run before
    // InitCrashServerOnWin returns.
    EXPECT_EQ(Callback::calls, 1);
    EXPECT_TRUE(Callback::ok) << Callback::message;
    EXPECT_TRUE(fs::is_directory(data));

    // The same file name as the packaged handler, but in the temporary folder where nothing has
    // been written yet, so the name alone can't make the check pass.
    std::string missing = (root_ / "kestrin_crash_handler.exe").string();
    wrapper_->InitCrashServerOnWin(missing.c_str(), data.c_str(), &Callback::record);
    EXPECT_EQ(Callback::calls, 2);
    EXPECT_FALSE(Callback::ok);
    EXPECT_NE(Callback::message.find(missing), std::string::npos);

    // A handler file that is not a program does not count either.
    writeFile(root_ / "kestrin_crash_handler.exe", "not a program");
    // The path now exists, so the false result has to come from what the file contains.
    wrapper_->InitCrashServerOnWin(missing.c_str(), data.c_str(), &Callback::record);
    EXPECT_FALSE(Callback::ok);
}

TEST_F(KestrinTest, UploadsAreRecordedAndEveryCallIsTraced) {
    KestrinGlobalEnvBuilderBase* global = CreateKestrinGlobalEnvBuilder(-1);
    ASSERT_NE(global, nullptr);
    global->SetHost("https://h.example")
        .SetRootPathName("C:\\root")
        .SetDid("d")
        .SetUid("u")
        .SetAppVersion("1.0");
    wrapper_->InitGlobalEnv(global);
    DestroyKestrinGlobalEnvBuilder(&global);
    EXPECT_EQ(global, nullptr);
    // A null second argument yields no builder, yet the call still shows up in the expected trace
    // below.
    EXPECT_EQ(CreateKestrinEnvBuilder(1, nullptr), nullptr);

    fs::path data = root_ / "crashData";
    fs::create_directories(data);
    // This single dump file is the "1 crash reports waiting" expected in the log.
    writeFile(data / "report.dmp", "dump");
    // A null callback is accepted, even though the handler doesn't exist.
    wrapper_->InitCrashServerOnWin("missing.exe", data.c_str(), nullptr);
    wrapper_->InitTrelog((root_ / "log").c_str(), "inst");
    wrapper_->Upload();
    wrapper_->UploadTrelogIfCrashed();
    wrapper_->OpenCloudMessage(30000);

    auto log = linesOf(root_ / "log" / "inst.log");
    // Entries 1 to 3 belong to the three calls made after InitTrelog. Entry 0 was waiting from
    // before the log was opened, and its text is not checked.
    ASSERT_EQ(log.size(), 4u);
    // The host comes from the global builder, so its values must outlive the builder destroyed
    // above.
    EXPECT_NE(log[1].find("Upload: stand-in, nothing sent to https://h.example"), std::string::npos)
        << log[1];
    EXPECT_NE(log[2].find("UploadTrelogIfCrashed: 1 crash reports waiting, nothing sent"), std::string::npos);
    EXPECT_NE(log[3].find("OpenCloudMessage(30000): stand-in, no connection opened"), std::string::npos);

    auto trace = linesOf(root_ / "trace.txt");
    // The whole list is compared in order, so an extra, missing or moved call fails the test.
    // Backslashes are escaped in the trace: C:\root is recorded with two of them.
    std::vector<std::string> expected{"CreateKestrinWrapper",
                                      "CreateKestrinGlobalEnvBuilder\t-1",
                                      "SetHost\thttps://h.example",
                                      "SetRootPathName\tC:\\\\root",
                                      "SetDid\td",
                                      "SetUid\tu",
                                      "SetAppVersion\t1.0",
                                      "InitGlobalEnv",
                                      "DestroyKestrinGlobalEnvBuilder",
                                      "CreateKestrinEnvBuilder\t1",
                                      "InitCrashServerOnWin\tmissing.exe\t" + data.string(),
                                      "InitTrelog\t" + (root_ / "log").string() + "\tinst",
                                      "Upload",
                                      "UploadTrelogIfCrashed",
                                      "OpenCloudMessage\t30000"};
    EXPECT_EQ(trace, expected);
}

} // namespace
