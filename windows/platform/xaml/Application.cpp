// The application's start: the view, the App Service endpoint, the control channel and the UI loop.
#include "xaml/Application.h"

#include "appservice/AppServiceEndpoint.h"
#include "package/FullTrustProcessLauncher.h"
#include "package/Package.h"
#include "xaml/ApplicationView.h"
#include "xaml/ControlChannel.h"
#include "xaml/CoreApplication.h"
#include "xaml/Dwm.h"
#include "xaml/UIElements.h"

#include <cmath>
#include <iostream>
#include <mutex>

namespace winrt::Windows::UI::Xaml {
namespace {

using ApplicationModel::Activation::ActivationKind;
using ApplicationModel::Activation::ApplicationExecutionState;
using ApplicationModel::Activation::IActivatedEventArgs;
using ApplicationModel::Activation::LaunchActivatedEventArgs;

constexpr auto kFullTrustExitTimeout = std::chrono::seconds(10);

// Guards the current pointer, which the constructor, the destructor and Current() may touch from
// different threads.
std::mutex currentMutex;
Application* current = nullptr;
DesktopOptions desktopOptions;

// JSON has no NaN, so a dimension that is NaN, as the width or height of a XAML element is until
// set, is written as null.
Json::Value sizeJson(double width, double height) {
    Json::Value value;
    value["width"] = std::isnan(width) ? Json::Value() : Json::Value(width);
    value["height"] = std::isnan(height) ? Json::Value() : Json::Value(height);
    return value;
}

// Gives [A, R, G, B] as numbers, or null for a colour the app has not set. Colors::Transparent(),
// for example, becomes [0, 255, 255, 255].
Json::Value colorJson(const ViewManagement::OptionalColor& color) {
    if (!color) {
        return Json::Value();
    }
    Json::Value value(Json::arrayValue);
    for (int part : {color->A, color->R, color->G, color->B}) {
        value.append(part);
    }
    return value;
}

// What the window shows and what the app asked of it, for the control channel's "state".
Json::Value windowState(const Core::CoreWindow& coreWindow, const Window& window) {
    Json::Value state;
    state["type"] = "state";
    auto bounds = coreWindow.Bounds();
    state["window"] = sizeJson(bounds.Width, bounds.Height);
    state["window"]["activations"] = window.Activations();
    // Stays null unless the window's content is a Frame, so a reader can tell no frame from a
    // frame with an empty history.
    Json::Value frame;
    if (auto content = window.Content().try_as<Controls::Frame>()) {
        frame = Json::Value(Json::objectValue);
        frame["history"] = Json::Value(Json::arrayValue);
        for (const auto& entry : content->History()) {
            Json::Value item;
            item["page"] = entry.SourcePageType;
            // Only string parameters are reported; for an entry with another kind of parameter, or
            // none, the key is left out.
            if (auto text = entry.Parameter.try_as<hstring>()) {
                item["parameter"] = to_string(text->str());
            }
            frame["history"].append(item);
        }
        if (auto page = content->Content().try_as<Controls::Page>()) {
            Json::Value elements(Json::objectValue);
            for (const auto& [name, element] : page->NamedElements()) {
                elements[name] = sizeJson(element->Width(), element->Height());
            }
            frame["elements"] = elements;
        }
    }
    state["frame"] = frame;
    // Present only when the title bar is a FrameworkElement, since the name is read from that
    // type.
    if (auto titleBar = std::dynamic_pointer_cast<FrameworkElement>(window.TitleBar())) {
        state["titleBarElement"] = to_string(titleBar->Name().str());
    }
    // Ties this function to the UI thread: the view is looked up by the calling thread's core
    // window, and a thread without one gets a null view, which must not be used.
    auto view = ViewManagement::ApplicationView::GetForCurrentView();
    auto bar = view.TitleBar();
    Json::Value colors;
    colors["ButtonBackgroundColor"] = colorJson(bar.ButtonBackgroundColor());
    colors["ButtonForegroundColor"] = colorJson(bar.ButtonForegroundColor());
    colors["ButtonInactiveBackgroundColor"] = colorJson(bar.ButtonInactiveBackgroundColor());
    colors["ButtonHoverBackgroundColor"] = colorJson(bar.ButtonHoverBackgroundColor());
    colors["ButtonHoverForegroundColor"] = colorJson(bar.ButtonHoverForegroundColor());
    colors["ButtonPressedBackgroundColor"] = colorJson(bar.ButtonPressedBackgroundColor());
    colors["ButtonPressedForegroundColor"] = colorJson(bar.ButtonPressedForegroundColor());
    state["titleBarColors"] = colors;
    state["extendViewIntoTitleBar"] =
        ApplicationModel::Core::CoreApplication::MainView().TitleBar().ExtendViewIntoTitleBar();
    // Left out until the app has set a minimum size, unlike the preferred launch size below, which
    // is always written and starts as 0 by 0.
    if (auto minSize = view.PreferredMinSize()) {
        state["preferredMinSize"] = sizeJson(minSize->Width, minSize->Height);
    }
    auto launchSize = ViewManagement::ApplicationView::PreferredLaunchViewSize();
    state["preferredLaunchViewSize"] = sizeJson(launchSize.Width, launchSize.Height);
    state["preferredLaunchWindowingMode"] =
        static_cast<int>(ViewManagement::ApplicationView::PreferredLaunchWindowingMode());
    state["layoutScalingDisabled"] = ViewManagement::ApplicationViewScaling::DisableLayoutScaling();
    state["dwm"] = Json::Value(Json::arrayValue);
    for (const auto& call : DwmRecordedCalls()) {
        Json::Value item;
        item["attribute"] = call.Attribute;
        item["value"] = call.Value;
        item["size"] = call.Size;
        // The handle itself would mean nothing to the reader of the channel, so the call is only
        // marked as made on this core window or on another one.
        item["window"] = call.Window == coreWindow.WindowHandle() ? "main" : "other";
        state["dwm"].append(item);
    }
    return state;
}

// The message is const, so a missing key reads as null and is not added; null is not numeric and
// therefore throws too. Desktop::handle turns the exception into an error reply.
double number(const Json::Value& message, const char* key) {
    const Json::Value& value = message[key];
    if (!value.isNumeric()) {
        throw std::invalid_argument(std::string("\"") + key + "\" must be a number");
    }
    return value.asDouble();
}

// Turns one control message at a time into a call on the application or its core window. It has no
// lock of its own, so handle must stay on the UI thread.
class Desktop {
public:
    Desktop(std::shared_ptr<Application> app, Core::CoreWindow coreWindow, std::shared_ptr<Window> window)
        : app_(std::move(app)), coreWindow_(std::move(coreWindow)), window_(std::move(window)) {}

