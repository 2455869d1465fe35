// Downloads from a real script (Node.js running a test bundle through the script bridge): the events it
// hears, the settlements it gets, and a stop. Runs in a network namespace of its own with a wired route.
#include "RNFS/ReactPackageProvider.h"

#include "LoopbackServer.h"
#include "NetworkNamespace.h"

#include "reactnative/JSValueJson.h"
#include "reactnative/ReactInstance.h"
#include "reactnative/ScriptBridge.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

namespace {

using namespace winrt::Microsoft::ReactNative;
using namespace std::chrono_literals;
using winrt::Windows::Foundation::IInspectable;
namespace fs = std::filesystem;

// Gives the bundle its folder and URLs, lets it release the stalled server, and takes its report.
class RNFSProbe {
public:
    // The gate is held by reference and belongs to the server, so the server must outlive the
    // probe. The test declares the server first, which makes it the last of the two to be
    // destroyed.
    RNFSProbe(std::string root, std::string url, std::string stallUrl, loopback::Gate& gate)
        : root_(std::move(root)), url_(std::move(url)), stallUrl_(std::move(stallUrl)), gate_(gate) {}
    void report(JSValue results, ReactPromise<bool> promise) {
        {
            std::scoped_lock lock(mutex_);
            report_ = std::move(results);
        }
        reported_.notify_all();
        promise.Resolve(true);
    }
    // Lets the script decide when the stalled response may go on, so it can stop the download
    // while the server is known to be holding back the second half.
    void release(ReactPromise<bool> promise) {
        gate_.Open();
        promise.Resolve(true);
    }
    // Waits at most 60 seconds and returns the string "no report" if the script stays silent. A
    // report that arrived before the call is returned at once.
    JSValue WaitForReport() {
        std::unique_lock lock(mutex_);
        reported_.wait_for(lock, 60s, [&] { return report_.has_value(); });
        return report_.value_or(JSValue("no report"));
    }
    std::string root_;
    std::string url_;
    std::string stallUrl_;

private:
    loopback::Gate& gate_;
    std::mutex mutex_;
    std::condition_variable reported_;
    std::optional<JSValue> report_;
};

class ProbePackage : public IReactPackageProvider {
public:
    explicit ProbePackage(std::shared_ptr<RNFSProbe> probe) : probe_(std::move(probe)) {}
    void CreatePackage(IReactPackageBuilder& packageBuilder) override {
        // The captured shared pointer keeps the probe alive for as long as the module can be
        // created or called.
        packageBuilder.AddModule("RNFSProbe", [probe = probe_](IReactModuleBuilder& builder) {
            builder.AddConstantProvider([probe](const IJSValueWriter& writer) {
                writer.WriteProperty("root", probe->root_);
                writer.WriteProperty("url", probe->url_);
                writer.WriteProperty("stallUrl", probe->stallUrl_);
            });
            builder.AddMethod("report", probe, &RNFSProbe::report);
            builder.AddMethod("release", probe, &RNFSProbe::release);
            return IInspectable::from(probe);
        });
    }

private:
    std::shared_ptr<RNFSProbe> probe_;
};

TEST(RNFSDownloadBridgeTest, DownloadsAsTheScriptSeesThem) {
    // The first pass only starts this same test again inside the namespace and returns. Everything
    // below runs in that child.
    if (!netns::inChild()) {
        netns::runCurrentTestInNamespace();
        return;
    }
    // An empty string means success; comparing with it prints the error text on failure.
    ASSERT_EQ(netns::setUpInterfaces({"10.214.0.2/24"}), "");
    tervalo::testing::TempFolder folder;
    const std::string root = folder.path().string();

    const std::string body = loopback::PatternBytes(400000);
    loopback::Server server;
    server.Routes().Get("/file", [&](const httplib::Request& req, httplib::Response& res) {
        // Sends the X-Token request header back as X-Echo, so a client can see that its own header
        // arrived.
        res.set_header("X-Echo", req.get_header_value("X-Token"));
        loopback::ServeSliced(res, body, 40000);
    });
    server.Routes().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        // The response announces 20 bytes but delivers them in two halves. The call at offset 0
        // writes 10 bytes at once; the next one, at offset 10, blocks on the gate before it writes
        // the rest. A client is therefore left halfway through for as long as the gate is closed.
        res.set_content_provider(20, "text/plain", [&](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) {
                server.StallGate().Wait();
            }
            sink.write("0123456789", 10);
            return true;
        });
    });
    server.Start();

    auto probe =
        std::make_shared<RNFSProbe>(root, server.Url("/file"), server.Url("/stall"), server.StallGate());
    ReactInstanceSettings settings;
    settings.JavaScriptBundleFile(u"RNFSDownloadTest.js");
    settings.BundleRootPath(winrt::to_hstring(TERVALO_SOURCE_DIR "/windows/file-system/RNFS/tests/bundles"));
    settings.ScriptPreludePath(winrt::to_hstring(TERVALO_PACKAGE_DIR "/NativeModulesPrelude.cjs"));
    settings.PackageProviders().push_back(std::make_shared<winrt::RNFS::ReactPackageProvider>());
    settings.PackageProviders().push_back(std::make_shared<ProbePackage>(probe));
    auto instance = ReactInstance::Create(settings);
    auto bridge = ScriptBridge::Start(instance, ScriptBridgeOptions::FromSettings(instance->Settings()));
    JSValue r = probe->WaitForReport();
    // Stopping and unloading come before the first assertion, because a failed ASSERT returns from
    // the test at once. The report is a copy, so it remains usable.
    bridge->Stop();
    instance->Unload();

    ASSERT_FALSE(r["fatal"].TryGetString()) << r["fatal"].AsString();
    EXPECT_EQ(r["pendingAtReturn"], JSValue(true));
    EXPECT_EQ(ToJsonText(r["whole"]), R"({"resolved":{"jobId":1,"statusCode":200,"bytesWritten":400000}})");
    // DownloadBegin with the status, then one event as each quarter is reached.
    const JSValueArray& events = r["wholeEvents"].AsArray();
    // One begin event and four progress events. This is an ASSERT because the lines below index up
    // to events[4].
    ASSERT_EQ(events.size(), 5u) << ToJsonText(r["wholeEvents"]);
    EXPECT_EQ(ToJsonText(events[0]), R"(["DownloadBegin",200])");
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(events[i][0].AsString(), "DownloadProgress");
        // Integer percent of the 400,000 bytes. The first progress event must lie in 25 to 27, so
        // 100,000 bytes pass and 112,000, which is 28 percent, do not. The small margin allows for
        // a read that ends a little past the quarter.
        std::int64_t percent = events[i][1].AsInt64() * 100 / 400000;
        EXPECT_GE(percent, static_cast<std::int64_t>(25 * i));
        EXPECT_LT(percent, static_cast<std::int64_t>(25 * i + 3));
    }
    // Compared inside EXPECT_TRUE so that a mismatch does not print both 400,000-byte strings.
    EXPECT_TRUE(tervalo::testing::readFile(root + "/whole.bin") == body);

    EXPECT_TRUE(r["stopReturned"].IsNull());
    EXPECT_EQ(ToJsonText(r["stopped"]), "[]");
    // The single progress event belongs to the first 10 of the 20 bytes.
    EXPECT_EQ(ToJsonText(r["stoppedEvents"]), R"(["DownloadBegin","DownloadProgress"])")
        << "nothing after the stop";
    // The stop leaves the partial file in place, holding just the half sent before the gate.
    EXPECT_EQ(fs::file_size(root + "/stopped.bin"), 10u);

    // A malformed address rejects the promise with the generic code "-1", the same one that a
    // missing file gets.
    EXPECT_EQ(
        ToJsonText(r["bad"]),
        R"({"rejected":{"code":"-1","message":"Invalid URI: The format of the URI could not be determined."}})");
}

} // namespace
