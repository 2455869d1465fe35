// The script module "OrvelHttpServer": the desktop service's HTTP video server and UDP broadcast socket.
#pragma once

#include "reactnative/IReactModuleBuilder.h"

#include <memory>

namespace winrt::RNOrvelHttpServer {

class OrvelHttpServerModule {
public:
    // Registers the module's members with the host, in the order the script sees them.
    static void Register(Microsoft::ReactNative::IReactModuleBuilder& builder,
                         const std::shared_ptr<OrvelHttpServerModule>& module);
};

} // namespace winrt::RNOrvelHttpServer
