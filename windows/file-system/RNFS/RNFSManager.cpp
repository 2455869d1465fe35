// The script module "RNFSManager".
#include "RNFS/RNFSManager.h"

namespace winrt::RNFS {

void RNFSManager::Register(Microsoft::ReactNative::IReactModuleBuilder&,
                           const std::shared_ptr<RNFSManager>&) {}

} // namespace winrt::RNFS
