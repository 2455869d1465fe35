// The desktop service's one state object: the App Service connection, its connection thread, the
// request dispatcher and the parts that requests drive. Built by the process entry, which runs the
// connection thread and destroys it when the connection is gone.
#pragma once

#include "appservice/AppServiceConnection.h"
#include "control/DeliveryClaims.h"
#include "control/NetworkServerRequests.h"
#include "control/RequestLane.h"
#include "control/RequestTracker.h"
#include "crashlog/KestrinClient.h"
#include "http/TCPServer.h"
#include "network/SocketUDP.h"
#include "video/Cancellation.h"

#include <atomic>
#include <functional>
#include <memory>

namespace tervalo::service {

using winrt::hstring;
using winrt::Windows::ApplicationModel::AppService::AppServiceClosedEventArgs;
using winrt::Windows::ApplicationModel::AppService::AppServiceConnection;
using winrt::Windows::ApplicationModel::AppService::AppServiceConnectionStatus;
using winrt::Windows::ApplicationModel::AppService::AppServiceDeferral;
using winrt::Windows::ApplicationModel::AppService::AppServiceRequestReceivedEventArgs;
using winrt::Windows::ApplicationModel::AppService::AppServiceResponseStatus;
using winrt::Windows::Foundation::IAsyncOperation;
using winrt::Windows::Foundation::Collections::ValueSet;

class ServiceControl {
public:
    ServiceControl();
    // Teardown: waits for running handlers, then the parts go in reverse order and the connection last.
    ~ServiceControl();
    ServiceControl(const ServiceControl&) = delete;
    ServiceControl& operator=(const ServiceControl&) = delete;

    // Runs the connection thread to its end; always 0.
    int runConnectionThread();
    // The connection thread's body.
    void run();
    IAsyncOperation<AppServiceConnectionStatus> connect(const hstring& appServiceName,
                                                        const hstring& packageFamilyName);
    AppServiceConnectionStatus onConnectionOpened(AppServiceConnectionStatus status);
    void onServiceClosed(const AppServiceConnection& sender, const AppServiceClosedEventArgs& args);
    // The request dispatcher: exactly one reply per request, never an error back to the platform. The
    // work runs in the lane of the request's type, so the connection's workers are free at once.
    void onRequestReceived(const AppServiceConnection& sender,
                           const AppServiceRequestReceivedEventArgs& args);
    // Ends the wait as a closed connection does. Safe inside a signal handler.
    void requestStop() noexcept { stopRequested_ = true; }

private:
    // Runs a request's branch and sends its reply (unless held back); completes the deferral.
    void answer(const AppServiceRequestReceivedEventArgs& args, const AppServiceDeferral& deferral,
                const ValueSet& message, std::int32_t type);
    RequestLane* laneFor(std::int32_t type);

    void dispatchVideoInfo(const ValueSet& message, ValueSet& reply);
    void dispatchFileExists(const ValueSet& message, ValueSet& reply);
    // Sets afterSending to work that must wait until the reply was sent (or could not be); it is told which.
    void dispatchAppOperations(const ValueSet& message, ValueSet& reply,
                               std::function<void(bool delivered)>& afterSending);
    // Sets heldBack when the reply waits for the HTTP server's start report.
    void dispatchNetworkServer(const AppServiceRequestReceivedEventArgs& args,
                               const AppServiceDeferral& deferral, const ValueSet& message, ValueSet& reply,
                               bool& heldBack);
    void dispatchCrashLog(const ValueSet& message, ValueSet& reply);

    // Destroyed in reverse order: the crash library, the HTTP server, the UDP socket, then the connection.
    AppServiceConnection connection_{nullptr};
    std::atomic<bool> closed_ = false;
    SocketUDP socketUDP_;
    TCPServer tcpServer_;
    KestrinClient kestrinClient_;
    NetworkServerRequests networkRequests_{socketUDP_, tcpServer_};
    DeliveryClaims upgradeListClaims_;

    std::atomic<bool> stopRequested_ = false; // unlike closed_, not reset when the thread starts
    std::shared_ptr<RequestTracker> inFlight_ = std::make_shared<RequestTracker>();
    // Threads a lane may grow to: far more than slow requests a real app has pending at once.
    static constexpr std::size_t kLaneCeiling = 256;
    // Raised at teardown: helper work still waiting ends at once rather than at its time-out.
    Cancellation videoCancel_;
    // One lane per request type, so that slow work of one type never holds another's replies. Declared
    // last: they stop, and their work ends, before the parts that the work uses go away.
    RequestLane videoLane_{kLaneCeiling};
    RequestLane fileLane_{kLaneCeiling};
    RequestLane appLane_{kLaneCeiling};
    RequestLane networkLane_{kLaneCeiling};
    RequestLane crashLogLane_{kLaneCeiling};
};

} // namespace tervalo::service
