// The script module "OrvelApplicationService": application and shell operations through the desktop service,
// and the app's notifications as script events.
#pragma once

#include "reactnative/IReactModuleBuilder.h"

#include <memory>

namespace winrt::RNOrvelApplicationService {

class OrvelApplicationServiceModule {
public:
    // Registers the module's members with the host, in the order the script sees them.
    static void Register(Microsoft::ReactNative::IReactModuleBuilder& builder,
                         const std::shared_ptr<OrvelApplicationServiceModule>& module);
};

} // namespace winrt::RNOrvelApplicationService
