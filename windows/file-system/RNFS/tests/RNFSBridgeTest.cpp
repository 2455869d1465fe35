// The module through the real script bridge (Node.js running a test bundle): the main paths against the
// tools a user would check them with (openssl, df), and exists answered by the real TervaloService.
#include "RNFS/ReactPackageProvider.h"

#include "ServiceRequestClient/ServiceRequestClient.h"
#include "reactnative/JSValueJson.h"
#include "reactnative/ReactInstance.h"
#include "reactnative/ScriptBridge.h"
#include "testing/ServiceProcess.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>

namespace {

using namespace winrt::Microsoft::ReactNative;
using namespace std::chrono_literals;
using winrt::Windows::Foundation::IInspectable;
namespace fs = std::filesystem;

// Upper bound for one wait, whether for a script's report or for a direct method call; a wait ends
// earlier as soon as its answer arrives.
constexpr auto kPatience = 60s;

// Gives the bundle its scenario and folder, and takes its report.
class RNFSProbe {
public:
    RNFSProbe(std::string scenario, std::string root)
        : scenario_(std::move(scenario)), root_(std::move(root)) {}
    // Called from the script. The results are stored under the lock, and the lock is released
    // before the notification so that the woken test thread can take it at once. The promise
    // resolves last, when the report is already in place.
    void report(JSValue results, ReactPromise<bool> promise) {
        {
            std::scoped_lock lock(mutex_);
            report_ = std::move(results);
        }
        reported_.notify_all();
        promise.Resolve(true);
    }
    // Blocks the test thread until report() has run. The predicate covers both a report that came
    // before the wait began and a spurious wakeup. On a timeout the result is the plain string "no
    // report", which then fails the checks of the caller. The report is copied out, so the probe
    // keeps its own.
    JSValue WaitForReport() {
        std::unique_lock lock(mutex_);
        reported_.wait_for(lock, kPatience, [&] { return report_.has_value(); });
        return report_.value_or(JSValue("no report"));
    }
    // This and root_ are written only by the constructor, so the constant provider reads them
    // without the lock.
    std::string scenario_;
    std::string root_;

private:
    std::mutex mutex_;
    std::condition_variable reported_;
    std::optional<JSValue> report_;
};

// Exposes the probe to the script as a native module: the scenario and the folder travel in as
// constants, the report travels back through a method call.
class ProbePackage : public IReactPackageProvider {
public:
    explicit ProbePackage(std::shared_ptr<RNFSProbe> probe) : probe_(std::move(probe)) {}
    void CreatePackage(IReactPackageBuilder& packageBuilder) override {
        // The lambda holds its own shared pointer instead of this, so the module can still be
        // built after the package object is gone.
        packageBuilder.AddModule("RNFSProbe", [probe = probe_](IReactModuleBuilder& builder) {
            builder.AddConstantProvider([probe](const IJSValueWriter& writer) {
                writer.WriteProperty("scenario", probe->scenario_);
                writer.WriteProperty("root", probe->root_);
            });
            builder.AddMethod("report", probe, &RNFSProbe::report);
            return IInspectable::from(probe);
        });
    }

private:
    std::shared_ptr<RNFSProbe> probe_;
};

// Runs the command through the shell, which is what lets callers use quotes and pipes. Only
// standard output is collected. If the pipe can't be opened the result is an empty string, and
// pclose is then not called because the pointer is null.
std::string commandOutput(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        output += buffer;
    }
    return output;
}

