// The app's core application: its one view (the main view, with its core window and title bar) and Exit,
// which ends the UI loop so the app shuts down in order.
#pragma once

#include "xaml/CoreWindow.h"

#include <memory>

namespace winrt::Windows::ApplicationModel::Core {

class CoreApplicationViewTitleBar {
public:
    bool ExtendViewIntoTitleBar() const { return *extend_; }
    void ExtendViewIntoTitleBar(bool value) const { *extend_ = value; }

private:
    std::shared_ptr<bool> extend_ = std::make_shared<bool>(false);
};

class CoreApplicationView {
public:
    CoreApplicationView(std::nullptr_t) {}
    CoreApplicationView(UI::Core::CoreWindow window, CoreApplicationViewTitleBar titleBar)
        : window_(std::move(window)), titleBar_(std::move(titleBar)) {}
    explicit operator bool() const noexcept { return static_cast<bool>(window_); }

    UI::Core::CoreWindow CoreWindow() const { return window_; }
    UI::Core::CoreDispatcher Dispatcher() const { return window_.Dispatcher(); }
    CoreApplicationViewTitleBar TitleBar() const { return titleBar_; }

private:
    UI::Core::CoreWindow window_{nullptr};
    CoreApplicationViewTitleBar titleBar_;
};

class CoreApplication {
public:
    // The main view; null before the app's view exists. Safe from any thread.
    static CoreApplicationView MainView();
    // The view of the calling thread (the UI thread's is the main view); null elsewhere.
    static CoreApplicationView GetCurrentView();
    // Ends the UI loop from any thread; the app then shuts down and its process exits with status 0.
    static void Exit();

    // The desktop side: the main view the UI thread runs (null clears it).
    static void SetMainView(CoreApplicationView view);
};

} // namespace winrt::Windows::ApplicationModel::Core
