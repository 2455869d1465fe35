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

    // Writes "mainland" and "overseas" as the settings file gives them, read afresh on every call. A
    // missing or malformed file, or a missing region, leaves the constant out and says so on the
    // debugger output channel; it never fails the host.
    static void ConstantsViaConstantsProvider(const Microsoft::ReactNative::IJSValueWriter& constantWriter);
};

} // namespace winrt::RNOrvelKeyService
