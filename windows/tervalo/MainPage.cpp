// The main page.
#include "tervalo/MainPage.h"

#include "NotificationCenterService/NotificationCenter.h"
#include "reactnative/JSValue.h"
#include "tervalo/App.h"
#include "xaml/ApplicationView.h"
#include "xaml/CoreApplication.h"
#include "xaml/XamlMarkup.h"

namespace tervalo::app {

using namespace winrt;
namespace {

using namespace Windows::UI;
using NotificationCenterService::NotificationCenter;
using NotificationCenterService::NotificationKind;

// Builds the page, ties the script's root view to the app's host and switches between a normal and
// an enlarged layout as the window is resized. The constructor loads the markup first, since its
// later steps use the elements that Connect stores. The handlers it registers lead to OnLoaded,
// which sets the preferred sizes, and to Windows_SizeChanged, which resizes the panel and title
// bar and posts a notification.
constexpr Color kButtonForeground{0x00, 0x9F, 0x9F, 0x9F};

} // namespace

MainPage::MainPage() {
    InitializeComponent();

    auto* app = dynamic_cast<App*>(Xaml::Application::Current());
    // The host is handed over only when the current application is an App and the markup supplied
    // the root view; otherwise the page is built without it.
    if (app != nullptr && reactRootView) {
        reactRootView->ReactNativeHost(app->Host());
    }

    auto titleBar = ViewManagement::ApplicationView::GetForCurrentView().TitleBar();
    titleBar.ButtonBackgroundColor(Colors::Transparent());
    titleBar.ButtonForegroundColor(kButtonForeground);
    titleBar.ButtonInactiveBackgroundColor(Colors::Transparent());
    // Color's fields run alpha, red, green, blue: this is white at 10 of 255, about 4 percent, and
    // the pressed shade below is 21 of 255, about 8 percent.
    titleBar.ButtonHoverBackgroundColor(Color{0x0A, 0xFF, 0xFF, 0xFF});
    titleBar.ButtonHoverForegroundColor(kButtonForeground);
    titleBar.ButtonPressedBackgroundColor(Color{0x15, 0xFF, 0xFF, 0xFF});
    titleBar.ButtonPressedForegroundColor(kButtonForeground);

    Windows::ApplicationModel::Core::CoreApplication::GetCurrentView().TitleBar().ExtendViewIntoTitleBar(
        true);
    Xaml::Window::Current()->SetTitleBar(AppTitleBar);

    // The handlers hold only a weak pointer, so the flag dies with the page and a late event does
    // nothing. A shared copy in a lambda would keep the flag alive and defeat the check.
    std::weak_ptr<bool> alive = alive_;
    Loaded([this, alive](const Windows::Foundation::IInspectable& sender, const Xaml::RoutedEventArgs& args) {
        if (alive.lock()) {
            OnLoaded(sender, args);
        }
    });
    Core::CoreWindow::GetForCurrentThread().SizeChanged(
        [this, alive](const Core::CoreWindow& sender, const Core::WindowSizeChangedEventArgs& args) {
            if (alive.lock()) {
                Windows_SizeChanged(sender, args);
            }
        });
}

void MainPage::InitializeComponent() {
    if (_contentLoaded) {
        return;
    }
    // Set before loading, so that a nested or repeated call returns at once.
    _contentLoaded = true;
    Xaml::LoadComponent(*this, "ms-appx:///MainPage.xaml");
}

void MainPage::Connect(std::int32_t connectionId, const Windows::Foundation::IInspectable& target) {
    switch (connectionId) {
    case 2:
        rootRelativePanel = target.as<Xaml::Controls::RelativePanel>();
        break;
    case 3:
        reactRootView = target.as<Microsoft::ReactNative::ReactRootView>();
        break;
    case 4:
        AppTitleBar = target.as<Xaml::Shapes::Rectangle>();
        break;
    // Other ids store nothing, but the content still counts as loaded.
    default:
        break;
    }
    _contentLoaded = true;
}

Windows::Foundation::IInspectable MainPage::GetBindingConnector(std::int32_t,
                                                                const Windows::Foundation::IInspectable&) {
    return nullptr;
}

void MainPage::OnLoaded(const Windows::Foundation::IInspectable&, const Xaml::RoutedEventArgs&) {
    [[maybe_unused]] bool disabled = ViewManagement::ApplicationViewScaling::TrySetDisableLayoutScaling(true);
    ViewManagement::ApplicationView::PreferredLaunchViewSize(
        {static_cast<float>(DefaultWindowWidth), static_cast<float>(DefaultWindowHeight)});
    ViewManagement::ApplicationView::PreferredLaunchWindowingMode(
        ViewManagement::ApplicationViewWindowingMode::PreferredLaunchViewSize);
    ViewManagement::ApplicationView::GetForCurrentView().SetPreferredMinSize(
        {static_cast<float>(DefaultWindowWidth), static_cast<float>(DefaultWindowHeight)});
}

void MainPage::Windows_SizeChanged(const Core::CoreWindow&, const Core::WindowSizeChangedEventArgs&) {
    auto bounds = ViewManagement::ApplicationView::GetForCurrentView().VisibleBounds();
    double w = bounds.Width;
    double h = bounds.Height;
    // Only the width decides, with 5 units of slack: 904 still counts as the normal layout, 905
    // switches.
    if (w - DefaultWindowWidth >= 5) {
        // Further events past the threshold stop here, so the notification marks a crossing and
        // not every resize.
        if (isFullScreenMode) {
            return;
        }
        isFullScreenMode = true;
        rootRelativePanel->Width(w);
        rootRelativePanel->Height(h);
        // A width of 1920 gives a title bar of 1610.
        AppTitleBar->Width(w - 310);
        auto payload = box_value(Microsoft::ReactNative::JSValueObject{{"width", w}, {"height", h}});
        [[maybe_unused]] bool posted =
            NotificationCenter::Instance()->PostNotification(NotificationKind::EnterFullScreen, payload);
        return;
    }
    // Resizes within the normal layout change and post nothing; the defaults are restored only on
    // the way back.
    if (!isFullScreenMode) {
        return;
    }
    isFullScreenMode = false;
    rootRelativePanel->Width(DefaultWindowWidth);
    rootRelativePanel->Height(DefaultWindowHeight);
    AppTitleBar->Width(CustomAppTitleBarDefaultWidth);
    [[maybe_unused]] bool posted =
        NotificationCenter::Instance()->PostNotification(NotificationKind::ExistFullScreen, nullptr);
}

} // namespace tervalo::app
