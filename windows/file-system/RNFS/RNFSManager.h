// The script module "RNFSManager": files and folders for the script: content, hashes, stat, folders,
// downloads.
#pragma once

#include "reactnative/IReactModuleBuilder.h"

#include <memory>

namespace winrt::RNFS {

class RNFSManager {
public:
    // Registers the module's members with the host, in the order the script sees them.
    static void Register(Microsoft::ReactNative::IReactModuleBuilder& builder,
                         const std::shared_ptr<RNFSManager>& module);
};

} // namespace winrt::RNFS
