// The React Native application's launch handling.
#include "xaml/ReactApplication.h"

#include "xaml/CoreApplication.h"
#include "xaml/UIElements.h"

#include <iostream>

namespace winrt::Microsoft::ReactNative {

// Ties the script's end to the app's end and puts a navigation frame in the window at launch.
// Without a control channel, a script that ends or cannot start stops the UI loop, and a failure
// is stored in the shared outcome first, for ScriptFailure to return. With a channel the window
// stays and no failure is stored. Launch and activation both go through showFrame, and OnShutdown
// unloads the instance.
ReactApplication::ReactApplication() {
    // Captures the outcome rather than this, so the handler shares ownership of what it writes.
    host_->ScriptExited([outcome = outcome_](const ScriptExit& exit) {
        bool failed = exit.Status != 0;
        std::cerr << "tervalo: the script " << (failed ? "failed: it " : "") << exit.Description()
                  << std::endl;
        // Under a control channel the window stays until the desktop closes it.
        if (Windows::UI::Xaml::Application::CurrentDesktopOptions().controlFd >= 0) {
            return;
        }
        if (failed) {
            std::scoped_lock lock(outcome->mutex);
            outcome->failure = exit;
        }
        Windows::ApplicationModel::Core::CoreApplication::Exit();
    });
}

void ReactApplication::ScriptCouldNotStart() {
    if (Windows::UI::Xaml::Application::CurrentDesktopOptions().controlFd >= 0) {
        return;
    }
    {
        std::scoped_lock lock(outcome_->mutex);
        outcome_->failure = ScriptExit{-1, 0};
    }
    Windows::ApplicationModel::Core::CoreApplication::Exit();
}

std::optional<ScriptExit> ReactApplication::ScriptFailure() const {
    std::scoped_lock lock(outcome_->mutex);
    return outcome_->failure;
}

void ReactApplication::showFrame() {
    auto window = Windows::UI::Xaml::Window::Current();
    if (!window) {
        return;
    }
    // Missing content, or content that is not a Frame, is replaced; an existing Frame stays as it
    // is when the app is activated again.
    if (!window->Content().try_as<Windows::UI::Xaml::Controls::Frame>()) {
        window->Content(
            Windows::Foundation::IInspectable::from(std::make_shared<Windows::UI::Xaml::Controls::Frame>()));
    }
    window->Activate();
}

void ReactApplication::OnLaunched(const Windows::ApplicationModel::Activation::LaunchActivatedEventArgs&) {
    showFrame();
}

void ReactApplication::OnActivated(const Windows::ApplicationModel::Activation::IActivatedEventArgs&) {
    showFrame();
}

void ReactApplication::OnBackgroundActivated(
    const Windows::ApplicationModel::Activation::BackgroundActivatedEventArgs&) {}

void ReactApplication::OnShutdown() {
    // Blocks until the unload has finished, so shutdown does not run ahead of it.
    host_->UnloadInstance().get();
}

} // namespace winrt::Microsoft::ReactNative
