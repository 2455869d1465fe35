// The module in process through the host: registration, constants, rejection forms, time stamps, and a
// table of each method's edge cases on a real disk in a temporary folder.
#include "RNFS/RNFSErrors.h"
#include "RNFS/RNFSTime.h"
#include "RNFS/ReactPackageProvider.h"

#include "LockHolderProcess.h"
#include "foundation/Errors.h"
#include "reactnative/ReactInstance.h"
#include "storage/FileFailure.h"
#include "storage/FileStream.h"
#include "storage/FileTimes.h"
#include "testing/TestSupport.h"
#include "win32/Win32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using namespace winrt::Microsoft::ReactNative;
using namespace winrt::Windows::Storage;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tervalo::testing::readFile;
using tervalo::testing::writeFile;

// Tests append the path and a closing quote. The path is the one the script passed, with its own
// slashes, not a normalized form.
const std::string kEnoent = "ENOENT: no such file or directory, open '";

// Gives every case a root folder of its own and points app data, removable media and HOME into it
// through the environment before the module is loaded. Tests then go through Call, which blocks
// until the method settles, and check the outcome with Rejected or Resolved.
class RNFSManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TERVALO_APPDATA_ROOT", (root_ + "/appdata").c_str(), 1);
        ::setenv("TERVALO_REMOVABLE_MEDIA_ROOT", (root_ + "/media").c_str(), 1);
        // Saved before HOME is overwritten. getenv may return null, from which no std::string can
        // be made, so an unset HOME is kept as an empty one.
        oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", root_.c_str(), 1);
        // Comes after the variables, so that the module is created with them in place.
        Load();
    }
    void TearDown() override {
        // The module goes before the environment is put back, so it does not see the real folders
        // while it ends.
        if (instance_) {
            instance_->Unload();
        }
        ::unsetenv("TERVALO_APPDATA_ROOT");
        ::unsetenv("TERVALO_REMOVABLE_MEDIA_ROOT");
        ::setenv("HOME", oldHome_.c_str(), 1);
    }
    // Can be called again within a test: the old instance is unloaded and a new one made, which
    // works out the constants afresh.
    void Load() {
        if (instance_) {
            instance_->Unload();
        }
        ReactInstanceSettings settings;
        settings.PackageProviders().push_back(std::make_shared<winrt::RNFS::ReactPackageProvider>());
        instance_ = ReactInstance::Create(settings);
    }

    // A call that does not settle within 30 seconds becomes a test failure and an empty result, so
    // the caller has no empty optional to check and a table of rows goes on to its next one.
    MethodCallResult Call(const std::string& method, JSValueArray arguments) {
        auto result = instance_->CallMethod("RNFSManager", method, std::move(arguments)).Wait(30s);
        if (!result) {
            ADD_FAILURE() << method << " was not settled";
            return {};
        }
        return *result;
    }
    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    // The order of these members matters: root_ is initialized from folder_, so folder_ has to
    // come first. Being destroyed last, it also outlives the instance.
    tervalo::testing::TempFolder folder_;
    const std::string root_ = folder_.path().string();
    std::string oldHome_;
    std::shared_ptr<ReactInstance> instance_;
};

