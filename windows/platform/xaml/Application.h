// The XAML application: Start runs the app's one view on the calling thread (the UI thread). It makes the
// core window and the window, calls the initialization callback to make the application object, serves the
// package's App Services (each connection is a background activation, delivered on the endpoint's thread),
// then turns what the desktop sends (the control channel, docs/window-control.md) into launches,
// activations, size changes and keys, until CoreApplication::Exit or the channel's end.
#pragma once

#include "appservice/BackgroundActivation.h"
#include "xaml/Activation.h"

#include <functional>
#include <memory>
#include <string>

namespace winrt::Windows::UI::Xaml {

struct ApplicationInitializationCallbackParams {};

class Application;
// Makes the application object; the framework keeps it for the life of the UI loop.
using ApplicationInitializationCallback =
    std::function<std::shared_ptr<Application>(const ApplicationInitializationCallbackParams&)>;

// How the desktop reaches the app; set before Start.
struct DesktopOptions {
    // A stream descriptor of JSON lines (-1: none). Replies go back on it, or to standard output for 0.
    int controlFd = -1;
    // Without a control channel the app is launched at once with these arguments, and ends with its script.
    std::string launchArguments;
};

class Application {
public:
    Application();
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The application object of the process, or null.
    static Application* Current();

    // Returns once the UI loop has ended and the app has shut down: the App Service connections are closed,
    // and the package's full-trust processes have been given up to 10 s to exit (their statuses go to
    // standard error). Errors of the callback propagate; nothing is started then.
    static void Start(ApplicationInitializationCallback callback);
    static void SetDesktopOptions(DesktopOptions options);
    static const DesktopOptions& CurrentDesktopOptions();

    // Called by Start while the app shuts down, on the UI thread, after the loop has ended.
    virtual void OnShutdown() {}

protected:
    virtual void OnLaunched(const ApplicationModel::Activation::LaunchActivatedEventArgs&) {}
    virtual void OnActivated(const ApplicationModel::Activation::IActivatedEventArgs&) {}
    virtual void OnBackgroundActivated(const ApplicationModel::Activation::BackgroundActivatedEventArgs&) {}

public:
    // The desktop's entry points (the control channel and the App Service endpoint call them).
    void DeliverLaunched(const ApplicationModel::Activation::LaunchActivatedEventArgs& args) {
        OnLaunched(args);
    }
    void DeliverActivated(const ApplicationModel::Activation::IActivatedEventArgs& args) {
        OnActivated(args);
    }
    void DeliverBackgroundActivated(const ApplicationModel::Activation::BackgroundActivatedEventArgs& args) {
        OnBackgroundActivated(args);
    }
};

} // namespace winrt::Windows::UI::Xaml
