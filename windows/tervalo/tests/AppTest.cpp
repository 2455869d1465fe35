// The application object in process: its settings and package list, the App Service endpoint's
// activations and cancellations, and the application-service module against a service played by the test.
// This program runs from the package folder as an application of the package.
#include "tervalo/App.h"
#include "tervalo/ReactPackageProvider.h"

#include "NotificationCenterService/NotificationCenter.h"
#include "RNOrvelApplicationService/OrvelApplicationServiceModule.h"
#include "appservice/AppServiceEndpoint.h"
#include "package/Package.h"
#include "reactnative/ReactInstance.h"
#include "xaml/Dwm.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace winrt;
using namespace winrt::Windows::ApplicationModel;
using namespace winrt::Windows::ApplicationModel::AppService;
using winrt::Microsoft::ReactNative::CallOutcome;
using winrt::Microsoft::ReactNative::JSValue;
using winrt::Microsoft::ReactNative::JSValueArray;
using winrt::Microsoft::ReactNative::ReactInstance;
using winrt::Microsoft::ReactNative::ReactPropertyBagHelper;
using namespace std::chrono_literals;

// Drives the application object inside the test process, with the test playing the service at the
// other end of the connection. FakeService opens a connection; the endpoint's callback records the
// task and hands the activation to the app, which stores the connection in the property bag and
// posts a notification that LoadedObserver counts. connect() waits for that count, so a test goes
// on once the app has taken the connection. Module calls then travel through a ReactInstance made
// from the app's settings to the fake service and back. The user name test stands apart and needs
// no app.
class LoadedObserver : public NotificationCenterService::NotificationCenterProtocol {
public:
    bool ApplicationEnterFullScreenModeCallBack(const Windows::Foundation::IInspectable&) override {
        return true;
    }
    bool ApplicationExistFullScreenModeCallBack(const Windows::Foundation::IInspectable&) override {
        return true;
    }
    // Counts under the lock and then wakes waitFor, as the notification may come on another thread
    // than the test's.
    bool ApplicationAppServiceLoadedCallBack(const Windows::Foundation::IInspectable&) override {
        std::scoped_lock lock(mutex);
        ++count;
        changed.notify_all();
        return true;
    }
    // The count runs over the whole test, so callers pass a total and not an increase. A count
    // already reached returns at once; otherwise false comes back after ten seconds.
    bool waitFor(int wanted) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return count >= wanted; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

// The service's side of one connection, answering each request with what answer() makes of it.
struct FakeService {
    using Answer =
        std::function<void(const ValueSet& request, const AppServiceRequestReceivedEventArgs& args)>;
    // The request handler is registered before the connection opens, so that a request arriving at
    // once finds it. The service name has to equal the one SetUp gives the endpoint, and the
    // family name is that of the running package.
    explicit FakeService(Answer answer) {
        connection.AppServiceName(u"TervaloService");
        connection.PackageFamilyName(Package::Current().Id().FamilyName());
        connection.RequestReceived(
            [answer](const AppServiceConnection&, const AppServiceRequestReceivedEventArgs& args) {
                // The answer was captured by copy because the handler lives longer than the
                // constructor's parameter.
                answer(args.Request().Message(), args);
            });
        status = connection.OpenAsync().get();
    }
    AppServiceConnection connection;
    AppServiceConnectionStatus status = AppServiceConnectionStatus::Unknown;
};

// Takes the deferral before sending and completes it once the response is out. Completing it
// earlier would end the request while the answer is still on its way.
void reply(const AppServiceRequestReceivedEventArgs& args, ValueSet message) {
    auto deferral = args.GetDeferral();
    args.Request().SendResponseAsync(message).get();
    deferral.Complete();
}

// Builds the reply the module expects: a boolean under "success". Without that key the module
// rejects the call.
ValueSet success(bool value) {
    ValueSet message;
    message.Insert(u"success", box_value(value));
    return message;
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/apptest-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "runtime");
        fs::permissions(dir_ / "runtime", fs::perms::owner_all);
        ::setenv("TERVALO_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
        ::setenv("TERVALO_APPDATA_ROOT", (dir_ / "appdata").c_str(), 1);
        // The app and the endpoint are made after the environment is set, so that they start with
        // this test's folders.
        app_ = std::make_shared<tervalo::app::App>();
        // The observer is registered before the endpoint starts; otherwise the first notification
        // could be missed and connect() would wait in vain.
        [[maybe_unused]] bool added =
            NotificationCenterService::NotificationCenter::Instance()->RegistObserver(
                NotificationCenterService::NotificationKind::AppServiceLoaded, observer_);
        auto package = Package::Current();
        endpoint_ = std::make_unique<tervalo::appservice::AppServiceEndpoint>(
            package.Id().FamilyName(), std::vector<hstring>{u"TervaloService"},
            [this](const Activation::BackgroundActivatedEventArgs& args) {
                {
                    // The task is recorded before the app sees the activation, so task(n) exists
                    // by the time connect() has seen the notification. The lock ends before the
                    // app is called and is not held while the app's code runs.
                    std::scoped_lock lock(mutex_);
                    tasks_.push_back(args.TaskInstance());
                }
                app_->DeliverBackgroundActivated(args);
            });
        endpoint_->Start();
    }
    void TearDown() override {
        // The order matters: the instance made from the app's settings is unloaded first, then the
        // endpoint goes, because its callback uses app_, then the app, and the folder last.
        if (instance_) {
            instance_->Unload();
        }
        endpoint_.reset();
        app_.reset();
        fs::remove_all(dir_);
    }