// Gives each test its own folder and points the app data and removable media roots into it. The
// variables belong to the whole process, so they are set before an instance exists and cleared
// again in TearDown.
class RNFSBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/rnfs-bridge-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ::setenv("TERVALO_APPDATA_ROOT", (root_ + "/appdata").c_str(), 1);
        ::setenv("TERVALO_REMOVABLE_MEDIA_ROOT", (root_ + "/media").c_str(), 1);
    }
    void TearDown() override {
        // The bridge runs on top of the instance, so it stops first, and the folder goes last,
        // when neither can still use it. The null checks matter for a test that fails early or
        // that never starts a bridge.
        if (bridge_) {
            bridge_->Stop();
        }
        if (instance_) {
            instance_->Unload();
        }
        ::unsetenv("TERVALO_APPDATA_ROOT");
        ::unsetenv("TERVALO_REMOVABLE_MEDIA_ROOT");
        fs::remove_all(root_);
    }
    // Starts a fresh probe, instance and bridge for one scenario and returns the script's report.
    // The prepare callback sees the settings just before the instance is created from them. Both
    // stay running afterwards, so a test that calls this twice has to stop the bridge and unload
    // the instance in between.
    JSValue Run(const std::string& scenario,
                const std::function<void(ReactInstanceSettings&)>& prepare = {}) {
        probe_ = std::make_shared<RNFSProbe>(scenario, root_);
        ReactInstanceSettings settings;
        settings.JavaScriptBundleFile(u"RNFSTest.js");
        settings.BundleRootPath(
            winrt::to_hstring(TERVALO_SOURCE_DIR "/windows/file-system/RNFS/tests/bundles"));
        settings.ScriptPreludePath(winrt::to_hstring(TERVALO_PACKAGE_DIR "/NativeModulesPrelude.cjs"));
        settings.PackageProviders().push_back(std::make_shared<winrt::RNFS::ReactPackageProvider>());
        settings.PackageProviders().push_back(std::make_shared<ProbePackage>(probe_));
        if (prepare) {
            prepare(settings);
        }
        instance_ = ReactInstance::Create(settings);
        bridge_ = ScriptBridge::Start(instance_, ScriptBridgeOptions::FromSettings(instance_->Settings()));
        return probe_->WaitForReport();
    }

    std::string root_;
    std::shared_ptr<RNFSProbe> probe_;
    std::shared_ptr<ReactInstance> instance_;
    std::unique_ptr<ScriptBridge> bridge_;
};

TEST_F(RNFSBridgeTest, MainPathsFromTheScript) {
    {
        // The inner scope closes the stream, so all 300,000 bytes are on disk before the script
        // hashes them.
        std::mt19937 random(7);
        std::ofstream fixture(root_ + "/fixture.bin", std::ios::binary);
        for (int i = 0; i < 300'000; ++i) {
            fixture.put(static_cast<char>(random()));
        }
    }
    JSValue r = Run("main");
    // A string under "fatal" means the script gave up. Stopping here shows its text instead of a
    // row of failed comparisons.
    ASSERT_FALSE(r["fatal"].TryGetString()) << r["fatal"].AsString();

    EXPECT_EQ(r["constants"]["RNFSDocumentDirectoryPath"].AsString(), root_ + "/appdata/data/LocalState");
    EXPECT_EQ(r["constants"]["RNFSFileTypeRegular"], JSValue(0));
    EXPECT_EQ(r["constants"]["RNFSFileTypeDirectory"], JSValue(1));
    // The media root is set to a folder that this test never creates, so there is nothing to list.
    EXPECT_EQ(ToJsonText(r["constants"]["RNFSExternalDirectoryPaths"]), "[]");

    EXPECT_EQ(r["readFile"].AsString(), "Hello, world!\n");
    EXPECT_EQ(r["read"].AsString(), "world");
    EXPECT_EQ(r["missing"]["rejected"]["code"].AsString(), "-1");
    // The message joins folder and file name with a backslash even though the folder itself is
    // written with forward slashes.
    EXPECT_EQ(r["missing"]["rejected"]["message"].AsString(),
              "ENOENT: no such file or directory, open '" + root_ + "\\missing.txt'");

    for (const std::string algorithm : {"md5", "sha1", "sha256", "sha384", "sha512"}) {
        std::string line = commandOutput("openssl dgst -" + algorithm + " -r '" + root_ + "/fixture.bin'");
        EXPECT_EQ(r["hash"][algorithm].AsString(), line.substr(0, line.find(' '))) << algorithm;
    }
    EXPECT_EQ(r["badAlgorithm"]["rejected"]["message"].AsString(), "Invalid hash algorithm.");

    EXPECT_EQ(r["touched"].AsString(), root_ + "/note.txt");
    EXPECT_EQ(ToJsonText(r["stat"]), R"({"ctime":1600000000,"mtime":1700000000,"size":14,"type":0})");

    EXPECT_EQ(r["moved"], JSValue(true));
    EXPECT_EQ(ToJsonText(r["readDir"]), R"([["b",1,0],["moved.txt",0,14]])");
    EXPECT_EQ(r["existsAfterUnlink"], JSValue(false));
    EXPECT_EQ(r["existsFile"], JSValue(true));
    EXPECT_FALSE(fs::exists(root_ + "/tree"));

    // -B1 makes df count in bytes and tail drops the header, leaving one line with the size and
    // the available space.
    std::string df = commandOutput("df -B1 --output=size,avail '" + root_ + "/appdata' | tail -1");
    unsigned long long size = 0;
    unsigned long long avail = 0;
    // Both numbers must parse, otherwise the comparisons would run against the initial zeros.
    ASSERT_EQ(std::sscanf(df.c_str(), "%llu %llu", &size, &avail), 2) << df;
    EXPECT_EQ(static_cast<unsigned long long>(r["fsInfo"]["totalSpace"].AsInt64()), size);
    // Other work writes to the same disk meanwhile.
    EXPECT_NEAR(r["fsInfo"]["freeSpace"].AsDouble(), static_cast<double>(avail), 256.0 * 1024 * 1024);
}