    // On the UI thread.
    void handle(tervalo::xaml::ControlChannel& channel, const Json::Value& message) {
        // A missing or non-string type becomes the empty string, matches no branch and ends in the
        // unknown-type reply.
        std::string type = message["type"].isString() ? message["type"].asString() : "";
        try {
            if (type == "launch") {
                // Either dimension makes both mandatory. With a width of 800 and no height, number
                // throws before SetBounds and before previous(), so the bounds stay as they were,
                // nothing is launched, and the next launch still counts as the first. The bounds
                // are set ahead of the launch so that OnLaunched can already work with them.
                if (message.isMember("width") || message.isMember("height")) {
                    coreWindow_.SetBounds({0, 0, static_cast<float>(number(message, "width")),
                                           static_cast<float>(number(message, "height"))});
                }
                std::string arguments =
                    message["arguments"].isString() ? message["arguments"].asString() : "";
                app_->DeliverLaunched(LaunchActivatedEventArgs(to_hstring(arguments), previous()));
            } else if (type == "activate") {
                std::string uri = message["uri"].isString() ? message["uri"].asString() : "";
                app_->DeliverActivated(
                    IActivatedEventArgs(ActivationKind::Protocol, previous(), to_hstring(uri)));
            } else if (type == "size") {
                coreWindow_.DeliverSize({static_cast<float>(number(message, "width")),
                                         static_cast<float>(number(message, "height"))});
            } else if (type == "keydown" || type == "keyup") {
                double key = number(message, "key");
                // Checked while still a double, before the narrowing cast: 65 passes, whereas
                // 65.5, -1 and 256 are refused.
                if (key < 0 || key > 255 || key != std::floor(key)) {
                    throw std::invalid_argument("\"key\" must be a virtual-key code from 0 to 255");
                }
                coreWindow_.DeliverKey(static_cast<System::VirtualKey>(static_cast<int>(key)),
                                       type == "keydown");
            } else if (type == "state") {
                // The one branch that answers on success; the other known types reply only when
                // they fail.
                channel.Reply(windowState(coreWindow_, *window_));
            } else if (type == "close") {
                ApplicationModel::Core::CoreApplication::Exit();
            } else {
                channel.ReplyError("unknown message type \"" + type +
                                   "\": launch, activate, size, keydown, keyup, state or close");
            }
        } catch (const std::exception& error) {
            // A bad message, or an exception thrown by the app's own handler, becomes an error
            // reply, so the UI loop goes on. The type is put in front to show which message
            // failed.
            channel.ReplyError(type + ": " + error.what());
        }
    }

private:
    // Launches and activations share the flag: a launch followed by an activation reports
    // NotRunning, then Running. It changes on each first call, even if the delivery then throws,
    // so call it once per activation.
    ApplicationExecutionState previous() {
        bool first = !activated_;
        activated_ = true;
        return first ? ApplicationExecutionState::NotRunning : ApplicationExecutionState::Running;
    }