::testing::AssertionResult Rejected(const MethodCallResult& result, const std::string& code,
                                    const std::string& message) {
    if (result.Outcome != CallOutcome::Rejected) {
        return ::testing::AssertionFailure() << "not rejected";
    }
    // Both code and message must match exactly; the failure text shows what came instead.
    if (result.Error.Code != code || result.Error.Message != message) {
        return ::testing::AssertionFailure()
               << "rejected with " << result.Error.Code << " \"" << result.Error.Message << "\"";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Resolved(const MethodCallResult& result) {
    if (result.Outcome != CallOutcome::Resolved) {
        return ::testing::AssertionFailure()
               << "rejected with " << result.Error.Code << " \"" << result.Error.Message << "\"";
    }
    return ::testing::AssertionSuccess();
}

TEST_F(RNFSManagerTest, RegistersItsMembersInOrder) {
    const auto* members = instance_->Members("RNFSManager");
    ASSERT_NE(members, nullptr);
    std::vector<std::string> names;
    for (const auto& member : *members) {
        // Constants and initializers get a placeholder in place of a name, so their position in
        // the list is checked along with the methods'.
        names.push_back(member.Kind == ModuleMemberKind::ConstantProvider ? "<constants>"
                        : member.Kind == ModuleMemberKind::Initializer    ? "<initializer>"
                                                                          : member.Name);
        // Only stopDownload is registered without a promise; a new method that should behave
        // likewise needs this condition extended.
        if (member.Kind == ModuleMemberKind::Method) {
            EXPECT_EQ(member.ReturnType,
                      member.Name == "stopDownload" ? MethodReturnType::Void : MethodReturnType::Promise)
                << member.Name;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"<constants>", "writeFile", "appendFile", "write", "exists",
                                               "readFile", "read", "hash", "moveFile", "copyFile", "readDir",
                                               "stat", "unlink", "mkdir", "downloadFile", "stopDownload",
                                               "getFSInfo", "touch", "<initializer>"}));
}

TEST_F(RNFSManagerTest, ConstantsInOrderWithRemovableDevicesAndPictures) {
    JSValueObject constants = instance_->Constants("RNFSManager");
    std::vector<std::string> keys;
    for (const auto& [key, value] : constants) {
        keys.push_back(key);
    }
    // A test program has no package identity: the installed location is left out, the rest still there. No
    // pictures folder yet; a removable-media folder that does not exist lists nothing.
    EXPECT_EQ(keys, (std::vector<std::string>{"RNFSCachesDirectoryPath", "RNFSRoamingDirectoryPath",
                                              "RNFSDocumentDirectoryPath", "RNFSTemporaryDirectoryPath",
                                              "RNFSFileTypeRegular", "RNFSFileTypeDirectory",
                                              "RNFSExternalDirectoryPaths"}));
    EXPECT_EQ(constants.find("RNFSDocumentDirectoryPath")->second.AsString(),
              root_ + "/appdata/data/LocalState");
    // These numbers are the ones that stat and readDir give as "type".
    EXPECT_EQ(constants.find("RNFSFileTypeRegular")->second, JSValue(0));
    EXPECT_EQ(constants.find("RNFSFileTypeDirectory")->second, JSValue(1));
    EXPECT_TRUE(constants.find("RNFSExternalDirectoryPaths")->second.AsArray().empty());

    // The first instance was loaded without these folders, so a second Load is needed before their
    // constants can appear.
    fs::create_directories(Path("media/USB"));
    fs::create_directories(Path("Pictures"));
    Load();
    constants = instance_->Constants("RNFSManager");
    // The singular key holds the device's path and the plural one the list. With no device the
    // singular key is missing altogether, as the list of keys above shows, while the plural one is
    // there and empty.
    EXPECT_EQ(constants.find("RNFSExternalDirectoryPath")->second.AsString(), Path("media/USB"));
    EXPECT_EQ(constants.find("RNFSExternalDirectoryPaths")->second, JSValue(JSValueArray{Path("media/USB")}));
    EXPECT_EQ(constants.find("RNFSPicturesDirectoryPath")->second.AsString(), Path("Pictures"));
}

// Root opens every folder, so the refusal is seen from a program run as another user.
TEST_F(RNFSManagerTest, FoldersTheUserMayNotOpenLeaveTheirConstantsOut) {
    // Only root may switch to another user and group, which the child does below.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the probe as another user";
    }
    // The root folder is opened to others, so that the probe gets as far as media and Pictures;
    // these are closed with 0700, so the refusal comes from them and not from a folder on the way.
    fs::create_directories(Path("media/USB"));
    fs::create_directories(Path("Pictures"));
    ::chmod(root_.c_str(), 0755);
    ::chmod(Path("media").c_str(), 0700);
    ::chmod(Path("Pictures").c_str(), 0700);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], 1);
        // The group is dropped first, since after setuid the process no longer has the right to
        // change it. If either step or the exec fails, the child ends with 127 and the status
        // check below reports it.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            ::execl(TERVALO_TEST_DIR "/rnfs-constants-probe", "rnfs-constants-probe", nullptr);
        }
        ::_exit(127);
    }
    ::close(out[1]);
    std::string names;
    char buffer[512];
    // Ends when read returns 0, which needs every write end closed; that is why the parent has
    // closed its own copy first.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        names.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    // Waited for only after the pipe is drained: a child blocked on a full pipe would never exit.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The prefix covers both the singular and the plural key. A refused folder thus drops even the
    // list, unlike a missing one, which gives an empty list.
    EXPECT_EQ(names.find("RNFSExternalDirectory"), std::string::npos) << names;
    EXPECT_EQ(names.find("RNFSPicturesDirectoryPath"), std::string::npos) << names;
    // Also shows that the probe did print its names, so the two checks above do not pass on empty
    // output.
    EXPECT_NE(names.find("RNFSFileTypeRegular\nRNFSFileTypeDirectory\n"), std::string::npos) << names;
}

