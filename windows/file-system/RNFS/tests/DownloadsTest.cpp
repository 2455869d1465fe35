// Downloads end to end against loopback servers, each case inside a network namespace of its own (lo, a
// veth pair and a default route), so that the network watch sees a wired connection the test controls.
#include "RNFS/Downloads.h"

#include "LoopbackServer.h"
#include "NetworkNamespace.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tervalo::testing::eventually;
using tervalo::testing::readFile;
using winrt::Microsoft::ReactNative::IJSValueWriter;
using winrt::Microsoft::ReactNative::JSValue;
using winrt::Microsoft::ReactNative::JSValueObject;
using winrt::RNFS::DownloadPromise;
using winrt::RNFS::TaskCancellationManager;

// What the script would see of the downloads, in the order it happened.
struct Seen {
    std::string kind; // an event's name, "resolve" or "reject"
    std::int64_t jobId;
    JSValueObject value;
    // Taken from the steady clock, so the gaps between events can be measured even if the wall
    // clock is changed during a test.
    std::chrono::steady_clock::time_point at;
};

// Collects settlements and events of all jobs in one list, in order of arrival. The jobs' threads
// add to it through record() while the test's thread waits and reads, so the mutex guards each
// access. The callbacks it hands out hold a plain pointer to it, so it has to outlive the
// downloads.
class Script {
public:
    // Both callbacks keep a copy of the writer given to the promise and take the settled value
    // from that copy, ignoring their argument. This relies on copies of a writer sharing one
    // value. The value must be an object, such as the result of a download or the code and message
    // of an error.
    DownloadPromise Promise(std::int64_t jobId) {
        IJSValueWriter writer;
        auto settle = [this, writer, jobId](const char* kind) {
            return [this, writer, kind, jobId](const IJSValueWriter&) {
                record(kind, jobId, writer.TakeValue().AsObject());
            };
        };
        return DownloadPromise(writer, settle("resolve"), settle("reject"));
    }
    winrt::RNFS::DownloadEventSink Events() {
        return [this](const std::string& name, JSValueObject payload) {
            // The id is read before the payload is moved away. The lookup is not checked for a
            // miss, so an event has to carry a "jobId".
            std::int64_t jobId = payload.find("jobId")->second.AsInt64();
            record(name, jobId, std::move(payload));
        };
    }
    // Waits until a settlement or event of that kind for the job has been seen.
    bool WaitFor(const std::string& kind, std::int64_t jobId, std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex_);
        // The condition is tested before the first wait, so something recorded earlier returns at
        // once. It calls the lower-case count(), because Count() would lock the mutex a second
        // time.
        return changed_.wait_for(lock, limit, [&] { return count(kind, jobId) > 0; });
    }
    // Returns copies in the order seen, so the caller can inspect them without the lock while
    // other jobs go on recording. Later events do not show up in a list already taken.
    std::vector<Seen> Of(std::int64_t jobId) {
        std::scoped_lock lock(mutex_);
        std::vector<Seen> of;
        for (const auto& s : seen_) {
            if (s.jobId == jobId) {
                of.push_back(s);
            }
        }
        return of;
    }
    size_t Count(const std::string& kind, std::int64_t jobId) {
        std::scoped_lock lock(mutex_);
        return count(kind, jobId);
    }

private:
    // The caller must hold mutex_.
    size_t count(const std::string& kind, std::int64_t jobId) {
        size_t n = 0;
        for (const auto& s : seen_) {
            n += s.kind == kind && s.jobId == jobId ? 1 : 0;
        }
        return n;
    }
    void record(std::string kind, std::int64_t jobId, JSValueObject value) {
        {
            std::scoped_lock lock(mutex_);
            // The time is taken under the lock, so the time stamps never decrease along the list.
            seen_.push_back({std::move(kind), jobId, std::move(value), std::chrono::steady_clock::now()});
        }
        // Wakes all waiters after the lock is released, so that they can take it straight away;
        // each then checks its own kind and job.
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
};

