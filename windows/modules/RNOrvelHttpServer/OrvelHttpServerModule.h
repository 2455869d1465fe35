// The script module "OrvelHttpServer": the desktop service's HTTP video server and UDP broadcast socket.
// Every method is one request of the network-server type; the module keeps only the connection it found
// and the video list file's paths.
#pragma once

#include "ServiceRequestClient/ServiceRequestClient.h"
#include "foundation/hstring.h"
#include "reactnative/IReactModuleBuilder.h"
#include "reactnative/ReactContext.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace winrt::RNOrvelHttpServer {

class OrvelHttpServerModule {
public:
    // Registers the module's members with the host, in the order the script sees them.
    static void Register(Microsoft::ReactNative::IReactModuleBuilder& builder,
                         const std::shared_ptr<OrvelHttpServerModule>& module);

    // Keeps the context, tries the connection once, sets the list file's paths and makes its folder. A
    // failure to make the folder is only logged on the debugger output channel.
    void Initialize(const Microsoft::ReactNative::ReactContext& context);

    // Without a connection each method rejects with getConnetionNullError and sends nothing.
    void getSocketUDPIsRunning(Microsoft::ReactNative::ReactPromise<bool> promise);
    void
    getSocketUDPBroadcastAddresses(Microsoft::ReactNative::ReactPromise<std::vector<std::string>> promise);
    void getSocketUDPNum(Microsoft::ReactNative::ReactPromise<std::int32_t> promise);
    void startUDPBroadcastSocket(std::int32_t port,
                                 Microsoft::ReactNative::ReactPromise<std::int32_t> promise);
    void closeSocketUDP(std::int32_t socketUDPNum, Microsoft::ReactNative::ReactPromise<bool> promise);
    void sendBroadcast(std::vector<std::string> broadcastAddresses, std::string message,
                       Microsoft::ReactNative::ReactPromise<bool> promise);
    void checkUDPPortAvailable(std::int32_t port, Microsoft::ReactNative::ReactPromise<bool> promise);
    void getTcpServerIsRunning(Microsoft::ReactNative::ReactPromise<bool> promise);
    void checkTCPPortAvailable(std::int32_t port, Microsoft::ReactNative::ReactPromise<bool> promise);
    // Writes the list file (replacing it in one step) before the service is told its path; a list that
    // lacks a member, or a file that can't be written, rejects and sends nothing.
    void loadTCPServerVideoListInfo(Microsoft::ReactNative::JSValue videoListInfo,
                                    Microsoft::ReactNative::ReactPromise<void> promise);
    void loadTCPServerSubtitleFileFormats(std::vector<std::string> formats,
                                          Microsoft::ReactNative::ReactPromise<void> promise);
    // Settles once the service knows whether the server listens (about 500 ms after the start).
    void startTCPServerWithIPAddress(std::string ipAddress, std::int32_t port,
                                     Microsoft::ReactNative::ReactPromise<bool> promise);
    void closeTCPServer(Microsoft::ReactNative::ReactPromise<bool> promise);

    // Code empty, message "AppServiceConnection is null".
    static Microsoft::ReactNative::ReactError getConnetionNullError();

private:
    using Filler = std::function<void(const Windows::Foundation::Collections::ValueSet& request)>;

    // The cached connection, or null after rejecting the promise with getConnetionNullError.
    template <typename T>
    Windows::ApplicationModel::AppService::AppServiceConnection
    connectionFor(const Microsoft::ReactNative::ReactPromise<T>& promise);
    // One request of the method: the envelope, then the keys fill adds; errors in the body go to onError.
    template <typename T>
    void send(const Microsoft::ReactNative::ReactPromise<T>& promise, std::u16string_view method, Filler fill,
              tervalo::modules::ServiceReplyHandler onReply, tervalo::modules::ServiceErrorHandler onError);

    Microsoft::ReactNative::ReactContext context_;
    tervalo::modules::CachedConnection _connection;
    hstring _videoListInfoFilePath;
    hstring _videoListInfoRelativePath;
};

} // namespace winrt::RNOrvelHttpServer