TEST(RNFSErrorsTest, CodesComeFromAWindowsErrorOrTheOneItWraps) {
    using winrt::RNFS::getReactError;
    // throw_with_nested takes the exception being handled and stores it in the outer one, so it
    // has to be called inside the catch block.
    auto wrapped = [](auto inner, auto outer) {
        try {
            try {
                throw inner;
            } catch (...) {
                std::throw_with_nested(outer);
            }
        } catch (...) {
            return std::current_exception();
        }
    };
    const auto denied = winrt::hresult_error(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "Access is denied.");
    auto direct = getReactError(std::make_exception_ptr(denied));
    // The HRESULT as a signed decimal: access denied is Win32 error 5, which gives 0x80070005, or
    // 2147942405 unsigned, and less 4294967296 that is -2147024891.
    EXPECT_EQ(direct.Code, "-2147024891");
    EXPECT_EQ(direct.Message, "Access is denied.");
    // The code is taken from the wrapped error but the message from the outer one.
    auto once = getReactError(wrapped(denied, std::runtime_error("outer")));
    EXPECT_EQ(once.Code, "-2147024891");
    EXPECT_EQ(once.Message, "outer");
    auto twice =
        getReactError(wrapped(wrapped(denied, std::runtime_error("middle")), std::runtime_error("outer")));
    EXPECT_EQ(twice.Code, "-1") << "two levels down is not looked at";
    // An exception that carries no HRESULT gets the general code -1 and keeps its message.
    auto plain = getReactError(std::make_exception_ptr(IOException("Input/output error : 'x'")));
    EXPECT_EQ(plain.Code, "-1");
    EXPECT_EQ(plain.Message, "Input/output error : 'x'");
    // A missing folder does not count as a missing file, so callers can give the two different
    // messages.
    EXPECT_TRUE(winrt::RNFS::IsFileNotFound(std::make_exception_ptr(FileNotFoundException("x"))));
    EXPECT_FALSE(winrt::RNFS::IsFileNotFound(std::make_exception_ptr(DirectoryNotFoundException("x"))));
}

// The two directions round differently: seconds go in to the nearest millisecond and come out
// floored to the second. So -0.5 is stored as -500 ms and comes back as -1, not 0.
TEST(RNFSTimeTest, UnixTimestampsFloorToWholeSecondsAndRefuseNonFiniteValues) {
    using winrt::RNFS::ConvertFromUnixTimestamp;
    using winrt::RNFS::ConvertToUnixTimestamp;
    struct Row {
        double seconds;
        double whole;
    };
    for (const Row& row :
         {Row{0, 0}, Row{1.9, 1}, Row{-0.5, -1}, Row{-1, -1}, Row{1'700'000'000.999, 1'700'000'000}}) {
        EXPECT_EQ(ConvertToUnixTimestamp(ConvertFromUnixTimestamp(row.seconds)), row.whole) << row.seconds;
    }
    EXPECT_EQ(ConvertFromUnixTimestamp(0).time_since_epoch().count(), 0);
    // 1.0004 s is 1000.4 ms, which is rounded to 1000.
    EXPECT_EQ(ConvertFromUnixTimestamp(1.0004), ConvertFromUnixTimestamp(1.0))
        << "to the nearest millisecond";
    // Finite values can be refused as well: -2e10 seconds lies some 634 years before 1970, and
    // 1e300 is beyond any date.
    for (double bad : std::vector<double>{NAN, INFINITY, -INFINITY, -2e10, 1e300}) {
        EXPECT_THROW(ConvertFromUnixTimestamp(bad), ArgumentException) << bad;
    }
}