// True only if the program could be started and exited with 0, so a missing tool and a refused
// command look the same to the caller.
bool ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    auto outcome = netns::runProgram(args, {}, 10000);
    return outcome.started && outcome.exitCode == 0;
}

// lo, a veth pair (tv0 here, tv1 its peer) and the default route through tv0: a wired connection.
std::string wiredNetwork() {
    if (auto e = netns::setUpInterfaces({}); !e.empty()) {
        return e;
    }
    // The commands run in this order and stop at the first failure. A veth end has a carrier only
    // while its peer is up, and the route is accepted only once tv0 is up and has an address in
    // the gateway's subnet.
    if (!ip({"link", "add", "tv0", "type", "veth", "peer", "name", "tv1"}) ||
        !ip({"link", "set", "tv1", "up"}) || !ip({"addr", "add", "10.212.0.2/24", "dev", "tv0"}) ||
        !ip({"link", "set", "tv0", "up"}) ||
        !ip({"route", "add", "default", "via", "10.212.0.1", "dev", "tv0"})) {
        return "cannot lay out the veth pair";
    }
    return {};
}

// Each test passes through here twice. The ordinary process only launches the same test again
// inside a namespace and skips its own body; the process inside sets up the network and the folder
// and runs the body. Tests start jobs with download() and then judge them by what script has
// recorded, by the files in folder and by tasks and taskJobIDs.
class DownloadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!netns::inChild()) {
            netns::runCurrentTestInNamespace();
            // Leaving SetUp does not keep the framework from running the body, so the flag tells
            // RUN_IN_NAMESPACE to return from it.
            skipBody = true;
            return;
        }
        ASSERT_EQ(wiredNetwork(), "");
        folder = temporary.emplace().path();
    }
    void TearDown() override {
        // The folder exists only where SetUp ran to its end, so the launching process has nothing
        // to take down.
        if (temporary) {
            // The client's idle connections go first, so the server's workers need not wait them out.
            if (client) {
                // A test may have finalized already, which leaves client null, hence the check
                // around this call.
                winrt::RNFS::FinalizeDownloads(tasks, taskJobIDs, client);
            }
            // The server stops before the folder is deleted.
            server.Stop();
            temporary.reset();
        }
    }

    // Builds the options object as the script would pass it and starts the job without waiting for
    // the outcome. By default both divider and interval are 0, which asks for a progress event on
    // every chunk if the length is known.
    void download(std::int32_t jobId, const std::string& url, const fs::path& target,
                  std::int64_t divider = 0, double interval = 0, JSValueObject headers = {}) {
        JSValueObject options{{"toFile", JSValue(target.string())},
                              {"fromUrl", JSValue(url)},
                              {"jobId", JSValue(static_cast<std::int64_t>(jobId))},
                              {"headers", JSValue(std::move(headers))},
                              {"progressDivider", JSValue(divider)},
                              {"progressInterval", JSValue(interval)}};
        winrt::RNFS::DownloadFile(
            options, script.Promise(jobId), tasks, taskJobIDs, *client, script.Events(),
            [&](const DownloadPromise& promise, const std::string&, std::exception_ptr failure) {
                // Rethrowing is the way to read the text out of an exception_ptr. Failures that
                // come through this handler reject with code "-1", so a rejection with another
                // code was made elsewhere.
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    promise.Reject(winrt::Microsoft::ReactNative::ReactError{"-1", e.what()});
                }
            });
    }
    // A job's entry is removed when its task completes, which can be slightly after its promise is
    // settled, so the count is polled instead of read once.
    bool waitForNoPendingJobs() {
        return eventually([&] { return tasks.PendingOperationCount() == 0; }, 5s);
    }
    static std::string message(const Seen& s) { return s.value.find("message")->second.AsString(); }
    static std::string code(const Seen& s) { return s.value.find("code")->second.AsString(); }

    bool skipBody = false;
    // Made in the namespace's process only, where the body runs.
    std::optional<tervalo::testing::TempFolder> temporary;
    fs::path folder;
    // Members are destroyed in reverse order: the client and the registry go before script, whose
    // address the callbacks hold.
    loopback::Server server;
    Script script;
    TaskCancellationManager<std::int32_t> tasks;
    std::vector<std::int32_t> taskJobIDs;
    std::unique_ptr<System::Net::Http::HttpClient> client = std::make_unique<System::Net::Http::HttpClient>();
};

