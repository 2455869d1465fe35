// The request pattern against a real connection pair: the envelope, the three outcomes, errors inside a
// body, and the two lookups of the shared connection.
#include "ServiceRequestClient/ServiceRequestClient.h"

#include "appservice/AppServiceEndpoint.h"
#include "foundation/Inspectable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

namespace {

using namespace tervalo::modules;
using namespace winrt::Windows::ApplicationModel::AppService;
using winrt::hstring;
using winrt::Microsoft::ReactNative::IReactPropertyBag;
using winrt::Microsoft::ReactNative::ReactContext;
using winrt::Microsoft::ReactNative::ReactContextState;
using winrt::Windows::ApplicationModel::Activation::BackgroundActivatedEventArgs;

const hstring kFamily = u"Tervalo.RequestClient_abc123";
const hstring kService = u"TervaloService";

// The app side is what the modules send on; the service side answers with whatever the test chose.
class ServiceRequestClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/srct-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtime_ = pattern;
        ::setenv("TERVALO_RUNTIME_DIR", runtime_.c_str(), 1);
        std::promise<AppServiceConnection> appSide;
        endpoint_ = std::make_unique<tervalo::appservice::AppServiceEndpoint>(
            kFamily, std::vector<hstring>{kService}, [&appSide](const BackgroundActivatedEventArgs& args) {
                auto instance = args.TaskInstance();
                instance.GetDeferral();
                appSide.set_value(
                    instance.TriggerDetails().as<AppServiceTriggerDetails>()->AppServiceConnection());
            });
        endpoint_->Start();
        service_.AppServiceName(kService);
        service_.PackageFamilyName(kFamily);
        service_.RequestReceived(
            [this](const AppServiceConnection&, const AppServiceRequestReceivedEventArgs& args) {
                auto deferral = args.GetDeferral();
                received_ = args.Request().Message();
                if (answer_) {
                    args.Request().SendResponseAsync(*answer_).get();
                }
                deferral.Complete();
            });
        ASSERT_EQ(service_.OpenAsync().get(), AppServiceConnectionStatus::Success);
        app_ = appSide.get_future().get();
    }
    void TearDown() override {
        service_.Close();
        endpoint_.reset();
        std::filesystem::remove_all(runtime_);
    }

    struct Outcome {
        bool replied = false;
        ServiceReply reply;
        std::string error;
    };
    Outcome send(const ValueSet& request, const ServiceReplyHandler& inspect = nullptr) {
        std::promise<Outcome> done;
        SendServiceRequest(
            app_, request,
            [&](const ServiceReply& reply) {
                if (inspect) {
                    inspect(reply);
                }
                done.set_value(Outcome{true, reply, {}});
            },
            [&](const std::exception_ptr& error) {
                Outcome failed;
                failed.error = BodyError(error).Message;
                done.set_value(std::move(failed));
            });
        return done.get_future().get();
    }

    std::string runtime_;
    std::unique_ptr<tervalo::appservice::AppServiceEndpoint> endpoint_;
    AppServiceConnection service_;
    AppServiceConnection app_{nullptr};
    std::optional<ValueSet> answer_;
    ValueSet received_;
};

TEST_F(ServiceRequestClientTest, EnvelopeCarriesTypeThenMethodName) {
    ValueSet reply;
    reply.Insert(u"success", winrt::box_value(true));
    answer_ = reply;
    ValueSet request = MakeServiceRequest(RequestServiceType::NetworkServer, u"closeTCPServer");
    request.Insert(u"port", winrt::box_value(std::int32_t{8080}));
    Outcome outcome = send(request);
    ASSERT_TRUE(outcome.replied);
    EXPECT_TRUE(outcome.reply.good);
    EXPECT_TRUE(outcome.reply.success());
    auto entries = received_.Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(winrt::unbox_value<std::int32_t>(received_.Lookup(u"REQUEST_SERVICE_TYPE")), 4);
    EXPECT_EQ(winrt::unbox_value<hstring>(received_.Lookup(u"METHOD_NAME")), hstring(u"closeTCPServer"));
    EXPECT_FALSE(MakeServiceRequest(RequestServiceType::VideoInfo).HasKey(u"METHOD_NAME"));
}

