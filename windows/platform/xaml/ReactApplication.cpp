// The React Native application's launch handling.
#include "xaml/ReactApplication.h"

#include "xaml/CoreApplication.h"
#include "xaml/UIElements.h"

#include <iostream>

namespace winrt::Microsoft::ReactNative {

ReactApplication::ReactApplication() {
    host_->ScriptExited([](int status) {
        std::cerr << "tervalo: the script exited with status " << status << std::endl;
        if (Windows::UI::Xaml::Application::CurrentDesktopOptions().controlFd < 0) {
            Windows::ApplicationModel::Core::CoreApplication::Exit();
        }
    });
}

void ReactApplication::showFrame() {
    auto window = Windows::UI::Xaml::Window::Current();
    if (!window) {
        return;
    }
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
    host_->UnloadInstance().get();
}

} // namespace winrt::Microsoft::ReactNative
