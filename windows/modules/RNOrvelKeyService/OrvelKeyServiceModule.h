// The script module "OrvelKeyService": the key configuration, exported to the script as constants.
#pragma once

#include "reactnative/IReactModuleBuilder.h"

#include <memory>

namespace winrt::RNOrvelKeyService {

class OrvelKeyServiceModule {
public:
    // Registers the module's members with the host, in the order the script sees them.
    static void Register(Microsoft::ReactNative::IReactModuleBuilder& builder,
                         const std::shared_ptr<OrvelKeyServiceModule>& module);
};

} // namespace winrt::RNOrvelKeyService
