// The script module "OrvelFFmpeg": a video's information and thumbnail, made by the desktop service.
#pragma once

#include "reactnative/IReactModuleBuilder.h"

#include <memory>

namespace winrt::RNOrvelFFmpeg {

class OrvelFFmpegModule {
public:
    // Registers the module's members with the host, in the order the script sees them.
    static void Register(Microsoft::ReactNative::IReactModuleBuilder& builder,
                         const std::shared_ptr<OrvelFFmpegModule>& module);
};

} // namespace winrt::RNOrvelFFmpeg
