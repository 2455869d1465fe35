// The React Native application: owns the host whose instance the root view loads. Its launch and
// activation handling make a navigation frame the window's content (when it has none) and activate the
// window. Without a control channel the app ends when its script does (or could not start), and says how a
// failed script ended.
#pragma once

#include "reactnative/ReactNativeHost.h"
#include "xaml/Application.h"

#include <memory>
#include <mutex>
#include <optional>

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

    // How the script failed (a non-zero exit status or a signal) when its end ended the app, which happens
    // only without a control channel; none otherwise. Safe from any thread.
    std::optional<ScriptExit> ScriptFailure() const;
    // The script could not be started (its bundle, its prelude or Node.js is missing): without a control
    // channel, which could load it again, the app ends with that as its script's failure. Any thread.
    void ScriptCouldNotStart();

protected:
    void OnLaunched(const Windows::ApplicationModel::Activation::LaunchActivatedEventArgs& args) override;
    void OnActivated(const Windows::ApplicationModel::Activation::IActivatedEventArgs& args) override;
    void OnBackgroundActivated(
        const Windows::ApplicationModel::Activation::BackgroundActivatedEventArgs& args) override;

private:
    void showFrame();

    struct ScriptOutcome {
        std::mutex mutex;
        std::optional<ScriptExit> failure;
    };

    std::shared_ptr<ReactNativeHost> host_ = std::make_shared<ReactNativeHost>();
    // Shared with the host's handler, which runs on the bridge's thread.
    std::shared_ptr<ScriptOutcome> outcome_ = std::make_shared<ScriptOutcome>();
};

} // namespace winrt::Microsoft::ReactNative