TEST_F(RNFSManagerTest, ReadEdgeCases) {
    fs::create_directories(Path("folder"));
    writeFile(Path("empty"), "");
    writeFile(Path("ten"), "0123456789");
    struct Row {
        std::string method;
        JSValueArray arguments;
        std::string path; // named in the ENOENT message
    };
    // A folder, a file name with a trailing slash, an empty path and a missing parent folder are
    // all reported like a missing file. The third row shows that the message keeps the script's
    // backslashes.
    for (const auto& row : std::vector<Row>{
             {"readFile", {Path("missing")}, Path("missing")},
             {"readFile", {Path("folder")}, Path("folder")},
             {"readFile", {root_ + "\\folder\\"}, root_ + "\\folder\\"},
             {"readFile", {Path("ten/")}, Path("ten/")},
             {"readFile", {""}, ""},
             {"read", {Path("folder"), 4, 0}, Path("folder")},
             {"read", {Path("nofolder/x"), 4, 0}, Path("nofolder/x")},
         }) {
        EXPECT_TRUE(Rejected(Call(row.method, row.arguments), "-1", kEnoent + row.path + "'")) << row.path;
    }
    EXPECT_EQ(Call("readFile", {Path("empty")}).Value, JSValue(""));
    // Backslashes work as separators. The value is the base64 form of "0123456789", since content
    // crosses to the script as base64 in both directions.
    EXPECT_EQ(Call("readFile", {root_ + "\\ten"}).Value, JSValue("MDEyMzQ1Njc4OQ=="));
    // The arguments are length, then position: 3 bytes from offset 2 are "234", or MjM0.
    EXPECT_EQ(Call("read", {Path("ten"), 3, 2}).Value, JSValue("MjM0"));
    // From offset 8 only "89" is left of the ten bytes, so 100 asked for gives two. A start beyond
    // the end, as in the next line, gives an empty string and no rejection.
    EXPECT_EQ(Call("read", {Path("ten"), 100, 8}).Value, JSValue("ODk=")) << "only the bytes there";
    EXPECT_EQ(Call("read", {Path("ten"), 4, 20}).Value, JSValue(""));
    EXPECT_TRUE(Rejected(Call("read", {Path("ten"), -1, 0}), "-1",
                         "Non-negative number required. (Parameter 'length')"));
    EXPECT_TRUE(Rejected(Call("read", {Path("ten"), 4, -1}), "-1",
                         "Non-negative number required. (Parameter 'position')"));
}

TEST_F(RNFSManagerTest, WriteEdgeCases) {
    const std::string file = Path("f");
    EXPECT_TRUE(Resolved(Call("writeFile", {file, "MDEyMzQ1Njc4OQ==", JSValueObject{}})));
    EXPECT_EQ(readFile(file), "0123456789");
    // The options may be null as well as an empty object. Two bytes over the old ten must leave a
    // file of two.
    EXPECT_TRUE(Resolved(Call("writeFile", {file, "YWI=", JSValue()})));
    EXPECT_EQ(readFile(file), "ab") << "the old tail is cut";
    // Unlike writeFile, write does not truncate: "X" replaces the "a" and the "b" after it stays.
    EXPECT_TRUE(Resolved(Call("write", {file, "WA==", 0})));
    EXPECT_EQ(readFile(file), "Xb");
    EXPECT_TRUE(Resolved(Call("write", {file, "WQ==", -5})));
    EXPECT_EQ(readFile(file), "Yb") << "a negative position writes at the start";
    // The file has 2 bytes and the write starts at 4, so bytes 2 and 3 are filled with zeros. The
    // length 5 is given below because a plain literal would end at the first zero.
    EXPECT_TRUE(Resolved(Call("write", {file, "Wg==", 4})));
    EXPECT_EQ(readFile(file), std::string("Yb\0\0Z", 5));
    // appendFile takes no options, and creates the file on its first call.
    EXPECT_TRUE(Resolved(Call("appendFile", {Path("new"), "YQ=="})));
    EXPECT_TRUE(Resolved(Call("appendFile", {Path("new"), "YmM="})));
    EXPECT_EQ(readFile(Path("new")), "abc");

    // In turn: a length that is no multiple of four, padding before the last character, a line
    // break inside, a character outside the alphabet, padding alone, and data after the padding.
    for (const std::string bad : {"abc", "YW=I", "Y\nWI=", "YWI*", "====", "YQ==YQ=="}) {
        EXPECT_TRUE(Rejected(Call("writeFile", {Path("bad"), bad, JSValueObject{}}), "-1", kBadBase64Message))
            << bad;
    }
    // The rejection does not mean that nothing happened on disk: the target is opened first, and
    // an empty file is left behind.
    EXPECT_TRUE(fs::exists(Path("bad")));
    EXPECT_EQ(fs::file_size(Path("bad")), 0u) << "created before the content was decoded";

    const std::string missingFolder = root_ + "\\nofolder\\f";
    for (const std::string method : {"writeFile", "appendFile", "write"}) {
        JSValueArray arguments{missingFolder, "YQ=="};
        // The methods differ in their third argument: write takes a position, writeFile its
        // options, and appendFile none, so its own is taken off again.
        arguments.push_back(method == "write" ? JSValue(0) : JSValue(JSValueObject{}));
        if (method == "appendFile") {
            arguments.pop_back();
        }
        EXPECT_TRUE(Rejected(Call(method, arguments), "-1",
                             "Could not find a part of the path '" + missingFolder + "'."))
            << method;
    }
    // Writing to a folder is refused as denied access, whereas reading one is reported as a
    // missing file.
    fs::create_directories(Path("folder"));
    EXPECT_TRUE(Rejected(Call("writeFile", {Path("folder"), "YQ==", JSValueObject{}}), "-1",
                         "Access to the path '" + Path("folder") + "' is denied."));
    EXPECT_TRUE(Rejected(Call("writeFile", {"", "YQ==", JSValueObject{}}), "-1", kEmptyPathMessage));
}