// A macro, since the return has to leave the test body itself. It must be the first statement of
// each test, before anything touches the network or the folder.
#define RUN_IN_NAMESPACE()                                                                                   \
    if (skipBody || HasFatalFailure()) {                                                                     \
        return;                                                                                              \
    }

TEST_F(DownloadsTest, WiredDownloadIsWholeWithItsEventsInOrder) {
    RUN_IN_NAMESPACE();
    // The 5 extra bytes make the size no multiple of the slice: 16 slices of 65536 bytes and a
    // last one of 5.
    const std::string body = loopback::PatternBytes(1024 * 1024 + 5);
    // The body is captured by value because the server keeps the handler until TearDown, after the
    // test's locals are gone.
    server.Routes().Get("/file", [&, body](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Multi", "a");
        res.set_header("X-Multi", "b c");
        loopback::ServeSliced(res, body, 65536);
    });
    server.Start();
    // An older, longer file at the target is cut to the download.
    tervalo::testing::writeFile(folder / "file.bin", std::string(3 * 1024 * 1024, 'z'));
    download(1, server.Url("/file"), folder / "file.bin", 10);
    ASSERT_TRUE(script.WaitFor("resolve", 1));
    EXPECT_TRUE(readFile(folder / "file.bin") == body);

    auto seen = script.Of(1);
    // At least the begin event, one progress event and the settlement.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().kind, "DownloadBegin");
    EXPECT_EQ(seen.front().value.find("statusCode")->second.AsInt64(), 200);
    EXPECT_EQ(seen.front().value.find("contentLength")->second.AsInt64(),
              static_cast<std::int64_t>(body.size()));
    const JSValueObject& headers = seen.front().value.find("headers")->second.AsObject();
    ASSERT_TRUE(headers.contains("X-Multi"));
    // A header sent twice reaches the script as one value, joined in order by a comma without a
    // space.
    EXPECT_EQ(headers.find("X-Multi")->second.AsString(), "a,b c");
    // The two content headers are left out of the map; the length is reported as contentLength
    // instead.
    EXPECT_FALSE(headers.contains("Content-Length"));
    EXPECT_FALSE(headers.contains("Content-Type"));
    EXPECT_EQ(seen.back().kind, "resolve");
    EXPECT_EQ(seen.back().value, (JSValueObject{{"jobId", 1},
                                                {"statusCode", 200},
                                                {"bytesWritten", static_cast<std::int64_t>(body.size())}}));
    std::int64_t last = 0;
    // Covers what lies between the begin event and the settlement. Writing i + 1 < size avoids
    // subtracting from an unsigned size.
    for (size_t i = 1; i + 1 < seen.size(); ++i) {
        ASSERT_EQ(seen[i].kind, "DownloadProgress");
        std::int64_t written = seen[i].value.find("bytesWritten")->second.AsInt64();
        EXPECT_GT(written, last);
        last = written;
    }
    EXPECT_EQ(last, static_cast<std::int64_t>(body.size())) << "the last chunk always sends";
    EXPECT_TRUE(waitForNoPendingJobs());
    EXPECT_EQ(taskJobIDs, (std::vector<std::int32_t>{1})) << "finished jobs stay listed";
}

