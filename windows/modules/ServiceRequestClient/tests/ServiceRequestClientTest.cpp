// The request pattern against a real connection pair: the envelope, the three outcomes, errors inside a
// body, and the two lookups of the shared connection.
#include "ServiceRequestClient/ServiceRequestClient.h"

#include "foundation/Inspectable.h"
#include "testing/ModuleTesting.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace tervalo::modules;
using namespace winrt::Windows::ApplicationModel::AppService;
using tervalo::modules::testing::Reply;
using tervalo::modules::testing::ScriptedService;
using winrt::hstring;
using winrt::Microsoft::ReactNative::IReactPropertyBag;
using winrt::Microsoft::ReactNative::ReactContext;
using winrt::Microsoft::ReactNative::ReactContextState;

// The app side is what the modules send on; the scripted service answers with whatever the test chose.
class ServiceRequestClientTest : public ::testing::Test {
protected:
    // Either replied is true and reply is filled, or onError ran and error holds the message.
    struct Outcome {
        bool replied = false;
        ServiceReply reply;
        std::string error;
    };
    // Turns the two callbacks into one blocking call. A throw from inspect takes the same path as
    // a throw in a module's own reply handler: it skips set_value here, and the error handler
    // fulfils the promise instead.
    Outcome send(const ValueSet& request, const ServiceReplyHandler& inspect = nullptr) {
        std::promise<Outcome> done;
        SendServiceRequest(
            service_.AppConnection(), request,
            [&](const ServiceReply& reply) {
                // Has to come before set_value. Once the promise is fulfilled, the error handler
                // could not set it again and the throw would go unseen.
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
        // The handlers refer to locals of this call, so it must not return before one of them has
        // delivered an outcome.
        return done.get_future().get();
    }

    // The last request the service received.
    ValueSet received() const {
        // Gives an empty set when nothing has arrived, so a test's checks fail on missing keys and
        // not on an invalid access.
        auto received = service_.Received();
        return received.empty() ? ValueSet() : received.back();
    }

    ScriptedService service_;
};

TEST_F(ServiceRequestClientTest, EnvelopeCarriesTypeThenMethodName) {
    service_.AnswerAlways(Reply({{u"success", winrt::box_value(true)}}));
    ValueSet request = MakeServiceRequest(RequestServiceType::NetworkServer, u"closeTCPServer");
    // A method's own arguments are added to the finished envelope: type, method name and port make
    // the three entries counted below.
    request.Insert(u"port", winrt::box_value(std::int32_t{8080}));
    Outcome outcome = send(request);
    ASSERT_TRUE(outcome.replied);
    EXPECT_TRUE(outcome.reply.good);
    EXPECT_TRUE(outcome.reply.success());
    ValueSet sent = received();
    ASSERT_EQ(sent.Entries().size(), 3u);
    // Compared with the plain number, not the enumerator, so that renumbering the enum, which
    // would change what is sent, fails here.
    EXPECT_EQ(winrt::unbox_value<std::int32_t>(sent.Lookup(u"REQUEST_SERVICE_TYPE")), 4);
    EXPECT_EQ(winrt::unbox_value<hstring>(sent.Lookup(u"METHOD_NAME")), hstring(u"closeTCPServer"));
    // Without a method name the key is absent altogether, not present with an empty text.
    EXPECT_FALSE(MakeServiceRequest(RequestServiceType::VideoInfo).HasKey(u"METHOD_NAME"));
}

// The two flags answer different questions: good says that a message came back, success() says
// what the service answered in it.
TEST_F(ServiceRequestClientTest, SuccessFalseIsAGoodReply) {
    service_.AnswerAlways(Reply({{u"success", winrt::box_value(false)}}));
    Outcome outcome = send(MakeServiceRequest(RequestServiceType::FileExists));
    ASSERT_TRUE(outcome.replied);
    EXPECT_TRUE(outcome.reply.good);
    EXPECT_FALSE(outcome.reply.success());
}

TEST_F(ServiceRequestClientTest, NoReplyMessageIsABadReply) {
    // The scripted service then sends no response and just completes its deferral, so the reply
    // carries no message.
    service_.AnswerAlways(std::nullopt); // the service completes without answering
    Outcome outcome = send(MakeServiceRequest(RequestServiceType::FileExists));
    ASSERT_TRUE(outcome.replied);
    EXPECT_FALSE(outcome.reply.good);
}

TEST_F(ServiceRequestClientTest, ClosedConnectionIsABadReply) {
    // Closed before the send, so the request has nobody to answer it. That counts as a bad reply
    // passed to onReply, not as an error passed to onError.
    service_.Close();
    Outcome outcome = send(MakeServiceRequest(RequestServiceType::FileExists));
    ASSERT_TRUE(outcome.replied);
    EXPECT_FALSE(outcome.reply.good);
}

TEST_F(ServiceRequestClientTest, MissingOrMistypedSuccessGoesToTheErrorPath) {
    service_.AnswerAlways(Reply({{u"success", winrt::box_value(std::int32_t{1})}})); // a number, not a flag
    // The flag is read inside the reply handler, as a module would do it, so the exception is
    // raised within the send's completion. The number 1 is not converted to true.
    Outcome outcome = send(MakeServiceRequest(RequestServiceType::FileExists),
                           [](const ServiceReply& r) { (void)r.success(); });
    EXPECT_FALSE(outcome.replied);
    EXPECT_NE(outcome.error.find("\"success\""), std::string::npos);
    EXPECT_EQ(BodyError(std::make_exception_ptr(std::runtime_error("x"))).Code, "-1");
}

// Covers the bag when it is empty, when it holds a value of another kind and when it holds a
// connection, then shows where the two lookups part: the per-call one follows the bag, the cached
// one keeps what it found.
TEST(SharedConnectionLookup, PerCallAndCachedLookups) {
    IReactPropertyBag bag;
    EXPECT_FALSE(FindSharedConnection(bag));
    bag.Set(SharedConnectionPropertyName(), winrt::box_value(hstring(u"not a connection")));
    EXPECT_FALSE(FindSharedConnection(bag));

    // A default-constructed connection is a real object, unlike one built from nullptr, and two of
    // them compare as different. That is enough for the lookups, which don't need it to be open.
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
    // Returns at the first check, because the cached connection has not closed; the bag's new
    // entry is not looked at.
    cache.CheckAndInitializeConnection(context);
    EXPECT_EQ(cache.get(), first); // kept once found
    EXPECT_EQ(FindSharedConnection(bag), second);
}

} // namespace

namespace {

// Follows one cache through the end of a service: the open connection is kept while another waits
// in the bag, and is replaced only after it has closed.
TEST_F(ServiceRequestClientTest, CachedConnectionMovesOnOnlyOnceItsServiceHasGone) {
    AppServiceConnection app = service_.AppConnection();
    IReactPropertyBag bag;
    bag.Set(SharedConnectionPropertyName(), winrt::box_value(app));
    ReactContext context(
        std::make_shared<ReactContextState>(bag, winrt::Microsoft::ReactNative::IReactDispatcher()));
    CachedConnection cache;
    cache.CheckAndInitializeConnection(context);
    ASSERT_EQ(cache.get(), app);

    AppServiceConnection next;
    // The successor is in the bag before the old service closes, so the first lookup after the
    // close already finds it.
    bag.Set(SharedConnectionPropertyName(), winrt::box_value(next));
    cache.CheckAndInitializeConnection(context);
    EXPECT_EQ(cache.get(), app) << "an open connection is kept";

    service_.Close(); // the service ends: the app's side closes
    // The close reaches the app's side asynchronously, so the lookup is repeated until the cache
    // moves on. Attempts made before the flag is set return early and still see the old
    // connection.
    EXPECT_TRUE(tervalo::testing::eventually(
        [&] {
            cache.CheckAndInitializeConnection(context);
            return cache.get() != app;
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(cache.get(), next) << "a closed connection gives way to the new service's";
}

} // namespace
