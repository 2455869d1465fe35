// Test support: the real TervaloService started from the package folder with the package identity,
// connecting to an endpoint that the test serves in its own process, as the app would.
#pragma once

#include "appservice/AppServiceConnection.h"
#include "appservice/AppServiceEndpoint.h"
#include "foundation/ChildProcess.h"
#include "testing/TestSupport.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace tervalo::service::testing {

// The shared support (temporary folders, files, programs, ports) is part of the service's.
using namespace tervalo::testing;

using winrt::Windows::ApplicationModel::AppService::AppServiceConnection;
using winrt::Windows::ApplicationModel::AppService::AppServiceResponse;
using winrt::Windows::Foundation::Collections::ValueSet;

// A request written as a list of keys and values: int, bool, text (UTF-8) or a list of texts.
using MessageValue = std::variant<int, bool, const char*, std::string, std::vector<std::string>>;
ValueSet makeMessage(std::initializer_list<std::pair<const char16_t*, MessageValue>> entries);

// Reads back reply values; each fails the test's expectation loudly when absent or of another kind.
bool replyBool(const AppServiceResponse& response, const char16_t* key);
int replyInt(const AppServiceResponse& response, const char16_t* key);
std::string replyText(const AppServiceResponse& response, const char16_t* key);
std::vector<std::string> replyTextArray(const AppServiceResponse& response, const char16_t* key);
std::vector<std::string> replyKeys(const AppServiceResponse& response);

struct ServiceOptions {
    bool withIdentity = true;                       // false: started outside its package
    bool serveEndpoint = true;                      // false: no app is listening
    std::map<std::string, std::string> environment; // extra variables for the service
};

class ServiceProcess {
public:
    // onConnected runs on the endpoint's thread with each connection the service opens, as the app's
    // activation would (to store it where the app's modules look for it, say).
    using ConnectedHandler = std::function<void(const AppServiceConnection&)>;
    explicit ServiceProcess(ServiceOptions options = {}, ConnectedHandler onConnected = nullptr);
    // Closes the connection and waits for the service to exit (killing it only if it hangs).
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // The app side's connection once the service has connected; null after the time-out.
    AppServiceConnection waitForConnection(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    AppServiceResponse request(const ValueSet& message);
    void closeConnection();
    // The exit code, or nullopt when the process did not exit in time.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // What the service wrote to the debugger output channel so far.
    std::string debugOutput() const;
    pid_t pid() const { return child_->Id(); }
    const std::string& folder() const { return folder_; }

    static std::string packageDir();

private:
    std::string folder_;
    std::unique_ptr<tervalo::appservice::AppServiceEndpoint> endpoint_;
    std::mutex mutex_;
    std::condition_variable connected_;
    AppServiceConnection connection_{nullptr};
    std::unique_ptr<ChildProcess> child_;
};

} // namespace tervalo::service::testing