TEST_F(DownloadsTest, ProgressRulesOverARealBody) {
    RUN_IN_NAMESPACE();
    const std::string body = loopback::PatternBytes(100 * 8192);
    server.Routes().Get("/file", [&, body](const httplib::Request&, httplib::Response& res) {
        loopback::ServeSliced(res, body, 8192);
    });
    server.Routes().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        // 2.6 s of body in slices of 100 ms.
        res.set_content_provider(26 * 1000, "application/octet-stream",
                                 [](size_t, size_t, httplib::DataSink& sink) {
                                     std::this_thread::sleep_for(100ms);
                                     std::string slice(1000, 's');
                                     sink.write(slice.data(), slice.size());
                                     return true;
                                 });
    });
    server.Start();
    // Three rules run side by side: steps of 25 %, every chunk, and one event per 1000 ms. The
    // divider of 0 in the last job does not matter, because an interval takes precedence.
    download(25, server.Url("/file"), folder / "quarters.bin", 25);
    download(26, server.Url("/file"), folder / "every.bin", 0, 0);
    download(27, server.Url("/slow"), folder / "timed.bin", 0, 1000);
    for (int job : {25, 26, 27}) {
        ASSERT_TRUE(script.WaitFor("resolve", job));
    }
    auto progress = [&](int job) {
        std::vector<Seen> events;
        for (const auto& s : script.Of(job)) {
            if (s.kind == "DownloadProgress") {
                events.push_back(s);
            }
        }
        return events;
    };
    auto quarters = progress(25);
    ASSERT_EQ(quarters.size(), 4u);
    const std::int64_t length = static_cast<std::int64_t>(body.size());
    for (size_t i = 0; i < 4; ++i) {
        std::int64_t percent = quarters[i].value.find("bytesWritten")->second.AsInt64() * 100 / length;
        // An event comes with the first chunk that reaches its step, so it may lie a little past
        // it. A chunk of 8192 bytes is 1 % of this body, hence the margin of less than 2 %.
        EXPECT_GE(percent, 25 * static_cast<std::int64_t>(i + 1));
        EXPECT_LT(percent, 25 * static_cast<std::int64_t>(i + 1) + 2);
    }

    auto every = progress(26);
    // 819200 bytes in chunks of at most 8192 need at least 100 events; short reads only add more.
    EXPECT_GE(every.size(), body.size() / 8192);
    std::int64_t last = 0;
    for (const auto& e : every) {
        std::int64_t written = e.value.find("bytesWritten")->second.AsInt64();
        EXPECT_LE(written - last, 8192) << "one event per chunk of at most 8192 bytes";
        last = written;
    }
    EXPECT_EQ(last, length);

    // One event per interval, the first after one interval, however many chunks come in between.
    auto timed = progress(27);
    auto begin = script.Of(27).front().at;
    ASSERT_FALSE(timed.empty());
    // The body lasts about 2.6 s, so two events are expected at an interval of 1000 ms, and a slow
    // machine may see a third.
    EXPECT_LE(timed.size(), 3u);
    EXPECT_GT(timed.front().at - begin, 1000ms);
    for (size_t i = 1; i < timed.size(); ++i) {
        // The time stamps are taken when the event is recorded, not when the rule decides, so a
        // gap may measure slightly under 1000 ms.
        EXPECT_GE(timed[i].at - timed[i - 1].at, 950ms);
    }
}

TEST_F(DownloadsTest, ErrorStatusChunkedBodyAndCompressedBody) {
    RUN_IN_NAMESPACE();
    const std::string text = loopback::PatternBytes(300000);
    server.Routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<p>not here</p>", "text/html");
    });
    server.Routes().Get("/chunked", [&, text](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
                if (offset >= text.size()) {
                    // With no length announced, only done() ends the body: six calls write 50000
                    // bytes each and the seventh finishes.
                    sink.done();
                    return true;
                }
                sink.write(text.data() + offset, std::min<size_t>(50000, text.size() - offset));
                return true;
            });
    });
    server.Routes().Get("/gzip", [&, text](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(loopback::Gzip(text), "application/octet-stream");
    });
    server.Start();
    // An error status is not a failure: the promise resolves with 404 and the error page is saved
    // as the file.
    download(404, server.Url("/missing"), folder / "missing.html", 1);
    download(2, server.Url("/chunked"), folder / "chunked.bin", 1);
    download(3, server.Url("/gzip"), folder / "gzip.bin", 1);
    for (int job : {404, 2, 3}) {
        ASSERT_TRUE(script.WaitFor("resolve", job));
    }
    EXPECT_EQ(readFile(folder / "missing.html"), "<p>not here</p>");
    EXPECT_EQ(script.Of(404).back().value.find("statusCode")->second.AsInt64(), 404);
    // Neither job knows its final length: one body is chunked, the other is unpacked on arrival.
    // So contentLength is -1 and no progress is sent despite the divider of 1, while bytesWritten
    // counts the unpacked bytes.
    for (int job : {2, 3}) {
        EXPECT_EQ(script.Of(job).front().value.find("contentLength")->second.AsInt64(), -1) << job;
        EXPECT_EQ(script.Count("DownloadProgress", job), 0u) << job;
        EXPECT_EQ(script.Of(job).back().value.find("bytesWritten")->second.AsInt64(),
                  static_cast<std::int64_t>(text.size()));
    }
    EXPECT_TRUE(readFile(folder / "chunked.bin") == text);
    EXPECT_TRUE(readFile(folder / "gzip.bin") == text);
}

