// downloadFile and stopDownload as the script calls them, through the module host: arguments read by the
// host, events on "RCTDeviceEventEmitter", rejections through the module's Reject, and the module's end
// cancelling its downloads. Each case runs in a network namespace of its own with a wired default route.
#include "RNFS/ReactPackageProvider.h"

#include "LoopbackServer.h"
#include "NetworkNamespace.h"

#include "reactnative/ReactInstance.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace winrt::Microsoft::ReactNative;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every case passes through SetUp in two processes: the outer one only starts the case inside a
// namespace, and the inner one builds the server's client side, a module instance with an event
// observer, and runs the body. Events are gathered under the mutex while the test thread waits on
// its PendingCall.
class RNFSDownloadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The outer process leaves here with skipBody set, so instance stays null and temporary
        // empty; TearDown has to cope with both.
        if (!netns::inChild()) {
            netns::runCurrentTestInNamespace();
            skipBody = true;
            return;
        }
        // A failed assertion returns from SetUp at once, before there is a folder or an instance.
        ASSERT_EQ(netns::setUpInterfaces({"10.213.0.2/24"}), "");
        folder = temporary.emplace().path();
        ReactInstanceSettings settings;
        settings.PackageProviders().push_back(std::make_shared<winrt::RNFS::ReactPackageProvider>());
        instance = ReactInstance::Create(settings);
        // Registered before any call is made, so no event of a download is missed. The observer
        // may run on another thread than the test's, hence the lock.
        instance->AddEventObserver([this](const JSEvent& event) {
            std::scoped_lock lock(mutex);
            events.push_back(event);
        });
    }
    void TearDown() override {
        // The module ends first, while the server and the target folder are still there, then the
        // server, then the folder. The last case has already unloaded by now, so Unload is called
        // a second time there.
        if (instance) {
            instance->Unload();
        }
        server.Stop();
        temporary.reset();
    }

    // Passes one options object, as the script does. A progressDivider of 50 asks for progress in
    // steps of 50 %, which is where the event count in the first case comes from.
    PendingCall download(std::int64_t jobId, const std::string& url, const fs::path& target,
                         JSValueObject headers = {}) {
        return instance->CallMethod("RNFSManager", "downloadFile",
                                    {JSValueObject{{"toFile", target.string()},
                                                   {"fromUrl", url},
                                                   {"jobId", jobId},
                                                   {"headers", std::move(headers)},
                                                   {"progressDivider", 50},
                                                   {"progressInterval", 0}}});
    }
    // Hands out a copy, so a test can walk the list without the lock while the observer may still
    // append.
    std::vector<JSEvent> eventsSeen() {
        std::scoped_lock lock(mutex);
        return events;
    }

    bool skipBody = false;
    // Made in the namespace's process only, where the body runs.
    std::optional<tervalo::testing::TempFolder> temporary;
    fs::path folder;
    loopback::Server server;
    std::shared_ptr<ReactInstance> instance;
    // mutex and events are declared after instance and so are destroyed before it, though its
    // observer uses both; the Unload in TearDown comes earlier than either.
    std::mutex mutex;
    std::vector<JSEvent> events;
};

// A macro, because the return has to leave the test body itself. It must come first in each body:
// without it the outer process would go on to use a null instance.
#define RUN_IN_NAMESPACE()                                                                                   \
    if (skipBody || HasFatalFailure()) {                                                                     \
        return;                                                                                              \
    }

TEST_F(RNFSDownloadsTest, DownloadFileReturnsAtOnceThenSendsItsEventsThenResolves) {
    RUN_IN_NAMESPACE();
    const std::string body = loopback::PatternBytes(200000);
    // The gate holds back even the status line until the test opens it. X-Echo carries the
    // request's X-Token back, which shows that the script's headers reached the server.
    server.Routes().Get("/file", [&, body](const httplib::Request& req, httplib::Response& res) {
        server.StallGate().Wait();
        res.set_header("X-Echo", req.get_header_value("X-Token"));
        loopback::ServeSliced(res, body, 20000);
    });
    server.Start();
    PendingCall call =
        download(42, server.Url("/file"), folder / "file.bin", JSValueObject{{"X-Token", "t1"}});
    // Nothing has come back from the server yet: the method has returned all the same.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(call.IsSettled());
    EXPECT_TRUE(eventsSeen().empty());
    // From here the body goes out in slices of 20000 bytes, ten in all.
    server.StallGate().Open();
    auto result = call.Wait(20s);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->Outcome, CallOutcome::Resolved) << result->Error.Message;
    EXPECT_EQ(result->Value.AsObject(),
              (JSValueObject{{"jobId", 42}, {"statusCode", 200}, {"bytesWritten", 200000}}));

    // Read straight after the call has settled, with no further wait: an event sent only after the
    // promise resolved could be missing here.
    auto seen = eventsSeen();
    // Of the ten slices only those that reach 100000 and 200000 bytes give a progress event; 10 %,
    // 20 % and so on stay silent.
    ASSERT_EQ(seen.size(), 3u) << "DownloadBegin, then 50 % and 100 %";
    for (const auto& event : seen) {
        EXPECT_EQ(event.EmitterName, "RCTDeviceEventEmitter");
    }
    EXPECT_EQ(seen[0].EventName, "DownloadBegin");
    const JSValueObject& begin = seen[0].Argument->AsObject();
    // Collected into a vector so that the order of the keys is compared too, not just which ones
    // are there.
    std::vector<std::string> keys;
    for (const auto& [key, value] : begin) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"jobId", "statusCode", "contentLength", "headers"}));
    EXPECT_EQ(begin.find("headers")->second.AsObject().find("X-Echo")->second.AsString(), "t1");
    EXPECT_EQ(seen[2].EventName, "DownloadProgress");
    EXPECT_EQ(seen[2].Argument->AsObject(),
              (JSValueObject{{"jobId", 42}, {"contentLength", 200000}, {"bytesWritten", 200000}}));
    // Compared inside EXPECT_TRUE, so a mismatch does not print 200000 bytes twice.
    EXPECT_TRUE(tervalo::testing::readFile(folder / "file.bin") == body);
}