TEST_F(ServiceRequestClientTest, SuccessFalseIsAGoodReply) {
    ValueSet reply;
    reply.Insert(u"success", winrt::box_value(false));
    answer_ = reply;
    Outcome outcome = send(MakeServiceRequest(RequestServiceType::FileExists));
    ASSERT_TRUE(outcome.replied);
    EXPECT_TRUE(outcome.reply.good);
    EXPECT_FALSE(outcome.reply.success());
}

TEST_F(ServiceRequestClientTest, NoReplyMessageIsABadReply) {
    answer_.reset(); // the service completes without answering
    Outcome outcome = send(MakeServiceRequest(RequestServiceType::FileExists));
    ASSERT_TRUE(outcome.replied);
    EXPECT_FALSE(outcome.reply.good);
}

TEST_F(ServiceRequestClientTest, ClosedConnectionIsABadReply) {
    service_.Close();
    Outcome outcome = send(MakeServiceRequest(RequestServiceType::FileExists));
    ASSERT_TRUE(outcome.replied);
    EXPECT_FALSE(outcome.reply.good);
}

TEST_F(ServiceRequestClientTest, MissingOrMistypedSuccessGoesToTheErrorPath) {
    ValueSet reply;
    reply.Insert(u"success", winrt::box_value(std::int32_t{1})); // a number, not a flag
    answer_ = reply;
    Outcome outcome = send(MakeServiceRequest(RequestServiceType::FileExists),
                           [](const ServiceReply& r) { (void)r.success(); });
    EXPECT_FALSE(outcome.replied);
    EXPECT_NE(outcome.error.find("\"success\""), std::string::npos);
    EXPECT_EQ(BodyError(std::make_exception_ptr(std::runtime_error("x"))).Code, "-1");
}

TEST(SharedConnectionLookup, PerCallAndCachedLookups) {
    IReactPropertyBag bag;
    EXPECT_FALSE(FindSharedConnection(bag));
    bag.Set(SharedConnectionPropertyName(), winrt::box_value(hstring(u"not a connection")));
    EXPECT_FALSE(FindSharedConnection(bag));

    AppServiceConnection first;
    bag.Set(SharedConnectionPropertyName(), winrt::box_value(first));
    EXPECT_EQ(FindSharedConnection(bag), first);

    ReactContext context(
        std::make_shared<ReactContextState>(bag, winrt::Microsoft::ReactNative::IReactDispatcher()));
    CachedConnection cache;
    cache.CheckAndInitializeConnection(context);
    EXPECT_EQ(cache.get(), first);
    AppServiceConnection second;
    bag.Set(SharedConnectionPropertyName(), winrt::box_value(second));
    cache.CheckAndInitializeConnection(context);
    EXPECT_EQ(cache.get(), first); // kept once found
    EXPECT_EQ(FindSharedConnection(bag), second);
}

} // namespace

namespace {

TEST_F(ServiceRequestClientTest, CachedConnectionMovesOnOnlyOnceItsServiceHasGone) {
    IReactPropertyBag bag;
    bag.Set(SharedConnectionPropertyName(), winrt::box_value(app_));
    ReactContext context(
        std::make_shared<ReactContextState>(bag, winrt::Microsoft::ReactNative::IReactDispatcher()));
    CachedConnection cache;
    cache.CheckAndInitializeConnection(context);
    ASSERT_EQ(cache.get(), app_);

    AppServiceConnection next;
    bag.Set(SharedConnectionPropertyName(), winrt::box_value(next));
    cache.CheckAndInitializeConnection(context);
    EXPECT_EQ(cache.get(), app_) << "an open connection is kept";

    service_.Close(); // the service ends: the app's side closes
    for (int i = 0; i < 500 && cache.get() == app_; ++i) {
        cache.CheckAndInitializeConnection(context);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(cache.get(), next) << "a closed connection gives way to the new service's";
}

} // namespace