TEST_F(DownloadsTest, SetUpFailuresAndASecondJobUnderTheSameId) {
    RUN_IN_NAMESPACE();
    std::atomic<bool> stalled{false};
    server.Routes().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(10, "text/plain", [&](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) {
                stalled = true;
                server.StallGate().Wait();
            }
            sink.write("01234", 5);
            return true;
        });
    });
    server.Start();
    download(5, server.Url("/stall"), folder / "first.bin");
    // The second job must start while the first still holds id 5, so wait until the server is
    // stuck in the first one's body.
    ASSERT_TRUE(eventually([&] { return stalled.load(); }, 20s));
    download(5, server.Url("/stall"), folder / "second.bin");
    ASSERT_TRUE(script.WaitFor("reject", 5, 5s));
    // The registry refuses a key in use before it runs the task factory, so the second job never
    // opens its file, and its id is not listed again.
    EXPECT_FALSE(fs::exists(folder / "second.bin"));
    EXPECT_EQ(taskJobIDs, (std::vector<std::int32_t>{5}));
    server.StallGate().Open();
    // Both jobs record under id 5: the rejection seen above belongs to the second, this resolve to
    // the first, which the refusal left undisturbed.
    ASSERT_TRUE(script.WaitFor("resolve", 5));
    EXPECT_EQ(readFile(folder / "first.bin"), "0123401234");

    // The URL is parsed and the headers checked before anything starts.
    download(6, "not a url", folder / "bad-url.bin");
    download(7, server.Url("/stall"), folder / "bad-header.bin", 0, 0,
             JSValueObject{{"X-Bad", "a\r\nX-Injected: 1"}});
    download(8, "", folder / "no-url.bin");
    for (int job : {6, 7, 8}) {
        ASSERT_TRUE(script.WaitFor("reject", job, 5s)) << job;
        EXPECT_EQ(script.Count("DownloadBegin", job), 0u);
    }
    EXPECT_TRUE(waitForNoPendingJobs());
    // Jobs 6 to 8 failed before they started, so their ids were never listed.
    EXPECT_EQ(taskJobIDs, (std::vector<std::int32_t>{5}));
}

