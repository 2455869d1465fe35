// The application object: the React Native instance's settings and packages, the window corners, the main
// page on a launch or activation, and the App Service endpoint that publishes the service's connection.
#pragma once

#include "appservice/BackgroundActivation.h"
#include "xaml/ReactApplication.h"

#include <mutex>
#include <string>

namespace tervalo::app {

class App : public winrt::Microsoft::ReactNative::ReactApplication {
public:
    // Fails (hresult_error naming the class) when a package provider can't be made.
    App();

    void InitializeComponent();
    void
    OnTaskCanceled(const winrt::Windows::ApplicationModel::Background::IBackgroundTaskInstance& sender,
                   winrt::Windows::ApplicationModel::Background::BackgroundTaskCancellationReason reason);

    // Where the bundle comes from instead of the package folder: a bundle file, or a folder holding
    // "index.windows.bundle". Set before the app is made; empty: the package folder.
    static void BundlePath(std::string path);

protected:
    void OnActivated(const winrt::Windows::ApplicationModel::Activation::IActivatedEventArgs& args) override;
    void
    OnLaunched(const winrt::Windows::ApplicationModel::Activation::LaunchActivatedEventArgs& args) override;
    void OnBackgroundActivated(
        const winrt::Windows::ApplicationModel::Activation::BackgroundActivatedEventArgs& args) override;

private:
    // Activations and cancellations come on the endpoint's threads.
    std::mutex deferralMutex_;
    winrt::Windows::ApplicationModel::Background::BackgroundTaskDeferral appServiceDeferral;
    bool _contentLoaded = false;
};

} // namespace tervalo::app
