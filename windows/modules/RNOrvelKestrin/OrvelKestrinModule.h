// The script module "OrvelKestrin": crash reporting and logging through the desktop service.
#pragma once

#include "reactnative/IReactModuleBuilder.h"

#include <memory>

namespace winrt::RNOrvelKestrin {

class OrvelKestrinModule {
public:
    // Registers the module's members with the host, in the order the script sees them.
    static void Register(Microsoft::ReactNative::IReactModuleBuilder& builder,
                         const std::shared_ptr<OrvelKestrinModule>& module);
};

} // namespace winrt::RNOrvelKestrin