TEST_F(DownloadsTest, StopLeavesThePromisePendingAndThePartialFile) {
    RUN_IN_NAMESPACE();
    std::atomic<int> headersStalled{0};
    server.Routes().Get("/stall-body", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(40000, "application/octet-stream",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) {
                                         server.StallGate().Wait();
                                     }
                                     std::string part(20000, 'p');
                                     sink.write(part.data(), part.size());
                                     return true;
                                 });
    });
    server.Routes().Get("/stall-headers", [&](const httplib::Request&, httplib::Response& res) {
        ++headersStalled;
        server.StallGate().Wait();
        res.set_content("late", "text/plain");
    });
    server.Start();
    download(10, server.Url("/stall-body"), folder / "partial.bin", 0, 0);
    // Job 10 has to be stopped in the middle of its body, so wait until the first 20000 of 40000
    // bytes are on disk. The error_code overload keeps a file not yet created from throwing.
    eventually(
        [&] {
            std::error_code missing;
            auto size = fs::file_size(folder / "partial.bin", missing);
            return !missing && size >= 20000;
        },
        5s);
    download(11, server.Url("/stall-headers"), folder / "never.bin");
    ASSERT_TRUE(eventually([&] { return headersStalled.load() != 0; }, 20s));
    winrt::RNFS::StopDownload(11, tasks, taskJobIDs);
    winrt::RNFS::StopDownload(10, tasks, taskJobIDs);
    // Stopping an unknown id does nothing.
    winrt::RNFS::StopDownload(12345, tasks, taskJobIDs);
    // The pending send is cut at once; the body notices after its next read.
    eventually([&] { return tasks.PendingOperationCount() <= 1; }, 5s);
    // Job 10 is still blocked in a read, since the server holds back the second half; it can
    // notice the cancellation only after the gate opens.
    EXPECT_EQ(tasks.PendingOperationCount(), 1u);
    size_t eventsBefore = script.Of(10).size();
    server.StallGate().Open();
    EXPECT_TRUE(waitForNoPendingJobs());
    // The absence of an event cannot be waited for, so late ones get a short time to show up
    // before the counts are checked.
    std::this_thread::sleep_for(100ms);
    for (int job : {10, 11}) {
        EXPECT_EQ(script.Count("resolve", job) + script.Count("reject", job), 0u) << job;
    }
    EXPECT_EQ(script.Of(10).size(), eventsBefore) << "no event after the stop";
    EXPECT_EQ(script.Count("DownloadBegin", 11), 0u);
    // The second half arrives after the stop and is not written.
    EXPECT_EQ(fs::file_size(folder / "partial.bin"), 20000u);
    EXPECT_FALSE(fs::exists(folder / "never.bin"));
    // A stop takes the id off the list, unlike a normal end, which leaves it there.
    EXPECT_TRUE(taskJobIDs.empty());
}

TEST_F(DownloadsTest, BrokenTransfersRejectWithTheCancelledMessage) {
    RUN_IN_NAMESPACE();
    server.Routes().Get("/drop", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(100000, "application/octet-stream",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) {
                                         // Returning false breaks off the response after 30000 of
                                         // the 100000 bytes announced.
                                         return false;
                                     }
                                     std::string part(30000, 'd');
                                     sink.write(part.data(), part.size());
                                     return true;
                                 });
    });
    server.Start();
    const fs::path target = folder / "dropped.bin";
    download(7, server.Url("/drop"), target, 0);
    ASSERT_TRUE(script.WaitFor("reject", 7));
    auto seen = script.Of(7);
    EXPECT_EQ(seen.front().kind, "DownloadBegin");
    EXPECT_EQ(code(seen.back()), "-1");
    // A broken transfer carries the same text as a cancelled one; the underlying cause is not
    // shown to the script.
    EXPECT_EQ(message(seen.back()), "CANCELLED: job '7' to file '" + target.string() + "'");
    EXPECT_EQ(fs::file_size(target), 30000u);

    // Nothing listens here: no response, so no DownloadBegin.
    int closedPort = server.Port();
    server.Stop();
    download(8, "http://127.0.0.1:" + std::to_string(closedPort) + "/", folder / "refused.bin");
    ASSERT_TRUE(script.WaitFor("reject", 8));
    // The rejection is the only entry.
    EXPECT_EQ(script.Of(8).size(), 1u);
    EXPECT_EQ(code(script.Of(8).back()), "-1");

    // A target that cannot be opened.
    loopback::Server other;
    other.Routes().Get(
        "/file", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    other.Start();
    // The server answers properly, so the failure comes from the missing folder alone, and it is
    // reported with the same "CANCELLED" text.
    download(9, other.Url("/file"), folder / "no-such-folder" / "file.bin");
    ASSERT_TRUE(script.WaitFor("reject", 9));
    EXPECT_EQ(message(script.Of(9).back()),
              "CANCELLED: job '9' to file '" + (folder / "no-such-folder" / "file.bin").string() + "'");
}