    // Reads the connection that modules would find in the property bag. An empty entry, or one of
    // another kind, gives a null connection, which tests as false.
    AppServiceConnection stored() {
        auto name = ReactPropertyBagHelper::GetName(ReactPropertyBagHelper::GetNamespace("RegistryChannel"),
                                                    "AppServiceConnection");
        auto value = app_->InstanceSettings().Properties().Get(name).try_as<AppServiceConnection>();
        return value ? *value : AppServiceConnection(nullptr);
    }
    Background::IBackgroundTaskInstance task(size_t index) {
        std::scoped_lock lock(mutex_);
        // The index follows the order of activations, so task(0) belongs to the first connect().
        // An index not reached yet throws.
        return tasks_.at(index);
    }
    std::unique_ptr<FakeService> connect(FakeService::Answer answer = {}) {
        // The total is read before the service connects, because the notification may arrive
        // before the constructor returns.
        int before = observer_->count;
        auto service = std::make_unique<FakeService>(
            answer ? answer : [](const ValueSet&, const auto& args) { reply(args, success(true)); });
        // These are non-fatal checks, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(service->status, AppServiceConnectionStatus::Success);
        EXPECT_TRUE(observer_->waitFor(before + 1));
        return service;
    }
    winrt::Microsoft::ReactNative::MethodCallResult call(const char* method, JSValueArray arguments) {
        // The instance is made at the first call and then kept, so module state carries over from
        // call to call within a test. A test can thus connect a service before the module exists.
        if (!instance_) {
            instance_ = ReactInstance::Create(app_->InstanceSettings());
        }
        auto result =
            instance_->CallMethod("OrvelApplicationService", method, std::move(arguments)).Wait(20s);
        EXPECT_TRUE(result) << method;
        // On time-out the caller gets a default result, after the check above has already failed
        // the test.
        return result ? *result : winrt::Microsoft::ReactNative::MethodCallResult{};
    }

    fs::path dir_;
    std::shared_ptr<tervalo::app::App> app_;
    std::shared_ptr<LoadedObserver> observer_ = std::make_shared<LoadedObserver>();
    std::unique_ptr<tervalo::appservice::AppServiceEndpoint> endpoint_;
    std::shared_ptr<ReactInstance> instance_;
    // Guards tasks_, which the endpoint's callback fills while the test reads it.
    std::mutex mutex_;
    std::vector<Background::IBackgroundTaskInstance> tasks_;
};

TEST_F(AppTest, ConstructionSetsTheInstanceUpWithFifteenProvidersOwnLast) {
    auto settings = app_->InstanceSettings();
    EXPECT_EQ(settings.JavaScriptBundleFile(), hstring(u"index.windows"));
    EXPECT_FALSE(settings.UseWebDebugger());
    EXPECT_FALSE(settings.UseFastRefresh());
    EXPECT_FALSE(settings.UseDeveloperSupport());
    ASSERT_EQ(app_->PackageProviders().size(), 15u);
    EXPECT_TRUE(
        std::dynamic_pointer_cast<tervalo::app::ReactPackageProvider>(app_->PackageProviders().back()));
    // This thread has no core window: no corner request, and construction still completed.
    EXPECT_TRUE(DwmRecordedCalls().empty());
    // The app's own provider registers no module, only its enumerations.
    winrt::Microsoft::ReactNative::IReactPackageBuilder builder;
    app_->PackageProviders().back()->CreatePackage(builder);
    EXPECT_TRUE(builder.Modules().empty());
    // These are the numbers the process test finds in the window's recorded attribute: value 2 for
    // attribute 33.
    EXPECT_EQ(winrt::Microsoft::ReactNative::ToJSValue(DWMWCP_ROUND).AsInt64(), 2);
    EXPECT_EQ(winrt::Microsoft::ReactNative::ToJSValue(DWMWA_WINDOW_CORNER_PREFERENCE).AsInt64(), 33);
}

