// The app's only page: the root view the script draws in, a custom title bar, the preferred window sizes,
// and the enlarged layout that it switches to and from as the window crosses 905 wide, telling the script.
#pragma once

#include "xaml/CoreWindow.h"
#include "xaml/ReactRootView.h"
#include "xaml/UIElements.h"

#include <memory>

namespace tervalo::app {

class MainPage : public winrt::Windows::UI::Xaml::Controls::Page {
public:
    static constexpr double DefaultWindowHeight = 600.0;
    static constexpr double DefaultWindowWidth = 900.0;
    static constexpr double CustomAppTitleBarDefaultWidth = 600.0;

    // Fails (hresult_error) when the markup can't be loaded.
    MainPage();

    void InitializeComponent();
    void Connect(std::int32_t connectionId, const winrt::Windows::Foundation::IInspectable& target) override;
    winrt::Windows::Foundation::IInspectable
    GetBindingConnector(std::int32_t connectionId,
                        const winrt::Windows::Foundation::IInspectable& target) override;

    void OnLoaded(const winrt::Windows::Foundation::IInspectable& sender,
                  const winrt::Windows::UI::Xaml::RoutedEventArgs& args);
    void Windows_SizeChanged(const winrt::Windows::UI::Core::CoreWindow& sender,
                             const winrt::Windows::UI::Core::WindowSizeChangedEventArgs& args);

private:
    bool isFullScreenMode = false;
    std::shared_ptr<winrt::Windows::UI::Xaml::Controls::RelativePanel> rootRelativePanel;
    std::shared_ptr<winrt::Microsoft::ReactNative::ReactRootView> reactRootView;
    std::shared_ptr<winrt::Windows::UI::Xaml::Shapes::Rectangle> AppTitleBar;
    bool _contentLoaded = false;
    // The core window outlives the page: its handler checks that the page is still there.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tervalo::app