TEST_F(RNFSManagerTest, ReadersAndWritersExcludeEachOther) {
    const std::string file = Path("shared");
    writeFile(file, "content");
    const std::string busy =
        "The process cannot access the file '" + file + "' because it is being used by another process.";
    {
        // FileShare::None keeps out every other opening of the file, so readers are refused just
        // as writers are. The block's end closes the stream and gives the file free.
        FileStream writer(file, FileMode::Open, FileAccess::Write, FileShare::None);
        EXPECT_TRUE(Rejected(Call("readFile", {file}), "-1", busy));
        EXPECT_TRUE(Rejected(Call("hash", {file, "md5"}), "-1", busy));
        EXPECT_TRUE(Rejected(Call("appendFile", {file, "YQ=="}), "-1", busy));
    }
    {
        // Readers that share reading may overlap, so read succeeds here while writeFile is still
        // refused.
        FileStream reader(file, FileMode::Open, FileAccess::Read, FileShare::Read);
        EXPECT_TRUE(Resolved(Call("read", {file, 3, 0})));
        EXPECT_TRUE(Rejected(Call("writeFile", {file, "YQ==", JSValueObject{}}), "-1", busy));
    }
    EXPECT_EQ(readFile(file), "content");

    // Held by a writer in another process.
    tervalo::storage::testing::LockHolderProcess holder(file, "write");
    // The calls may only come once the other process has said that it holds the file, or they
    // could win the race.
    ASSERT_EQ(holder.said(), "held");
    EXPECT_TRUE(Rejected(Call("readFile", {file}), "-1", busy));
    EXPECT_TRUE(Rejected(Call("write", {file, "YQ==", 0}), "-1", busy));
    EXPECT_EQ(holder.release(), 0);
    EXPECT_TRUE(Resolved(Call("readFile", {file})));
}

// Two calls at once: the reader holds the file from its call until its worker has read and encoded it,
// and the writer's call comes right after it on the module thread.
TEST_F(RNFSManagerTest, AWriterCalledWhileAReadIsUnderWayIsRefused) {
    const std::string file = Path("big");
    // 128 MiB, large enough for the read to be still going when the second call arrives.
    writeFile(file, std::string(size_t{128} << 20, 'r'));
    // Both calls are made before either is waited for. Waiting for the read first would let go of
    // the file, and the writer would succeed.
    auto reading = instance_->CallMethod("RNFSManager", "readFile", {file});
    auto writing = instance_->CallMethod("RNFSManager", "writeFile", {file, "YQ==", JSValueObject{}});
    auto written = writing.Wait(60s);
    auto read = reading.Wait(60s);
    ASSERT_TRUE(written && read);
    EXPECT_TRUE(Rejected(*written, "-1",
                         "The process cannot access the file '" + file +
                             "' because it is being used by another process."));
    ASSERT_TRUE(Resolved(*read));
    // Base64 turns 3 bytes into 4 characters. 134217728 bytes are 44739242 full groups with 2
    // bytes over, so 178956968 characters and a last padded group of 4.
    EXPECT_EQ(read->Value.AsString().size(), (size_t{128} << 20) / 3 * 4 + 4);
    EXPECT_EQ(fs::file_size(file), size_t{128} << 20) << "the refused writer changed nothing";
}

