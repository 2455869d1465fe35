// The endpoint that an app of a package serves: it listens in the package's private folder, accepts
// connections only from processes of the same user whose program lies in the package folder and that
// name one of the declared App Services, and hands each new connection to the app as a background
// activation. The package folder is TERVALO_PACKAGE_ROOT when set, else the folder of the running program
// (an app of the package runs from there).
#pragma once

#include "appservice/BackgroundActivation.h"
#include "foundation/UniqueFd.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tervalo::appservice {

class AppServiceEndpoint {
public:
    using ActivationHandler = std::function<void(
        const winrt::Windows::ApplicationModel::Activation::BackgroundActivatedEventArgs&)>;

    AppServiceEndpoint(winrt::hstring packageFamilyName, std::vector<winrt::hstring> appServiceNames,
                       ActivationHandler onBackgroundActivated);
    // Stops accepting, closes every connection it handed out (their tasks are cancelled) and removes the
    // socket. Returns only once no Canceled of its tasks is still being raised on another thread, so the
    // app's handlers may use state that lives as long as the endpoint.
    ~AppServiceEndpoint();
    AppServiceEndpoint(const AppServiceEndpoint&) = delete;
    AppServiceEndpoint& operator=(const AppServiceEndpoint&) = delete;

    // Starts listening. Throws hresult_error when the folder or the socket can't be made, or when another
    // endpoint of the package is already listening.
    void Start();
    const std::string& socketPath() const { return socketPath_; }

private:
    void acceptLoop();
    void serve(UniqueFd client);

    winrt::hstring packageFamilyName_;
    std::vector<winrt::hstring> appServiceNames_;
    ActivationHandler onBackgroundActivated_;
    std::string socketPath_;
    std::string packageFolder_;
    UniqueFd listener_;
    UniqueFd wake_;
    std::thread acceptThread_;

    // Live tasks, shared with the connections' closed handlers, which may run after the endpoint is gone.
    // raising holds the threads that took a task off the list and are raising its Canceled.
    struct Tasks {
        std::mutex mutex;
        std::condition_variable raised;
        std::vector<std::pair<winrt::Windows::ApplicationModel::AppService::AppServiceConnection,
                              winrt::Windows::ApplicationModel::Background::IBackgroundTaskInstance>>
            live;
        std::vector<std::thread::id> raising;
    };
    std::shared_ptr<Tasks> tasks_ = std::make_shared<Tasks>();
};

} // namespace tervalo::appservice