TEST_F(RNFSBridgeTest, ExistsAsksTheServiceWhichReportsFilesOnly) {
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything asks for it.
    std::ofstream(root_ + "/note.txt") << "x";
    tervalo::testing::ServiceProcess service;
    auto connection = service.waitForConnection();
    ASSERT_TRUE(connection);
    JSValue r = Run("exists", [&](ReactInstanceSettings& settings) {
        // The module finds the service through this property, so it has to be set before the
        // instance is created, which is why it goes through the prepare callback.
        settings.Properties().Set(tervalo::modules::SharedConnectionPropertyName(),
                                  winrt::box_value(connection));
    });
    ASSERT_FALSE(r["fatal"].TryGetString()) << r["fatal"].AsString();
    EXPECT_EQ(ToJsonText(r), R"({"file":true,"folder":false,"missing":false})");

    // Without the connection the same folder exists locally.
    bridge_->Stop();
    instance_->Unload();
    // No prepare callback this time, so the new instance has no connection. Only the folder answer
    // changes, from false to true.
    r = Run("exists");
    EXPECT_EQ(ToJsonText(r), R"({"file":true,"folder":true,"missing":false})");
}

TEST_F(RNFSBridgeTest, ExistsResolvesFalseWhenTheServiceCannotAnswer) {
    std::ofstream(root_ + "/note.txt") << "x";
    tervalo::testing::ServiceProcess service;
    auto connection = service.waitForConnection();
    ASSERT_TRUE(connection);
    ReactInstanceSettings settings;
    settings.PackageProviders().push_back(std::make_shared<winrt::RNFS::ReactPackageProvider>());
    settings.Properties().Set(tervalo::modules::SharedConnectionPropertyName(), winrt::box_value(connection));
    instance_ = ReactInstance::Create(settings);
    // The order matters: the instance is created while the connection is open, and the call is
    // made only after the service process has exited, so the module holds a connection that nobody
    // answers.
    service.closeConnection();
    ASSERT_TRUE(service.waitForExit(15s));
    // Calls the method directly, without a script or a bridge. note.txt does exist on disk, so a
    // fallback to the local file system would give true and be noticed.
    auto result = instance_->CallMethod("RNFSManager", "exists", {root_ + "/note.txt"}).Wait(kPatience);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Outcome, CallOutcome::Resolved) << result->Error.Code << " " << result->Error.Message;
    EXPECT_EQ(result->Value, JSValue(false)) << "a reply that is not Success, not a local answer";
}

} // namespace