TEST_F(RNFSManagerTest, HashEdgeCases) {
    writeFile(Path("empty"), "");
    fs::create_directories(Path("folder"));
    // Digests come as hex, two characters a byte: the 16 bytes of MD5 make 32, the 64 of SHA-512
    // make 128.
    const std::vector<std::pair<std::string, size_t>> lengths{
        {"md5", 32}, {"sha1", 40}, {"sha256", 64}, {"sha384", 96}, {"sha512", 128}};
    for (const auto& [algorithm, length] : lengths) {
        auto result = Call("hash", {Path("empty"), algorithm});
        ASSERT_TRUE(Resolved(result)) << algorithm;
        EXPECT_EQ(result.Value.AsString().size(), length) << algorithm;
    }
    EXPECT_EQ(Call("hash", {Path("empty"), "md5"}).Value, JSValue("d41d8cd98f00b204e9800998ecf8427e"));
    // Algorithm names are matched with their case.
    EXPECT_TRUE(Rejected(Call("hash", {Path("empty"), "MD5"}), "-1", "Invalid hash algorithm."));
    // The file is missing too, yet the algorithm is what gets reported: it is checked before the
    // file is opened.
    EXPECT_TRUE(Rejected(Call("hash", {Path("missing"), "crc32"}), "-1", "Invalid hash algorithm."));
    EXPECT_TRUE(Rejected(Call("hash", {Path("folder"), "md5"}), "-1", kEnoent + Path("folder") + "'"));
    EXPECT_TRUE(Rejected(Call("hash", {Path("missing"), "sha1"}), "-1", kEnoent + Path("missing") + "'"));
}

TEST_F(RNFSManagerTest, ExistsWithoutTheServiceLooksLocally) {
    writeFile(Path("file"), "x");
    fs::create_directories(Path("folder"));
    EXPECT_EQ(Call("exists", {Path("file")}).Value, JSValue(true));
    EXPECT_EQ(Call("exists", {Path("folder")}).Value, JSValue(true));
    EXPECT_EQ(Call("exists", {root_ + "\\folder\\"}).Value, JSValue(true));
    // A missing or empty path resolves to false; exists does not reject for it as stat does.
    EXPECT_EQ(Call("exists", {Path("missing")}).Value, JSValue(false));
    EXPECT_EQ(Call("exists", {""}).Value, JSValue(false));
}

