// The root view's host binding.
#include "xaml/ReactRootView.h"

#include "xaml/ReactApplication.h"

#include <iostream>

namespace winrt::Microsoft::ReactNative {

void ReactRootView::ReactNativeHost(std::shared_ptr<Microsoft::ReactNative::ReactNativeHost> host) {
    if (host == host_) {
        return;
    }
    host_ = std::move(host);
    // A host already running its instance (another page showed it) keeps it.
    if (!host_ || host_->Instance() || host_->IsScriptRunning()) {
        return;
    }
    host_->LoadInstance().Completed([](const Windows::Foundation::IAsyncAction& action, auto status) {
        if (status != Windows::Foundation::AsyncStatus::Error) {
            return;
        }
        try {
            action.get();
        } catch (const std::exception& error) {
            std::cerr << "tervalo: the script could not be started: " << error.what() << std::endl;
        }
        // The app lives until the host's loader has been joined, which is after this.
        if (auto* app = dynamic_cast<ReactApplication*>(Windows::UI::Xaml::Application::Current())) {
            app->ScriptCouldNotStart();
        }
    });
}

} // namespace winrt::Microsoft::ReactNative
