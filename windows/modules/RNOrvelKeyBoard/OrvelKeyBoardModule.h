// The script module "OrvelKeyBoard": the window's key presses as script events.
#pragma once

#include "reactnative/IReactModuleBuilder.h"

#include <memory>

namespace winrt::RNOrvelKeyBoard {

class OrvelKeyBoardModule {
public:
    // Registers the module's members with the host, in the order the script sees them.
    static void Register(Microsoft::ReactNative::IReactModuleBuilder& builder,
                         const std::shared_ptr<OrvelKeyBoardModule>& module);
};

} // namespace winrt::RNOrvelKeyBoard
