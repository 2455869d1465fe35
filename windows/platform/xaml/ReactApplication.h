// The React Native application: owns the host whose instance the root view loads. Its launch and
// activation handling make a navigation frame the window's content (when it has none) and activate the
// window. Without a control channel the app ends when its script does.
#pragma once

#include "reactnative/ReactNativeHost.h"
#include "xaml/Application.h"

#include <memory>

namespace winrt::Microsoft::ReactNative {

class ReactApplication : public Windows::UI::Xaml::Application {
public:
    ReactApplication();

    std::shared_ptr<ReactNativeHost> Host() const { return host_; }
    ReactInstanceSettings InstanceSettings() const { return host_->InstanceSettings(); }
    std::vector<std::shared_ptr<IReactPackageProvider>>& PackageProviders() const {
        return host_->PackageProviders();
    }
    hstring JavaScriptBundleFile() const { return InstanceSettings().JavaScriptBundleFile(); }
    void JavaScriptBundleFile(const hstring& value) const { InstanceSettings().JavaScriptBundleFile(value); }

    // Ends the script and unloads the instance.
    void OnShutdown() override;

protected:
    void OnLaunched(const Windows::ApplicationModel::Activation::LaunchActivatedEventArgs& args) override;
    void OnActivated(const Windows::ApplicationModel::Activation::IActivatedEventArgs& args) override;
    void OnBackgroundActivated(
        const Windows::ApplicationModel::Activation::BackgroundActivatedEventArgs& args) override;

private:
    void showFrame();

    std::shared_ptr<ReactNativeHost> host_ = std::make_shared<ReactNativeHost>();
};

} // namespace winrt::Microsoft::ReactNative