TEST_F(RNFSDownloadsTest, SetUpFailuresRejectThroughTheModule) {
    RUN_IN_NAMESPACE();
    server.Routes().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        server.StallGate().Wait();
        res.set_content("late", "text/plain");
    });
    server.Start();
    struct Case {
        std::int64_t jobId;
        std::string url;
        JSValueObject headers;
        std::string message;
    };
    // Held at the gate for the whole table, which keeps job id 1 in use for the last row.
    PendingCall running = download(1, server.Url("/stall"), folder / "running.bin");
    // One row for each thing that can stop a download before it starts: the address, a header name
    // with a space, a header value with a line break, and an id that is already running.
    const Case cases[] = {
        {2, "not a url", {}, "Invalid URI: The format of the URI could not be determined."},
        {3, server.Url("/stall"), JSValueObject{{"Bad Name", "v"}}, "The header name format is invalid."},
        {4, server.Url("/stall"), JSValueObject{{"X-Split", "a\nb"}},
         "The format of value 'a\nb' is invalid."},
        {1, server.Url("/stall"), {}, "An item with the same key has already been added."},
    };
    for (const auto& c : cases) {
        auto result = download(c.jobId, c.url, folder / "failed.bin", c.headers).Wait(10s);
        ASSERT_TRUE(result) << c.jobId;
        EXPECT_EQ(result->Outcome, CallOutcome::Rejected) << c.jobId;
        EXPECT_EQ(result->Error.Code, "-1") << c.jobId;
        EXPECT_EQ(result->Error.Message, c.message) << c.jobId;
    }
    EXPECT_FALSE(running.IsSettled()) << "the job already running goes on";
    // Job 1 must still be able to finish, so the refused duplicate neither replaced nor removed
    // it.
    server.StallGate().Open();
    auto result = running.Wait(20s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Outcome, CallOutcome::Resolved);
}

TEST_F(RNFSDownloadsTest, StopDownloadAndTheModulesEndLeaveDownloadsUnsettled) {
    RUN_IN_NAMESPACE();
    // The stopped job's body goes on after the stop; the other's is held until the module has gone.
    loopback::Gate hold;
    auto stallBody = [&](loopback::Gate& gate) {
        return [&gate](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(40000, "application/octet-stream",
                                     [&gate](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0) {
                                             gate.Wait();
                                         }
                                         std::string part(20000, 'p');
                                         sink.write(part.data(), part.size());
                                         return true;
                                     });
        };
    };
    server.Routes().Get("/stall-body", stallBody(server.StallGate()));
    server.Routes().Get("/hold", stallBody(hold));
    server.Start();
    PendingCall stopped = download(7, server.Url("/stall-body"), folder / "stopped.bin");
    PendingCall ended = download(8, server.Url("/hold"), folder / "ended.bin");
    // For a file that is not there yet file_size sets the error and returns the largest value,
    // which is not 20000, so this is simply false until the first half is on disk.
    auto written = [&](const char* name) {
        std::error_code error;
        return fs::file_size(folder / name, error) == 20000u;
    };
    // Both jobs have to be in the middle of their bodies before the stop, or the sizes checked
    // below would prove nothing.
    tervalo::testing::eventually([&] { return written("stopped.bin") && written("ended.bin"); }, 5s);
    // stopDownload gives the script no promise, so its outcome is Returned, not Resolved. An id
    // that was never started, 12345 below, is no error either.
    auto returned = instance->CallMethod("RNFSManager", "stopDownload", {7}).Wait(10s);
    ASSERT_TRUE(returned);
    EXPECT_EQ(returned->Outcome, CallOutcome::Returned);
    EXPECT_EQ(instance->CallMethod("RNFSManager", "stopDownload", {12345}).Wait(10s)->Outcome,
              CallOutcome::Returned);
    // The second half is now on offer: a job still alive would settle and grow its file to 40000
    // bytes during the pause.
    server.StallGate().Open();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(stopped.IsSettled());
    EXPECT_EQ(fs::file_size(folder / "stopped.bin"), 20000u);

    // The module's end cancels what still runs; neither promise ever settles.
    instance->Unload();
    // Opened only after Unload, so job 8 cannot complete before the module's end has reached it.
    hold.Open();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(ended.IsSettled());
    EXPECT_FALSE(stopped.IsSettled());
    EXPECT_EQ(fs::file_size(folder / "ended.bin"), 20000u);
}

} // namespace
