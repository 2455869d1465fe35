// The application object.
#include "tervalo/App.h"

#include "NotificationCenterService/NotificationCenter.h"
#include "tervalo/AutolinkedNativeModules.h"
#include "tervalo/MainPage.h"
#include "tervalo/ReactPackageProvider.h"
#include "xaml/CoreWindow.h"
#include "xaml/Dwm.h"
#include "xaml/UIElements.h"

#include <filesystem>

namespace tervalo::app {

using namespace winrt;
namespace {

using namespace Windows::ApplicationModel;
using Microsoft::ReactNative::ReactPropertyBagHelper;

// Sets up the React Native host and answers the ways the app is activated. The bundle path is a
// file-level string that the constructor reads once, to choose the bundle root and name. Launch
// and foreground activation navigate the window's frame to the main page. A background activation
// with App Service details instead takes a deferral, stores the connection in the instance's
// properties and posts a notification. The deferral is shared with the cancel handler under a
// mutex.
std::string bundlePath;

} // namespace

void App::BundlePath(std::string path) {
    bundlePath = std::move(path);
}

App::App() {
    JavaScriptBundleFile(u"index.windows");
    if (!bundlePath.empty()) {
        // Made absolute first so that a bare file name has a parent: with the working directory
        // /work, "app.js" gives the root "/work" and the bundle "app.js". A folder becomes the
        // root itself and keeps the name index.windows.
        std::filesystem::path path = std::filesystem::absolute(bundlePath);
        if (std::filesystem::is_directory(path)) {
            InstanceSettings().BundleRootPath(to_hstring(path.string()));
        } else {
            InstanceSettings().BundleRootPath(to_hstring(path.parent_path().string()));
            JavaScriptBundleFile(to_hstring(path.filename().string()));
        }
    }

    InstanceSettings().UseWebDebugger(false);
    InstanceSettings().UseFastRefresh(false);
    InstanceSettings().UseDeveloperSupport(false);

    Microsoft::ReactNative::RegisterAutolinkedNativeModulePackages(PackageProviders());
    PackageProviders().push_back(std::make_shared<ReactPackageProvider>());

    InitializeComponent();

    // Rounded corners are only asked for; whatever the window manager answers, the start goes on.
    if (auto coreWindow = Windows::UI::Core::CoreWindow::GetForCurrentThread()) {
        HWND hwnd = Windows::UI::Core::ICoreWindowInterop(coreWindow).WindowHandle();
        std::int32_t preference = DWMWCP_ROUND;
        [[maybe_unused]] hresult result =
            DwmSetWindowAttribute(hwnd, DWMWA_WINDOW_CORNER_PREFERENCE, &preference, sizeof preference);
    }
}

void App::InitializeComponent() {
    if (!_contentLoaded) {
        _contentLoaded = true;
    }
}

void App::OnLaunched(const Activation::LaunchActivatedEventArgs& args) {
    ReactApplication::OnLaunched(args);
    auto frame = Windows::UI::Xaml::Window::Current()->Content().as<Windows::UI::Xaml::Controls::Frame>();
    frame->Navigate(Windows::UI::Xaml::xaml_typename<MainPage>("MainPage"), box_value(args.Arguments()));
}

void App::OnActivated(const Activation::IActivatedEventArgs& args) {
    auto window = Windows::UI::Xaml::Window::Current();
    // Taken before the base call, which may fill the window: content that was already there means
    // a page is showing, and it must not be navigated away from. With no window at all nothing is
    // navigated.
    auto preActivationContent = window ? window->Content() : nullptr;
    ReactApplication::OnActivated(args);
    if (!preActivationContent && window) {
        auto frame = window->Content().as<Windows::UI::Xaml::Controls::Frame>();
        frame->Navigate(Windows::UI::Xaml::xaml_typename<MainPage>("MainPage"), nullptr);
    }
}

void App::OnBackgroundActivated(const Activation::BackgroundActivatedEventArgs& args) {
    ReactApplication::OnBackgroundActivated(args);
    auto taskInstance = args.TaskInstance();
    auto details = taskInstance.TriggerDetails().try_as<AppService::AppServiceTriggerDetails>();
    // Background triggers that carry no App Service details end here, with no deferral taken.
    if (!details) {
        return;
    }
    {
        std::scoped_lock lock(deferralMutex_);
        // The deferral keeps the background task alive after this method returns; OnTaskCanceled
        // completes it.
        appServiceDeferral = taskInstance.GetDeferral();
    }
    // The app outlives the endpoint that raises Canceled.
    taskInstance.Canceled(
        [this](const Background::IBackgroundTaskInstance& sender,
               Background::BackgroundTaskCancellationReason reason) { OnTaskCanceled(sender, reason); });
    auto name = ReactPropertyBagHelper::GetName(ReactPropertyBagHelper::GetNamespace("RegistryChannel"),
                                                "AppServiceConnection");
    InstanceSettings().Properties().Set(
        name, Windows::Foundation::IInspectable::from(
                  std::make_shared<AppService::AppServiceConnection>(details->AppServiceConnection())));
    // Posted after the property is set, so that a listener reacting to it finds the connection
    // already there.
    [[maybe_unused]] bool posted =
        NotificationCenterService::NotificationCenter::Instance()->PostNotification(
            NotificationCenterService::NotificationKind::AppServiceLoaded, nullptr);
}

void App::OnTaskCanceled(const Background::IBackgroundTaskInstance&,
                         Background::BackgroundTaskCancellationReason) {
    std::scoped_lock lock(deferralMutex_);
    appServiceDeferral.Complete();
}

} // namespace tervalo::app
