// Connections between an endpoint and a client in one process: statuses of the open, requests both
// ways, overlap, replies that never come, malformed frames and closing.
#include "appservice/AppServiceConnection.h"
#include "appservice/AppServiceEndpoint.h"
#include "appservice/EndpointFolder.h"
#include "appservice/Handshake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

using namespace winrt;
using namespace winrt::Windows::ApplicationModel::AppService;
using tervalo::appservice::AppServiceEndpoint;
using winrt::Windows::ApplicationModel::Activation::BackgroundActivatedEventArgs;
using winrt::Windows::ApplicationModel::Background::BackgroundTaskCancellationReason;
using winrt::Windows::ApplicationModel::Background::IBackgroundTaskInstance;
using winrt::Windows::Foundation::Collections::ValueSet;

namespace {

// Runs a real endpoint and real clients against each other over sockets in a temporary folder.
// Each test starts an endpoint, opens a client connection to it and takes the app's end from the
// activation handler, which the fixture stores for the test thread. Requests in these tests go
// from the app's end to the client, whose handler must be subscribed before the open. Handlers run
// on other threads, so tests wait on conditions with time limits instead of assuming an order.
const hstring kFamily = u"Tervalo.Test_abc123";
const hstring kService = u"TervaloService";

// The number lets a handler tell requests apart and a test check which reply it got.
ValueSet numbered(std::int32_t n) {
    ValueSet message;
    message.Insert(u"n", box_value(n));
    return message;
}

// Waits for a condition for at most a few seconds.
template <typename F> bool eventually(F condition) {
    // 500 rounds of 10 ms make about five seconds, plus the time the condition itself takes.
    for (int i = 0; i < 500; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, for a change that came during the final sleep.
    return condition();
}

// The environment variable set in SetUp points both sides at a folder of this test's own, so tests
// don't meet each other's endpoints. It must be set before an endpoint or client is used.
class AppServiceConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array. It
        // makes the folder with mode 0700, which the privacy checks need.
        char pattern[] = "/tmp/asct-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtime_ = pattern;
        ::setenv("TERVALO_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        // The endpoint goes first, since its handler uses the fixture's members and its socket
        // lies in the folder removed next.
        endpoint_.reset();
        std::filesystem::remove_all(runtime_);
    }

    // The app side: keeps each activation's connection and task.
    void startEndpoint(std::vector<hstring> services = {kService}) {
        endpoint_ = std::make_unique<AppServiceEndpoint>(
            kFamily, services, [this](const BackgroundActivatedEventArgs& args) {
                auto instance = args.TaskInstance();
                auto details = instance.TriggerDetails().as<AppServiceTriggerDetails>();
                instance.GetDeferral();
                // Subscribed before the connection is published below, so a test that has the
                // app's end can count on its cancel being seen.
                instance.Canceled([this](const IBackgroundTaskInstance&, BackgroundTaskCancellationReason) {
                    ++canceled_;
                });
                std::scoped_lock lock(mutex_);
                // A later activation replaces the stored connection, so a test with two must reset
                // this between them.
                appSide_ = details->AppServiceConnection();
                activated_.notify_all();
            });
        endpoint_->Start();
    }
    bool waitForAppSideBriefly() {
        std::unique_lock lock(mutex_);
        // Meant for tests that expect no activation: the 200 ms are spent in full when they pass.
        return activated_.wait_for(lock, std::chrono::milliseconds(200),
                                   [&] { return static_cast<bool>(appSide_); });
    }
    AppServiceConnection waitForAppSide() {
        std::unique_lock lock(mutex_);
        // The result is not looked at: after a timeout appSide_ is still null, so callers assert
        // on what they get.
        activated_.wait_for(lock, std::chrono::seconds(5), [&] { return static_cast<bool>(appSide_); });
        return appSide_;
    }
    // Only names the target. The caller opens the connection, after subscribing to requests if it
    // answers any.
    AppServiceConnection client(hstring family = kFamily, hstring service = kService) {
        AppServiceConnection connection;
        connection.AppServiceName(service);
        connection.PackageFamilyName(family);
        return connection;
    }

    std::string runtime_;
    std::unique_ptr<AppServiceEndpoint> endpoint_;
    std::mutex mutex_;
    std::condition_variable activated_;
    // Written by the activation handler and read by the test thread, so it is guarded by mutex_.
    AppServiceConnection appSide_{nullptr};
    // Atomic because cancel handlers raise it on other threads while tests read it without the
    // mutex.
    std::atomic<int> canceled_ = 0;
};

// The steps build on each other: no endpoint at all, then one that serves another name, then
// another family, then a folder with too wide a mode.
TEST_F(AppServiceConnectionTest, OpenReportsWhyItFailed) {
    EXPECT_EQ(client().OpenAsync().get(), AppServiceConnectionStatus::AppUnavailable);
    startEndpoint({u"OtherService"});
    EXPECT_EQ(client().OpenAsync().get(), AppServiceConnectionStatus::AppServiceUnavailable);
    EXPECT_EQ(client(u"Other.Family_x").OpenAsync().get(), AppServiceConnectionStatus::AppUnavailable);
    AppServiceConnection unnamed;
    // The missing names are reported by a throw from OpenAsync itself, not through the operation's
    // result.
    EXPECT_THROW(unnamed.OpenAsync(), hresult_illegal_method_call);
    ::chmod(tervalo::appservice::endpointFolder(to_string(kFamily)).c_str(), 0755);
    // The same open gave AppServiceUnavailable above, so the folder's new mode is what changes the
    // answer.
    EXPECT_EQ(client().OpenAsync().get(), AppServiceConnectionStatus::NotAuthorized);
}

// The base above the endpoint folder counts as much as the folder: a base others can write to lets them
// swap the folder.
TEST_F(AppServiceConnectionTest, ClientRefusesABaseThatIsNotPrivate) {
    startEndpoint();
    ::chmod(runtime_.c_str(), 0777);
    EXPECT_EQ(client().OpenAsync().get(), AppServiceConnectionStatus::NotAuthorized);
    ::chmod(runtime_.c_str(), 0700);
    // The endpoint ran throughout; restoring the mode alone makes the open succeed, which shows
    // the mode caused the refusal.
    EXPECT_EQ(client().OpenAsync().get(), AppServiceConnectionStatus::Success);
}

TEST_F(AppServiceConnectionTest, EndpointChecksTheBaseBeforeMakingAnythingInIt) {
    std::string target = runtime_ + "/target";
    // The target is private in itself, so only the symbolic link in front of it can cause that
    // refusal.
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    std::string open = runtime_ + "/open";
    // The umask may cut the mode given to mkdir, for example 0777 to 0755 with a umask of 022, so
    // the wide mode is set by a separate chmod.
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ::chmod(open.c_str(), 0777);
    std::string link = runtime_ + "/link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    std::vector<std::string> refused = {link, open};
    std::string foreign = runtime_ + "/foreign";
    // Giving a folder to another user takes root. For other users this case is skipped, and the
    // folder's absence satisfies the check further down.
    if (::geteuid() == 0) {
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        refused.push_back(foreign);
    }
    for (const std::string& base : refused) {
        ::setenv("TERVALO_RUNTIME_DIR", base.c_str(), 1);
        AppServiceEndpoint endpoint(kFamily, {kService}, [](const BackgroundActivatedEventArgs&) {});
        // Constructing the endpoint must work; the refusal has to come from Start.
        EXPECT_THROW(endpoint.Start(), hresult_error) << base;
    }
    // Looks in the target rather than the link, because an endpoint that followed the link would
    // have left its folder there.
    for (const std::string& base : {target, open, foreign}) {
        EXPECT_FALSE(std::filesystem::exists(base + "/" + to_string(kFamily))) << base;
    }
    // A base that is missing is made, private.
    std::string fresh = runtime_ + "/a/b";
    ::setenv("TERVALO_RUNTIME_DIR", fresh.c_str(), 1);
    startEndpoint();
    // Both a and b were missing, so Start has to make more than one level.
    EXPECT_TRUE(tervalo::appservice::isPrivateEndpointFolder(fresh + "/" + to_string(kFamily)));
    EXPECT_EQ(client().OpenAsync().get(), AppServiceConnectionStatus::Success);
}

// Only programs of the package may connect, as on Windows: this test program lies outside the folder
// named as the package's here.
TEST_F(AppServiceConnectionTest, EndpointRefusesProgramsOutsideThePackage) {
    ::setenv("TERVALO_PACKAGE_ROOT", runtime_.c_str(), 1);
    startEndpoint();
    ::unsetenv("TERVALO_PACKAGE_ROOT");
    // Accepts any failure status; what matters is that the open doesn't succeed and, below, that
    // the app is not activated.
    EXPECT_NE(client().OpenAsync().get(), AppServiceConnectionStatus::Success);
    EXPECT_FALSE(waitForAppSideBriefly());
}

TEST_F(AppServiceConnectionTest, RequestsOverlapAndEachReplyFindsItsRequest) {
    startEndpoint();
    auto service = client();
    // Shared with the handlers: a handler's last steps may run after this test has its replies.
    struct Overlap {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        bool secondAnswered = false;
        std::vector<std::int32_t> sawBoth;
    };
    auto overlap = std::make_shared<Overlap>();
    // Subscribed before the open, so the first request can't arrive without a handler.
    service.RequestReceived(
        [overlap](const AppServiceConnection&, const AppServiceRequestReceivedEventArgs& args) {
            auto deferral = args.GetDeferral();
            auto n = unbox_value<std::int32_t>(args.Request().Message().Lookup(u"n"));
            {
                std::unique_lock lock(overlap->mutex);
                ++overlap->started;
                overlap->changed.notify_all();
                // Each waits until the other is in flight, whichever the pool starts first: a worker may run
                // the second to its end before the first counts itself. A channel that ran requests one at a
                // time keeps the first one here.
                if (overlap->changed.wait_for(lock, std::chrono::seconds(10),
                                              [&] { return overlap->started >= 2; })) {
                    // Reached only if the other request started within the wait, so two entries at
                    // the end prove both were in flight together.
                    overlap->sawBoth.push_back(n);
                }
                // The first is answered after the second, so the replies cross.
                if (n == 1) {
                    // Waiting releases the mutex, which request 2 needs to set secondAnswered.
                    overlap->changed.wait_for(lock, std::chrono::seconds(10),
                                              [&] { return overlap->secondAnswered; });
                }
            }
            ValueSet reply;
            reply.Insert(u"n", box_value(n * 10));
            // The deferral travels into the completion callback, so the request is completed only
            // after its response was handled. The mutex is no longer held here.
            args.Request().SendResponseAsync(reply).Completed([deferral](auto&&...) { deferral.Complete(); });
            if (n == 2) {
                std::scoped_lock lock(overlap->mutex);
                // Set after the response was started, so request 1 sends its own only after that.
                overlap->secondAnswered = true;
                overlap->changed.notify_all();
            }
        });
    ASSERT_EQ(service.OpenAsync().get(), AppServiceConnectionStatus::Success);
    auto app = waitForAppSide();
    ASSERT_TRUE(app);

    // Both are sent before either result is awaited; waiting for the first here would leave its
    // handler without a partner.
    auto a = app.SendMessageAsync(numbered(1));
    auto b = app.SendMessageAsync(numbered(2));
    auto ra = a.get();
    auto rb = b.get();
    ASSERT_EQ(ra.Status(), AppServiceResponseStatus::Success);
    ASSERT_EQ(rb.Status(), AppServiceResponseStatus::Success);
    // Request 1 must get 10 although 20 was sent first. Matching replies by arrival would swap the
    // two.
    EXPECT_EQ(unbox_value<std::int32_t>(ra.Message()->Lookup(u"n")), 10);
    EXPECT_EQ(unbox_value<std::int32_t>(rb.Message()->Lookup(u"n")), 20);
    // A handler may still be in its last steps, so the vector is read under the lock.
    std::scoped_lock lock(overlap->mutex);
    EXPECT_EQ(overlap->sawBoth.size(), 2u);
}

// A connection that closes as the endpoint goes raises its task's Canceled on the connection's own
// thread; the endpoint must not be gone before that handler is, since the handler uses the app's state.
TEST_F(AppServiceConnectionTest, EndpointGoesOnlyAfterACancelInFlight) {
    struct Cancel {
        std::mutex mutex;
        std::condition_variable changed;
        bool activated = false;
        bool entered = false;
        std::atomic<bool> finished = false;
    };
    // Shared ownership keeps this state valid for a handler that is still running when the test
    // body ends.
    auto cancel = std::make_shared<Cancel>();
    endpoint_ = std::make_unique<AppServiceEndpoint>(
        kFamily, std::vector<hstring>{kService}, [cancel](const BackgroundActivatedEventArgs& args) {
            // Subscribed before activated is set, so the close below can't come before the handler
            // is in place.
            args.TaskInstance().Canceled(
                [cancel](const IBackgroundTaskInstance&, BackgroundTaskCancellationReason) {
                    {
                        std::scoped_lock lock(cancel->mutex);
                        cancel->entered = true;
                    }
                    cancel->changed.notify_all();
                    // Holds the handler open long enough for an endpoint that does not wait to be gone.
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    // Written outside the mutex, hence the atomic.
                    cancel->finished = true;
                });
            std::scoped_lock lock(cancel->mutex);
            cancel->activated = true;
            cancel->changed.notify_all();
        });
    endpoint_->Start();
    auto service = client();
    ASSERT_EQ(service.OpenAsync().get(), AppServiceConnectionStatus::Success);
    {
        std::unique_lock lock(cancel->mutex);
        ASSERT_TRUE(
            cancel->changed.wait_for(lock, std::chrono::seconds(10), [&] { return cancel->activated; }));
    }
    // Closing the client's end is what cancels the task on the app's side.
    service.Close();
    {
        std::unique_lock lock(cancel->mutex);
        // Once entered is seen, the handler is inside its sleep or about to start it, so the reset
        // below meets a cancel in flight.
        ASSERT_TRUE(
            cancel->changed.wait_for(lock, std::chrono::seconds(10), [&] { return cancel->entered; }));
    }
    // Has to block until the handler returns; coming back early would leave finished false.
    endpoint_.reset();
    EXPECT_TRUE(cancel->finished);
}

TEST_F(AppServiceConnectionTest, AHandlerThatThrowsIsLoggedAndTheConnectionGoesOn) {
    // Lies in the test's folder, so TearDown removes it.
    std::string log = runtime_ + "/debug.log";
    ::setenv("TERVALO_DEBUG_LOG", log.c_str(), 1);
    startEndpoint();
    auto service = client();
    service.RequestReceived([&](const AppServiceConnection&, const AppServiceRequestReceivedEventArgs& args) {
        // Request 1 throws before any reply is sent; request 2 is answered normally.
        if (unbox_value<std::int32_t>(args.Request().Message().Lookup(u"n")) == 1) {
            throw std::runtime_error("handler went wrong");
        }
        ValueSet reply;
        reply.Insert(u"n", box_value<std::int32_t>(20));
        args.Request().SendResponseAsync(reply).get();
    });
    ASSERT_EQ(service.OpenAsync().get(), AppServiceConnectionStatus::Success);
    auto app = waitForAppSide();
    ASSERT_TRUE(app);
    // The sender gets Failure, not an endless wait, when the handler throws.
    EXPECT_EQ(app.SendMessageAsync(numbered(1)).get().Status(), AppServiceResponseStatus::Failure);
    // Uses the same connection, which shows that the error didn't close it.
    auto reply = app.SendMessageAsync(numbered(2)).get();
    ::unsetenv("TERVALO_DEBUG_LOG");
    ASSERT_EQ(reply.Status(), AppServiceResponseStatus::Success);
    EXPECT_EQ(unbox_value<std::int32_t>(reply.Message()->Lookup(u"n")), 20);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    // The line must name where the error escaped and carry the exception's own text.
    EXPECT_NE(text.str().find("App Service request handler: an error escaped: handler went wrong"),
              std::string::npos)
        << text.str();
}

TEST_F(AppServiceConnectionTest, UnansweredRequestsNeverHang) {
    startEndpoint();
    auto service = client();
    std::mutex held;
    std::vector<AppServiceDeferral> deferrals;
    service.RequestReceived([&](const AppServiceConnection&, const AppServiceRequestReceivedEventArgs& args) {
        auto kind = unbox_value<hstring>(args.Request().Message().Lookup(u"kind"));
        if (kind == hstring(u"complete-without-reply")) {
            // Completing without a response must end the sender's wait as well.
            args.GetDeferral().Complete();
            return;
        }
        std::scoped_lock lock(held);
        // Keeping the deferral holds the request open after the handler returns.
        deferrals.push_back(args.GetDeferral());
    });
    std::atomic<bool> closedSeen = false;
    ASSERT_EQ(service.OpenAsync().get(), AppServiceConnectionStatus::Success);
    auto app = waitForAppSide();
    ASSERT_TRUE(app);
    app.ServiceClosed([&](auto&&...) { closedSeen = true; });

    ValueSet noReply;
    noReply.Insert(u"kind", box_value(u"complete-without-reply"));
    EXPECT_EQ(app.SendMessageAsync(noReply).get().Status(), AppServiceResponseStatus::Failure);

    ValueSet never;
    never.Insert(u"kind", box_value(u"held"));
    auto pending = app.SendMessageAsync(never);
    // Waits until the handler holds the request; closing sooner would test a request that had not
    // arrived.
    ASSERT_TRUE(eventually([&] {
        std::scoped_lock lock(held);
        return !deferrals.empty();
    }));
    // The service goes away with the request still held.
    service.Close();
    EXPECT_EQ(pending.get().Status(), AppServiceResponseStatus::Failure);
    // The two notices come on other threads in no fixed order, so both are polled for. Exactly one
    // cancel is expected.
    EXPECT_TRUE(eventually([&] { return closedSeen.load() && canceled_ == 1; }));
    // A send on a connection already closed must also answer instead of waiting.
    EXPECT_EQ(app.SendMessageAsync(never).get().Status(), AppServiceResponseStatus::Failure);
}

TEST_F(AppServiceConnectionTest, MalformedFramesCloseOnlyThatConnection) {
    startEndpoint();
    std::string path = tervalo::appservice::endpointSocketPath(to_string(kFamily));
    // Connects without the client class, so the test controls each byte. The returned descriptor
    // closes at the end of the block that holds it.
    auto rawConnect = [&] {
        tervalo::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    // Garbage instead of a handshake: refused, nothing activated.
    {
        auto fd = rawConnect();
        // The first four bytes read as a length of 4294967295, far over the frame limit.
        std::vector<std::uint8_t> junk{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
        ASSERT_TRUE(tervalo::appservice::sendAll(fd.get(), junk));
        char byte;
        // 0 means the peer closed and -1 that it reset the connection, which can happen when
        // unread bytes are left. Either counts as refused.
        EXPECT_LE(::recv(fd.get(), &byte, 1, 0), 0);
    }
    // A good handshake, then an oversized frame: the connection closes and its task is cancelled.
    {
        auto fd = rawConnect();
        ASSERT_TRUE(tervalo::appservice::sendAll(
            fd.get(),
            tervalo::appservice::encodeFrame(tervalo::appservice::HelloFrame{1, kFamily, kService})));
        auto reply = tervalo::appservice::readHandshakeFrame(fd.get(), tervalo::IoClock::now() +
                                                                           std::chrono::seconds(10));
        ASSERT_TRUE(reply.has_value());
        // 0 is the Success status of an open.
        EXPECT_EQ(std::get<tervalo::appservice::HelloReplyFrame>(*reply).status, 0);
        ASSERT_TRUE(waitForAppSide());
        // Little-endian, this announces 2130706432 bytes against a limit of 16777216. No payload
        // follows, so the prefix alone has to close the connection.
        std::vector<std::uint8_t> oversized{0x00, 0x00, 0x00, 0x7F};
        ASSERT_TRUE(tervalo::appservice::sendAll(fd.get(), oversized));
        EXPECT_TRUE(eventually([&] { return canceled_ == 1; }));
    }
    // The endpoint still serves.
    {
        std::scoped_lock lock(mutex_);
        // Drops the app's end of the broken connection, so a later wait can't return it by
        // mistake.
        appSide_ = nullptr;
    }
    auto service = client();
    // A normal open through the same endpoint shows that neither bad connection stopped it.
    EXPECT_EQ(service.OpenAsync().get(), AppServiceConnectionStatus::Success);
}

} // namespace