    std::shared_ptr<Application> app_;
    Core::CoreWindow coreWindow_;
    std::shared_ptr<Window> window_;
    bool activated_ = false;
};

// Serves the package's declared App Services; nothing when the app runs outside its package.
std::unique_ptr<tervalo::appservice::AppServiceEndpoint>
startEndpoint(const std::shared_ptr<Application>& app) {
    try {
        auto package = ApplicationModel::Package::Current();
        std::vector<hstring> services;
        for (const auto& name : package.Manifest().appServices) {
            services.push_back(to_hstring(name));
        }
        // A package without declared services needs no endpoint, and Start copes with the null
        // pointer.
        if (services.empty()) {
            return nullptr;
        }
        // The handler holds its own reference to the application, so the object stays alive for as
        // long as the endpoint can call it.
        auto endpoint = std::make_unique<tervalo::appservice::AppServiceEndpoint>(
            package.Id().FamilyName(), services,
            [app](const ApplicationModel::Activation::BackgroundActivatedEventArgs& args) {
                // This runs on the endpoint's thread, not on the UI thread, so the app's handler
                // has to synchronise what it shares with the UI. A standard exception is logged
                // here and does not reach the endpoint.
                try {
                    app->DeliverBackgroundActivated(args);
                } catch (const std::exception& error) {
                    std::cerr << "tervalo: background activation failed: " << error.what() << std::endl;
                }
            });
        endpoint->Start();
        return endpoint;
    } catch (const hresult_error& error) {
        // An hresult_error from any step above, Start included, costs the app its App Services but
        // does not stop it.
        std::cerr << "tervalo: no App Service endpoint: " << error.what() << std::endl;
        return nullptr;
    }
}

void reportFullTrustProcesses() {
    std::vector<std::pair<pid_t, int>> exited;
    // The list is printed whether or not the wait timed out, so processes that did exit are
    // reported even when another is still running.
    bool allExited =
        ApplicationModel::FullTrustProcessLauncher::WaitForLaunchedProcesses(kFullTrustExitTimeout, &exited);
    for (const auto& [pid, status] : exited) {
        std::cerr << "tervalo: full-trust process " << pid << " exited with status " << status << std::endl;
    }
    if (!allExited) {
        std::cerr << "tervalo: a full-trust process is still running" << std::endl;
    }
}

} // namespace

Application::Application() {
    std::scoped_lock lock(currentMutex);
    // Set by the base constructor, so Current() already works inside the constructor of a derived
    // class, though the object is not complete then. The latest object made wins.
    current = this;
}

Application::~Application() {
    std::scoped_lock lock(currentMutex);
    // With A made before B, destroying A must leave B as the current one.
    if (current == this) {
        current = nullptr;
    }
}

Application* Application::Current() {
    std::scoped_lock lock(currentMutex);
    return current;
}

void Application::SetDesktopOptions(DesktopOptions options) {
    desktopOptions = std::move(options);
}
const DesktopOptions& Application::CurrentDesktopOptions() {
    return desktopOptions;
}

void Application::Start(ApplicationInitializationCallback callback) {
    Core::CoreDispatcher dispatcher;
    Core::CoreWindow coreWindow = Core::CoreWindow::Create(dispatcher);
    auto window = std::make_shared<Window>();
    // The thread's core window, the main view and the current window are all in place before the
    // callback runs, since the code that makes the application may already ask for them.
    Core::CoreWindow::SetForCurrentThread(coreWindow);
    ApplicationModel::Core::CoreApplication::SetMainView(ApplicationModel::Core::CoreApplicationView(
        coreWindow, ApplicationModel::Core::CoreApplicationViewTitleBar()));
    Window::SetCurrent(window);
    // Undoes the three settings on every way out, also when the callback throws. It is declared
    // ahead of app, endpoint, desktop and channel, so it is destroyed after them and they are
    // taken down while the window is still current.
    struct ViewReset {
        ~ViewReset() {
            Window::SetCurrent(nullptr);
            ApplicationModel::Core::CoreApplication::SetMainView(nullptr);
            Core::CoreWindow::SetForCurrentThread(nullptr);
        }
    } viewReset;

    std::shared_ptr<Application> app = callback(ApplicationInitializationCallbackParams{});
    if (!app) {
        throw hresult_error(E_FAIL, "the initialization callback made no application object");
    }
    // Connections may come in from here on, so a background activation can reach the app before
    // its first launch.
    auto endpoint = startEndpoint(app);
    auto desktop = std::make_shared<Desktop>(app, coreWindow, window);
    std::unique_ptr<tervalo::xaml::ControlChannel> channel;
    if (desktopOptions.controlFd >= 0) {
        // The message handler needs the channel, which does not exist until make_unique returns.
        // The slot bridges that gap: a message that arrives early is only queued, and the slot is
        // read later, in ProcessEvents on this thread, after it has been filled.
        auto channelSlot = std::make_shared<tervalo::xaml::ControlChannel*>(nullptr);
        channel = std::make_unique<tervalo::xaml::ControlChannel>(
            desktopOptions.controlFd,
            [dispatcher, desktop, channelSlot](const Json::Value& message) {
                // Moves the message to the UI thread, where the app, its window and the Desktop
                // flag are used. The message is captured by value because it must outlive this
                // callback.
                dispatcher.RunAsync(Core::CoreDispatcherPriority::Normal, [desktop, channelSlot, message] {
                    desktop->handle(**channelSlot, message);
                });
            },
            [] { ApplicationModel::Core::CoreApplication::Exit(); });
        *channelSlot = channel.get();
    } else {
        // Queued and not called directly, so that OnLaunched runs inside the UI loop just as a
        // launch from the channel does.
        dispatcher.RunAsync(Core::CoreDispatcherPriority::Normal, [app] {
            app->DeliverLaunched(LaunchActivatedEventArgs(to_hstring(desktopOptions.launchArguments),
                                                          ApplicationExecutionState::NotRunning));
        });
    }

    // Blocks here until CoreApplication::Exit, which the "close" message and the end of the
    // channel both call.
    dispatcher.ProcessEvents();

    // The channel goes first, so that no further messages come in from the desktop during the
    // shutdown.
    channel.reset();
    // Closing the connections cancels their tasks and lets the full-trust process see the end.
    endpoint.reset();
    app->OnShutdown();
    // Drops the pages after OnShutdown, which may still use them, and before viewReset takes away
    // the current window they may refer to.
    window->Content(nullptr);
    app.reset();
    // Has to follow endpoint.reset(): a process still waiting on an open connection might not
    // exit, and the wait would then use up its full time.
    reportFullTrustProcesses();
}

} // namespace winrt::Windows::UI::Xaml