TEST_F(DownloadsTest, SeveralDownloadsAtOnce) {
    RUN_IN_NAMESPACE();
    const std::string body = loopback::PatternBytes(700000);
    server.Routes().Get(R"(/file/(\d+))", [&, body](const httplib::Request&, httplib::Response& res) {
        loopback::ServeSliced(res, body, 30000);
    });
    server.Start();
    // Eight jobs share one client and one registry. The body comes in 24 slices, the last of 10000
    // bytes, and comparing each whole file would reveal data mixed between jobs.
    for (int job = 100; job < 108; ++job) {
        download(job, server.Url("/file/" + std::to_string(job)), folder / (std::to_string(job) + ".bin"),
                 20);
    }
    for (int job = 100; job < 108; ++job) {
        ASSERT_TRUE(script.WaitFor("resolve", job)) << job;
        EXPECT_TRUE(readFile(folder / (std::to_string(job) + ".bin")) == body) << job;
    }
}

TEST_F(DownloadsTest, LosingTheNetworkRejectsOnceAndTheFileStillCompletes) {
    RUN_IN_NAMESPACE();
    server.Routes().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(60000, "application/octet-stream",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) {
                                         server.StallGate().Wait();
                                     }
                                     std::string part(30000, 'n');
                                     sink.write(part.data(), part.size());
                                     return true;
                                 });
    });
    server.Start();
    const fs::path target = folder / "offline.bin";
    download(3, server.Url("/file"), target, 0);
    // A progress event shows that the first half has arrived, so the route is removed while the
    // transfer is under way.
    ASSERT_TRUE(script.WaitFor("DownloadProgress", 3));
    // Loopback still works; only the internet connection is gone.
    ASSERT_TRUE(ip({"route", "del", "default"}));
    ASSERT_TRUE(script.WaitFor("reject", 3, 5s));
    EXPECT_EQ(code(script.Of(3).back()), "-2");
    EXPECT_EQ(message(script.Of(3).back()), "current net work unreachable");
    server.StallGate().Open();
    EXPECT_TRUE(waitForNoPendingJobs());
    // Losing the route only settles the promise. The transfer runs over loopback and goes on, so
    // all 60000 bytes arrive, and the later end of the job must not settle it again.
    EXPECT_EQ(fs::file_size(target), 60000u);
    EXPECT_EQ(script.Count("reject", 3), 1u);
    EXPECT_EQ(script.Count("resolve", 3), 0u);
    EXPECT_EQ(script.Of(3).back().kind, "DownloadProgress") << "events go on to the end of the body";
}

TEST_F(DownloadsTest, FinalizeCancelsRunningDownloadsAndReleasesTheClient) {
    RUN_IN_NAMESPACE();
    std::atomic<int> started{0};
    server.Routes().Get("/stall-headers", [&](const httplib::Request&, httplib::Response& res) {
        ++started;
        server.StallGate().Wait();
        res.set_content("late", "text/plain");
    });
    server.Routes().Get("/stall-body", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(10, "text/plain", [&](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) {
                server.StallGate().Wait();
            } else {
                ++started;
            }
            sink.write("01234", 5);
            return true;
        });
    });
    server.Start();
    download(1, server.Url("/stall-headers"), folder / "a.bin");
    download(2, server.Url("/stall-body"), folder / "b.bin");
    // Both stages have to be covered: job 1 waits for its headers, while job 2 has reported its
    // begin and waits for the rest of its body.
    ASSERT_TRUE(eventually([&] { return started.load() >= 2 && script.Count("DownloadBegin", 2) > 0; }, 20s));
    winrt::RNFS::FinalizeDownloads(tasks, taskJobIDs, client);
    EXPECT_EQ(client, nullptr);
    // The gate is still closed, so the jobs can end only through the cancellation and the release
    // of the client, not because the server answered.
    EXPECT_TRUE(waitForNoPendingJobs());
    for (int job : {1, 2}) {
        EXPECT_EQ(script.Count("resolve", job) + script.Count("reject", job), 0u) << job;
    }
}

} // namespace