TEST_F(AppTest, EachActivationReplacesTheConnectionAndDeferralAndNotifies) {
    auto first = connect();
    AppServiceConnection firstStored = stored();
    ASSERT_TRUE(firstStored);
    auto second = connect();
    EXPECT_EQ(observer_->count, 2);
    // Compares connection identity: the bag has to hold the second connection and no longer the
    // first.
    EXPECT_FALSE(stored() == firstStored);
    // A replaced deferral is not completed by the replacement, so both tasks still have one open.
    EXPECT_EQ(task(0).openDeferrals(), 1);
    EXPECT_EQ(task(1).openDeferrals(), 1);

    // Overlapping tasks: cancelling the first completes the deferral held, the second one.
    first->connection.Close();
    // The cancellation arrives asynchronously after Close, so the test polls for up to 500 x 10 ms
    // = 5 seconds and stops as soon as the deferral is completed.
    for (int i = 0; i < 500 && task(1).openDeferrals() != 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(task(1).openDeferrals(), 0);
    EXPECT_EQ(task(0).openDeferrals(), 1);
    // The closed connection's successor stays in the bag; nothing is posted for a cancellation.
    EXPECT_FALSE(stored() == firstStored);
    EXPECT_EQ(observer_->count, 2);

    // A new activation after the cancellation stays pending until the next one.
    auto third = connect();
    EXPECT_EQ(task(2).openDeferrals(), 1);
    EXPECT_EQ(observer_->count, 3);
}

TEST_F(AppTest, OtherBackgroundActivationsChangeNothing) {
    auto service = connect();
    AppServiceConnection before = stored();
    // The trigger details are a boxed integer and not those of an App Service connection, so the
    // app takes no deferral and leaves connection and count as they were.
    Background::IBackgroundTaskInstance other(box_value(std::int32_t{7}));
    app_->DeliverBackgroundActivated(Activation::BackgroundActivatedEventArgs(other));
    EXPECT_EQ(other.openDeferrals(), 0);
    EXPECT_TRUE(stored() == before);
    EXPECT_EQ(observer_->count, 1);
}

TEST_F(AppTest, ModuleTakesTheBadReplyOutcomesAndSurvivesBodyErrors) {
    // The service completes requests for a missing file without answering, and answers "broken" without
    // "success".
    auto service = connect([](const ValueSet& request, const AppServiceRequestReceivedEventArgs& args) {
        // A missing key and a value of another kind both give an empty result, so one handler can
        // serve methods that send "filePath" and methods that send "url".
        auto path = request.TryLookup(u"filePath").try_as<hstring>();
        auto url = request.TryLookup(u"url").try_as<hstring>();
        if ((path && *path == hstring(u"broken")) || (url && *url == hstring(u"broken"))) {
            reply(args, ValueSet());
            return;
        }
        // Ends the request with no response, which the module has to treat as a failed call.
        args.GetDeferral().Complete();
    });
    struct Case {
        const char* method;
        const char* argument;
        const char* code;
        std::string message;
    };
    // An unanswered request is rejected with the method's own code and a message built around the
    // argument. A reply without "success" is rejected with "-1" and one common message, even for
    // showFileInFinder, whose own code is ShowFileInFinderFailed. The texts are compared to the
    // letter.
    const Case cases[] = {
        {"showFileInFinder", "/v/a b.mp4", "ShowFileInFinderFailed", "show file: /v/a b.mp4in Finder falied"},
        {"previewFile", "/v/a.mp4", "PreviewFileFailed", "preview file: /v/a.mp4in Finder falied"},
        {"relaunchNewVersion", "/v/new.exe", "ReLaunchFailed", "relaunchNewVersion file: /v/new.exe failed"},
        {"getCompatibleUpgradeJSONFileVideoPathList", "/v/u.json", "-1",
         "getCompatibleUpgradeJSONFileVideoPathList file: /v/u.json failed"},
        {"openURL", "https://x.invalid/", "-1", "openURL urlStr: https://x.invalid/ failed"},
        {"openURL", "broken", "-1", "the reply's \"success\" is missing or of another kind"},
        {"showFileInFinder", "broken", "-1", "the reply's \"success\" is missing or of another kind"},
    };
    for (const auto& c : cases) {
        // The rows share one instance and one connection, so each row after the first also shows
        // that the module still works after a rejection.
        auto result = call(c.method, JSValueArray{JSValue(std::string(c.argument))});
        ASSERT_EQ(result.Outcome, CallOutcome::Rejected) << c.method << " " << c.argument;
        EXPECT_EQ(result.Error.Code, c.code) << c.method;
        EXPECT_EQ(result.Error.Message, c.message) << c.method;
    }
}

TEST_F(AppTest, ModuleKeepsItsFirstConnectionAndMatchesRepliesInFlight) {
    // The counters are atomic because the handlers may run on other threads, and they are declared
    // before the services so that they outlive the handlers that refer to them.
    std::atomic<int> firstServed{0};
    std::atomic<int> secondServed{0};
    auto first = connect([&](const ValueSet& request, const AppServiceRequestReceivedEventArgs& args) {
        ++firstServed;
        auto url = request.TryLookup(u"url").try_as<hstring>();
        // The slow request is answered after the quick one.
        if (url && *url == hstring(u"slow")) {
            // The delay keeps the slow request open while the quick one, sent after it, is
            // answered.
            std::this_thread::sleep_for(300ms);
        }
        // Slow answers true and quick answers false, so replies handed to the wrong call would
        // show in the values.
        reply(args, success(url && *url == hstring(u"slow")));
    });
    // This call, made while the first service is the sole one, lets the module pick up its
    // connection before a second arrives.
    ASSERT_EQ(call("openURL", JSValueArray{JSValue(std::string("quick"))}).Value, JSValue(false));
    auto second = connect([&](const ValueSet&, const AppServiceRequestReceivedEventArgs& args) {
        ++secondServed;
        reply(args, success(true));
    });
    auto slow = instance_->CallMethod("OrvelApplicationService", "openURL",
                                      JSValueArray{JSValue(std::string("slow"))});
    auto quick = instance_->CallMethod("OrvelApplicationService", "openURL",
                                       JSValueArray{JSValue(std::string("quick"))});
    auto quickResult = quick.Wait(20s);
    ASSERT_TRUE(quickResult);
    // Shows that the replies really came in reverse order; without it the matching below would
    // prove little.
    EXPECT_FALSE(slow.IsSettled());
    EXPECT_EQ(quickResult->Value, JSValue(false));
    auto slowResult = slow.Wait(20s);
    ASSERT_TRUE(slowResult);
    EXPECT_EQ(slowResult->Value, JSValue(true));
    // The three requests are the quick one before the second connection, then slow and quick. The
    // second service gets none, although its connection is now the one in the bag.
    EXPECT_EQ(firstServed, 3);
    EXPECT_EQ(secondServed, 0);
}

TEST(CurrentUserNameTest, TakesTheProfileFolderOrTheHomeFolderAtAnyDepth) {
    using winrt::RNOrvelApplicationService::OrvelApplicationServiceModule;
    struct Case {
        const char* localFolder;
        const char* home;
        std::optional<std::string> expected;
    };
    // A Windows path gives the folder after Users, whatever the home folder is. Otherwise the
    // local folder has to lie below the home folder, whose last part is the name: /srv/users/bo
    // gives "bo", and a trailing slash does not matter. The match is by whole parts, so
    // /home/anabel is not below /home/ana. A path with "..", or a home of "/", which has no last
    // part, gives no name.
    const Case cases[] = {
        {"C:\\Users\\ana\\AppData\\Local\\Packages\\Tervalo_q\\LocalState", "/home/x", "ana"},
        {"/root/.local/share/Packages/Tervalo_q/LocalState", "/root", "root"},
        {"/home/ana/.local/share/Packages/Tervalo_q/LocalState", "/home/ana/", "ana"},
        {"/srv/users/bo/.local/share/Packages/Tervalo_q/LocalState", "/srv/users/bo", "bo"},
        {"/var/lib/tervalo/Packages/Tervalo_q/LocalState", "/home/ana", std::nullopt},
        {"/home/anabel/.local/share/Packages/Tervalo_q/LocalState", "/home/ana", std::nullopt},
        {"/home/ana/../bo/LocalState", "/home/ana", std::nullopt},
        {"C:\\LocalState", "", std::nullopt},
        {"/x/LocalState", "/", std::nullopt},
    };
    for (const auto& c : cases) {
        // Both folders are passed in as arguments, so the rule can be checked without an app, an
        // instance or changes to the environment.
        EXPECT_EQ(OrvelApplicationServiceModule::CurrentUserName(c.localFolder, c.home), c.expected)
            << c.localFolder;
    }
}

} // namespace