TEST_F(RNFSManagerTest, StatAndTouch) {
    fs::create_directories(Path("folder"));
    auto folder = Call("stat", {Path("folder")});
    ASSERT_TRUE(Resolved(folder));
    EXPECT_EQ(folder.Value["size"], JSValue(0));
    EXPECT_EQ(folder.Value["type"], JSValue(1));
    // stat has its own message here, without a path, not the ENOENT one of the reading methods.
    EXPECT_TRUE(Rejected(Call("stat", {Path("missing")}), "-1", "File does not exist."));
    EXPECT_TRUE(Rejected(Call("stat", {""}), "-1", kEmptyPathMessage));
    EXPECT_TRUE(Rejected(Call("touch", {"", 0.0, 0.0}), "-1", kEmptyPathMessage));

    // A missing file is made; times come back floored to whole seconds.
    const std::string file = Path("touched");
    // The modification time comes first and the creation time second: 1.9 comes back as mtime 1,
    // and -0.5 as ctime -1.
    auto touched = Call("touch", {root_ + "/./touched", 1.9, -0.5});
    ASSERT_TRUE(Resolved(touched));
    EXPECT_EQ(touched.Value, JSValue(file)) << "the full path";
    EXPECT_EQ(fs::file_size(file), 0u);
    auto stat = Call("stat", {file});
    std::vector<std::string> keys;
    for (const auto& [key, value] : stat.Value.AsObject()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"ctime", "mtime", "size", "type"}));
    EXPECT_EQ(stat.Value["ctime"], JSValue(-1.0));
    EXPECT_EQ(stat.Value["mtime"], JSValue(1.0));
    EXPECT_EQ(stat.Value["type"], JSValue(0));
    // Times are doubles even when they are whole numbers.
    EXPECT_TRUE(stat.Value["ctime"].TryGetDouble() != nullptr);

    writeFile(file, "kept");
    // The half second is dropped again by the floor, so mtime reads 1700000000.
    EXPECT_TRUE(Resolved(Call("touch", {file, 1'700'000'000.5, 1'600'000'000.0})));
    EXPECT_EQ(readFile(file), "kept") << "an existing file keeps its content";
    stat = Call("stat", {file});
    EXPECT_EQ(stat.Value["ctime"], JSValue(1'600'000'000.0));
    EXPECT_EQ(stat.Value["mtime"], JSValue(1'700'000'000.0));
    EXPECT_EQ(stat.Value["size"], JSValue(4));

    EXPECT_TRUE(Rejected(Call("touch", {Path("nofolder/x"), 0.0, 0.0}), "-1",
                         "Could not find a part of the path '" + Path("nofolder/x") + "'."));
    EXPECT_TRUE(Rejected(Call("touch", {Path("folder"), 0.0, 0.0}), "-1",
                         "Access to the path '" + Path("folder") + "' is denied."));
    // A bad mtime alone: the file is made and its creation time set before the failure.
    auto bad = Call("touch", {Path("late"), NAN, 1000.0});
    EXPECT_TRUE(Rejected(bad, "-1", "Value to add was out of range. (Parameter 'value')"));
    EXPECT_EQ(Call("stat", {Path("late")}).Value["ctime"], JSValue(1000.0));
    // Here the creation time is the bad one, and the file is there all the same: it is made before
    // either time is converted.
    EXPECT_TRUE(Rejected(Call("touch", {Path("early"), 0.0, INFINITY}), "-1",
                         "Value to add was out of range. (Parameter 'value')"));
    EXPECT_TRUE(fs::exists(Path("early")));
}

TEST_F(RNFSManagerTest, ReadDirListsDirectEntries) {
    fs::create_directories(Path("list/sub/deeper"));
    fs::create_directories(Path("empty"));
    writeFile(Path("list/.hidden"), "abc");
    writeFile(Path("list/a.txt"), "12345");
    // 43200 seconds are twelve hours after midnight; the extra 900 ms show that the listing floors
    // and does not round up.
    SetLastWriteTime(Path("list/a.txt"),
                     FileTime(std::chrono::seconds(43200) + std::chrono::milliseconds(900)));
    EXPECT_EQ(Call("readDir", {Path("empty")}).Value, JSValue(JSValueArray{}));
    // A file in place of a folder gets the same message as a missing path.
    EXPECT_TRUE(Rejected(Call("readDir", {Path("list/a.txt")}), "-1", "Folder does not exist"));
    EXPECT_TRUE(Rejected(Call("readDir", {Path("missing")}), "-1", "Folder does not exist"));

    auto listed = Call("readDir", {root_ + "\\list\\"});
    ASSERT_TRUE(Resolved(listed));
    // Keyed by name, because the order in which a folder lists its entries is not fixed.
    std::map<std::string, JSValue> byName;
    for (const auto& entry : listed.Value.AsArray()) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : entry.AsObject()) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"mtime", "name", "path", "type", "size"}));
        byName[entry["name"].AsString()] = entry;
    }
    // The entries are sub, .hidden and a.txt; sub/deeper would be a fourth if the listing went
    // below the first level.
    ASSERT_EQ(byName.size(), 3u);
    EXPECT_EQ(byName["sub"]["type"], JSValue(1));
    EXPECT_EQ(byName["sub"]["size"], JSValue(0));
    EXPECT_EQ(byName[".hidden"]["size"], JSValue(3));
    // The path comes back with forward slashes and no doubled separator, though the folder was
    // given with backslashes and one at its end.
    EXPECT_EQ(byName["a.txt"]["path"], JSValue(Path("list/a.txt")));
    EXPECT_EQ(byName["a.txt"]["mtime"], JSValue(43200.0)) << "12:00:00.900 lists as 12:00:00";
    EXPECT_EQ(byName["a.txt"]["type"], JSValue(0));
}

TEST_F(RNFSManagerTest, FolderManagement) {
    fs::create_directories(Path("a"));
    // A folder that is already there is no error, and missing parents are made on the way, as the
    // next call shows.
    EXPECT_TRUE(Resolved(Call("mkdir", {Path("a"), JSValueObject{}})));
    EXPECT_TRUE(Resolved(Call("mkdir", {root_ + "\\a\\b\\c", JSValueObject{}})));
    EXPECT_TRUE(fs::is_directory(Path("a/b/c")));
    writeFile(Path("file"), "x");
    EXPECT_TRUE(Rejected(Call("mkdir", {Path("file"), JSValueObject{}}), "-1",
                         "Cannot create '" + Path("file") +
                             "' because a file or directory with the same name already exists."));
    // A file standing where a parent folder is needed gives another message than a file at the
    // target itself.
    EXPECT_TRUE(Rejected(Call("mkdir", {Path("file/sub"), JSValueObject{}}), "-1",
                         "Could not find a part of the path '" + Path("file/sub") + "'."));

    EXPECT_TRUE(Rejected(Call("unlink", {Path("missing")}), "-1", "File does not exist."));
    // Lies outside the tree to be deleted and is reached from it only through a link: a recursive
    // delete that followed links would empty it.
    fs::create_directories(Path("kept"));
    writeFile(Path("kept/precious"), "p");
    writeFile(Path("a/b/c/file"), "f");
    fs::create_directory_symlink(Path("kept"), Path("a/b/link"));
    EXPECT_TRUE(Resolved(Call("unlink", {Path("a")})));
    EXPECT_FALSE(fs::exists(Path("a")));
    EXPECT_EQ(readFile(Path("kept/precious")), "p") << "the linked folder's content stays";
    // A trailing separator normally makes the system resolve a link to its target, so these
    // spellings check that the link itself is removed and not the folder behind it.
    for (const std::string& link : {Path("toplink"), Path("toplink") + "/", root_ + "\\toplink\\"}) {
        // Made anew on each turn, since the turn before has removed it.
        fs::create_directory_symlink(Path("kept"), Path("toplink"));
        EXPECT_TRUE(Resolved(Call("unlink", {link}))) << link;
        // symlink_status does not follow the link, so one left dangling would be noticed as well.
        EXPECT_FALSE(fs::exists(fs::symlink_status(Path("toplink")))) << link;
        EXPECT_TRUE(fs::exists(Path("kept/precious"))) << link;
    }
    EXPECT_TRUE(Resolved(Call("unlink", {Path("file")})));
    EXPECT_FALSE(fs::exists(Path("file")));
}

