// The script module "OrvelKestrin": crash reporting and logging through the desktop service.
#pragma once

#include "ServiceRequestClient/ServiceRequestClient.h"
#include "foundation/hstring.h"
#include "reactnative/IReactModuleBuilder.h"
#include "reactnative/ReactContext.h"

#include <cstdint>
#include <memory>
#include <string>

namespace winrt::RNOrvelKestrin {

class OrvelKestrinModule {
public:
    // Registers the module's members with the host, in the order the script sees them.
    static void Register(Microsoft::ReactNative::IReactModuleBuilder& builder,
                         const std::shared_ptr<OrvelKestrinModule>& module);

    // Keeps the context, tries the connection once and makes the library's root folder below the local
    // folder. A failure is only logged on the debugger output channel.
    void Initialize(const Microsoft::ReactNative::ReactContext& context);

    // Starts the service's crash library with the root folder and this app's process id. Resolves with the
    // service's "success"; rejects ("-1") only without a connection or on a bad reply.
    void initKestrine(std::int32_t appId, bool isOverseas, std::string deviceId, std::string userId,
                      std::string appVersion, std::string osVersion, std::string instanceName,
                      Microsoft::ReactNative::ReactPromise<bool> promise);
    // One log line for the library; every failure rejects ("-1") with a message naming the line.
    void writeTreLog(std::int32_t logLevel, std::string tag, std::string message,
                     Microsoft::ReactNative::ReactPromise<void> promise);

private:
    Microsoft::ReactNative::ReactContext context_;
    tervalo::modules::CachedConnection _connection;
    hstring _kestrinDirect;
};

} // namespace winrt::RNOrvelKestrin
