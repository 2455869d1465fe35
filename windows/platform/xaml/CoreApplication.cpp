// The core application's main view and Exit.
#include "xaml/CoreApplication.h"

#include <mutex>

namespace winrt::Windows::ApplicationModel::Core {
namespace {

// Keeps the app's one view behind a mutex and hands it out by value, so callers use the view
// without holding the lock. Exit stops that view's dispatcher, and without a view it does nothing.
std::mutex viewMutex;
CoreApplicationView mainView{nullptr};

} // namespace

CoreApplicationView CoreApplication::MainView() {
    std::scoped_lock lock(viewMutex);
    return mainView;
}

CoreApplicationView CoreApplication::GetCurrentView() {
    CoreApplicationView view = MainView();
    // Windows compare by shared state, so a thread without a window gets null.
    if (view && view.CoreWindow() == UI::Core::CoreWindow::GetForCurrentThread()) {
        return view;
    }
    return nullptr;
}

void CoreApplication::Exit() {
    CoreApplicationView view = MainView();
    if (view) {
        view.Dispatcher().StopProcessing();
    }
}

void CoreApplication::SetMainView(CoreApplicationView view) {
    std::scoped_lock lock(viewMutex);
    mainView = std::move(view);
}

} // namespace winrt::Windows::ApplicationModel::Core