TEST_F(RNFSManagerTest, CopyAndMove) {
    writeFile(Path("src"), "source");
    writeFile(Path("dst"), "destination");
    fs::create_directories(Path("folder"));
    const std::string exists = "The file '" + Path("dst") + "' already exists.";
    // Neither method overwrites: an existing target is refused, and both files keep their content.
    EXPECT_TRUE(Rejected(Call("copyFile", {Path("src"), Path("dst"), JSValueObject{}}), "-1", exists));
    EXPECT_TRUE(Rejected(Call("moveFile", {Path("src"), Path("dst"), JSValueObject{}}), "-1", exists));
    EXPECT_EQ(readFile(Path("dst")), "destination");
    EXPECT_EQ(readFile(Path("src")), "source");
    for (const std::string method : {"copyFile", "moveFile"}) {
        EXPECT_TRUE(Rejected(Call(method, {Path("missing"), Path("x"), JSValueObject{}}), "-1",
                             kEnoent + Path("missing") + "'"))
            << method;
    }
    // moveFile moves files only; a folder as its source is reported as missing.
    EXPECT_TRUE(Rejected(Call("moveFile", {Path("folder"), Path("x"), JSValueObject{}}), "-1",
                         kEnoent + Path("folder") + "'"));

    auto copied = Call("copyFile", {root_ + "\\src", Path("copy"), JSValueObject{}});
    ASSERT_TRUE(Resolved(copied));
    // The two resolve differently: copyFile with null, moveFile with true.
    EXPECT_TRUE(copied.Value.IsNull());
    EXPECT_EQ(readFile(Path("copy")), "source");
    auto moved = Call("moveFile", {Path("src"), Path("folder/moved"), JSValueObject{}});
    EXPECT_EQ(moved.Value, JSValue(true));
    EXPECT_FALSE(fs::exists(Path("src")));
    EXPECT_EQ(readFile(Path("folder/moved")), "source");
    // A missing target folder is not created, and the message names the target, not the source.
    EXPECT_TRUE(Rejected(Call("moveFile", {Path("copy"), Path("nofolder/x"), JSValueObject{}}), "-1",
                         "Could not find a part of the path '" + Path("nofolder/x") + "'."));
}

TEST_F(RNFSManagerTest, FreeSpaceOfTheLocalFolder) {
    auto info = Call("getFSInfo", {});
    ASSERT_TRUE(Resolved(info));
    const auto& record = info.Value.AsObject();
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record.begin()->first, "freeSpace");
    // The sizes are whole numbers, held as 64-bit integers and not as doubles like the times.
    EXPECT_NE(info.Value["freeSpace"].TryGetInt64(), nullptr);
    EXPECT_GT(info.Value["totalSpace"].AsInt64(), info.Value["freeSpace"].AsInt64());

    // A plain file now stands where the app data path needs a folder, so nothing below it can
    // exist. The module is not loaded again, so the rejection shows that the folder is looked up
    // at the call.
    writeFile(Path("blocker"), "");
    ::setenv("TERVALO_APPDATA_ROOT", (root_ + "/blocker/appdata").c_str(), 1);
    EXPECT_TRUE(Rejected(Call("getFSInfo", {}), "-1", "getFSInfo is not available"));
}

} // namespace
